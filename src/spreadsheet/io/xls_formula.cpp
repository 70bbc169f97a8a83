// Decompiling formula tokens. The stream is postfix: operands push their text, operators
// and functions pop theirs. Parentheses are tokens of their own (ptgParen), so the text
// comes back as the user typed it without precedence being worked out here.
#include "spreadsheet/io/xls_formula.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "spreadsheet/io/biff_record.h"
#include "tabulon/data/variant.h"
#include "tabulon/util/biff_tokens.h"
#include "tabulon/util/codepage.h"
#include "tabulon/util/error.h"

namespace tabulon::spreadsheet::io::biff {

namespace {

struct FunctionInfo {
  int Index;
  const char* Name;
  int Args; ///< fixed count for ptgFunc, -1 for a variable count
};

constexpr FunctionInfo kFunctions[] = {
#include "spreadsheet/io/xls_functions.inc"
};

// A binary search: lower_bound stops at the first entry whose Index is not below the one asked
// for. An index missing from the table therefore lands on its next larger neighbour or on the end,
// and both have to be ruled out before the entry is used.
const FunctionInfo* FindFunction(int index) {
  auto it = std::lower_bound(std::begin(kFunctions), std::end(kFunctions), index,
                             [](const FunctionInfo& f, int i) { return f.Index < i; });
  return it != std::end(kFunctions) && it->Index == index ? it : nullptr;
}

// The text of a BIFF error code, the error's number less 2000; empty for no error value.
std::string ErrorText(std::uint8_t code) {
  // For code 42 the loop looks for the error numbered 2042, which is #N/A. The callers take an
  // empty result as a failure of the whole formula.
  for (const CellError error : kCellErrors)
    if (static_cast<std::int32_t>(error) == 2000 + code)
      return CellErrorText(error);
  return {};
}

std::string NumberText(double value) {
  // Infinity and NaN have no literal in a formula; to_chars would write them as inf and nan, which
  // read like names.
  if (!std::isfinite(value)) {
    return "#NUM!";
  }
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // to_chars picks the shorter of the plain and the exponent form, so 100000 arrives as 1e+05 and
  // is rewritten here as 100000. The limit of 1e15 keeps the cast to long long exact. 1e+15 itself
  // and texts with a point, such as 1.2e+07, stay as they are.
  if (text.find('e') != std::string::npos && text.find('.') == std::string::npos &&
      std::fabs(value) < 1e15 && value == std::floor(value)) {
    text = std::to_string(static_cast<long long>(value));
  }
  return text;
}

// A quote inside a formula string is written twice, so 5" pipe becomes "5"" pipe".
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') {
      out += '"';
    }
  }
  return out + "\"";
}

class Decompiler {
public:
  Decompiler(std::string_view rgce, std::string_view extra, const FormulaContext& cx)
      : FIn(rgce, FWhere, rt::kFormula, 0), FExtra(extra, FWhere, rt::kFormula, 0), FCx(cx) {}

  std::optional<std::string> Run() {
    while (!FIn.AtEnd()) {
      if (!Token(FIn.U8())) {
        return std::nullopt;
      }
    }
    // More than one text left means operands that no operator joined, and an empty stack means
    // that no token produced any text. Neither is a formula.
    if (FStack.size() != 1) {
      return std::nullopt;
    }
    return FStack.back();
  }

private:
  bool Pop(std::string& out) {
    if (FStack.empty()) {
      return false;
    }
    out = std::move(FStack.back());
    FStack.pop_back();
    return true;
  }

  // The right operand was pushed last and so comes off first: the tokens 7, 2, minus give 7-2, not
  // 2-7.
  bool Binary(const char* op) {
    std::string b, a;
    if (!Pop(b) || !Pop(a)) {
      return false;
    }
    FStack.push_back(a + op + b);
    return true;
  }

