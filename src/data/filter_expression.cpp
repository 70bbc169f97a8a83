// Recursive-descent parser and evaluator of dataset filter expressions.
//
//   expression := conjunction { OR conjunction }
//   conjunction := negation { AND negation }
//   negation   := NOT negation | "(" expression ")" | test
//   test       := operand ( comparison operand | IS [NOT] NULL )
//   operand    := name | [name with blanks] | 'text' | "text" | number | TRUE | FALSE
//
// "= NULL" and "<> NULL" are read as IS NULL and IS NOT NULL.
#include "data/filter_expression.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "data/field_value.h"
#include "tabulon/data/text_format.h"
#include "tabulon/util/error.h"
#include "tabulon/util/strings.h"

namespace tabulon::data_detail {

// Turns a filter text into a tree of nodes and tests records against that tree. Parser reads the
// text token by token in a single pass, building nodes and appending each field name it meets to a
// list whose index is the slot. Matches then hands the tree to Evaluate, which asks the caller for
// field values by slot and leaves the ordering of two values to Compare. The tree holds constants
// and slot numbers but no record values, so one parsed filter serves many records. EqualValues
// goes through the same Compare, which keeps a lookup built on AsFieldEquality in agreement with
// Matches.
enum class CompareOp { Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual };

struct Operand {
  int Slot = -1; // a field reference when >= 0
  // Read only while Slot is negative; for a field reference it stays at its default.
  Variant Literal;
};

// NodeKind decides which members count: Or and And use both children, Not uses Left alone, Compare
// uses Op, A and B, and IsNull uses A and Negate.
struct FilterExpression::Node {
  enum class Kind { Or, And, Not, Compare, IsNull } NodeKind = Kind::Compare;
  std::unique_ptr<Node> Left;
  std::unique_ptr<Node> Right;
  CompareOp Op = CompareOp::Equal;
  Operand A;
  Operand B;
  bool Negate = false; // IS NOT NULL
};

namespace {

enum class TokenKind {
  End,
  Name,
  String,
  Number,
  LParen,
  RParen,
  Op,
  And,
  Or,
  Not,
  Is,
  Null,
  True,
  False
};

struct Token {
  TokenKind Kind = TokenKind::End;
  std::size_t Offset = 0; // byte offset of the token's first character
  std::string Source;     // the token as written
  // Differs from Source: brackets and quotes are gone and doubled quotes are already folded into
  // one. Source is kept for error messages.
  std::string Text;       // name or string contents
  Variant Value;          // number
  CompareOp Op = CompareOp::Equal;
};

// Accepts ASCII digits only, since numbers are built from these. Digits of other scripts can still
// continue a name through NameCharLength.
bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// Length in bytes of the name character at `at` (a letter, digit or "_", any script),
// 0 when there is none; a digit counts only when `digits` is set.
std::size_t NameCharLength(std::string_view text, std::size_t at, bool digits) {
  // Reads text[at] unchecked, so `at` must lie inside the text; callers test for the end first.
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    return letter || (digits && IsDigit(c)) ? 1 : 0;
  }
  std::int32_t i = static_cast<std::int32_t>(at);
  UChar32 cp;
  // U8_NEXT moves i past the character it decodes, so i - at is the length in bytes. Malformed
  // UTF-8 gives a negative cp, which is not a name character.
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i,
          static_cast<std::int32_t>(text.size()), cp);
  if (cp < 0 || !(u_isalpha(cp) || (digits && u_isdigit(cp)))) {
    return 0;
  }
  return static_cast<std::size_t>(i) - at;
}

// Works with one token of look-ahead: each Parse method below ParseAll expects its first token in
// FToken and leaves there the first token it did not use. A method that skips an Advance, or makes
// one too many, breaks its callers.
class Parser {
public:
  explicit Parser(std::string_view text) : FText(text) {}

  std::unique_ptr<FilterExpression::Node> ParseAll(std::vector<std::string>& names) {
    FNames = &names;
    // Loads the first token before any rule looks at FToken. An empty text yields End here, and
    // ParseOperand then rejects it, so a blank filter raises.
    Advance();
    auto root = ParseOr();
    // ParseOr simply stops at a token it cannot use, so leftovers such as the second test in "A =
    // 1 B = 2" have to be caught here.
    if (FToken.Kind != TokenKind::End) {
      Fail(FToken.Offset, "expected AND, OR or the end of the filter, found " + Describe(FToken));
    }
    return root;
  }

private:
  using NodePtr = std::unique_ptr<FilterExpression::Node>;
  using Kind = FilterExpression::Node::Kind;

