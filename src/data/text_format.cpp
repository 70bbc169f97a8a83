// Values to text and back under one set of regional formats.
#include "tabulon/data/text_format.h"

#include "tabulon/util/strings.h"
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

namespace tabulon {
namespace {

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::string Padded(int value, int width) {
  // The width counts digits only and the sign goes in front of the zeros: -5 at width 2 becomes
  // "-05".
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(digits.size()) < width) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  }
  return value < 0 ? "-" + digits : digits;
}

bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix) {
  // at must not lie beyond the end of text, or the unsigned subtraction would wrap round. The
  // tokenizer calls this with an index inside the pattern.
  if (text.size() - at < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(text[at + i]) != AsciiLower(prefix[i])) {
      return false;
    }
  }
  return true;
}

// One element of a date-time pattern.
struct PatternToken {
  enum Kind { Literal, Year, Month, Day, Hour, Minute, Second, AmPm, DateSep, TimeSep } TokenKind;
  int Width = 0;          // run length of the letter (yy, mmmm, ...)
  int FractionDigits = 0; // seconds: digits after ".0", ".00", ".000"
  std::string Text;       // literal text; for AmPm the pattern's own spelling
};

// Works in two passes: the first cuts the pattern into tokens and takes each run of m as a month,
// the second turns some of those months into minutes once their neighbours are known.
std::vector<PatternToken> TokenizePattern(std::string_view p) {
  std::vector<PatternToken> tokens;
  auto literal = [&](std::string_view text) {
    // Neighbouring pieces of plain text are joined, so one literal token can hold several
    // characters that were scanned one at a time.
    if (!tokens.empty() && tokens.back().TokenKind == PatternToken::Literal) {
      tokens.back().Text += text;
    } else {
      tokens.push_back({PatternToken::Literal, 0, 0, std::string(text)});
    }
  };
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = AsciiLower(p[i]);
    // Besides returning the length of the run of the same letter, this moves i past it. The
    // branches that call it must not advance i again.
    auto run = [&]() {
      std::size_t j = i;
      while (j < p.size() && AsciiLower(p[j]) == c) {
        ++j;
      }
      const int width = static_cast<int>(j - i);
      i = j;
      return width;
    };
    if (p[i] == '"') {
      const std::size_t close = p.find('"', i + 1);
      // A quote that is never closed takes the rest of the pattern as literal text.
      const std::size_t end = close == std::string_view::npos ? p.size() : close;
      literal(p.substr(i + 1, end - i - 1));
      i = close == std::string_view::npos ? p.size() : close + 1;
    } else if (p[i] == '\\' && i + 1 < p.size()) {
      // The escaped character may take several bytes in UTF-8. Continuation bytes have the top
      // bits 10, so they are gathered here and the character is not cut apart.
      std::size_t len = 1;
      while (i + 1 + len < p.size() &&
             (static_cast<unsigned char>(p[i + 1 + len]) & 0xC0) == 0x80) {
        ++len;
      }
      literal(p.substr(i + 1, len));
      i += 1 + len;
    } else if (StartsWithNoCase(p, i, "am/pm")) {
      // Tested before the single letters; otherwise the "m" would be read as a month and the "/"
      // as a date separator. The stored length, 5 here and 3 for "a/p", later tells FormatDateTime
      // which form to write.
      tokens.push_back({PatternToken::AmPm, 0, 0, std::string(p.substr(i, 5))});
      i += 5;
    } else if (StartsWithNoCase(p, i, "a/p")) {
      tokens.push_back({PatternToken::AmPm, 0, 0, std::string(p.substr(i, 3))});
      i += 3;
    } else if (c == 'y') {
      tokens.push_back({PatternToken::Year, run(), 0, {}});
    } else if (c == 'm') {
      tokens.push_back({PatternToken::Month, run(), 0, {}});
    } else if (c == 'd') {
      tokens.push_back({PatternToken::Day, run(), 0, {}});
    } else if (c == 'h') {
      tokens.push_back({PatternToken::Hour, run(), 0, {}});
    } else if (c == 's') {
      PatternToken t{PatternToken::Second, run(), 0, {}};
      // Only a point followed by a zero belongs to the seconds; any other point is left for the
      // literal branch.
      if (i + 1 < p.size() && p[i] == '.' && p[i + 1] == '0') {
        std::size_t j = i + 1;
        while (j < p.size() && p[j] == '0') {
          ++j;
        }
        // Milliseconds are the finest unit, so at most three digits are kept, yet all zeros are
        // consumed: "ss.00000" acts like "ss.000".
        t.FractionDigits = static_cast<int>(std::min<std::size_t>(j - i - 1, 3));
        i = j;
      }
      tokens.push_back(t);
    } else if (p[i] == '/') {
      tokens.push_back({PatternToken::DateSep, 0, 0, {}});
      ++i;
    } else if (p[i] == ':') {
      tokens.push_back({PatternToken::TimeSep, 0, 0, {}});
      ++i;
    } else {
      literal(p.substr(i, 1));
      ++i;
    }
  }
  // m and mm mean minutes right after an hour or right before a second; literals and
  // separators in between do not count.
  auto isCode = [](const PatternToken& t) {
    return t.TokenKind != PatternToken::Literal && t.TokenKind != PatternToken::DateSep &&
           t.TokenKind != PatternToken::TimeSep;
  };
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    // Three or more letters always mean a month name. In "yyyy-mm-dd hh:mm" the first mm stands
    // between year and day and stays a month, the second follows the hour and becomes minutes.
    if (tokens[k].TokenKind != PatternToken::Month || tokens[k].Width > 2) {
      continue;
    }
    bool minute = false;
    // Walks back to the nearest code and stops there, whatever it is. The test before the
    // decrement keeps the unsigned index from wrapping at zero.
    for (std::size_t b = k; b-- > 0;) {
      if (isCode(tokens[b])) {
        minute = tokens[b].TokenKind == PatternToken::Hour;
        break;
      }
    }
    for (std::size_t a = k + 1; !minute && a < tokens.size(); ++a) {
      if (isCode(tokens[a])) {
        minute = tokens[a].TokenKind == PatternToken::Second;
        break;
      }
    }
    if (minute) {
      tokens[k].TokenKind = PatternToken::Minute;
    }
  }
  return tokens;
}

