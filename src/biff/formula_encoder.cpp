// A recursive-descent parser from formula text to BIFF5 tokens, for the subset of formulas
// that TExcelFile documents. Operator precedence, loosest first: comparisons, &, + -, * /,
// ^, unary + -, %, then operands; binary operators group to the left.
//
// The record these tokens go into is FORMULA (0x0006) in its BIFF5 layout: row, column,
// XF index (2 bytes each), the 8-byte cached result, a 2-byte flag word, 4 reserved bytes,
// the 2-byte expression length and the expression. The stream's BOF (0x0809) makes readers
// read the record that way, whatever the other records look like; LibreOffice shows an
// error value for a BIFF2-layout FORMULA there and calculates the BIFF5 one, while it
// takes a BIFF8-layout expression (2-byte columns) for a broken one. The BIFF5 tokens:
// ptgRef = row word (bit 15 row relative, bit 14 column relative, 14 bits of row) and
// column byte; ptgArea = first and last row word, then first and last column byte;
// ptgFunc = 2-byte function number; ptgFuncVar = argument count byte and 2-byte function
// number; ptgStr = length byte and the bytes in the stream's code page.
//
// While parsing, formulas made of numbers and the arithmetic operators alone are also
// calculated, so that the record can carry their result for readers that show cached
// values; anything else, and every result that is not a finite number, stays unknown.
#include "formula_encoder.h"

#include "tabulon/biff/excel_file.h"
#include "tabulon/util/biff_tokens.h"

