// The built-in date and time functions, on the serial-number scale.
#include "spreadsheet/formula/evaluator_internal.h"

#include <cmath>

namespace tabulon::spreadsheet::formula::detail {

// Converts between calendar or clock parts and serial numbers, whose whole part counts days and
// whose fraction is the time of day. FnDate and FnTime build serials, FnDatePart takes them apart,
// and FnToday and FnNow read the clock held by FContext. Arguments come through NumArg, and the
// first one that fails ends the function with its error.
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
  // Checked on the doubles, because converting one too large for the integer type is undefined. A
  // month of 14 passes here and is left to DateSerial.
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
  // Parts are truncated singly and only the total must not be negative: hour 1 with minute -30
  // gives 1800 seconds.
  const double seconds = std::trunc(*h) * 3600 + std::trunc(*m) * 60 + std::trunc(*s);
  if (seconds < 0)
    return Variant(CellError::Num);
  // Whole days drop out: 25 hours is 90000 seconds, which leaves 3600 / 86400.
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
    // Rounds to the nearest second, so that 43199.9999 reads as 12:00:00 and not 11:59:59.
    const double seconds = std::floor((*serial - std::floor(*serial)) * 86400 + 0.5);
    // Rounding can reach 86400, which wraps to midnight.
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
    const auto day = static_cast<long long>(std::floor(*serial));
    // Serial 1 counts as a Sunday: 1 in type 1, 7 in type 2, 6 in type 3.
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
