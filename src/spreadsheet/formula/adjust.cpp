// Copying and filling formulas, and adjusting formulas and ranges to deleted and
// inserted cells.
#include <algorithm>
#include <tuple>

#include "spreadsheet/formula/formula_internal.h"

namespace tabulon::spreadsheet::formula {

using namespace detail;

// --- the change ------------------------------------------------------------------------

SheetChange SheetChange::DeleteCellsShiftUp(std::string sheet, CellRect rect) {
  return {Kind::DeleteShiftUp, std::move(sheet), rect};
}
SheetChange SheetChange::DeleteCellsShiftLeft(std::string sheet, CellRect rect) {
  return {Kind::DeleteShiftLeft, std::move(sheet), rect};
}
SheetChange SheetChange::InsertCellsShiftDown(std::string sheet, CellRect rect) {
  return {Kind::InsertShiftDown, std::move(sheet), rect};
}
SheetChange SheetChange::InsertCellsShiftRight(std::string sheet, CellRect rect) {
  return {Kind::InsertShiftRight, std::move(sheet), rect};
}
SheetChange SheetChange::DeleteRows(std::string sheet, std::int32_t row1, std::int32_t row2) {
  return {Kind::DeleteShiftUp, std::move(sheet), {row1, 1, row2, kMaxColumns}};
}
SheetChange SheetChange::DeleteColumns(std::string sheet, std::int32_t col1, std::int32_t col2) {
  return {Kind::DeleteShiftLeft, std::move(sheet), {1, col1, kMaxRows, col2}};
}
SheetChange SheetChange::InsertRows(std::string sheet, std::int32_t row, std::int32_t count) {
  return {Kind::InsertShiftDown, std::move(sheet), {row, 1, row + count - 1, kMaxColumns}};
}
SheetChange SheetChange::InsertColumns(std::string sheet, std::int32_t col, std::int32_t count) {
  return {Kind::InsertShiftRight, std::move(sheet), {1, col, kMaxRows, col + count - 1}};
}

bool SheetChange::IsOnSheet(std::string_view sheet) const {
  return SameSheetName(sheet, Sheet);
}

namespace {

// A change seen along its axis: cells move along the main axis (rows for shifts up and
// down), and only those whose cross coordinate lies in the band [Cross1, Cross2].
struct Axis {
  bool Rows; // main axis is rows
  bool Delete;
  bool Grow; // ranges ending just before an insertion grow over it
  std::int32_t Main1, Main2, Count, MainMax;
  std::int32_t Cross1, Cross2, CrossMax;

  explicit Axis(const SheetChange& change) {
    const CellRect& r = change.Rect;
    Rows = change.What == SheetChange::Kind::DeleteShiftUp ||
           change.What == SheetChange::Kind::InsertShiftDown;
    Delete = change.IsDelete();
    Grow = !Delete && change.GrowRangesEndingBefore;
    Main1 = Rows ? r.Row1 : r.Col1;
    Main2 = Rows ? r.Row2 : r.Col2;
    Count = Main2 - Main1 + 1;
    MainMax = Rows ? kMaxRows : kMaxColumns;
    Cross1 = Rows ? r.Col1 : r.Row1;
    Cross2 = Rows ? r.Col2 : r.Row2;
    CrossMax = Rows ? kMaxColumns : kMaxRows;
  }

  // A point on the main axis; false when it is deleted or pushed off the sheet.
  bool MovePoint(std::int32_t& m) const {
    if (Delete) {
      if (m >= Main1 && m <= Main2)
        return false;
      if (m > Main2)
        m -= Count;
      return true;
    }
    if (m >= Main1)
      m += Count;
    return m <= MainMax;
  }

