// Table expansion: a table tag grows its template row over the records of a dataset,
// pasting whole columns from the dataset sheet. Includes nothing from report/ or
// spreadsheet/.
#pragma once

#include <string>

#include "tabulon/automation/object_model.h"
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
/// The last column of the table whose tag is at (R, C): the column of the table's end tag
/// in the tag row, from C to X (the sheet's last used column), else X.
int TableLastColumn(TSheetContext& cx, int C, int R, int X);
/// What a template-row cell gives its column: its formula, else its displayed text,
/// without surrounding blanks; a field's name, a starred formula, or text to copy down.
std::string TemplateRowText(const automation::RangePtr& cell);
/// Expands the table whose tag is at (R, C) from the dataset sheet `sheet`.
void ParseTableAt(TSheetContext& cx, TRunState& run, TDsSheet& sheet, Dataset& ds, int C, int R);

} // namespace tabulon::tmpl
