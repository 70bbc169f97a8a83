// The spreadsheet's Find and Replace.
#include "spreadsheet/ops/search.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "spreadsheet/ops/cell_content.h"
#include "spreadsheet/ops/text_match.h"
#include "spreadsheet/ops/typed_input.h"
#include "tabulon/automation/error.h"
#include "tabulon/util/strings.h"

namespace tabulon::spreadsheet::ops {
namespace {

using model::Cell;
using model::CellKind;

constexpr std::size_t kMaxCellChars = 32767;

// Whether a cell's entered text can hold the needle, judged from character masks without
// touching the text where possible: texts and formulas have one; other kinds are tested.
//
// A filled column shares one parsed formula, and its cells print alike except for their
// references; so the mask of one printed text widened by every character a reference can
// print covers the formula in every cell. A needle outside it skips the cell without
// printing, which matters after cells moved and every formula text is stale.
class EntryMasks {
public:
  explicit EntryMasks(std::uint64_t required) : FRequired(required) {}

  bool MayContain(const model::Worksheet& sheet, const Cell& cell, std::int32_t row,
                  std::string& buffer) {
    if (cell.Kind == CellKind::Text) {
      return (sheet.Book().Strings().Mask(cell.Index) & FRequired) == FRequired;
    }
    if (cell.Kind != CellKind::Formula) {
      return true;
    }
    const model::FormulaSlot& slot = sheet.FormulaOf(cell);
    // Formulas of one column are alike far more often than formulas of one row.
    Shape& shape = FShapes[cell.Col % FShapes.size()];
    if (!shape.Known || !shape.Formula.SameAs(slot.Formula)) {
      CellEntryText(sheet, cell, row, buffer); // fills the text and mask cache
      shape.Formula = slot.Formula;
      shape.Mask = slot.TextMask | model::ReferenceCharMask();
      shape.Known = true;
    }
    if ((shape.Mask & FRequired) != FRequired) {
      return false;
    }
    CellEntryText(sheet, cell, row, buffer);
    return (slot.TextMask & FRequired) == FRequired;
  }

private:
  struct Shape {
    formula::Formula Formula; // held, so that its representation is not reused meanwhile
    std::uint64_t Mask = 0;
    bool Known = false;
  };
  std::uint64_t FRequired;
  std::array<Shape, 16> FShapes;
};

// The entered text of a number holds only these characters, so a search text with any
// other character cannot match one and numbers need not be turned into text.
bool CouldMatchNumber(std::string_view what) {
  return std::all_of(what.begin(), what.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'E' || c == 'e' ||
           c == '%' || c == '/' || c == ':' || c == ' ';
  });
}

class CellTester {
public:
  CellTester(model::Worksheet& sheet, std::string_view what, const FindOptions& options)
      : FSheet(sheet), FMatcher(what, options.MatchCase), FOptions(options),
        FMasks(FMatcher.RequiredMask()),
        FNumbers(!options.LookInFormulas || CouldMatchNumber(what)) {}

  bool Empty() const { return FMatcher.Empty(); }
  /// The characters a row must have for a cell of it to match, by the rows' search masks;
  /// 0 when the masks do not apply (displayed texts are not indexed).
  std::uint64_t RowRequirement() const {
    return FOptions.LookInFormulas ? FMatcher.RequiredMask() : 0;
  }

