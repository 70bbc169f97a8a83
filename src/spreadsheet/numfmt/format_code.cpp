// The grammar of number-format codes: the lexer, the analysis of each section into a
// number, fraction, scientific, date/time, text or literal section, and the printer of
// the canonical code.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "spreadsheet/numfmt/format_code.h"
#include "spreadsheet/numfmt/number_format.h"
#include "tabulon/util/strings.h"

namespace tabulon::spreadsheet::numfmt {
namespace {

// Callers hand down the whole code so that the message can quote it. Being noreturn, it lets the
// checks below run on without a return after the call.
[[noreturn]] void Fail(std::string_view code, const std::string& reason) {
  throw NumberFormatError("Invalid number format \"" + std::string(code) + "\": " + reason);
}

// The size test keeps the indexing in range, and it also makes matching near the end of a code
// work: Lex compares a substr that may be clipped there, and a clipped piece simply has the wrong
// length.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) {
      return false;
    }
  }
  return true;
}

// The length of the UTF-8 sequence that starts at code[i], so that an escaped or literal
// character is never cut in the middle.
std::size_t CharLength(std::string_view code, std::size_t i) {
  // Needs i < code.size(). The lead byte says how many bytes to expect, but the loop stops at the
  // end of the code or at the first byte that is not a continuation byte, so a broken sequence
  // gives a shorter length. The result is at least 1, which keeps Lex moving forward.
  const auto lead = static_cast<unsigned char>(code[i]);
  std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  std::size_t len = 1;
  while (len < n && i + len < code.size() &&
         (static_cast<unsigned char>(code[i + len]) & 0xC0) == 0x80) {
    ++len;
  }
  return len;
}

// Width means something different for each kind: the letter count for date codes, the number of
// zeros for SubSecond, a CompareOp value for Condition and the denominator itself for
// FixedDenominator. Placeholder and Role keep their defaults until a caller sets them.
Token Make(TokenKind kind, std::string text = {}, int width = 0) {
  Token t;
  t.Kind = kind;
  t.Text = std::move(text);
  t.Width = width;
  return t;
}

// LexBracket stores the spelling from this table, so "[red]" is printed back as "[Red]".
constexpr const char* kColours[] = {"Black",   "Blue", "Cyan",  "Green",
                                    "Magenta", "Red",  "White", "Yellow"};

// Trims spaces at both ends and then requires strtod to use up everything that is left, so "5x" is
// refused. out may be written even when the result is false, so use it only after true.
bool ParseOperand(std::string_view text, double& out) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && text[b] == ' ') {
    ++b;
  }
  while (e > b && text[e - 1] == ' ') {
    --e;
  }
  if (b == e) {
    return false;
  }
  // strtod needs a terminated string, which a string_view does not promise, hence the copy.
  const std::string s(text.substr(b, e - b));
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size();
}

