// The compiled form of a number-format code: sections of tokens with the facts the
// renderers need (digit counts, scaling, grouping, conditions), shared by the parser,
// the printer and the renderers of this folder only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tabulon/data/format_settings.h"

namespace tabulon::spreadsheet::numfmt {

enum class TokenKind : std::uint8_t {
  Literal,          // text shown as it stands
  Space,            // _x: a blank as wide as x
  Fill,             // *x: x repeated to the column width; width is not simulated, so nothing
  Digit,            // 0 # ? (Placeholder), in the part named by Role
  DecimalPoint,     // the locale's decimal separator
  Comma,            // grouping or scaling; its effect is recorded on the section
  Percent,          // %, the value is multiplied by 100
  Exponent,         // E+ E- e+ e- (Text)
  FractionBar,      // / between numerator and denominator
  FixedDenominator, // the digits of a written denominator (Text, value in Width)
  TextValue,        // @, the text of a text value
  General,          // the General rendering of the number
  Year,             // Width 2 or 4
  Month,            // Width 1..5: 1, 01, Jan, January, J
  Day,              // Width 1..4: 1, 01, Mon, Monday
  Hour,             // Width 1..2, of the day (12-hour with AM/PM)
  Minute,           // Width 1..2, of the hour
  Second,           // Width 1..2, of the minute
  ElapsedHours,     // [h]: total hours, at least Width digits
  ElapsedMinutes,   // [m]: total minutes
  ElapsedSeconds,   // [s]: total seconds
  AmPm,             // AM/PM (the locale's strings) or A/P, a/p (the letters as written)
  SubSecond,        // .0 .00 .000 after seconds (Width digits)
  DateSeparator,    // / in a date: the locale's date separator
  TimeSeparator,    // : in a time: the locale's time separator
  Modifier,         // [Red], [Color10], [DBNum1]: no effect on the text (Text is the content)
  Condition,        // [>100]: kept for printing; the test is on the section
  Locale,           // [$€-407]: shows the currency symbol before the "-" (Text is the content)
  BareDigit,        // 1..9 outside quotes; only while parsing
};

enum class DigitRole : std::uint8_t { Integer, Decimal, Exponent, Numerator, Denominator };

struct Token {
  TokenKind Kind = TokenKind::Literal;
  char Placeholder = 0;
  DigitRole Role = DigitRole::Integer;
  int Width = 0;
  std::string Text;
};

enum class SectionKind : std::uint8_t {
  Literal,    // no placeholder at all: shows its literals
  General,    // General, possibly with literals
  Number,     // digit placeholders with optional decimals
  Scientific, // mantissa, exponent mark, exponent digits
  Fraction,   // optional whole part, numerator, bar, denominator
  DateTime,   // date and time codes
  Text,       // @ and literals
};

enum class CompareOp : std::uint8_t {
  None,
  Equal,
  NotEqual,
  Less,
  LessEqual,
  Greater,
  GreaterEqual
};

struct Section {
  SectionKind Kind = SectionKind::Literal;
  std::vector<Token> Tokens;
  CompareOp Op = CompareOp::None;
  double Operand = 0.0;
  bool Grouping = false;
  int Scale10 = 0; // powers of ten applied first: +2 per percent sign, -3 per scaling comma
  int IntegerDigits = 0;
  int DecimalDigits = 0;
  int NumeratorDigits = 0;
  int DenominatorDigits = 0;
  int FixedDenominator = 0;   // 0: the denominator is chosen within its digits
  bool FractionWhole = false; // the fraction has a whole-number part
  bool Engineering = false;   // the exponent is a multiple of the integer digit count
  bool TwelveHour = false;
  bool ShowsTime = false; // any time code: the value is rounded to the shown second
  int SubSecondDigits = 0;
};

struct CompiledFormat {
  std::string Code;
  std::vector<Section> Sections;
  int NumberSections = 0; // the leading sections that numbers use
  int TextSection = -1;   // the section text values use, -1 when text shows as it stands
  bool IsGeneral = false; // exactly "General": dates and times get the locale's formats
};

/// Parses a format code; throws NumberFormatError naming the fault and its position.
CompiledFormat ParseFormatCode(std::string_view code);
/// The canonical code of a compiled format: parsing it again gives the same format.
std::string PrintFormatCode(const CompiledFormat& format);

/// The General rendering of a number: at most 11 characters besides the sign.
std::string GeneralNumberText(double value, const FormatSettings& settings);
/// Renders a non-negative number (or -0) through a number, scientific, fraction, General
/// or literal section.
std::string RenderNumberSection(const Section& section, double value,
                                const FormatSettings& settings);
/// Renders a date-time serial through a date/time section; "########" when the serial
/// has no date (negative or past 31 Dec 9999).
std::string RenderDateTimeSection(const Section& section, double serial,
                                  const FormatSettings& settings);
/// Renders a text value through a text section.
std::string RenderTextSection(const Section& section, const std::string& text);
/// Appends the characters a literal-like token shows (literal, space, fill, locale
/// symbol); false when the token is of another kind.
bool AppendLiteral(std::string& out, const Token& token);

/// What the spreadsheet shows for a date-time it cannot display.
inline constexpr std::string_view kNoDateText = "########";

} // namespace tabulon::spreadsheet::numfmt
