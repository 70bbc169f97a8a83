// Copy, paste, fill and clear.
#include "spreadsheet/ops/copy_fill.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "spreadsheet/ops/calc.h"
#include "spreadsheet/ops/cell_content.h"
#include "tabulon/automation/error.h"
#include "util/cores.h"

namespace tabulon::spreadsheet::ops {
namespace {

using model::Cell;
using model::CellKind;

// A cell taken out of its sheet. A stored text stays in the source workbook's string
// pool, which only grows while the workbook lives, so the snapshot keeps its index
// rather than a copy; only a text computed for a paste of values is held here.
struct Snapshot {
  std::int32_t Dr = 0;
  std::int32_t Dc = 0;
  Cell Stored;
  bool ComputedText = false;
  std::string Text;
  formula::Formula Formula;
};

// The target workbook's style for each source style, found once per copy: a column of
// a hundred thousand cells shares a handful of styles.
class StyleMap {
public:
  StyleMap(model::Worksheet& source, model::Worksheet& target)
      : FSource(source.Book()), FTarget(target.Book()) {}
  std::uint32_t Of(std::uint32_t sourceStyle) {
    if (sourceStyle == model::kDefaultStyle || &FSource == &FTarget)
      return sourceStyle;
    if (sourceStyle == FLastSource)
      return FLastTarget;
    auto it = FMap.find(sourceStyle);
    if (it == FMap.end()) {
      it = FMap.emplace(sourceStyle, FTarget.Styles().Intern(Carried(sourceStyle))).first;
    }
    FLastSource = sourceStyle;
    FLastTarget = it->second;
    return it->second;
  }

private:
  // The file record a style derives from belongs to the source workbook's file: the
  // style takes its whole format along, and becomes the target's own record again when
  // the target's file has that format (a template's format coming back from a scratch
  // workbook), so that the file record is written back as it was.
  model::CellStyle Carried(std::uint32_t sourceStyle) {
    model::CellStyle style = FSource.Styles().Get(sourceStyle);
    if (style.FileXf >= 0) {
      if (model::WorkbookFileData* file = FSource.FileData().get()) {
        style.Portable = file->PortableFormat(style.FileXf);
      }
      style.FileXf = -1;
    }
    if (!style.Portable.empty()) {
      if (model::WorkbookFileData* file = FTarget.FileData().get()) {
        style.FileXf = file->FileXfOf(style.Portable);
      }
      if (style.FileXf >= 0) {
        style.Portable.clear();
      }
    }
    return style;
  }