// One bracketed code: a colour, a condition, a locale/currency tag, an elapsed-time code or
// a numeral-system tag.
Token LexBracket(std::string_view code, std::string_view content, std::size_t pos) {
  // pos is the zero-based index of the opening bracket, and the message counts from 1. The content
  // tests below run from specific to general, and whatever matches none of them ends here.
  const auto unknown = [&]() {
    Fail(code,
         "unknown code \"[" + std::string(content) + "]\" at position " + std::to_string(pos + 1));
  };
  if (content.empty()) {
    unknown();
  }
  // The "$" stays in the text: AnalyseSection looks at the character after it, and PrintFormatCode
  // puts the brackets back around the whole.
  if (content[0] == '$') {
    return Make(TokenKind::Locale, std::string(content));
  }
  if (content[0] == '<' || content[0] == '>' || content[0] == '=') {
    Token t = Make(TokenKind::Condition);
    std::size_t opLen = 1;
    // Two-character operators have to be tried first. Read as a plain "<", "<=5" would leave "=5"
    // as the operand, which does not parse. For ">=100" the operator takes two characters and the
    // operand is "100".
    if (content.substr(0, 2) == "<=") {
      t.Width = static_cast<int>(CompareOp::LessEqual);
      opLen = 2;
    } else if (content.substr(0, 2) == ">=") {
      t.Width = static_cast<int>(CompareOp::GreaterEqual);
      opLen = 2;
    } else if (content.substr(0, 2) == "<>") {
      t.Width = static_cast<int>(CompareOp::NotEqual);
      opLen = 2;
    } else if (content[0] == '<') {
      t.Width = static_cast<int>(CompareOp::Less);
    } else if (content[0] == '>') {
      t.Width = static_cast<int>(CompareOp::Greater);
    } else {
      t.Width = static_cast<int>(CompareOp::Equal);
    }
    double operand = 0.0;
    if (!ParseOperand(content.substr(opLen), operand)) {
      unknown();
    }
    // The operand is stored as normalised text, so "100.0" becomes "100". AnalyseSection turns
    // this text back into a number and PrintFormatCode prints it as it is, so both work from the
    // same 15 significant digits.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", operand);
    t.Text = buf;
    return t;
  }
  const char first = AsciiLower(content[0]);
  // An elapsed code is one letter repeated, and its count becomes the minimum width: "[hh]" gives
  // 2. Mixed content must fall through and not fail here, because "Magenta" also starts with m and
  // is recognised only by the colour loop below.
  if (first == 'h' || first == 'm' || first == 's') {
    bool same = true;
    for (char c : content) {
      same = same && AsciiLower(c) == first;
    }
    if (same) {
      const TokenKind kind = first == 'h'   ? TokenKind::ElapsedHours
                             : first == 'm' ? TokenKind::ElapsedMinutes
                                            : TokenKind::ElapsedSeconds;
      return Make(kind, {}, static_cast<int>(content.size()));
    }
  }
  for (const char* colour : kColours) {
    if (EqualsNoCase(content, colour)) {
      return Make(TokenKind::Modifier, colour);
    }
  }
  // The content must be longer than the prefix, so digitsFrom has at least one character to read
  // and a bare "Color" is refused.
  const auto startsWithNoCase = [&](std::string_view prefix) {
    return content.size() > prefix.size() && EqualsNoCase(content.substr(0, prefix.size()), prefix);
  };
  // The limit is tested before each further digit, so value never goes above 10009 and the int
  // cannot overflow however long the digits are.
  const auto digitsFrom = [&](std::size_t from, int& value) {
    value = 0;
    for (std::size_t i = from; i < content.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(content[i])) || value > 1000) {
        return false;
      }
      value = value * 10 + (content[i] - '0');
    }
    return true;
  };
  int n = 0;
  // The number is written afresh, so "color07" becomes "Color7". An index outside 1 to 56 matches
  // nothing further down and is reported as unknown.
  if (startsWithNoCase("Color") && digitsFrom(5, n) && n >= 1 && n <= 56) {
    return Make(TokenKind::Modifier, "Color" + std::to_string(n));
  }
  // Here n only serves to check that digits follow; the tag keeps the spelling it was written
  // with.
  if ((startsWithNoCase("DBNum") && digitsFrom(5, n)) ||
      (startsWithNoCase("NatNum") && digitsFrom(6, n))) {
    return Make(TokenKind::Modifier, std::string(content));
  }
  // This call throws. The return after it is there because the lambda, unlike Fail, is not
  // declared noreturn.
  unknown();
  return {};
}

