// Rendering numbers through General, number, scientific, fraction and literal sections.
// Digits come from the value's 15 significant decimal digits (the spreadsheet's precision)
// and are rounded half away from zero on that decimal form, so 2.675 shows as 2.68 under
// "0.00" although its binary value lies just below.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "spreadsheet/numfmt/format_code.h"

namespace tabulon::spreadsheet::numfmt {
namespace {

// A non-negative number as value = 0.Digits × 10^Exponent; no leading or trailing zeros
// in Digits, which is empty for zero.
struct Decimal {
  std::string Digits;
  int Exponent = 0;

  bool IsZero() const { return Digits.empty(); }
};

Decimal ToDecimal(double x) {
  Decimal d;
  if (!(x > 0.0)) {
    return d;
  }
  char buf[40];
  const std::to_chars_result r =
      std::to_chars(buf, buf + sizeof buf - 1, x, std::chars_format::scientific, 14);
  *r.ptr = '\0';
  // d.dddddddddddddde[+-]XX
  d.Digits += buf[0];
  const char* p = buf + 2;
  while (*p != 'e') {
    d.Digits += *p++;
  }
  d.Exponent = std::atoi(p + 1) + 1;
  while (!d.Digits.empty() && d.Digits.back() == '0') {
    d.Digits.pop_back();
  }
  return d;
}

// Rounds to `decimals` places after the decimal point (negative: to tens, hundreds ...).
void RoundTo(Decimal& d, int decimals) {
  if (d.IsZero()) {
    return;
  }
  const int keep = d.Exponent + decimals;
  if (keep >= static_cast<int>(d.Digits.size())) {
    return;
  }
  if (keep < 0) {
    d = Decimal{};
    return;
  }
  const bool up = d.Digits[static_cast<std::size_t>(keep)] >= '5';
  d.Digits.resize(static_cast<std::size_t>(keep));
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.Digits[static_cast<std::size_t>(i)] == '9') {
      d.Digits.pop_back();
      --i;
    }
    if (i < 0) {
      d.Digits = "1";
      ++d.Exponent;
    } else {
      ++d.Digits[static_cast<std::size_t>(i)];
    }
  }
  while (!d.Digits.empty() && d.Digits.back() == '0') {
    d.Digits.pop_back();
  }
  if (d.Digits.empty()) {
    d.Exponent = 0;
  }
}

// The digits of the whole-number part, without leading zeros; empty below 1.
std::string IntegerDigits(const Decimal& d) {
  if (d.IsZero() || d.Exponent <= 0) {
    return {};
  }
  std::string s = d.Digits.substr(0, static_cast<std::size_t>(d.Exponent));
  s.resize(static_cast<std::size_t>(d.Exponent), '0');
  return s;
}

// The first `count` digits after the decimal point.
std::string FractionDigits(const Decimal& d, int count) {
  std::string s(static_cast<std::size_t>(count), '0');
  for (int i = 0; i < count; ++i) {
    const int index = d.Exponent + i;
    if (index >= 0 && index < static_cast<int>(d.Digits.size())) {
      s[static_cast<std::size_t>(i)] = d.Digits[static_cast<std::size_t>(index)];
    }
  }
  return s;
}

std::string ExponentText(int e) {
  std::string s = std::to_string(e < 0 ? -e : e);
  if (s.size() < 2) {
    s.insert(0, 1, '0');
  }
  return (e < 0 ? "E-" : "E+") + s;
}

// The integer placeholders of a section, left to right, as they render a digit string:
// the leftmost placeholder also takes the digits that have no placeholder of their own.
class IntegerWriter {
public:
  IntegerWriter(std::string digits, int placeholders, bool grouping, const FormatSettings& settings)
      : FDigits(std::move(digits)), FCount(placeholders), FGrouping(grouping), FSettings(settings) {
  }

  void Write(std::string& out, char placeholder) {
    const int position = FCount - 1 - FIndex; // from the right, 0 = units
    const int len = static_cast<int>(FDigits.size());
    if (FIndex == 0) {
      for (int i = 0; i < len - FCount; ++i) {
        Emit(out, FDigits[static_cast<std::size_t>(i)], len - 1 - i);
      }
    }
    if (position < len) {
      Emit(out, FDigits[static_cast<std::size_t>(len - 1 - position)], position);
    } else if (placeholder == '0') {
      Emit(out, '0', position);
    } else if (placeholder == '?') {
      out += ' ';
    }
    ++FIndex;
  }

private:
  void Emit(std::string& out, char digit, int position) {
    out += digit;
    if (FGrouping && position > 0 && position % 3 == 0) {
      out += FSettings.ThousandSeparator;
    }
  }

