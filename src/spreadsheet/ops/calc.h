// Recalculation: formula values are computed on demand and cached per calculation
// generation (any change of a cell makes every formula value stale). A stale value is
// brought up to date by computing the stale formulas of the workbook in sheet and row
// order; what a formula depends on is computed first through a work stack on the heap,
// so chains of any length and nesting take no machine stack.
#pragma once

#include "spreadsheet/model/workbook.h"
#include "tabulon/data/variant.h"

namespace tabulon::spreadsheet::ops {

/// The up-to-date value of a cell (Empty for an empty cell; a formula's result).
Variant ComputedValue(model::Workbook& book, int sheet, CellAddress at);
/// Brings every formula of the workbook up to date.
void CalculateWorkbook(model::Workbook& book);
/// Brings the formulas of a rectangle up to date (and whatever they depend on).
void CalculateRect(model::Worksheet& sheet, const CellRect& rect);

} // namespace tabulon::spreadsheet::ops