  bool Matches(const Cell& cell, std::int32_t row) {
    if (cell.Kind == CellKind::Blank || (cell.Kind == CellKind::Number && !FNumbers)) {
      return false;
    }
    std::string_view text;
    if (FOptions.LookInFormulas) {
      if (!FMasks.MayContain(FSheet, cell, row, FBuffer)) {
        return false;
      }
      text = CellEntryText(FSheet, cell, row, FBuffer);
    } else {
      FBuffer = DisplayText(FSheet, {row, cell.Col});
      text = FBuffer;
    }
    return FOptions.WholeCell ? FMatcher.Equals(text) : FMatcher.Contains(text);
  }

private:
  model::Worksheet& FSheet;
  TextMatcher FMatcher;
  FindOptions FOptions;
  EntryMasks FMasks;
  bool FNumbers;
  std::string FBuffer;
};

// The cells of one row within [col1, col2] that lie after `afterCol` (or before it),
// in row order; index-based because testing a cell may compute formulas.
//
// With `required` set, a row whose search mask lacks one of those characters is skipped
// without looking at its cells: that is what keeps a search over a large sheet, repeated
// once per tag, from visiting every cell each time.
template <class F>
bool ScanRow(model::Worksheet& sheet, std::int32_t row, std::int32_t col1, std::int32_t col2,
             std::uint64_t required, F&& visit) {
  if (row < 1 || row > sheet.RowCount()) {
    return false;
  }
  if (required != 0) {
    std::uint64_t mask = sheet.KnownSearchMask(row);
    if (mask == model::kUnknownSearchMask) {
      mask = sheet.SearchMaskOf(row);
    }
    if ((mask & required) != required) {
      return false;
    }
  }
  // Rows live in separate blocks of memory, and a formula cell's text mask lies in the
  // formula pool: ask for the cells of a row well ahead, and for the formulas of a row
  // whose cells came in meanwhile, so that a scan runs at memory speed instead of waiting.
  constexpr std::int32_t kAhead = 8;
  const auto& rows = sheet.Rows();
  if (row + 2 * kAhead <= sheet.RowCount()) {
    const auto& ahead = rows[static_cast<std::size_t>(row + 2 * kAhead - 1)].Cells;
    const char* begin = reinterpret_cast<const char*>(ahead.data());
    const char* end = reinterpret_cast<const char*>(ahead.data() + ahead.size());
    for (const char* line = begin; line < end; line += 64) {
      __builtin_prefetch(line);
    }
  }
  if (row + kAhead <= sheet.RowCount()) {
    for (const Cell& cell : rows[static_cast<std::size_t>(row + kAhead - 1)].Cells) {
      if (cell.Kind == CellKind::Formula) {
        __builtin_prefetch(&sheet.FormulaOf(cell));
      }
    }
  }
  const auto& cells = sheet.Rows()[static_cast<std::size_t>(row - 1)].Cells;
  auto it = std::lower_bound(cells.begin(), cells.end(), col1,
                             [](const Cell& c, std::int32_t k) { return c.Col < k; });
  for (auto i = static_cast<std::size_t>(it - cells.begin());
       i < sheet.Rows()[static_cast<std::size_t>(row - 1)].Cells.size(); ++i) {
    const Cell& cell = sheet.Rows()[static_cast<std::size_t>(row - 1)].Cells[i];
    if (cell.Col > col2) {
      break;
    }
    if (visit(cell)) {
      return true;
    }
  }
  return false;
}

std::optional<CellAddress> FindByRowsForward(model::Worksheet& sheet, const CellRect& r,
                                             CellAddress after, CellTester& tester) {
  const std::uint64_t required = tester.RowRequirement();
  std::optional<CellAddress> found;
  auto test = [&](std::int32_t row) {
    return [&, row](const Cell& cell) {
      if (tester.Matches(cell, row)) {
        found = CellAddress{row, cell.Col};
        return true;
      }
      return false;
    };
  };
  const std::int32_t lastRow = std::min(r.Row2, sheet.RowCount());
  if (after.Col < r.Col2 &&
      ScanRow(sheet, after.Row, after.Col + 1, r.Col2, required, test(after.Row))) {
    return found;
  }
  // Rows whose masks rule them out are passed over in one sweep of the mask array.
  for (std::int32_t row = sheet.NextSearchCandidate(after.Row + 1, lastRow, required);
       row <= lastRow; row = sheet.NextSearchCandidate(row + 1, lastRow, required)) {
    if (ScanRow(sheet, row, r.Col1, r.Col2, required, test(row))) {
      return found;
    }
  }
  const std::int32_t beforeStart = std::min(after.Row - 1, lastRow);
  for (std::int32_t row = sheet.NextSearchCandidate(r.Row1, beforeStart, required);
       row <= beforeStart; row = sheet.NextSearchCandidate(row + 1, beforeStart, required)) {
    if (ScanRow(sheet, row, r.Col1, r.Col2, required, test(row))) {
      return found;
    }
  }
  if (after.Col > r.Col1 &&
      ScanRow(sheet, after.Row, r.Col1, after.Col - 1, required, test(after.Row))) {
    return found;
  }
  if (ScanRow(sheet, after.Row, after.Col, after.Col, required, test(after.Row))) {
    return found;
  }
  return std::nullopt;
}

// Any other order: rank every match by its distance from `after` along the order.
std::optional<CellAddress> FindRanked(model::Worksheet& sheet, const CellRect& r, CellAddress after,
                                      const FindOptions& options, CellTester& tester) {
  const auto height = static_cast<long long>(r.Rows());
  const auto width = static_cast<long long>(r.Cols());
  const long long total = height * width;
  auto linear = [&](CellAddress at) {
    const long long dr = at.Row - r.Row1;
    const long long dc = at.Col - r.Col1;
    return options.ByRows ? dr * width + dc : dc * height + dr;
  };
  const long long afterIndex = linear(after);
  std::optional<CellAddress> best;
  long long bestRank = total;
  const std::int32_t lastRow = std::min(r.Row2, sheet.RowCount());
  for (std::int32_t row = r.Row1; row <= lastRow; ++row) {
    ScanRow(sheet, row, r.Col1, r.Col2, tester.RowRequirement(), [&](const Cell& cell) {
      if (!tester.Matches(cell, row)) {
        return false;
      }
      const long long index = linear({row, cell.Col});
      const long long step = options.Forward ? index - afterIndex : afterIndex - index;
      const long long rank = ((step - 1) % total + total) % total;
      if (rank < bestRank) {
        bestRank = rank;
        best = CellAddress{row, cell.Col};
      }
      return false;
    });
  }
  return best;
}

} // namespace