  [[noreturn]] void Fail(std::size_t offset, const std::string& problem) const {
    // Positions count code points from 1, as every position shown to the user does.
    std::size_t position = 1;
    for (std::size_t i = 0; i < offset && i < FText.size(); ++i) {
      // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. In "é = 1" the "=" is
      // at byte offset 3 but is reported as position 3 only because "é" takes two bytes and counts
      // once.
      if ((static_cast<unsigned char>(FText[i]) & 0xC0) != 0x80) {
        ++position;
      }
    }
    throw DataError("Invalid filter at position " + std::to_string(position) + ": " + problem);
  }

  static std::string Describe(const Token& token) {
    if (token.Kind == TokenKind::End) {
      return "the end of the filter";
    }
    return "'" + token.Source + "'";
  }

  void Advance() { FToken = Scan(); }

  Token Scan() {
    while (FPos < FText.size() && (FText[FPos] == ' ' || FText[FPos] == '\t' ||
                                   FText[FPos] == '\r' || FText[FPos] == '\n')) {
      ++FPos;
    }
    Token t;
    t.Offset = FPos;
    if (FPos >= FText.size()) {
      return t;
    }
    const auto c = static_cast<unsigned char>(FText[FPos]);
    // Completes the token and steps over it. Source has to be cut out before FPos moves.
    auto finish = [&](TokenKind kind, std::size_t length) {
      t.Kind = kind;
      t.Source = std::string(FText.substr(FPos, length));
      FPos += length;
      return t;
    };
    // Gives a null character past the end, so the look-ahead tests below need no range checks.
    auto next = [&](std::size_t k) -> char {
      return FPos + k < FText.size() ? FText[FPos + k] : '\0';
    };
    switch (c) {
    case '(': return finish(TokenKind::LParen, 1);
    case ')': return finish(TokenKind::RParen, 1);
    case '=': t.Op = CompareOp::Equal; return finish(TokenKind::Op, 1);
    case '<':
      // The two-character operators are tried first; otherwise "<>" would come out as "<" followed
      // by ">".
      if (next(1) == '>') {
        t.Op = CompareOp::NotEqual;
        return finish(TokenKind::Op, 2);
      }
      if (next(1) == '=') {
        t.Op = CompareOp::LessEqual;
        return finish(TokenKind::Op, 2);
      }
      t.Op = CompareOp::Less;
      return finish(TokenKind::Op, 1);
    case '>':
      if (next(1) == '=') {
        t.Op = CompareOp::GreaterEqual;
        return finish(TokenKind::Op, 2);
      }
      t.Op = CompareOp::Greater;
      return finish(TokenKind::Op, 1);
    case '\'':
    case '"': return ScanString(t, static_cast<char>(c));
    case '[': {
      // The name runs to the first "]", with no way to escape one. It is never matched against the
      // keywords, so [Order Date] and [AND] are both field names.
      const std::size_t close = FText.find(']', FPos + 1);
      if (close == std::string_view::npos) {
        Fail(FPos, "unterminated field name");
      }
      t.Text = std::string(FText.substr(FPos + 1, close - FPos - 1));
      if (t.Text.empty()) {
        Fail(FPos, "empty field name");
      }
      return finish(TokenKind::Name, close + 1 - FPos);
    }
    default: break;
    }
    // A sign belongs to the number only when a digit, or a point and a digit, follows directly:
    // "-5" and "+.5" are numbers, "- 5" is an error.
    const bool signedNumber = (c == '-' || c == '+') &&
                              (IsDigit(static_cast<unsigned char>(next(1))) ||
                               (next(1) == '.' && IsDigit(static_cast<unsigned char>(next(2)))));
    if (IsDigit(c) || signedNumber || (c == '.' && IsDigit(static_cast<unsigned char>(next(1))))) {
      return ScanNumber(t);
    }
    if (NameCharLength(FText, FPos, false) > 0) {
      std::size_t end = FPos;
      while (end < FText.size()) {
        const std::size_t n = NameCharLength(FText, end, true);
        if (n == 0) {
          break;
        }
        end += n;
      }
      t.Text = std::string(FText.substr(FPos, end - FPos));
      // Keywords match in any letter case, while Text keeps the name as written.
      const std::string upper = UpperCase(t.Text);
      TokenKind kind = TokenKind::Name;
      if (upper == "AND")
        kind = TokenKind::And;
      else if (upper == "OR")
        kind = TokenKind::Or;
      else if (upper == "NOT")
        kind = TokenKind::Not;
      else if (upper == "IS")
        kind = TokenKind::Is;
      else if (upper == "NULL")
        kind = TokenKind::Null;
      else if (upper == "TRUE")
        kind = TokenKind::True;
      else if (upper == "FALSE")
        kind = TokenKind::False;
      return finish(kind, end - FPos);
    }
    // Show the whole character, also when it takes several bytes.
    std::size_t length = 1;
    while (FPos + length < FText.size() &&
           (static_cast<unsigned char>(FText[FPos + length]) & 0xC0) == 0x80) {
      ++length;
    }
    Fail(FPos, "unexpected character '" + std::string(FText.substr(FPos, length)) + "'");
  }

