// Frozen panes: the split tag is taken out of its cell and its position kept until the
// sheet is done, then the panes freeze there.
#include "template/panes.h"

#include "template/run_state.h"
#include "template/sheet_context.h"

namespace tabulon::tmpl {

bool xGetSplitPosition(TSheetContext& /*cx*/, TRunState& /*run*/,
                       const automation::RangePtr& /*Range*/) {
  return false;
}

bool GetSplitPosition(TSheetContext& cx, TRunState& run) {
  cx.SheetTmpl->Activate();
  return xGetSplitPosition(cx, run, cx.SheetTmpl->Cells());
}

void ParseSplit(TSheetContext& /*cx*/, const TRunState& /*run*/) {}

} // namespace tabulon::tmpl
