// Conditional blocks: the start, else and end markers found by the spreadsheet's Find, the
// condition read from the start cell's displayed text, and the deletions bottom up.
#include "template/conditions.h"

#include "template/sheet_context.h"

namespace tabulon::tmpl {

void ParseConditions(TSheetContext& /*cx*/) {}

void ParseConditionAt(TSheetContext& /*cx*/, int /*Col*/, int /*Row*/) {}

} // namespace tabulon::tmpl
