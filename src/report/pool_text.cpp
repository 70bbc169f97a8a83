// The component's reading of the data-pool text boxes, handed over to the template layer.
#include "template/pool_text.h"
#include "tabulon/report/tabulon.h"
#include "template/sheet_context.h"

namespace tabulon {

std::string TTabulon::GetPoolText() {
  RequireOpenSheet("GetPoolText");
  return tmpl::GetPoolText(SheetContext());
}

std::string TTabulon::xGetPoolText(const std::string& Name) {
  // Errors give an empty pool; nothing open is one of them.
  if (IsReallyEmpty(Excel) || IsReallyEmpty(WorkBookTmpl) || IsReallyEmpty(SheetTmpl))
    return {};
  return tmpl::xGetPoolText(SheetContext(), Name);
}

} // namespace tabulon
