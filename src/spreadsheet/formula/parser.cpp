// Tokenizer and parser of A1 formula text, and the small shared helpers of the engine.
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "spreadsheet/formula/formula_internal.h"
#include "spreadsheet/formula/function_table.h"
#include "tabulon/data/variant.h"
#include "util/utf8.h"

namespace tabulon::spreadsheet::formula {

namespace detail {
namespace {

// A function's id is its index in this table. LexWord compares ids with the Fn enumerators, so the
// order here has to match that enum: the ordinary functions first, then those marked as future
// ones.
const FunctionInfo kFunctions[] = {
#define TABULON_FN_INFO(id, name, lo, hi) {name, lo, hi, false},
#define TABULON_FN_FUTURE_INFO(id, name, lo, hi) {name, lo, hi, true},
    TABULON_FORMULA_FUNCTIONS(TABULON_FN_INFO)
        TABULON_FORMULA_FUTURE_FUNCTIONS(TABULON_FN_FUTURE_INFO)
#undef TABULON_FN_FUTURE_INFO
#undef TABULON_FN_INFO
};

} // namespace

// Maps one code point to one code point with the simple ICU mapping, with no locale and no
// context. The byte length can still change, so offsets into the input must not be reused on the
// result.
std::string LowerCase(std::string_view text) {
  return utf8::MapCodePoints(
      text, [](char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); });
}

bool SameSheetName(std::string_view a, std::string_view b) {
  return SameText(a, b);
}

// Formats with at most 15 significant digits and no trailing zeros. The lexer also stores number
// literals in this form, so a change here alters the stored text of parsed formulas.
std::string NumberText(double value) {
  // Catches negative zero as well, which printf would write with a minus sign, and keeps zero away
  // from log10.
  if (value == 0)
    return "0";
  if (!std::isfinite(value))
    return "#NUM!";
  char buffer[64];
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-9 && magnitude < 1e15) {
    // The decimal exponent decides how many decimals make up 15 digits. For 1234.5 it is 3, so 11
    // decimals are printed and trimmed to 1234.5. For 0.1+0.2 it is -1, so 15 decimals give
    // 0.300000000000000 and then 0.3.
    const int exponent = static_cast<int>(std::floor(std::log10(magnitude)));
    const int decimals = std::max(0, 14 - exponent);
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string text = buffer;
    // Zeros may be trimmed only after a decimal point. With no decimals, as for 100000000000000,
    // the zeros at the end belong to the number.
    if (text.find('.') != std::string::npos) {
      while (text.back() == '0')
        text.pop_back();
      if (text.back() == '.')
        text.pop_back();
    }
    return text;
  }
  // Very large and very small values get one digit before the point and 14 after it, again 15 in
  // total. 1.5e20 prints as 1.50000000000000E+20 and leaves this function as 1.5E+20.
  std::snprintf(buffer, sizeof buffer, "%.14E", value);
  std::string text = buffer;
  const std::size_t e = text.find('E');
  std::string mantissa = text.substr(0, e);
  if (mantissa.find('.') != std::string::npos) {
    while (mantissa.back() == '0')
      mantissa.pop_back();
    if (mantissa.back() == '.')
      mantissa.pop_back();
  }
  std::string exponent = text.substr(e + 1);
  const char sign = exponent[0];
  exponent.erase(0, 1);
  // Some C libraries pad the exponent to three digits. Cutting leading zeros down to two digits
  // gives the same text on those platforms, while a real three-digit exponent such as 100 is kept.
  while (exponent.size() > 2 && exponent[0] == '0')
    exponent.erase(0, 1);
  return mantissa + "E" + sign + exponent;
}

// The comparison is exact, so the caller must upper-case the name first. The result is an id for
// FunctionAt, or -1 for an unknown name.
int FindFunction(std::string_view upperName) {
  for (int i = 0; i < FunctionCount(); ++i)
    if (upperName == kFunctions[i].Name)
      return i;
  return -1;
}

// There is no bounds check: the id must come from a successful FindFunction, so callers test for
// -1 beforehand.
const FunctionInfo& FunctionAt(int id) {
  return kFunctions[id];
}

int FunctionCount() {
  return static_cast<int>(sizeof kFunctions / sizeof kFunctions[0]);
}

// Turns a stored reference into coordinates for the formula cell at. Absolute parts are taken as
// they are and relative parts are offsets added to that cell. The result is not clamped to the
// grid: offset -4 resolved at row 2 gives row -2.
CellRect ResolveRef(const Ref& ref, CellAddress at) {
  auto coordinate = [](std::int32_t value, bool absolute, std::int32_t base) {
    return absolute ? value : base + value;
  };
  CellRect rect;
  switch (ref.Kind) {
  case RefKind::Rows:
    // Whole rows have no stored columns, so the rectangle is given the full width here. Whole
    // columns get the full height in the same way.
    rect = {coordinate(ref.Row1, ref.Abs & Ref::kRow1Abs, at.Row), 1,
            coordinate(ref.Row2, ref.Abs & Ref::kRow2Abs, at.Row), kMaxColumns};
    break;
  case RefKind::Columns:
    rect = {1, coordinate(ref.Col1, ref.Abs & Ref::kCol1Abs, at.Col), kMaxRows,
            coordinate(ref.Col2, ref.Abs & Ref::kCol2Abs, at.Col)};
    break;
  case RefKind::Cell:
    rect.Row1 = rect.Row2 = coordinate(ref.Row1, ref.Abs & Ref::kRow1Abs, at.Row);
    rect.Col1 = rect.Col2 = coordinate(ref.Col1, ref.Abs & Ref::kCol1Abs, at.Col);
    break;
  case RefKind::Area:
    rect = {coordinate(ref.Row1, ref.Abs & Ref::kRow1Abs, at.Row),
            coordinate(ref.Col1, ref.Abs & Ref::kCol1Abs, at.Col),
            coordinate(ref.Row2, ref.Abs & Ref::kRow2Abs, at.Row),
            coordinate(ref.Col2, ref.Abs & Ref::kCol2Abs, at.Col)};
    break;
  case RefKind::Invalid: break;
  }
  // The corners were ordered for the cell where the formula was parsed, but a mix of absolute and
  // relative parts can cross over elsewhere. A6:A$7 parsed in row 5 holds offset 1 and row 7.
  // Resolved in row 10 it gives 11 and 7, which are swapped to 7 and 11.
  if (rect.Row1 > rect.Row2)
    std::swap(rect.Row1, rect.Row2);
  if (rect.Col1 > rect.Col2)
    std::swap(rect.Col1, rect.Col2);
  return rect;
}

