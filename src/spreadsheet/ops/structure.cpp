// Deleting and inserting cells, rows and columns, with everything that refers to cells
// following them.
#include "spreadsheet/ops/structure.h"

#include <algorithm>
#include <string>
#include <tuple>

#include "spreadsheet/ops/cell_content.h"
#include "tabulon/automation/error.h"
#include "tabulon/util/strings.h"

namespace tabulon::spreadsheet::ops {
namespace {

using formula::SheetChange;
using model::Cell;
using model::CellKind;
using model::Row;

using CellIter = std::vector<Cell>::iterator;

// Two binary searches find the stored cells of columns col1 to col2, both included, so the row
// must be sorted by Col. With cells in columns 2, 5 and 9, columns 3 to 6 give only the cell in 5.
// When nothing is stored there, both iterators are equal and mark where such a cell belongs, which
// InsertDown uses as its insertion point. Erasing from the row or inserting into it invalidates
// them.
std::pair<CellIter, CellIter> Segment(std::vector<Cell>& cells, std::int32_t col1,
                                      std::int32_t col2) {
  auto b = std::lower_bound(cells.begin(), cells.end(), col1,
                            [](const Cell& c, std::int32_t k) { return c.Col < k; });
  auto e = std::lower_bound(b, cells.end(), col2 + 1,
                            [](const Cell& c, std::int32_t k) { return c.Col < k; });
  return {b, e};
}

// Where the cells of columns col1 to col2 sit in a row: the first index and the count.
void FreePayloads(model::Worksheet& sheet, CellIter b, CellIter e) {
  // This must run before the cells are erased, because the cell holds the index of its formula
  // slot. Cells that only move keep their slot and must not pass through here.
  for (auto it = b; it != e; ++it) {
    if (it->Kind == CellKind::Formula) {
      sheet.FreeFormula(it->Index);
    }
  }
}

std::string ChangeName(const SheetChange& change) {
  switch (change.What) {
  case SheetChange::Kind::DeleteShiftUp:
  case SheetChange::Kind::DeleteShiftLeft: return "Delete";
  default: return "Insert";
  }
}

// Rectangles include their edges, so sharing a single cell is enough.
bool Intersects(const CellRect& a, const CellRect& b) {
  return a.Row1 <= b.Row2 && b.Row1 <= a.Row2 && a.Col1 <= b.Col2 && b.Col1 <= a.Col2;
}

// The spreadsheet refuses to shift part of a merged range: one that reaches into the
// moving band across its edge.
void CheckMerged(model::Worksheet& sheet, const SheetChange& change) {
  const CellRect& r = change.Rect;
  const bool vertical = change.What == SheetChange::Kind::DeleteShiftUp ||
                        change.What == SheetChange::Kind::InsertShiftDown;
  // A band that spans the sheet from edge to edge leaves a merged range no side to stick out on,
  // so it needs no check.
  if ((vertical && IsWholeRows(r)) || (!vertical && IsWholeColumns(r))) {
    return;
  }
  for (const CellRect& m : sheet.MergedCells()) {
    bool straddles;
    if (vertical) {
      // The moving band runs from the first changed row down to the last row of the sheet. With a
      // change in columns 3 to 4, a merge over columns 4 to 5 further down is refused, as only
      // half of it would move. A merge within columns 3 to 4 passes even if it begins above the
      // band; Apply adjusts its rectangle later.
      const CellRect band{r.Row1, r.Col1, kMaxRows, r.Col2};
      straddles = Intersects(m, band) && (m.Col1 < r.Col1 || m.Col2 > r.Col2);
    } else {
      // The same test turned sideways: the band runs to the last column, and a merge reaching
      // above or below its rows is refused.
      const CellRect band{r.Row1, r.Col1, r.Row2, kMaxColumns};
      straddles = Intersects(m, band) && (m.Row1 < r.Row1 || m.Row2 > r.Row2);
    }
    if (straddles) {
      throw automation::Error(ChangeName(change) + ": cannot shift part of the merged cells " +
                              RangeName(sheet, m) + " (" + RangeName(sheet, r) + ")");
    }
  }
}

// Inserting must not push content off the sheet.
void CheckRoom(model::Worksheet& sheet, const SheetChange& change) {
  const CellRect& r = change.Rect;
  if (change.What == SheetChange::Kind::InsertShiftDown) {
    // These are the rows whose cells would land past kMaxRows: inserting 3 rows checks the last 3,
    // from kMaxRows - 2 on. Only cells in the columns of the rectangle move, so others do not
    // count.
    const std::int32_t firstLost = kMaxRows - r.Rows() + 1;
    for (std::int32_t row = std::max(firstLost, 1); row <= sheet.RowCount(); ++row) {
      auto& cells = sheet.Rows()[static_cast<std::size_t>(row - 1)].Cells;
      auto [b, e] = Segment(cells, r.Col1, r.Col2);
      if (b != e) {
        throw automation::Error("Insert: cells of " + RangeName(sheet, r) +
                                " would push non-empty cells off the sheet");
      }
    }
  } else if (change.What == SheetChange::Kind::InsertShiftRight) {
    const std::int32_t lastRow = std::min(r.Row2, sheet.RowCount());
    for (std::int32_t row = r.Row1; row <= lastRow; ++row) {
      const auto& cells = sheet.Rows()[static_cast<std::size_t>(row - 1)].Cells;
      // Cells are sorted by column, so the last one decides for the row. It may lie left of the
      // rectangle and then does not move, but it cannot trip the test either as long as the
      // rectangle itself fits on the sheet.
      if (!cells.empty() && cells.back().Col + r.Cols() > kMaxColumns) {
        throw automation::Error("Insert: cells of " + RangeName(sheet, r) +
                                " would push non-empty cells off the sheet");
      }
    }
  }
}

bool IsDeleted(const SheetChange& change, CellAddress at) {
  return change.IsDelete() && change.Rect.Contains(at);
}

void AdjustFormulas(model::Workbook& book, model::Worksheet& changed, const SheetChange& change) {
  formula::FormulaAdjuster adjuster(change);
  // Only the changed sheet and those whose formulas may name a sheet can hold a reference
  // the change moves: a workbook of many sheets is not walked sheet by sheet per change.
  std::vector<model::Worksheet*> sheets = book.SheetsReferringToSheets();
  if (std::find(sheets.begin(), sheets.end(), &changed) == sheets.end()) {
    sheets.push_back(&changed);
  }
  for (model::Worksheet* each : sheets) {
    model::Worksheet& sheet = *each;
    const bool onChanged = &sheet == &changed;
    // A sheet without formulas has nothing to adjust, and walking its cells would make
    // every structural change cost as much as the sheet is large.
    const bool untouched = sheet.FormulaCount() == 0 || (!onChanged && !sheet.MayReferToSheets());
    const std::int32_t rows = untouched ? 0 : sheet.RowCount();
    const bool namedInChange = change.IsOnSheet(sheet.Name());
    for (std::int32_t r = 1; r <= rows; ++r) {
      for (const Cell& cell : sheet.Rows()[static_cast<std::size_t>(r - 1)].Cells) {
        if (cell.Kind != CellKind::Formula) {
          continue;
        }
        model::FormulaSlot& slot = sheet.FormulaOf(cell);
        if (onChanged) {
          if (IsDeleted(change, {r, cell.Col})) {
            continue;
          }
        } else if (!slot.Formula.HasSheetReferences()) {
          continue;
        }
        if (adjuster.AdjustInPlace(slot.Formula, namedInChange, {r, cell.Col})) {
          slot.TextValid = false;
        }
      }
    }
    if (onChanged) {
      sheet.InvalidateFormulaTexts();
    }
  }
}

void DeleteUp(model::Worksheet& sheet, const CellRect& rect) {
  if (!IsWholeRows(rect)) {
    // Carried out when the rows are next read, together with the removals in the same
    // columns made before then.
    sheet.RemoveBandRows(rect.Col1, rect.Col2, rect.Row1, rect.Row2);
    return;
  }
  auto& rows = sheet.Rows();
  const std::int32_t last = sheet.RowCount();
  if (rect.Row1 > last) {
    return;
  }
  // Stored rows can end before the rectangle does: deleting rows 5 to 10 of a sheet with 8 stored
  // rows erases rows 5 to 8.
  const std::int32_t end = std::min(rect.Row2, last);
  for (std::int32_t r = rect.Row1; r <= end; ++r) {
    auto& cells = rows[static_cast<std::size_t>(r - 1)].Cells;
    FreePayloads(sheet, cells.begin(), cells.end());
  }
  rows.erase(rows.begin() + (rect.Row1 - 1), rows.begin() + end);
  // Search masks are looked up by row number, so the same 8 - 5 + 1 = 4 rows must leave them too,
  // or later rows would be judged by the wrong mask.
  sheet.SearchRowsErased(rect.Row1, end - rect.Row1 + 1);
}

void DeleteLeft(model::Worksheet& sheet, const CellRect& rect) {
  const std::int32_t n = rect.Cols();
  const std::int32_t last = std::min(rect.Row2, sheet.RowCount());
  for (std::int32_t r = rect.Row1; r <= last; ++r) {
    auto& cells = sheet.Rows()[static_cast<std::size_t>(r - 1)].Cells;
    auto [b, e] = Segment(cells, rect.Col1, rect.Col2);
    FreePayloads(sheet, b, e);
    const auto rest = cells.erase(b, e);
    for (auto it = rest; it != cells.end(); ++it) {
      // All cells right of the gap move by the same n, which keeps the row sorted. Deleting
      // columns 3 to 4 turns column 7 into 5.
      it->Col = static_cast<std::uint16_t>(it->Col - n);
    }
  }
  if (IsWholeColumns(rect)) {
    auto& columns = sheet.Columns();
    const auto size = static_cast<std::int32_t>(columns.size());
    // Column settings are stored by column number less one and may cover fewer columns than the
    // sheet has, hence the limit on both ends.
    if (rect.Col1 <= size) {
      columns.erase(columns.begin() + (rect.Col1 - 1), columns.begin() + std::min(rect.Col2, size));
    }
  }
}

// New cells take the styles of the cells above (left of) the inserted band.
void CopyStylesInto(model::Worksheet& sheet, const CellRect& rect, bool down) {
  if (down ? rect.Row1 == 1 : rect.Col1 == 1) {
    return;
  }
  if (down) {
    const model::Row* above = sheet.RowAt(rect.Row1 - 1);
    if (above == nullptr) {
      return;
    }
    // The cells are copied because SetStyle changes the sheet while the loop below runs, and the
    // row behind `above` need not stay in place.
    std::vector<Cell> styled;
    for (const Cell& c : above->Cells) {
      if (c.Col >= rect.Col1 && c.Col <= rect.Col2 && c.Style != model::kDefaultStyle) {
        styled.push_back(c);
      }
    }
    for (std::int32_t r = rect.Row1; r <= rect.Row2; ++r) {
      for (const Cell& c : styled) {
        sheet.SetStyle({r, c.Col}, c.Style);
      }
    }
  } else {
    // Rows past the last stored one have no cell to take a style from.
    const std::int32_t last = std::min(rect.Row2, sheet.RowCount());
    for (std::int32_t r = rect.Row1; r <= last; ++r) {
      const std::uint32_t style = sheet.StyleAt({r, rect.Col1 - 1});
      if (style == model::kDefaultStyle) {
        continue;
      }
      for (std::int32_t c = rect.Col1; c <= rect.Col2; ++c) {
        sheet.SetStyle({r, c}, style);
      }
    }
  }
}

// Rows inserted to grow an area are filled as the row they grow from is: each takes room
// at once for as many cells as that row has in the band, instead of growing its block a
// cell at a time and leaving the smaller blocks behind (a table of a million rows).
void MakeRoomLikeAbove(model::Worksheet& sheet, const CellRect& rect) {
  if (rect.Row1 < 2 || rect.Row1 - 1 > sheet.RowCount()) {
    return;
  }
  auto& above = sheet.Rows()[static_cast<std::size_t>(rect.Row1 - 2)].Cells;
  const auto [b, e] = Segment(above, rect.Col1, rect.Col2);
  // Only the count is carried on: RowRef below may add rows, after which `above` and its iterators
  // could no longer be used.
  const auto count = static_cast<std::size_t>(e - b);
  if (count < 2) {
    return;
  }
  for (std::int32_t r = rect.Row1; r <= rect.Row2; ++r) {
    auto& cells = sheet.RowRef(r).Cells;
    cells.reserve(cells.size() + count);
  }
}

void InsertDown(model::Worksheet& sheet, const CellRect& rect, bool growing) {
  auto& rows = sheet.Rows();
  const std::int32_t last = sheet.RowCount();
  const std::int32_t n = rect.Rows();
  if (IsWholeRows(rect)) {
    if (rect.Row1 <= last) {
      // The new rows take the height of the row above the insertion, which sits at index Row1 - 2.
      const float height =
          rect.Row1 > 1 ? rows[static_cast<std::size_t>(rect.Row1 - 2)].Height : -1.0f;
      Row blank;
      blank.Height = height;
      rows.insert(rows.begin() + (rect.Row1 - 1), static_cast<std::size_t>(n), blank);
      sheet.SearchRowsInserted(rect.Row1, n);
      // Rows pushed past the end of the sheet are cut off. CheckRoom has already made sure that
      // they hold no cells.
      if (sheet.RowCount() > kMaxRows) {
        rows.resize(static_cast<std::size_t>(kMaxRows));
      }
    }
    CopyStylesInto(sheet, {rect.Row1, 1, rect.Row2, kMaxColumns}, true);
    return;
  }
  if (rect.Row1 <= last) {
    rows.resize(static_cast<std::size_t>(std::min(last + n, kMaxRows)));
    sheet.SearchRowsInserted(last + 1, static_cast<std::int32_t>(rows.size()) - last);
    // Rows are moved from the bottom up so that each target has been emptied before it is filled.
    // With 10 stored rows and 2 inserted at row 4, row 10 goes to 12, 9 to 11, then 8 to 10, and
    // so on; going down instead would overwrite cells still waiting to move.
    for (std::int32_t r = last; r >= rect.Row1; --r) {
      if (r + n > kMaxRows) {
        continue; // checked empty before
      }
      auto& src = rows[static_cast<std::size_t>(r - 1)].Cells;
      auto& dst = rows[static_cast<std::size_t>(r + n - 1)].Cells;
      auto [sb, se] = Segment(src, rect.Col1, rect.Col2);
      if (sb == se) {
        continue;
      }
      auto [db, de] = Segment(dst, rect.Col1, rect.Col2);
      const auto at = dst.erase(db, de); // empty: moved away already or never filled
      // The copied cells keep their formula index, so the slot passes to the new row and the
      // source cells are erased without freeing it.
      dst.insert(at, sb, se);
      src.erase(sb, se);
      // A search skips rows whose mask lacks a needed character, so the row that gained cells
      // needs a fresh mask. The source row only lost cells.
      sheet.RefreshSearchMask(r + n);
    }
  }
  if (growing) {
    MakeRoomLikeAbove(sheet, rect);
  }
  CopyStylesInto(sheet, rect, true);
}

void InsertRight(model::Worksheet& sheet, const CellRect& rect) {
  const std::int32_t n = rect.Cols();
  const std::int32_t last = std::min(rect.Row2, sheet.RowCount());
  for (std::int32_t r = rect.Row1; r <= last; ++r) {
    auto& cells = sheet.Rows()[static_cast<std::size_t>(r - 1)].Cells;
    // Everything from the first inserted column on moves by the same n, so the order holds, and
    // CheckRoom has ensured that no column number passes the limit.
    auto [b, e] = Segment(cells, rect.Col1, kMaxColumns);
    for (auto it = b; it != e; ++it) {
      it->Col = static_cast<std::uint16_t>(it->Col + n);
    }
  }
  if (IsWholeColumns(rect)) {
    auto& columns = sheet.Columns();
    if (rect.Col1 <= static_cast<std::int32_t>(columns.size())) {
      columns.insert(columns.begin() + (rect.Col1 - 1), static_cast<std::size_t>(n),
                     model::ColumnInfo{});
    }
  }
  CopyStylesInto(sheet, rect, false);
}

// Row tops and column lefts of a sheet in points, summed once for all the shapes of a
// change and only as far down and right as the shapes reach.
class SheetGrid {
public:
  explicit SheetGrid(const model::Worksheet& sheet) : FSheet(sheet) {}

