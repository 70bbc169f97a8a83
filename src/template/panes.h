// Frozen panes: the split tag marks the cell at which the filled sheet's panes freeze.
// Includes nothing from report/ or spreadsheet/.
#pragma once

#include "tabulon/automation/object_model.h"

namespace tabulon::tmpl {

struct TSheetContext;
struct TRunState;

/// Looks for the split tag in the range; when found, removes its marks from the cell and
/// records the cell in the run state.
bool xGetSplitPosition(TSheetContext& cx, TRunState& run, const automation::RangePtr& Range);
/// xGetSplitPosition over all cells of the current sheet.
bool GetSplitPosition(TSheetContext& cx, TRunState& run);
/// Freezes the panes at the recorded cell, if one was recorded.
void ParseSplit(TSheetContext& cx, const TRunState& run);

} // namespace tabulon::tmpl