  std::string FDigits;
  int FCount;
  bool FGrouping;
  const FormatSettings& FSettings;
  int FIndex = 0;
};

// What each decimal placeholder shows: trailing zeros vanish under # and become blanks
// under ?, up to the last 0 placeholder.
std::string DecimalShown(const Section& s, const std::string& digits) {
  std::string placeholders;
  for (const Token& t : s.Tokens) {
    if (t.Kind == TokenKind::Digit && t.Role == DigitRole::Decimal) {
      placeholders += t.Placeholder;
    }
  }
  std::string shown = digits;
  for (int i = static_cast<int>(shown.size()) - 1; i >= 0; --i) {
    const auto k = static_cast<std::size_t>(i);
    if (shown[k] != '0' || placeholders[k] == '0') {
      break;
    }
    shown[k] = placeholders[k] == '?' ? ' ' : '\0';
  }
  return shown;
}

std::string LocaleSymbol(const std::string& content) {
  const std::size_t dash = content.find('-', 1);
  return content.substr(1, dash == std::string::npos ? std::string::npos : dash - 1);
}

void RenderFixed(std::string& out, const Section& s, const Decimal& value,
                 const FormatSettings& settings, const std::string* exponentDigits,
                 bool exponentNegative) {
  IntegerWriter whole(IntegerDigits(value), s.IntegerDigits, s.Grouping, settings);
  const std::string decimals = DecimalShown(s, FractionDigits(value, s.DecimalDigits));
  std::size_t decimalIndex = 0;
  std::optional<IntegerWriter> exponent;
  if (exponentDigits != nullptr) {
    int count = 0;
    for (const Token& t : s.Tokens) {
      count += t.Kind == TokenKind::Digit && t.Role == DigitRole::Exponent;
    }
    exponent.emplace(*exponentDigits, count, false, settings);
  }
  for (const Token& t : s.Tokens) {
    if (AppendLiteral(out, t)) {
      continue;
    }
    switch (t.Kind) {
    case TokenKind::Digit:
      if (t.Role == DigitRole::Integer) {
        whole.Write(out, t.Placeholder);
      } else if (t.Role == DigitRole::Decimal) {
        const char c = decimals[decimalIndex++];
        if (c != '\0') {
          out += c;
        }
      } else if (exponent) {
        exponent->Write(out, t.Placeholder);
      }
      break;
    case TokenKind::DecimalPoint:
      // Without integer placeholders the whole part still shows, before the point.
      if (s.IntegerDigits == 0) {
        out += IntegerDigits(value);
      }
      out += settings.DecimalSeparator;
      break;
    case TokenKind::Percent: out += '%'; break;
    case TokenKind::Exponent:
      out += t.Text[0];
      if (exponentNegative) {
        out += '-';
      } else if (t.Text[1] == '+') {
        out += '+';
      }
      break;
    default: break;
    }
  }
}

void RenderScientific(std::string& out, const Section& s, double x,
                      const FormatSettings& settings) {
  Decimal d = ToDecimal(x);
  int e = 0;
  Decimal mantissa = d;
  if (!d.IsZero()) {
    int magnitude = d.Exponent - 1; // floor(log10(x))
    const int n = s.IntegerDigits;
    for (int attempt = 0; attempt < 3; ++attempt) {
      // Engineering codes (##0.0E+0) keep the exponent a multiple of the integer
      // placeholders; otherwise one digit stands before the point and further integer
      // zeros pad it (00.0E+0 shows 01.2E+4), or none when there is no integer part.
      if (s.Engineering) {
        e = (magnitude >= 0 ? magnitude / n : -((-magnitude + n - 1) / n)) * n;
      } else {
        e = n > 0 ? magnitude : magnitude + 1;
      }
      mantissa = d;
      mantissa.Exponent -= e;
      RoundTo(mantissa, s.DecimalDigits);
      // Rounding may carry into a digit the mantissa has no room for (9.99 -> 10.0).
      const int room = s.Engineering ? n : (n > 0 ? 1 : 0);
      if (mantissa.IsZero() || mantissa.Exponent <= room) {
        break;
      }
      ++magnitude;
    }
  }
  const std::string digits = std::to_string(e < 0 ? -e : e);
  RenderFixed(out, s, mantissa, settings, &digits, e < 0);
}

