// Coercions of the evaluator: text to number, dates to serials, code points.
#include "spreadsheet/formula/eval_value.h"

#include <cmath>
#include <cstdlib>

#include "spreadsheet/formula/formula_internal.h"
#include "tabulon/util/datetime.h"
#include "util/utf8.h"

namespace tabulon::spreadsheet::formula::detail {

// Turns text into numbers and dates into serials and back, with separators, month names and AM/PM
// markers taken from FormatSettings. ParseNumberText tries a plain number first and hands the rest
// to ParseDateTimeText, which tries a time, a date, and then a date followed by a time. Both date
// readers end in CheckedDate, so the limits of month and day are tested in one place before
// DateSerial counts the days. Text that does not fit yields nullopt, and indexing a matrix outside
// its bounds yields a shared empty value.
const Variant& Matrix::At(std::int32_t r, std::int32_t c) const {
  // Static, because the method returns a reference and needs an object that outlives the call.
  static const Variant kEmpty;
  if (r < 0 || c < 0 || r >= Rows || c >= Cols)
    return kEmpty;
  return Items[static_cast<std::size_t>(r) * static_cast<std::size_t>(Cols) +
               static_cast<std::size_t>(c)];
}

std::string NumberToText(double value) {
  return NumberText(value);
}

namespace {

// Strips spaces only; tabs and other white space stay in the text.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  return text;
}

// An empty prefix does not match. Callers advance by the length of the separator they matched, so
// matching an empty thousand separator would keep ParsePlainNumber looping in place.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return !prefix.empty() && text.substr(0, prefix.size()) == prefix;
}

// Rewrites the text into the form strtod reads: digits, a point for the locale's decimal
// separator, and no thousand separators. With a comma for thousands, 1,234.5 becomes 1234.5. Sign
// and percent are taken off beforehand by ParseSignedNumber.
std::optional<double> ParsePlainNumber(std::string_view text, const FormatSettings& settings) {
  std::string normal;
  std::size_t i = 0;
  bool digits = false, decimal = false, exponent = false;
  while (i < text.size()) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      normal += c;
      digits = true;
      ++i;
    } else if (!decimal && !exponent && StartsWith(text.substr(i), settings.DecimalSeparator)) {
      normal += '.';
      decimal = true;
      i += settings.DecimalSeparator.size();
    } else if (!decimal && !exponent && digits &&
               StartsWith(text.substr(i), settings.ThousandSeparator)) {
      // Skipped, not copied; the condition allows it only after a digit and before the decimal
      // separator or exponent.
      i += settings.ThousandSeparator.size();
    } else if ((c == 'e' || c == 'E') && digits && !exponent) {
      normal += 'e';
      exponent = true;
      ++i;
      if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        normal += text[i++];
      // An exponent needs a digit of its own, so 1E and 1E+ are not numbers.
      if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (!digits)
    return std::nullopt;
  return std::strtod(normal.c_str(), nullptr);
}

// Splits text into unsigned integers separated by any of the given separator texts.
bool SplitInts(std::string_view text, std::string_view separator, std::vector<long>& parts) {
  parts.clear();
  std::size_t i = 0;
  // The loop runs once more when i equals the length, so a trailing separator meets an empty part
  // and fails: 1/2/ is refused.
  while (i <= text.size()) {
    std::size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9')
      ++j;
    // Nine digits at most keep the value within a 32-bit long.
    if (j == i || j - i > 9)
      return false;
    parts.push_back(std::strtol(std::string(text.substr(i, j - i)).c_str(), nullptr, 10));
    if (j == text.size())
      return true;
    if (!StartsWith(text.substr(j), separator))
      return false;
    i = j + separator.size();
  }
  return false;
}

std::optional<double> ParseTime(std::string_view text, const FormatSettings& settings) {
  bool pm = false, am = false;
  // Cuts a matching marker off the end of text, ignoring case, so that SplitInts below sees only
  // digits and separators.
  auto suffix = [&](const std::string& marker, bool& flag) {
    if (marker.empty() || text.size() < marker.size())
      return;
    if (UpperCase(text.substr(text.size() - marker.size())) == UpperCase(marker)) {
      flag = true;
      text = Trim(text.substr(0, text.size() - marker.size()));
    }
  };
  suffix(settings.TimePMString, pm);
  if (!pm)
    suffix(settings.TimeAMString, am);
  std::vector<long> parts;
  // Both arms are views: a ":" literal against the std::string would make a temporary
  // string that dies before the view is used.
  std::string_view separator = settings.TimeSeparator.empty()
                                   ? std::string_view(":")
                                   : std::string_view(settings.TimeSeparator);
  // The colon is a fallback for locales with another separator. SplitInts clears parts first, so
  // nothing is left over from the first attempt.
  if (!SplitInts(text, separator, parts) && !SplitInts(text, ":", parts))
    return std::nullopt;
  if (parts.size() < 2 || parts.size() > 3)
    return std::nullopt;
  long hour = parts[0];
  const long minute = parts[1], second = parts.size() > 2 ? parts[2] : 0;
  if (minute > 59 || second > 59)
    return std::nullopt;
  if (am || pm) {
    if (hour < 1 || hour > 12)
      return std::nullopt;
    // 12 counts as 0 before the half day is added: 12 AM gives 0, 12 PM gives 12, and 6 PM gives
    // 18, which is 0.75 of a day.
    hour = hour % 12 + (pm ? 12 : 0);
  }
  return (static_cast<double>(hour) * 3600 + static_cast<double>(minute) * 60 +
          static_cast<double>(second)) /
         86400.0;
}

