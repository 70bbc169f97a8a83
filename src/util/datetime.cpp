// Serial-number dates: conversion between TDateTime and calendar parts.
#include "tabulon/util/datetime.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "tabulon/util/error.h"

namespace tabulon {
namespace {

// Day 0 of the serial scale, 30 December 1899, counted from 1 January 1970.
constexpr long long kSerialEpochOffset = -25569;
constexpr double kMsPerDay = 86400000.0;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
long long DaysFromCivil(long long y, int m, int d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(long long z, int& year, int& month, int& day) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

int MonthDays(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

TDateTime EncodeDateTime(const DateTimeParts& p) {
  const long long days = DaysFromCivil(p.Year, p.Month, p.Day) - kSerialEpochOffset;
  const double ms = ((p.Hour * 60.0 + p.Minute) * 60.0 + p.Second) * 1000.0 + p.Millisecond;
  // Before day 0 the serial is the day's number minus the fraction of the day (6:00 on
  // 29 December 1899 is -1.25), as the host's date type counts it.
  return TDateTime{days < 0 ? static_cast<double>(days) - ms / kMsPerDay
                            : static_cast<double>(days) + ms / kMsPerDay};
}

DateTimeParts DecodeDateTime(TDateTime value) {
  // Work in whole milliseconds so that 0.99999999 of a day rounds to the next midnight
  // instead of showing 23:59:59. The whole part is the day and the fraction's size the
  // time of day, also below 0 (-1.25 is 6:00 on 29 December 1899).
  const long long totalMs = std::llround(value.Serial * kMsPerDay);
  const long long days = totalMs / 86400000LL;
  const long long msOfDay = std::llabs(totalMs % 86400000LL);
  DateTimeParts p;
  CivilFromDays(days + kSerialEpochOffset, p.Year, p.Month, p.Day);
  p.Millisecond = static_cast<int>(msOfDay % 1000);
  const long long s = msOfDay / 1000;
  p.Second = static_cast<int>(s % 60);
  p.Minute = static_cast<int>((s / 60) % 60);
  p.Hour = static_cast<int>(s / 3600);
  return p;
}

TDateTime Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return EncodeDateTime({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, local.tm_sec, static_cast<int>(ms)});
}

// dd and mm take one or two digits, so that "1.3.2024" reads as "01.03.2024" does.
bool ReadDateInForm(std::string_view s, std::string_view format, DateTimeParts& p) {
  std::size_t at = 0;
  std::size_t f = 0;
  int day = 0, month = 0, year = 0;
  while (f < format.size()) {
    int* part = nullptr;
    std::size_t width = 0;
    const auto token = [&](std::string_view t) { return format.substr(f, t.size()) == t; };
    if (token("yyyy")) {
      part = &year;
      width = 4;
    } else if (token("dd") || token("mm")) {
      part = format[f] == 'd' ? &day : &month;
      width = 2;
    } else if (format[f] == 'd' || format[f] == 'm') {
      part = format[f] == 'd' ? &day : &month;
      width = 1;
    }
    if (part == nullptr) {
      if (at >= s.size() || s[at] != format[f])
        return false;
      ++at;
      ++f;
      continue;
    }
    f += width;
    std::size_t digits = 0;
    const std::size_t most = width == 4 ? 4 : 2;
    while (digits < most && at + digits < s.size() && s[at + digits] >= '0' &&
           s[at + digits] <= '9')
      ++digits;
    if (digits == 0 || (width == 4 && digits != 4))
      return false;
    *part = 0;
    for (std::size_t i = 0; i < digits; ++i)
      *part = *part * 10 + (s[at + i] - '0');
    at += digits;
  }
  if (at != s.size() || month < 1 || month > 12 || day < 1 || day > MonthDays(year, month))
    return false;
  p.Year = year;
  p.Month = month;
  p.Day = day;
  return true;
}

void CheckDateForm(const std::string& format) {
  int day = 0, month = 0, year = 0;
  for (std::size_t i = 0; i < format.size();) {
    if (format.compare(i, 4, "yyyy") == 0) {
      ++year;
      i += 4;
    } else if (format[i] == 'd' || format[i] == 'm') {
      ++(format[i] == 'd' ? day : month);
      i += format.compare(i, 2, std::string(2, format[i])) == 0 ? 2 : 1;
    } else if (std::isalnum(static_cast<unsigned char>(format[i]))) {
      throw Error("the date format '" + format + "' holds '" + format[i] +
                  "': it is written with dd, mm, yyyy and the characters between them");
    } else {
      ++i;
    }
  }
  if (day != 1 || month != 1 || year != 1)
    throw Error("the date format '" + format +
                "' must name the day (dd), the month (mm) and the year (yyyy) once each");
}

} // namespace tabulon