// The closest fraction to x (0 <= x < 1 normally) with a denominator of at most maxDen.
void BestFraction(double x, long long maxDen, long long& num, long long& den) {
  long long p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  double r = x;
  for (int i = 0; i < 64; ++i) {
    const double a = std::floor(r);
    if (a > 1e15) {
      break;
    }
    const auto ai = static_cast<long long>(a);
    const long long p2 = ai * p1 + p0;
    const long long q2 = ai * q1 + q0;
    if (q2 > maxDen) {
      // The best semiconvergent below the bound competes with the last convergent.
      const long long k = (maxDen - q0) / q1;
      const long long ps = p0 + k * p1;
      const long long qs = q0 + k * q1;
      if (k > 0 && std::fabs(x - static_cast<double>(ps) / static_cast<double>(qs)) <
                       std::fabs(x - static_cast<double>(p1) / static_cast<double>(q1))) {
        p1 = ps;
        q1 = qs;
      }
      break;
    }
    p0 = p1;
    q0 = q1;
    p1 = p2;
    q1 = q2;
    const double rest = r - a;
    if (rest < 1e-12) {
      break;
    }
    r = 1.0 / rest;
  }
  num = p1;
  den = q1;
}

// wholeDigits × factor + add, in decimal digits without leading zeros (empty for zero);
// factor and add stay below 10^8, so one digit's product and the carry fit easily.
std::string MultiplyAdd(const std::string& wholeDigits, long long factor, long long add) {
  std::string out;
  long long carry = add;
  for (auto it = wholeDigits.rbegin(); it != wholeDigits.rend(); ++it) {
    const long long v = (*it - '0') * factor + carry;
    out += static_cast<char>('0' + v % 10);
    carry = v / 10;
  }
  for (; carry > 0; carry /= 10) {
    out += static_cast<char>('0' + carry % 10);
  }
  while (!out.empty() && out.back() == '0') {
    out.pop_back();
  }
  return std::string(out.rbegin(), out.rend());
}

// A whole number beyond the spreadsheet's precision shows its 15 significant digits and
// then zeros, like the whole part of any other section.
std::string ToPrecision(const std::string& wholeDigits) {
  if (wholeDigits.size() <= 15) {
    return wholeDigits;
  }
  Decimal d;
  d.Digits = wholeDigits;
  d.Exponent = static_cast<int>(wholeDigits.size());
  RoundTo(d, 15 - d.Exponent);
  return IntegerDigits(d);
}

void RenderFraction(std::string& out, const Section& s, double x, const FormatSettings& settings) {
  // The fraction always comes from the part below 1, so that it stays small enough for
  // integer arithmetic however large x is; an improper fraction adds the whole part back
  // to its numerator in decimal digits.
  const double whole = std::floor(x);
  const double part = x - whole;
  long long num = 0;
  long long den = 1;
  if (s.FixedDenominator > 0) {
    den = s.FixedDenominator;
    num = std::llround(part * static_cast<double>(den));
  } else {
    long long maxDen = 1;
    for (int i = 0; i < s.DenominatorDigits; ++i) {
      maxDen *= 10;
    }
    BestFraction(part, maxDen - 1, num, den);
  }
  std::string wholeDigits = IntegerDigits(ToDecimal(whole));
  std::string numDigits;
  if (s.FractionWhole) {
    if (num >= den) {
      wholeDigits = ToPrecision(MultiplyAdd(wholeDigits, 1, 1));
      num = 0;
    }
    if (wholeDigits.empty() && num == 0) {
      wholeDigits = "0";
    }
    numDigits = num == 0 ? "" : std::to_string(num);
  } else {
    numDigits = ToPrecision(MultiplyAdd(wholeDigits, den, num));
    if (numDigits.empty()) {
      numDigits = "0";
    }
    wholeDigits.clear();
  }
  const bool blankFraction = s.FractionWhole && num == 0;
  IntegerWriter wholeWriter(wholeDigits, s.IntegerDigits, s.Grouping, settings);
  IntegerWriter numWriter(numDigits, s.NumeratorDigits, false, settings);
  // The denominator is left-aligned: ? pads it with blanks on the right.
  std::string denText = std::to_string(den);
  std::string denPlaceholders;
  for (const Token& t : s.Tokens) {
    if (t.Kind == TokenKind::Digit && t.Role == DigitRole::Denominator) {
      denPlaceholders += t.Placeholder;
    }
  }
  if (s.FixedDenominator == 0 && denText.size() < denPlaceholders.size()) {
    const std::size_t pad = denPlaceholders.size() - denText.size();
    if (denPlaceholders.find('0') != std::string::npos) {
      denText.insert(0, pad, '0');
    } else if (denPlaceholders.find('?') != std::string::npos) {
      denText.append(pad, ' ');
    }
  }
  bool denominatorDone = false;
  for (const Token& t : s.Tokens) {
    if (AppendLiteral(out, t)) {
      continue;
    }
    switch (t.Kind) {
    case TokenKind::Digit:
      if (t.Role == DigitRole::Integer) {
        wholeWriter.Write(out, t.Placeholder);
      } else if (t.Role == DigitRole::Numerator) {
        if (blankFraction) {
          out += ' ';
        } else {
          numWriter.Write(out, t.Placeholder);
        }
      } else if (!denominatorDone) {
        out += blankFraction ? std::string(denPlaceholders.size(), ' ') : denText;
        denominatorDone = true;
      }
      break;
    case TokenKind::FixedDenominator:
      out += blankFraction ? std::string(t.Text.size(), ' ') : t.Text;
      break;
    case TokenKind::FractionBar: out += blankFraction ? ' ' : '/'; break;
    case TokenKind::Percent: out += '%'; break;
    default: break;
    }
  }
}

} // namespace

