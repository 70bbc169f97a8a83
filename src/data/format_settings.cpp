// The regional formats of the process locale.
#include "tabulon/data/format_settings.h"

#include <cctype>
#include <clocale>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

#include "data/locale_formats.h"

namespace tabulon {
namespace data_detail {

// Builds regional format settings from the process locale, translating strftime patterns into the
// notation the settings use. FromLocale takes the number separators first, then reads the date and
// time patterns and names through LocaleText, which converts them to UTF-8. Patterns pass through
// PatternFromStrftime, and WithoutSeconds derives the short time from the long one. Anything the
// locale leaves empty keeps its default, because values are stored through SetIfGiven. As an
// example, "%d.%m.%Y" becomes "dd.mm.yyyy" with "." as the date separator.
std::string PatternFromStrftime(std::string_view p) {
  std::string out;
  std::string pendingLiteral;
  auto flushLiteral = [&]() {
    if (pendingLiteral.empty()) {
      return;
    }
    // Letters would read as codes in the target notation; quote any run holding one.
    bool letters = false;
    for (char c : pendingLiteral) {
      letters =
          letters || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '"' || c == '\\';
    }
    // Quotes inside the run are dropped, as they would end the quoted part early. "%d de %B"
    // becomes dd" de "mmmm.
    if (letters) {
      out += '"';
      for (char c : pendingLiteral) {
        if (c != '"') {
          out += c;
        }
      }
      out += '"';
    } else {
      out += pendingLiteral;
    }
    pendingLiteral.clear();
  };
  auto code = [&](std::string_view text) {
    // Literal text collected so far must go out before the code that follows it.
    flushLiteral();
    out += text;
  };
  for (std::size_t i = 0; i < p.size(); ++i) {
    // A lone "%" at the very end has no conversion letter and is kept as literal text.
    if (p[i] != '%' || i + 1 >= p.size()) {
      pendingLiteral += p[i];
      continue;
    }
    ++i;
    // glibc flags and the E/O modifiers change digits or eras, not the fields shown.
    bool noPad = false;
    while (i < p.size() && (p[i] == '-' || p[i] == '_' || p[i] == '0' || p[i] == '^' ||
                            p[i] == '#' || p[i] == 'E' || p[i] == 'O')) {
      // Only "-" affects the result: "%-d" gives "d" where "%d" gives "dd".
      noPad = noPad || p[i] == '-';
      ++i;
    }
    if (i >= p.size()) {
      break;
    }
    switch (p[i]) {
    case 'd': code(noPad ? "d" : "dd"); break;
    case 'e': code("d"); break;
    case 'm': code(noPad ? "m" : "mm"); break;
    case 'y': code("yy"); break;
    case 'Y':
    case 'C': code("yyyy"); break;
    case 'b':
    case 'h': code("mmm"); break;
    case 'B': code("mmmm"); break;
    case 'a': code("ddd"); break;
    case 'A': code("dddd"); break;
    case 'H':
    case 'I': code(noPad ? "h" : "hh"); break;
    case 'k':
    case 'l': code("h"); break;
    case 'M': code("mm"); break;
    case 'S': code("ss"); break;
    case 'p': code("AM/PM"); break;
    case 'P': code("am/pm"); break;
    case 'D': code("mm/dd/yy"); break;
    case 'F': code("yyyy-mm-dd"); break;
    case 'T': code("hh:mm:ss"); break;
    case 'R': code("hh:mm"); break;
    case 'r': code("hh:mm:ss AM/PM"); break;
    case 'n':
    case 't': pendingLiteral += ' '; break;
    case '%': pendingLiteral += '%'; break;
    default: break;
    }
  }
  flushLiteral();
  return out;
}

// Returns the first ASCII punctuation mark after a conversion. Composite patterns such as "%T"
// contain none and give an empty result, so the caller's default stays.
std::string SeparatorOfStrftime(std::string_view p) {
  bool afterCode = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '%') {
      ++i;
      while (i < p.size() && (p[i] == '-' || p[i] == '_' || p[i] == '0' || p[i] == '^' ||
                              p[i] == '#' || p[i] == 'E' || p[i] == 'O')) {
        ++i;
      }
      // From here i is on the conversion letter, and the loop's own step skips it.
      afterCode = true;
      continue;
    }
    const auto c = static_cast<unsigned char>(p[i]);
    // Only punctuation separates; letters and blanks between codes are words.
    if (afterCode && c > ' ' && c < 0x80 && !std::isalnum(c)) {
      return std::string(1, p[i]);
    }
  }
  return {};
}

// Cuts the seconds, any fraction and the separator before them: "hh:mm:ss AM/PM" loses ":ss" and
// becomes "hh:mm AM/PM". A pattern without seconds comes back unchanged.
std::string WithoutSeconds(std::string_view pattern) {
  std::string out(pattern);
  const std::size_t s = out.find_first_of("sS");
  if (s == std::string::npos) {
    return out;
  }
  std::size_t end = s;
  while (end < out.size() &&
         (out[end] == 's' || out[end] == 'S' || out[end] == '.' || (end > s && out[end] == '0'))) {
    ++end;
  }
  // Take the separator in front of the seconds with them.
  std::size_t begin = s;
  while (begin > 0 && out[begin - 1] != 'm' && out[begin - 1] != 'M' && out[begin - 1] != 'h' &&
         out[begin - 1] != 'H') {
    --begin;
  }
  out.erase(begin, end - begin);
  return out;
}

} // namespace data_detail