// Splits the code into sections of raw tokens. Date letters and digit placeholders are
// only provisional here: what they mean depends on the whole section.
std::vector<std::vector<Token>> Lex(std::string_view code) {
  // Starting with one section means a code without ";" gives exactly one, and a trailing ";"
  // leaves an empty last one: "0;" has two sections, the second without tokens.
  std::vector<std::vector<Token>> sections(1);
  std::size_t i = 0;
  const std::size_t n = code.size();
  const auto add = [&](Token t) { sections.back().push_back(std::move(t)); };
  // Each branch must move i forward before it continues. The continue statements inside the switch
  // go on to the next character of this loop, while its default break leads to the tests for
  // digits and letters below.
  while (i < n) {
    const char c = code[i];
    switch (c) {
    case ';':
      sections.emplace_back();
      if (sections.size() > 4) {
        Fail(code, "more than four sections");
      }
      ++i;
      continue;
    case '"': {
      // The closing quote is searched for directly, so a ";" or "[" inside quotes is plain text
      // and neither splits a section nor opens a bracket.
      const std::size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) {
        Fail(code, "unterminated quoted text at position " + std::to_string(i + 1));
      }
      // Empty quotes add no token, yet they still end a run of letters: yy""yyyy gives two year
      // codes. PrintFormatCode depends on this to keep neighbouring codes apart.
      if (close > i + 1) {
        add(Make(TokenKind::Literal, std::string(code.substr(i + 1, close - i - 1))));
      }
      i = close + 1;
      continue;
    }
    case '\\':
    case '_':
    case '*': {
      if (i + 1 >= n) {
        Fail(code,
             std::string("\"") + c + "\" without a character at position " + std::to_string(i + 1));
      }
      // The mark takes one whole character, which may be several bytes, so the step is the mark
      // plus that length.
      const std::size_t len = CharLength(code, i + 1);
      const TokenKind kind = c == '\\'  ? TokenKind::Literal
                             : c == '_' ? TokenKind::Space
                                        : TokenKind::Fill;
      add(Make(kind, std::string(code.substr(i + 1, len))));
      i += 1 + len;
      continue;
    }
    case '[': {
      const std::size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) {
        Fail(code, "unterminated bracket at position " + std::to_string(i + 1));
      }
      add(LexBracket(code, code.substr(i + 1, close - i - 1), i));
      i = close + 1;
      continue;
    }
    case '0':
    case '#':
    case '?': {
      // The placeholder character is kept because 0, # and ? are told apart later: for a written
      // denominator, for the engineering test and when printing.
      Token t = Make(TokenKind::Digit);
      t.Placeholder = c;
      add(std::move(t));
      ++i;
      continue;
    }
    case '.':
      add(Make(TokenKind::DecimalPoint));
      ++i;
      continue;
    case ',':
      add(Make(TokenKind::Comma));
      ++i;
      continue;
    case '%':
      add(Make(TokenKind::Percent));
      ++i;
      continue;
    case '/':
      add(Make(TokenKind::FractionBar));
      ++i;
      continue;
    case ':':
      add(Make(TokenKind::TimeSeparator));
      ++i;
      continue;
    case '@':
      add(Make(TokenKind::TextValue));
      ++i;
      continue;
    default: break;
    }
    // 0 has already been taken as a placeholder above, so a written 100 arrives as one BareDigit
    // and two Digit tokens. AnalyseNumber puts such a denominator together again.
    if (c >= '1' && c <= '9') {
      add(Make(TokenKind::BareDigit, std::string(1, c)));
      ++i;
      continue;
    }
    const char lc = AsciiLower(c);
    // Must come before the letter runs below, where an "e" on its own is a four-digit year. In
    // "0E+00" the sign right after the letter makes it an exponent.
    if (lc == 'e' && i + 1 < n && (code[i + 1] == '+' || code[i + 1] == '-')) {
      add(Make(TokenKind::Exponent, std::string(code.substr(i, 2))));
      i += 2;
      continue;
    }
    if (lc == 'g' && EqualsNoCase(code.substr(i, 7), "General")) {
      add(Make(TokenKind::General));
      i += 7;
      continue;
    }
    // The long form is stored in capitals whatever its case, because RenderDateTimeSection
    // compares it with "AM/PM" exactly. The short form keeps its own letters, as the renderer
    // prints its first or third character. Any other "a" falls through to literal text.
    if (lc == 'a') {
      if (EqualsNoCase(code.substr(i, 5), "AM/PM")) {
        add(Make(TokenKind::AmPm, "AM/PM"));
        i += 5;
        continue;
      }
      if (EqualsNoCase(code.substr(i, 3), "A/P")) {
        add(Make(TokenKind::AmPm, std::string(code.substr(i, 3))));
        i += 3;
        continue;
      }
    }
    // A run of one letter, in either case, is one code. Widths are brought down to those the
    // renderer knows: "yyy" becomes 4, "hhh" becomes 2, and six or more m become 4, the full month
    // name, since 5 stands for its first letter. An m is always stored as Month here, and
    // AnalyseDateTime may turn it into Minute.
    if (lc == 'y' || lc == 'm' || lc == 'd' || lc == 'h' || lc == 's' || lc == 'e') {
      std::size_t run = 1;
      while (i + run < n && AsciiLower(code[i + run]) == lc) {
        ++run;
      }
      const int w = static_cast<int>(run);
      switch (lc) {
      case 'y': add(Make(TokenKind::Year, {}, w <= 2 ? 2 : 4)); break;
      case 'e': add(Make(TokenKind::Year, {}, 4)); break;
      case 'm': add(Make(TokenKind::Month, {}, w > 5 ? 4 : w)); break;
      case 'd': add(Make(TokenKind::Day, {}, w > 4 ? 4 : w)); break;
      case 'h': add(Make(TokenKind::Hour, {}, w > 2 ? 2 : w)); break;
      default: add(Make(TokenKind::Second, {}, w > 2 ? 2 : w)); break;
      }
      i += run;
      continue;
    }
    // Anything else is text, one token for each character. AnalyseSection joins the neighbours
    // later.
    const std::size_t len = CharLength(code, i);
    add(Make(TokenKind::Literal, std::string(code.substr(i, len))));
    i += len;
  }
  return sections;
}

// Separators and SubSecond are left out on purpose: a lone ":" or "/" must not make a section a
// date, and the search for the neighbours of an "m" has to look past them.
bool IsDateCode(TokenKind k) {
  switch (k) {
  case TokenKind::Year:
  case TokenKind::Month:
  case TokenKind::Day:
  case TokenKind::Hour:
  case TokenKind::Minute:
  case TokenKind::Second:
  case TokenKind::ElapsedHours:
  case TokenKind::ElapsedMinutes:
  case TokenKind::ElapsedSeconds:
  case TokenKind::AmPm: return true;
  default: return false;
  }
}

// The text a structural token stands for when its section gives it no meaning.
std::string AsLiteralText(const Token& t) {
  // The named kinds hold no text of their own. BareDigit and Exponent do, and they take the
  // default.
  switch (t.Kind) {
  case TokenKind::DecimalPoint: return ".";
  case TokenKind::Comma: return ",";
  case TokenKind::Percent: return "%";
  case TokenKind::FractionBar: return "/";
  case TokenKind::TimeSeparator: return ":";
  case TokenKind::Digit: return std::string(1, t.Placeholder);
  default: return t.Text;
  }
}