// Summarises Refs into the lowest and highest relative offsets and a few flags. It starts from
// scratch, so it can be run again, and it has to be run after the last change to Refs.
void RefList::ComputeBounds() {
  MinRowOffset = MaxRowOffset = MinColOffset = MaxColOffset = 0;
  AnyRelativeRow = AnyRelativeCol = AnySheet = false;
  // Holds until a reference breaks it, so an empty list also counts as all relative.
  AllRelativeCells = true;
  auto row = [this](std::int32_t offset) {
    // The first offset sets both ends. Starting from the zero defaults would widen the range:
    // offsets 3 and 5 must give 3 to 5, not 0 to 5.
    if (!AnyRelativeRow) {
      MinRowOffset = MaxRowOffset = offset;
      AnyRelativeRow = true;
    } else {
      MinRowOffset = std::min(MinRowOffset, offset);
      MaxRowOffset = std::max(MaxRowOffset, offset);
    }
  };
  auto col = [this](std::int32_t offset) {
    if (!AnyRelativeCol) {
      MinColOffset = MaxColOffset = offset;
      AnyRelativeCol = true;
    } else {
      MinColOffset = std::min(MinColOffset, offset);
      MaxColOffset = std::max(MaxColOffset, offset);
    }
  };
  for (const Ref& ref : Refs) {
    if (ref.Sheet != Ref::kNoSheet)
      AnySheet = true;
    // One sheet prefix, one "$", a whole row or column, or an invalid reference is enough to clear
    // the flag.
    if (ref.Sheet != Ref::kNoSheet || ref.Abs != 0 ||
        (ref.Kind != RefKind::Cell && ref.Kind != RefKind::Area))
      AllRelativeCells = false;
    const bool hasRows =
        ref.Kind == RefKind::Cell || ref.Kind == RefKind::Area || ref.Kind == RefKind::Rows;
    const bool hasCols =
        ref.Kind == RefKind::Cell || ref.Kind == RefKind::Area || ref.Kind == RefKind::Columns;
    // A single cell fills in just its first corner, so Row2 and Col2 must not be read for it.
    // Invalid references have neither rows nor columns and add nothing to the bounds.
    const bool two = ref.Kind != RefKind::Cell;
    if (hasRows) {
      if (!(ref.Abs & Ref::kRow1Abs))
        row(ref.Row1);
      if (two && !(ref.Abs & Ref::kRow2Abs))
        row(ref.Row2);
    }
    if (hasCols) {
      if (!(ref.Abs & Ref::kCol1Abs))
        col(ref.Col1);
      if (two && !(ref.Abs & Ref::kCol2Abs))
        col(ref.Col2);
    }
  }
}

} // namespace detail

using namespace detail;

namespace {

// Converts a byte offset to the position, counted from 1 in code points, that error messages show.
// In "=é+" the plus sign is at byte offset 3 but position 3, because the accented letter takes two
// bytes and counts once.
std::size_t CharPosition(std::string_view text, std::size_t byteOffset) {
  std::size_t position = 1;
  for (std::size_t i = 0; i < byteOffset && i < text.size(); i += utf8::UnitLength(text, i))
    ++position;
  return position;
}

// Bytes from 0x80 up count as word characters, so a multi-byte UTF-8 letter in a name is never
// split. The characters "!", ":" and "(" are left out because they end a word and tell the lexer
// what the word was.
bool IsWordChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '$' || c == '\\' || c == '?' || c >= 0x80;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Kept in step with Program::Tokens: entry n is the start of token n. It serves error positions
// during parsing and is not stored in the program.
struct Lexed {
  std::size_t Begin; // byte offset in the source
};

// Counts guarded calls, not parentheses. One bracketed level passes through six calls of
// ParseExpression, one of ParseUnary and one of ParsePrimary, so it uses up eight.
constexpr int kMaxDepth = 100;
constexpr std::size_t kMaxLength = 8192;

class Parser {
public:
  Parser(std::string_view source, CellAddress at) : FSource(source), FAt(at) {}

  // Lexes the whole text first and then parses the token list by recursive descent. It is meant to
  // run once per Parser, as the positions and the depth count are not reset.
  Formula Run() {
    auto program = std::make_shared<Program>();
    auto refs = std::make_shared<RefList>();
    FProgram = program.get();
    FRefs = refs.get();
    std::size_t start = 0;
    if (!FSource.empty() && FSource[0] == '=')
      start = 1;
    else
      FProgram->HadEquals = false;
    // Checked before lexing, so that the work and the sizes of the token, sheet and reference
    // lists stay bounded.
    if (FSource.size() > kMaxLength)
      Fail("formula longer than 8192 characters", 0);
    Lex(start);
    FCursor = 0;
    SkipSpaces();
    // Reached for an empty text, a lone "=" and a formula of nothing but spaces.
    if (AtEnd())
      Fail("empty formula", FSource.size());
    FProgram->Root = ParseExpression(0);
    SkipSpaces();
    // ParseExpression stops at the first token it cannot use, so what is left over is an error. In
    // "=1)" the closing parenthesis is reported here.
    if (!AtEnd())
      Fail("unexpected " + Quote(FCursor), FPositions[FCursor].Begin);
    // Has to come after lexing has filled the list and before the list is handed over to the
    // Formula.
    refs->ComputeBounds();
    return Access::Make(std::move(program), std::move(refs));
  }

private:
  [[noreturn]] void Fail(const std::string& reason, std::size_t byteOffset) {
    throw FormulaError(std::string(FSource), reason, CharPosition(FSource, byteOffset));
  }

  // --- tokenizer -------------------------------------------------------------------

  std::uint32_t AddText(std::string_view text) {
    // Tokens keep an offset into the pool and not a pointer, because the pool can move in memory
    // as it grows.
    const auto begin = static_cast<std::uint32_t>(FProgram->Pool.size());
    FProgram->Pool.append(text);
    return begin;
  }

  // The one place that adds tokens, which keeps Tokens and FPositions the same length. The meaning
  // of index depends on the kind: an operator code, a function id, or a place in the reference
  // list.
  void Push(TokenKind kind, std::string_view text, std::size_t begin, std::int32_t index = 0,
            double number = 0) {
    Token token;
    token.Kind = kind;
    token.TextBegin = AddText(text);
    token.TextLength = static_cast<std::uint32_t>(text.size());
    token.Index = index;
    token.Number = number;
    FProgram->Tokens.push_back(token);
    FPositions.push_back({begin});
  }

