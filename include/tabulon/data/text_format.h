// Turning values into text and text into values the way the host framework's data
// classes do, under one set of regional formats. Fields use these for AsString; the
// engine uses them where it writes a variant as text.
#pragma once

#include "tabulon/util/export.h"

#include <string>
#include <string_view>

#include "tabulon/data/format_settings.h"
#include "tabulon/data/variant.h"
#include "tabulon/util/datetime.h"

namespace tabulon {

/// The shortest text of at most 15 significant digits that reads back as `value`, with
/// the settings' decimal separator; scientific ("1.5E-7", "1E15") below 0.0001 and from
/// 1E15 on; "NAN", "INF" and "-INF" for the special values.
TABULON_API std::string FloatToStr(double value, const FormatSettings& settings);

/// `value` rendered through a date-time pattern in the spreadsheet's notation: d dd ddd
/// dddd, m mm mmm mmmm mmmmm, yy yyyy, h hh, m mm as minutes after h or before s, s ss
/// with an optional .0 .00 .000, AM/PM am/pm A/P a/p (12-hour clock), "quoted" and
/// \escaped literals. "/" stands for the date separator and ":" for the time separator
/// of the settings; every other character is copied.
TABULON_API std::string FormatDateTime(std::string_view pattern, TDateTime value,
                                       const FormatSettings& settings);

/// The date part through ShortDateFormat.
TABULON_API std::string DateToStr(TDateTime value, const FormatSettings& settings);
/// The time part through LongTimeFormat.
TABULON_API std::string TimeToStr(TDateTime value, const FormatSettings& settings);
/// The date, a blank and the time; the time is left out when it is exactly midnight.
TABULON_API std::string DateTimeToStr(TDateTime value, const FormatSettings& settings);

/// "True" or "False".
TABULON_API std::string BoolToStr(bool value);

/// A variant as text: empty and null give "", numbers FloatToStr, date-times
/// DateTimeToStr, Booleans BoolToStr, errors their "#..." text, bytes their raw bytes.
TABULON_API std::string VarToStr(const Variant& value, const FormatSettings& settings);

/// Reads a decimal number (optional sign, digits, the settings' decimal separator or
/// ".", an optional exponent), surrounding blanks allowed. False for anything else.
TABULON_API bool TryStrToFloat(std::string_view text, double& value,
                               const FormatSettings& settings);

/// Reads "yyyy-mm-dd", "yyyy-mm-dd hh:mm[:ss[.fff]]" (also with "T" between the parts)
/// or "hh:mm[:ss[.fff]]" (a time on day 0). False for anything else, impossible dates
/// (2023-02-29) included.
TABULON_API bool TryParseIsoDateTime(std::string_view text, TDateTime& value);

} // namespace tabulon
