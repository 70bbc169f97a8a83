// Table expansion: a table tag grows its template row over the records of a dataset,
// pasting whole columns from the dataset sheet. Includes nothing from report/ or
// spreadsheet/.
#pragma once

#include <string>

#include "tabulon/data/dataset.h"

namespace tabulon::tmpl {

struct TSheetContext;
struct TRunState;
struct TDsSheet;

/// Rows of a worksheet.
inline constexpr int SheetRowCount = 1048576;

/// Expands the tables of every dataset of the component's list on the current sheet.
void FillTablesFromList(TSheetContext& cx, TRunState& run);
/// Expands every table tag of the dataset `name` on the current sheet, in the order the
/// search finds them; the dataset's position, controls and filter are put back after.
void ParseTablesForDataset(TSheetContext& cx, TRunState& run, Dataset& ds, const std::string& name);
/// Expands the table whose tag is at (R, C) from the dataset sheet `sheet`.
void ParseTableAt(TSheetContext& cx, TRunState& run, TDsSheet& sheet, Dataset& ds, int C, int R);

} // namespace tabulon::tmpl
