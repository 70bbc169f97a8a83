// The reading of typed text: numbers, percentages, dates, times, Booleans, errors,
// formulas and texts, in the regional notation of the application.
#include "spreadsheet/ops/typed_input.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "tabulon/util/datetime.h"
#include "tabulon/util/strings.h"

namespace tabulon::spreadsheet::ops {
namespace {

// Turns typed text into a value, its kind and an implied number format by trying readers in a
// fixed order. ReadTypedInput settles formulas and apostrophe texts on the raw string, then trims
// blanks and tries Boolean, error, number, date, time and finally a date followed by a time. A
// reader returns nullopt when the text does not fit its form, which lets the next one try; what
// none accepts becomes a text. Dates and times come out as serial numbers, a time being a fraction
// of a day, so the two can be added.
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// An empty prefix counts as no match, so a separator left empty in the settings is ignored. The
// splitting loops advance by the separator's size and rely on this.
bool StartsWith(std::string_view s, std::string_view prefix) {
  return !prefix.empty() && s.substr(0, prefix.size()) == prefix;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// Value already carries the sign and the division by 100. The flags record how the number was
// written, from which ReadTypedInput picks a format: "12.5%" gives 0.125 with Percent and Decimals
// set, hence "0.00%".
struct NumberReading {
  double Value = 0;
  bool Percent = false;
  bool Grouped = false;
  bool Decimals = false;
  bool Exponent = false;
};

// Copies the digits into `plain` without group separators and with "." as the decimal point, the
// notation std::from_chars expects in any region. With "," for thousands and "." for decimals,
// "(1,234.50)" becomes "1234.50" and then -1234.5.
std::optional<NumberReading> ReadNumber(std::string_view s, const FormatSettings& fs) {
  NumberReading r;
  bool negative = false;
  // Parentheses come off before the percent sign, so "(5%)" reads as -0.05 while "(5)%" is not a
  // number.
  if (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
    negative = true;
    s = Trim(s.substr(1, s.size() - 2));
  }
  if (!s.empty() && s.back() == '%') {
    r.Percent = true;
    s = Trim(s.substr(0, s.size() - 1));
  } else if (!s.empty() && s.front() == '%') {
    r.Percent = true;
    s = Trim(s.substr(1));
  }
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    // Parentheses already mean negative, so a sign inside them, as in "(-5)", is refused.
    if (negative) {
      return std::nullopt;
    }
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  std::string plain;
  std::size_t i = 0;
  std::size_t groupDigits = 0;
  std::size_t intDigits = 0;
  const std::string& ts = fs.ThousandSeparator;
  const std::string& ds = fs.DecimalSeparator;
  // If both separators are the same, the character is read as the decimal one.
  const bool useGroups = !ts.empty() && ts != ds;
  while (i < s.size()) {
    if (IsDigit(s[i])) {
      plain.push_back(s[i]);
      ++i;
      ++intDigits;
      ++groupDigits;
    } else if (useGroups && intDigits > 0 && StartsWith(s.substr(i), ts)) {
      // A group separator needs 1 to 3 digits before the first one and exactly 3
      // between the later ones.
      if ((r.Grouped && groupDigits != 3) || (!r.Grouped && groupDigits > 3)) {
        return std::nullopt;
      }
      r.Grouped = true;
      groupDigits = 0;
      i += ts.size();
    } else {
      break;
    }
  }
  // The loop checks a group only when another separator follows, so the last group is checked
  // here: "1,234" passes, "1,23" and "1," do not.
  if (r.Grouped && groupDigits != 3) {
    return std::nullopt;
  }
  std::size_t fracDigits = 0;
  if (i < s.size() && StartsWith(s.substr(i), ds)) {
    i += ds.size();
    plain.push_back('.');
    while (i < s.size() && IsDigit(s[i])) {
      plain.push_back(s[i]);
      ++i;
      ++fracDigits;
    }
    r.Decimals = fracDigits > 0;
  }
  // Digits on one side of the decimal separator are enough: "5." and ".5" pass, a lone "." does
  // not.
  if (intDigits + fracDigits == 0) {
    return std::nullopt;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    std::string exponent = "e";
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
      exponent.push_back(s[j]);
      ++j;
    }
    const std::size_t digitsStart = j;
    while (j < s.size() && IsDigit(s[j])) {
      exponent.push_back(s[j]);
      ++j;
    }
    if (j == digitsStart) {
      return std::nullopt;
    }
    plain += exponent;
    r.Exponent = true;
    i = j;
  }
  // Leftover characters mean this is no number, which leaves "1/2" for ReadDate.
  if (i != s.size()) {
    return std::nullopt;
  }
  double value = 0;
  const auto result = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  // A value beyond the range of double, such as "1e999", is refused and not turned into infinity.
  if (result.ec != std::errc() || !std::isfinite(value)) {
    return std::nullopt;
  }
  if (r.Percent) {
    value /= 100.0;
  }
  r.Value = negative ? -value : value;
  return r;
}

// Accepts digits alone, without sign or blanks. The digit limit, at most 4 among the callers, also
// keeps the int from overflowing.
std::optional<int> ReadInt(std::string_view s, std::size_t maxDigits) {
  if (s.empty() || s.size() > maxDigits) {
    return std::nullopt;
  }
  int value = 0;
  for (char c : s) {
    if (!IsDigit(c)) {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

// Needs a month from 1 to 12, as it indexes the table; DateSerial tests the month before calling.
// The century rule gives February 1900 28 days.
int DaysInMonth(int year, int month) {
  static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// Two digits pivot at 30: "29" is 2029 and "30" is 1930. Years of one or three digits are refused.
std::optional<int> FullYear(std::string_view text) {
  const auto year = ReadInt(text, 4);
  if (!year || (text.size() != 2 && text.size() != 4)) {
    return std::nullopt;
  }
  if (text.size() == 2) {
    return *year < 30 ? 2000 + *year : 1900 + *year;
  }
  return *year;
}

// Checks the whole date before encoding, so a day such as 31 April is refused instead of rolling
// into the next month.
std::optional<double> DateSerial(int year, int month, int day) {
  if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return std::nullopt;
  }
  return EncodeDateTime({year, month, day}).Serial;
}

int CurrentYear() {
  return DecodeDateTime(Now()).Year;
}

std::optional<int> MonthByName(std::string_view name, const FormatSettings& fs) {
  for (int m = 0; m < 12; ++m) {
    if (AsciiSameText(name, fs.ShortMonthNames[static_cast<std::size_t>(m)]) ||
        AsciiSameText(name, fs.LongMonthNames[static_cast<std::size_t>(m)])) {
      return m + 1;
    }
  }
  return std::nullopt;
}

struct DateReading {
  double Serial = 0;
  std::string Format;
};

// The order of day, month and year in the short date format: a permutation of "dmy".
std::string DateOrder(const FormatSettings& fs) {
  std::string order;
  for (char c : fs.ShortDateFormat) {
    // Setting bit 0x20 lowers ASCII letters, and repeats are skipped, so "dd.mm.yyyy" gives "dmy"
    // and "M/d/yyyy" gives "mdy". A format lacking one of the three falls back to "mdy".
    const char l = static_cast<char>(c | 0x20);
    if ((l == 'd' || l == 'm' || l == 'y') && order.find(l) == std::string::npos) {
      order.push_back(l);
    }
  }
  return order.size() == 3 ? order : "mdy";
}

// The parts are views into `s` and are not empty, so callers may look at their first character.
// `named` is set by any non-digit inside a part, which hints at a month name but does not prove
// one. "Jan 15, 2024" gives "Jan", "15" and "2024"; the blank after the comma adds no part. An
// empty result means the text is malformed.
std::vector<std::string_view> SplitDate(std::string_view s, const FormatSettings& fs, bool& named) {
  std::vector<std::string_view> parts;
  named = false;
  std::size_t start = 0;
  auto isSeparator = [&](std::size_t i, std::size_t& width) {
    width = 1;
    if (s[i] == '/' || s[i] == '-' || s[i] == ' ' || s[i] == ',') {
      return true;
    }
    if (StartsWith(s.substr(i), fs.DateSeparator)) {
      width = fs.DateSeparator.size();
      return true;
    }
    return false;
  };
  std::size_t i = 0;
  // Runs one step past the last character, so the end of the text closes the last part as a
  // separator would.
  while (i <= s.size()) {
    std::size_t width = 0;
    if (i == s.size() || isSeparator(i, width)) {
      if (i > start) {
        parts.push_back(s.substr(start, i - start));
      } else if (i < s.size() && s[i] != ' ' && s[i] != ',') {
        return {}; // two separators in a row
      }
      if (i == s.size()) {
        break;
      }
      i += width;
      start = i;
    } else {
      if (!IsDigit(s[i])) {
        named = true;
      }
      ++i;
    }
  }
  // A comma separates only the parts of a date written with a month name.
  if (!named && s.find(',') != std::string_view::npos) {
    return {};
  }
  return parts;
}

std::optional<DateReading> ReadDate(std::string_view s, const FormatSettings& fs) {
  bool named = false;
  const std::vector<std::string_view> parts = SplitDate(s, fs, named);
  if (parts.size() < 2 || parts.size() > 3) {
    return std::nullopt;
  }
  if (named) {
    // "15-Jan-2024", "15 Jan", "Jan 15, 2024", "January 2024".
    int nameAt = -1;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (!IsDigit(parts[k][0])) {
        if (nameAt >= 0) {
          return std::nullopt;
        }
        nameAt = static_cast<int>(k);
      }
    }
    if (nameAt < 0) {
      return std::nullopt; // the letters sit inside numbers ("1.5/2"), not in a month name
    }
    const auto month = MonthByName(parts[static_cast<std::size_t>(nameAt)], fs);
    if (!month) {
      return std::nullopt;
    }
    std::vector<std::string_view> numbers;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (static_cast<int>(k) != nameAt) {
        numbers.push_back(parts[k]);
      }
    }
    // The name may come first or second, and the numbers left over are read as day, then year.
    // "Jan 15, 2024" and "15-Jan-2024" therefore give the same date, while "2024-Jan-15" fails
    // because "2024" is too long for a day.
    if (numbers.size() == 2 && nameAt <= 1) {
      const auto day = ReadInt(numbers[0], 2);
      const auto year = FullYear(numbers[1]);
      if (!day || !year) {
        return std::nullopt;
      }
      const auto serial = DateSerial(*year, *month, *day);
      if (!serial) {
        return std::nullopt;
      }
      return DateReading{*serial, "d-mmm-yy"};
    }
    if (numbers.size() == 1) {
      // Four digits beside a month name are a year, and the date is the first of that month. The
      // name must come first: "January 2024" is read, "2024 January" is not.
      if (numbers[0].size() == 4) {
        const auto year = FullYear(numbers[0]);
        const auto serial = year ? DateSerial(*year, *month, 1) : std::nullopt;
        if (!serial || nameAt != 0) {
          return std::nullopt;
        }
        return DateReading{*serial, "mmm-yy"};
      }
      const auto day = ReadInt(numbers[0], 2);
      // The day is checked against the current year, so "29 Feb" is a date only in a leap year.
      const auto serial = day ? DateSerial(CurrentYear(), *month, *day) : std::nullopt;
      if (!serial) {
        return std::nullopt;
      }
      return DateReading{*serial, "d-mmm"};
    }
    return std::nullopt;
  }
  std::string order = DateOrder(fs);
  if (parts.size() == 3 && parts[0].size() == 4) {
    order = "ymd"; // ISO order, read in every region
  }
  if (parts.size() == 3) {
    int day = 0;
    int month = 0;
    std::optional<int> year;
    for (std::size_t k = 0; k < 3; ++k) {
      if (order[k] == 'y') {
        year = FullYear(parts[k]);
      } else {
        const auto v = ReadInt(parts[k], 2);
        if (!v) {
          return std::nullopt;
        }
        (order[k] == 'd' ? day : month) = *v;
      }
    }
    if (!year) {
      return std::nullopt;
    }
    const auto serial = DateSerial(*year, month, day);
    if (!serial) {
      return std::nullopt;
    }
    return DateReading{*serial, fs.ShortDateFormat};
  }
  // Two numbers: month and year when the second has four digits, else day and month in
  // the regional order, in the current year.
  if (parts[1].size() == 4) {
    // Month and year stand for the first of the month: "1/2024" is 1 January 2024.
    const auto month = ReadInt(parts[0], 2);
    const auto year = FullYear(parts[1]);
    const auto serial = month && year ? DateSerial(*year, *month, 1) : std::nullopt;
    if (!serial) {
      return std::nullopt;
    }
    return DateReading{*serial, "mmm-yy"};
  }
  const auto a = ReadInt(parts[0], 2);
  const auto b = ReadInt(parts[1], 2);
  if (!a || !b) {
    return std::nullopt;
  }
  // With "mdy", "3/4" is 4 March; with "dmy" it is 3 April.
  const bool dayFirst = order.find('d') < order.find('m');
  const auto serial = DateSerial(CurrentYear(), dayFirst ? *b : *a, dayFirst ? *a : *b);
  if (!serial) {
    return std::nullopt;
  }
  return DateReading{*serial, "d-mmm"};
}

// Returns a fraction of a day. "6:30 PM" loses its suffix, splits into 6 and 30, becomes hour 18
// and gives 66600 / 86400, about 0.7708, with the format "h:mm AM/PM".
std::optional<DateReading> ReadTime(std::string_view s, const FormatSettings& fs) {
  // An AM/PM suffix, with or without a blank before it.
  int half = 0; // 0 none, 1 AM, 2 PM
  // Shortens `s` in place. The test of `half` lets one suffix through at most, and the size test
  // leaves something in front of it to read as the hour.
  auto stripSuffix = [&](std::string_view suffix, int which) {
    if (half == 0 && !suffix.empty() && s.size() > suffix.size() &&
        AsciiSameText(s.substr(s.size() - suffix.size()), suffix)) {
      s = Trim(s.substr(0, s.size() - suffix.size()));
      half = which;
    }
  };
  // The regional suffixes are tried first; the English ones work in every region.
  stripSuffix(fs.TimeAMString, 1);
  stripSuffix(fs.TimePMString, 2);
  stripSuffix("AM", 1);
  stripSuffix("PM", 2);
  stripSuffix("A", 1);
  stripSuffix("P", 2);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == ':' || StartsWith(s.substr(i), fs.TimeSeparator)) {
      // Empty parts are kept on purpose: ReadInt refuses them later, so "6::30" is not a time.
      parts.push_back(s.substr(start, i - start));
      if (i < s.size() && s[i] != ':') {
        // Skips the rest of a longer separator; the loop's own increment covers its last byte.
        i += fs.TimeSeparator.size() - 1;
      }
      start = i + 1;
    }
  }
  // A single number needs a suffix to be a time, as in "6 PM".
  if (parts.size() > 3 || (parts.size() == 1 && half == 0)) {
    return std::nullopt;
  }
  const auto hour = ReadInt(parts[0], 2);
  std::optional<int> minute = 0;
  double second = 0;
  if (parts.size() >= 2) {
    minute = ReadInt(parts[1], 2);
  }
  if (parts.size() == 3) {
    std::string_view sec = parts[2];
    double fraction = 0;
    if (const auto dot = sec.find_first_of(fs.DecimalSeparator + ".");
        dot != std::string_view::npos) {
      std::string digits = "0.";
      digits.append(sec.substr(dot + 1));
      // std::from_chars stops quietly at a stray character, so ReadInt also requires the fraction
      // to be one to three digits. "30.25" gives 30 whole seconds and a fraction of 0.25.
      if (std::from_chars(digits.data(), digits.data() + digits.size(), fraction).ec !=
              std::errc() ||
          !ReadInt(sec.substr(dot + 1), 3)) {
        return std::nullopt;
      }
      sec = sec.substr(0, dot);
    }
    const auto whole = ReadInt(sec, 2);
    if (!whole || *whole > 59) {
      return std::nullopt;
    }
    second = *whole + fraction;
  }
  if (!hour || !minute || *minute > 59) {
    return std::nullopt;
  }
  int h = *hour;
  if (half != 0) {
    if (h < 1 || h > 12) {
      return std::nullopt;
    }
    // The remainder turns 12 into 0 before the half day is added: 12 AM is hour 0, 12 PM is hour
    // 12.
    h = h % 12 + (half == 2 ? 12 : 0);
  } else if (h > 23) {
    return std::nullopt;
  }
  DateReading r;
  r.Serial = (h * 3600.0 + *minute * 60.0 + second) / 86400.0;
  r.Format = parts.size() == 3 ? "h:mm:ss" : "h:mm";
  if (half != 0) {
    r.Format += " AM/PM";
  }
  return r;
}

std::optional<CellError> ReadError(std::string_view s) {
  static constexpr std::array<CellError, 7> errors{
      CellError::Null, CellError::Div0, CellError::Value, CellError::Ref,
      CellError::Name, CellError::Num,  CellError::NA};
  for (CellError e : errors) {
    if (AsciiSameText(s, CellErrorText(e))) {
      return e;
    }
  }
  return std::nullopt;
}

} // namespace

