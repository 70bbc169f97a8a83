// Typed input: what a text becomes when it is entered into a cell, as the spreadsheet
// reads what a user types. One function serves Value, Formula and the results of
// Replace, so that all three agree.
#pragma once

#include <string>
#include <string_view>

#include "tabulon/data/format_settings.h"
#include "tabulon/data/variant.h"

namespace tabulon::spreadsheet::ops {

/// What a typed text reads as.
struct TypedInput {
  enum class Kind { Empty, Number, Boolean, Error, Text, Formula };
  Kind What = Kind::Empty;
  double Number = 0;
  bool Boolean = false;
  CellError Error = CellError::Value;
  /// The text of a Text (without a leading apostrophe) or the formula text of a Formula.
  std::string Text;
  /// A text entered with a leading apostrophe, which keeps it a text.
  bool QuotePrefix = false;
  /// The number format that the reading implies for a cell still in General ("0%",
  /// "#,##0.00", the short date format, "h:mm"); empty when it implies none.
  std::string NumberFormat;
};

/// Reads a typed text in the given regional settings: empty text; "=..." a formula;
/// "'..." a text; TRUE or FALSE; an error literal (#N/A, #REF!, ...); a number with the
/// regional decimal and thousands separators, sign, exponent, parentheses for negative,
/// or a trailing percent sign; a date in the order of the short date format, with the
/// date separator, "/" or "-", or with a month name ("15-Jan-2024"); a time (h:mm,
/// h:mm:ss, with AM/PM); a date and a time; anything else is text.
TypedInput ReadTypedInput(std::string_view text, const FormatSettings& settings);

} // namespace tabulon::spreadsheet::ops
