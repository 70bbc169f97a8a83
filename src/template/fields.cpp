// Field values in query text, the field-tag step of a dataset and the unresolved-tag step.
#include "template/fields.h"

#include "template/run_state.h"
#include "template/sheet_context.h"

namespace tabulon::tmpl {

std::string GetFieldValue(TSheetContext& /*cx*/, Field& /*AField*/) {
  return {};
}

void ParseDataset(TSheetContext& /*cx*/, TRunState& /*run*/, Dataset* /*ADataset*/,
                  std::string_view /*ATagStart*/, std::string_view /*ATagEnd*/) {}

void ParseFoundTags(TSheetContext& /*cx*/) {}

void GetFieldsList(Dataset& /*ADataset*/, StringList& Ls) {
  Ls.Clear();
}

} // namespace tabulon::tmpl