std::optional<double> CheckedDate(long year, long month, long day);

// 15-Jan-2024, 15 January 2024, Jan 15, 2024, January 2024: a month named as the regional
// settings name it, a day and a year. Without a day the month's first day is meant.
std::optional<double> ParseNamedMonthDate(std::string_view text, const FormatSettings& settings) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '-' || text[i] == '/' || text[i] == ','))
      ++i;
    const std::size_t begin = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '-' && text[i] != '/' && text[i] != ',')
      ++i;
    if (i > begin)
      words.push_back(text.substr(begin, i - begin));
  }
  if (words.size() < 2 || words.size() > 3)
    return std::nullopt;
  long month = 0;
  std::vector<long> numbers;
  for (std::size_t w = 0; w < words.size(); ++w) {
    const std::string_view word = words[w];
    if (word[0] >= '0' && word[0] <= '9') {
      if (word.size() > 4 || word.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
      numbers.push_back(std::strtol(std::string(word).c_str(), nullptr, 10));
      continue;
    }
    // Only one word may be something other than a number, and it has to be the month.
    if (month != 0)
      return std::nullopt;
    const std::string upper = UpperCase(word);
    for (std::size_t m = 0; m < 12 && month == 0; ++m)
      if (upper == UpperCase(settings.ShortMonthNames[m]) ||
          upper == UpperCase(settings.LongMonthNames[m]))
        month = static_cast<long>(m) + 1;
    if (month == 0)
      return std::nullopt;
  }
  if (month == 0)
    return std::nullopt;
  // A single number is accepted only as a year, that is above 31: January 2024 is 1 January 2024,
  // while Jan 15 gives nothing.
  if (numbers.size() == 1)
    return numbers[0] > 31 ? CheckedDate(numbers[0], month, 1) : std::nullopt;
  // Two numbers are left here; in 15-Jan-2024 and Jan 15, 2024 alike the day comes before the
  // year.
  return CheckedDate(numbers[1], month, numbers[0]);
}

std::optional<double> ParseDate(std::string_view text, const FormatSettings& settings) {
  std::vector<long> parts;
  bool ok = SplitInts(text, settings.DateSeparator.empty() ? "/" : settings.DateSeparator, parts);
  // Slash and dash are tried whatever the locale's separator is; a text that fits neither may
  // still name its month.
  if (!ok)
    ok = SplitInts(text, "/", parts) || SplitInts(text, "-", parts);
  if (!ok)
    return ParseNamedMonthDate(text, settings);
  if (parts.size() != 3)
    return std::nullopt;
  // The order of day, month and year as the short date format has them; a year of four
  // digits in front (2024-01-15) puts the year first whatever the format.
  const std::string& format = settings.ShortDateFormat;
  const auto d = format.find_first_of("dD"), m = format.find_first_of("mM"),
             y = format.find_first_of("yY");
  long day, month, year;
  // The first d, m and y in the format decide the order: in M/d/yyyy the m comes before the d, so
  // 1/15/2024 is month 1, day 15. A first part above 31 can only be a year.
  if ((y < m && m < d) || parts[0] > 31) {
    year = parts[0], month = parts[1], day = parts[2];
  } else if (d < m) {
    day = parts[0], month = parts[1], year = parts[2];
  } else {
    month = parts[0], day = parts[1], year = parts[2];
  }
  return CheckedDate(year, month, day);
}

std::optional<double> CheckedDate(long year, long month, long day) {
  // Two-digit years turn at 30: 29 becomes 2029 and 30 becomes 1930.
  if (year < 100)
    year += year < 30 ? 2000 : 1900;
  if (month < 1 || month > 12 || day < 1 || day > 31)
    return std::nullopt;
  // February is listed with 29 days so that the 29th reaches the leap-year test below.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day > kDays[month - 1])
    return std::nullopt;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap && year != 1900)
    return std::nullopt;
  return DateSerial(year, month, day);
}