  model::Workbook& FSource;
  model::Workbook& FTarget;
  std::unordered_map<std::uint32_t, std::uint32_t> FMap;
  std::uint32_t FLastSource = model::kDefaultStyle;
  std::uint32_t FLastTarget = model::kDefaultStyle;
};

bool Inside(const CellRect& inner, const CellRect& outer) {
  return inner.Row1 >= outer.Row1 && inner.Row2 <= outer.Row2 && inner.Col1 >= outer.Col1 &&
         inner.Col2 <= outer.Col2;
}

bool Overlaps(const CellRect& a, const CellRect& b) {
  return a.Row1 <= b.Row2 && b.Row1 <= a.Row2 && a.Col1 <= b.Col2 && b.Col1 <= a.Col2;
}

std::vector<Snapshot> TakeSnapshot(model::Worksheet& sheet, const CellRect& from, bool values) {
  std::vector<Snapshot> snaps;
  const std::int32_t last = std::min(from.Row2, sheet.RowCount());
  for (std::int32_t r = from.Row1; r <= last; ++r) {
    const std::size_t count = sheet.Rows()[static_cast<std::size_t>(r - 1)].Cells.size();
    for (std::size_t i = 0; i < count; ++i) {
      const Cell cell = sheet.Rows()[static_cast<std::size_t>(r - 1)].Cells[i];
      if (cell.Col < from.Col1 || cell.Col > from.Col2) {
        continue;
      }
      Snapshot s;
      s.Dr = r - from.Row1;
      s.Dc = cell.Col - from.Col1;
      s.Stored = cell;
      if (cell.Kind == CellKind::Formula) {
        if (values) {
          const Variant v = ComputedValue(sheet.Book(), sheet.Index(), {r, cell.Col});
          s.Stored.Kind = CellKind::Blank;
          if (v.IsNumeric() || v.IsBoolean()) {
            s.Stored.Kind = v.IsBoolean() ? CellKind::Boolean : CellKind::Number;
            if (v.IsBoolean()) {
              s.Stored.Boolean = v.GetBoolean();
            } else {
              s.Stored.Number = v.ToDouble();
            }
          } else if (v.IsText()) {
            s.Stored.Kind = CellKind::Text;
            s.ComputedText = true;
            s.Text = v.GetText();
          } else if (v.IsError()) {
            s.Stored.Kind = CellKind::Error;
            s.Stored.Error = static_cast<std::int32_t>(v.GetError());
          }
        } else {
          s.Formula = sheet.FormulaOf(cell).Formula;
        }
      }
      snaps.push_back(std::move(s));
    }
  }
  return snaps;
}

// Writes a snapshot's content into a cell of the target sheet.
void PutContent(const model::Worksheet& source, model::Worksheet& target, CellAddress at,
                const Snapshot& s, CellAddress origin) {
  switch (s.Stored.Kind) {
  case CellKind::Blank: target.ClearContent(at); return;
  case CellKind::Number: target.SetNumber(at, s.Stored.Number); return;
  case CellKind::Boolean: target.SetBoolean(at, s.Stored.Boolean); return;
  case CellKind::Error: target.SetError(at, static_cast<CellError>(s.Stored.Error)); return;
  case CellKind::Text:
    target.SetText(at, s.ComputedText ? std::string_view(s.Text) : source.TextOf(s.Stored),
                   (s.Stored.Flags & Cell::kQuotePrefix) != 0);
    return;
  case CellKind::Formula: target.SetFormula(at, formula::Shift(s.Formula, origin, at)); return;
  }
}

// Every stored cell of a rectangle, erased or cleared.
template <typename Action>
void ForEachStored(model::Worksheet& sheet, const CellRect& rect, const Action& action) {
  const std::int32_t last = std::min(rect.Row2, sheet.RowCount());
  std::vector<std::int32_t> cols;
  for (std::int32_t r = rect.Row1; r <= last; ++r) {
    sheet.PrefetchRow(r + model::Worksheet::kPrefetchRows);
    const auto& cells = sheet.Rows()[static_cast<std::size_t>(r - 1)].Cells;
    auto it = std::lower_bound(cells.begin(), cells.end(), rect.Col1,
                               [](const Cell& c, std::int32_t k) { return c.Col < k; });
    if (it == cells.end() || it->Col > rect.Col2) {
      continue; // the common case on a long column: nothing there
    }
    cols.clear();
    for (; it != cells.end() && it->Col <= rect.Col2; ++it) {
      cols.push_back(it->Col);
    }
    for (std::int32_t c : cols) {
      action(CellAddress{r, c});
    }
  }
}

// A paste of everything from another sheet into one tile of the same size: the cells go
// from the source rows straight into the target's, without a snapshot (the two sheets
// cannot overlap), texts from another workbook through a map of pool indexes (a column of
// a dataset repeats its texts).
void CopyAcross(model::Worksheet& source, const CellRect& from, model::Worksheet& target,
                const CellRect& to, StyleMap& styles) {
  const bool sameBook = &source.Book() == &target.Book();
  model::StringPool& pool = target.Book().Strings();
  std::vector<std::uint32_t> texts; // source index -> target index + 1, 0 when not yet
  const std::int32_t last = std::min(from.Row2, source.RowCount());
  // A column of texts new to the target waits on its pool's index once per text: each
  // row asks for the slots of the texts some rows below it.
  constexpr std::int32_t kTextsAhead = 8; // rows
  const auto prefetchTexts = [&](std::int32_t r) {
    if (sameBook || r > last)
      return;
    for (const Cell& c : source.Rows()[static_cast<std::size_t>(r - 1)].Cells) {
      if (c.Col >= from.Col1 && c.Col <= from.Col2 && c.Kind == CellKind::Text &&
          (texts.empty() || texts[c.Index] == 0))
        pool.Prefetch(model::StringPool::Hash(source.TextOf(c)));
    }
  };
  for (std::int32_t r = from.Row1; r <= last; ++r) {
    const std::int32_t row = to.Row1 + (r - from.Row1);
    source.PrefetchRow(r + model::Worksheet::kPrefetchRows);
    target.PrefetchRow(row + model::Worksheet::kPrefetchRows);
    prefetchTexts(r + kTextsAhead);
    const auto& cells = source.Rows()[static_cast<std::size_t>(r - 1)].Cells;
    auto it = std::lower_bound(cells.begin(), cells.end(), from.Col1,
                               [](const Cell& c, std::int32_t k) { return c.Col < k; });
    // A row that takes several cells takes its room for them at once, rather than
    // growing its block a cell at a time and leaving the smaller blocks behind.
    const auto end =
        std::find_if(it, cells.end(), [&](const Cell& c) { return c.Col > from.Col2; });
    if (const auto count = static_cast<std::size_t>(end - it); count >= 2) {
      auto& into = target.RowRef(row).Cells;
      if (into.capacity() < into.size() + count) {
        into.reserve(into.size() + count);
      }
    }
    for (; it != end; ++it) {
      const CellAddress at{row, to.Col1 + (it->Col - from.Col1)};
      if (it->Kind == CellKind::Formula) {
        target.SetFormula(at, formula::Shift(source.FormulaOf(*it).Formula, {r, it->Col}, at));
        target.SetStyle(at, styles.Of(it->Style));
        continue;
      }
      Cell put = *it;
      put.Col = static_cast<std::uint16_t>(at.Col);
      put.Style = styles.Of(it->Style);
      if (put.Kind == CellKind::Text && !sameBook) {
        if (texts.empty()) {
          // The pool grows as texts come: a room made for all of the source's texts
          // would be made again by each column of a few texts.
          texts.assign(source.Book().Strings().Size(), 0);
        }
        std::uint32_t& mapped = texts[it->Index];
        if (mapped == 0) {
          mapped = pool.Intern(source.TextOf(*it)) + 1;
        }
        put.Index = mapped - 1;
      }
      target.PutCell(row, put);
    }
  }
}

// From this many rows a paste from another sheet fills its rows on several threads.
constexpr std::int32_t kParallelRows = 32768;

// The first cell of a row at or right of a column.
template <typename Cells> auto CellAtOrAfter(Cells& cells, std::int32_t col) {
  return std::lower_bound(cells.begin(), cells.end(), col,
                          [](const Cell& c, std::int32_t k) { return c.Col < k; });
}

// Runs `work(first, end)` over blocks of the rows first to last on all cores; the first
// failure is raised once every block is done.
template <typename Work> void ForRowBlocks(std::int32_t first, std::int32_t last, Work&& work) {
  const std::int32_t total = last - first + 1;
  const int threads =
      std::clamp(static_cast<int>(UsableCores()), 1, std::max(1, total / (kParallelRows / 4)));
  const std::int32_t per = (total + threads - 1) / threads;
  std::mutex failed;
  std::exception_ptr failure;
  const auto run = [&](std::int32_t from, std::int32_t end) {
    try {
      work(from, end);
    } catch (...) {
      std::lock_guard lock(failed);
      failure = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  for (int t = 1; t < threads && first + t * per <= last; ++t)
    workers.emplace_back(run, first + t * per, std::min(last + 1, first + (t + 1) * per));
  run(first, std::min(last + 1, first + per));
  for (std::thread& t : workers)
    t.join();
  if (failure)
    std::rethrow_exception(failure);
}

// CopyAcross for a long paste of constants (neither side holds a formula in the area), on
// all cores: a first pass looks at the cells (formulas, styles, texts), the styles are
// mapped and the texts interned in the target's pool in row order on this thread, and a
// second pass puts the cells into the target rows, each row a block's own. False, with
// nothing done, when the area holds a formula.
bool CopyAcrossInParallel(model::Worksheet& source, const CellRect& from, model::Worksheet& target,
                          const CellRect& to, StyleMap& styles) {
  const bool sameBook = &source.Book() == &target.Book();
  const std::int32_t last = std::min(from.Row2, source.RowCount());
  const std::int32_t lastTarget = std::min(to.Row2, target.RowCount());
  const std::vector<model::Row>& sourceRows = source.Rows();
  std::vector<model::Row>& targetRows = target.Rows();
  std::mutex seen;
  std::vector<std::uint32_t> sourceStyles;
  bool formulas = false;
  bool anyText = false;
  ForRowBlocks(from.Row1, from.Row2, [&](std::int32_t first, std::int32_t end) {
    std::vector<std::uint32_t> own;
    bool formula = false, text = false;
    for (std::int32_t r = first; r < end && !formula; ++r) {
      if (r <= last) {
        const auto& cells = sourceRows[static_cast<std::size_t>(r - 1)].Cells;
        for (auto it = CellAtOrAfter(cells, from.Col1); it != cells.end() && it->Col <= from.Col2;
             ++it) {
          formula |= it->Kind == CellKind::Formula;
          text |= it->Kind == CellKind::Text;
          if (std::find(own.begin(), own.end(), it->Style) == own.end())
            own.push_back(it->Style);
        }
      }
      const std::int32_t t = to.Row1 + (r - from.Row1);
      if (t <= lastTarget) {
        const auto& cells = targetRows[static_cast<std::size_t>(t - 1)].Cells;
        for (auto it = CellAtOrAfter(cells, to.Col1); it != cells.end() && it->Col <= to.Col2; ++it)
          formula |= it->Kind == CellKind::Formula;
      }
    }
    std::lock_guard lock(seen);
    formulas |= formula;
    anyText |= text;
    for (const std::uint32_t style : own) {
      if (std::find(sourceStyles.begin(), sourceStyles.end(), style) == sourceStyles.end())
        sourceStyles.push_back(style);
    }
  });
  if (formulas)
    return false;
  std::unordered_map<std::uint32_t, std::uint32_t> styleOf;
  for (const std::uint32_t style : sourceStyles)
    styleOf.emplace(style, styles.Of(style));
  std::vector<std::uint32_t> texts; // source index -> target index + 1, 0 when not yet
  if (anyText && !sameBook) {
    model::StringPool& pool = target.Book().Strings();
    texts.assign(source.Book().Strings().Size(), 0);
    constexpr std::int32_t kTextsAhead = 8; // rows, as in CopyAcross
    const auto eachText = [&](std::int32_t r, auto&& f) {
      const auto& cells = sourceRows[static_cast<std::size_t>(r - 1)].Cells;
      for (auto it = CellAtOrAfter(cells, from.Col1); it != cells.end() && it->Col <= from.Col2;
           ++it) {
        if (it->Kind == CellKind::Text && texts[it->Index] == 0)
          f(*it);
      }
    };
    for (std::int32_t r = from.Row1; r <= last; ++r) {
      source.PrefetchRow(r + model::Worksheet::kPrefetchRows);
      if (r + kTextsAhead <= last) {
        eachText(r + kTextsAhead,
                 [&](const Cell& c) { pool.Prefetch(model::StringPool::Hash(source.TextOf(c))); });
      }
      eachText(r, [&](const Cell& c) { texts[c.Index] = pool.Intern(source.TextOf(c)) + 1; });
    }
  }
  // The target rows exist before the second pass, their search masks forgotten as a
  // write of them would.
  if (last >= from.Row1) {
    for (std::int32_t t = to.Row1; t <= to.Row1 + (last - from.Row1); ++t)
      target.RowRef(t);
  }
  std::vector<model::Row>& rows = target.Rows();
  CellAddress lastPut{0, 0};
  ForRowBlocks(from.Row1, from.Row2, [&](std::int32_t first, std::int32_t end) {
    std::vector<Cell> put;
    CellAddress ownLast{0, 0};
    for (std::int32_t r = first; r < end; ++r) {
      const std::int32_t t = to.Row1 + (r - from.Row1);
      if (static_cast<std::size_t>(t - 1) >= rows.size())
        break;
      put.clear();
      if (r <= last) {
        const auto& cells = sourceRows[static_cast<std::size_t>(r - 1)].Cells;
        for (auto it = CellAtOrAfter(cells, from.Col1); it != cells.end() && it->Col <= from.Col2;
             ++it) {
          Cell cell = *it;
          cell.Col = static_cast<std::uint16_t>(to.Col1 + (it->Col - from.Col1));
          cell.Style = styleOf.find(it->Style)->second;
          if (cell.Kind == CellKind::Text && !sameBook)
            cell.Index = texts[it->Index] - 1;
          put.push_back(cell);
        }
      }
      if (!put.empty())
        ownLast = {t, std::max<std::int32_t>(ownLast.Col, put.back().Col)};
      std::vector<Cell>& row = rows[static_cast<std::size_t>(t - 1)].Cells;
      const auto lo = CellAtOrAfter(row, to.Col1);
      auto hi = lo;
      while (hi != row.end() && hi->Col <= to.Col2)
        ++hi;
      if (static_cast<std::size_t>(hi - lo) == put.size()) {
        std::copy(put.begin(), put.end(), lo);
      } else {
        const auto at = row.erase(lo, hi);
        row.insert(at, put.begin(), put.end());
      }
    }
    std::lock_guard lock(seen);
    lastPut = {std::max(lastPut.Row, ownLast.Row), std::max(lastPut.Col, ownLast.Col)};
  });
  if (lastPut.Row > 0)
    target.ExtendLastCell(lastPut);
  target.Touch();
  return true;
}

long long FloorMod(long long a, long long b) {
  return ((a % b) + b) % b;
}

} // namespace

std::optional<CellRect> PasteArea(const CellRect& from, const CellRect& dest) {
  const std::int32_t h = from.Rows();
  const std::int32_t w = from.Cols();
  if (dest.Rows() == 1 && dest.Cols() == 1) {
    CellRect area{dest.Row1, dest.Col1, dest.Row1 + h - 1, dest.Col1 + w - 1};
    if (area.Row2 > kMaxRows || area.Col2 > kMaxColumns) {
      return std::nullopt;
    }
    return area;
  }
  if (dest.Rows() % h == 0 && dest.Cols() % w == 0) {
    return dest;
  }
  return std::nullopt;
}

CellRect Transposed(const CellRect& rect) {
  return {rect.Row1, rect.Col1, rect.Row1 + rect.Cols() - 1, rect.Col1 + rect.Rows() - 1};
}

void CopyCells(model::Worksheet& source, const CellRect& from, model::Worksheet& target,
               const CellRect& to, PasteWhat what, bool skipBlanks, bool transpose) {
  const bool across = &source != &target && what == PasteWhat::All && !skipBlanks && !transpose &&
                      to.Rows() == from.Rows() && to.Cols() == from.Cols();
  const std::vector<Snapshot> snaps =
      across ? std::vector<Snapshot>() : TakeSnapshot(source, from, what == PasteWhat::Values);
  StyleMap styles(source, target);
  // The tile a copy takes in the target: turned when transposed, as each cell's offset.
  const std::int32_t h = transpose ? from.Cols() : from.Rows();
  const std::int32_t w = transpose ? from.Rows() : from.Cols();
  // Merged cells are part of a cell's format: pasting everything or the formats brings
  // the merges that lie wholly in the source and replaces those of the destination. A
  // merge that reaches out of the destination would be cut in two, so the paste is
  // refused before anything changes, as the application refuses it.
  const bool withMerges = what == PasteWhat::All || what == PasteWhat::Formats;
  std::vector<CellRect> sourceMerges;
  if (withMerges) {
    for (const CellRect& m : source.MergedCells()) {
      if (Inside(m, from)) {
        const CellRect offsets{m.Row1 - from.Row1, m.Col1 - from.Col1, m.Row2 - from.Row1,
                               m.Col2 - from.Col1};
        sourceMerges.push_back(
            transpose ? CellRect{offsets.Col1, offsets.Row1, offsets.Col2, offsets.Row2} : offsets);
      }
    }
    for (const CellRect& m : target.MergedCells()) {
      if (Overlaps(m, to) && !Inside(m, to)) {
        throw automation::Error("Copy: cannot change part of the merged cells " +
                                RangeName(target, m));
      }
    }
    std::erase_if(target.MergedCells(), [&](const CellRect& m) { return Inside(m, to); });
  }
  if (across && from.Rows() >= kParallelRows &&
      CopyAcrossInParallel(source, from, target, to, styles)) {
    for (const CellRect& m : sourceMerges) {
      target.MergedCells().push_back(
          {to.Row1 + m.Row1, to.Col1 + m.Col1, to.Row1 + m.Row2, to.Col1 + m.Col2});
    }
    return;
  }
  // A paste of formats from a source with a cell at every place sets every target cell's
  // style anyway: the clearing pass would only double the work on a long column.
  const bool everyPlaceSet = what == PasteWhat::Formats &&
                             snaps.size() == static_cast<std::size_t>(from.Rows()) * from.Cols();
  if (!skipBlanks && !everyPlaceSet) {
    ForEachStored(target, to, [&](CellAddress at) {
      switch (what) {
      case PasteWhat::All: target.EraseCell(at); break;
      case PasteWhat::Formulas:
      case PasteWhat::Values: target.ClearContent(at); break;
      case PasteWhat::Formats: target.SetStyle(at, model::kDefaultStyle); break;
      }
    });
  }
  if (across) {
    CopyAcross(source, from, target, to, styles);
    for (const CellRect& m : sourceMerges) {
      target.MergedCells().push_back(
          {to.Row1 + m.Row1, to.Col1 + m.Col1, to.Row1 + m.Row2, to.Col1 + m.Col2});
    }
    return;
  }
  if (what != PasteWhat::Formats && &source.Book() != &target.Book()) {
    // Texts from another workbook go into this one's pool: room for them all at once.
    const auto texts = std::count_if(snaps.begin(), snaps.end(), [](const Snapshot& s) {
      return s.Stored.Kind == CellKind::Text;
    });
    const auto tiles =
        static_cast<std::size_t>(to.Rows() / h) * static_cast<std::size_t>(to.Cols() / w);
    target.Book().Strings().Reserve(target.Book().Strings().Size() +
                                    static_cast<std::size_t>(texts) * tiles);
  }
  for (std::int32_t tr = to.Row1; tr <= to.Row2; tr += h) {
    target.PrefetchRow(tr + model::Worksheet::kPrefetchRows);
    for (std::int32_t tc = to.Col1; tc <= to.Col2; tc += w) {
      for (const Snapshot& s : snaps) {
        const CellAddress at =
            transpose ? CellAddress{tr + s.Dc, tc + s.Dr} : CellAddress{tr + s.Dr, tc + s.Dc};
        if (skipBlanks && s.Stored.Kind == CellKind::Blank && what != PasteWhat::Formats) {
          continue;
        }
        const CellAddress origin{from.Row1 + s.Dr, from.Col1 + s.Dc};
        if (what != PasteWhat::Formats) {
          PutContent(source, target, at, s, origin);
        }
        if (what == PasteWhat::All || what == PasteWhat::Formats) {
          target.SetStyle(at, styles.Of(s.Stored.Style));
        }
      }
      for (const CellRect& m : sourceMerges) {
        const CellRect placed{tr + m.Row1, tc + m.Col1, tr + m.Row2, tc + m.Col2};
        if (Inside(placed, to)) {
          target.MergedCells().push_back(placed);
        }
      }
    }
  }
}

void PutConstants(model::Worksheet& sheet, const CellRect& rect,
                  const std::vector<Variant>& values) {
  const auto width = static_cast<std::size_t>(rect.Cols());
  const auto at = [&](std::size_t i) {
    return CellAddress{rect.Row1 + static_cast<std::int32_t>(i / width),
                       rect.Col1 + static_cast<std::int32_t>(i % width)};
  };
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].IsBytes()) {
      throw automation::Error("PutConstants: " + CellName(sheet, at(i)) +
                              ": a cell cannot hold binary data");
    }
  }
  // The texts go into the pool in row order on this thread, each asking for the index
  // slot of a text some rows below it; their hashes before, and the rows after, on all
  // cores.
  std::vector<std::uint32_t> texts(values.size()); // hash, then pool index
  ForRowBlocks(rect.Row1, rect.Row2, [&](std::int32_t first, std::int32_t end) {
    for (std::size_t i = static_cast<std::size_t>(first - rect.Row1) * width;
         i < static_cast<std::size_t>(end - rect.Row1) * width; ++i) {
      if (values[i].IsText())
        texts[i] = model::StringPool::Hash(values[i].GetText());
    }
  });
  model::StringPool& pool = sheet.Book().Strings();
  const std::size_t ahead = 8 * width;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i + ahead < values.size() && values[i + ahead].IsText())
      pool.Prefetch(texts[i + ahead]);
    if (values[i].IsText())
      texts[i] = pool.Intern(values[i].GetText(), texts[i]);
  }
  const auto cellOf = [&](std::size_t i, Cell& cell) {
    const Variant& v = values[i];
    cell = Cell();
    cell.Col = static_cast<std::uint16_t>(at(i).Col);
    switch (v.GetType()) {
    case Variant::Type::Empty:
    case Variant::Type::Null:
    case Variant::Type::Bytes: return false;
    case Variant::Type::Boolean:
      cell.Kind = CellKind::Boolean;
      cell.Boolean = v.GetBoolean();
      return true;
    case Variant::Type::Text:
      cell.Kind = CellKind::Text;
      cell.Index = texts[i];
      return true;
    case Variant::Type::Error:
      cell.Kind = CellKind::Error;
      cell.Error = static_cast<std::int32_t>(v.GetError());
      return true;
    default:
      cell.Kind = CellKind::Number;
      cell.Number = v.ToDouble();
      return true;
    }
  };
  const auto countIn = [&](std::int32_t r) {
    const Variant* row = values.data() + static_cast<std::size_t>(r - rect.Row1) * width;
    return static_cast<std::size_t>(
        std::count_if(row, row + width, [](const Variant& v) { return !v.IsBlank(); }));
  };
  // A row with nothing from the range's first column on takes its cells at its end in one
  // go, as a file's rows arrive, on any core; the others take each cell at its place here.
  // The rows take their room here, so that their blocks come from this thread's heap and
  // go back to the system with the workbook, not stay behind in the heaps of workers.
  CellAddress last{0, 0};
  std::vector<std::int32_t> inPlace;
  for (std::int32_t r = rect.Row1; r <= rect.Row2; ++r) {
    const std::size_t count = countIn(r);
    if (count == 0)
      continue;
    std::vector<Cell>& cells = sheet.RowRef(r).Cells;
    if (!cells.empty() && cells.back().Col >= rect.Col1)
      inPlace.push_back(r);
    else
      cells.reserve(cells.size() + count);
    last.Row = r;
  }
  std::vector<model::Row>& rows = sheet.Rows();
  std::mutex seen;
  ForRowBlocks(rect.Row1, rect.Row2, [&](std::int32_t first, std::int32_t end) {
    std::int32_t lastCol = 0;
    Cell cell;
    for (std::int32_t r = first; r < end; ++r) {
      if (static_cast<std::size_t>(r - 1) >= rows.size())
        break;
      std::vector<Cell>& cells = rows[static_cast<std::size_t>(r - 1)].Cells;
      if (countIn(r) == 0 || (!cells.empty() && cells.back().Col >= rect.Col1))
        continue;
      const std::size_t i0 = static_cast<std::size_t>(r - rect.Row1) * width;
      for (std::size_t i = i0; i < i0 + width; ++i) {
        if (cellOf(i, cell)) {
          cells.push_back(cell);
          lastCol = std::max<std::int32_t>(lastCol, cell.Col);
        }
      }
    }
    std::lock_guard lock(seen);
    last.Col = std::max(last.Col, lastCol);
  });
  Cell cell;
  for (const std::int32_t r : inPlace) {
    for (std::size_t i = static_cast<std::size_t>(r - rect.Row1) * width;
         i < static_cast<std::size_t>(r - rect.Row1 + 1) * width; ++i) {
      if (cellOf(i, cell)) {
        cell.Style = sheet.StyleAt({r, cell.Col});
        sheet.PutCell(r, cell);
        last.Col = std::max<std::int32_t>(last.Col, cell.Col);
      }
    }
  }
  if (last.Row > 0) {
    sheet.ExtendLastCell(last);
    sheet.Touch();
  }
}