// Digits only, and no more than an int holds: the parts of outside text are unbounded.
bool ParseUnsigned(std::string_view text, int& value) {
  if (text.empty()) {
    return false;
  }
  value = 0;
  for (char c : text) {
    // The limit is checked before multiplying, since signed overflow is undefined. At 214748364 a
    // further 7 still fits and gives 2147483647; an 8 is refused.
    if (c < '0' || c > '9' || value > (std::numeric_limits<int>::max() - (c - '0')) / 10) {
      return false;
    }
    value = value * 10 + (c - '0');
  }
  return true;
}

int DaysInMonth(int year, int month) {
  static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // month must be 1 to 12, as it indexes the table. The century rule makes 1900 a common year and
  // 2000 a leap year.
  return month == 2 && leap ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// "hh:mm[:ss[.fff]]" into the parts.
bool ParseIsoTime(std::string_view text, DateTimeParts& parts) {
  const std::size_t colon = text.find(':');
  // The hour may have one or two digits, while minutes and seconds need exactly two. parts may be
  // partly filled when the result is false.
  if (colon == std::string_view::npos || !ParseUnsigned(text.substr(0, colon), parts.Hour) ||
      colon == 0 || colon > 2) {
    return false;
  }
  std::string_view rest = text.substr(colon + 1);
  const std::size_t colon2 = rest.find(':');
  // Without a second colon colon2 is npos, and substr then takes everything that is left as the
  // minutes.
  if (rest.substr(0, colon2).size() != 2 || !ParseUnsigned(rest.substr(0, colon2), parts.Minute)) {
    return false;
  }
  if (colon2 != std::string_view::npos) {
    std::string_view sec = rest.substr(colon2 + 1);
    const std::size_t dot = sec.find('.');
    if (sec.substr(0, dot).size() != 2 || !ParseUnsigned(sec.substr(0, dot), parts.Second)) {
      return false;
    }
    if (dot != std::string_view::npos) {
      std::string_view frac = sec.substr(dot + 1);
      int ignored = 0;
      // Parsed only to check that all characters are digits; nine of them still fit an int. The
      // value itself is worked out below, because leading zeros and length matter.
      if (frac.empty() || frac.size() > 9 || !ParseUnsigned(frac, ignored)) {
        return false;
      }
      double f = 0;
      double scale = 0.1;
      for (char c : frac) {
        // The first digit counts tenths, the next hundredths: ".25" becomes 250 milliseconds, not
        // 25.
        f += (c - '0') * scale;
        scale /= 10;
      }
      parts.Millisecond = static_cast<int>(std::lround(f * 1000));
    }
  }
  return parts.Hour < 24 && parts.Minute < 60 && parts.Second < 60;
}

} // namespace