  // A doubled quote stands for one quote character, so 'it''s' yields it's. The other kind of
  // quote is ordinary text and needs no doubling.
  Token ScanString(Token& t, char quote) {
    std::size_t i = FPos + 1;
    std::string text;
    for (;;) {
      if (i >= FText.size()) {
        Fail(FPos, "unterminated string");
      }
      if (FText[i] == quote) {
        if (i + 1 < FText.size() && FText[i + 1] == quote) {
          text += quote;
          i += 2;
          continue;
        }
        break;
      }
      text += FText[i++];
    }
    t.Kind = TokenKind::String;
    t.Text = std::move(text);
    t.Source = std::string(FText.substr(FPos, i + 1 - FPos));
    FPos = i + 1;
    return t;
  }

  Token ScanNumber(Token& t) {
    std::size_t i = FPos;
    if (FText[i] == '-' || FText[i] == '+') {
      ++i;
    }
    bool integral = true;
    while (i < FText.size() && IsDigit(static_cast<unsigned char>(FText[i]))) {
      ++i;
    }
    if (i < FText.size() && FText[i] == '.') {
      integral = false;
      ++i;
      while (i < FText.size() && IsDigit(static_cast<unsigned char>(FText[i]))) {
        ++i;
      }
    }
    if (i < FText.size() && (FText[i] == 'e' || FText[i] == 'E')) {
      // The exponent is taken only if a digit follows it. For "1e" i stays in front of the "e",
      // and the check of the tail below rejects the whole word.
      std::size_t j = i + 1;
      if (j < FText.size() && (FText[j] == '+' || FText[j] == '-')) {
        ++j;
      }
      if (j < FText.size() && IsDigit(static_cast<unsigned char>(FText[j]))) {
        integral = false;
        i = j;
        while (i < FText.size() && IsDigit(static_cast<unsigned char>(FText[i]))) {
          ++i;
        }
      }
    }
    // Extends over name characters and points stuck to the number, so "12abc" or "1.2.3" is
    // reported whole instead of being split into two tokens.
    std::size_t end = i;
    while (end < FText.size()) {
      const std::size_t n = FText[end] == '.' ? 1 : NameCharLength(FText, end, true);
      if (n == 0) {
        break;
      }
      end += n;
    }
    const std::string source(FText.substr(FPos, end - FPos));
    if (end != i) {
      Fail(FPos, "invalid number '" + source + "'");
    }
    t.Kind = TokenKind::Number;
    t.Source = source;
    if (integral) {
      // strtoll sets errno on overflow but does not clear it on success, so an old value would
      // look like a failure. An integer too large for 64 bits, such as 9223372036854775808, is
      // read as a double below.
      errno = 0;
      char* stop = nullptr;
      const long long v = std::strtoll(source.c_str(), &stop, 10);
      if (errno == 0) {
        t.Value = Variant(static_cast<std::int64_t>(v));
      } else {
        integral = false;
      }
    }
    if (!integral) {
      t.Value = Variant(std::strtod(source.c_str(), nullptr));
    }
    FPos = end;
    return t;
  }

  NodePtr MakeBinary(Kind kind, NodePtr left, NodePtr right) {
    auto node = std::make_unique<FilterExpression::Node>();
    node->NodeKind = kind;
    node->Left = std::move(left);
    node->Right = std::move(right);
    return node;
  }

  // The loop makes the chain group to the left: "A OR B OR C" becomes (A OR B) OR C. Each side is
  // a whole ParseAnd, which is what makes AND bind tighter than OR.
  NodePtr ParseOr() {
    NodePtr left = ParseAnd();
    while (FToken.Kind == TokenKind::Or) {
      Advance();
      left = MakeBinary(Kind::Or, std::move(left), ParseAnd());
    }
    return left;
  }

