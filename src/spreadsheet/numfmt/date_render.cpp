// Rendering serial date-times through date/time sections, on the spreadsheet's 1900 date
// system, and text values through text sections.
#include <cmath>
#include <string>

#include "spreadsheet/numfmt/format_code.h"
#include "tabulon/util/datetime.h"

namespace tabulon::spreadsheet::numfmt {
namespace {

// The last day the spreadsheet can show: 31 December 9999.
constexpr long long kLastSerialDay = 2958465;

struct CalendarDay {
  int Year = 1900;
  int Month = 1;
  int Day = 0;
};

// The spreadsheet's 1900 system counts 1900 as a leap year: serial 60 is 29 February 1900
// and the serials before it are one day earlier than the proleptic calendar; serial 0 shows
// as 0 January 1900.
CalendarDay SerialDay(long long days) {
  if (days == 0) {
    return {1900, 1, 0};
  }
  if (days == 60) {
    return {1900, 2, 29};
  }
  const DateTimeParts p =
      DecodeDateTime(TDateTime{static_cast<double>(days < 60 ? days + 1 : days)});
  return {p.Year, p.Month, p.Day};
}

void AppendPadded(std::string& out, long long value, int width) {
  const std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) {
    out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  }
  out += digits;
}

// The first character (code point) of a UTF-8 text.
std::string FirstCharacter(const std::string& text) {
  if (text.empty()) {
    return {};
  }
  std::size_t len = 1;
  while (len < text.size() && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) {
    ++len;
  }
  return text.substr(0, len);
}

} // namespace

std::string RenderDateTimeSection(const Section& s, double serial, const FormatSettings& settings) {
  if (!(serial >= 0.0) || serial >= static_cast<double>(kLastSerialDay + 1)) {
    return std::string(kNoDateText);
  }
  long long unitsPerSecond = 1;
  for (int i = 0; i < s.SubSecondDigits; ++i) {
    unitsPerSecond *= 10;
  }
  const long long unitsPerDay = 86400 * unitsPerSecond;
  // Times are rounded to the smallest unit shown (the second, or its shown fraction) before
  // they are split, so 10:29:59.6 shows 10:30; a date alone is the day the serial is in,
  // taken to the millisecond so that a computed midnight a hair short stays that midnight.
  long long total = 0;
  if (s.ShowsTime) {
    total = std::llround(serial * static_cast<double>(unitsPerDay));
  } else {
    total = std::llround(serial * 86400000.0) / 86400000 * unitsPerDay;
  }
  const long long days = total / unitsPerDay;
  if (days > kLastSerialDay) {
    return std::string(kNoDateText);
  }
  const long long ofDay = total % unitsPerDay;
  const long long fraction = ofDay % unitsPerSecond;
  const long long secondOfDay = ofDay / unitsPerSecond;
  const long long totalSeconds = total / unitsPerSecond;
  const int hour = static_cast<int>(secondOfDay / 3600);
  const int minute = static_cast<int>(secondOfDay / 60 % 60);
  const int second = static_cast<int>(secondOfDay % 60);
  const CalendarDay date = SerialDay(days);
  const auto weekday = static_cast<std::size_t>((days + 6) % 7); // serial 1 is a Sunday

  std::string out;
  for (const Token& t : s.Tokens) {
    if (AppendLiteral(out, t)) {
      continue;
    }
    switch (t.Kind) {
    case TokenKind::Year:
      AppendPadded(out, t.Width == 2 ? date.Year % 100 : date.Year, t.Width);
      break;
    case TokenKind::Month: {
      const auto m = static_cast<std::size_t>(date.Month - 1);
      switch (t.Width) {
      case 1:
      case 2: AppendPadded(out, date.Month, t.Width); break;
      case 3: out += settings.ShortMonthNames[m]; break;
      case 4: out += settings.LongMonthNames[m]; break;
      default: out += FirstCharacter(settings.LongMonthNames[m]); break;
      }
      break;
    }
    case TokenKind::Day:
      switch (t.Width) {
      case 1:
      case 2: AppendPadded(out, date.Day, t.Width); break;
      case 3: out += settings.ShortDayNames[weekday]; break;
      default: out += settings.LongDayNames[weekday]; break;
      }
      break;
    case TokenKind::Hour: {
      int h = hour;
      if (s.TwelveHour) {
        h = hour % 12 == 0 ? 12 : hour % 12;
      }
      AppendPadded(out, h, t.Width);
      break;
    }
    case TokenKind::Minute: AppendPadded(out, minute, t.Width); break;
    case TokenKind::Second: AppendPadded(out, second, t.Width); break;
    case TokenKind::ElapsedHours: AppendPadded(out, totalSeconds / 3600, t.Width); break;
    case TokenKind::ElapsedMinutes: AppendPadded(out, totalSeconds / 60, t.Width); break;
    case TokenKind::ElapsedSeconds: AppendPadded(out, totalSeconds, t.Width); break;
    case TokenKind::AmPm:
      if (t.Text == "AM/PM") {
        out += hour < 12 ? settings.TimeAMString : settings.TimePMString;
      } else {
        out += hour < 12 ? t.Text[0] : t.Text[2];
      }
      break;
    case TokenKind::SubSecond: {
      std::string digits;
      AppendPadded(digits, fraction, s.SubSecondDigits);
      out += settings.DecimalSeparator;
      out.append(digits, 0, static_cast<std::size_t>(t.Width));
      break;
    }
    case TokenKind::DateSeparator: out += settings.DateSeparator; break;
    case TokenKind::TimeSeparator: out += settings.TimeSeparator; break;
    default: break;
    }
  }
  return out;
}

std::string RenderTextSection(const Section& s, const std::string& text) {
  std::string out;
  for (const Token& t : s.Tokens) {
    if (t.Kind == TokenKind::TextValue) {
      out += text;
    } else {
      AppendLiteral(out, t);
    }
  }
  return out;
}

} // namespace tabulon::spreadsheet::numfmt