std::string FloatToStr(double value, const FormatSettings& settings) {
  if (std::isnan(value)) {
    return "NAN";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-INF" : "INF";
  }
  // Negative zero compares equal to zero, so it loses its sign here. Zero also has no leading
  // digit for the steps below to build on.
  if (value == 0) {
    return "0";
  }
  // 15 significant digits, then the same choice between plain and scientific form as
  // the general format: scientific when the exponent is below -4 or 15 and more.
  char buffer[64];
  // One digit before the point and 14 after make the 15. Rounding there hides binary noise: 0.1 +
  // 0.2 comes out as "0.3".
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  const bool negative = text.front() == '-';
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') {
      digits += c;
    }
  }
  // Trailing zeros go, but one digit stays. The exponent still carries the magnitude, so 1200 is
  // held as "12" with exponent 3.
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
  }
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  std::string out = negative ? "-" : "";
  if (exponent < -4 || exponent >= 15) {
    out += digits[0];
    if (digits.size() > 1) {
      out += settings.DecimalSeparator;
      out.append(digits, 1);
    }
    out += 'E';
    out += std::to_string(exponent);
    return out;
  }
  if (exponent < 0) {
    out += '0';
    out += settings.DecimalSeparator;
    // The point is followed by one zero fewer than the exponent's size: 0.00123 has digits "123"
    // and exponent -3, so two zeros are written.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  const auto integerDigits = static_cast<std::size_t>(exponent + 1);
  // Zeros dropped above are put back when the digits end before the point: "12" with exponent 3
  // needs four integer digits and becomes "1200". "125" with exponent 1 is split into "12" and
  // "5".
  if (digits.size() <= integerDigits) {
    out += digits;
    out.append(integerDigits - digits.size(), '0');
  } else {
    out.append(digits, 0, integerDigits);
    out += settings.DecimalSeparator;
    out.append(digits, integerDigits);
  }
  return out;
}

