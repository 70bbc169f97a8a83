// Cell storage, layout and extents of a worksheet.
#include "spreadsheet/model/worksheet.h"

#include <algorithm>
#include <cmath>

#include "spreadsheet/model/workbook.h"

namespace tabulon::spreadsheet::model {
namespace {

// Stores a worksheet as rows of cells sorted by column, with formulas in a separate pool that
// cells address by index. The value setters go through Slot, which finds or inserts the cell,
// marks the row's search mask unknown and touches the workbook; ReleasePayload then frees an old
// formula before new content goes in. Masks per row and per block of rows are worked out on demand
// and let searches skip rows. Deleting rows of a column band is first recorded by RemoveBandRows
// and carried out later in one pass by ApplyPendingBand. Row heights and column widths below zero
// mean the sheet's standard size.
auto LowerBound(std::vector<Cell>& cells, std::int32_t col) {
  return std::lower_bound(cells.begin(), cells.end(), col,
                          [](const Cell& c, std::int32_t k) { return c.Col < k; });
}

auto LowerBound(const std::vector<Cell>& cells, std::int32_t col) {
  return std::lower_bound(cells.begin(), cells.end(), col,
                          [](const Cell& c, std::int32_t k) { return c.Col < k; });
}

} // namespace

Worksheet::Worksheet(Workbook& book, std::string name)
    : FBook(&book), FStrings(&book.Strings()), FName(std::move(name)),
      FNameKey(SheetNameKey(FName)) {}

void Worksheet::SetNameUnchecked(std::string name) {
  FName = std::move(name);
  FNameKey = SheetNameKey(FName);
  FBook->SheetRenamed();
}

int Worksheet::Index() const {
  return FBook->IndexOf(*this);
}

void Worksheet::Touch() {
  FBook->Touch();
}

// Returns null for a row that is not stored as well as for a gap in the row. The pointer holds
// until the row gains or loses a cell or the rows themselves are moved.
const Cell* Worksheet::FindCell(CellAddress at) const {
  const Row* row = RowAt(at.Row);
  if (row == nullptr) {
    return nullptr;
  }
  auto it = LowerBound(row->Cells, at.Col);
  return it != row->Cells.end() && it->Col == at.Col ? &*it : nullptr;
}

Cell* Worksheet::FindCell(CellAddress at) {
  return const_cast<Cell*>(static_cast<const Worksheet*>(this)->FindCell(at));
}

Variant Worksheet::StoredValue(const Cell& cell) const {
  switch (cell.Kind) {
  case CellKind::Blank: return {};
  case CellKind::Number: return cell.Number;
  case CellKind::Boolean: return cell.Boolean;
  case CellKind::Error: return static_cast<CellError>(cell.Error);
  case CellKind::Text: return std::string(TextOf(cell));
  case CellKind::Formula: return FFormulas[cell.Index].Value;
  }
  return {};
}

std::string_view Worksheet::TextOf(const Cell& cell) const {
  return FBook->Strings().Get(cell.Index);
}

std::uint32_t Worksheet::StyleAt(CellAddress at) const {
  const Cell* cell = FindCell(at);
  return cell != nullptr ? cell->Style : kDefaultStyle;
}

const Row* Worksheet::RowAt(std::int32_t row) const {
  if (row < 1 || row > RowCount()) {
    return nullptr;
  }
  return &FRows[static_cast<std::size_t>(row - 1)];
}

Row& Worksheet::RowRef(std::int32_t row) {
  if (row > RowCount()) {
    FRows.resize(static_cast<std::size_t>(row));
  }
  // The masks stay as many as the rows, and the row asked for becomes unknown because the caller
  // may write to it. Row numbers start at 1.
  FSearchMasks.resize(FRows.size(), kUnknownSearchMask);
  FSearchMasks[static_cast<std::size_t>(row - 1)] = kUnknownSearchMask;
  ForgetBlockMask(row);
  return FRows[static_cast<std::size_t>(row - 1)];
}

std::uint64_t Worksheet::FormulaSearchMask(const Cell& cell, std::int32_t rowNumber) {
  // A formula printed once keeps its characters wherever it moves, references aside;
  // formulas of one shape down a column print the same characters, so one print stands
  // for all of them.
  FormulaSlot& slot = FFormulas[cell.Index];
  if (slot.TextMask == 0) {
    // Each column has one remembered shape, shared with the columns that give the same remainder.
    // A clash costs another print but no wrong mask, as SameAs is checked first.
    MaskShape& shape = FMaskShapes[static_cast<std::size_t>(cell.Col) % FMaskShapes.size()];
    if (!shape.Known || !shape.Formula.SameAs(slot.Formula)) {
      shape.Formula = slot.Formula;
      shape.Mask = TextCharMask(formula::Print(slot.Formula, {rowNumber, cell.Col}));
      shape.Known = true;
    }
    slot.TextMask = shape.Mask;
  }
  return slot.TextMask | ReferenceCharMask();
}

std::uint64_t Worksheet::SearchMaskOf(std::int32_t rowNumber) {
  if (rowNumber < 1 || rowNumber > RowCount()) {
    return 0;
  }
  if (FSearchMasks.size() != FRows.size()) {
    // Rows came or went without a word: nothing known holds any more.
    ForgetSearchMasks();
  }
  std::uint64_t& known = FSearchMasks[static_cast<std::size_t>(rowNumber - 1)];
  if (known != kUnknownSearchMask) {
    return known;
  }
  std::uint64_t mask = 0;
  for (const Cell& cell : FRows[static_cast<std::size_t>(rowNumber - 1)].Cells) {
    mask |= CellSearchMask(cell, rowNumber);
  }
  known = mask;
  return mask;
}

// Finds the first row whose mask has all the required bits, or returns one past the last row
// looked at: rows 1 to 5000 on a sheet of 100 stored rows give 101 when none fits. A mask can only
// rule a row out, so the caller still has to examine the row found.
std::int32_t Worksheet::NextSearchCandidate(std::int32_t first, std::int32_t last,
                                            std::uint64_t required) {
  first = std::max(first, 1);
  last = std::min(last, RowCount());
  if (required == 0 || first > last) {
    return first > last ? last + 1 : first;
  }
  if (FSearchMasks.size() != FRows.size()) {
    ForgetSearchMasks();
  }
  for (std::int32_t row = first; row <= last;) {
    const auto i = static_cast<std::size_t>(row - 1);
    // A block is skipped only when it begins at this row and lies wholly in the range. Its mask
    // joins those of its rows, so a bit missing there is missing in each row; a block that has all
    // the bits may have them in different rows, which is why its rows are still tested.
    if (i % kRowsPerBlock == 0 && row + kRowsPerBlock - 1 <= last &&
        (BlockMask(i / kRowsPerBlock) & required) != required) {
      row += kRowsPerBlock;
      continue;
    }
    std::uint64_t mask = FSearchMasks[i];
    if (mask == kUnknownSearchMask) {
      mask = SearchMaskOf(row);
    }
    if ((mask & required) == required) {
      return row;
    }
    ++row;
  }
  return last + 1;
}

std::uint64_t Worksheet::BlockMask(std::size_t block) {
  if (block < FBlockKnown.size() && FBlockKnown[block]) {
    return FBlockMasks[block];
  }
  std::uint64_t mask = 0;
  const auto first = static_cast<std::int32_t>(block * kRowsPerBlock) + 1;
  const std::int32_t last = std::min(first + kRowsPerBlock - 1, RowCount());
  for (std::int32_t row = first; row <= last; ++row) {
    const std::uint64_t known = FSearchMasks[static_cast<std::size_t>(row - 1)];
    mask |= known != kUnknownSearchMask ? known : SearchMaskOf(row);
  }
  if (FBlockKnown.size() <= block) {
    FBlockKnown.resize(block + 1, 0);
    FBlockMasks.resize(block + 1, kUnknownSearchMask);
  }
  FBlockKnown[block] = 1;
  FBlockMasks[block] = mask;
  return mask;
}

void Worksheet::ForgetBlockMask(std::int32_t row) {
  const auto block = static_cast<std::size_t>(row - 1) / kRowsPerBlock;
  if (row >= 1 && block < FBlockKnown.size()) {
    FBlockKnown[block] = 0;
  }
}

// An insertion or removal shifts later rows into other blocks, so the block holding the row and
// those after it are dropped; earlier blocks keep their masks.
void Worksheet::ForgetBlockMasksFrom(std::int32_t row) {
  const auto block = static_cast<std::size_t>(std::max(row, 1) - 1) / kRowsPerBlock;
  if (block < FBlockKnown.size()) {
    FBlockKnown.resize(block);
    FBlockMasks.resize(block);
  }
}

void Worksheet::RefreshSearchMask(std::int32_t row) {
  Settle();
  // Worked out again by the next search that reaches the row: a block of deletes in a
  // row pays for it once.
  const auto i = static_cast<std::size_t>(row - 1);
  if (row >= 1 && i < FSearchMasks.size()) {
    FSearchMasks[i] = kUnknownSearchMask;
    ForgetBlockMask(row);
  }
}

// Must accompany the removal of whole rows, or the sizes differ and SearchMaskOf throws all masks
// away. Both ends are clamped: with 10 masks, erasing 5 rows from row 9 drops the last two.
void Worksheet::SearchRowsErased(std::int32_t first, std::int32_t count) {
  Settle();
  const auto b = std::min(FSearchMasks.size(), static_cast<std::size_t>(first - 1));
  const auto e = std::min(FSearchMasks.size(), b + static_cast<std::size_t>(count));
  FSearchMasks.erase(FSearchMasks.begin() + static_cast<std::ptrdiff_t>(b),
                     FSearchMasks.begin() + static_cast<std::ptrdiff_t>(e));
  ForgetBlockMasksFrom(first);
}

void Worksheet::SearchRowsInserted(std::int32_t first, std::int32_t count) {
  Settle();
  const auto at = std::min(FSearchMasks.size(), static_cast<std::size_t>(first - 1));
  ForgetBlockMasksFrom(first);
  FSearchMasks.insert(FSearchMasks.begin() + static_cast<std::ptrdiff_t>(at),
                      static_cast<std::size_t>(count), kUnknownSearchMask);
}

void Worksheet::ForgetSearchMasks() {
  Settle();
  FSearchMasks.assign(FRows.size(), kUnknownSearchMask);
  ForgetBlockMasksFrom(1);
}

namespace {

// Where the cells of columns col1 to col2 sit in a row: the first index and the count.
struct Span {
  std::uint32_t Begin = 0;
  std::uint32_t Count = 0;
};

// Needs cells sorted by column. Cells in columns 1, 3, 4 and 7 with the band 3 to 5 give Begin 1
// and Count 2. An empty band still gives a useful Begin, the place where its cells would go: band
// 5 to 6 gives 3 and 0.
inline Span BandOf(const std::vector<Cell>& cells, std::int32_t col1, std::int32_t col2) {
  const std::size_t size = cells.size();
  std::size_t b = 0;
  std::size_t e = 0;
  // Rows are short as a rule, and a forward scan beats a binary search on them.
  if (size <= 32) {
    while (b < size && cells[b].Col < col1) {
      ++b;
    }
    e = b;
    while (e < size && cells[e].Col <= col2) {
      ++e;
    }
  } else {
    const auto less = [](const Cell& c, std::int32_t k) { return c.Col < k; };
    const auto first = std::lower_bound(cells.begin(), cells.end(), col1, less);
    b = static_cast<std::size_t>(first - cells.begin());
    e = static_cast<std::size_t>(std::lower_bound(first, cells.end(), col2 + 1, less) -
                                 cells.begin());
  }
  return {static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(e - b)};
}

} // namespace

// Records the removal of rows in one column band without moving a cell yet, so that a run of
// deletions costs one pass. The rows are numbered as if earlier removals were already done, while
// FPending keeps stored row numbers. Only one band can wait, so another pair of columns applies
// the first.
void Worksheet::RemoveBandRows(std::int32_t col1, std::int32_t col2, std::int32_t first,
                               std::int32_t last) {
  if (FPending && (FPending->Col1 != col1 || FPending->Col2 != col2)) {
    ApplyPendingBand();
  }
  if (!FPending) {
    FPending = PendingBand{col1, col2, {}};
  }
  auto& removed = FPending->Removed;
  const auto stored = static_cast<std::int32_t>(FRows.size());
  // The rows as numbered now, counted out over the stored rows that are still there.
  std::vector<std::pair<std::int32_t, std::int32_t>> added;
  std::int32_t row = first;
  std::size_t next = 0;
  // With stored rows 3 to 4 already recorded, row 3 as the caller counts it is stored row 5.
  for (; next < removed.size() && removed[next].first <= row; ++next) {
    row += removed[next].second - removed[next].first + 1;
  }
  // Splits the request around ranges already removed: with 5 to 6 recorded, rows 4 to 6 become
  // stored rows 4 and 7 to 8. Rows past the stored ones hold nothing and are left out.
  for (std::int32_t left = last - first + 1; left > 0 && row <= stored;) {
    const std::int32_t gapEnd = next < removed.size() ? removed[next].first - 1 : stored;
    const std::int32_t end = std::min({row + left - 1, gapEnd, stored});
    added.emplace_back(row, end);
    left -= end - row + 1;
    row = end + 1;
    if (next < removed.size() && row == removed[next].first) {
      row = removed[next].second + 1;
      ++next;
    }
  }
  for (const auto& [a, b] : added) {
    for (std::int32_t r = a; r <= b; ++r) {
      const auto& cells = FRows[static_cast<std::size_t>(r - 1)].Cells;
      const Span band = BandOf(cells, col1, col2);
      for (std::uint32_t i = band.Begin; i < band.Begin + band.Count; ++i) {
        if (cells[i].Kind == CellKind::Formula) {
          // The slot is freed now, but the cell keeps its old index until ApplyPendingBand
          // overwrites or erases it, so the band must not be read in these rows before then.
          FreeFormula(cells[i].Index);
        }
      }
    }
    removed.emplace_back(a, b);
  }
  std::sort(removed.begin(), removed.end());
  std::vector<std::pair<std::int32_t, std::int32_t>> joined;
  for (const auto& range : removed) {
    // Touching ranges are joined too, so 4, 5 to 6 and 7 to 8 become 4 to 8. The splitting loop
    // above relies on a gap between ranges.
    if (!joined.empty() && joined.back().second + 1 >= range.first) {
      joined.back().second = std::max(joined.back().second, range.second);
    } else {
      joined.push_back(range);
    }
  }
  removed = std::move(joined);
  // ApplyPendingBand reads the first range, so a record without ranges must not remain.
  if (removed.empty()) {
    FPending.reset();
  }
}

void Worksheet::ApplyPendingBand() {
  // Taken out first, so that Settle, called from TrimRows, finds nothing pending.
  const PendingBand pending = std::move(*FPending);
  FPending.reset();
  const std::int32_t last = static_cast<std::int32_t>(FRows.size());
  std::int32_t count = 0;
  for (const auto& [a, b] : pending.Removed) {
    count += b - a + 1;
  }
  // Row `to` takes the band of the next row that stays, `from`. The band of a row that
  // stays is copied out before the row is written, so the band found in it when it was
  // read still says where its cells are: a ring holds those of the rows read and not yet
  // written, which are at most as many as the rows removed. One search and one copy per
  // row: the pass costs little more than reading the rows.
  std::vector<Span> ring(static_cast<std::size_t>(count) + 1);
  // With rows 3 and 4 removed the ring has three places. Row 5 is read into the third and written
  // to row 3, and row 6 then takes the place of row 3, which is no longer needed.
  const auto slot = [&](std::int32_t row) -> Span& {
    return ring[static_cast<std::size_t>(row) % ring.size()];
  };
  std::size_t next = 0;
  std::int32_t to = pending.Removed.front().first;
  for (std::int32_t from = to; from <= last; ++from) {
    if (next < pending.Removed.size() && from == pending.Removed[next].first) {
      // Released when the removal was recorded; the cells go when the row is written.
      for (std::int32_t r = from; r <= pending.Removed[next].second; ++r) {
        slot(r) = BandOf(FRows[static_cast<std::size_t>(r - 1)].Cells, pending.Col1, pending.Col2);
      }
      from = pending.Removed[next].second;
      ++next;
      continue;
    }
    PrefetchRow(from + kPrefetchRows);
    const auto& src = FRows[static_cast<std::size_t>(from - 1)].Cells;
    const Span s = BandOf(src, pending.Col1, pending.Col2);
    slot(from) = s;
    auto& dst = FRows[static_cast<std::size_t>(to - 1)].Cells;
    const Span d = slot(to);
    const auto db = dst.begin() + d.Begin;
    const auto de = db + d.Count;
    const auto sb = src.begin() + s.Begin;
    // With equal counts the cells are overwritten in place and nothing in the row shifts.
    // Otherwise the surplus is erased or the missing cells are inserted, which leaves src intact
    // because `to` is an earlier row than `from`.
    if (s.Count == d.Count) {
      std::copy(sb, sb + s.Count, db);
    } else if (s.Count < d.Count) {
      std::copy(sb, sb + s.Count, db);
      dst.erase(db + s.Count, de);
    } else {
      std::copy(sb, sb + d.Count, db);
      dst.insert(db + d.Count, sb + d.Count, sb + s.Count);
    }
    // The row keeps its other cells, so its mask is widened by the arrivals rather than replaced;
    // characters that left may linger in it and cost only a needless look.
    WidenSearchMask(to, src.data() + s.Begin, s.Count);
    ++to;
  }
  // The last rows keep nothing of the band; what is left of them still fits their masks.
  for (; to <= last; ++to) {
    auto& cells = FRows[static_cast<std::size_t>(to - 1)].Cells;
    const Span d = slot(to);
    cells.erase(cells.begin() + d.Begin, cells.begin() + d.Begin + d.Count);
  }
  TrimRows();
}

namespace {

bool IsVerticalBand(const formula::SheetChange& change) {
  const CellRect& r = change.Rect;
  const bool vertical = change.What == formula::SheetChange::Kind::DeleteShiftUp ||
                        change.What == formula::SheetChange::Kind::InsertShiftDown;
  return vertical && !(r.Col1 == 1 && r.Col2 == kMaxColumns);
}

} // namespace

bool Worksheet::RowHasCellsOutside(std::int32_t row, std::int32_t col1, std::int32_t col2) const {
  const auto i = static_cast<std::size_t>(row - 1);
  if (row < 1 || i >= FRows.size()) {
    return false;
  }
  const std::vector<Cell>& cells = FRows[i].Cells;
  return !cells.empty() && (cells.front().Col < col1 || cells.back().Col > col2);
}

std::optional<std::int32_t> Worksheet::RowPropertiesTarget(const formula::SheetChange& change,
                                                           std::int32_t row) const {
  const CellRect& r = change.Rect;
  const bool vertical = change.What == formula::SheetChange::Kind::DeleteShiftUp ||
                        change.What == formula::SheetChange::Kind::InsertShiftDown;
  if (!vertical) {
    return row;
  }
  if (!IsVerticalBand(change)) {
    const auto moved = formula::MoveCell(change, {row, 1});
    return moved ? std::optional<std::int32_t>(moved->Row) : std::nullopt;
  }
  // Deleting B2:B3 with a shift up takes row 4's properties to row 2, provided row 4 has no cells
  // outside column B. If row 4 also has a cell in A they stay, and if row 2 has one, it keeps its
  // own and those of row 4 are dropped.
  if (row < r.Row1 || RowHasCellsOutside(row, r.Col1, r.Col2)) {
    return row;
  }
  const auto moved = formula::MoveCell(change, {row, r.Col1});
  if (!moved || RowHasCellsOutside(moved->Row, r.Col1, r.Col2)) {
    return std::nullopt;
  }
  return moved->Row;
}

// Widens a band change to whole rows when no stored row of the object, from the change's first row
// down, has cells outside the band. A single such cell returns the change as given.
formula::SheetChange Worksheet::ChangeForObjectRows(const formula::SheetChange& change,
                                                    std::int32_t top, std::int32_t bottom) const {
  if (!IsVerticalBand(change)) {
    return change;
  }
  const CellRect& r = change.Rect;
  const std::int32_t last = std::min(bottom, static_cast<std::int32_t>(FRows.size()));
  for (std::int32_t row = std::max(top, r.Row1); row <= last; ++row) {
    if (RowHasCellsOutside(row, r.Col1, r.Col2)) {
      return change;
    }
  }
  formula::SheetChange rows = change;
  rows.Rect.Col1 = 1;
  rows.Rect.Col2 = kMaxColumns;
  return rows;
}

void Worksheet::MoveRowProperties(const formula::SheetChange& change) {
  if (!IsVerticalBand(change)) {
    return;
  }
  // Only rows with properties of their own have anything to carry: a plain row that
  // moves leaves a plain row behind, and lands on a row whose own properties moved
  // away or that keeps them.
  struct Carried {
    std::int32_t Target;
    float Height;
    std::uint8_t Flags;
  };
  // All properties are collected and cleared before any is written. With an insertion of one row,
  // a height moved from row 5 straight to row 6 would be read there again and carried on to row 7.
  std::vector<Carried> carried;
  const auto stored = static_cast<std::int32_t>(FRows.size());
  for (std::int32_t row = change.Rect.Row1; row <= stored; ++row) {
    Row& info = FRows[static_cast<std::size_t>(row - 1)];
    if (info.Height < 0 && info.Flags == 0) {
      continue;
    }
    const std::optional<std::int32_t> target = RowPropertiesTarget(change, row);
    if (target && *target == row) {
      continue;
    }
    if (target) {
      carried.push_back({*target, info.Height, info.Flags});
    }
    info.Height = -1.0f;
    info.Flags = 0;
  }
  for (const Carried& c : carried) {
    // An insertion can push properties past the stored rows. Growing from 10 to 13 rows reports
    // three rows inserted at 11, which keeps the masks in step.
    if (const auto size = static_cast<std::int32_t>(FRows.size()); c.Target > size) {
      FRows.resize(static_cast<std::size_t>(c.Target));
      SearchRowsInserted(size + 1, c.Target - size);
    }
    Row& info = FRows[static_cast<std::size_t>(c.Target - 1)];
    info.Height = c.Height;
    info.Flags = c.Flags;
  }
}

void Worksheet::TrimRows() {
  Settle();
  while (!FRows.empty() && FRows.back().Empty()) {
    FRows.pop_back();
  }
  if (FSearchMasks.size() > FRows.size()) {
    FSearchMasks.resize(FRows.size());
    ForgetBlockMasksFrom(static_cast<std::int32_t>(FRows.size()) + 1);
  }
}

void Worksheet::ReserveRows(const std::vector<std::uint32_t>& perRow) {
  Rows().reserve(perRow.size());
  for (std::size_t r = 0; r < perRow.size(); ++r) {
    if (perRow[r] > 0) {
      RowRef(static_cast<std::int32_t>(r) + 1).Cells.reserve(perRow[r]);
    }
  }
}

// Finds the cell or inserts a blank one in column order. The reference is good only until the row
// gains or loses a cell or the rows grow, so setters fill it at once.
Cell& Worksheet::Slot(CellAddress at) {
  Row& row = RowRef(at.Row);
  auto it = LowerBound(row.Cells, at.Col);
  if (it == row.Cells.end() || it->Col != at.Col) {
    Cell blank;
    blank.Col = static_cast<std::uint16_t>(at.Col);
    it = row.Cells.insert(it, blank);
  }
  ExtendLastCell(at);
  Touch();
  return *it;
}

// Must run before Kind or Index is overwritten, or the old formula's slot would never return to
// the pool. Column and style are kept.
void Worksheet::ReleasePayload(Cell& cell) {
  if (cell.Kind == CellKind::Formula) {
    FreeFormula(cell.Index);
  }
  cell.Kind = CellKind::Blank;
  cell.Flags = 0;
  cell.Number = 0;
}

void Worksheet::SetNumber(CellAddress at, double value) {
  Cell& c = Slot(at);
  ReleasePayload(c);
  c.Kind = CellKind::Number;
  c.Number = value;
}

void Worksheet::SetBoolean(CellAddress at, bool value) {
  Cell& c = Slot(at);
  ReleasePayload(c);
  c.Kind = CellKind::Boolean;
  c.Boolean = value;
}

void Worksheet::SetError(CellAddress at, CellError value) {
  Cell& c = Slot(at);
  ReleasePayload(c);
  c.Kind = CellKind::Error;
  c.Error = static_cast<std::int32_t>(value);
}

void Worksheet::SetText(CellAddress at, std::string_view text, bool quotePrefix) {
  const std::uint32_t index = FBook->Strings().Intern(text);
  Cell& c = Slot(at);
  ReleasePayload(c);
  c.Kind = CellKind::Text;
  c.Index = index;
  c.Flags = quotePrefix ? Cell::kQuotePrefix : 0;
}

void Worksheet::SetFormula(CellAddress at, formula::Formula value) {
  // Allocate before taking the cell reference: the pool may grow, the row may not.
  const std::uint32_t index = AllocFormula(std::move(value));
  Cell& c = Slot(at);
  ReleasePayload(c);
  c.Kind = CellKind::Formula;
  c.Index = index;
}

void Worksheet::SetFormulaWithValue(CellAddress at, formula::Formula value, Variant cached) {
  SetFormula(at, std::move(value));
  FormulaSlot& slot = FFormulas[FindCell(at)->Index];
  slot.Value = std::move(cached);
  // Read after SetFormula, whose Slot call raised the generation; an earlier reading would make
  // the value stale at once.
  slot.Generation = FBook->CalcGeneration();
}

void Worksheet::ClearContent(CellAddress at) {
  Cell* c = FindCell(at);
  if (c == nullptr) {
    return;
  }
  Touch();
  if (c->Style == kDefaultStyle) {
    EraseCell(at);
    return;
  }
  ReleasePayload(*c);
}

// The row's mask is left as it is, since a cell that goes can only make it too wide, and the last
// cell does not shrink until RecomputeLastCell.
void Worksheet::EraseCell(CellAddress at) {
  Row* row = const_cast<Row*>(RowAt(at.Row));
  if (row == nullptr) {
    return;
  }
  auto it = LowerBound(row->Cells, at.Col);
  if (it == row->Cells.end() || it->Col != at.Col) {
    return;
  }
  ReleasePayload(*it);
  row->Cells.erase(it);
  Touch();
}

// A blank cell in the default style is not kept: resetting the style erases it, and a missing cell
// is not created for it. Any other style creates a blank cell to carry it.
void Worksheet::SetStyle(CellAddress at, std::uint32_t style) {
  if (style == kDefaultStyle) {
    Cell* c = FindCell(at);
    if (c == nullptr) {
      return;
    }
    if (c->Kind == CellKind::Blank) {
      EraseCell(at);
      return;
    }
    c->Style = style;
    Touch();
    return;
  }
  Slot(at).Style = style;
}

// The copy takes over the formula slot its Index names, so the giver must not free it too. `cell`
// must not lie in this sheet's rows, which Slot may move.
void Worksheet::PutCell(std::int32_t row, const Cell& cell) {
  Cell& c = Slot({row, cell.Col});
  ReleasePayload(c);
  c = cell;
}

// Row and column grow apart from each other: writing A10 and then D2 gives D10, a cell that may
// not exist.
void Worksheet::ExtendLastCell(CellAddress at) {
  FLastCell.Row = std::max(FLastCell.Row, at.Row);
  FLastCell.Col = std::max(FLastCell.Col, at.Col);
}

std::optional<CellRect> Worksheet::UsedRect() const {
  std::optional<CellRect> rect;
  for (std::int32_t r = 1; r <= RowCount(); ++r) {
    const auto& cells = FRows[static_cast<std::size_t>(r - 1)].Cells;
    if (cells.empty()) {
      continue;
    }
    const std::int32_t c1 = cells.front().Col;
    const std::int32_t c2 = cells.back().Col;
    if (!rect) {
      rect = CellRect{r, c1, r, c2};
    } else {
      rect->Col1 = std::min(rect->Col1, c1);
      rect->Col2 = std::max(rect->Col2, c2);
      rect->Row2 = r;
    }
  }
  return rect;
}

void Worksheet::RecomputeLastCell() {
  const auto rect = UsedRect();
  FLastCell = rect ? CellAddress{rect->Row2, rect->Col2} : CellAddress{1, 1};
}

std::uint32_t Worksheet::AllocFormula(formula::Formula value) {
  std::uint32_t index;
  if (!FFreeFormulas.empty()) {
    index = FFreeFormulas.back();
    FFreeFormulas.pop_back();
    FFormulas[index] = FormulaSlot{};
  } else {
    index = static_cast<std::uint32_t>(FFormulas.size());
    FFormulas.emplace_back();
  }
  // Checked before the formula is moved away. The flag is not lowered when such a formula is
  // freed, so it says only that the sheet may name others.
  if (!FMayReferToSheets && value.HasSheetReferences()) {
    FMayReferToSheets = true;
    FBook->SheetReferringToSheets();
  }
  FFormulas[index].Formula = std::move(value);
  return index;
}

void Worksheet::AddPivotTable(std::shared_ptr<PivotTable> pivot) {
  FPivots.push_back(std::move(pivot));
  FBook->SetMayHavePivotTables();
}

// One call per slot: a second would list the index twice and later give one slot to two cells.
void Worksheet::FreeFormula(std::uint32_t index) {
  FFormulas[index] = FormulaSlot{};
  FFreeFormulas.push_back(index);
}

void Worksheet::InvalidateFormulaTexts() {
  for (FormulaSlot& slot : FFormulas) {
    // A renamed sheet prints in other characters: the masks go with the texts.
    slot.TextMask = 0;
    if (slot.TextValid) {
      slot.TextValid = false;
      slot.Text.reset();
    }
  }
  FMaskShapes = {};
}

double Worksheet::RowHeight(std::int32_t row) const {
  const Row* r = RowAt(row);
  return r != nullptr && r->Height >= 0 ? r->Height : FStandardHeight;
}

double Worksheet::RowHeightAsStored(std::int32_t row) const {
  const auto i = static_cast<std::size_t>(row - 1);
  return row >= 1 && i < FRows.size() && FRows[i].Height >= 0 ? FRows[i].Height : FStandardHeight;
}

bool Worksheet::RowHasCustomHeight(std::int32_t row) const {
  const Row* r = RowAt(row);
  return r != nullptr && r->Height >= 0;
}

// Negative points give the standard height back, and a row not yet stored already has it. Zero is
// a height of its own.
void Worksheet::SetRowHeight(std::int32_t row, double points) {
  if (points < 0 && row > RowCount()) {
    return;
  }
  RowRef(row).Height = points < 0 ? -1.0f : static_cast<float>(points);
  FBook->SetSaved(false);
}

double Worksheet::ColumnWidth(std::int32_t col) const {
  if (col >= 1 && col <= static_cast<std::int32_t>(FColumns.size()) &&
      FColumns[static_cast<std::size_t>(col - 1)].Width >= 0) {
    return FColumns[static_cast<std::size_t>(col - 1)].Width;
  }
  return FStandardWidth;
}

void Worksheet::SetColumnWidth(std::int32_t col, double characters) {
  if (col > static_cast<std::int32_t>(FColumns.size())) {
    FColumns.resize(static_cast<std::size_t>(col));
  }
  FColumns[static_cast<std::size_t>(col - 1)].Width = characters;
  FBook->SetSaved(false);
}

double Worksheet::WidthToPoints(double characters) {
  // The default font's digit is 7 pixels wide with 5 pixels of padding; a point is 4/3
  // of a pixel at 96 dpi. 8.43 characters give the standard 64 pixels, 48 points.
  if (characters <= 0) {
    return 0;
  }
  return std::round(characters * 7.0 + 5.0) * 0.75;
}

double Worksheet::RowTop(std::int32_t row) const {
  // Starts as if all rows above had the standard height, then corrects for stored rows that
  // differ: with a standard of 15 and row 2 at 30, row 4 begins at 45 + 15 = 60.
  double top = (row - 1) * FStandardHeight;
  const std::int32_t last = std::min(row - 1, RowCount());
  for (std::int32_t r = 1; r <= last; ++r) {
    const Row& info = FRows[static_cast<std::size_t>(r - 1)];
    if (info.Height >= 0) {
      top += info.Height - FStandardHeight;
    }
  }
  return top;
}

double Worksheet::ColumnLeft(std::int32_t col) const {
  double left = 0;
  for (std::int32_t c = 1; c < col; ++c) {
    left += WidthToPoints(ColumnWidth(c));
  }
  return left;
}

// A point on a border belongs to the next cell: with rows of 15, top 14.9 is row 1 and 15 is row
// 2. Rows of height 0 are passed over, and negative coordinates give the first cell.
CellAddress Worksheet::CellAtPoint(double left, double top) const {
  CellAddress at{1, 1};
  double y = 0;
  while (at.Row < kMaxRows && y + RowHeight(at.Row) <= top) {
    y += RowHeight(at.Row);
    ++at.Row;
  }
  double x = 0;
  while (at.Col < kMaxColumns && x + WidthToPoints(ColumnWidth(at.Col)) <= left) {
    x += WidthToPoints(ColumnWidth(at.Col));
    ++at.Col;
  }
  return at;
}

void Worksheet::CopyFrom(const Worksheet& source) {
  source.SettleConst();
  Settle();
  // Cells are copied with their text and style indexes, which mean the same only within one
  // workbook.
  FRows = source.FRows;
  FFormulas.clear();
  FFormulas.reserve(source.FFormulas.size());
  // Freed slots are copied too, so each cell's index still finds its formula.
  for (const FormulaSlot& slot : source.FFormulas) {
    FormulaSlot& copy = FFormulas.emplace_back();
    copy.Formula = formula::RenameSheet(slot.Formula, source.Name(), FName);
    // A formula that now names the copy must be computed afresh; the others keep their value and
    // generation.
    if (copy.Formula.SameAs(slot.Formula)) {
      copy.Value = slot.Value;
      copy.Generation = slot.Generation;
    }
  }
  FFreeFormulas = source.FFreeFormulas;
  FMayReferToSheets = source.FMayReferToSheets;
  FSearchMasks.clear();
  FBlockMasks.clear();
  FBlockKnown.clear();
  FMaskShapes = {};
  FColumns = source.FColumns;
  FLastCell = source.FLastCell;
  FStandardHeight = source.FStandardHeight;
  FStandardWidth = source.FStandardWidth;
  FMerged = source.FMerged;
  FShapes.clear();
  for (const auto& shape : source.FShapes) {
    // Shapes are duplicated, not shared, so that a change to one sheet's shape leaves the other's
    // alone; dead ones stay behind.
    if (shape->Alive) {
      FShapes.push_back(std::make_shared<Shape>(*shape));
    }
  }
  FLastShapeId = source.FLastShapeId;
  FView = source.FView;
  Touch();
}

} // namespace tabulon::spreadsheet::model
