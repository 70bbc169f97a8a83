// The spreadsheet's regional date and time notation, read once per component.
#include <string>

#include "tabulon/automation/constants.h"
#include "tabulon/data/format_settings.h"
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

// A date pattern in the notation of FormatSettings with its codes and its date separator
// ("/") replaced by the application's; quoted literals stay as they are.
std::string InApplicationCodes(const std::string& pattern, const std::string& dateSep,
                               const std::string& year, const std::string& month,
                               const std::string& day) {
  std::string out;
  bool quoted = false;
  for (const char ch : pattern) {
    if (ch == '"')
      quoted = !quoted;
    if (quoted || ch == '"') {
      out += ch;
      continue;
    }
    switch (ch) {
    case 'y':
    case 'Y': out += year; break;
    case 'm':
    case 'M': out += month; break;
    case 'd':
    case 'D': out += day; break;
    case '/': out += dateSep; break;
    default: out += ch;
    }
  }
  return out;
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

  // The report's one date form (as NOWDATE shows it), in the application's codes: the
  // column paste writes it only into cells that had no format.
  FDateFormat =
      InApplicationCodes(FormatSettings::FromLocale().ReportDateFormat, dateSep, year, month, day);
  FTimeFormat = Repeat(hour, 2) + timeSep + Repeat(minute, 2) + timeSep + Repeat(second, 2);
  FInternationalRead = true;
}

} // namespace tabulon
