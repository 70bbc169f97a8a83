// Reading the process locale's date and time formats, which come in strftime notation,
// into the spreadsheet notation that FormatSettings holds.
#pragma once

#include <string>
#include <string_view>

namespace tabulon::data_detail {

/// A strftime pattern ("%d.%m.%Y", "%I:%M:%S %p") in spreadsheet notation ("dd.mm.yyyy",
/// "hh:mm:ss AM/PM"). Letters outside the codes become quoted literals; codes without
/// a counterpart (time zones, week numbers) are dropped.
std::string PatternFromStrftime(std::string_view pattern);

/// The first punctuation character of a strftime pattern after a code (the "." of
/// "%d.%m.%Y"); empty when there is none.
std::string SeparatorOfStrftime(std::string_view pattern);

/// A time pattern without its seconds ("h:mm:ss AM/PM" gives "h:mm AM/PM").
std::string WithoutSeconds(std::string_view pattern);

} // namespace tabulon::data_detail
