// The parsed expressions that TExcelFile::WriteFormula writes, and its refusals.
#include "tabulon/biff/excel_file.h"

#include "biff_test_util.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

namespace tabulon {
namespace {

using test::Hex;
using test::ReadBytes;
using test::ToHex;

// Where the parts of the record's body start.
constexpr std::size_t kResultAt = 6;
// Both offsets count from the start of the body, after the four-byte record header, so users of
// the whole record add 4. Row, column and XF index take 2 bytes each, the result 8, the flags 2,
// the reserved word 4 and the expression's length 2, which gives 22.
constexpr std::size_t kExpressionAt = 22;

// The records between BOF and EOF of a file holding one formula at A1, or an empty list
// (and the error text) when the formula is refused.
std::vector<std::uint8_t> FormulaFile(std::string_view formula, std::string* error = nullptr,
                                      int codePage = 1252, TxlCellBorder border = {}) {
  test::TTempDir dir;
  TExcelFile xl(codePage);
  xl.OpenFile(dir / "f.xls");
  // The refusal is caught here so that CloseFile still runs and the file can be read back. A
  // caller that passes no error pointer sees a refusal only as an empty list.
  try {
    xl.WriteFormula(1, 1, formula, border);
  } catch (const BiffError& e) {
    if (error)
      *error = e.what();
  }
  xl.CloseFile();
  const auto bytes = ReadBytes(dir / "f.xls");
  // Drops the 8 bytes of BOF (header and 4-byte body) and the 4 of EOF, a bare header. With
  // nothing written the file has 12 bytes and the range is empty.
  return {bytes.begin() + 8, bytes.end() - 4};
}

// The parsed expression of a formula, checked against its record frame.
std::string Tokens(std::string_view formula, int codePage = 1252) {
  std::string error;
  const auto record = FormulaFile(formula, &error, codePage);
  // A refusal comes back as text, so a mismatch in a table of cases shows the message instead of
  // missing bytes.
  if (!error.empty())
    return "error: " + error;
  // The two lengths below are read by index, so the record must hold at least its header and the
  // 22 fixed bytes.
  if (record.size() < 4 + kExpressionAt)
    return "short record";
  const std::size_t length = record[2] | (record[3] << 8);
  // The expression's own length fills the last two bytes before the expression, low byte first.
  // For =1+2 it is 7, and the record length is 22 + 7 = 29.
  const std::size_t cce = record[4 + 20] | (record[4 + 21] << 8);
  EXPECT_EQ(length, kExpressionAt + cce) << formula;
  EXPECT_EQ(record.size(), 4 + length) << formula;
  return ToHex({record.begin() + 4 + kExpressionAt, record.end()});
}

// The cached result of the record of a formula.
double CachedResult(std::string_view formula) {
  const auto record = FormulaFile(formula);
  if (record.size() < 4 + kExpressionAt) {
    ADD_FAILURE() << formula << ": no record";
    // No case expects a negative value, so -1 cannot pass for a correct result.
    return -1;
  }
  // The double is stored low byte first. Each byte is widened to 64 bits before the shift, because
  // shifts of up to 56 bits would overflow an int.
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i)
    bits |= std::uint64_t{record[4 + kResultAt + i]} << (8 * i);
  return std::bit_cast<double>(bits);
}

// Everything around the expression: number, length, row, column, XF index, cached
// result, the calculate-on-load flag and the reserved word. The border set has no place
// in this record and changes nothing.
TEST(BiffFormulaTest, WritesTheRecordFrameThatReadersOfTheStreamExpect) {
  const std::string frame = "06 00 1D 00 00 00 00 00 00 00 00 00 00 00 00 00 08 40 "
                            "02 00 00 00 00 00 07 00 ";
  EXPECT_EQ(ToHex(FormulaFile("=1+2")), ToHex(Hex(frame + "1E 01 00 1E 02 00 03")));
  EXPECT_EQ(ToHex(FormulaFile("=1+2", nullptr, 1252, {xlbLeft, xlbBottom})),
            ToHex(FormulaFile("=1+2")));

  test::TTempDir dir;
  TExcelFile xl(1252);
  xl.OpenFile(dir / "f.xls");
  // A cell away from A1 shows that the record counts from zero: row 300 is stored as 299 (2B 01)
  // and column 40 as 39 (27 00).
  xl.WriteFormula(300, 40, "=A1");
  xl.CloseFile();
  const auto bytes = ReadBytes(dir / "f.xls");
  EXPECT_EQ(ToHex({bytes.begin() + 8, bytes.end() - 4}),
            ToHex(Hex("06 00 1A 00 2B 01 27 00 00 00 00 00 00 00 00 00 00 00 "
                      "02 00 00 00 00 00 04 00 44 00 C0 00")));
}

// Formulas of numbers and arithmetic carry their value; everything else, and every
// result that would be an error value, carries 0.
TEST(BiffFormulaTest, CachesTheValueOfFormulasOfNumbersAlone) {
  // The minus sign binds tighter than the power, so =-2^2 is 4. The tiny remainder that
  // 0.1+0.2-0.3 leaves in binary arithmetic is expected as exactly 0.
  const struct {
    const char* Formula;
    double Value;
  } cases[] = {
      {"=1+2", 3},
      {"=2*3-10/4", 3.5},
      {"=-2^2", 4},
      {"=2^-1", 0.5},
      {"=2^0.5", std::sqrt(2.0)},
      {"=(1.5)%", 0.015},
      {"=70000/7", 10000},
      {"=+1E3", 1000},
      {"=-(0)", 0},
      {"=1/0", 0},
      {"=0^0", 0},
      {"=0^-1", 0},
      {"=(-8)^(1/3)", 0},
      {"=1E300*1E300", 0},
      {"=0.1+0.2-0.3", 0},
      {"=A1+1", 0},
      {"=1+SUM(1)", 0},
      {"=PI()", 0},
      {"=1<2", 0},
      {"=1&2", 0},
      {"=\"a\"", 0},
      {"=TRUE", 0},
  };
  for (const auto& c : cases) {
    const double cached = CachedResult(c.Formula);
    EXPECT_EQ(cached, c.Value) << c.Formula;
    // Negative zero compares equal to 0, so the line above would let it through; =-(0) is the case
    // that could produce it.
    EXPECT_FALSE(std::signbit(cached)) << c.Formula;
  }
}

// Tokens stand in postfix order: =1+2*3 gives 1, 2, 3, multiply (05), add (03). Whole numbers up
// to 65535 take a two-byte integer (1E); 70000, and 1E3 with its exponent, take an eight-byte
// double (1F).
TEST(BiffFormulaTest, EncodesTheDocumentedSubset) {
  // A reference keeps its zero-based row in 14 bits; above them, 80 marks a relative row and 40 a
  // relative column, so $A1 gives 00 80 and B$3 gives 02 40. Functions with a fixed number of
  // arguments use 41 and the function's number, the others 42 with the argument count in between.
  const struct {
    const char* Formula;
    const char* Tokens;
  } cases[] = {
      {"=1+2", "1E 01 00 1E 02 00 03"},
      {"1+2", "1E 01 00 1E 02 00 03"},
      {"=1-2-3", "1E 01 00 1E 02 00 04 1E 03 00 04"},
      {"=1+2*3", "1E 01 00 1E 02 00 1E 03 00 05 03"},
      {"=-2^2", "1E 02 00 13 1E 02 00 07"},
      {"=2^-1", "1E 02 00 1E 01 00 13 07"},
      {"=+1", "1E 01 00 12"},
      {"=(1.5)%", "1F 00 00 00 00 00 00 F8 3F 15 14"},
      {"=70000", "1F 00 00 00 00 00 17 F1 40"},
      {"=65535", "1E FF FF"},
      {"=1E3", "1F 00 00 00 00 00 40 8F 40"},
      {"=1<>2", "1E 01 00 1E 02 00 0E"},
      {"=1<=2", "1E 01 00 1E 02 00 0A"},
      {"=1>=2", "1E 01 00 1E 02 00 0C"},
      {"=1<2", "1E 01 00 1E 02 00 09"},
      {"=1>2", "1E 01 00 1E 02 00 0D"},
      {"=1=2", "1E 01 00 1E 02 00 0B"},
      {"=A1*$B$2", "44 00 C0 00 44 01 00 01 05"},
      {"=$A1+B$3", "44 00 80 00 44 02 40 01 03"},
      {"=IV16384", "44 FF FF FF"},
      {"=SUM(A1:B3)", "25 00 C0 02 C0 00 01 42 01 04 00"},
      {"= sum( a1 : b3 , 5 )", "25 00 C0 02 C0 00 01 1E 05 00 42 02 04 00"},
      {"=IF(A1>=10,\"big\",\"small\")",
       "44 00 C0 00 1E 0A 00 0C 17 03 62 69 67 17 05 73 6D 61 6C 6C 42 03 01 00"},
      {"=ROUND(PI(),2)", "41 13 00 1E 02 00 41 1B 00"},
      {"=AND(TRUE,NOT(FALSE))", "1D 01 1D 00 41 26 00 42 02 24 00"},
      {"=\"a\"&\"b\"\"c\"", "17 01 61 17 03 62 22 63 08"},
      {"=MAX(COUNT(A1:A2),MIN(1),AVERAGE(2))",
       "25 00 C0 01 C0 00 00 42 01 00 00 1E 01 00 42 01 06 00 1E 02 00 42 01 05 00 42 03 07 00"},
      {"=MOD(LEN(\"ab\"),ABS(INT(SQRT(4))))",
       "17 02 61 62 41 20 00 1E 04 00 41 14 00 41 19 00 41 18 00 41 27 00"},
      {"=OR(1)", "1E 01 00 42 01 25 00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Tokens(c.Formula), ToHex(Hex(c.Tokens))) << c.Formula;
  // Outside the loop because it needs code page 1251: each Cyrillic letter becomes one byte, so
  // the length is 6.
  EXPECT_EQ(Tokens("=\"Привет\"", 1251), ToHex(Hex("17 06 CF F0 E8 E2 E5 F2")));
}

// Positions count characters, not bytes, from 1 and include the equals sign: the ü after "é" is at
// 8. Where input ends too early, the position is one past the end, 4 for =1+.
TEST(BiffFormulaTest, RefusesWhatItCannotEncodeAndWritesNothing) {
  // In the last two cases the cut to 255 characters decides the error. The first keeps 2 + 253
  // characters and loses its closing quote; the second keeps 2 + 251 + 2 and loses the operand
  // after the ampersand.
  const struct {
    std::string Formula;
    std::string Message;
  } cases[] = {
      {"=FOO(1)", "Formula \"=FOO(1)\": unknown function \"FOO\" at position 2"},
      {"=SUM(1", "Formula \"=SUM(1\": \")\" expected at position 7"},
      {"=1+", "Formula \"=1+\": operand expected at position 4"},
      {"=A0", "Formula \"=A0\": row 0 is out of range 1 to 16384 of a reference at position 2"},
      {"=B16385",
       "Formula \"=B16385\": row 16385 is out of range 1 to 16384 of a reference at position 2"},
      {"=IW1", "Formula \"=IW1\": column beyond IV in a reference at position 2"},
      {"=ROUND(1)", "Formula \"=ROUND(1)\": ROUND takes 2 arguments, not 1 at position 2"},
      {"=PI(1)", "Formula \"=PI(1)\": PI takes 0 arguments, not 1 at position 2"},
      {"=Sheet1!A1", "Formula \"=Sheet1!A1\": unknown name \"SHEET1\" at position 2"},
      {"=A1:", "Formula \"=A1:\": cell reference expected at position 5"},
      {"", "Formula \"\": empty formula at position 1"},
      {"=", "Formula \"=\": empty formula at position 2"},
      {"=\"abc", "Formula \"=\"abc\": unterminated string at position 2"},
      {"=1 2", "Formula \"=1 2\": unexpected \"2\" at position 4"},
      {"=\"é\" & ü", "Formula \"=\"é\" & ü\": unexpected \"ü\" at position 8"},
      {"=SUM(1,,2)", "Formula \"=SUM(1,,2)\": unexpected \",\" at position 8"},
      {"=\"" + std::string(256, 's') + "\"" /* cut to 255 characters first */,
       "Formula \"=\"" + std::string(253, 's') + "\": unterminated string at position 2"},
      {"=\"" + std::string(251, 's') + "\"&\"x\"",
       "Formula \"=\"" + std::string(251, 's') + "\"&\": operand expected at position 256"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_TRUE(FormulaFile(c.Formula, &error).empty()) << c.Formula;
    EXPECT_EQ(error, c.Message);
  }
  // The text has only 200 characters, so the cut does not touch it and the size of the expression
  // is what fails: 100 integers of 3 bytes and 99 one-byte additions make 399.
  std::string sum = "=1";
  for (int i = 0; i < 99; ++i)
    sum += "+1";
  std::string error;
  EXPECT_TRUE(FormulaFile(sum, &error).empty());
  EXPECT_EQ(error, "Formula \"" + sum +
                       "\": the parsed expression takes 399 bytes, more than the "
                       "limit of 255");
}

} // namespace
} // namespace tabulon