std::string FormatDateTime(std::string_view pattern, TDateTime value,
                           const FormatSettings& settings) {
  const std::vector<PatternToken> tokens = TokenizePattern(pattern);
  const DateTimeParts parts = DecodeDateTime(value);
  // The marker usually stands after the hour, so the whole pattern is searched before anything is
  // written.
  bool twelveHour = false;
  for (const PatternToken& t : tokens) {
    twelveHour = twelveHour || t.TokenKind == PatternToken::AmPm;
  }
  // Day of the week from the whole day number; day 0 (30 December 1899) was a Saturday.
  const long long totalMs = std::llround(value.Serial * 86400000.0);
  long long day = totalMs / 86400000LL;
  // Integer division truncates toward zero, so a negative value with a part of a day left over
  // needs one step down to reach the day's start.
  if (totalMs % 86400000LL < 0) {
    --day;
  }
  // Day 0 gives 6, so the day name lists are read with Sunday at 0. The second modulo keeps the
  // index within 0 to 6 for negative days.
  const auto weekday = static_cast<std::size_t>(((day + 6) % 7 + 7) % 7);
  const auto month = static_cast<std::size_t>(parts.Month - 1);

  std::string out;
  for (const PatternToken& t : tokens) {
    switch (t.TokenKind) {
    case PatternToken::Literal: out += t.Text; break;
    case PatternToken::DateSep: out += settings.DateSeparator; break;
    case PatternToken::TimeSep: out += settings.TimeSeparator; break;
    case PatternToken::Year:
      // One or two letters give the last two digits, 2024 as "24"; longer runs give four. Adding
      // 100 keeps the remainder from being negative.
      out += t.Width <= 2 ? Padded(((parts.Year % 100) + 100) % 100, 2) : Padded(parts.Year, 4);
      break;
    case PatternToken::Month:
      if (t.Width == 1)
        out += std::to_string(parts.Month);
      else if (t.Width == 2)
        out += Padded(parts.Month, 2);
      else if (t.Width == 3)
        out += settings.ShortMonthNames[month];
      else if (t.Width == 4)
        out += settings.LongMonthNames[month];
      else
        out += settings.LongMonthNames[month].substr(0, 1);
      break;
    case PatternToken::Day:
      if (t.Width == 1)
        out += std::to_string(parts.Day);
      else if (t.Width == 2)
        out += Padded(parts.Day, 2);
      else if (t.Width == 3)
        out += settings.ShortDayNames[weekday];
      else
        out += settings.LongDayNames[weekday];
      break;
    case PatternToken::Hour: {
      int hour = parts.Hour;
      if (twelveHour) {
        // On the 12-hour clock both midnight and noon show as 12, and 13 shows as 1.
        hour %= 12;
        if (hour == 0) {
          hour = 12;
        }
      }
      out += t.Width == 1 ? std::to_string(hour) : Padded(hour, 2);
      break;
    }
    case PatternToken::Minute:
      out += t.Width == 1 ? std::to_string(parts.Minute) : Padded(parts.Minute, 2);
      break;
    case PatternToken::Second:
      out += t.Width == 1 ? std::to_string(parts.Second) : Padded(parts.Second, 2);
      if (t.FractionDigits > 0) {
        out += settings.DecimalSeparator;
        // The digits are cut, not rounded, after padding to three: 45 ms with ".00" shows as "04".
        out += Padded(parts.Millisecond, 3).substr(0, static_cast<std::size_t>(t.FractionDigits));
      }
      break;
    case PatternToken::AmPm: {
      const bool pm = parts.Hour >= 12;
      if (t.Text.size() == 5) {
        out += pm ? settings.TimePMString : settings.TimeAMString;
      } else {
        // A/P keeps the letter case the pattern was written in.
        out += pm ? t.Text[2] : t.Text[0];
      }
      break;
    }
    }
  }
  return out;
}

std::string DateToStr(TDateTime value, const FormatSettings& settings) {
  return FormatDateTime(settings.ShortDateFormat, value, settings);
}

std::string TimeToStr(TDateTime value, const FormatSettings& settings) {
  return FormatDateTime(settings.LongTimeFormat, value, settings);
}

std::string DateTimeToStr(TDateTime value, const FormatSettings& settings) {
  const DateTimeParts parts = DecodeDateTime(value);
  std::string text = DateToStr(value, settings);
  // A value exactly at midnight shows the date alone; a single millisecond is enough to bring the
  // time in.
  if (parts.Hour != 0 || parts.Minute != 0 || parts.Second != 0 || parts.Millisecond != 0) {
    text += ' ';
    text += TimeToStr(value, settings);
  }
  return text;
}

std::string BoolToStr(bool value) {
  return value ? "True" : "False";
}