TypedInput ReadTypedInput(std::string_view text, const FormatSettings& fs) {
  TypedInput in;
  if (text.empty()) {
    return in;
  }
  // Tested before trimming, so a blank before "=" prevents a formula. A lone "=" ends up as text.
  if (text.front() == '=' && text.size() > 1) {
    in.What = TypedInput::Kind::Formula;
    in.Text.assign(text);
    return in;
  }
  // Nothing after the apostrophe is interpreted: "'123" is the text "123", and a lone apostrophe
  // gives an empty text with QuotePrefix set.
  if (text.front() == '\'') {
    in.What = TypedInput::Kind::Text;
    in.Text.assign(text.substr(1));
    in.QuotePrefix = true;
    return in;
  }
  const std::string_view s = Trim(text);
  if (!s.empty()) {
    if (AsciiSameText(s, "TRUE") || AsciiSameText(s, "FALSE")) {
      in.What = TypedInput::Kind::Boolean;
      in.Boolean = AsciiUpper(s[0]) == 'T';
      return in;
    }
    // A "#" text that matches no error literal is not refused here but goes on to the readers
    // below.
    if (s.front() == '#') {
      if (const auto error = ReadError(s)) {
        in.What = TypedInput::Kind::Error;
        in.Error = *error;
        return in;
      }
    }
    // Numbers come before dates, so a text that fits both is a number. Where "." both groups
    // thousands and separates dates, "1.234" is 1234, while "1.5" has no valid group and goes on
    // to ReadDate.
    if (const auto number = ReadNumber(s, fs)) {
      in.What = TypedInput::Kind::Number;
      in.Number = number->Value;
      // The percent format wins over the exponent format, and that over grouping. A plain "12.5"
      // leaves NumberFormat empty.
      if (number->Percent) {
        in.NumberFormat = number->Decimals ? "0.00%" : "0%";
      } else if (number->Exponent) {
        in.NumberFormat = "0.00E+00";
      } else if (number->Grouped) {
        in.NumberFormat = number->Decimals ? "#,##0.00" : "#,##0";
      }
      return in;
    }
    if (const auto date = ReadDate(s, fs)) {
      in.What = TypedInput::Kind::Number;
      in.Number = date->Serial;
      in.NumberFormat = date->Format;
      return in;
    }
    if (const auto time = ReadTime(s, fs)) {
      in.What = TypedInput::Kind::Number;
      in.Number = time->Serial;
      in.NumberFormat = time->Format;
      return in;
    }
    // A date and a time: try each blank as the split, from the right.
    for (std::size_t blank = s.rfind(' '); blank != std::string_view::npos && blank > 0;
         blank = s.rfind(' ', blank - 1)) {
      // In "15 Jan 2024 6:30 PM" the last blank leaves four date parts and fails; the next one to
      // the left splits it into "15 Jan 2024" and "6:30 PM".
      const auto date = ReadDate(Trim(s.substr(0, blank)), fs);
      const auto time = date ? ReadTime(Trim(s.substr(blank + 1)), fs) : std::nullopt;
      if (date && time) {
        in.What = TypedInput::Kind::Number;
        in.Number = date->Serial + time->Serial;
        in.NumberFormat = fs.ShortDateFormat + " " + time->Format;
        return in;
      }
    }
  }
  // Keeps the untrimmed text, so outer blanks survive; a text of blanks alone also ends here.
  in.What = TypedInput::Kind::Text;
  in.Text.assign(text);
  return in;
}

} // namespace tabulon::spreadsheet::ops