  double RowTop(std::int32_t row) {
    ExtendRows(row);
    return FRowTops[static_cast<std::size_t>(row - 1)];
  }
  double RowHeight(std::int32_t row) { return FSheet.RowHeightAsStored(row); }
  double ColumnLeft(std::int32_t col) {
    ExtendColumns(col);
    return FColumnLefts[static_cast<std::size_t>(col - 1)];
  }
  double ColumnWidth(std::int32_t col) {
    return model::Worksheet::WidthToPoints(FSheet.ColumnWidth(col));
  }

  /// The cell under a point and the offsets into it, as Worksheet::CellAtPoint finds it.
  formula::AnchorCorner CornerAt(double left, double top) {
    left = std::max(left, 0.0);
    top = std::max(top, 0.0);
    while (FRowTops.back() <= top && FRowTops.size() < static_cast<std::size_t>(kMaxRows)) {
      ExtendRows(static_cast<std::int32_t>(FRowTops.size()) + 1);
    }
    while (FColumnLefts.back() <= left &&
           FColumnLefts.size() < static_cast<std::size_t>(kMaxColumns)) {
      ExtendColumns(static_cast<std::int32_t>(FColumnLefts.size()) + 1);
    }
    const auto row = static_cast<std::int32_t>(
        std::upper_bound(FRowTops.begin(), FRowTops.end(), top) - FRowTops.begin());
    const auto col = static_cast<std::int32_t>(
        std::upper_bound(FColumnLefts.begin(), FColumnLefts.end(), left) - FColumnLefts.begin());
    return {{row, col},
            top - FRowTops[static_cast<std::size_t>(row - 1)],
            left - FColumnLefts[static_cast<std::size_t>(col - 1)]};
  }

private:
  void ExtendRows(std::int32_t row) {
    while (FRowTops.size() < static_cast<std::size_t>(row)) {
      const auto last = static_cast<std::int32_t>(FRowTops.size());
      FRowTops.push_back(FRowTops.back() + RowHeight(last));
    }
  }
  void ExtendColumns(std::int32_t col) {
    while (FColumnLefts.size() < static_cast<std::size_t>(col)) {
      const auto last = static_cast<std::int32_t>(FColumnLefts.size());
      FColumnLefts.push_back(FColumnLefts.back() + ColumnWidth(last));
    }
  }
  const model::Worksheet& FSheet;
  std::vector<double> FRowTops{0.0};     // [i]: top of row i + 1
  std::vector<double> FColumnLefts{0.0}; // [i]: left of column i + 1
};

// Shapes are placed in points; the spreadsheet anchors them to cells. Their corners are
// read as cells before a change, moved as the cells move, and placed again in points
// over the rows and columns as they are after it (whose heights may have moved too).
struct ShapeCorners {
  model::Shape* Shape;
  formula::AnchorCorner From, To;
};

std::vector<ShapeCorners> ReadShapeCorners(model::Worksheet& sheet) {
  std::vector<ShapeCorners> out;
  std::optional<SheetGrid> grid;
  for (auto& shape : sheet.Shapes()) {
    if (!shape || !shape->Alive || shape->Placement == formula::Placement::FreeFloating) {
      continue;
    }
    if (!grid) {
      grid.emplace(sheet);
    }
    out.push_back({shape.get(), grid->CornerAt(shape->Left, shape->Top),
                   grid->CornerAt(shape->Left + shape->Width, shape->Top + shape->Height)});
  }
  return out;
}

void PlaceShapes(model::Worksheet& sheet, std::vector<ShapeCorners>& shapes,
                 const SheetChange& change) {
  if (shapes.empty()) {
    return;
  }
  SheetChange plain = change;
  plain.GrowRangesEndingBefore = false; // an object never takes in the rows below it
  SheetGrid grid(sheet);
  for (ShapeCorners& s : shapes) {
    formula::MoveAnchor(
        sheet.ChangeForObjectRows(plain, s.From.Cell.Row, formula::LastRowOf(s.From, s.To)),
        s.Shape->Placement, s.From, s.To);
    auto point = [&](const formula::AnchorCorner& c, double& left, double& top) {
      top = grid.RowTop(c.Cell.Row) + std::min(c.RowOffset, grid.RowHeight(c.Cell.Row));
      left = grid.ColumnLeft(c.Cell.Col) + std::min(c.ColOffset, grid.ColumnWidth(c.Cell.Col));
    };
    double left = 0, top = 0;
    point(s.From, left, top);
    if (s.Shape->Placement == formula::Placement::MoveAndSize) {
      double right = 0, bottom = 0;
      point(s.To, right, bottom);
      s.Shape->Width = std::max(0.0, right - left);
      s.Shape->Height = std::max(0.0, bottom - top);
    }
    s.Shape->Left = left;
    s.Shape->Top = top;
  }
}

// The print area and the rows repeated on every page of a sheet.
bool IsPrintRange(const model::DefinedName& name, const model::Workbook& book,
                  const model::Worksheet& sheet) {
  return name.LocalSheet && *name.LocalSheet == book.IndexOf(sheet) &&
         (SameText(name.Name, "_xlnm.Print_Area") || SameText(name.Name, "_xlnm.Print_Titles"));
}

// What a print range follows: it spans rows of the page, not columns of cells, so cells
// inserted in some columns insert rows in it as whole rows would, and it grows over them
// where it ends on or below the row above them (it never cuts off what it printed). A
// deletion in some columns takes rows out of it only where it deletes whole rows in
// effect: from the first deleted row to the range's end, no row has cells outside the
// columns, so nothing it printed is left out.
SheetChange PrintRangeChange(const model::Worksheet& sheet, const SheetChange& change,
                             const model::DefinedName& name) {
  const CellRect& r = change.Rect;
  const bool vertical = change.What == SheetChange::Kind::DeleteShiftUp ||
                        change.What == SheetChange::Kind::InsertShiftDown;
  if (!vertical || IsWholeRows(r)) {
    return change;
  }
  SheetChange rows = change;
  rows.Rect = {r.Row1, 1, r.Row2, kMaxColumns};
  if (!change.IsDelete()) {
    return rows;
  }
  std::int32_t last = 0;
  try {
    for (const formula::FormulaReference& ref :
         formula::References(formula::Parse(name.Formula), {})) {
      if (ref.Valid && (ref.Sheet.empty() || change.IsOnSheet(ref.Sheet))) {
        last = std::max(last, ref.Rect.Row2);
      }
    }
  } catch (const formula::FormulaError&) {
    return change;
  }
  for (std::int32_t row = r.Row1; row <= last; ++row) {
    if (sheet.RowHasCellsOutside(row, r.Col1, r.Col2)) {
      return change;
    }
  }
  return rows;
}

void Apply(model::Worksheet& sheet, const SheetChange& change) {
  CheckMerged(sheet, change);
  CheckRoom(sheet, change);
  model::Workbook& book = sheet.Book();
  const CellRect& r = change.Rect;
  std::vector<ShapeCorners> shapes = ReadShapeCorners(sheet);

  AdjustFormulas(book, sheet, change);
  switch (change.What) {
  case SheetChange::Kind::DeleteShiftUp: DeleteUp(sheet, r); break;
  case SheetChange::Kind::DeleteShiftLeft: DeleteLeft(sheet, r); break;
  case SheetChange::Kind::InsertShiftDown:
    InsertDown(sheet, r, change.GrowRangesEndingBefore);
    break;
  case SheetChange::Kind::InsertShiftRight: InsertRight(sheet, r); break;
  }
  sheet.MoveRowProperties(change);

  PlaceShapes(sheet, shapes, change);

  auto& merged = sheet.MergedCells();
  std::vector<CellRect> kept;
  SheetChange mergeChange = change;
  mergeChange.GrowRangesEndingBefore = false; // a merge never takes in new cells
  for (const CellRect& m : merged) {
    if (const auto adjusted = formula::AdjustRange(m, mergeChange);
        adjusted && (adjusted->Rows() > 1 || adjusted->Cols() > 1)) {
      kept.push_back(*adjusted);
    }
  }
  merged = std::move(kept);

  for (model::DefinedName& name : book.Names()) {
    const std::string own = name.LocalSheet && *name.LocalSheet < book.SheetCount()
                                ? book.Sheet(*name.LocalSheet).Name()
                                : std::string();
    // A name of another sheet that does not spell this sheet's name cannot refer to it:
    // a workbook of many sheets, each with names of its own, need not read them all.
    if (!change.IsOnSheet(own) && Utf8PosUpper(sheet.Name(), name.Formula) == 0) {
      continue;
    }
    name.Formula = formula::AdjustFormulaText(
        name.Formula,
        IsPrintRange(name, book, sheet) ? PrintRangeChange(sheet, change, name) : change, own);
  }
  for (int s = 0; book.MayHavePivotTables() && s < book.SheetCount(); ++s) {
    for (auto& pivot : book.Sheet(s).PivotTables()) {
      if (change.IsOnSheet(pivot->SourceSheet)) {
        if (const auto adjusted = formula::AdjustRange(pivot->SourceRect, change)) {
          pivot->SourceRect = *adjusted;
        }
      }
    }
  }

  if (!change.IsDelete()) {
    if (const auto used = sheet.UsedRect()) {
      sheet.ExtendLastCell({used->Row2, used->Col2});
    }
  }
  if (change.What != SheetChange::Kind::DeleteShiftUp || IsWholeRows(r)) {
    sheet.TrimRows(); // else when the removal is carried out
  }
  sheet.Touch();
  book.NotifyStructureChanged(sheet, change);
}

} // namespace

// Whole rows are tested first, so a rectangle over the entire sheet counts as rows. The shift
// matters only for a partial rectangle, where Down and Right are refused.
void DeleteCells(model::Worksheet& sheet, const CellRect& rect, Shift shift) {
  const std::string& name = sheet.Name();
  if (IsWholeRows(rect)) {
    Apply(sheet, SheetChange::DeleteRows(name, rect.Row1, rect.Row2));
  } else if (IsWholeColumns(rect)) {
    Apply(sheet, SheetChange::DeleteColumns(name, rect.Col1, rect.Col2));
  } else if (shift == Shift::Up) {
    Apply(sheet, SheetChange::DeleteCellsShiftUp(name, rect));
  } else if (shift == Shift::Left) {
    Apply(sheet, SheetChange::DeleteCellsShiftLeft(name, rect));
  } else {
    throw automation::Error("Delete: cells are deleted with a shift up or to the left (" +
                            RangeName(sheet, rect) + ")");
  }
}

namespace {

// InsertRows and InsertColumns take a start and a count, unlike the delete counterparts, which
// take first and last: rows 5 to 7 become start 5, count 3.
SheetChange InsertChange(model::Worksheet& sheet, const CellRect& rect, Shift shift) {
  const std::string& name = sheet.Name();
  if (IsWholeRows(rect)) {
    return SheetChange::InsertRows(name, rect.Row1, rect.Rows());
  } else if (IsWholeColumns(rect)) {
    return SheetChange::InsertColumns(name, rect.Col1, rect.Cols());
  } else if (shift == Shift::Down) {
    return SheetChange::InsertCellsShiftDown(name, rect);
  } else if (shift == Shift::Right) {
    return SheetChange::InsertCellsShiftRight(name, rect);
  }
  throw automation::Error("Insert: cells are inserted with a shift down or to the right (" +
                          RangeName(sheet, rect) + ")");
}

} // namespace

void InsertCells(model::Worksheet& sheet, const CellRect& rect, Shift shift) {
  Apply(sheet, InsertChange(sheet, rect, shift));
}

// The flag has to be set before Apply, which passes it on to the range adjustments and, for a
// shift down, lets InsertDown reserve room in the new rows.
void InsertCellsGrowing(model::Worksheet& sheet, const CellRect& rect, Shift shift) {
  SheetChange change = InsertChange(sheet, rect, shift);
  change.GrowRangesEndingBefore = true;
  Apply(sheet, change);
}

} // namespace tabulon::spreadsheet::ops
