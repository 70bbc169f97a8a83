// Dates and times on the spreadsheet's scale: a serial number counting days since
// 30 December 1899, the fraction being the time of day (0.5 is noon).
#pragma once

#include "tabulon/util/export.h"

#include <compare>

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

} // namespace tabulon
