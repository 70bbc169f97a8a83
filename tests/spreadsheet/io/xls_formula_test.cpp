// BIFF8 and BIFF5 token streams decompiled into formula text, one case per line: the
// reference forms, 3-D references, names, functions of fixed and variable argument
// counts, the add-in form, array constants, and streams that must give no text.
#include <gtest/gtest.h>

#include "spreadsheet/io/xls_formula.h"

namespace tabulon::spreadsheet::io::biff {
namespace {

// Appends one byte at a time, so the zero bytes these streams are full of are kept, where a string
// built from a plain C literal would end at the first one.
std::string B(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) {
    out += static_cast<char>(b);
  }
  return out;
}

// ptgRef of BIFF8: row word, column word with the relative flags in bits 15 and 14.
std::string Ref8(int row, int col, bool rowRel, bool colRel, int ptg = 0x24) {
  // Both words go out low byte first: column 1 with both flags is 0xC001, written 01 C0, the same
  // pair the hand-written areas below spell out.
  int c = col | (rowRel ? 0x8000 : 0) | (colRel ? 0x4000 : 0);
  return B({ptg, row & 0xFF, row >> 8, c & 0xFF, c >> 8});
}

TEST(XlsFormulaTest, TokenStreamsDecompile) {
  FormulaContext cx;
  // Row 10, column 3 is C10, the base for tokens 0x2C and 0x2D, which hold offsets: row 0xFFFF is
  // -1 and column 1 is +1, giving D9.
  cx.Cell = CellAddress{10, 3};
  // The prefix comes back already quoted and with its exclamation mark. An index without a sheet,
  // such as 5 below, must leave the whole formula without text.
  cx.SheetPrefix = [](int ixti) -> std::optional<std::string> {
    if (ixti == 0)
      return std::string("Data!");
    if (ixti == 1)
      return std::string("'My sheet'!");
    // The deleted sheet swallows the cell address too: the stream names B2, yet the text expected
    // is #REF! alone.
    if (ixti == 2)
      return std::string(kDeletedSheet);
    return std::nullopt;
  };
  cx.Name = [](int index) -> std::optional<std::string> {
    return index == 1 ? std::optional<std::string>("Totals") : std::nullopt;
  };
  // The add-in's name is pushed as the first operand, so the count of 2 in the call covers the
  // name and one real argument: MYADDIN(7).
  cx.ExternName = [](int, int index) -> std::optional<std::string> {
    return index == 1 ? std::optional<std::string>("MYADDIN") : std::nullopt;
  };
  // Rgce holds the tokens, operands before their operator. Extra holds the values of array
  // constants, which start with the column and row counts less one. An empty Text means the stream
  // must be refused.
  struct Case {
    const char* What;
    std::string Rgce;
    std::string Extra;
    std::optional<std::string> Text;
  };
  // Both rows come before both columns: rows 0 and 4, then columns 0 and 1, each with its two
  // relative flags set.
  const std::string area = B({0x25, 0, 0, 4, 0, 0, 0xC0, 1, 0xC0}); // A1:B5 relative
  const Case cases[] = {
      {"relative and absolute refs",
       Ref8(0, 0, true, true) + Ref8(4, 1, false, false) + B({0x03}),
       {},
       "A1+$B$5"},
      {"mixed ref", Ref8(2, 3, false, true), {}, "D$3"},
      {"area in SUM", area + B({0x22, 1, 4, 0}), {}, "SUM(A1:B5)"},
      {"fixed-count function",
       Ref8(0, 0, true, true) + B({0x1E, 2, 0, 0x21, 27, 0}),
       {},
       "ROUND(A1,2)"},
      {"area of one cell",
       B({0x25, 1, 0, 1, 0, 1, 0xC0, 1, 0xC0, 0x22, 1, 4, 0}),
       {},
       "SUM(B2:B2)"},
      {"3-D area of one cell", B({0x3B, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0}), {}, "Data!$B$2:$B$2"},
      {"shared area of one cell", B({0x2D, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0xC0, 0, 0xC0}), {}, "C9:C9"},
      {"whole column", B({0x25, 0, 0, 0xFF, 0xFF, 2, 0xC0, 2, 0xC0}), {}, "C:C"},
      {"3-D ref", B({0x3A, 0, 0, 1, 0, 1, 0xC0}), {}, "Data!B2"},
      {"3-D area, quoted sheet",
       B({0x3B, 1, 0, 0, 0, 9, 0, 0, 0, 0, 0}),
       {},
       "'My sheet'!$A$1:$A$10"},
      {"3-D ref into a deleted sheet",
       B({0x3A, 2, 0, 1, 0, 1, 0xC0, 0x1E, 1, 0, 0x03}),
       {},
       "#REF!+1"},
      {"defined name", B({0x23, 1, 0, 0, 0}), {}, "Totals"},
      {"add-in function",
       B({0x39, 0, 0, 1, 0, 0, 0}) + B({0x1E, 7, 0, 0x22, 2, 0xFF, 0}),
       {},
       "MYADDIN(7)"},
      {"string, concatenation and parentheses",
       B({0x17, 2, 0}) + "ab" + B({0x17, 1, 1, 'c', 0, 0x08, 0x15}),
       {},
       "(\"ab\"&\"c\")"},
      {"operators, percent and unary minus",
       B({0x1E, 5, 0, 0x13, 0x1E, 50, 0, 0x14, 0x05}),
       {},
       "-5*50%"},
      {"Boolean, error and number",
       B({0x1D, 1, 0x1C, 0x07, 0x1F, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0x22, 3, 1, 0}),
       {},
       "IF(TRUE,#DIV/0!,1.5)"},
      {"array constant", B({0x60, 0, 0, 0, 0, 0, 0, 0}),
       // two columns, two rows: a number, a string, a Boolean, an error (8 bytes each
       // but the string)
       B({1, 1, 0, 1, 0, 0, 0, 0, 0,  0,    0xF0, 0x3F, 2, 1, 0, 0, 'x', 4,
          1, 0, 0, 0, 0, 0, 0, 0, 16, 0x2A, 0,    0,    0, 0, 0, 0, 0}),
       "{1,\"x\";TRUE,#N/A}"},
      {"shared-formula offsets", Ref8(0xFFFF, 1, true, true, 0x2C), {}, "D9"},
      {"SUM through tAttrSum", area + B({0x19, 0x10, 0, 0}), {}, "SUM(A1:B5)"},
      {"IF with its jumps",
       B({0x1D, 1,    0x19, 0x02, 4,    0,    0x1E, 1, 0,    0x19, 0x08, 3,
          0,    0x1E, 2,    0,    0x19, 0x08, 3,    0, 0x42, 3,    1,    0}),
       {},
       "IF(TRUE,1,2)"},
      {"an unknown function", B({0x21, 0xFF, 0x7F}), {}, std::nullopt},
      {"an unknown token", B({0x18, 0, 0}), {}, std::nullopt},
      {"a name that is not there", B({0x23, 9, 0, 0, 0}), {}, std::nullopt},
      {"an external sheet", B({0x3A, 5, 0, 0, 0, 0, 0}), {}, std::nullopt},
      {"cut short", B({0x24, 0}), {}, std::nullopt},
      {"operands left over", B({0x1E, 1, 0, 0x1E, 2, 0}), {}, std::nullopt},
      {"an operator without operands", B({0x03}), {}, std::nullopt},
      {"an array constant claiming more than there is", B({0x60, 0, 0, 0, 0, 0, 0, 0}),
       B({0xFF, 0xFF, 0xFF}), std::nullopt},
  };
  // Comparing optionals keeps a refusal distinct from an empty string, so a refused stream that
  // returned "" would fail here.
  for (const Case& c : cases) {
    EXPECT_EQ(DecompileFormula(c.Rgce, c.Extra, cx), c.Text) << c.What;
  }
}

TEST(XlsFormulaTest, Biff5StreamsOfTExcelFile) {
  FormulaContext cx;
  // Selects the shorter layouts: a reference takes four bytes after its token in BIFF8 but three
  // here, so row word 0xC000 and column 0 read as A1.
  cx.Biff = 5;
  // ptgRef of BIFF5: the relative flags in the row word, a column byte.
  EXPECT_EQ(DecompileFormula(B({0x44, 0, 0xC0, 0, 0x44, 4, 0x00, 1, 0x03}), {}, cx), "A1+$B$5");
  // No flags byte stands between the length and the characters, unlike the BIFF8 string case
  // above.
  EXPECT_EQ(DecompileFormula(B({0x17, 2}) + "hi", {}, cx), "\"hi\"");
}

// Quotes are needed for more than spaces: 2024 would read as a number and AB1 as a cell address.
// An apostrophe inside the name is doubled.
TEST(XlsFormulaTest, SheetNamesAreQuotedWhereTheyMustBe) {
  EXPECT_EQ(QuoteSheetName("Data"), "Data");
  EXPECT_EQ(QuoteSheetName("My sheet"), "'My sheet'");
  EXPECT_EQ(QuoteSheetName("it's"), "'it''s'");
  EXPECT_EQ(QuoteSheetName("2024"), "'2024'");
  EXPECT_EQ(QuoteSheetName("AB1"), "'AB1'");
}

} // namespace
} // namespace tabulon::spreadsheet::io::biff
