// Conditional blocks: %IF condition [%THEN] ... %ELSE ... %ENDIF keeps the then-rows or the
// else-rows of a block and removes the other group with the marker rows. Includes nothing
// from report/ or spreadsheet/.
#pragma once

namespace tabulon::tmpl {

struct TSheetContext;

/// Resolves every conditional block of the current sheet, in the order Find meets them.
void ParseConditions(TSheetContext& cx);
/// Resolves the block whose start marker stands in cell (Row, Col); the number of rows it
/// removed from the block's columns.
int ParseConditionAt(TSheetContext& cx, int Col, int Row);

} // namespace tabulon::tmpl
