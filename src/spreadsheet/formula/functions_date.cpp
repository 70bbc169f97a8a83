// The built-in date and time functions, on the serial-number scale.
#include "spreadsheet/formula/evaluator_internal.h"

#include <cmath>
#include <set>

namespace tabulon::spreadsheet::formula::detail {

namespace {

// Day of the week of a serial, 0 for Sunday; serial 1 is a Sunday as the spreadsheet
// counts (its 29 February 1900 shifts the days before March 1900).
int DayOfWeek(double serial) {
  // Adding 6 puts serial 1 at 7 % 7 = 0, Sunday, and serial 0 at 6, Saturday. It also keeps the
  // dividend non-negative for small serials, since % on a negative number would give a negative
  // day.
  return static_cast<int>(static_cast<long long>(serial + 6) % 7);
}

// The year and month `months` after the given ones; false outside years 1900 to 9999.
bool AddMonths(int& year, int& month, double months) {
  // Counts months from year 0, so the floor below carries or borrows whole years. November 2023
  // plus 3 is 24289, which splits into year 2024 and remainder 1, February; January 2024 minus 1
  // is 24287, December 2023.
  const double total = year * 12.0 + (month - 1) + months;
  const double y = std::floor(total / 12);
  // The year and month are left untouched on this path, because both are written only after the
  // check.
  if (y < 1900 || y > 9999)
    return false;
  year = static_cast<int>(y);
  month = static_cast<int>(total - y * 12) + 1;
  return true;
}

// Within years 1900 to 9999; February 1900 has the spreadsheet's 29 days.
int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The Gregorian rule leaves 1900 out as a century year, so it is added by hand to match the
  // serial scale.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 || year == 1900;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The serial of a date that lies within the calendar (-1 where none is).
double SerialOf(std::int64_t year, std::int64_t month, std::int64_t day) {
  return DateSerial(year, month, day).value_or(-1);
}

} // namespace

// Moves the start by whole months through AddMonths, then picks a day in the month reached. The
// arguments are read in order, so when several are bad the first one decides the error.
Value Evaluator::FnMonthShift(const Node& node, bool endOfMonth) {
  CellError error = CellError::Value;
  const auto start = NumArg(node, 0, error);
  if (!start)
    return Variant(error);
  const auto months = NumArg(node, 1, error);
  if (!months)
    return Variant(error);
  if (*start < 0 || std::fabs(*months) > 1e6)
    return Variant(CellError::Num);
  int year, month, day;
  // The time of day is dropped here, so the result is a whole serial.
  SerialDate(std::floor(*start), year, month, day);
  // A fraction of a month is cut toward zero: 1.9 moves by 1 and -1.9 by -1.
  if (!AddMonths(year, month, std::trunc(*months)))
    return Variant(CellError::Num);
  // The month's last day, or the same day of the month as the start, when there is one.
  const int last = DaysInMonth(year, month);
  // The minimum keeps the day inside a shorter month: 31 January 2023 plus one month takes min(31,
  // 28), 28 February.
  const double serial = SerialOf(year, month, endOfMonth ? last : std::min(day, last));
  if (serial < 0)
    return Variant(CellError::Num);
  return Variant(serial);
}

// Counts Monday to Friday with both end dates included, then takes off the holidays. Dates given
// in reverse order yield the same count with a minus sign.
Value Evaluator::FnNetworkDays(const Node& node) {
  CellError error = CellError::Value;
  const auto first = NumArg(node, 0, error);
  if (!first)
    return Variant(error);
  const auto last = NumArg(node, 1, error);
  if (!last)
    return Variant(error);
  double from = std::floor(*first), to = std::floor(*last);
  if (from < 0 || to < 0 || from > 3e6 || to > 3e6)
    return Variant(CellError::Num);
  // The sign has to be taken before the swap, which destroys the original order.
  const double sign = from > to ? -1 : 1;
  if (from > to)
    std::swap(from, to);
  // A set of whole days, so a holiday listed twice, or at two times of the same day, is subtracted
  // once.
  std::set<double> holidays;
  if (HasArg(node, 2)) {
    std::vector<double> days;
    if (auto e = CollectNumbersOf(Arg(node, 2), days))
      return Variant(*e);
    for (double d : days)
      holidays.insert(std::floor(d));
  }
  auto weekday = [](double serial) {
    const int d = DayOfWeek(serial);
    return d != 0 && d != 6;
  };
  // Each full week holds five workdays whatever day it starts on, so only the remainder is walked.
  // From serial 2 (Monday) to 10 (Tuesday) the span is 9: one week gives 5, then days 9 and 10 add
  // 2, for 7.
  const double span = to - from + 1;
  const double weeks = std::floor(span / 7);
  double count = weeks * 5;
  for (double d = from + weeks * 7; d <= to; ++d)
    count += weekday(d) ? 1 : 0;
  // A holiday outside the range or on a weekend was not counted above, so it must not be
  // subtracted either.
  for (double h : holidays)
    if (h >= from && h <= to && weekday(h))
      --count;
  return Variant(sign * count);
}

Value Evaluator::FnWeekNum(const Node& node, bool iso) {
  CellError error = CellError::Value;
  const auto value = NumArg(node, 0, error);
  if (!value)
    return Variant(error);
  double type = 1;
  // The ISO form takes no type argument, so a second one is not even read.
  if (!iso && HasArg(node, 1)) {
    const auto t = NumArg(node, 1, error);
    if (!t)
      return Variant(error);
    type = std::trunc(*t);
  }
  if (*value < 0)
    return Variant(CellError::Num);
  const double serial = std::floor(*value);
  if (iso || type == 21) {
    // The week of the year that holds this week's Thursday; weeks begin on Monday.
    const double thursday = serial - (DayOfWeek(serial) + 6) % 7 + 3;
    int year, month, day;
    // The year is taken from the Thursday, not from the date itself, so days around New Year may
    // belong to a neighbouring year. Sunday 1 January 2023 has its Thursday on 29 December 2022,
    // 362 days after that year's first day, which gives week 52.
    SerialDate(thursday, year, month, day);
    return Variant(std::floor((thursday - std::max(SerialOf(year, 1, 1), 0.0)) / 7) + 1);
  }
  // The first day of the week: Sunday for 1 and 17, Monday for 2 and 11, and so on.
  int firstDay;
  if (type == 1 || type == 17)
    firstDay = 0;
  else if (type == 2)
    firstDay = 1;
  else if (type >= 11 && type <= 16)
    firstDay = static_cast<int>(type) - 10;
  else
    return Variant(CellError::Num);
  int year, month, day;
  SerialDate(serial, year, month, day);
  const double jan1 = std::max(SerialOf(year, 1, 1), 0.0);
  // How many days 1 January lies past the start of its own week. For a year beginning on Sunday
  // with weeks from Monday it is (0 - 1 + 7) % 7 = 6, so 1 January is in week 1 and 2 January, at
  // (1 + 6) / 7, opens week 2.
  const int offset = (DayOfWeek(jan1) - firstDay + 7) % 7;
  return Variant(std::floor((serial - jan1 + offset) / 7) + 1);
}

// Splits both dates into parts and lets the unit, in either case, choose what is counted. A start
// after the end is an error, and the branches below rely on that order.
Value Evaluator::FnDateDif(const Node& node) {
  CellError error = CellError::Value;
  const auto first = NumArg(node, 0, error);
  if (!first)
    return Variant(error);
  const auto last = NumArg(node, 1, error);
  if (!last)
    return Variant(error);
  const auto unitText = TextArg(node, 2, error);
  if (!unitText)
    return Variant(error);
  const double from = std::floor(*first), to = std::floor(*last);
  if (from < 0 || from > to)
    return Variant(CellError::Num);
  int y1, m1, d1, y2, m2, d2;
  SerialDate(from, y1, m1, d1);
  SerialDate(to, y2, m2, d2);
  const std::string unit = UpperCase(*unitText);
  // One month to take off when the last one is not complete: 15 January to 14 March is 2 - 1 = 1
  // month.
  const int shortMonth = d2 < d1 ? 1 : 0;
  if (unit == "D")
    return Variant(to - from);
  if (unit == "M")
    return Variant(static_cast<double>((y2 - y1) * 12 + m2 - m1 - shortMonth));
  if (unit == "Y")
    return Variant(static_cast<double>(y2 - y1 - ((m2 < m1 || (m2 == m1 && d2 < d1)) ? 1 : 0)));
  // Whole months with the years left out. The lowest difference is 1 - 12 - 1 = -12, so adding 12
  // keeps the dividend from going negative; 20 November to 10 February gives -10 + 12 = 2.
  if (unit == "YM")
    return Variant(static_cast<double>((m2 - m1 - shortMonth + 12) % 12));
  if (unit == "MD") {
    if (d2 >= d1)
      return Variant(static_cast<double>(d2 - d1));
    // From the first date's day in the month before the second date's month.
    return Variant(to - SerialOf(y2, m2 - 1, d1));
  }
  if (unit == "YD") {
    double anniversary = SerialOf(y2, m1, d1);
    // The anniversary in the end year may still lie ahead, and then the one before counts. As the
    // start is not after the end, that earlier year is never before the start's year. From 15
    // November to 10 January is 56 days.
    if (anniversary > to)
      anniversary = SerialOf(y2 - 1, m1, d1);
    return Variant(to - anniversary);
  }
  return Variant(CellError::Num);
}

// The end date comes first, and an earlier end gives a negative count. Each side is floored on its
// own, so 10.1 against 9.9 is one day.
Value Evaluator::FnDays(const Node& node) {
  CellError error = CellError::Value;
  const auto last = NumArg(node, 0, error);
  if (!last)
    return Variant(error);
  const auto first = NumArg(node, 1, error);
  if (!first)
    return Variant(error);
  return Variant(std::floor(*last) - std::floor(*first));
}

Value Evaluator::FnDate(const Node& node) {
  CellError error = CellError::Value;
  const auto y = NumArg(node, 0, error);
  if (!y)
    return Variant(error);
  const auto m = NumArg(node, 1, error);
  if (!m)
    return Variant(error);
  const auto d = NumArg(node, 2, error);
  if (!d)
    return Variant(error);
  // The bounds must come before the casts: converting a double too large for the integer type is
  // undefined behaviour.
  if (std::fabs(*y) > 1e6 || std::fabs(*m) > 1e7 || std::fabs(*d) > 1e8)
    return Variant(CellError::Num);
  const auto serial = DateSerial(static_cast<std::int64_t>(std::trunc(*y)),
                                 static_cast<std::int64_t>(std::trunc(*m)),
                                 static_cast<std::int64_t>(std::trunc(*d)));
  if (!serial)
    return Variant(CellError::Num);
  return Variant(*serial);
}

Value Evaluator::FnTime(const Node& node) {
  CellError error = CellError::Value;
  const auto h = NumArg(node, 0, error);
  if (!h)
    return Variant(error);
  const auto m = NumArg(node, 1, error);
  if (!m)
    return Variant(error);
  const auto s = NumArg(node, 2, error);
  if (!s)
    return Variant(error);
  // Parts may exceed their usual range or be negative, since only the total matters: 25 hours and
  // -30 minutes make 88200 seconds, which wraps to 1800, half past midnight.
  const double seconds = std::trunc(*h) * 3600 + std::trunc(*m) * 60 + std::trunc(*s);
  if (seconds < 0)
    return Variant(CellError::Num);
  return Variant(std::fmod(seconds, 86400) / 86400);
}

Value Evaluator::FnToday(const Node&) {
  return Variant(std::floor(FContext.Now().Serial));
}

Value Evaluator::FnNow(const Node&) {
  return Variant(FContext.Now().Serial);
}

Value Evaluator::FnDatePart(const Node& node, Fn fn) {
  CellError error = CellError::Value;
  const auto serial = NumArg(node, 0, error);
  if (!serial)
    return Variant(error);
  if (*serial < 0)
    return Variant(CellError::Num);
  if (fn == Fn::Hour || fn == Fn::Minute || fn == Fn::Second) {
    // Rounds to the nearest second, as a time stored as a fraction of a day is seldom exact and a
    // plain floor could show 11:59:59 for noon.
    const double seconds = std::floor((*serial - std::floor(*serial)) * 86400 + 0.5);
    // Rounding can reach 86400 in the last half second of a day; the remainder turns that into 0,
    // so the hour never reads 24.
    const double s = std::fmod(seconds, 86400);
    if (fn == Fn::Hour)
      return Variant(std::floor(s / 3600));
    if (fn == Fn::Minute)
      return Variant(std::floor(std::fmod(s, 3600) / 60));
    return Variant(std::fmod(s, 60));
  }
  if (fn == Fn::Weekday) {
    double type = 1;
    if (HasArg(node, 1)) {
      const auto t = NumArg(node, 1, error);
      if (!t)
        return Variant(error);
      type = std::trunc(*t);
    }
    // Serial 1, a Sunday, gives 1 under type 1 (Sunday first), 7 under type 2 (Monday first) and 6
    // under type 3 (Monday as 0).
    const auto day = static_cast<long long>(std::floor(*serial));
    if (type == 1)
      return Variant(static_cast<double>((day + 6) % 7 + 1));
    if (type == 2)
      return Variant(static_cast<double>((day + 5) % 7 + 1));
    if (type == 3)
      return Variant(static_cast<double>((day + 5) % 7));
    return Variant(CellError::Num);
  }
  int year, month, day;
  SerialDate(*serial, year, month, day);
  return Variant(static_cast<double>(fn == Fn::Year ? year : fn == Fn::Month ? month : day));
}

} // namespace tabulon::spreadsheet::formula::detail
