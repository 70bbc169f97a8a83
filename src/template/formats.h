// Values formatted where their tags stand: the :format(CODE) option of field and custom
// tags, read out of cell and pool texts and rendered by the spreadsheet's own number
// formats through the object model (WorksheetFunction.Text), so that a text shows a value
// as a cell of that format would. Includes nothing from report/ or spreadsheet/.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tabulon/data/field.h"
#include "tabulon/data/report_settings.h"
#include "tabulon/data/string_list.h"
#include "tabulon/data/variant.h"

namespace tabulon::tmpl {

struct TSheetContext;

/// The option as it follows a tag's name: <#DS.FIELD:format(CODE)>.
inline constexpr std::string_view FormatOption = ":format(";
/// The quoting option after it, in the data pool: <#DS.FIELD:format(CODE):quoted(')>.
inline constexpr std::string_view FormatQuotedOption = "):quoted(";

/// One formatted tag in a text. Positions count code points from 1.
struct TFormatTag {
  std::size_t Pos = 0;
  std::size_t Length = 0;
  /// The tag as written, marks included.
  std::string Text;
  /// What stands between the prefix and the option: "DS.FIELD" or a custom value's name.
  std::string Name;
  std::string Code;
  /// With the quoting option: what stands between its parentheses.
  std::optional<std::string> Quote;
};

/// The formatted tags of the text, left to right: a prefix, a name without the postfix in
/// it, the option, the code up to the first ")" followed by the postfix (or, where
/// `withQuote`, by the quoting option and its ")" and postfix). The option is matched in
/// any letter case; a tag without its end is none.
std::vector<TFormatTag> FindFormatTags(std::string_view text, const TKdMarks& marks,
                                       bool withQuote = false);

/// The value shown under the code, as the spreadsheet's TEXT function shows it. A code
/// the spreadsheet refuses raises Error naming `where` (a cell, "Orders!C4") and the tag.
std::string FormattedText(TSheetContext& cx, const Variant& value, const TFormatTag& tag,
                          const std::string& where);

/// The field's value as a formatted tag takes it: numbers and Booleans typed, dates as
/// date-times, texts as texts; none for a null.
std::optional<Variant> FormatSourceValue(Field& AField);

/// Raises Error for the first formatted field tag or custom tag of a given value on the
/// current sheet, in a cell or in a data-pool box, whose code the spreadsheet refuses;
/// moves and changes nothing. Other tags are left to OnTag, whatever they hold.
void CheckFormatCodes(TSheetContext& cx);

/// Fills the formatted tags of the custom value `Name` on the current sheet: alone in a
/// cell the value typed, with the code as the cell's number format; inside a text the
/// value shown under the code, as text.
void RenderFormattedValue(TSheetContext& cx, const std::string& Name, const std::string& Value);

} // namespace tabulon::tmpl