  // A cell of a reference token in A1 form. `relativeBase` is set for the N forms, whose
  // relative parts are offsets from the formula's cell.
  std::string Cell(int row, int col, bool rowRel, bool colRel, bool offsets) {
    int maxRow = FCx.Biff == 8 ? 65536 : 16384;
    // Offsets wrap around the edges of the sheet. From row 1 an offset of -1 gives (0 - 1) % 65536
    // = -1, then -1 + 65536 = 65535, which is row 65536. The second modulo brings sums that were
    // not negative back into range, since % keeps the sign of its left side.
    if (offsets) {
      if (rowRel) {
        row = ((FCx.Cell.Row - 1 + row) % maxRow + maxRow) % maxRow;
      }
      if (colRel) {
        col = ((FCx.Cell.Col - 1 + col) % 256 + 256) % 256;
      }
    }
    // Relative parts become distances and absolute parts stay positions, told apart by the case of
    // the letter. A relative B2 in a formula at B3 gives r-1c0, and so does B3 in a formula at B4,
    // so the two keys match.
    if (FCx.ShiftKey) {
      return (rowRel ? "r" + std::to_string(row + 1 - FCx.Cell.Row) : "R" + std::to_string(row)) +
             (colRel ? "c" + std::to_string(col + 1 - FCx.Cell.Col) : "C" + std::to_string(col));
    }
    return FormatA1(CellAddress{row + 1, col + 1}, !rowRel, !colRel);
  }

  // Row and column fields of one cell: BIFF8 keeps the relative flags in the column
  // word, BIFF5 in the row word.
  bool ReadCell(int& row, int& col, bool& rowRel, bool& colRel, bool offsets) {
    if (FCx.Biff == 8) {
      row = FIn.U16();
      std::uint16_t c = FIn.U16();
      rowRel = c & 0x8000;
      colRel = c & 0x4000;
      col = c & 0xFF;
      // A relative row in the N forms is a signed distance: 0xFFFF has to become -1 before Cell
      // adds it to the formula's row. An absolute row stays unsigned, or rows past 32768 would
      // turn negative.
      if (offsets && rowRel) {
        row = static_cast<std::int16_t>(row);
      }
      if (offsets && colRel) {
        col = static_cast<std::int8_t>(c & 0xFF);
      }
    } else {
      std::uint16_t r = FIn.U16();
      rowRel = r & 0x8000;
      colRel = r & 0x4000;
      row = r & 0x3FFF;
      col = FIn.U8();
      // The BIFF5 row has only 14 bits, so its sign is bit 0x2000 and is extended by hand: 0x3FFF
      // - 0x4000 = -1.
      if (offsets && rowRel && (row & 0x2000)) {
        row -= 0x4000;
      }
      if (offsets && colRel) {
        col = static_cast<std::int8_t>(col);
      }
    }
    return true;
  }

  // An area stores both rows before both columns, so ReadCell cannot be called twice for it. The
  // flags and signs are handled as there, once for each corner, and the reads have to stay in this
  // order because each one moves the cursor.
  std::string Area(bool offsets) {
    int r1, r2, c1, c2;
    bool r1Rel, r2Rel, c1Rel, c2Rel;
    if (FCx.Biff == 8) {
      r1 = FIn.U16();
      r2 = FIn.U16();
      std::uint16_t a = FIn.U16(), b = FIn.U16();
      r1Rel = a & 0x8000, c1Rel = a & 0x4000, r2Rel = b & 0x8000, c2Rel = b & 0x4000;
      c1 = a & 0xFF, c2 = b & 0xFF;
      if (offsets) {
        if (r1Rel)
          r1 = static_cast<std::int16_t>(r1);
        if (r2Rel)
          r2 = static_cast<std::int16_t>(r2);
        if (c1Rel)
          c1 = static_cast<std::int8_t>(c1);
        if (c2Rel)
          c2 = static_cast<std::int8_t>(c2);
      }
    } else {
      std::uint16_t a = FIn.U16(), b = FIn.U16();
      r1Rel = a & 0x8000, c1Rel = a & 0x4000, r2Rel = b & 0x8000, c2Rel = b & 0x4000;
      r1 = a & 0x3FFF, r2 = b & 0x3FFF;
      c1 = FIn.U8(), c2 = FIn.U8();
      if (offsets) {
        if (r1Rel && (r1 & 0x2000))
          r1 -= 0x4000;
        if (r2Rel && (r2 & 0x2000))
          r2 -= 0x4000;
        if (c1Rel)
          c1 = static_cast<std::int8_t>(c1);
        if (c2Rel)
          c2 = static_cast<std::int8_t>(c2);
      }
    }
    // The short forms are for final text only. A shift key has to go through Cell so that its
    // relative parts are written as distances.
    if (!offsets && FCx.Biff == 8 && !FCx.ShiftKey) {
      // Whole columns and whole rows, as the 97-2003 application writes them.
      if (r1 == 0 && r2 == 0xFFFF && r1Rel == r2Rel) {
        return (c1Rel ? "" : "$") + ColumnLetters(c1 + 1) + ":" + (c2Rel ? "" : "$") +
               ColumnLetters(c2 + 1);
      }
      // The test for whole columns comes first, so an absolute reference to the entire sheet reads
      // as $A:$IV and not as $1:$65536.
      if (c1 == 0 && c2 == 0xFF && c1Rel == c2Rel) {
        return (r1Rel ? "" : "$") + std::to_string(r1 + 1) + ":" + (r2Rel ? "" : "$") +
               std::to_string(r2 + 1);
      }
    }
    // An area of one cell stays an area as its author wrote it: a table grows B2:B2 over
    // its data rows, never B2.
    return Cell(r1, c1, r1Rel, c1Rel, offsets) + ":" + Cell(r2, c2, r2Rel, c2Rel, offsets);
  }