namespace {

bool IsPlainLocale(const char* name) {
  return name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
         std::strncmp(name, "C.", 2) == 0;
}

// nl_langinfo answers in the locale's own character set; the settings hold UTF-8.
class LocaleText {
public:
  LocaleText() {
    const char* codeset = nl_langinfo(CODESET);
    // Text already in UTF-8, or in the ASCII set of the C locale under its glibc name, needs no
    // converter.
    if (codeset != nullptr && std::strcmp(codeset, "UTF-8") != 0 &&
        std::strcmp(codeset, "ANSI_X3.4-1968") != 0) {
      FConverter = iconv_open("UTF-8", codeset);
    }
  }
  ~LocaleText() {
    if (FConverter != reinterpret_cast<iconv_t>(-1)) {
      iconv_close(FConverter);
    }
  }
  // The object owns the iconv descriptor; a copy would close it a second time.
  LocaleText(const LocaleText&) = delete;
  LocaleText& operator=(const LocaleText&) = delete;

  std::string Get(nl_item item) const {
    const char* raw = nl_langinfo(item);
    // Copied at once, since a later nl_langinfo call may overwrite the returned storage.
    std::string text = raw != nullptr ? raw : "";
    if (FConverter == reinterpret_cast<iconv_t>(-1) || text.empty()) {
      return text;
    }
    // Four bytes is the longest UTF-8 form of a code point, so each input byte gets that much
    // room; the unused rest is cut off after the conversion.
    std::string out(text.size() * 4, '\0');
    char* in = text.data();
    std::size_t inLeft = text.size();
    char* dst = out.data();
    std::size_t outLeft = out.size();
    // Resets the shift state, so an earlier conversion, even a failed one, does not affect this
    // one.
    iconv(FConverter, nullptr, nullptr, nullptr, nullptr);
    if (iconv(FConverter, &in, &inLeft, &dst, &outLeft) == static_cast<std::size_t>(-1)) {
      // Text that fails to convert counts as not given, and the default stays.
      return {};
    }
    out.resize(out.size() - outLeft);
    return out;
  }

private:
  iconv_t FConverter = reinterpret_cast<iconv_t>(-1);
};

void SetIfGiven(std::string& target, std::string value) {
  if (!value.empty()) {
    target = std::move(value);
  }
}

} // namespace

FormatSettings FormatSettings::FromLocale() {
  FormatSettings s;
  if (const std::lconv* conv = std::localeconv()) {
    SetIfGiven(s.DecimalSeparator, conv->decimal_point != nullptr ? conv->decimal_point : "");
    SetIfGiven(s.ThousandSeparator, conv->thousands_sep != nullptr ? conv->thousands_sep : "");
  }
  // The plain C locale's formats (two-digit years, 24-hour times) are nobody's regional
  // choice; the defaults stand in for them.
  if (IsPlainLocale(std::setlocale(LC_TIME, nullptr))) {
    return s;
  }
  const LocaleText text;
  const std::string dateFormat = text.Get(D_FMT);
  const std::string timeFormat = text.Get(T_FMT);
  if (!dateFormat.empty()) {
    SetIfGiven(s.ShortDateFormat, data_detail::PatternFromStrftime(dateFormat));
    SetIfGiven(s.DateSeparator, data_detail::SeparatorOfStrftime(dateFormat));
    // Runs after ShortDateFormat has its final value, so reports show dates in the same format.
    s.ReportDateFormat = s.ShortDateFormat;
  }
  if (!timeFormat.empty()) {
    SetIfGiven(s.LongTimeFormat, data_detail::PatternFromStrftime(timeFormat));
    // Works on the translated pattern, so LongTimeFormat has to be set first.
    SetIfGiven(s.ShortTimeFormat, data_detail::WithoutSeconds(s.LongTimeFormat));
    SetIfGiven(s.TimeSeparator, data_detail::SeparatorOfStrftime(timeFormat));
  }
  SetIfGiven(s.TimeAMString, text.Get(AM_STR));
  SetIfGiven(s.TimePMString, text.Get(PM_STR));
  for (int i = 0; i < 12; ++i) {
    // Relies on the month constants being consecutive, as are the day constants below. DAY_1 is
    // Sunday, so index 0 of the day names is Sunday.
    SetIfGiven(s.ShortMonthNames[static_cast<std::size_t>(i)], text.Get(ABMON_1 + i));
    SetIfGiven(s.LongMonthNames[static_cast<std::size_t>(i)], text.Get(MON_1 + i));
  }
  for (int i = 0; i < 7; ++i) {
    SetIfGiven(s.ShortDayNames[static_cast<std::size_t>(i)], text.Get(ABDAY_1 + i));
    SetIfGiven(s.LongDayNames[static_cast<std::size_t>(i)], text.Get(DAY_1 + i));
  }
  return s;
}

} // namespace tabulon