  // Returns the entry with exactly the same spelling, or adds a new one. Since spellings are
  // compared, a quoted and an unquoted form of one sheet get separate entries. The source length
  // limit keeps the count well inside 16 bits.
  std::uint16_t AddSheet(std::string written, std::string name, bool external) {
    auto& sheets = FProgram->Sheets;
    for (std::size_t i = 0; i < sheets.size(); ++i)
      if (sheets[i].Written == written)
        return static_cast<std::uint16_t>(i);
    sheets.push_back({std::move(written), std::move(name), external});
    return static_cast<std::uint16_t>(sheets.size() - 1);
  }

  // The token text stays empty and Index leads to the Ref, which holds offsets from the formula
  // cell and not the typed spelling.
  void PushRef(Ref ref, std::size_t begin) {
    FRefs->Refs.push_back(ref);
    Push(TokenKind::Reference, {}, begin, static_cast<std::int32_t>(FRefs->Refs.size() - 1));
  }

  // Reads "$"? digits as a row number for a whole-row reference; advances i.
  std::optional<std::pair<std::int32_t, bool>> ReadRowNumber(std::size_t& i) const {
    std::size_t j = i;
    bool absolute = false;
    if (j < FSource.size() && FSource[j] == '$') {
      absolute = true;
      ++j;
    }
    std::int64_t row = 0;
    const std::size_t digits = j;
    while (j < FSource.size() && FSource[j] >= '0' && FSource[j] <= '9') {
      row = row * 10 + (FSource[j] - '0');
      // Stopping as soon as the limit is passed also keeps a long run of digits from overflowing
      // the integer.
      if (row > kMaxRows)
        return std::nullopt;
      ++j;
    }
    // Rows count from 1, so zero is refused, as is a "$" with no digits after it.
    if (j == digits || row == 0)
      return std::nullopt;
    // A row number must end where the word ends. Without this test the 1 of 1.5 or 1E5 would be
    // taken as a row. On failure i is left untouched, so the caller can try another reading from
    // the same place.
    if (j < FSource.size() && IsWordChar(static_cast<unsigned char>(FSource[j])))
      return std::nullopt;
    i = j;
    return std::make_pair(static_cast<std::int32_t>(row), absolute);
  }

  // Takes a word already cut out by ReadWord, strips one leading "$" and leaves the rest to
  // ColumnFromLetters.
  std::optional<std::pair<std::int32_t, bool>> ReadColumnLetters(std::string_view word) const {
    bool absolute = false;
    if (!word.empty() && word[0] == '$') {
      absolute = true;
      word.remove_prefix(1);
    }
    const auto col = ColumnFromLetters(word);
    if (!col)
      return std::nullopt;
    return std::make_pair(*col, absolute);
  }

  std::size_t ReadWord(std::size_t i) const {
    while (i < FSource.size() && IsWordChar(static_cast<unsigned char>(FSource[i])))
      ++i;
    return i;
  }

  // The inverse of the calculation in ResolveRef. A1 typed in B1 and A2 typed in B2 are both
  // stored as row offset 0 and column offset -1, so formulas that were filled down hold equal
  // references.
  std::int32_t Relative(std::int32_t value, bool absolute, std::int32_t base) const {
    return absolute ? value : value - base;
  }

  // Tries to read a reference (cell, area, whole columns, whole rows) at i. On success
  // pushes it and returns the end offset.
  std::optional<std::size_t> TryReference(std::size_t i, std::uint16_t sheet,
                                          std::size_t tokenBegin) {
    Ref ref;
    ref.Sheet = sheet;
    // Whole rows: 1:3, $1:$3.
    {
      // Works on the copy j, so a lone number such as the 5 in 5+A1 leaves i where it was for the
      // readings below. Rows come first because their text starts with a digit or "$".
      std::size_t j = i;
      if (auto first = ReadRowNumber(j); first && j < FSource.size() && FSource[j] == ':') {
        std::size_t k = j + 1;
        if (auto second = ReadRowNumber(k)) {
          ref.Kind = RefKind::Rows;
          ref.Row1 = Relative(first->first, first->second, FAt.Row);
          ref.Row2 = Relative(second->first, second->second, FAt.Row);
          ref.Abs = static_cast<std::uint8_t>((first->second ? Ref::kRow1Abs : 0) |
                                              (second->second ? Ref::kRow2Abs : 0));
          Normalise(ref);
          PushRef(ref, tokenBegin);
          return k;
        }
      }
    }
    const std::size_t wordEnd = ReadWord(i);
    if (wordEnd == i)
      return std::nullopt;
    const std::string_view word = FSource.substr(i, wordEnd - i);
    // A word such as LOG10 has the shape of a cell address. The parenthesis after it shows that it
    // is a function call, so it is left to LexWord.
    if (wordEnd < FSource.size() && FSource[wordEnd] == '(')
      return std::nullopt;
    if (auto cell = ParseA1(word)) {
      ref.Kind = RefKind::Cell;
      ref.Row1 = Relative(cell->Cell.Row, cell->RowAbsolute, FAt.Row);
      ref.Col1 = Relative(cell->Cell.Col, cell->ColAbsolute, FAt.Col);
      ref.Abs = static_cast<std::uint8_t>((cell->RowAbsolute ? Ref::kRow1Abs : 0) |
                                          (cell->ColAbsolute ? Ref::kCol1Abs : 0));
      std::size_t end = wordEnd;
      if (end < FSource.size() && FSource[end] == ':') {
        const std::size_t secondEnd = ReadWord(end + 1);
        const std::string_view secondWord = FSource.substr(end + 1, secondEnd - end - 1);
        // In A1:LOG10(...) the second word is a call. The cell A1 is then pushed alone, and the
        // ":" becomes an operator token that ParseRange handles.
        const bool call = secondEnd < FSource.size() && FSource[secondEnd] == '(';
        if (auto second = ParseA1(secondWord); second && !call) {
          ref.Kind = RefKind::Area;
          ref.Row2 = Relative(second->Cell.Row, second->RowAbsolute, FAt.Row);
          ref.Col2 = Relative(second->Cell.Col, second->ColAbsolute, FAt.Col);
          ref.Abs |= static_cast<std::uint8_t>((second->RowAbsolute ? Ref::kRow2Abs : 0) |
                                               (second->ColAbsolute ? Ref::kCol2Abs : 0));
          Normalise(ref);
          end = secondEnd;
        }
      }
      PushRef(ref, tokenBegin);
      return end;
    }
    // Column letters alone look like any short name, so they count as a reference only when a ":"
    // and a second column follow. Otherwise the word falls through and may become a defined name.
    if (auto first = ReadColumnLetters(word);
        first && wordEnd < FSource.size() && FSource[wordEnd] == ':') {
      const std::size_t secondEnd = ReadWord(wordEnd + 1);
      if (auto second = ReadColumnLetters(FSource.substr(wordEnd + 1, secondEnd - wordEnd - 1))) {
        ref.Kind = RefKind::Columns;
        ref.Col1 = Relative(first->first, first->second, FAt.Col);
        ref.Col2 = Relative(second->first, second->second, FAt.Col);
        ref.Abs = static_cast<std::uint8_t>((first->second ? Ref::kCol1Abs : 0) |
                                            (second->second ? Ref::kCol2Abs : 0));
        Normalise(ref);
        PushRef(ref, tokenBegin);
        return secondEnd;
      }
    }
    return std::nullopt;
  }