std::string VarToStr(const Variant& value, const FormatSettings& settings) {
  switch (value.GetType()) {
  case Variant::Type::Empty:
  // Empty and Null both become empty text, so the result no longer tells them apart from an empty
  // string.
  case Variant::Type::Null: return {};
  case Variant::Type::Boolean: return BoolToStr(value.GetBoolean());
  case Variant::Type::Integer: return std::to_string(value.GetInteger());
  case Variant::Type::Number: return FloatToStr(value.GetNumber(), settings);
  case Variant::Type::DateTime: return DateTimeToStr(value.GetDateTime(), settings);
  case Variant::Type::Text: return value.GetText();
  case Variant::Type::Error: return CellErrorText(value.GetError());
  case Variant::Type::Bytes: {
    const Variant::Bytes& bytes = value.GetBytes();
    return std::string(bytes.begin(), bytes.end());
  }
  }
  return {};
}

bool TryStrToFloat(std::string_view text, double& value, const FormatSettings& settings) {
  text = Trim(text);
  std::string normal;
  // An empty separator must not be searched for, since find would report it at position 0. With
  // "." there is nothing to replace.
  const std::size_t at = settings.DecimalSeparator.empty() || settings.DecimalSeparator == "."
                             ? std::string_view::npos
                             : text.find(settings.DecimalSeparator);
  if (at == std::string_view::npos) {
    normal = text;
  } else {
    // Only the first separator is replaced. With a comma as separator "1,5,2" becomes "1.5,2" and
    // is refused below, while "1.5" is still accepted.
    normal.append(text.substr(0, at));
    normal += '.';
    normal.append(text.substr(at + settings.DecimalSeparator.size()));
  }
  std::string_view s = normal;
  bool negative = false;
  // from_chars does not take a leading plus, so the sign is removed here and applied at the end. A
  // second sign then fails the first-character test.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // from_chars would also take "inf" and "nan"; a number here starts with a digit or a
  // decimal point followed by one.
  if (s.empty() || !((s[0] >= '0' && s[0] <= '9') ||
                     (s[0] == '.' && s.size() > 1 && s[1] >= '0' && s[1] <= '9'))) {
    return false;
  }
  double parsed = 0;
  const auto result = std::from_chars(s.data(), s.data() + s.size(), parsed);
  // The whole text has to be used up, so "12abc" is refused, as is a number out of the range of
  // double. value is written only on success.
  if (result.ec != std::errc() || result.ptr != s.data() + s.size()) {
    return false;
  }
  value = negative ? -parsed : parsed;
  return true;
}

bool TryParseIsoDateTime(std::string_view text, TDateTime& value) {
  text = Trim(text);
  DateTimeParts parts;
  // The dashes decide between the two forms: a date with an optional time, or a time alone. The
  // length test comes first so that both positions exist.
  if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
    // The order of the tests matters: DaysInMonth is reached only once the month is known to be 1
    // to 12. "2023-02-29" is refused, "2024-02-29" passes.
    if (!ParseUnsigned(text.substr(0, 4), parts.Year) ||
        !ParseUnsigned(text.substr(5, 2), parts.Month) ||
        !ParseUnsigned(text.substr(8, 2), parts.Day) || parts.Month < 1 || parts.Month > 12 ||
        parts.Day < 1 || parts.Day > DaysInMonth(parts.Year, parts.Month)) {
      return false;
    }
    std::string_view rest = text.substr(10);
    if (!rest.empty()) {
      // After the date comes one blank or "T" and then a complete time, so a lone trailing "T" is
      // refused, and so is a zone suffix such as "Z".
      if ((rest[0] != ' ' && rest[0] != 'T') || !ParseIsoTime(rest.substr(1), parts)) {
        return false;
      }
    }
  } else {
    // For a time alone the date fields keep the defaults of DateTimeParts.
    parts.Hour = parts.Minute = parts.Second = 0;
    if (!ParseIsoTime(text, parts)) {
      return false;
    }
  }
  value = EncodeDateTime(parts);
  return true;
}

} // namespace tabulon
