// The regional formats that turn values into text and text into values: what the host
// framework's locale settings are to its data classes, and what the embedded
// spreadsheet's regional options are to its typed input and displayed text.
#pragma once

#include "tabulon/util/export.h"

#include <array>
#include <string>

namespace tabulon {

/// Separators and date-time patterns of one locale. Patterns use the spreadsheet's
/// number-format notation (d dd m mm mmm mmmm yy yyyy h hh mm ss AM/PM), where mm after
/// h or before s means minutes.
struct TABULON_API FormatSettings {
  std::string DecimalSeparator = ".";
  std::string ThousandSeparator = ",";
  std::string DateSeparator = "/";
  std::string TimeSeparator = ":";
  std::string ShortDateFormat = "m/d/yyyy";
  std::string ShortTimeFormat = "h:mm";
  std::string LongTimeFormat = "h:mm:ss";
  /// The one form of a date that nothing else formats in a report (NOWDATE, a date column
  /// whose template cell has no number format): the locale's short date format, or ISO
  /// where the locale gives none (C, POSIX).
  std::string ReportDateFormat = "yyyy-mm-dd";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames{"January",   "February", "March",    "April",
                                             "May",       "June",     "July",     "August",
                                             "September", "October",  "November", "December"};
  std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};

  /// The settings of the process locale (LC_NUMERIC and LC_TIME as set by the host);
  /// fields the locale does not give keep the defaults above.
  static FormatSettings FromLocale();
};

} // namespace tabulon
