// The parsed expressions that TExcelFile::WriteFormula writes, and its refusals.
#include "tabulon/biff/excel_file.h"

#include "biff_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace tabulon {
namespace {

using test::Hex;
using test::ReadBytes;
using test::ToHex;

// The records between BOF and EOF of a file holding one formula at A1, or an empty list
// (and the error text) when the formula is refused.
std::vector<std::uint8_t> FormulaFile(std::string_view formula, std::string* error = nullptr,
                                      int codePage = 1252) {
  test::TTempDir dir;
  TExcelFile xl(codePage);
  xl.OpenFile(dir / "f.xls");
  try {
    xl.WriteFormula(1, 1, formula);
  } catch (const BiffError& e) {
    if (error)
      *error = e.what();
  }
  xl.CloseFile();
  const auto bytes = ReadBytes(dir / "f.xls");
  return {bytes.begin() + 8, bytes.end() - 4};
}

// The parsed expression of a formula, checked against its record frame.
std::string Tokens(std::string_view formula, int codePage = 1252) {
  std::string error;
  const auto record = FormulaFile(formula, &error, codePage);
  if (!error.empty())
    return "error: " + error;
  if (record.size() < 4 + 17)
    return "short record";
  const std::size_t length = record[2] | (record[3] << 8);
  const std::size_t cce = record[4 + 16];
  EXPECT_EQ(length, 17 + cce) << formula;
  EXPECT_EQ(record.size(), 4 + length) << formula;
  return ToHex({record.begin() + 4 + 17, record.end()});
}

TEST(BiffFormulaTest, EncodesTheDocumentedSubset) {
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
      {"=SUM(A1:B3)", "25 00 C0 02 C0 00 01 42 01 04"},
      {"= sum( a1 : b3 , 5 )", "25 00 C0 02 C0 00 01 1E 05 00 42 02 04"},
      {"=IF(A1>=10,\"big\",\"small\")",
       "44 00 C0 00 1E 0A 00 0C 17 03 62 69 67 17 05 73 6D 61 6C 6C 42 03 01"},
      {"=ROUND(PI(),2)", "41 13 1E 02 00 41 1B"},
      {"=AND(TRUE,NOT(FALSE))", "1D 01 1D 00 41 26 42 02 24"},
      {"=\"a\"&\"b\"\"c\"", "17 01 61 17 03 62 22 63 08"},
      {"=MAX(COUNT(A1:A2),MIN(1),AVERAGE(2))",
       "25 00 C0 01 C0 00 00 42 01 00 1E 01 00 42 01 06 1E 02 00 42 01 05 42 03 07"},
      {"=MOD(LEN(\"ab\"),ABS(INT(SQRT(4))))", "17 02 61 62 41 20 1E 04 00 41 14 41 19 41 18 41 27"},
      {"=OR(1)", "1E 01 00 42 01 25"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Tokens(c.Formula), ToHex(Hex(c.Tokens))) << c.Formula;
  EXPECT_EQ(Tokens("=\"Привет\"", 1251), ToHex(Hex("17 06 CF F0 E8 E2 E5 F2")));
}

TEST(BiffFormulaTest, RefusesWhatItCannotEncodeAndWritesNothing) {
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