  // Puts the corners of a range in order (B2:A1 is A1:B2), each keeping its "$".
  void Normalise(Ref& ref) const {
    auto order = [](std::int32_t& v1, std::int32_t& v2, std::uint8_t& abs, std::uint8_t bit1,
                    std::uint8_t bit2, std::int32_t base) {
      // Offsets and absolute numbers cannot be compared directly, so both are first turned into
      // real coordinates for the cell being parsed.
      const std::int32_t a1 = (abs & bit1) ? v1 : base + v1;
      const std::int32_t a2 = (abs & bit2) ? v2 : base + v2;
      if (a1 > a2) {
        std::swap(v1, v2);
        // The "$" flags move with their values. In row 5, A$7:A6 holds absolute 7 and offset 1,
        // that is rows 7 and 6. After the swap it holds offset 1 and absolute 7, which is A6:A$7.
        const bool b1 = abs & bit1, b2 = abs & bit2;
        abs = static_cast<std::uint8_t>((abs & ~(bit1 | bit2)) | (b2 ? bit1 : 0) | (b1 ? bit2 : 0));
      }
    };
    if (ref.Kind == RefKind::Area || ref.Kind == RefKind::Rows)
      order(ref.Row1, ref.Row2, ref.Abs, Ref::kRow1Abs, Ref::kRow2Abs, FAt.Row);
    if (ref.Kind == RefKind::Area || ref.Kind == RefKind::Columns)
      order(ref.Col1, ref.Col2, ref.Abs, Ref::kCol1Abs, Ref::kCol2Abs, FAt.Col);
  }

  // Ignores case and returns the spelling from the table, so #ref! is stored as #REF!. The end
  // offset lets the caller step over the literal.
  std::optional<std::size_t> TryErrorLiteral(std::size_t i, std::string* canonical) const {
    for (const CellError value : kCellErrors) {
      const std::string_view error = CellErrorText(value);
      const std::size_t n = error.size();
      if (i + n <= FSource.size() && UpperCase(FSource.substr(i, n)) == error) {
        *canonical = error;
        return i + n;
      }
    }
    return std::nullopt;
  }