void ToLiteral(Token& t) {
  // The text has to be taken before the kind changes, since AsLiteralText chooses by the old kind.
  t.Text = AsLiteralText(t);
  t.Kind = TokenKind::Literal;
}

// Works in three passes: the first rewrites the tokens into out and finds fractions of a second,
// the second decides which m codes are minutes, and the third sets the flags the renderer reads.
// The minute pass needs the finished list because it looks ahead.
void AnalyseDateTime(Section& s) {
  std::vector<Token>& tk = s.Tokens;
  std::vector<Token> out;
  out.reserve(tk.size());
  // Holds the last date code seen. Literals and separators leave it alone, so text between the
  // seconds and the point does not stop ".00" from being a fraction of a second.
  TokenKind lastCode = TokenKind::Literal;
  for (std::size_t i = 0; i < tk.size(); ++i) {
    Token t = tk[i];
    switch (t.Kind) {
    case TokenKind::DecimalPoint: {
      // At most three zeros count. "ss.000" gives one SubSecond of width 3, while in "ss.0000" the
      // fourth zero is left over and becomes text.
      std::size_t zeros = 0;
      while (i + 1 + zeros < tk.size() && zeros < 3 && tk[i + 1 + zeros].Kind == TokenKind::Digit &&
             tk[i + 1 + zeros].Placeholder == '0') {
        ++zeros;
      }
      if (zeros > 0 && (lastCode == TokenKind::Second || lastCode == TokenKind::ElapsedSeconds)) {
        t = Make(TokenKind::SubSecond, {}, static_cast<int>(zeros));
        // The section keeps the widest fraction: the renderer rounds to that many digits and cuts
        // narrower fractions from the same digits.
        if (static_cast<int>(zeros) > s.SubSecondDigits) {
          s.SubSecondDigits = static_cast<int>(zeros);
        }
        // Skips the zeros just taken in; the loop's own step passes the point.
        i += zeros;
      } else {
        ToLiteral(t);
      }
      break;
    }
    case TokenKind::FractionBar: t.Kind = TokenKind::DateSeparator; break;
    case TokenKind::TimeSeparator: break;
    case TokenKind::Digit:
    case TokenKind::BareDigit:
    case TokenKind::Comma:
    case TokenKind::Percent:
    case TokenKind::Exponent: ToLiteral(t); break;
    case TokenKind::General: t = Make(TokenKind::Literal, "General"); break;
    default: break;
    }
    if (IsDateCode(t.Kind)) {
      lastCode = t.Kind;
    }
    out.push_back(std::move(t));
  }
  // m and mm are minutes right after an hour code or right before a seconds code.
  TokenKind previous = TokenKind::Literal;
  for (std::size_t i = 0; i < out.size(); ++i) {
    Token& t = out[i];
    if (!IsDateCode(t.Kind)) {
      continue;
    }
    // Three or more letters always mean a month name. In "h:mm:ss" the mm follows an hour and
    // becomes Minute; in "mm:ss" the next code is a seconds code, with the same result; in
    // "yyyy-mm-dd" neither holds and it stays Month.
    if (t.Kind == TokenKind::Month && t.Width <= 2) {
      bool minute = previous == TokenKind::Hour || previous == TokenKind::ElapsedHours;
      for (std::size_t j = i + 1; j < out.size() && !minute; ++j) {
        // Only the nearest following date code counts, so the search ends there whatever it is.
        if (IsDateCode(out[j].Kind)) {
          minute = out[j].Kind == TokenKind::Second || out[j].Kind == TokenKind::ElapsedSeconds;
          break;
        }
      }
      if (minute) {
        t.Kind = TokenKind::Minute;
      }
    }
    // Taken after the change, so a converted m counts as Minute for the next code and not as
    // Month.
    previous = t.Kind;
  }
  for (const Token& t : out) {
    switch (t.Kind) {
    // The AM/PM mark also counts as showing time, hence the fallthrough. ShowsTime makes the
    // renderer round to the smallest unit shown; without it, the renderer only works out the day.
    case TokenKind::AmPm: s.TwelveHour = true; [[fallthrough]];
    case TokenKind::Hour:
    case TokenKind::Minute:
    case TokenKind::Second:
    case TokenKind::ElapsedHours:
    case TokenKind::ElapsedMinutes:
    case TokenKind::ElapsedSeconds:
    case TokenKind::SubSecond: s.ShowsTime = true; break;
    default: break;
    }
  }
  tk = std::move(out);
}