bool AppendLiteral(std::string& out, const Token& t) {
  switch (t.Kind) {
  case TokenKind::Literal: out += t.Text; return true;
  case TokenKind::Space: out += ' '; return true;
  case TokenKind::Fill:
  case TokenKind::Modifier:
  case TokenKind::Condition: return true;
  case TokenKind::Locale: out += LocaleSymbol(t.Text); return true;
  default: return false;
  }
}

std::string GeneralNumberText(double value, const FormatSettings& settings) {
  if (std::isnan(value) || std::isinf(value)) {
    return "#NUM!";
  }
  std::string out;
  if (value < 0) {
    out += '-';
    value = -value;
  }
  const Decimal d = ToDecimal(value);
  if (d.IsZero()) {
    return "0";
  }
  // Fixed notation in 11 characters: the digits before the point, the point, and as many
  // decimals as fit (nine below 1, where "0." takes two).
  const int magnitude = d.Exponent - 1;
  Decimal fixed = d;
  bool useFixed = magnitude < 11;
  if (useFixed) {
    const int decimals = magnitude >= 0 ? (magnitude >= 9 ? 0 : 9 - magnitude) : 9;
    RoundTo(fixed, decimals);
    useFixed = !fixed.IsZero() && fixed.Exponent <= 11;
  }
  // Scientific notation keeps six significant digits; small numbers take it when the
  // fixed form would show fewer of their digits.
  Decimal sci = d;
  RoundTo(sci, 6 - d.Exponent);
  if (useFixed && magnitude < 0) {
    const int fixedSignificant = static_cast<int>(fixed.Digits.size());
    useFixed = fixedSignificant >= static_cast<int>(sci.Digits.size());
  }
  if (useFixed) {
    const std::string whole = IntegerDigits(fixed);
    out += whole.empty() ? "0" : whole;
    const int decimals = static_cast<int>(fixed.Digits.size()) - fixed.Exponent;
    if (decimals > 0) {
      out += settings.DecimalSeparator;
      out += FractionDigits(fixed, decimals);
    }
    return out;
  }
  out += sci.Digits[0];
  if (sci.Digits.size() > 1) {
    out += settings.DecimalSeparator;
    out.append(sci.Digits, 1, std::string::npos);
  }
  out += ExponentText(sci.Exponent - 1);
  return out;
}

std::string RenderNumberSection(const Section& s, double value, const FormatSettings& settings) {
  std::string out;
  // Zero stays zero under any scale (a scale overflowing to infinity would make it NaN).
  if (value != 0 && s.Scale10 != 0 && s.Kind != SectionKind::Scientific &&
      s.Kind != SectionKind::Fraction && s.Kind != SectionKind::Number) {
    value *= std::pow(10.0, s.Scale10);
  }
  switch (s.Kind) {
  case SectionKind::Number: {
    Decimal d = ToDecimal(value);
    d.Exponent += d.IsZero() ? 0 : s.Scale10;
    RoundTo(d, s.DecimalDigits);
    RenderFixed(out, s, d, settings, nullptr, false);
    break;
  }
  case SectionKind::Scientific:
    RenderScientific(out, s, value == 0 ? value : value * std::pow(10.0, s.Scale10), settings);
    break;
  case SectionKind::Fraction:
    RenderFraction(out, s, value == 0 ? value : value * std::pow(10.0, s.Scale10), settings);
    break;
  default:
    for (const Token& t : s.Tokens) {
      if (t.Kind == TokenKind::General) {
        out += GeneralNumberText(value, settings);
      } else {
        AppendLiteral(out, t);
      }
    }
    break;
  }
  return out;
}

} // namespace tabulon::spreadsheet::numfmt
