// The representation behind Formula, shared by the parser, printer, adjuster and
// evaluator. Nothing outside src/spreadsheet/formula/ includes this header.
//
// A formula is two immutable parts: the Program (tokens in text order for printing, a
// syntax tree for evaluation, the text pool, the sheet names) and the RefList (one entry
// per reference). Copying and filling share both; adjusting replaces only the RefList,
// because a structural change never alters anything but references.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/formula/formula.h"
#include "tabulon/util/strings.h"

namespace tabulon::spreadsheet::formula::detail {

enum class TokenKind : std::uint8_t {
  Number,    // Number; Text is the canonical spelling
  String,    // Text is the raw spelling with its quotes
  Boolean,   // Number is 0 or 1; Text is TRUE or FALSE
  Error,     // Text is the error's canonical spelling
  Reference, // Index into the RefList
  Function,  // Text is the printed name with its "(", Index the function id
  Name,      // a defined name, Text as written
  Operator,  // Text is the operator, Index an Op
  OpenParen,
  CloseParen,
  Comma,     // argument separator, union, or array column separator
  Semicolon, // array row separator
  OpenBrace,
  CloseBrace,
  Space, // whitespace as written (an intersection when Index is 1)
};

enum class Op : std::uint8_t {
  Add,
  Sub,
  Mul,
  Div,
  Pow,
  Concat,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Range,
  Neg,
  Plus,
  Percent,
  Intersect,
  Union,
};

struct Token {
  TokenKind Kind;
  std::uint32_t TextBegin = 0;
  std::uint32_t TextLength = 0;
  std::int32_t Index = 0;
  double Number = 0;
};

enum class RefKind : std::uint8_t { Cell, Area, Rows, Columns, Invalid };

// Absolute coordinates hold the row or column itself; relative ones hold the offset
// from the formula's cell. Rows have no columns and Columns no rows (their fields stay 0).
struct Ref {
  static constexpr std::uint8_t kRow1Abs = 1, kCol1Abs = 2, kRow2Abs = 4, kCol2Abs = 8;
  static constexpr std::uint16_t kNoSheet = 0xFFFF;

  RefKind Kind = RefKind::Cell;
  std::uint8_t Abs = 0;
  std::uint16_t Sheet = kNoSheet; // index into Program::Sheets
  std::int32_t Row1 = 0, Col1 = 0, Row2 = 0, Col2 = 0;

  friend bool operator==(const Ref&, const Ref&) = default;
};

struct SheetName {
  std::string Written;   // as in the text, quotes and workbook prefix included
  std::string Name;      // unquoted
  bool External = false; // "[1]Sheet1": another workbook, never resolved
};

enum class NodeKind : std::uint8_t {
  Constant,  // Token is a Number, String, Boolean or Error token
  Reference, // Token is a Reference token
  Name,
  Unary,    // Op, one child
  Binary,   // Op, two children
  Function, // Token is the Function token, children are the arguments
  Missing,  // an omitted argument
  Array,    // Rows x Cols constant children, row by row
  Paren,    // one child
};

struct Node {
  NodeKind Kind;
  Op Operator = Op::Add;
  std::int32_t Token = -1;
  std::uint32_t FirstChild = 0; // index into Program::Children
  std::uint32_t ChildCount = 0;
  std::uint32_t ArrayCols = 0;
};

struct Program {
  std::string Pool;
  std::vector<Token> Tokens;
  std::vector<SheetName> Sheets;
  std::vector<Node> Nodes;
  std::vector<std::uint32_t> Children;
  std::uint32_t Root = 0;
  std::string UnparsedText;
  bool Unparsed = false;
  bool Volatile = false;
  bool Subtotal = false;
  bool UnknownFunction = false;
  bool HadEquals = true;

  std::string_view Text(const Token& token) const {
    return std::string_view(Pool).substr(token.TextBegin, token.TextLength);
  }
  const Node& Child(const Node& node, std::uint32_t i) const {
    return Nodes[Children[node.FirstChild + i]];
  }
};

struct RefList {
  std::vector<Ref> Refs;
  // The extremes of the relative offsets, so that Shift can tell in O(1) whether a copy
  // keeps every reference on the sheet.
  std::int32_t MinRowOffset = 0, MaxRowOffset = 0, MinColOffset = 0, MaxColOffset = 0;
  bool AnyRelativeRow = false, AnyRelativeCol = false;
  bool AnySheet = false;
  // Every reference a cell or an area of the formula's own sheet, without "$": the
  // offsets then bound every cell the formula refers to.
  bool AllRelativeCells = false;

  void ComputeBounds();
  friend bool operator==(const RefList& a, const RefList& b) { return a.Refs == b.Refs; }
};

struct Access {
  static const Program* ProgramOf(const Formula& f) { return f.FProgram.get(); }
  static const std::shared_ptr<const Program>& ProgramPtr(const Formula& f) { return f.FProgram; }
  static const RefList* RefsOf(const Formula& f) { return f.FRefs.get(); }
  static const std::shared_ptr<const RefList>& RefsPtr(const Formula& f) { return f.FRefs; }
  static Formula Make(std::shared_ptr<const Program> program, std::shared_ptr<const RefList> refs) {
    return Formula(std::move(program), std::move(refs));
  }
};

/// The absolute rectangle of a reference in cell `at`; rows and columns span the sheet.
/// Coordinates may lie off the sheet for a relative reference used at a foreign cell.
CellRect ResolveRef(const Ref& ref, CellAddress at);

/// Lower-cases per code point (ICU), bad bytes kept, as tabulon::UpperCase upper-cases.
std::string LowerCase(std::string_view text);
/// Case-insensitive equality of two sheet names (tabulon::SameText).
bool SameSheetName(std::string_view a, std::string_view b);

/// The number as the formula bar writes it: up to 15 significant digits, no trailing
/// zeros, exponent form beyond that.
std::string NumberText(double value);

/// Function ids: index into the function table; -1 for an unknown function.
struct FunctionInfo {
  const char* Name;
  std::int16_t MinArgs;
  std::int16_t MaxArgs; // -1: any number
  bool Future;          // spelt with kFutureFunctionPrefix in files
};
int FindFunction(std::string_view upperName);
const FunctionInfo& FunctionAt(int id);
int FunctionCount();

} // namespace tabulon::spreadsheet::formula::detail