// Commas next to digit placeholders: one followed by an integer placeholder turns on
// grouping; a run after the last placeholder divides by 1000 per comma; others are text.
void ResolveCommas(Section& s) {
  // Needs s.Kind and the digit roles, so it runs after AnalyseNumber has set both. Each run of
  // commas is judged as a whole by the tokens on either side. In "#,##0,," the first comma sits
  // between integer placeholders and sets Grouping, and the last two lower Scale10 by 6.
  std::vector<Token>& tk = s.Tokens;
  for (std::size_t i = 0; i < tk.size(); ++i) {
    if (tk[i].Kind != TokenKind::Comma) {
      continue;
    }
    std::size_t end = i;
    while (end < tk.size() && tk[end].Kind == TokenKind::Comma) {
      ++end;
    }
    const bool afterDigit = i > 0 && tk[i - 1].Kind == TokenKind::Digit;
    const bool beforeInteger =
        end < tk.size() && tk[end].Kind == TokenKind::Digit && tk[end].Role == DigitRole::Integer;
    if (afterDigit && beforeInteger) {
      s.Grouping = s.Grouping || s.Kind == SectionKind::Number || s.Kind == SectionKind::Fraction;
    } else if (afterDigit && s.Kind == SectionKind::Number) {
      bool laterDigit = false;
      for (std::size_t j = end; j < tk.size(); ++j) {
        laterDigit = laterDigit || tk[j].Kind == TokenKind::Digit;
      }
      if (!laterDigit) {
        s.Scale10 -= 3 * static_cast<int>(end - i);
      }
    } else {
      for (std::size_t j = i; j < end; ++j) {
        ToLiteral(tk[j]);
      }
    }
    // Resumes after the run. end is past i here, because tk[i] itself is a comma.
    i = end - 1;
  }
}

// Called for sections that hold at least one placeholder and no date code, "@" or General. It
// first finds the bar, the point and the exponent, then gives each placeholder a role by its
// position relative to them, and last works out grouping and scale. index is zero-based and serves
// only the messages.
void AnalyseNumber(std::string_view code, Section& s, std::size_t index) {
  std::vector<Token>& tk = s.Tokens;
  const std::string where = " in section " + std::to_string(index + 1);
  // A bar is a fraction bar between a numerator placeholder and a denominator.
  std::size_t bar = std::string_view::npos;
  std::size_t point = std::string_view::npos;
  std::size_t exponent = std::string_view::npos;
  for (std::size_t i = 0; i < tk.size(); ++i) {
    Token& t = tk[i];
    if (t.Kind == TokenKind::FractionBar) {
      // Both neighbours are checked, so once bar is set, tk[bar - 1] and tk[bar + 1] exist and the
      // code below may read them without a test. A bar beside anything else is text.
      const bool fraction =
          i > 0 && tk[i - 1].Kind == TokenKind::Digit && i + 1 < tk.size() &&
          (tk[i + 1].Kind == TokenKind::Digit || tk[i + 1].Kind == TokenKind::BareDigit);
      if (!fraction) {
        ToLiteral(t);
      } else if (bar != std::string_view::npos) {
        Fail(code, "more than one fraction bar" + where);
      } else {
        bar = i;
      }
    } else if (t.Kind == TokenKind::DecimalPoint) {
      if (point != std::string_view::npos) {
        Fail(code, "more than one decimal point" + where);
      }
      point = i;
    } else if (t.Kind == TokenKind::Exponent) {
      if (exponent != std::string_view::npos) {
        Fail(code, "more than one exponent" + where);
      }
      exponent = i;
    } else if (t.Kind == TokenKind::TimeSeparator || t.Kind == TokenKind::General) {
      t = Make(TokenKind::Literal, t.Kind == TokenKind::General ? "General" : ":");
    }
  }
  if (bar != std::string_view::npos) {
    if (exponent != std::string_view::npos) {
      Fail(code, "exponent in a fraction" + where);
    }
    if (point != std::string_view::npos) {
      ToLiteral(tk[point]);
    }
    s.Kind = SectionKind::Fraction;
    std::size_t numStart = bar;
    while (numStart > 0 && tk[numStart - 1].Kind == TokenKind::Digit) {
      --numStart;
    }
    for (std::size_t i = 0; i < tk.size(); ++i) {
      Token& t = tk[i];
      // Written digits become text before the denominator is read, which is why the test below
      // looks for a literal that starts with a digit.
      if (t.Kind == TokenKind::BareDigit) {
        ToLiteral(t);
      }
      if (t.Kind != TokenKind::Digit) {
        continue;
      }
      if (i < numStart) {
        t.Role = DigitRole::Integer;
        s.FractionWhole = true;
        ++s.IntegerDigits;
      } else if (i < bar) {
        t.Role = DigitRole::Numerator;
        ++s.NumeratorDigits;
      }
    }
    // The denominator: placeholders, or a written number (1..9 followed by digits).
    std::size_t i = bar + 1;
    // The token after the bar is a placeholder or was a BareDigit, so a literal here is the start
    // of a written number. For "0/100" the loop collects "1", "0", "0" into "100". The limit of
    // six digits keeps the value well inside an int.
    if (tk[i].Kind == TokenKind::Literal &&
        std::isdigit(static_cast<unsigned char>(tk[i].Text[0]))) {
      std::string digits;
      std::size_t j = i;
      while (j < tk.size() && digits.size() < 6 &&
             ((tk[j].Kind == TokenKind::Literal && tk[j].Text.size() == 1 &&
               std::isdigit(static_cast<unsigned char>(tk[j].Text[0]))) ||
              (tk[j].Kind == TokenKind::Digit && tk[j].Placeholder == '0'))) {
        digits += tk[j].Kind == TokenKind::Digit ? '0' : tk[j].Text[0];
        ++j;
      }
      // One token replaces the collected ones. This shifts the positions after it but not bar or
      // numStart, and no exponent position is in use, since an exponent in a fraction has already
      // failed.
      Token den = Make(TokenKind::FixedDenominator, digits, std::atoi(digits.c_str()));
      tk.erase(tk.begin() + static_cast<std::ptrdiff_t>(i),
               tk.begin() + static_cast<std::ptrdiff_t>(j));
      tk.insert(tk.begin() + static_cast<std::ptrdiff_t>(i), std::move(den));
      s.FixedDenominator = tk[i].Width;
      s.DenominatorDigits = static_cast<int>(digits.size());
      ++i;
    } else {
      while (i < tk.size() && tk[i].Kind == TokenKind::Digit) {
        tk[i].Role = DigitRole::Denominator;
        ++s.DenominatorDigits;
        ++i;
      }
    }
    // Placeholders after the denominator have no role in a fraction and show as text. This has to
    // happen before ResolveCommas, which looks at neighbouring Digit tokens.
    for (; i < tk.size(); ++i) {
      if (tk[i].Kind == TokenKind::Digit) {
        ToLiteral(tk[i]);
      }
    }
    // Only placeholders can reach this limit, as a written denominator stops at six digits.
    if (s.DenominatorDigits > 7) {
      Fail(code, "denominator of more than seven digits" + where);
    }
  } else {
    s.Kind = exponent != std::string_view::npos ? SectionKind::Scientific : SectionKind::Number;
    int exponentDigits = 0;
    for (std::size_t i = 0; i < tk.size(); ++i) {
      Token& t = tk[i];
      if (t.Kind == TokenKind::BareDigit) {
        ToLiteral(t);
      }
      if (t.Kind != TokenKind::Digit) {
        continue;
      }
      // The exponent is tested before the point because its digits also come after the point. In
      // "0.00E+00" the point is token 1 and the exponent token 4, which gives one integer digit,
      // two decimals and two exponent digits.
      if (exponent != std::string_view::npos && i > exponent) {
        t.Role = DigitRole::Exponent;
        ++exponentDigits;
      } else if (point != std::string_view::npos && i > point) {
        t.Role = DigitRole::Decimal;
        ++s.DecimalDigits;
      } else {
        t.Role = DigitRole::Integer;
        ++s.IntegerDigits;
      }
    }
    if (exponent != std::string_view::npos) {
      if (exponentDigits == 0) {
        Fail(code, "exponent without digits" + where);
      }
      bool optional = false;
      for (const Token& t : tk) {
        optional = optional || (t.Kind == TokenKind::Digit && t.Role == DigitRole::Integer &&
                                t.Placeholder != '0');
      }
      // Takes more than one integer placeholder with at least one that is not 0: "##0.0E+0"
      // qualifies, while "00.0E+0" and "0.00E+00" do not.
      s.Engineering = optional && s.IntegerDigits > 1;
    }
  }
  ResolveCommas(s);
  // Each percent sign adds 2 and stays in the tokens, so it is still shown. It adds to the comma
  // scaling: "0.0,%" ends with Scale10 at -3 + 2 = -1.
  for (const Token& t : tk) {
    if (t.Kind == TokenKind::Percent) {
      s.Scale10 += 2;
    }
  }
}

