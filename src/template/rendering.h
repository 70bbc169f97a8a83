// Field rendering: a field's value put into every cell that holds its tag, with its type
// kept, and the one way in which field values are written into cells, shared with the
// pending values of the table pass. Includes nothing from report/ or spreadsheet/.
#pragma once

#include <string>

#include "tabulon/automation/object_model.h"
#include "tabulon/data/field.h"
#include "tabulon/data/variant.h"

namespace tabulon::tmpl {

struct TSheetContext;

/// Renders the field into every cell of the current sheet that holds the tag.
void RenderFieldInWholeDoc(TSheetContext& cx, const std::string& ATag, Field& AField);
/// Renders the field into every cell of the range that holds the tag, and into its
/// formatted forms (the tag with :format(CODE) before the postfix). The values written
/// are not searched again, so a value that holds the tag itself ends the rendering too.
void RenderFieldInRange(TSheetContext& cx, const automation::RangePtr& ARange,
                        const std::string& ATag, Field& AField);

/// True for the kinds whose values are texts of the data: strings, memos and the other
/// text kinds, but not Booleans, time stamps or the numeric kinds that the text group
/// holds. Their texts reach a cell as texts, never read as formulas, numbers or dates.
bool IsLiteralTextFieldType(TFieldType type);
/// Writes a value into the cell as Value does; with `literalText` a text is entered so
/// that it stays the same text (a leading apostrophe unless the cell is formatted as
/// text, where every entry stays text).
void SetCellValue(const automation::RangePtr& cell, const Variant& value, bool literalText);

} // namespace tabulon::tmpl