  std::optional<std::string> Prefix(int ixti) {
    if (!FCx.SheetPrefix) {
      return std::nullopt;
    }
    return FCx.SheetPrefix(ixti);
  }

  // Reads the values of one array constant from the data behind the tokens. FExtra is shared by
  // the whole formula and moves only forward, so constants are matched to their tokens by order
  // alone, and each has to consume exactly its own bytes.
  bool ArrayConstant() {
    int cols = FExtra.U8() + 1;
    // BIFF8 stores both counts less one: a byte of 1 and a word of 2 describe two columns and
    // three rows.
    int rows = FCx.Biff == 8 ? FExtra.U16() + 1 : FExtra.U16();
    if (FCx.Biff != 8 && rows == 0) {
      rows = 1;
    }
    if (static_cast<std::size_t>(cols) * rows > FExtra.Left()) {
      return false; // every value takes at least one byte
    }
    std::string text = "{";
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        if (c > 0) {
          text += ',';
        }
        std::uint8_t type = FExtra.U8();
        switch (type) {
        // An empty element adds no text, only its separator, but still fills eight bytes that have
        // to be passed over.
        case 0x00: FExtra.Skip(8); break;
        case 0x01: text += NumberText(FExtra.F64()); break;
        case 0x02: {
          std::string s;
          if (FCx.Biff == 8) {
            std::size_t n = FExtra.U16();
            bool wide = FExtra.U8() & 0x01;
            s = wide ? Utf16LeToUtf8(FExtra.Bytes(n * 2)) : Latin1ToUtf8(FExtra.Bytes(n));
          } else {
            std::string_view bytes = FExtra.Bytes(FExtra.U8());
            s = FCx.Narrow ? FCx.Narrow->Decode(bytes) : Latin1ToUtf8(bytes);
          }
          text += Quoted(s);
          break;
        }
        case 0x04:
          text += FExtra.U8() ? "TRUE" : "FALSE";
          // A truth value uses one byte of an eight-byte field, as an error code does below; the
          // other seven are skipped to reach the next type byte.
          FExtra.Skip(7);
          break;
        case 0x10: {
          std::string e = ErrorText(FExtra.U8());
          if (e.empty()) {
            return false;
          }
          text += e;
          FExtra.Skip(7);
          break;
        }
        default: return false;
        }
      }
      if (r + 1 < rows) {
        text += ';';
      }
    }
    FStack.push_back(text + "}");
    return true;
  }

  // Replaces the top argc texts of the stack by one call. With x, A1 and B2 on the stack and argc
  // 2, first is 1 and the stack becomes x, SUM(A1,B2). An omitted argument is an empty text, so it
  // shows as two commas in a row.
  bool Function(int index, int argc) {
    if (argc < 0 || static_cast<std::size_t>(argc) > FStack.size()) {
      return false;
    }
    std::string name;
    std::size_t first = FStack.size() - static_cast<std::size_t>(argc);
    if (index == 255) {
      // An add-in or macro function: its name is the first argument.
      if (argc == 0) {
        return false;
      }
      name = FStack[first];
      ++first;
    } else {
      const FunctionInfo* f = FindFunction(index);
      if (!f) {
        return false;
      }
      name = f->Name;
    }
    std::string text = name + "(";
    for (std::size_t i = first; i < FStack.size(); ++i) {
      if (i > first) {
        text += ',';
      }
      text += FStack[i];
    }
    text += ')';
    // Cut by argc rather than to first: for index 255 first has moved past the name, which would
    // otherwise stay on the stack.
    FStack.resize(FStack.size() - static_cast<std::size_t>(argc));
    FStack.push_back(std::move(text));
    return true;
  }

  // Reads the operands of one token and applies it. Each case has to consume all bytes of its
  // token, even those it has no use for, because the next byte is taken as a token code.
  bool Token(std::uint8_t t) {
    switch (t) {
    case ptg::kAdd: return Binary("+");
    case ptg::kSub: return Binary("-");
    case ptg::kMul: return Binary("*");
    case ptg::kDiv: return Binary("/");
    case ptg::kPower: return Binary("^");
    case ptg::kConcat: return Binary("&");
    case ptg::kLT: return Binary("<");
    case ptg::kLE: return Binary("<=");
    case ptg::kEQ: return Binary("=");
    case ptg::kGE: return Binary(">=");
    case ptg::kGT: return Binary(">");
    case ptg::kNE: return Binary("<>");
    case ptg::kIsect: return Binary(" ");
    case ptg::kUnion: return Binary(",");
    case ptg::kRange: return Binary(":");
    case ptg::kUplus:
    case ptg::kUminus:
    case ptg::kPercent:
    case ptg::kParen: {
      std::string a;
      if (!Pop(a)) {
        return false;
      }
      FStack.push_back(t == ptg::kUplus     ? "+" + a
                       : t == ptg::kUminus  ? "-" + a
                       : t == ptg::kPercent ? a + "%"
                                            : "(" + a + ")");
      return true;
    }
    case ptg::kMissArg: FStack.emplace_back(); return true;
    case ptg::kStr: {
      std::size_t n = FIn.U8();
      std::string s;
      // BIFF8 puts a flag byte after the length. The length counts characters, so wide text takes
      // twice as many bytes.
      if (FCx.Biff == 8) {
        bool wide = FIn.U8() & 0x01;
        s = wide ? Utf16LeToUtf8(FIn.Bytes(n * 2)) : Latin1ToUtf8(FIn.Bytes(n));
      } else {
        std::string_view bytes = FIn.Bytes(n);
        s = FCx.Narrow ? FCx.Narrow->Decode(bytes) : Latin1ToUtf8(bytes);
      }
      FStack.push_back(Quoted(s));
      return true;
    }
    case ptg::kAttr: {
      std::uint8_t flags = FIn.U8();
      std::uint16_t data = FIn.U16();
      // A jump table of data + 1 words follows this attribute: with data 3, eight bytes are
      // skipped. The choice itself is written by its function token.
      if (flags & 0x04) {
        FIn.Skip((std::size_t{data} + 1) * 2);
      } else if (flags & 0x10) {
        // A sum of one argument has an attribute of its own instead of a function token; function
        // 4 is SUM.
        return Function(4, 1);
      }
      return true;
    }
    case ptg::kErr: {
      std::string e = ErrorText(FIn.U8());
      if (e.empty()) {
        return false;
      }
      FStack.push_back(e);
      return true;
    }
    case ptg::kBool: FStack.push_back(FIn.U8() ? "TRUE" : "FALSE"); return true;
    case ptg::kInt: FStack.push_back(std::to_string(FIn.U16())); return true;
    case ptg::kNum: FStack.push_back(NumberText(FIn.F64())); return true;
    default: break;
    }
    // From here on a token comes in several operand classes that differ only in the bits kBaseMask
    // removes. The class does not affect the text.
    if (t < ptg::kClassRef || t >= 0x80) {
      return false;
    }
    bool b8 = FCx.Biff == 8;
    switch (t & ptg::kBaseMask) {
    case ptg::kArray: FIn.Skip(7); return ArrayConstant();
    case ptg::kFunc: {
      int index = FIn.U16();
      const FunctionInfo* f = FindFunction(index);
      // A function with a variable count cannot come in this token, which carries no argument
      // count, so Args of -1 refuses the formula.
      return f && f->Args >= 0 && Function(index, f->Args);
    }
    case ptg::kFuncVar: {
      int argc = FIn.U8() & 0x7F;
      int index = FIn.U16() & 0x7FFF;
      return Function(index, argc);
    }
    case ptg::kName: {
      int index = FIn.U16();
      FIn.Skip(b8 ? 2 : 12);
      std::optional<std::string> name = FCx.Name ? FCx.Name(index) : std::nullopt;
      if (!name) {
        return false;
      }
      FStack.push_back(*name);
      return true;
    }
    case ptg::kRef:
    case ptg::kRefN: {
      int row, col;
      bool rowRel, colRel;
      bool offsets = (t & ptg::kBaseMask) == ptg::kRefN;
      ReadCell(row, col, rowRel, colRel, offsets);
      FStack.push_back(Cell(row, col, rowRel, colRel, offsets));
      return true;
    }
    case ptg::kArea:
    case ptg::kAreaN: FStack.push_back(Area((t & ptg::kBaseMask) == ptg::kAreaN)); return true;
    case ptg::kMemArea: // the areas it caches follow the stream
      FIn.Skip(b8 ? 6 : 6);
      // The cached areas share FExtra with the array constants. Two areas take 2 + 2 * 8 = 18
      // bytes, and leaving them unread would make the next constant start inside them. No text is
      // pushed, as the tokens of the expression itself follow.
      if (b8) {
        std::size_t count = FExtra.U16();
        FExtra.Skip(count * 8);
      }
      return true;
    case ptg::kMemErr:
    case ptg::kMemNoMem: FIn.Skip(6); return true;
    case ptg::kMemFunc: FIn.Skip(2); return true;
    case ptg::kRefErr:
      // The dead reference still has the fields of a live one: two words in BIFF8, a word and a
      // byte in BIFF5.
      FIn.Skip(b8 ? 4 : 3);
      FStack.push_back("#REF!");
      return true;
    case ptg::kAreaErr:
      FIn.Skip(b8 ? 8 : 6);
      FStack.push_back("#REF!");
      return true;
    case ptg::kNameX: {
      if (!b8) {
        return false;
      }
      int ixti = FIn.U16();
      int index = FIn.U16();
      FIn.Skip(2);
      std::optional<std::string> name = FCx.ExternName ? FCx.ExternName(ixti, index) : std::nullopt;
      if (!name) {
        return false;
      }
      FStack.push_back(*name);
      return true;
    }
    case ptg::kRef3d:
    case ptg::kArea3d:
    case ptg::kRefErr3d:
    case ptg::kAreaErr3d: {
      if (!b8) {
        return false;
      }
      std::optional<std::string> prefix = Prefix(FIn.U16());
      bool area = (t & ptg::kBaseMask) == ptg::kArea3d || (t & ptg::kBaseMask) == ptg::kAreaErr3d;
      // Relies on the two error codes being the highest of the four in this case.
      bool error = (t & ptg::kBaseMask) >= ptg::kRefErr3d;
      std::string ref;
      if (error) {
        FIn.Skip(area ? 8 : 4);
        ref = "#REF!";
      } else if (area) {
        ref = Area(false);
      } else {
        int row, col;
        bool rowRel, colRel;
        ReadCell(row, col, rowRel, colRel, false);
        ref = Cell(row, col, rowRel, colRel, false);
      }
      if (!prefix) {
        return false;
      }
      // A reference into a deleted sheet is an error as a whole, as the applications read it.
      FStack.push_back(*prefix == kDeletedSheet ? "#REF!" : *prefix + ref);
      return true;
    }
    default: return false;
    }
  }

  // Has to stay ahead of the cursors: members are initialised in the order of declaration, and
  // both cursors are constructed with it.
  std::string FWhere = "formula";
  Cursor FIn;
  Cursor FExtra;
  const FormulaContext& FCx;
  std::vector<std::string> FStack;
};

} // namespace

std::optional<std::string> DecompileFormula(std::string_view rgce, std::string_view extra,
                                            const FormulaContext& context) {
  if (rgce.empty()) {
    return std::nullopt;
  }
  try {
    return Decompiler(rgce, extra, context).Run();
  } catch (const Error&) {
    return std::nullopt; // a token cut short: the cell keeps its cached value
  }
}

std::optional<std::pair<int, int>> ExpReference(std::string_view rgce, int biff) {
  if (rgce.size() < 5 || (rgce[0] != ptg::kExp && rgce[0] != ptg::kTbl)) {
    return std::nullopt;
  }
  // char may be signed, so each byte is made unsigned before it is shifted and joined. The bytes
  // 01 04 00 02 00 give row 4 and column 2, the cell C5.
  auto u8 = [&](std::size_t i) { return static_cast<std::uint8_t>(rgce[i]); };
  int row = u8(1) | u8(2) << 8;
  int col = biff == 8 ? (u8(3) | u8(4) << 8) : u8(3);
  return std::make_pair(row, col);
}

} // namespace tabulon::spreadsheet::io::biff