  NodePtr ParseAnd() {
    NodePtr left = ParseNot();
    while (FToken.Kind == TokenKind::And) {
      Advance();
      left = MakeBinary(Kind::And, std::move(left), ParseNot());
    }
    return left;
  }

  // NOT covers just the next test or group: "NOT A = 1 AND B = 2" means (NOT A = 1) AND B = 2.
  NodePtr ParseNot() {
    if (FToken.Kind == TokenKind::Not) {
      Advance();
      return MakeBinary(Kind::Not, ParseNot(), nullptr);
    }
    if (FToken.Kind == TokenKind::LParen) {
      Advance();
      // Parentheses leave no node of their own; the inner tree is returned as it is.
      NodePtr inner = ParseOr();
      if (FToken.Kind != TokenKind::RParen) {
        Fail(FToken.Offset, "expected ')', found " + Describe(FToken));
      }
      Advance();
      return inner;
    }
    return ParseTest();
  }

  Operand ParseOperand() {
    Operand operand;
    switch (FToken.Kind) {
    case TokenKind::Name:
      // Takes the index the name is about to get, so this must come before push_back. A repeated
      // name gets a new slot each time: "A = 1 OR A = 2" uses slots 0 and 1.
      operand.Slot = static_cast<int>(FNames->size());
      FNames->push_back(FToken.Text);
      break;
    case TokenKind::String: operand.Literal = Variant(FToken.Text); break;
    case TokenKind::Number: operand.Literal = FToken.Value; break;
    case TokenKind::True: operand.Literal = Variant(true); break;
    case TokenKind::False: operand.Literal = Variant(false); break;
    // NULL lands here too, so it is accepted after an operator but not as the left operand.
    default: Fail(FToken.Offset, "expected a field name or a value, found " + Describe(FToken));
    }
    Advance();
    return operand;
  }

  NodePtr ParseTest() {
    auto node = std::make_unique<FilterExpression::Node>();
    node->A = ParseOperand();
    if (FToken.Kind == TokenKind::Is) {
      Advance();
      if (FToken.Kind == TokenKind::Not) {
        node->Negate = true;
        Advance();
      }
      if (FToken.Kind != TokenKind::Null) {
        Fail(FToken.Offset, "expected NULL, found " + Describe(FToken));
      }
      Advance();
      node->NodeKind = Kind::IsNull;
      return node;
    }
    if (FToken.Kind != TokenKind::Op) {
      Fail(FToken.Offset, "expected a comparison operator, found " + Describe(FToken));
    }
    node->Op = FToken.Op;
    // Kept because Advance overwrites FToken, and the error for "A < NULL" should point at the
    // operator, position 3.
    const Token opToken = FToken;
    Advance();
    if (FToken.Kind == TokenKind::Null) {
      if (node->Op != CompareOp::Equal && node->Op != CompareOp::NotEqual) {
        Fail(opToken.Offset, "NULL can be compared only with = or <>");
      }
      node->NodeKind = Kind::IsNull;
      node->Negate = node->Op == CompareOp::NotEqual;
      Advance();
      return node;
    }
    node->NodeKind = Kind::Compare;
    node->B = ParseOperand();
    return node;
  }

  // A view, so the caller's text must outlive the parser.
  std::string_view FText;
  std::size_t FPos = 0;
  Token FToken;
  std::vector<std::string>* FNames = nullptr;
};

// Three-way comparison, or nothing when the two cannot be compared (a null side).
std::optional<int> Compare(const Variant& a, const Variant& b, const FormatSettings& settings) {
  if (a.IsBlank() || b.IsBlank()) {
    return std::nullopt;
  }
  auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  auto asText = [&](const Variant& v) {
    return v.IsText() ? UpperCase(v.GetText()) : UpperCase(VarToStr(v, settings));
  };
  auto numeric = [](const Variant& v) { return v.IsNumeric() || v.IsBoolean(); };
  // Integers are compared as integers because a double cannot tell all 64-bit values apart beyond
  // 2^53.
  if (a.IsInteger() && b.IsInteger()) {
    return sign(a.GetInteger(), b.GetInteger());
  }
  if (numeric(a) && numeric(b)) {
    return sign(a.ToDouble(), b.ToDouble());
  }
  // Upper-casing both sides makes text comparison ignore letter case.
  if (a.IsText() && b.IsText()) {
    return sign(asText(a), asText(b));
  }
  if (!a.IsText() && !b.IsText()) {
    return sign(asText(a), asText(b));
  }
  // A value against a text: read the text as the value's type when it can be.
  const bool aText = a.IsText();
  const Variant& value = aText ? b : a;
  const std::string& text = aText ? a.GetText() : b.GetText();
  std::optional<double> read;
  if (value.IsBoolean()) {
    if (auto flag = ReadBooleanText(text)) {
      read = *flag ? 1.0 : 0.0;
    }
  } else if (value.IsDateTime()) {
    TDateTime dt;
    if (TryParseIsoDateTime(text, dt)) {
      read = dt.Serial;
    }
  }
  if (!read && value.IsNumeric()) {
    double d = 0;
    if (TryStrToFloat(text, d, settings)) {
      read = d;
    }
  }
  // s orders the value against the text, so it is negated when the text stands on the left. For
  // '5' < F with F = 7, s is 1 and the result -1, meaning less.
  if (read) {
    const int s = sign(value.ToDouble(), *read);
    return aText ? -s : s;
  }
  // The text cannot be read as the value's type, so both sides are compared as text.
  return sign(asText(a), asText(b));
}