#include "tabulon/util/strings.h"
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tabulon::biff {
namespace {

// Ranges carry the reference class, single cells and function results the value class.
constexpr std::uint8_t ptgFuncV = ptg::kFunc | ptg::kClassValue;
constexpr std::uint8_t ptgFuncVarV = ptg::kFuncVar | ptg::kClassValue;
constexpr std::uint8_t ptgRefV = ptg::kRef | ptg::kClassValue;
constexpr std::uint8_t ptgAreaR = ptg::kArea | ptg::kClassRef;

struct TFunctionInfo {
  std::string_view Name;
  std::uint16_t Index; // position in the function table of the file format
  std::uint8_t MinArgs;
  std::uint8_t MaxArgs;
  bool Fixed; // fixed argument count: ptgFunc, else ptgFuncVar with the count
};

constexpr std::array<TFunctionInfo, 16> kFunctions{{
    {"COUNT", 0, 1, 30, false},
    {"IF", 1, 2, 3, false},
    {"SUM", 4, 1, 30, false},
    {"AVERAGE", 5, 1, 30, false},
    {"MIN", 6, 1, 30, false},
    {"MAX", 7, 1, 30, false},
    {"PI", 19, 0, 0, true},
    {"SQRT", 20, 1, 1, true},
    {"ABS", 24, 1, 1, true},
    {"INT", 25, 1, 1, true},
    {"ROUND", 27, 2, 2, true},
    {"LEN", 32, 1, 1, true},
    {"AND", 36, 1, 30, false},
    {"OR", 37, 1, 30, false},
    {"NOT", 38, 1, 1, true},
    {"MOD", 39, 2, 2, true},
}};

struct TOperator {
  std::string_view Text;
  std::uint8_t Token;
};

// Two-character operators come before their one-character prefixes.
constexpr TOperator kComparisons[] = {{"<=", ptg::kLE}, {">=", ptg::kGE}, {"<>", ptg::kNE},
                                      {"<", ptg::kLT},  {">", ptg::kGT},  {"=", ptg::kEQ}};
constexpr TOperator kAdditive[] = {{"+", ptg::kAdd}, {"-", ptg::kSub}};
constexpr TOperator kMultiplicative[] = {{"*", ptg::kMul}, {"/", ptg::kDiv}};

// Limits of a BIFF5 reference: 14 bits of row, one byte of column.
constexpr int kMaxRefRow = 16384;
constexpr int kMaxRefCol = 256;

struct TCellRef {
  int Row; // 0-based
  int Col; // 0-based
  bool RowAbsolute;
  bool ColAbsolute;
  std::uint16_t RowField() const {
    return static_cast<std::uint16_t>(Row | (ColAbsolute ? 0 : 0x4000) |
                                      (RowAbsolute ? 0 : 0x8000));
  }
};

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The value of an operand or subexpression, where it is a number known while parsing.
using TValue = std::optional<double>;

TValue Finite(double v) {
  return std::isfinite(v) ? TValue(v) : std::nullopt;
}

// Spreadsheets round a sum or difference that cancels to the last few bits of its
// operands in their own way; such results stay unknown rather than differ from theirs.
TValue Cancelling(double result, double a, double b) {
  if (result != 0 && std::abs(result) <= std::max(std::abs(a), std::abs(b)) * 1e-14)
    return std::nullopt;
  return Finite(result);
}

// What a binary operator gives for two known numbers; errors (division by zero, 0^0, a
// root of a negative number) and non-numeric results stay unknown.
TValue Apply(std::uint8_t op, TValue a, TValue b) {
  if (!a || !b)
    return std::nullopt;
  switch (op) {
  case ptg::kAdd: return Cancelling(*a + *b, *a, *b);
  case ptg::kSub: return Cancelling(*a - *b, *a, *b);
  case ptg::kMul: return Finite(*a * *b);
  case ptg::kDiv: return *b == 0 ? std::nullopt : Finite(*a / *b);
  case ptg::kPower: return *a == 0 && *b <= 0 ? std::nullopt : Finite(std::pow(*a, *b));
  default: return std::nullopt;
  }
}

class TFormulaParser {
public:
  TFormulaParser(std::string_view original, std::string_view body, std::size_t bodyOffset,
                 TCodePageEncoder& encoder)
      : FOriginal(original), FText(body), FOffset(bodyOffset), FEncoder(encoder) {}

  TEncodedFormula Parse() {
    SkipSpaces();
    if (FPos == FText.size())
      Fail("empty formula");
    const TValue value = ParseComparison();
    SkipSpaces();
    if (FPos != FText.size())
      Fail("unexpected \"" + CharacterAt(FPos) + "\"");
    if (FOut.size() > kBiffMaxShortText) {
      throw BiffError("Formula \"" + std::string(FOriginal) + "\": the parsed expression takes " +
                      std::to_string(FOut.size()) + " bytes, more than the limit of 255");
    }
    // Spreadsheets know no negative zero.
    return {std::move(FOut), value && *value == 0 ? TValue(0.0) : value};
  }

private:
  [[noreturn]] void Fail(const std::string& reason) { Fail(reason, FPos); }
  [[noreturn]] void Fail(const std::string& reason, std::size_t bodyPos) {
    // Positions count characters from 1, as everywhere else in the system.
    std::size_t bytePos = FOffset + bodyPos;
    std::size_t position = 1;
    for (std::size_t i = 0; i < bytePos && i < FOriginal.size(); ++i) {
      if ((static_cast<unsigned char>(FOriginal[i]) & 0xC0) != 0x80)
        ++position;
    }
    if (bytePos == 0)
      position = 1;
    throw BiffError("Formula \"" + std::string(FOriginal) + "\": " + reason + " at position " +
                    std::to_string(position));
  }

  // The whole UTF-8 sequence at pos, for messages.
  std::string CharacterAt(std::size_t pos) const {
    std::size_t end = pos + 1;
    while (end < FText.size() && (static_cast<unsigned char>(FText[end]) & 0xC0) == 0x80)
      ++end;
    return std::string(FText.substr(pos, end - pos));
  }

  void SkipSpaces() {
    while (FPos < FText.size() && (FText[FPos] == ' ' || FText[FPos] == '\t'))
      ++FPos;
  }
  bool Accept(std::string_view op) {
    SkipSpaces();
    if (FText.substr(FPos, op.size()) != op)
      return false;
    FPos += op.size();
    return true;
  }
  void Emit(std::uint8_t b) { FOut.push_back(b); }
  void Emit16(std::uint16_t v) {
    FOut.push_back(static_cast<std::uint8_t>(v));
    FOut.push_back(static_cast<std::uint8_t>(v >> 8));
  }

  // The token of the first operator of `ops` that comes next, consumed; none if none.
  std::optional<std::uint8_t> AcceptOperator(std::span<const TOperator> ops) {
    for (const TOperator& op : ops) {
      if (Accept(op.Text))
        return op.Token;
    }
    return std::nullopt;
  }

  TValue ParseComparison() {
    TValue value = ParseConcat();
    while (const auto op = AcceptOperator(kComparisons)) {
      value = Apply(*op, value, ParseConcat());
      Emit(*op);
    }
    return value;
  }

  TValue ParseConcat() {
    TValue value = ParseAdditive();
    while (Accept("&")) {
      value = Apply(ptg::kConcat, value, ParseAdditive());
      Emit(ptg::kConcat);
    }
    return value;
  }

  TValue ParseAdditive() {
    TValue value = ParseMultiplicative();
    while (const auto op = AcceptOperator(kAdditive)) {
      value = Apply(*op, value, ParseMultiplicative());
      Emit(*op);
    }
    return value;
  }

  TValue ParseMultiplicative() {
    TValue value = ParsePower();
    while (const auto op = AcceptOperator(kMultiplicative)) {
      value = Apply(*op, value, ParsePower());
      Emit(*op);
    }
    return value;
  }

  TValue ParsePower() {
    TValue value = ParseUnary();
    while (Accept("^")) {
      value = Apply(ptg::kPower, value, ParseUnary());
      Emit(ptg::kPower);
    }
    return value;
  }

  TValue ParseUnary() {
    if (Accept("-")) {
      const TValue value = ParseUnary();
      Emit(ptg::kUminus);
      return value ? TValue(-*value) : std::nullopt;
    }
    if (Accept("+")) {
      const TValue value = ParseUnary();
      Emit(ptg::kUplus);
      return value;
    }
    TValue value = ParsePrimary();
    while (Accept("%")) {
      Emit(ptg::kPercent);
      if (value)
        value = *value / 100;
    }
    return value;
  }

  TValue ParsePrimary() {
    SkipSpaces();
    if (FPos == FText.size())
      Fail("operand expected");
    const char c = FText[FPos];
    if (c == '(') {
      ++FPos;
      const TValue value = ParseComparison();
      if (!Accept(")"))
        Fail("\")\" expected");
      Emit(ptg::kParen);
      return value;
    }
    if (c == '"') {
      ParseString();
      return std::nullopt;
    }
    if (IsDigit(c) || c == '.')
      return ParseNumber();
    if (IsAsciiLetter(c) || c == '$') {
      ParseNameOrReference();
      return std::nullopt;
    }
    Fail("unexpected \"" + CharacterAt(FPos) + "\"");
  }

  void ParseString() {
    const std::size_t start = FPos++;
    std::string text;
    for (;;) {
      if (FPos == FText.size())
        Fail("unterminated string", start);
      const char c = FText[FPos++];
      if (c == '"') {
        if (FPos < FText.size() && FText[FPos] == '"') {
          text += '"';
          ++FPos;
          continue;
        }
        break;
      }
      text += c;
    }
    const std::string bytes = FEncoder.Encode(text);
    if (bytes.size() > kBiffMaxShortText) {
      Fail("a string of " + std::to_string(bytes.size()) + " bytes exceeds the limit of 255",
           start);
    }
    Emit(ptg::kStr);
    Emit(static_cast<std::uint8_t>(bytes.size()));
    FOut.insert(FOut.end(), bytes.begin(), bytes.end());
  }

  double ParseNumber() {
    const std::size_t start = FPos;
    bool integral = true;
    while (FPos < FText.size() && IsDigit(FText[FPos]))
      ++FPos;
    if (FPos < FText.size() && FText[FPos] == '.') {
      integral = false;
      ++FPos;
      while (FPos < FText.size() && IsDigit(FText[FPos]))
        ++FPos;
    }
    if (FPos < FText.size() && (FText[FPos] == 'E' || FText[FPos] == 'e')) {
      std::size_t p = FPos + 1;
      if (p < FText.size() && (FText[p] == '+' || FText[p] == '-'))
        ++p;
      if (p < FText.size() && IsDigit(FText[p])) {
        integral = false;
        FPos = p;
        while (FPos < FText.size() && IsDigit(FText[FPos]))
          ++FPos;
      }
    }
    double value = 0.0;
    const char* first = FText.data() + start;
    const char* last = FText.data() + FPos;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last)
      Fail("malformed number", start);
    if (integral && value <= 65535.0) {
      Emit(ptg::kInt);
      Emit16(static_cast<std::uint16_t>(value));
      return value;
    }
    Emit(ptg::kNum);
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i)
      Emit(static_cast<std::uint8_t>(bits >> (8 * i)));
    return value;
  }

  // Reads $A$1-style text at FPos; on success moves past it. Nothing is consumed when
  // the text is not a reference.
  std::optional<TCellRef> ReadCellRef() {
    std::size_t p = FPos;
    TCellRef ref{};
    ref.ColAbsolute = p < FText.size() && FText[p] == '$';
    if (ref.ColAbsolute)
      ++p;
    const std::size_t lettersStart = p;
    int col = 0;
    while (p < FText.size() && IsAsciiLetter(FText[p]) && p - lettersStart < 3) {
      col = col * 26 + (AsciiUpper(FText[p]) - 'A' + 1);
      ++p;
    }
    const std::size_t letters = p - lettersStart;
    if (letters == 0 || letters > 2)
      return std::nullopt;
    ref.RowAbsolute = p < FText.size() && FText[p] == '$';
    if (ref.RowAbsolute)
      ++p;
    const std::size_t digitsStart = p;
    long row = 0;
    while (p < FText.size() && IsDigit(FText[p]) && p - digitsStart < 6) {
      row = row * 10 + (FText[p] - '0');
      ++p;
    }
    if (p == digitsStart)
      return std::nullopt;
    // A reference is followed by neither a name character nor an argument list.
    if (p < FText.size() && (IsAsciiLetter(FText[p]) || IsDigit(FText[p]) || FText[p] == '_' ||
                             FText[p] == '(' || FText[p] == '.')) {
      return std::nullopt;
    }
    if (col > kMaxRefCol)
      Fail("column beyond IV in a reference");
    if (row < 1 || row > kMaxRefRow) {
      Fail("row " + std::to_string(row) + " is out of range 1 to 16384 of a reference");
    }
    ref.Row = static_cast<int>(row - 1);
    ref.Col = col - 1;
    FPos = p;
    return ref;
  }

  void ParseNameOrReference() {
    const std::size_t start = FPos;
    if (auto first = ReadCellRef()) {
      SkipSpaces();
      if (FPos < FText.size() && FText[FPos] == ':') {
        ++FPos;
        SkipSpaces();
        auto last = ReadCellRef();
        if (!last)
          Fail("cell reference expected");
        Emit(ptgAreaR);
        Emit16(first->RowField());
        Emit16(last->RowField());
        Emit(static_cast<std::uint8_t>(first->Col));
        Emit(static_cast<std::uint8_t>(last->Col));
      } else {
        Emit(ptgRefV);
        Emit16(first->RowField());
        Emit(static_cast<std::uint8_t>(first->Col));
      }
      return;
    }
    std::string name;
    while (FPos < FText.size() && (IsAsciiLetter(FText[FPos]) || IsDigit(FText[FPos]) ||
                                   FText[FPos] == '_' || FText[FPos] == '.')) {
      name += AsciiUpper(FText[FPos++]);
    }
    if (name.empty())
      Fail("cell reference expected");
    SkipSpaces();
    if (FPos < FText.size() && FText[FPos] == '(') {
      ParseFunction(name, start);
    } else if (name == "TRUE" || name == "FALSE") {
      Emit(ptg::kBool);
      Emit(name == "TRUE" ? 1 : 0);
    } else {
      Fail("unknown name \"" + name + "\"", start);
    }
  }

  void ParseFunction(const std::string& name, std::size_t start) {
    const TFunctionInfo* info = nullptr;
    for (const auto& f : kFunctions) {
      if (f.Name == name)
        info = &f;
    }
    if (!info)
      Fail("unknown function \"" + name + "\"", start);
    ++FPos; // '('
    int argc = 0;
    if (!Accept(")")) {
      do {
        ParseComparison();
        ++argc;
      } while (Accept(","));
      if (!Accept(")"))
        Fail("\")\" expected");
    }
    if (argc < info->MinArgs || argc > info->MaxArgs) {
      Fail(name + " takes " +
               (info->MinArgs == info->MaxArgs
                    ? std::to_string(info->MinArgs)
                    : std::to_string(info->MinArgs) + " to " + std::to_string(info->MaxArgs)) +
               " arguments, not " + std::to_string(argc),
           start);
    }
    if (info->Fixed) {
      Emit(ptgFuncV);
    } else {
      Emit(ptgFuncVarV);
      Emit(static_cast<std::uint8_t>(argc));
    }
    Emit16(info->Index);
  }

  std::string_view FOriginal;
  std::string_view FText;
  std::size_t FOffset;
  TCodePageEncoder& FEncoder;
  std::size_t FPos = 0;
  TBiffBytes FOut;
};

} // namespace

TEncodedFormula EncodeFormula(std::string_view formula, TCodePageEncoder& encoder) {
  const std::size_t offset = !formula.empty() && formula.front() == '=' ? 1 : 0;
  return TFormulaParser(formula, formula.substr(offset), offset, encoder).Parse();
}

} // namespace tabulon::biff