// Takes one sign in front and one percent mark at the end, with spaces allowed between: - 12 %
// gives -1 * 12 * 0.01 = -0.12. The text must not be empty, because body[0] is read at once;
// ParseNumberText checks that.
std::optional<double> ParseSignedNumber(std::string_view text, const FormatSettings& settings) {
  double sign = 1;
  std::string_view body = text;
  if (body[0] == '-' || body[0] == '+') {
    sign = body[0] == '-' ? -1 : 1;
    body = Trim(body.substr(1));
  }
  double scale = 1;
  if (!body.empty() && body.back() == '%') {
    scale = 0.01;
    body = Trim(body.substr(0, body.size() - 1));
  }
  if (auto number = ParsePlainNumber(body, settings))
    return sign * *number * scale;
  return std::nullopt;
}

} // namespace

std::optional<double> ParseNumberText(std::string_view text, const FormatSettings& settings) {
  text = Trim(text);
  if (text.empty())
    return std::nullopt;
  if (auto number = ParseSignedNumber(text, settings))
    return number;
  return ParseDateTimeText(text, settings);
}

std::optional<double> ParseDateTimeText(std::string_view text, const FormatSettings& settings) {
  text = Trim(text);
  // The whole text is tried as a time first, so 6:00 PM is not split at its space.
  if (auto time = ParseTime(text, settings))
    return time;
  // With a month-first format, 1/15/2024 6:00 PM splits at the first space into 45306 and 0.75,
  // together 45306.75.
  const std::size_t space = text.find(' ');
  if (auto date = ParseDate(text.substr(0, space), settings)) {
    if (space == std::string_view::npos)
      return date;
    if (auto time = ParseTime(Trim(text.substr(space + 1)), settings))
      return *date + *time;
  }
  // A date written with spaces (15 January 2024), perhaps followed by a time.
  if (auto date = ParseNamedMonthDate(text, settings))
    return date;
  // Tries the spaces from the right. In 15 January 2024 6:00 PM the tail PM is no time, but 6:00
  // PM is, and what stands before it is read as the date.
  for (std::size_t split = text.rfind(' '); split != std::string_view::npos && split > 0;
       split = text.rfind(' ', split - 1))
    if (auto time = ParseTime(Trim(text.substr(split + 1)), settings))
      if (auto date = ParseNamedMonthDate(Trim(text.substr(0, split)), settings))
        return *date + *time;
  return std::nullopt;
}

std::optional<double> DateSerial(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Years 0 to 1899 count from 1900, so 24 means 1924 here, unlike the two-digit rule in
  // CheckedDate.
  if (year >= 0 && year < 1900)
    year += 1900;
  if (year < 1900 || year > 9999)
    return std::nullopt;
  // Months outside 1 to 12 carry into the year: month 14 is February of the next year, month 0
  // December of the year before. The carry can leave the allowed years, so they are checked again.
  year += (month - 1 >= 0 ? (month - 1) / 12 : -((12 - month) / 12));
  month = ((month - 1) % 12 + 12) % 12 + 1;
  if (year < 1900 || year > 9999)
    return std::nullopt;
  DateTimeParts parts;
  parts.Year = static_cast<int>(year);
  parts.Month = static_cast<int>(month);
  parts.Day = 1;
  // Only the first of the month is encoded and the day is added as a count, so day 0 is the last
  // day of the previous month and 32 January is 1 February.
  double serial = EncodeDateTime(parts).Serial + static_cast<double>(day - 1);
  // Before March 1900 the spreadsheet counts one day less: it believes in 29 Feb 1900.
  if (serial < 61)
    serial -= 1;
  if (serial < 0)
    return std::nullopt;
  return serial;
}

// Undoes the shift of DateSerial. Serials 0 and 60 have no real date and are answered directly;
// those between them move up by one before decoding, so 59 is 28 February 1900. The time of day is
// dropped.
void SerialDate(double serial, int& year, int& month, int& day) {
  const double whole = std::floor(serial);
  if (whole == 0) {
    year = 1900, month = 1, day = 0;
    return;
  }
  if (whole == 60) {
    year = 1900, month = 2, day = 29;
    return;
  }
  const DateTimeParts parts = DecodeDateTime(TDateTime{whole < 60 ? whole + 1 : whole});
  year = parts.Year, month = parts.Month, day = parts.Day;
}

std::vector<std::size_t> CodePointOffsets(std::string_view text) {
  std::vector<std::size_t> offsets;
  offsets.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); i += utf8::UnitLength(text, i))
    offsets.push_back(i);
  // The closing offset lets a caller take code point i as the bytes from entry i to entry i + 1,
  // and makes the count one less than the size: aé gives 0, 1, 3.
  offsets.push_back(text.size());
  return offsets;
}

} // namespace tabulon::spreadsheet::formula::detail