void AutoFill(model::Worksheet& sheet, const CellRect& source, const CellRect& dest,
              FillKind kind) {
  const bool contains = dest.Row1 <= source.Row1 && dest.Row2 >= source.Row2 &&
                        dest.Col1 <= source.Col1 && dest.Col2 >= source.Col2;
  const bool vertical = dest.Col1 == source.Col1 && dest.Col2 == source.Col2;
  const bool horizontal = dest.Row1 == source.Row1 && dest.Row2 == source.Row2;
  if (!contains || !(vertical || horizontal)) {
    throw automation::Error("AutoFill: the destination " + RangeName(sheet, dest) +
                            " must contain the source " + RangeName(sheet, source) +
                            " and extend it in one direction");
  }
  if (dest == source) {
    return;
  }
  const bool series = kind == FillKind::Series || kind == FillKind::Default;
  const bool content = kind != FillKind::Formats;
  const bool styles = kind != FillKind::Values;
  const std::vector<Snapshot> snaps = TakeSnapshot(sheet, source, false);
  const std::int32_t h = source.Rows();
  const std::int32_t w = source.Cols();

  // Series steps per line (a column when filling down, a row when filling across).
  const std::int32_t lines = vertical ? w : h;
  const std::int32_t length = vertical ? h : w;
  std::vector<std::optional<std::pair<double, double>>> steps(static_cast<std::size_t>(lines));
  if (series) {
    for (std::int32_t line = 0; line < lines; ++line) {
      std::vector<double> numbers;
      for (const Snapshot& s : snaps) {
        if ((vertical ? s.Dc : s.Dr) == line && s.Stored.Kind == CellKind::Number) {
          numbers.push_back(s.Stored.Number);
        }
      }
      const bool allNumbers = static_cast<std::int32_t>(numbers.size()) == length;
      if (allNumbers && (kind == FillKind::Series || length >= 2)) {
        const double step = length >= 2 ? (numbers.back() - numbers.front()) / (length - 1) : 1.0;
        steps[static_cast<std::size_t>(line)] = std::make_pair(numbers.front(), step);
      }
    }
  }

  // Targets outside the source are cleared first, so that empty source cells fill too.
  const CellRect before = vertical ? CellRect{dest.Row1, dest.Col1, source.Row1 - 1, dest.Col2}
                                   : CellRect{dest.Row1, dest.Col1, dest.Row2, source.Col1 - 1};
  const CellRect after = vertical ? CellRect{source.Row2 + 1, dest.Col1, dest.Row2, dest.Col2}
                                  : CellRect{dest.Row1, source.Col2 + 1, dest.Row2, dest.Col2};
  for (const CellRect& part : {before, after}) {
    if (part.Row1 > part.Row2 || part.Col1 > part.Col2) {
      continue;
    }
    ForEachStored(sheet, part, [&](CellAddress at) {
      if (content && styles) {
        sheet.EraseCell(at);
      } else if (content) {
        sheet.ClearContent(at);
      } else {
        sheet.SetStyle(at, model::kDefaultStyle);
      }
    });
  }

  if (content) {
    // The formulas filled in take their slots at once: a pool that grows by doubling
    // holds its old and new storage together for a moment, a million slots of it on a
    // long table.
    const auto formulas = std::count_if(snaps.begin(), snaps.end(), [](const Snapshot& s) {
      return s.Stored.Kind == CellKind::Formula;
    });
    const auto cells =
        static_cast<std::size_t>(dest.Rows()) * static_cast<std::size_t>(dest.Cols());
    const auto sourceCells = static_cast<std::size_t>(h) * static_cast<std::size_t>(w);
    if (formulas > 0) {
      // By at least half again: a fill of a few cells at a time, once per copy of a
      // block, would otherwise move the whole pool each time.
      auto& pool = sheet.FormulaPool();
      const std::size_t needed =
          pool.size() + static_cast<std::size_t>(formulas) * (cells / sourceCells);
      if (needed > pool.capacity())
        pool.reserve(std::max(needed, pool.capacity() + pool.capacity() / 2));
    }
  }
  // Index of each source cell's snapshot, so that targets take theirs directly.
  std::vector<const Snapshot*> bySource(static_cast<std::size_t>(h) * static_cast<std::size_t>(w),
                                        nullptr);
  for (const Snapshot& s : snaps) {
    bySource[static_cast<std::size_t>(s.Dr) * static_cast<std::size_t>(w) +
             static_cast<std::size_t>(s.Dc)] = &s;
  }
  for (std::int32_t r = dest.Row1; r <= dest.Row2; ++r) {
    sheet.PrefetchRow(r + model::Worksheet::kPrefetchRows);
    for (std::int32_t c = dest.Col1; c <= dest.Col2; ++c) {
      if (source.Contains({r, c})) {
        continue;
      }
      const auto dr = static_cast<std::int32_t>(FloorMod(r - source.Row1, h));
      const auto dc = static_cast<std::int32_t>(FloorMod(c - source.Col1, w));
      const Snapshot* s = bySource[static_cast<std::size_t>(dr) * static_cast<std::size_t>(w) +
                                   static_cast<std::size_t>(dc)];
      if (s == nullptr) {
        continue;
      }
      const CellAddress at{r, c};
      if (content) {
        const auto& step = steps[static_cast<std::size_t>(vertical ? dc : dr)];
        if (step) {
          const long long position = vertical ? r - source.Row1 : c - source.Col1;
          sheet.SetNumber(at, step->first + step->second * static_cast<double>(position));
        } else {
          PutContent(sheet, sheet, at, *s, {source.Row1 + dr, source.Col1 + dc});
        }
      }
      if (styles) {
        sheet.SetStyle(at, s->Stored.Style);
      }
    }
  }
}

