// The spreadsheet's regional date and time notation, read once per component.
#include <string>

#include "tabulon/automation/constants.h"
#include "tabulon/report/tabulon.h"
#include "tabulon/util/error.h"

namespace tabulon {

namespace {

std::string AsText(const Variant& v) {
  switch (v.GetType()) {
  case Variant::Type::Text: return v.GetText();
  case Variant::Type::Integer: return std::to_string(v.GetInteger());
  case Variant::Type::Boolean: return v.GetBoolean() ? "TRUE" : "FALSE";
  default: return {};
  }
}

std::string Repeat(const std::string& code, int times) {
  std::string s;
  for (int i = 0; i < times; ++i)
    s += code;
  return s;
}

} // namespace

void TTabulon::ExcelInternationalGet() {
  if (FInternationalRead)
    return;
  if (IsReallyEmpty(Excel)) {
    throw Error("ExcelInternationalGet: You must open Template first (by calling Parse or by "
                "calling OpenTemplate+xParse or OpenBlankSheet)");
  }
  const auto code = [this](int index) { return AsText(Excel->International(index)); };
  const std::string dateSep = code(automation::xlDateSeparator);
  const std::string timeSep = code(automation::xlTimeSeparator);
  const std::string year = code(automation::xlYearCode);
  const std::string month = code(automation::xlMonthCode);
  const std::string day = code(automation::xlDayCode);
  const std::string hour = code(automation::xlHourCode);
  const std::string minute = code(automation::xlMinuteCode);
  const std::string second = code(automation::xlSecondCode);

  // Day first whatever the regional order: the column paste writes these formats only
  // into cells that had none, and any complete date notation reads back as a date.
  FDateFormat = Repeat(day, 2) + dateSep + Repeat(month, 2) + dateSep + Repeat(year, 4);
  FTimeFormat = Repeat(hour, 2) + timeSep + Repeat(minute, 2) + timeSep + Repeat(second, 2);
  FInternationalRead = true;
}

} // namespace tabulon
