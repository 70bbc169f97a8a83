// Dates and times on the spreadsheet's scale: a serial number counting days since
// 30 December 1899, the fraction being the time of day (0.5 is noon).
#pragma once

#include "tabulon/util/export.h"

#include <compare>
#include <string>
#include <string_view>

namespace tabulon {

/// A point in time as the spreadsheet and the host framework count it.
struct TABULON_API TDateTime {
  double Serial = 0.0;

  friend bool operator==(TDateTime, TDateTime) = default;
  friend auto operator<=>(TDateTime, TDateTime) = default;
};

/// The parts of a date-time; month and day count from 1.
struct TABULON_API DateTimeParts {
  int Year = 1899;
  int Month = 12;
  int Day = 30;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};

/// Builds a date-time from its parts (the proleptic Gregorian calendar, any year).
TABULON_API TDateTime EncodeDateTime(const DateTimeParts& parts);
/// Splits a date-time into its parts, rounding to the nearest millisecond.
TABULON_API DateTimeParts DecodeDateTime(TDateTime value);
/// The current local date and time.
TABULON_API TDateTime Now();

/// Raises tabulon::Error "the date format 'F' ..." for a form of dates that does not
/// name the day (dd or d), the month (mm or m) and the year (yyyy) once each, with other
/// characters than those between them ("dd.mm.yyyy", "mm/dd/yyyy").
TABULON_API void CheckDateForm(const std::string& format);
/// Reads a date written in a form that CheckDateForm accepts into the date of `parts`.
TABULON_API bool ReadDateInForm(std::string_view text, std::string_view format,
                                DateTimeParts& parts);

} // namespace tabulon