// Literal-only, text and General sections give structural characters no meaning.
void FlattenToLiterals(Section& s) {
  // s.Kind must be set before the call, because a percent sign still scales the number in a
  // General section but is plain text in the other kinds.
  for (Token& t : s.Tokens) {
    switch (t.Kind) {
    case TokenKind::DecimalPoint:
    case TokenKind::Comma:
    case TokenKind::FractionBar:
    case TokenKind::TimeSeparator:
    case TokenKind::BareDigit:
    case TokenKind::Exponent:
    case TokenKind::Digit: ToLiteral(t); break;
    case TokenKind::Percent:
      if (s.Kind == SectionKind::General) {
        s.Scale10 += 2;
      } else {
        ToLiteral(t);
      }
      break;
    default: break;
    }
  }
}

// Looks over all the tokens first, since the meaning of each depends on what else the section
// holds, and then hands them to one analysis. Date codes win over General, and General over
// placeholders, so in "yyyy 0" the 0 is text.
Section AnalyseSection(std::string_view code, std::vector<Token> tokens, std::size_t index) {
  Section s;
  s.Tokens = std::move(tokens);
  bool hasDate = false;
  bool hasDigits = false;
  bool hasText = false;
  bool hasGeneral = false;
  bool onlyModifiers = true;
  for (const Token& t : s.Tokens) {
    hasDate = hasDate || IsDateCode(t.Kind);
    hasDigits = hasDigits || t.Kind == TokenKind::Digit;
    hasText = hasText || t.Kind == TokenKind::TextValue;
    hasGeneral = hasGeneral || t.Kind == TokenKind::General;
    // A tag with "-" right after the "$", such as "[$-409]", carries no currency text and counts
    // as a modifier. "[$USD-409]" does not, so a section with nothing else becomes Literal.
    const bool modifier = t.Kind == TokenKind::Modifier || t.Kind == TokenKind::Condition ||
                          (t.Kind == TokenKind::Locale && t.Text.size() > 1 && t.Text[1] == '-');
    onlyModifiers = onlyModifiers && modifier;
    // The first condition in a section decides; later ones stay as tokens but do not change Op or
    // Operand.
    if (t.Kind == TokenKind::Condition && s.Op == CompareOp::None) {
      s.Op = static_cast<CompareOp>(t.Width);
      s.Operand = std::strtod(t.Text.c_str(), nullptr);
    }
  }
  const std::string where = " in section " + std::to_string(index + 1);
  if (hasText) {
    if (hasDigits || hasDate || hasGeneral) {
      Fail(code, "\"@\" together with number or date codes" + where);
    }
    s.Kind = SectionKind::Text;
    FlattenToLiterals(s);
  } else if (hasDate) {
    s.Kind = SectionKind::DateTime;
    AnalyseDateTime(s);
  } else if (hasGeneral) {
    s.Kind = SectionKind::General;
    FlattenToLiterals(s);
  } else if (hasDigits) {
    AnalyseNumber(code, s, index);
  } else if (onlyModifiers && !s.Tokens.empty()) {
    // A section of nothing but a colour or condition shows the number as General.
    s.Kind = SectionKind::General;
    s.Tokens.push_back(Make(TokenKind::General));
  } else {
    s.Kind = SectionKind::Literal;
    FlattenToLiterals(s);
  }
  // Adjacent literal text is joined so that rendering appends it in one go.
  std::vector<Token> merged;
  // Joining comes after the analysis, because AnalyseNumber reads a written denominator from
  // one-character literals.
  merged.reserve(s.Tokens.size());
  for (Token& t : s.Tokens) {
    if (t.Kind == TokenKind::Literal && !merged.empty() &&
        merged.back().Kind == TokenKind::Literal) {
      merged.back().Text += t.Text;
    } else {
      merged.push_back(std::move(t));
    }
  }
  s.Tokens = std::move(merged);
  return s;
}

