// Field rendering: a field's value put into every cell that holds its tag, numbers as
// numbers, texts cleaned of carriage returns.
#include "template/rendering.h"

#include "tabulon/util/strings.h"
#include "template/sheet_context.h"
#include "template/tags.h"

namespace tabulon::tmpl {

// A plain rendering until the full one (null substitution, memo and picture fields,
// the render event) takes its place: the variant value, texts as text.
void RenderFieldInRange(TSheetContext& cx, const automation::RangePtr& ARange,
                        const std::string& ATag, Field& AField) {
  int col = 0;
  int row = 0;
  std::string inner;
  int pos = 0;
  int length = 0;
  while (FindInRange2(cx, ARange, ATag, std::string(), col, row, inner, pos, length)) {
    const automation::RangePtr cell = cx.SheetTmpl->Cells()->Item(row, col);
    const std::string rest = cell->Text();
    Variant value = AField.AsVariant();
    if (cx.OnGetFieldValueForRender)
      cx.OnGetFieldValueForRender(AField, value);
    if (rest.empty()) {
      cell->SetValue(value);
    } else {
      const std::string text = value.IsText() ? value.GetText() : AField.AsString();
      cell->SetFormula(Variant(Utf8Copy(rest, 1, pos - 1) + text + Utf8Copy(rest, pos)));
    }
    // A value that holds its own tag would be found again without end.
    if (Utf8PosUpper(ATag, cell->Formula()) > 0)
      break;
  }
}

void RenderFieldInWholeDoc(TSheetContext& cx, const std::string& ATag, Field& AField) {
  cx.SheetTmpl->Activate();
  RenderFieldInRange(cx, cx.SheetTmpl->Cells(), ATag, AField);
}

} // namespace tabulon::tmpl