  // Splits the source from offset i into tokens. Each branch either moves i forward and continues
  // or ends in Fail, so the loop always finishes.
  void Lex(std::size_t i) {
    while (i < FSource.size()) {
      const char c = FSource[i];
      const std::size_t begin = i;
      if (IsSpace(c)) {
        while (i < FSource.size() && IsSpace(FSource[i]))
          ++i;
        // A run of spaces becomes a single token. It is kept because ParseIntersection may read it
        // as an operator, and that code relies on never meeting two space tokens in a row.
        Push(TokenKind::Space, FSource.substr(begin, i - begin), begin);
        continue;
      }
      if (c == '"') {
        ++i;
        for (;;) {
          if (i >= FSource.size())
            Fail("unterminated text", begin);
          if (FSource[i] == '"') {
            // Two quotes in a row stand for one quote inside the text and do not end it.
            if (i + 1 < FSource.size() && FSource[i + 1] == '"') {
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          ++i;
        }
        // The token keeps the outer quotes and the doubled inner ones as typed, so whoever wants
        // the value has to remove them.
        Push(TokenKind::String, FSource.substr(begin, i - begin), begin);
        continue;
      }
      if (c == '#') {
        std::string canonical;
        const auto end = TryErrorLiteral(i, &canonical);
        if (!end)
          Fail("unknown error value", begin);
        Push(TokenKind::Error, canonical, begin);
        i = *end;
        continue;
      }
      if ((c >= '0' && c <= '9') ||
          (c == '.' && i + 1 < FSource.size() && FSource[i + 1] >= '0' && FSource[i + 1] <= '9')) {
        // Whole rows such as 1:3 start like a number, so the reference reading has to be tried
        // first.
        if (auto end = TryReference(i, Ref::kNoSheet, begin)) {
          i = *end;
          continue;
        }
        std::size_t j = i;
        while (j < FSource.size() && FSource[j] >= '0' && FSource[j] <= '9')
          ++j;
        if (j < FSource.size() && FSource[j] == '.') {
          ++j;
          while (j < FSource.size() && FSource[j] >= '0' && FSource[j] <= '9')
            ++j;
        }
        if (j < FSource.size() && (FSource[j] == 'e' || FSource[j] == 'E')) {
          std::size_t k = j + 1;
          if (k < FSource.size() && (FSource[k] == '+' || FSource[k] == '-'))
            ++k;
          if (k < FSource.size() && FSource[k] >= '0' && FSource[k] <= '9') {
            while (k < FSource.size() && FSource[k] >= '0' && FSource[k] <= '9')
              ++k;
            // The exponent is accepted only with at least one digit, so 1E and 1E+ are errors and
            // not the number 1 followed by a name.
            j = k;
          } else {
            Fail("invalid number", begin);
          }
        }
        // Refuses a number that runs straight into a word, such as 12abc.
        if (j < FSource.size() && IsWordChar(static_cast<unsigned char>(FSource[j])))
          Fail("invalid number", begin);
        // strtod needs a terminating zero, which a view into the source does not have.
        const std::string digits(FSource.substr(i, j - i));
        const double value = std::strtod(digits.c_str(), nullptr);
        // A literal such as 1E999 overflows to infinity and is refused, so number tokens hold
        // finite values.
        if (!std::isfinite(value))
          Fail("number out of range", begin);
        // The text is rewritten while the value stays as parsed: 1.50 is stored with the text 1.5.
        Push(TokenKind::Number, NumberText(value), begin, 0, value);
        i = j;
        continue;
      }
      if (c == '\'' || c == '[' || c == '$' || IsWordChar(static_cast<unsigned char>(c))) {
        i = LexWord(i);
        continue;
      }
      // Pushes the operator and moves i past it. A minus is always lexed as Op::Sub, and
      // ParseUnary or ParseArray decides later whether it is a sign.
      auto op = [&](std::string_view text, Op code) {
        Push(TokenKind::Operator, text, begin, static_cast<std::int32_t>(code));
        i += text.size();
      };
      switch (c) {
      case '+': op("+", Op::Add); continue;
      case '-': op("-", Op::Sub); continue;
      case '*': op("*", Op::Mul); continue;
      case '/': op("/", Op::Div); continue;
      case '^': op("^", Op::Pow); continue;
      case '&': op("&", Op::Concat); continue;
      case '%': op("%", Op::Percent); continue;
      case ':': op(":", Op::Range); continue;
      case '=': op("=", Op::Eq); continue;
      // The two-character operators are tested before the single one, or "<>" would come out as
      // "<" followed by ">".
      case '<':
        if (i + 1 < FSource.size() && FSource[i + 1] == '>')
          op("<>", Op::Ne);
        else if (i + 1 < FSource.size() && FSource[i + 1] == '=')
          op("<=", Op::Le);
        else
          op("<", Op::Lt);
        continue;
      case '>':
        if (i + 1 < FSource.size() && FSource[i + 1] == '=')
          op(">=", Op::Ge);
        else
          op(">", Op::Gt);
        continue;
      case '(':
        Push(TokenKind::OpenParen, "(", begin);
        ++i;
        continue;
      case ')':
        Push(TokenKind::CloseParen, ")", begin);
        ++i;
        continue;
      case ',':
        Push(TokenKind::Comma, ",", begin);
        ++i;
        continue;
      case ';':
        Push(TokenKind::Semicolon, ";", begin);
        ++i;
        continue;
      case '{':
        Push(TokenKind::OpenBrace, "{", begin);
        ++i;
        continue;
      case '}':
        Push(TokenKind::CloseBrace, "}", begin);
        ++i;
        continue;
      default: break;
      }
      Fail("unexpected character \"" + std::string(1, c) + "\"", begin);
    }
  }

  // A word: a sheet prefix and its reference, a function name, a reference, a Boolean
  // or a defined name.
  std::size_t LexWord(std::size_t i) {
    const std::size_t begin = i;
    // Sheet prefix: 'quoted name'!, [book]name!, name!
    std::optional<std::uint16_t> sheet;
    std::size_t afterSheet = i;
    if (FSource[i] == '\'') {
      std::size_t j = i + 1;
      std::string name;
      for (;;) {
        if (j >= FSource.size())
          Fail("unterminated sheet name", begin);
        if (FSource[j] == '\'') {
          if (j + 1 < FSource.size() && FSource[j + 1] == '\'') {
            // The name gets one apostrophe for each doubled pair, while the written form passed to
            // AddSheet below keeps the quotes and the doubling.
            name += '\'';
            j += 2;
            continue;
          }
          break;
        }
        name += FSource[j++];
      }
      ++j;
      if (j >= FSource.size() || FSource[j] != '!')
        Fail("expected \"!\" after the sheet name", j);
      // Must be read before the name is moved into AddSheet. Inside quotes, a leading "[" marks a
      // sheet of another workbook.
      const bool external = !name.empty() && name[0] == '[';
      sheet = AddSheet(std::string(FSource.substr(i, j - i)), std::move(name), external);
      afterSheet = j + 1;
    } else {
      std::size_t j = i;
      bool external = false;
      if (FSource[j] == '[') {
        external = true;
        while (j < FSource.size() && FSource[j] != ']')
          ++j;
        if (j >= FSource.size())
          Fail("missing \"]\"", begin);
        ++j;
      }
      const std::size_t wordEnd = ReadWord(j);
      // The last test demands a name between "]" and "!", so [Book]!A1 fails as a missing sheet
      // name. For an unquoted prefix the written form and the name are the same text, including
      // the bracketed book.
      if (wordEnd < FSource.size() && FSource[wordEnd] == '!' && wordEnd > j) {
        sheet = AddSheet(std::string(FSource.substr(i, wordEnd - i)),
                         std::string(FSource.substr(i, wordEnd - i)), external);
        afterSheet = wordEnd + 1;
      } else if (external) {
        Fail("expected \"!\" after the sheet name", wordEnd);
      }
    }
    if (sheet) {
      // A deleted reference on a sheet becomes an Invalid reference that remembers its sheet.
      // Without a prefix, #REF! is lexed as a plain error value. Other error values are not
      // accepted after a prefix.
      if (afterSheet < FSource.size() && FSource[afterSheet] == '#') {
        std::string canonical;
        const auto end = TryErrorLiteral(afterSheet, &canonical);
        if (!end || canonical != "#REF!")
          Fail("invalid reference", afterSheet);
        Ref ref;
        ref.Kind = RefKind::Invalid;
        ref.Sheet = *sheet;
        PushRef(ref, begin);
        return *end;
      }
      if (auto end = TryReference(afterSheet, *sheet, begin))
        return *end;
      const std::size_t wordEnd = ReadWord(afterSheet);
      // The first test guards the second: when nothing follows the "!", afterSheet can be the end
      // of the source and must not be indexed.
      if (wordEnd == afterSheet || FSource[afterSheet] == '$' ||
          (wordEnd < FSource.size() && FSource[wordEnd] == '('))
        Fail("invalid reference", afterSheet);
      // A sheet-level defined name.
      Push(TokenKind::Name, FSource.substr(begin, wordEnd - begin), begin);
      return wordEnd;
    }
    // References go before names and Booleans, so a word that can be read as a cell address is
    // never taken as a name.
    if (auto end = TryReference(i, Ref::kNoSheet, begin))
      return *end;
    const std::size_t wordEnd = ReadWord(i);
    if (wordEnd == i)
      Fail("unexpected character \"" + std::string(1, FSource[i]) + "\"", begin);
    const std::string_view word = FSource.substr(i, wordEnd - i);
    if (wordEnd < FSource.size() && FSource[wordEnd] == '(') {
      if (word.find('$') != std::string_view::npos || word.find('?') != std::string_view::npos ||
          (word[0] >= '0' && word[0] <= '9'))
        Fail("invalid function name", begin);
      std::string upper = UpperCase(word);
      int id = FindFunction(upper);
      // The file spelling of a newer function: the prefix stays as written.
      const std::string prefix = UpperCase(kFutureFunctionPrefix);
      // The prefixed spelling is accepted just for functions marked Future in the table. The name
      // after the prefix is looked up in upper case, and then the prefix is put back as the user
      // typed it.
      if (id < 0 && upper.starts_with(prefix)) {
        const int bare = FindFunction(std::string_view(upper).substr(prefix.size()));
        if (bare >= 0 && FunctionAt(bare).Future) {
          id = bare;
          upper.replace(0, prefix.size(), word.substr(0, prefix.size()));
        }
      }
      // These flags describe the whole formula. One such call anywhere sets them, even in a branch
      // that may never be evaluated, and nothing clears them.
      if (id == static_cast<int>(Fn::Today) || id == static_cast<int>(Fn::Now) ||
          id == static_cast<int>(Fn::Indirect) || id == static_cast<int>(Fn::Offset))
        FProgram->Volatile = true;
      if (id == static_cast<int>(Fn::Subtotal))
        FProgram->Subtotal = true;
      // An unknown function is not a parse error. The formula is kept and flagged, and the name
      // keeps its typed case, whereas known names are stored in upper case.
      if (id < 0)
        FProgram->UnknownFunction = true;
      // The token includes the "(", so no separate parenthesis token follows. ParseFunction relies
      // on this and starts directly with the arguments.
      Push(TokenKind::Function, (id >= 0 ? upper : std::string(word)) + "(", begin, id);
      return wordEnd + 1;
    }
    const std::string upper = UpperCase(word);
    // Tested after the function case, so TRUE followed by "(" is a call and the bare word is a
    // constant.
    if (upper == "TRUE" || upper == "FALSE") {
      Push(TokenKind::Boolean, upper, begin, 0, upper == "TRUE" ? 1 : 0);
      return wordEnd;
    }
    if (word.find('$') != std::string_view::npos || (word[0] >= '0' && word[0] <= '9') ||
        word[0] == '.' || word[0] == '?')
      Fail("invalid reference", begin);
    Push(TokenKind::Name, word, begin);
    return wordEnd;
  }

  // --- parser ----------------------------------------------------------------------

  bool AtEnd() const { return FCursor >= FProgram->Tokens.size(); }
  const Token& Current() const { return FProgram->Tokens[FCursor]; }
  std::size_t EndOffset() const { return FSource.size(); }
  // Gives the end of the source once the tokens run out, so it can be used for an error position
  // at any time. Current, in contrast, must not be called at the end.
  std::size_t Offset() const { return AtEnd() ? EndOffset() : FPositions[FCursor].Begin; }

  void SkipSpaces() {
    while (!AtEnd() && Current().Kind == TokenKind::Space)
      ++FCursor;
  }

  std::string Quote(std::size_t token) const {
    const Token& t = FProgram->Tokens[token];
    if (t.Kind == TokenKind::Reference)
      return "reference";
    return "\"" + std::string(FProgram->Text(t)) + "\"";
  }

  // Steps over spaces even when the answer is no, so it must not be called where a space could
  // still be an intersection.
  bool PeekOperator(Op op) {
    SkipSpaces();
    return !AtEnd() && Current().Kind == TokenKind::Operator &&
           static_cast<Op>(Current().Index) == op;
  }

  // Children have to be added before their parent, so a child's index is always lower than its
  // parent's. The child indices of one node lie next to each other in the Children list, starting
  // at FirstChild.
  std::uint32_t AddNode(Node node, const std::vector<std::uint32_t>& children = {}) {
    node.FirstChild = static_cast<std::uint32_t>(FProgram->Children.size());
    node.ChildCount = static_cast<std::uint32_t>(children.size());
    FProgram->Children.insert(FProgram->Children.end(), children.begin(), children.end());
    FProgram->Nodes.push_back(node);
    return static_cast<std::uint32_t>(FProgram->Nodes.size() - 1);
  }

  std::uint32_t Binary(Op op, std::uint32_t left, std::uint32_t right) {
    Node node{NodeKind::Binary};
    node.Operator = op;
    return AddNode(node, {left, right});
  }

  // Limits recursion, so that a long run of "(" or "-" ends in an error and not in a stack
  // overflow. If the constructor throws, the destructor does not run and the count stays raised,
  // which does not matter because the exception ends the parse.
  struct DepthGuard {
    Parser& P;
    explicit DepthGuard(Parser& p) : P(p) {
      if (++P.FDepth > kMaxDepth)
        P.Fail("too many nested levels", P.Offset());
    }
    ~DepthGuard() { --P.FDepth; }
  };

  // Binary levels from loosest to tightest: comparison, &, + -, * /, ^.
  std::uint32_t ParseExpression(int level) {
    DepthGuard guard(*this);
    if (level == 5)
      return ParsePostfix();
    std::uint32_t left = ParseExpression(level + 1);
    for (;;) {
      SkipSpaces();
      if (AtEnd() || Current().Kind != TokenKind::Operator)
        return left;
      const Op op = static_cast<Op>(Current().Index);
      bool match = false;
      switch (level) {
      case 0:
        match = op == Op::Eq || op == Op::Ne || op == Op::Lt || op == Op::Le || op == Op::Gt ||
                op == Op::Ge;
        break;
      case 1: match = op == Op::Concat; break;
      case 2: match = op == Op::Add || op == Op::Sub; break;
      case 3: match = op == Op::Mul || op == Op::Div; break;
      case 4: match = op == Op::Pow; break;
      default: break;
      }
      if (!match)
        return left;
      ++FCursor;
      // The right side is read one level tighter and the loop continues with the result as the new
      // left side. Operators of one level therefore group from the left: 8-3-2 is (8-3)-2, and
      // 2^3^2 is (2^3)^2, or 64.
      left = Binary(op, left, ParseExpression(level + 1));
    }
  }

  // The percent sign applies to an operand that already has its sign, so -5% is (-5)%. The loop
  // allows several in a row.
  std::uint32_t ParsePostfix() {
    std::uint32_t operand = ParseUnary();
    while (PeekOperator(Op::Percent)) {
      ++FCursor;
      Node node{NodeKind::Unary};
      node.Operator = Op::Percent;
      operand = AddNode(node, {operand});
    }
    return operand;
  }

  // Signs bind tighter than every binary arithmetic operator, so -2^2 is (-2)^2, or 4. The call to
  // itself handles runs such as --1.
  std::uint32_t ParseUnary() {
    DepthGuard guard(*this);
    SkipSpaces();
    if (!AtEnd() && Current().Kind == TokenKind::Operator) {
      const Op op = static_cast<Op>(Current().Index);
      if (op == Op::Sub || op == Op::Add) {
        ++FCursor;
        Node node{NodeKind::Unary};
        node.Operator = op == Op::Sub ? Op::Neg : Op::Plus;
        return AddNode(node, {ParseUnary()});
      }
    }
    return ParseIntersection();
  }

  // Kinds that may stand on the right of an intersection. Constants are left out, so the space in
  // "A1 5" is not an operator and the 5 is reported as unexpected.
  static bool StartsOperand(const Token& t) {
    return t.Kind == TokenKind::Reference || t.Kind == TokenKind::Name ||
           t.Kind == TokenKind::Function || t.Kind == TokenKind::OpenParen;
  }

  // Must see the space token before anything skips it, which is why ParseRange leaves trailing
  // spaces alone.
  std::uint32_t ParseIntersection() {
    std::uint32_t left = ParseRange();
    for (;;) {
      // A run of spaces between two reference operands is the intersection operator.
      if (AtEnd() || Current().Kind != TokenKind::Space)
        return left;
      const std::size_t next = FCursor + 1;
      if (next >= FProgram->Tokens.size() || !StartsOperand(FProgram->Tokens[next]) ||
          !IsReferenceNode(left))
        return left;
      // Marks this space as an operator. Spaces that are just layout keep the index 0.
      FProgram->Tokens[FCursor].Index = 1;
      FCursor = next;
      left = Binary(Op::Intersect, left, ParseRange());
    }
  }

  // Tells whether a node could give a reference. Names and functions count, because their result
  // is not known while parsing. Parentheses are looked through to what they hold.
  bool IsReferenceNode(std::uint32_t index) const {
    const Node& node = FProgram->Nodes[index];
    switch (node.Kind) {
    case NodeKind::Reference:
    case NodeKind::Name:
    case NodeKind::Function: return true;
    case NodeKind::Paren: return IsReferenceNode(FProgram->Children[node.FirstChild]);
    case NodeKind::Binary:
      return node.Operator == Op::Range || node.Operator == Op::Intersect ||
             node.Operator == Op::Union;
    default: return false;
    }
  }

  // An operand the range operator accepts: something that can give a reference, or an
  // error value (a corner deleted elsewhere). A number would not print back as itself:
  // 1:2. printed 1:2 would read as whole rows.
  bool IsRangeOperand(std::uint32_t index) const {
    const Node& node = FProgram->Nodes[index];
    if (node.Kind == NodeKind::Constant)
      return FProgram->Tokens[static_cast<std::size_t>(node.Token)].Kind == TokenKind::Error;
    return IsReferenceNode(index);
  }

  std::uint32_t ParseRange() {
    std::uint32_t left = ParsePrimary();
    // The range operator takes no spaces around it.
    while (!AtEnd() && Current().Kind == TokenKind::Operator &&
           static_cast<Op>(Current().Index) == Op::Range) {
      // Remembered before moving on, so that an invalid range is reported at its ":" and not at
      // the second operand.
      const std::size_t at = FPositions[FCursor].Begin;
      ++FCursor;
      const std::uint32_t right = ParsePrimary();
      if (!IsRangeOperand(left) || !IsRangeOperand(right))
        Fail("invalid range", at);
      left = Binary(Op::Range, left, right);
    }
    return left;
  }

  std::uint32_t ParsePrimary() {
    DepthGuard guard(*this);
    SkipSpaces();
    if (AtEnd())
      Fail("unexpected end of formula", EndOffset());
    // Holding a reference is fine here because the token list no longer grows once lexing is done.
    const Token& token = Current();
    const auto index = static_cast<std::int32_t>(FCursor);
    switch (token.Kind) {
    case TokenKind::Number:
    case TokenKind::String:
    case TokenKind::Boolean:
    case TokenKind::Error: {
      ++FCursor;
      Node node{NodeKind::Constant};
      // Constants keep the index of their token, where the value and the text are found.
      node.Token = index;
      return AddNode(node);
    }
    case TokenKind::Reference: {
      ++FCursor;
      Node node{NodeKind::Reference};
      node.Token = index;
      return AddNode(node);
    }
    case TokenKind::Name: {
      ++FCursor;
      Node node{NodeKind::Name};
      node.Token = index;
      return AddNode(node);
    }
    case TokenKind::Function: return ParseFunction();
    case TokenKind::OpenParen: {
      ++FCursor;
      std::uint32_t inner = ParseExpression(0);
      SkipSpaces();
      // Inside plain parentheses a comma is the union operator. ParseFunction takes the commas
      // between arguments itself, so SUM(A1,B2) has two arguments while SUM((A1,B2)) has one.
      while (!AtEnd() && Current().Kind == TokenKind::Comma) {
        ++FCursor;
        inner = Binary(Op::Union, inner, ParseExpression(0));
        SkipSpaces();
      }
      if (AtEnd())
        Fail("missing closing parenthesis", EndOffset());
      if (Current().Kind != TokenKind::CloseParen)
        Fail("unexpected " + Quote(FCursor), Offset());
      ++FCursor;
      Node node{NodeKind::Paren};
      return AddNode(node, {inner});
    }
    case TokenKind::OpenBrace: return ParseArray();
    default: Fail("unexpected " + Quote(FCursor), Offset());
    }
  }

  std::uint32_t ParseFunction() {
    const auto index = static_cast<std::int32_t>(FCursor);
    const std::size_t begin = Offset();
    const Token token = Current();
    ++FCursor;
    std::vector<std::uint32_t> args;
    SkipSpaces();
    if (AtEnd())
      Fail("missing closing parenthesis", EndOffset());
    // An empty pair of parentheses means no arguments at all, not one missing argument.
    if (Current().Kind != TokenKind::CloseParen) {
      for (;;) {
        SkipSpaces();
        if (AtEnd())
          Fail("missing closing parenthesis", EndOffset());
        if (Current().Kind == TokenKind::Comma || Current().Kind == TokenKind::CloseParen) {
          // An argument left out still takes its place: IF(A1,,2) has three arguments with a
          // Missing node in the middle, and a comma right before the closing parenthesis adds one
          // at the end.
          args.push_back(AddNode(Node{NodeKind::Missing}));
        } else {
          args.push_back(ParseExpression(0));
          SkipSpaces();
        }
        if (AtEnd())
          Fail("missing closing parenthesis", EndOffset());
        if (Current().Kind == TokenKind::Comma) {
          ++FCursor;
          continue;
        }
        if (Current().Kind == TokenKind::CloseParen)
          break;
        Fail("unexpected " + Quote(FCursor), Offset());
      }
    }
    ++FCursor;
    // Unknown functions have the index -1 and no table entry, so their argument count is not
    // checked.
    if (token.Index >= 0) {
      const FunctionInfo& info = FunctionAt(token.Index);
      const auto count = static_cast<int>(args.size());
      // A negative maximum in the table means that the function sets no limit of its own, and the
      // general limit of 255 applies.
      const int maxArgs = info.MaxArgs < 0 ? 255 : info.MaxArgs;
      if (count < info.MinArgs || count > maxArgs)
        Fail(std::string("wrong number of arguments for ") + info.Name, begin);
    }
    Node node{NodeKind::Function};
    node.Token = index;
    return AddNode(node, args);
  }

  // Collects the items row by row into one flat list. In {1,2;3,4} the first row fixes the width
  // at 2, so the node has four children and ArrayCols 2, and the number of rows follows by
  // division.
  std::uint32_t ParseArray() {
    const std::size_t begin = Offset();
    ++FCursor;
    std::vector<std::uint32_t> items;
    std::uint32_t cols = 0, col = 0;
    for (;;) {
      SkipSpaces();
      if (AtEnd())
        Fail("missing closing brace", EndOffset());
      bool negative = false;
      if (Current().Kind == TokenKind::Operator && static_cast<Op>(Current().Index) == Op::Sub) {
        negative = true;
        ++FCursor;
        SkipSpaces();
      }
      if (AtEnd())
        Fail("missing closing brace", EndOffset());
      const TokenKind kind = Current().Kind;
      // Items must be constants, and a minus sign may stand only before a number. An empty pair of
      // braces fails here too, because "}" is not a constant.
      if (kind != TokenKind::Number &&
          (negative ||
           (kind != TokenKind::String && kind != TokenKind::Boolean && kind != TokenKind::Error)))
        Fail("invalid array constant", Offset());
      Node item{NodeKind::Constant};
      item.Token = static_cast<std::int32_t>(FCursor);
      std::uint32_t itemIndex = AddNode(item);
      // The sign is kept as a Neg node above the constant, so an item of the array can be a Unary
      // node and not just a Constant.
      if (negative) {
        Node neg{NodeKind::Unary};
        neg.Operator = Op::Neg;
        itemIndex = AddNode(neg, {itemIndex});
      }
      items.push_back(itemIndex);
      ++col;
      ++FCursor;
      SkipSpaces();
      if (AtEnd())
        Fail("missing closing brace", EndOffset());
      const TokenKind separator = Current().Kind;
      if (separator == TokenKind::Comma) {
        ++FCursor;
        continue;
      }
      if (separator == TokenKind::Semicolon || separator == TokenKind::CloseBrace) {
        // Zero means that no row has ended yet. It cannot be confused with a real width, since a
        // row has at least one item by the time a separator is reached.
        if (cols == 0)
          cols = col;
        else if (col != cols)
          Fail("array rows of different lengths", begin);
        col = 0;
        ++FCursor;
        if (separator == TokenKind::CloseBrace)
          break;
        continue;
      }
      Fail("unexpected " + Quote(FCursor), Offset());
    }
    Node node{NodeKind::Array};
    node.ArrayCols = cols;
    return AddNode(node, items);
  }

  // A view of the caller's text, which has to stay alive as long as the parser does.
  std::string_view FSource;
  CellAddress FAt;
  // This pointer and FRefs do not own anything. They refer to objects held by shared pointers
  // inside Run and must not be used after it returns.
  Program* FProgram = nullptr;
  RefList* FRefs = nullptr;
  std::vector<Lexed> FPositions;
  std::size_t FCursor = 0;
  int FDepth = 0;
};

} // namespace

// The base class is initialised before the members, so the message is built from reason before it
// is moved into FReason.
FormulaError::FormulaError(std::string text, std::string reason, std::size_t position)
    : Error("Invalid formula \"" + text + "\": " + reason + " at position " +
            std::to_string(position)),
      FReason(std::move(reason)), FPosition(position) {}

// Keeps text that is not parsed at all. The program has no tokens or nodes, so code that walks the
// tree has to ask IsUnparsed first. The empty reference list is there so that other methods can
// read it without a special case.
Formula Formula::Unparsed(std::string text) {
  auto program = std::make_shared<Program>();
  program->Unparsed = true;
  program->UnparsedText = std::move(text);
  return Formula(std::move(program), std::make_shared<RefList>());
}

// This and the queries below answer false for a Formula that has no program.
bool Formula::IsUnparsed() const {
  return FProgram && FProgram->Unparsed;
}
bool Formula::IsVolatile() const {
  return FProgram && FProgram->Volatile;
}
bool Formula::HasSubtotal() const {
  return FProgram && FProgram->Subtotal;
}
// Unparsed text counts as well, since nothing is known about the functions in it.
bool Formula::HasUnknownFunction() const {
  return FProgram && (FProgram->UnknownFunction || FProgram->Unparsed);
}
bool Formula::HasSheetReferences() const {
  return FRefs && FRefs->AnySheet;
}

bool operator==(const Formula& a, const Formula& b) {
  if (a.SameAs(b))
    return true;
  // From here on both programs are dereferenced, so a formula without one can be equal only
  // through SameAs above.
  if (!a.FProgram || !b.FProgram)
    return false;
  // Formulas that share one program skip the token comparison, and the reference lists alone
  // decide.
  if (a.FProgram != b.FProgram) {
    const Program& pa = *a.FProgram;
    const Program& pb = *b.FProgram;
    if (pa.Unparsed != pb.Unparsed || pa.UnparsedText != pb.UnparsedText || pa.Pool != pb.Pool ||
        pa.Tokens.size() != pb.Tokens.size())
      return false;
    for (std::size_t i = 0; i < pa.Tokens.size(); ++i)
      if (pa.Tokens[i].Kind != pb.Tokens[i].Kind ||
          pa.Tokens[i].TextBegin != pb.Tokens[i].TextBegin ||
          pa.Tokens[i].TextLength != pb.Tokens[i].TextLength ||
          pa.Tokens[i].Index != pb.Tokens[i].Index)
        return false;
  }
  return *a.FRefs == *b.FRefs;
}

// Relative references are stored as offsets from at, so this has to be the cell that the text
// belongs to. Text that cannot be parsed throws FormulaError and no partial result is returned.
Formula Parse(std::string_view text, CellAddress at) {
  return Parser(text, at).Run();
}

} // namespace tabulon::spreadsheet::formula