void ClearRect(model::Worksheet& sheet, const CellRect& rect) {
  ForEachStored(sheet, rect, [&](CellAddress at) { sheet.EraseCell(at); });
  auto& merged = sheet.MergedCells();
  merged.erase(std::remove_if(merged.begin(), merged.end(),
                              [&](const CellRect& m) {
                                return m.Row1 >= rect.Row1 && m.Row2 <= rect.Row2 &&
                                       m.Col1 >= rect.Col1 && m.Col2 <= rect.Col2;
                              }),
               merged.end());
  sheet.Touch();
}

void ClearContentsRect(model::Worksheet& sheet, const CellRect& rect) {
  for (const CellRect& m : sheet.MergedCells()) {
    const bool meets =
        m.Row1 <= rect.Row2 && rect.Row1 <= m.Row2 && m.Col1 <= rect.Col2 && rect.Col1 <= m.Col2;
    const bool inside =
        m.Row1 >= rect.Row1 && m.Row2 <= rect.Row2 && m.Col1 >= rect.Col1 && m.Col2 <= rect.Col2;
    if (meets && !inside) {
      throw automation::Error("ClearContents: cannot change part of the merged cells " +
                              RangeName(sheet, m));
    }
  }
  ForEachStored(sheet, rect, [&](CellAddress at) { sheet.ClearContent(at); });
  sheet.Touch();
}

} // namespace tabulon::spreadsheet::ops