std::optional<CellAddress> FindInRect(model::Worksheet& sheet, const CellRect& range,
                                      std::string_view what, std::optional<CellAddress> after,
                                      const FindOptions& options) {
  CellTester tester(sheet, what, options);
  if (tester.Empty()) {
    return std::nullopt;
  }
  const CellAddress start = after.value_or(CellAddress{range.Row1, range.Col1});
  if (!range.Contains(start)) {
    throw automation::Error("Find: the cell " + CellName(sheet, start) +
                            " to search after is not in the range " + RangeName(sheet, range));
  }
  if (options.ByRows && options.Forward) {
    return FindByRowsForward(sheet, range, start, tester);
  }
  return FindRanked(sheet, range, start, options, tester);
}

std::size_t ReplaceInRect(model::Worksheet& sheet, const CellRect& range, std::string_view what,
                          std::string_view replacement, bool wholeCell, bool matchCase) {
  const TextMatcher matcher(what, matchCase);
  if (matcher.Empty()) {
    return 0;
  }
  struct Change {
    CellAddress At;
    TypedInput Input;
    formula::Formula Parsed;
  };
  std::vector<Change> changes;
  const bool numbers = CouldMatchNumber(what);
  EntryMasks masks(matcher.RequiredMask());
  std::string buffer;
  std::string replaced;
  const std::int32_t lastRow = std::min(range.Row2, sheet.RowCount());
  const std::uint64_t required = matcher.RequiredMask();
  for (std::int32_t row = sheet.NextSearchCandidate(range.Row1, lastRow, required); row <= lastRow;
       row = sheet.NextSearchCandidate(row + 1, lastRow, required)) {
    ScanRow(sheet, row, range.Col1, range.Col2, required, [&](const Cell& cell) {
      if (cell.Kind == CellKind::Blank || (cell.Kind == CellKind::Number && !numbers)) {
        return false;
      }
      if (!masks.MayContain(sheet, cell, row, buffer)) {
        return false;
      }
      const std::string_view text = CellEntryText(sheet, cell, row, buffer);
      if (wholeCell) {
        if (!matcher.Equals(text)) {
          return false;
        }
        replaced.assign(replacement);
      } else if (!matcher.ReplaceAll(text, replacement, replaced)) {
        return false;
      }
      changes.push_back({{row, cell.Col}, ReadCellInput(sheet, {row, cell.Col}, replaced), {}});
      return false;
    });
  }
  // Everything that can refuse is checked before the first cell changes.
  for (Change& change : changes) {
    if (change.Input.What == TypedInput::Kind::Formula) {
      change.Parsed = ParseCellFormula(sheet, change.At, change.Input.Text);
    } else if (change.Input.What == TypedInput::Kind::Text &&
               Utf8Length(change.Input.Text) > kMaxCellChars) {
      throw automation::Error("Replace: the text of " + CellName(sheet, change.At) +
                              " would exceed the limit of 32767 characters");
    }
  }
  for (Change& change : changes) {
    if (change.Input.What == TypedInput::Kind::Formula) {
      sheet.SetFormula(change.At, std::move(change.Parsed));
    } else {
      EnterTyped(sheet, change.At, change.Input);
    }
  }
  return changes.size();
}

} // namespace tabulon::spreadsheet::ops