// Characters that a code may hold without quotes and that mean nothing else anywhere.
bool IsBareLiteral(char c) {
  switch (c) {
  case '$':
  case '-':
  case '+':
  case '(':
  case ')':
  case '!':
  case '^':
  case '&':
  case '\'':
  case '~':
  case '{':
  case '}':
  case '<':
  case '>':
  case '=':
  case ' ': return true;
  default: return false;
  }
}

// Characters that need quotes are gathered and written as one quoted piece, which is closed before
// a bare character or a quote mark. A quote mark cannot stand inside quotes, so it is escaped:
// a-b"c prints as "a"-"b"\""c". The bytes of a multi-byte character are never bare literals, so
// they stay together.
void PrintLiteral(std::string& out, const std::string& text) {
  std::string quoted;
  const auto flush = [&]() {
    if (!quoted.empty()) {
      out += '"';
      out += quoted;
      out += '"';
      quoted.clear();
    }
  };
  for (char c : text) {
    if (c == '"') {
      flush();
      out += "\\\"";
    } else if (IsBareLiteral(c)) {
      flush();
      out += c;
    } else {
      quoted += c;
    }
  }
  flush();
}

// The reverse of the operator tests in LexBracket, so a printed condition reads back as the same
// CompareOp.
const char* OpText(CompareOp op) {
  switch (op) {
  case CompareOp::Equal: return "=";
  case CompareOp::NotEqual: return "<>";
  case CompareOp::Less: return "<";
  case CompareOp::LessEqual: return "<=";
  case CompareOp::Greater: return ">";
  case CompareOp::GreaterEqual: return ">=";
  case CompareOp::None: break;
  }
  return "";
}

} // namespace

// Throws NumberFormatError on a code it cannot accept. An empty code and "General" take the short
// way out, the one place where IsGeneral is set; Code keeps the input as it was given.
CompiledFormat ParseFormatCode(std::string_view code) {
  CompiledFormat f;
  f.Code = std::string(code);
  if (code.empty() || EqualsNoCase(code, "General")) {
    Section s;
    s.Kind = SectionKind::General;
    s.Tokens.push_back(Make(TokenKind::General));
    f.Sections.push_back(std::move(s));
    f.NumberSections = 1;
    f.IsGeneral = true;
    return f;
  }
  std::vector<std::vector<Token>> raw = Lex(code);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    f.Sections.push_back(AnalyseSection(code, std::move(raw[i]), i));
  }
  const int count = static_cast<int>(f.Sections.size());
  // The fourth section is for text; a shorter code gives text a section of its own by
  // ending with one that shows "@".
  if (count == 4) {
    // The position alone decides here: a fourth section is the text section even if it holds no
    // "@".
    f.TextSection = 3;
    f.NumberSections = 3;
  } else if (f.Sections.back().Kind == SectionKind::Text) {
    // For "0;@" this gives text section 1 and one number section; for "@" alone it gives text
    // section 0 and no number sections.
    f.TextSection = count - 1;
    f.NumberSections = count - 1;
  } else {
    f.NumberSections = count;
  }
  // Can only be checked once the split is known. In "@;0" the last section is a number, so both
  // count as number sections and the first one fails.
  for (int i = 0; i < f.NumberSections; ++i) {
    if (f.Sections[static_cast<std::size_t>(i)].Kind == SectionKind::Text) {
      Fail(code, "\"@\" in a number section (section " + std::to_string(i + 1) + ")");
    }
  }
  return f;
}

