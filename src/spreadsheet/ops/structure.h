// Structural changes of a sheet: cells deleted or inserted with a shift, whole rows and
// columns deleted or inserted. Every formula of the workbook is adjusted (references to
// moved cells follow them, references to deleted cells become #REF!, ranges shrink or
// grow), and so are merged ranges, defined names, pivot sources, shapes and the
// properties of rows moved whole; then the workbook's structure observers hear of the
// change. A change that the spreadsheet
// would refuse raises automation::Error before anything moves.
#pragma once

#include "spreadsheet/model/workbook.h"

namespace tabulon::spreadsheet::ops {

enum class Shift { Up, Left, Down, Right };

/// Deletes the cells of `rect`; a rectangle over every column deletes whole rows, one
/// over every row whole columns, whatever the shift.
void DeleteCells(model::Worksheet& sheet, const CellRect& rect, Shift shift);
/// Inserts blank cells in the place of `rect`, the cells there moving down or right;
/// whole rows and columns insert as such. The new cells take the styles of the row above
/// (column to the left).
void InsertCells(model::Worksheet& sheet, const CellRect& rect, Shift shift);
/// InsertCells, and every range of the workbook (formulas, defined names, chart series,
/// conditional formats, validations, pivot sources) that ends on the row above the
/// inserted cells (the column left of them) grows to cover them; merged cells do not.
void InsertCellsGrowing(model::Worksheet& sheet, const CellRect& rect, Shift shift);

/// True when the rectangle spans every column (whole rows).
inline bool IsWholeRows(const CellRect& r) {
  return r.Col1 == 1 && r.Col2 == kMaxColumns;
}
/// True when the rectangle spans every row (whole columns).
inline bool IsWholeColumns(const CellRect& r) {
  return r.Row1 == 1 && r.Row2 == kMaxRows;
}

} // namespace tabulon::spreadsheet::ops