  // A span [m1, m2] on the main axis whose cross span lies inside the band; false when
  // wholly deleted or pushed off.
  bool MoveSpan(std::int32_t& m1, std::int32_t& m2) const {
    if (Delete) {
      const std::int32_t n1 = m1 < Main1 ? m1 : (m1 <= Main2 ? Main1 : m1 - Count);
      const std::int32_t n2 = m2 < Main1 ? m2 : (m2 <= Main2 ? Main1 - 1 : m2 - Count);
      if (n1 > n2)
        return false;
      m1 = n1;
      m2 = n2;
      return true;
    }
    if (m1 >= Main1)
      m1 += Count;
    if (m2 >= Main1 || (Grow && m2 == Main1 - 1))
      m2 = std::min(m2 + Count, MainMax);
    return m1 <= MainMax;
  }

  // How a rectangle fares: unchanged, moved into `out`, or deleted.
  enum class Fate { Same, Moved, Gone };
  // `area` tells a range from a single-cell reference, which never grows.
  Fate MoveRect(const CellRect& rect, CellRect& out, bool area = true) const {
    const std::int32_t c1 = Rows ? rect.Col1 : rect.Row1, c2 = Rows ? rect.Col2 : rect.Row2;
    if (c1 < Cross1 || c2 > Cross2)
      return Fate::Same; // outside the band, or only partly inside it
    std::int32_t m1 = Rows ? rect.Row1 : rect.Col1, m2 = Rows ? rect.Row2 : rect.Col2;
    if (m1 == 1 && m2 == MainMax)
      return Fate::Same; // whole rows or columns along the axis stay whole
    bool kept;
    if (m1 == m2 && !(area && Grow && m2 == Main1 - 1)) {
      kept = MovePoint(m1);
      m2 = m1;
    } else {
      kept = MoveSpan(m1, m2);
    }
    if (!kept)
      return Fate::Gone;
    out = rect;
    (Rows ? out.Row1 : out.Col1) = m1;
    (Rows ? out.Row2 : out.Col2) = m2;
    return out == rect ? Fate::Same : Fate::Moved;
  }
};

} // namespace

std::optional<CellAddress> MoveCell(const SheetChange& change, CellAddress cell) {
  const Axis axis(change);
  const std::int32_t cross = axis.Rows ? cell.Col : cell.Row;
  if (cross < axis.Cross1 || cross > axis.Cross2)
    return cell;
  std::int32_t m = axis.Rows ? cell.Row : cell.Col;
  if (!axis.MovePoint(m))
    return std::nullopt;
  (axis.Rows ? cell.Row : cell.Col) = m;
  return cell;
}

std::optional<CellRect> AdjustRange(const CellRect& rect, const SheetChange& change) {
  CellRect out = rect;
  switch (Axis(change).MoveRect(rect, out)) {
  case Axis::Fate::Same: return rect;
  case Axis::Fate::Moved: return out;
  case Axis::Fate::Gone: return std::nullopt;
  }
  return rect;
}

bool MoveAnchor(const SheetChange& change, Placement placement, AnchorCorner& from,
                AnchorCorner& to) {
  if (placement == Placement::FreeFloating) {
    return false;
  }
  const Axis axis(change);
  auto main = [&](AnchorCorner& c) -> std::int32_t& { return axis.Rows ? c.Cell.Row : c.Cell.Col; };
  auto mainOffset = [&](AnchorCorner& c) -> double& {
    return axis.Rows ? c.RowOffset : c.ColOffset;
  };
  auto cross = [&](const AnchorCorner& c) { return axis.Rows ? c.Cell.Col : c.Cell.Row; };
  const double crossEndOffset = axis.Rows ? to.ColOffset : to.RowOffset;
  const std::int32_t cross1 = cross(from);
  std::int32_t cross2 = cross(to);
  if (crossEndOffset == 0 && cross2 > cross1) {
    --cross2;
  }
  if (cross1 < axis.Cross1 || cross2 > axis.Cross2) {
    return false;
  }
  // A corner's place along the axis: its cell as a change moves cells, the edge of a
  // deletion for a corner in deleted cells.
  auto moveCorner = [&](std::int32_t m, double offset) -> std::pair<std::int32_t, double> {
    if (axis.Delete && m >= axis.Main1 && m <= axis.Main2) {
      return {axis.Main1, 0.0};
    }
    std::int32_t moved = m;
    if (!axis.MovePoint(moved)) {
      return {axis.MainMax, offset};
    }
    return {moved, offset};
  };
  const std::int32_t start = main(from);
  const auto [newStart, startOffset] = moveCorner(start, mainOffset(from));
  const std::int32_t end = main(to);
  std::int32_t newEnd = end;
  double endOffset = mainOffset(to);
  if (placement == Placement::Move) {
    newEnd = std::clamp(end + (newStart - start), 1, axis.MainMax);
  } else if (endOffset == 0 && end > start) {
    // The object ends at the edge of the cell before: that cell's far edge moves.
    const std::int32_t before = moveCorner(end - 1, 0.0).first;
    const bool deleted = axis.Delete && end - 1 >= axis.Main1 && end - 1 <= axis.Main2;
    newEnd = deleted ? before : std::min(before + 1, axis.MainMax);
  } else {
    std::tie(newEnd, endOffset) = moveCorner(end, endOffset);
  }
  const bool moved = newStart != start || newEnd != end || startOffset != mainOffset(from) ||
                     endOffset != mainOffset(to);
  main(from) = newStart;
  mainOffset(from) = startOffset;
  main(to) = newEnd;
  mainOffset(to) = endOffset;
  return moved;
}

// --- copy and fill ---------------------------------------------------------------------

namespace {

std::shared_ptr<const RefList> MakeRefs(std::vector<Ref> refs) {
  auto list = std::make_shared<RefList>();
  list->Refs = std::move(refs);
  list->ComputeBounds();
  return list;
}

bool RefOnSheet(const Ref& ref, CellAddress at) {
  if (ref.Kind == RefKind::Invalid)
    return true; // already an error; nothing to check
  const CellRect r = ResolveRef(ref, at);
  const bool rowsOk = ref.Kind == RefKind::Columns || (r.Row1 >= 1 && r.Row2 <= kMaxRows);
  const bool colsOk = ref.Kind == RefKind::Rows || (r.Col1 >= 1 && r.Col2 <= kMaxColumns);
  return rowsOk && colsOk;
}

} // namespace

Formula Shift(const Formula& formula, CellAddress from, CellAddress to) {
  const RefList* refs = Access::RefsOf(formula);
  if (!refs || Access::ProgramOf(formula)->Unparsed)
    return formula;
  const bool rowsOk = !refs->AnyRelativeRow ||
                      (to.Row + refs->MinRowOffset >= 1 && to.Row + refs->MaxRowOffset <= kMaxRows);
  const bool colsOk = !refs->AnyRelativeCol || (to.Col + refs->MinColOffset >= 1 &&
                                                to.Col + refs->MaxColOffset <= kMaxColumns);
  if (rowsOk && colsOk)
    return formula;
  std::vector<Ref> shifted = refs->Refs;
  for (Ref& ref : shifted)
    if (!RefOnSheet(ref, to)) {
      const std::uint16_t sheet = ref.Sheet;
      ref = Ref{};
      ref.Kind = RefKind::Invalid;
      ref.Sheet = sheet;
    }
  return Access::Make(Access::ProgramPtr(formula), MakeRefs(std::move(shifted)));
}

// --- structural changes ----------------------------------------------------------------

struct FormulaAdjuster::Memo {
  explicit Memo(const SheetChange& change) : Moves(change) {}
  Axis Moves;
  std::vector<Ref> Scratch;
  // Which sheet names of the last program name the changed sheet.
  const Program* SheetsOf = nullptr;
  std::vector<bool> SheetMatches;
  // Recent results that needed new references, by program, handed out again when
  // another formula of the same program adjusts to the same references (a filled column
  // under a block deletion). Direct-mapped, so that a row of different filled columns
  // does not evict itself.
  static constexpr std::size_t kSlots = 64;
  Formula Recent[kSlots];
  static std::size_t SlotOf(const Program* program) {
    const auto bits = reinterpret_cast<std::uintptr_t>(program);
    return (bits >> 4 ^ bits >> 10) & (kSlots - 1);
  }
};

namespace {

// Re-encodes one reference: absolute corners `rect` (in order) at cell `own`, keeping the
// reference's "$" marks and kind.
Ref Encode(const Ref& original, const CellRect& rect, CellAddress own) {
  Ref ref = original;
  auto put = [](std::int32_t& field, std::int32_t value, bool absolute, std::int32_t base) {
    field = absolute ? value : value - base;
  };
  switch (ref.Kind) {
  case RefKind::Cell:
    put(ref.Row1, rect.Row1, ref.Abs & Ref::kRow1Abs, own.Row);
    put(ref.Col1, rect.Col1, ref.Abs & Ref::kCol1Abs, own.Col);
    break;
  case RefKind::Area:
    put(ref.Row1, rect.Row1, ref.Abs & Ref::kRow1Abs, own.Row);
    put(ref.Col1, rect.Col1, ref.Abs & Ref::kCol1Abs, own.Col);
    put(ref.Row2, rect.Row2, ref.Abs & Ref::kRow2Abs, own.Row);
    put(ref.Col2, rect.Col2, ref.Abs & Ref::kCol2Abs, own.Col);
    break;
  case RefKind::Rows:
    put(ref.Row1, rect.Row1, ref.Abs & Ref::kRow1Abs, own.Row);
    put(ref.Row2, rect.Row2, ref.Abs & Ref::kRow2Abs, own.Row);
    break;
  case RefKind::Columns:
    put(ref.Col1, rect.Col1, ref.Abs & Ref::kCol1Abs, own.Col);
    put(ref.Col2, rect.Col2, ref.Abs & Ref::kCol2Abs, own.Col);
    break;
  case RefKind::Invalid: break;
  }
  return ref;
}

// The reference with its corners in order (a fill past a fixed corner can turn them).
Ref Ordered(const Ref& original, CellAddress at) {
  Ref ref = original;
  auto order = [&](std::int32_t& v1, std::int32_t& v2, std::uint8_t bit1, std::uint8_t bit2,
                   std::int32_t base) {
    const std::int32_t a1 = (ref.Abs & bit1) ? v1 : base + v1;
    const std::int32_t a2 = (ref.Abs & bit2) ? v2 : base + v2;
    if (a1 > a2) {
      std::swap(v1, v2);
      const bool b1 = ref.Abs & bit1, b2 = ref.Abs & bit2;
      ref.Abs =
          static_cast<std::uint8_t>((ref.Abs & ~(bit1 | bit2)) | (b2 ? bit1 : 0) | (b1 ? bit2 : 0));
    }
  };
  if (ref.Kind == RefKind::Area || ref.Kind == RefKind::Rows)
    order(ref.Row1, ref.Row2, Ref::kRow1Abs, Ref::kRow2Abs, at.Row);
  if (ref.Kind == RefKind::Area || ref.Kind == RefKind::Columns)
    order(ref.Col1, ref.Col2, Ref::kCol1Abs, Ref::kCol2Abs, at.Col);
  return ref;
}

// Adjusts every reference of `formula` into `out`; true when any changed. `own` is the
// formula's cell before the change, `newOwn` after it.
bool AdjustRefs(const Formula& formula, const Axis& axis, bool onChangedSheet,
                const std::vector<bool>& sheetMatches, CellAddress own, CellAddress newOwn,
                std::vector<Ref>& out, bool inCell = true, bool growCells = false) {
  const RefList& refs = *Access::RefsOf(formula);
  out.clear();
  bool changed = false;
  const bool ownMoved = own != newOwn;
  // A formula of the row (column) just before the insertion keeps its references.
  Axis fixedAxis = axis;
  if (axis.Grow && inCell && onChangedSheet && (axis.Rows ? own.Row : own.Col) == axis.Main1 - 1)
    fixedAxis.Grow = false;
  for (const Ref& original : refs.Refs) {
    const bool targetOnChanged =
        original.Sheet == Ref::kNoSheet ? onChangedSheet : sheetMatches[original.Sheet];
    if (original.Kind == RefKind::Invalid || (!targetOnChanged && !ownMoved) ||
        !RefOnSheet(original, own)) {
      out.push_back(original);
      continue;
    }
    Ref ref = original.Kind == RefKind::Cell ? original : Ordered(original, own);
    CellRect rect = ResolveRef(ref, own);
    if (targetOnChanged) {
      CellRect moved = rect;
      switch (fixedAxis.MoveRect(rect, moved, growCells || ref.Kind != RefKind::Cell)) {
      case Axis::Fate::Same: break;
      case Axis::Fate::Moved: rect = moved; break;
      case Axis::Fate::Gone: {
        Ref invalid;
        invalid.Kind = RefKind::Invalid;
        invalid.Sheet = ref.Sheet;
        out.push_back(invalid);
        changed = true;
        continue;
      }
      }
    }
    if (ref.Kind == RefKind::Cell && (rect.Row1 != rect.Row2 || rect.Col1 != rect.Col2)) {
      // A single cell of a chart series grown into a range: its corners keep its "$".
      ref.Kind = RefKind::Area;
      ref.Abs =
          static_cast<std::uint8_t>(ref.Abs | ((ref.Abs & Ref::kRow1Abs) ? Ref::kRow2Abs : 0) |
                                    ((ref.Abs & Ref::kCol1Abs) ? Ref::kCol2Abs : 0));
    }
    Ref encoded = Encode(ref, rect, newOwn);
    if (!RefOnSheet(encoded, newOwn)) {
      encoded = Ref{};
      encoded.Kind = RefKind::Invalid;
      encoded.Sheet = ref.Sheet;
    }
    changed |= !(encoded == original);
    out.push_back(encoded);
  }
  return changed;
}

// Whether a formula whose references are all relative cells and areas of its own sheet
// reads the same after the change, told from the bounds of its offsets alone: a change
// moves cells by the thousand, and all but a few formulas lie wholly before it, beside
// it, or move with every cell they refer to. False only means the references must be
// looked at one by one.
bool KeepsEveryRef(const Axis& axis, const RefList& refs, CellAddress own, CellAddress newOwn) {
  const std::int32_t main = axis.Rows ? own.Row : own.Col;
  const std::int32_t cross = axis.Rows ? own.Col : own.Row;
  const std::int32_t minMain = main + (axis.Rows ? refs.MinRowOffset : refs.MinColOffset);
  const std::int32_t maxMain = main + (axis.Rows ? refs.MaxRowOffset : refs.MaxColOffset);
  const std::int32_t minCross = cross + (axis.Rows ? refs.MinColOffset : refs.MinRowOffset);
  const std::int32_t maxCross = cross + (axis.Rows ? refs.MaxColOffset : refs.MaxRowOffset);
  if (minMain < 1 || minCross < 1 || maxMain > axis.MainMax || maxCross > axis.CrossMax)
    return false; // a reference off the sheet, which the long way deals with
  if (own == newOwn) {
    // Before the change, with a row (column) to spare for a range that grows over an
    // insertion, or wholly beside the moving cells.
    return maxMain < axis.Main1 - 1 || maxCross < axis.Cross1 || minCross > axis.Cross2;
  }
  // The cell moves: so does every cell it refers to when they all lie in the moving part
  // of the band, and the offsets stay.
  const std::int32_t moving = axis.Delete ? axis.Main2 + 1 : axis.Main1;
  const std::int32_t shift = axis.Delete ? -axis.Count : axis.Count;
  return minCross >= axis.Cross1 && maxCross <= axis.Cross2 && minMain >= moving &&
         maxMain + shift <= axis.MainMax;
}

} // namespace

FormulaAdjuster::FormulaAdjuster(SheetChange change)
    : FChange(std::move(change)), FMemo(std::make_unique<Memo>(FChange)) {}

FormulaAdjuster::~FormulaAdjuster() = default;

Formula FormulaAdjuster::Adjust(const Formula& formula, std::string_view ownSheet,
                                CellAddress cell) {
  return AdjustOnSheet(formula, FChange.IsOnSheet(ownSheet), cell);
}

Formula FormulaAdjuster::AdjustOnSheet(const Formula& formula, bool onChangedSheet,
                                       CellAddress cell) {
  const Formula* adjusted = Adjusted(formula, onChangedSheet, cell);
  return adjusted != nullptr ? *adjusted : formula;
}

bool FormulaAdjuster::AdjustInPlace(Formula& formula, bool onChangedSheet, CellAddress cell) {
  const Formula* adjusted = Adjusted(formula, onChangedSheet, cell);
  if (adjusted == nullptr || adjusted->SameAs(formula))
    return false;
  formula = *adjusted;
  return true;
}

const Formula* FormulaAdjuster::Adjusted(const Formula& formula, bool onChangedSheet,
                                         CellAddress cell) {
  const Program* program = Access::ProgramOf(formula);
  if (!program || program->Unparsed)
    return nullptr;
  const RefList& refs = *Access::RefsOf(formula);
  if (refs.Refs.empty() || (!onChangedSheet && !refs.AnySheet))
    return nullptr;
  Memo& memo = *FMemo;
  CellAddress newOwn = cell;
  if (onChangedSheet) {
    const Axis& axis = memo.Moves;
    const std::int32_t cross = axis.Rows ? cell.Col : cell.Row;
    if (cross >= axis.Cross1 && cross <= axis.Cross2) {
      std::int32_t m = axis.Rows ? cell.Row : cell.Col;
      if (!axis.MovePoint(m))
        return nullptr; // the caller drops the formulas of deleted cells
      (axis.Rows ? newOwn.Row : newOwn.Col) = m;
    }
    if (refs.AllRelativeCells && KeepsEveryRef(axis, refs, cell, newOwn))
      return nullptr;
  }
  if (memo.SheetsOf != program) {
    memo.SheetsOf = program;
    memo.SheetMatches.assign(program->Sheets.size(), false);
    for (std::size_t i = 0; i < program->Sheets.size(); ++i)
      memo.SheetMatches[i] =
          !program->Sheets[i].External && FChange.IsOnSheet(program->Sheets[i].Name);
  }
  if (!AdjustRefs(formula, memo.Moves, onChangedSheet, memo.SheetMatches, cell, newOwn,
                  memo.Scratch))
    return nullptr;
  Formula& recent = memo.Recent[Memo::SlotOf(program)];
  if (!recent.IsNull() && Access::ProgramOf(recent) == program &&
      Access::RefsOf(recent)->Refs == memo.Scratch)
    return &recent;
  recent = Access::Make(Access::ProgramPtr(formula), MakeRefs(memo.Scratch));
  return &recent;
}

Formula Adjust(const Formula& formula, const SheetChange& change, std::string_view ownSheet,
               CellAddress cell) {
  FormulaAdjuster adjuster(change);
  return adjuster.Adjust(formula, ownSheet, cell);
}

std::string AdjustFormulaText(std::string_view text, const SheetChange& change,
                              std::string_view ownSheet, bool growCells) {
  Formula formula;
  try {
    formula = Parse(text);
  } catch (const FormulaError&) {
    return std::string(text);
  }
  const Program* program = Access::ProgramOf(formula);
  std::vector<bool> matches(program->Sheets.size());
  for (std::size_t i = 0; i < program->Sheets.size(); ++i)
    matches[i] = !program->Sheets[i].External && change.IsOnSheet(program->Sheets[i].Name);
  std::vector<Ref> adjusted;
  // A free text has no cell of its own that could move: it stays anchored at A1.
  const CellAddress anchor{};
  if (!AdjustRefs(formula, Axis(change), change.IsOnSheet(ownSheet), matches, anchor, anchor,
                  adjusted, false, growCells))
    return std::string(text);
  const Formula result = Access::Make(Access::ProgramPtr(formula), MakeRefs(std::move(adjusted)));
  // Texts of files in, texts of files out: newer functions keep their prefix.
  return program->HadEquals ? "=" + PrintBody(result, anchor) : PrintBody(result, anchor);
}

} // namespace tabulon::spreadsheet::formula
