// Frozen panes: the split tag is taken out of its cell and its position kept until the
// sheet is done, then the panes freeze there.
#include "template/panes.h"

#include "tabulon/util/strings.h"
#include "template/run_state.h"
#include "template/sheet_context.h"
#include "template/tag_forms.h"
#include "template/tags.h"

namespace tabulon::tmpl {

bool xGetSplitPosition(TSheetContext& cx, TRunState& run, const automation::RangePtr& Range) {
  int col = 0;
  int row = 0;
  std::string inner;
  int pos = 0;
  int length = 0;
  if (!FindInRange2(cx, Range, SplitTagStart(cx.Marks), cx.Marks.Postfix, col, row, inner, pos,
                    length))
    return false;
  const automation::RangePtr cell = cx.SheetTmpl->Cells()->Item(row, col);
  const std::string shown = cell->Text();
  cell->SetFormula(Variant(Utf8Copy(shown, 1, pos - 1) + inner + Utf8Copy(shown, pos + length)));
  run.FSplitCol = col;
  run.FSplitRow = row;
  return true;
}

bool GetSplitPosition(TSheetContext& cx, TRunState& run) {
  cx.SheetTmpl->Activate();
  return xGetSplitPosition(cx, run, cx.SheetTmpl->Cells());
}

void ParseSplit(TSheetContext& cx, const TRunState& run) {
  if (run.FSplitCol <= 0 || run.FSplitRow <= 0)
    return;
  cx.SheetTmpl->Activate();
  cx.SheetTmpl->Cells()->Item(run.FSplitRow, run.FSplitCol)->Select();
  cx.Excel->ActiveWindow()->SetFreezePanes(true);
}

} // namespace tabulon::tmpl