bool Evaluate(const FilterExpression::Node& node, const FilterExpression::SlotValue& value,
              const FormatSettings& settings) {
  using Kind = FilterExpression::Node::Kind;
  auto operandValue = [&](const Operand& o) { return o.Slot >= 0 ? value(o.Slot) : o.Literal; };
  switch (node.NodeKind) {
  case Kind::Or:
    return Evaluate(*node.Left, value, settings) || Evaluate(*node.Right, value, settings);
  case Kind::And:
    return Evaluate(*node.Left, value, settings) && Evaluate(*node.Right, value, settings);
  // Logic is two-valued: a comparison with a null field is false, and NOT makes it true. A null F
  // therefore passes "NOT F = 1" but not "F <> 1".
  case Kind::Not: return !Evaluate(*node.Left, value, settings);
  // Comparing with Negate flips the answer for IS NOT NULL.
  case Kind::IsNull: return operandValue(node.A).IsBlank() != node.Negate;
  case Kind::Compare: {
    const auto c = Compare(operandValue(node.A), operandValue(node.B), settings);
    if (!c) {
      return false;
    }
    switch (node.Op) {
    case CompareOp::Equal: return *c == 0;
    case CompareOp::NotEqual: return *c != 0;
    case CompareOp::Less: return *c < 0;
    case CompareOp::Greater: return *c > 0;
    case CompareOp::LessEqual: return *c <= 0;
    case CompareOp::GreaterEqual: return *c >= 0;
    }
    return false;
  }
  }
  return false;
}

} // namespace

// Defined here, where Node is complete; the header only declares it, and unique_ptr needs the full
// type to delete the tree.
FilterExpression::FilterExpression() = default;
FilterExpression::FilterExpression(FilterExpression&&) noexcept = default;
FilterExpression& FilterExpression::operator=(FilterExpression&&) noexcept = default;
FilterExpression::~FilterExpression() = default;

FilterExpression FilterExpression::Parse(std::string_view text) {
  FilterExpression result;
  Parser parser(text);
  result.FRoot = parser.ParseAll(result.FFieldNames);
  return result;
}

std::optional<FilterExpression::FieldEquality> FilterExpression::AsFieldEquality() const {
  // "F = NULL" is parsed as IsNull and so does not qualify, while "(F = 5)" does, as parentheses
  // leave no node.
  if (FRoot == nullptr || FRoot->NodeKind != Node::Kind::Compare || FRoot->Op != CompareOp::Equal) {
    return std::nullopt;
  }
  const Operand& a = FRoot->A;
  const Operand& b = FRoot->B;
  if ((a.Slot >= 0) == (b.Slot >= 0)) {
    return std::nullopt; // two fields, or two constants
  }
  const Operand& field = a.Slot >= 0 ? a : b;
  const Operand& constant = a.Slot >= 0 ? b : a;
  return FieldEquality{field.Slot, constant.Literal};
}

bool FilterExpression::EqualValues(const Variant& value, const Variant& literal,
                                   const FormatSettings& settings) {
  // The comparison is symmetric where it finds two values equal.
  const auto c = Compare(value, literal, settings);
  // A null on either side gives no result and counts as unequal, just as in Evaluate.
  return c && *c == 0;
}

bool FilterExpression::Matches(const SlotValue& value, const FormatSettings& settings) const {
  // Parse always sets a root; a filter that has been moved from has none and passes every record.
  return FRoot == nullptr || Evaluate(*FRoot, value, settings);
}

} // namespace tabulon::data_detail
