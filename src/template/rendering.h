// Field rendering: a field's value put into every cell that holds its tag, with its type
// kept. Includes nothing from report/ or spreadsheet/.
#pragma once

#include <string>

#include "tabulon/automation/object_model.h"
#include "tabulon/data/field.h"

namespace tabulon::tmpl {

struct TSheetContext;

/// Renders the field into every cell of the current sheet that holds the tag.
void RenderFieldInWholeDoc(TSheetContext& cx, const std::string& ATag, Field& AField);
/// Renders the field into every cell of the range that holds the tag.
void RenderFieldInRange(TSheetContext& cx, const automation::RangePtr& ARange,
                        const std::string& ATag, Field& AField);

} // namespace tabulon::tmpl