namespace {

// The letter a date/time code is written with, 0 for other tokens.
char CodeLetter(TokenKind kind) {
  // Month and Minute share a letter, so two of them side by side also need separating. Elapsed
  // codes are written in brackets and cannot run together, so they give 0.
  switch (kind) {
  case TokenKind::Year: return 'y';
  case TokenKind::Month:
  case TokenKind::Minute: return 'm';
  case TokenKind::Day: return 'd';
  case TokenKind::Hour: return 'h';
  case TokenKind::Second: return 's';
  default: return 0;
  }
}

} // namespace

// Prints from the analysed tokens and not from Code, so the result shows the normalised form:
// limited widths, standard colour names and quoted text.
std::string PrintFormatCode(const CompiledFormat& format) {
  std::string out;
  for (std::size_t si = 0; si < format.Sections.size(); ++si) {
    if (si > 0) {
      out += ';';
    }
    // Starts afresh in each section, and a token without a letter also clears it. "ye" is a year
    // of width 2 and one of width 4, printed as yy""yyyy, where yyyyyy would read back as a single
    // year.
    char lastLetter = 0;
    for (const Token& t : format.Sections[si].Tokens) {
      // Two codes of one letter in a row (from "ye") would read back as one longer code.
      const char letter = CodeLetter(t.Kind);
      if (letter != 0 && letter == lastLetter) {
        out += "\"\"";
      }
      lastLetter = letter;
      switch (t.Kind) {
      case TokenKind::Literal: PrintLiteral(out, t.Text); break;
      case TokenKind::Space:
        out += '_';
        out += t.Text;
        break;
      case TokenKind::Fill:
        out += '*';
        out += t.Text;
        break;
      case TokenKind::Digit: out += t.Placeholder; break;
      case TokenKind::DecimalPoint: out += '.'; break;
      case TokenKind::Comma: out += ','; break;
      case TokenKind::Percent: out += '%'; break;
      case TokenKind::Exponent: out += t.Text; break;
      case TokenKind::FractionBar:
      case TokenKind::DateSeparator: out += '/'; break;
      // The digits go out without quotes, so that after the bar they are read again as a written
      // denominator.
      case TokenKind::FixedDenominator: out += t.Text; break;
      case TokenKind::TextValue: out += '@'; break;
      case TokenKind::General: out += "General"; break;
      case TokenKind::Year: out.append(static_cast<std::size_t>(t.Width), 'y'); break;
      case TokenKind::Month:
      case TokenKind::Minute: out.append(static_cast<std::size_t>(t.Width), 'm'); break;
      case TokenKind::Day: out.append(static_cast<std::size_t>(t.Width), 'd'); break;
      case TokenKind::Hour: out.append(static_cast<std::size_t>(t.Width), 'h'); break;
      case TokenKind::Second: out.append(static_cast<std::size_t>(t.Width), 's'); break;
      case TokenKind::ElapsedHours:
      case TokenKind::ElapsedMinutes:
      case TokenKind::ElapsedSeconds: {
        const char letter = t.Kind == TokenKind::ElapsedHours     ? 'h'
                            : t.Kind == TokenKind::ElapsedMinutes ? 'm'
                                                                  : 's';
        out += '[';
        out.append(static_cast<std::size_t>(t.Width), letter);
        out += ']';
        break;
      }
      case TokenKind::AmPm: out += t.Text; break;
      case TokenKind::SubSecond:
        out += '.';
        out.append(static_cast<std::size_t>(t.Width), '0');
        break;
      case TokenKind::TimeSeparator: out += ':'; break;
      case TokenKind::Modifier:
      case TokenKind::Locale:
        out += '[';
        out += t.Text;
        out += ']';
        break;
      case TokenKind::Condition:
        out += '[';
        out += OpText(static_cast<CompareOp>(t.Width));
        out += t.Text;
        out += ']';
        break;
      case TokenKind::BareDigit: out += t.Text; break;
      }
    }
  }
  // A code of one empty literal section shows nothing; the empty code would be General.
  return out.empty() ? std::string("\"\"") : out;
}

} // namespace tabulon::spreadsheet::numfmt
