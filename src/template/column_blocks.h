// Column blocks: a columns tag grows its template column to the right over the records
// of a dataset, as a table tag grows its template row down. A table whose template row
// crosses a block takes the names the block writes there as its fields, which gives a
// cross-tab. Includes nothing from report/ or spreadsheet/.
#pragma once

#include <string>

#include "tabulon/data/dataset.h"

namespace tabulon::tmpl {

struct TSheetContext;
struct TRunState;
struct TDsSheet;

/// Columns of a worksheet.
inline constexpr int SheetColumnCount = 16384;

/// Grows the column blocks of every dataset of the component's list on the current sheet.
void FillColumnsFromList(TSheetContext& cx, TRunState& run);
/// Grows every column block of the dataset `name` on the current sheet, in the order the
/// search finds them; the dataset's position, controls and filter are put back after.
void ParseColumnsForDataset(TSheetContext& cx, TRunState& run, Dataset& ds,
                            const std::string& name);
/// Grows the column block whose tag is at (R, C) from the dataset sheet `sheet`.
void ParseColumnsAt(TSheetContext& cx, TRunState& run, TDsSheet& sheet, Dataset& ds, int C, int R);

} // namespace tabulon::tmpl
