// Number formats: what a cell shows for a value under a format code, the codes that are
// rejected and why, the built-in ids, and the canonical form of a code.
#include "spreadsheet/numfmt/number_format.h"

#include <gtest/gtest.h>

#include "support/expect_throw.h"
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tabulon::spreadsheet {
namespace {

// Checks number formatting from several sides: the text shown for a value under a code, the errors
// for malformed codes, the built-in ids, and the canonical spelling of a code. Most display tests
// are tables of Case rows that ExpectCases passes to FormatValue, with default settings or the
// German ones. The parser tests work on NumberFormat itself, printing a code and parsing it again
// to show that both forms display values alike. Expected strings include padding blanks, so spaces
// in them count.
struct Case {
  Variant Value;
  const char* Code;
  const char* Expected;
};

// A mismatch is reported with its code and the loop goes on, so one run shows all the failing rows
// of a table.
void ExpectCases(const std::vector<Case>& cases, const FormatSettings& settings = {}) {
  for (const Case& c : cases) {
    EXPECT_EQ(FormatValue(c.Value, c.Code, settings), c.Expected) << "format \"" << c.Code << "\"";
  }
}

// Gives the value a date-time type. Under General, a typed 45356 shows as 3/5/2024, while a plain
// double shows as a number.
TDateTime Serial(double serial) {
  return TDateTime{serial};
}

// Names are indexed from zero, starting at January and Sunday, so 2 is March and Tuesday; names
// not replaced keep their defaults. The short date is written with slashes, which DateSeparator
// replaces on display: 45356 becomes 05.03.2024.
FormatSettings German() {
  FormatSettings s;
  s.DecimalSeparator = ",";
  s.ThousandSeparator = ".";
  s.DateSeparator = ".";
  s.ShortDateFormat = "dd/mm/yyyy";
  s.LongMonthNames[2] = "März";
  s.LongDayNames[2] = "Dienstag";
  return s;
}

TEST(NumberFormatGeneral, NumbersFitElevenCharacters) {
  ExpectCases({
      {0.0, "General", "0"},
      {-0.0, "General", "0"},
      {1.0, "General", "1"},
      {-1.5, "General", "-1.5"},
      {12345678901.0, "General", "12345678901"},
      {-12345678901.0, "General", "-12345678901"},
      {99999999999.0, "General", "99999999999"},
      {99999999999.7, "General", "1E+11"},
      {123456789012.0, "General", "1.23457E+11"},
      {-123456789012.0, "General", "-1.23457E+11"},
      {100000000000.0, "General", "1E+11"},
      {120000000000.0, "General", "1.2E+11"},
      {1e100, "General", "1E+100"},
      {1234567890.5, "General", "1234567891"},
      {123456789.25, "General", "123456789.3"},
      {1234.56789012345, "General", "1234.56789"},
      {0.123456789012, "General", "0.123456789"},
      {0.1 + 0.2, "General", "0.3"},
      {1.0 / 3.0, "General", "0.333333333"},
      {2.0 / 3.0, "General", "0.666666667"},
      {0.00001, "General", "0.00001"},
      {0.000012345, "General", "0.000012345"},
      {0.0000123456789, "General", "1.23457E-05"},
      {0.000123456789, "General", "0.000123457"},
      {0.0000012345, "General", "1.2345E-06"},
      {1.23456789e-9, "General", "1.23457E-09"},
      {1e-10, "General", "1E-10"},
      {1e-11, "General", "1E-11"},
      {-1e-11, "General", "-1E-11"},
      {std::int64_t{42}, "General", "42"},
      {std::int64_t{-7}, "", "-7"},
      {std::int64_t{123456789012}, "general", "1.23457E+11"},
  });
}

TEST(NumberFormatGeneral, OtherValues) {
  ExpectCases({
      {true, "General", "TRUE"},
      {false, "0.00", "FALSE"},
      {"abc", "General", "abc"},
      {"12", "0.00", "12"},
      {Variant(), "General", ""},
      {Variant(), "0.00", ""},
      {Variant::MakeNull(), "0.00", ""},
      {CellError::Div0, "0.00", "#DIV/0!"},
      {CellError::NA, "General", "#N/A"},
      {CellError::Ref, "@", "#REF!"},
      // A date-time in a General cell shows as a date was shown when it was entered.
      {Serial(45356.0), "General", "3/5/2024"},
      {Serial(45356.5), "General", "3/5/2024 12:00"},
      {Serial(0.75), "General", "18:00:00"},
      {Serial(45356.5), "0.00", "45356.50"},
  });
}

// Codes keep their neutral spelling, with a point for decimals and a comma for groups; just the
// output takes the locale's separators. A bare slash in a date becomes the date separator, while
// an escaped one stays a slash, as the two numeric date rows show.
TEST(NumberFormatGeneral, LocaleSeparators) {
  ExpectCases(
      {
          {1.5, "General", "1,5"},
          {1234567.891, "#,##0.00", "1.234.567,89"},
          {0.25, "0.0%", "25,0%"},
          {12345.0, "0.00E+00", "1,23E+04"},
          {1.5e-7, "General", "0,00000015"},
          {1.5e-11, "General", "1,5E-11"},
          {Serial(45356.0), "m/d/yyyy", "3.5.2024"},
          {Serial(45356.0), "General", "05.03.2024"},
          {Serial(45356.5), "hh:mm:ss.00", "12:00:00,00"},
          {Serial(45356.0), "dddd, d. mmmm yyyy", "Dienstag, 5. März 2024"},
          {Serial(45356.0), "mmmmm", "M"},
          {Serial(45356.0), "dd\\/mm\\/yyyy", "05/03/2024"},
      },
      German());
}

// Missing digits differ by placeholder: 0 shows a zero, ? a blank and # nothing. Rounding goes by
// the decimal digits and not the binary value, so 2.675, stored slightly below that, still gives
// 2.68. After fifteen significant digits come zeros. Digits fill placeholders from the right
// across literals, so 123456789 under 000-00-0000 splits as 123-45-6789.
TEST(NumberFormatNumbers, DigitPlaceholders) {
  ExpectCases({
      {1234.567, "0", "1235"},
      {1234.567, "0.00", "1234.57"},
      {2.675, "0.00", "2.68"},
      {1.005, "0.00", "1.01"},
      {0.5, "0", "1"},
      {-0.5, "0", "-1"},
      {-0.001, "0.00", "-0.00"},
      {123.0, "00000", "00123"},
      {0.4, "#", ""},
      {0.5, "#.##", ".5"},
      {0.0, "#.##", "."},
      {1.0, "0.#", "1."},
      {1.5, "0.0#", "1.5"},
      {1.5, "0.0?", "1.5 "},
      {1.5, "???.???", "  1.5  "},
      {12.5, ".00", "12.50"},
      {1234567890123456789.0, "0", "1234567890123460000"},
      {123456789.0, "000-00-0000", "123-45-6789"},
      {5551234567.0, "(###) ###-####", "(555) 123-4567"},
      {-5.0, "0.00", "-5.00"},
      {-5.0, "\"$\"0.00", "-$5.00"},
  });
}

// A comma between digit placeholders groups thousands, while one after the last digit placeholder
// divides by 1000; a percent sign multiplies by 100. So 1234567 under 0.0,,"M" is scaled to
// 1.234567 and shown as 1.2M, and 0.5 under 0%% is scaled twice, to 5000.
TEST(NumberFormatNumbers, ThousandsScalingAndPercent) {
  ExpectCases({
      {1234567.0, "#,##0", "1,234,567"},
      {-1234.567, "#,##0.00", "-1,234.57"},
      {0.0, "#,##0", "0"},
      {0.0, "#,###", ""},
      {999.0, "#,##0", "999"},
      {5.0, "0,000", "0,005"},
      {1e20, "#,##0", "100,000,000,000,000,000,000"},
      {1234567.0, "#,##0,", "1,235"},
      {1234567.0, "0,", "1235"},
      {1234567.0, "0.0,,\"M\"", "1.2M"},
      {1234567.0, "#,##0.00,,", "1.23"},
      {499.0, "0,", "0"},
      {0.256, "0%", "26%"},
      {0.256, "0.00%", "25.60%"},
      {-0.5, "0%", "-50%"},
      {0.5, "0%%", "5000%%"},
      {1.0, "0.0%", "100.0%"},
      {1e307, "0.0E+0%", "#NUM!"}, // scaled past the largest number: no digits to show
      {-1e307, "0%?/?", "#NUM!"},
  });
  // A digit section scales its decimal digits, so it still shows such a number.
  EXPECT_EQ(FormatValue(1e307, "0%", {}), "1" + std::string(309, '0') + "%");
  // Zero stays zero however far the percent signs scale it.
  const std::string manyPercent(170, '%');
  // With 170 percent signs the factor is 10 to the 340th, beyond a double. Multiplying zero by an
  // infinite factor would give NaN, so zero must not pass through that product.
  EXPECT_EQ(FormatValue(0.0, "0.0E+0" + manyPercent, {}), "0.0E+0" + manyPercent);
  EXPECT_EQ(FormatValue(0.0, "?/?" + manyPercent, {}), "0/1" + manyPercent);
}

// The number of placeholders before the point sets the step of the exponent. With ##0 it moves in
// threes, so 12345 is 12.3E+3; with #0 it moves in twos, so 123456 is 12.3E+4. Rounding can push
// the mantissa over its width: 999999 would be 1000.0E+3 and has to become 1.0E+6. E- writes a
// sign just for negative exponents.
TEST(NumberFormatNumbers, Scientific) {
  ExpectCases({
      {12345.0, "0.00E+00", "1.23E+04"},    {-12345.0, "0.00E+00", "-1.23E+04"},
      {0.00012345, "0.00E+00", "1.23E-04"}, {0.0, "0.00E+00", "0.00E+00"},
      {9.999, "0.00E+00", "1.00E+01"},      {1e100, "0.00E+00", "1.00E+100"},
      {12345.0, "0.00E-00", "1.23E04"},     {0.00012345, "0.00E-00", "1.23E-04"},
      {12345.0, "0.0e+0", "1.2e+4"},        {12345.0, "00.0E+0", "01.2E+4"},
      {12345.0, "#0.0E+0", "1.2E+4"},       {123456.0, "#0.0E+0", "12.3E+4"},
      {0.012345, ".00E+00", ".12E-01"},     {12345.0, "##0.0E+0", "12.3E+3"},
      {1234.0, "##0.0E+0", "1.2E+3"},       {123456.0, "##0.0E+0", "123.5E+3"},
      {0.00012345, "##0.0E+0", "123.5E-6"}, {999999.0, "##0.0E+0", "1.0E+6"},
      {0.25, "0.0E+0%", "2.5E+1%"},
  });
}

// The denominator may use as many digits as it has placeholders, and the closest fraction wins:
// with two digits the rest of pi gives 14/99, with three 16/113. A fixed denominator is not
// reduced, so 1.5 under "# ?/8" keeps 4/8. When the fraction is zero next to a whole part, blanks
// take its place, which is why 2 is followed by four spaces. Without a whole part the numerator
// carries everything, as in 20/8.
TEST(NumberFormatNumbers, Fractions) {
  ExpectCases({
      {1.5, "# ?/?", "1 1/2"},
      {-1.5, "# ?/?", "-1 1/2"},
      {0.5, "# ?/?", " 1/2"},
      {0.0, "# ?/?", "0    "},
      {2.0, "# ?/?", "2    "},
      {0.999, "# ?/?", "1    "},
      {0.75, "# ?\?/??", "  3/4 "},
      {3.14159265358979, "# ?\?/??", "3 14/99"},
      {3.14159265358979, "# ??\?/???", "3  16/113"},
      {0.001, "# ?/?", "0    "},
      {1.5, "# ?/8", "1 4/8"},
      {1.3, "# ?\?/16", "1  5/16"},
      {1.25, "# ?\?/100", "1 25/100"},
      {1.0, "# ?/8", "1    "},
      {1.5, "?/?", "3/2"},
      {0.0, "?/?", "0/1"},
      {2.75, "0 0/0", "2 3/4"},
      {5.5, "# ?/? \"cups\"", "5 1/2 cups"},
      {5.5, "0/4", "22/4"},
      {0.3, "?\?/?", " 2/7"},
      {3.3, "?\?/?", "23/7"},
      {2.5, "?/8", "20/8"},
      {123456.75, "?/?", "493827/4"},
  });
  // Beyond 15 significant digits the whole part and the numerator show those digits and
  // then zeros, however many that takes.
  const std::string e300 = "1" + std::string(300, '0');
  // The largest double rounds to the digits 179769313486232; eight times that is 1438154507889856,
  // shown to fifteen digits as 143815450788986. With 295 zeros the numerator has 310 digits, more
  // than a double can hold, so it cannot come from multiplying doubles.
  const std::string max8 = "143815450788986" + std::string(295, '0');
  const std::vector<std::pair<double, std::vector<std::pair<const char*, std::string>>>> huge = {
      {1e300,
       {{"?\?/?", e300 + "/1"},
        {"?/8", "8" + std::string(300, '0') + "/8"},
        {"# ?/?", e300 + "    "}}},
      {-1e300, {{"?\?/?", "-" + e300 + "/1"}, {"0 0/0", "-" + e300 + "    "}}},
      {1.7976931348623157e308,
       {{"?/8", max8 + "/8"}, {"# ?/8", "179769313486232" + std::string(294, '0') + "    "}}},
      {123456789012345678.0,
       {{"?/?", "123456789012346000/1"}, {"# ?/?", "123456789012346000    "}}},
  };
  // The outer pair holds the value and the inner ones a code with its expected text, so one number
  // is tried under several fraction layouts.
  for (const auto& [value, rows] : huge) {
    for (const auto& [code, expected] : rows) {
      EXPECT_EQ(FormatValue(value, code, FormatSettings{}), expected)
          << value << " under \"" << code << "\"";
    }
  }
}

// An underscore and its character leave one blank, and an asterisk and its character show nothing,
// so "**0" is a fill with an asterisk before the digit. A bracketed currency shows its symbol, but
// the locale after the dash leaves the separators alone: [$€-407] still gives 5.00. A section of
// plain text keeps the sign of a negative number, hence -abc.
TEST(NumberFormatNumbers, LiteralsAndEscapes) {
  ExpectCases({
      {5.0, "\"Total: \"0", "Total: 5"},
      {5.0, "\\#0", "#5"},
      {5.0, "0_)", "5 "},
      {5.0, "0*-", "5"},
      {5.0, "**0", "5"},
      {5.0, "$0", "$5"},
      {5.0, "0 \"kg\"", "5 kg"},
      {5.0, "\"d\"0", "d5"},
      {5.0, "0\\ \\m", "5 m"},
      {5.0, "\"abc\"", "abc"},
      {-5.0, "\"abc\"", "-abc"},
      {5.0, "\"Total: \"General", "Total: 5"},
      {5.0, "[$€-407] #,##0.00", "€ 5.00"},
      {5.0, "#,##0.00 [$€-407]", "5.00 €"},
      {5.0, "[$-409]0.0", "5.0"},
      {5.0, "[$USD] 0", "USD 5"},
      {5.0, "[Red]0.0", "5.0"},
      {5.0, "[Color10]0.0", "5.0"},
      {5.0, "[Blue]", "5"},
      {5.0, "[DBNum1]0", "5"},
  });
}

// The section is chosen by the value before rounding: -0.4 goes to the negative section and shows
// -0, and 0.001 goes to the positive one and shows 0 instead of zero. A negative section gets the
// magnitude, so a minus appears just where the code writes one. In "0.00;@" the second section is
// for text, which leaves -2 to the first, with its sign.
TEST(NumberFormatSections, PositiveNegativeZeroText) {
  // For zero this gives a blank for the underscore, the dollar sign, nothing for the fill, a dash,
  // two blanks for the question marks and a last blank.
  const char* accounting = "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"?\?_);_(@_)";
  ExpectCases({
      {1.5, "0.00;(0.00)", "1.50"},
      {-1.5, "0.00;(0.00)", "(1.50)"},
      {0.0, "0.00;(0.00)", "0.00"},
      {-1.5, "0.00;[Red]0.00", "1.50"},
      {0.0, "0;-0;\"zero\"", "zero"},
      {-3.0, "0;-0;\"zero\"", "-3"},
      {-0.4, "0;-0;\"zero\"", "-0"},
      {0.001, "0;-0;\"zero\"", "0"},
      {1.0, "0;;", "1"},
      {-1.0, "0;;", ""},
      {0.0, "0;-0;;@", ""},
      {5.0, ";;;", ""},
      {"x", ";;;", ""},
      {"hello", "0;0;0;\"<\"@\">\"", "<hello>"},
      {"hello", "0.00;@", "hello"},
      {-2.0, "0.00;@", "-2.00"},
      {"hello", "0;-0", "hello"},
      {"hello", "\"Name: \"@", "Name: hello"},
      {"hello", "@@", "hellohello"},
      {"hello", "0;0;0;\"fixed\"", "fixed"},
      {5.0, "@", "5"},
      {5.0, "\"Name: \"@", "5"},
      {-5.0, "General;[Red]-General", "-5"},
      {1234.5, accounting, " $1,234.50 "},
      {-1234.5, accounting, " $(1,234.50)"},
      {0.0, accounting, " $-   "},
      {"abc", accounting, " abc "},
      {1234.0, "#,##0_);[Red](#,##0)", "1,234 "},
      {-1234.0, "#,##0_);[Red](#,##0)", "(1,234)"},
  });
}

// Conditions are tried from left to right and the first that holds takes the number. In these rows
// the first section keeps the minus sign unless its condition compares with zero: -2 shows -low
// under [<-1] but neg 2 under [<0]. Later sections show the magnitude, so -2.0M owes its minus to
// the one written in the code.
TEST(NumberFormatSections, Conditions) {
  // 25000 fails the first test and passes the second, where the comma after the digits divides it
  // by 1000 to give 25.0K; 5e6 falls through to the last section and is divided twice.
  const char* scaled = "[<1000]0;[<1000000]0.0,\"K\";0.0,,\"M\"";
  ExpectCases({
      {150.0, "[>100]\"big\";\"small\"", "big"},
      {50.0, "[>100]\"big\";\"small\"", "small"},
      {-50.0, "[>100]\"big\";\"small\"", "small"},
      {50.0, "[Red][<=100];[Blue][>100]", "50"},
      {150.0, "[Red][<=100];[Blue][>100]", "150"},
      {-5.0, "[Red][<=100];[Blue][>100]", "-5"},
      {500.0, scaled, "500"},
      {25000.0, scaled, "25.0K"},
      {5e6, scaled, "5.0M"},
      {-5.0, scaled, "-5"},
      {5.0, "[=5]\"five\";0", "five"},
      {6.0, "[=5]\"five\";0", "6"},
      {6.0, "[<>5]\"not five\";0", "not five"},
      {1.5, "[>=1.5]0.0;0", "1.5"},
      {5551234.0, "[<=9999999]###-####;(###) ###-####", "555-1234"},
      {5551234567.0, "[<=9999999]###-####;(###) ###-####", "(555) 123-4567"},
      {-2.0, "[<-1]\"low\";[>1]\"high\";\"mid\"", "-low"},
      {-2.0, "[<-1]0;[>1]0;0", "-2"},
      {-2.0, "[<0]\"neg \"0;0", "neg 2"},
      {-2.0, "[<=0]0;0", "2"},
      {-2.0, "[>100]0;[<-100]0;\"mid \"0", "mid 2"},
      {-200.0, "[>100]0;[<-100]\"low \"0;0", "low 200"},
      {-500.0, "[>=1000000]0.0,,\"M\";[<=-1000000]-0.0,,\"M\";0.0,\"K\"", "0.5K"},
      {-2e6, "[>=1000000]0.0,,\"M\";[<=-1000000]-0.0,,\"M\";0.0,\"K\"", "-2.0M"},
      // A lone condition that fails leaves the number to General.
      {50.0, "[>100]0.00", "50"},
      {-5.0, "[>100]0.00", "-5"},
      {150.0, "[>100]0.00", "150.00"},
      {2.0, "[<-1]\"low\";[>1]\"high\";\"mid\"", "high"},
      {0.5, "[<-1]\"low\";[>1]\"high\";\"mid\"", "mid"},
  });
}

// Weekdays follow from the serial modulo 7, with 0 as Saturday: 45356 leaves 3, a Tuesday, and 60
// leaves 4, a Wednesday. Serials below 0 or above 2958465 have no date and show hashes, unless a
// negative section supplies other text. A pure date code drops the time without rounding, so
// 45356.99 is still March 5.
TEST(NumberFormatDates, Calendar) {
  ExpectCases({
      {Serial(45356.0), "m/d/yyyy", "3/5/2024"},
      {45356.0, "mm/dd/yy", "03/05/24"},
      {std::int64_t{45356}, "yyyy-mm-dd", "2024-03-05"},
      {45356.0, "YYYY-MM-DD", "2024-03-05"},
      {45356.0, "d-mmm-yy", "5-Mar-24"},
      {45356.0, "d-mmm", "5-Mar"},
      {45356.0, "mmm-yy", "Mar-24"},
      {45356.0, "dddd, mmmm d, yyyy", "Tuesday, March 5, 2024"},
      {45356.0, "ddd dd mmm yyy", "Tue 05 Mar 2024"},
      {45356.0, "mmmmm", "M"},
      {45356.0, "y", "24"},
      {45356.0, "m", "3"},
      {45356.0, "[$-F800]dddd, mmmm dd, yyyy", "Tuesday, March 05, 2024"},
      {45356.0, "\"Day \"d", "Day 5"},
      {45356.0, "d\\d", "5d"},
      // The 1900 system: 1900 counts as a leap year and serial 0 is 0 January 1900.
      {0.0, "m/d/yyyy", "1/0/1900"},
      {0.0, "dddd", "Saturday"},
      {1.0, "m/d/yyyy dddd", "1/1/1900 Sunday"},
      {59.0, "m/d/yyyy", "2/28/1900"},
      {60.0, "m/d/yyyy", "2/29/1900"},
      {60.0, "dddd", "Wednesday"},
      {61.0, "m/d/yyyy dddd", "3/1/1900 Thursday"},
      {2958465.0, "m/d/yyyy", "12/31/9999"},
      {2958466.0, "m/d/yyyy", "########"},
      {-1.0, "m/d/yyyy", "########"},
      {-1.0, "m/d/yyyy;\"before\"", "before"},
      {45356.99, "m/d/yyyy", "3/5/2024"},
  });
}

TEST(NumberFormatDates, Times) {
  ExpectCases({
      {45356.5, "yyyy-mm-dd hh:mm:ss", "2024-03-05 12:00:00"},
      {45356.75, "h:mm AM/PM", "6:00 PM"},
      {0.0, "h:mm:ss AM/PM", "12:00:00 AM"},
      {0.5, "h:mm:ss am/pm", "12:00:00 PM"},
      {0.25, "h:mm a/p", "6:00 a"},
      {0.75, "h:mm A/P", "6:00 P"},
      {0.75, "h:mm", "18:00"},
      {0.75 + 5.0 / 1440, "h:m", "18:5"},
      {0.75 + 5.0 / 1440, "hh:mm", "18:05"},
      {65.0 / 86400, "m:ss", "1:05"},
      {65.0 / 86400, "mm:ss", "01:05"},
      {45356.0 + 65.0 / 86400, "mm/dd h mm", "03/05 0 01"},
      {45356.5, "mm/dd \"at\" h", "03/05 at 12"},
      {0.4375 - 0.4 / 86400, "h:mm", "10:30"},
      {0.4375 - 0.6 / 86400, "h:mm:ss", "10:29:59"},
      {45356.9999999, "m/d/yyyy h:mm", "3/6/2024 0:00"},
      {0.5 + 1.5 / 86400, "hh:mm:ss.00", "12:00:01.50"},
      {0.5 + 1.256 / 86400, "hh:mm:ss.0", "12:00:01.3"},
      {0.5 + 1.2345 / 86400, "[h]:mm:ss.000", "12:00:01.235"},
      {1.0 - 0.001 / 86400, "h:mm:ss.00", "0:00:00.00"},
      {(12 * 60 + 34.5) / 86400, "mmss.0", "1234.5"},
      {0.5, "h:mm;@", "12:00"},
      {-0.5, "h:mm", "########"},
  });
}

// A bracketed unit takes the whole duration and does not wrap: 1.5 days are 36 hours, 2160 minutes
// or 129600 seconds. Units after it show the remainder, so 61 more seconds give 36:01:01. Doubling
// the letter pads to two digits, as in 02:24.
TEST(NumberFormatDates, ElapsedTime) {
  ExpectCases({
      {1.5, "[h]:mm:ss", "36:00:00"},
      {1.5, "[hh]:mm", "36:00"},
      {0.1, "[hh]:mm", "02:24"},
      {1.5, "[m]:ss", "2160:00"},
      {1.5, "[mm]", "2160"},
      {1.5, "[s]", "129600"},
      {1.5 + 61.0 / 86400, "[h]:mm:ss", "36:01:01"},
      {1.5 + 61.0 / 86400, "[h] \"h\" m \"min\"", "36 h 1 min"},
      {100.25, "[h]", "2406"},
  });
}

// Each malformed code is rejected with the fault and where it is.
TEST(NumberFormatParse, InvalidCodes) {
  struct Invalid {
    const char* Code;
    const char* Message;
  };
  // Positions count from 1 and point at the character that opens the faulty part, such as the
  // quote at 5 in the first row. Faults in how a section is composed name the section instead.
  const Invalid cases[] = {
      {"0.00\"", "Invalid number format \"0.00\"\": unterminated quoted text at position 5"},
      {"0;0;0;0;0", "Invalid number format \"0;0;0;0;0\": more than four sections"},
      {"[Foo]0", "Invalid number format \"[Foo]0\": unknown code \"[Foo]\" at position 1"},
      {"0[]", "Invalid number format \"0[]\": unknown code \"[]\" at position 2"},
      {"[>abc]0", "Invalid number format \"[>abc]0\": unknown code \"[>abc]\" at position 1"},
      {"[Color57]0",
       "Invalid number format \"[Color57]0\": unknown code \"[Color57]\" at position 1"},
      {"[hm]", "Invalid number format \"[hm]\": unknown code \"[hm]\" at position 1"},
      {"[Red0", "Invalid number format \"[Red0\": unterminated bracket at position 1"},
      {"0\\", "Invalid number format \"0\\\": \"\\\" without a character at position 2"},
      {"0_", "Invalid number format \"0_\": \"_\" without a character at position 2"},
      {"0*", "Invalid number format \"0*\": \"*\" without a character at position 2"},
      {"0.0.0", "Invalid number format \"0.0.0\": more than one decimal point in section 1"},
      {"0;0.0.0", "Invalid number format \"0;0.0.0\": more than one decimal point in section 2"},
      {"0E+", "Invalid number format \"0E+\": exponent without digits in section 1"},
      {"0E+0E+0", "Invalid number format \"0E+0E+0\": more than one exponent in section 1"},
      {"# ?/?/?", "Invalid number format \"# ?/?/?\": more than one fraction bar in section 1"},
      {"# ?/?E+0", "Invalid number format \"# ?/?E+0\": exponent in a fraction in section 1"},
      {"0@", "Invalid number format \"0@\": \"@\" together with number or date codes in section 1"},
      {"d@", "Invalid number format \"d@\": \"@\" together with number or date codes in section 1"},
      {"@;0", "Invalid number format \"@;0\": \"@\" in a number section (section 1)"},
  };
  for (const Invalid& c : cases) {
    EXPECT_THROW_MSG(NumberFormat::Parse(c.Code), NumberFormatError, c.Message);
  }
  // A malformed code also throws when it comes in through FormatValue, provided the value needs
  // the format.
  EXPECT_THROW(FormatValue(1.0, "0.0.0", FormatSettings{}), NumberFormatError);
  // Values that no format changes do not need the format.
  EXPECT_EQ(FormatValue(true, "0.0.0", FormatSettings{}), "TRUE");
}

// The first section decides, so "0;m/d/yyyy" is not a date format. Letters that are quoted or
// escaped do not count as date codes, and a malformed code gives false instead of an exception.
TEST(NumberFormatParse, DateDetection) {
  struct Detect {
    const char* Code;
    bool IsDate;
  };
  const Detect cases[] = {
      {"m/d/yyyy", true},    {"h:mm", true},     {"[h]:mm:ss", true}, {"mm:ss.0", true},
      {"yyyy", true},        {"AM/PM", true},    {"d-mmm", true},     {"m/d/yyyy;@", true},
      {"[$-409]h:mm", true}, {"General", false}, {"0.00", false},     {"@", false},
      {"\"d\"0", false},     {"0\\h", false},    {"# ?/?", false},    {"[Red]0", false},
      {"0;m/d/yyyy", false}, {"", false},        {"0.0.0", false},    {"[Red]General", false},
  };
  for (const Detect& c : cases) {
    EXPECT_EQ(IsDateFormat(c.Code), c.IsDate) << c.Code;
  }
  EXPECT_TRUE(NumberFormat::Parse("dd/mm/yy hh:mm").IsDate());
  EXPECT_FALSE(NumberFormat().IsDate());
  EXPECT_TRUE(NumberFormat().IsGeneral());
  EXPECT_TRUE(NumberFormat::Parse("").IsGeneral());
  // A colour alone is enough for a format to stop counting as General, though its digits are still
  // shown the General way.
  EXPECT_FALSE(NumberFormat::Parse("[Red]General").IsGeneral());
}

// A row checks three things: the id gives this code, the code gives back this id, and the code
// displays the sample as written. The samples show what sets a format apart; 0.6 of a day, for
// instance, is 14:24, which the twelve-hour ids show as 2:24 PM.
TEST(NumberFormatBuiltins, IdsAndTheirCodes) {
  struct Builtin {
    int Id;
    const char* Code;
    Variant Value;
    const char* Shown;
  };
  const Builtin cases[] = {
      {0, "General", 1234.5, "1234.5"},
      {1, "0", 1234.5, "1235"},
      {2, "0.00", 1234.5, "1234.50"},
      {3, "#,##0", 1234.5, "1,235"},
      {4, "#,##0.00", 1234.5, "1,234.50"},
      {5, "\"$\"#,##0_);\\(\"$\"#,##0\\)", -1234.5, "($1,235)"},
      {8, "\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)", 1234.5, "$1,234.50 "},
      {9, "0%", 0.125, "13%"},
      {10, "0.00%", 0.125, "12.50%"},
      {11, "0.00E+00", 1234.5, "1.23E+03"},
      {12, "# ?/?", 1.25, "1 1/4"},
      {13, "# ?\?/??", 1.3, "1  3/10"},
      {14, "m/d/yyyy", 45356.0, "3/5/2024"},
      {15, "d-mmm-yy", 45356.0, "5-Mar-24"},
      {16, "d-mmm", 45356.0, "5-Mar"},
      {17, "mmm-yy", 45356.0, "Mar-24"},
      {18, "h:mm AM/PM", 0.6, "2:24 PM"},
      {19, "h:mm:ss AM/PM", 0.6, "2:24:00 PM"},
      {20, "h:mm", 0.6, "14:24"},
      {21, "h:mm:ss", 0.6, "14:24:00"},
      {22, "m/d/yyyy h:mm", 45356.6, "3/5/2024 14:24"},
      {37, "#,##0_);(#,##0)", -1234.5, "(1,235)"},
      {40, "#,##0.00_);[Red](#,##0.00)", -1234.5, "(1,234.50)"},
      {41, "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)", 0.0, " - "},
      {43, "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"?\?_);_(@_)", -1.0, " (1.00)"},
      {44, "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"?\?_);_(@_)", 1.0, " $1.00 "},
      {45, "mm:ss", 65.0 / 86400, "01:05"},
      {46, "[h]:mm:ss", 1.25, "30:00:00"},
      {47, "mmss.0", 65.5 / 86400, "0105.5"},
      {48, "##0.0E+0", 1234.5, "1.2E+3"},
      {49, "@", "text", "text"},
  };
  for (const Builtin& c : cases) {
    EXPECT_EQ(BuiltinFormatCode(c.Id), c.Code) << c.Id;
    EXPECT_EQ(BuiltinFormatId(c.Code), c.Id) << c.Code;
    EXPECT_EQ(FormatValue(c.Value, BuiltinFormatCode(c.Id), FormatSettings{}), c.Shown) << c.Id;
  }
  // Ids without a built-in code, including some between used ones, give an empty string; the
  // search the other way reports an unknown code as -1.
  for (int id : {-1, 23, 36, 50, 164}) {
    EXPECT_EQ(BuiltinFormatCode(id), "") << id;
  }
  EXPECT_EQ(BuiltinFormatId("0.000"), -1);
}

// The canonical code parses back to itself and shows every value as the original does.
TEST(NumberFormatParse, CanonicalRoundTrip) {
  struct RoundTrip {
    const char* Code;
    const char* Canonical;
  };
  // Printing normalises case and repeated letters, and adds or drops quotes as the literal
  // requires. In "ye" the y becomes yy and the e becomes yyyy; without the empty quotes between
  // them they would run together as yyyyyy and be read as one year code.
  const RoundTrip cases[] = {
      {"general", "General"},
      {"0.00", "0.00"},
      {"\"$\"#,##0.00_);[red]\\(\"$\"#,##0.00\\)", "$#,##0.00_);[Red]($#,##0.00)"},
      {"YYYY-MM-DD hh:mm:ss", "yyyy-mm-dd hh:mm:ss"},
      {"yyy d mmmmmmm", "yyyy d mmmm"},
      {"d\\.m\\.yy", "d\".\"m\".\"yy"},
      {"h \"h\" mm", "h \"h\" mm"},
      {"am/pm h", "AM/PM h"},
      {"[>=100]0;[<0]\"neg\"0", "[>=100]0;[<0]\"neg\"0"},
      {"[Blue]", "[Blue]General"},
      {"[$€-407] #,##0", "[$€-407] #,##0"},
      {"# ?/16", "# ?/16"},
      {"0.0,,\"M\"", "0.0,,\"M\""},
      {"0 \"a\"\\\"\"b\"", "0 \"a\"\\\"\"b\""},
      {"\\\"0", "\\\"0"},
      {"\"/\"0/0", "\"/\"0/0"},
      {"mm\":\"ss", "mm\":\"ss"},
      {"[h]:mm:ss.00", "[h]:mm:ss.00"},
      {"_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)", "_(* #,##0_);_(* (#,##0);_(* -_);_(@_)"},
      {";;;", ";;;"},
      {"\"\"", "\"\""},
      {"ye", "yy\"\"yyyy"},
  };
  // The mix covers zero, both signs, fractions, a date with time, a large and a small number, and
  // text, so sections of different kinds get exercised.
  const Variant values[] = {0.0, 1.0,      -1.0,  1234.5678, -1234.5678,
                            0.3, 45356.75, 1.5e7, 1e-5,      "text"};
  const FormatSettings settings;
  for (const RoundTrip& c : cases) {
    const NumberFormat original = NumberFormat::Parse(c.Code);
    // Code keeps the spelling that was parsed, while ToString builds the canonical one.
    EXPECT_EQ(original.Code(), c.Code);
    EXPECT_EQ(original.ToString(), c.Canonical) << c.Code;
    const NumberFormat again = NumberFormat::Parse(original.ToString());
    EXPECT_EQ(again.ToString(), c.Canonical) << c.Code;
    for (const Variant& v : values) {
      EXPECT_EQ(again.Format(v, settings), original.Format(v, settings)) << c.Code;
    }
  }
}

// Codes built at random from the characters that matter: whatever parses must print to a
// code that parses again and shows every value the same way.
TEST(NumberFormatParse, GeneratedCodesRoundTrip) {
  // The seed is fixed, and mt19937 gives the same sequence everywhere, so a failing code turns up
  // again on the next run.
  std::mt19937 random(20240305);
  const std::string alphabet = "0#?.,%E+-e/ ;\"\\_*[]@$<>=hmsdyAMP/:General1238Red";
  // The extremes 1e-300 and 1e300 reach scaling and exponent limits that everyday values would
  // miss.
  const Variant values[] = {0.0, -1.0, 0.5, 1e-300, 1e300, 123456789.123, 45356.75, -3.5, "txt"};
  const FormatSettings settings;
  int parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string code;
    // Lengths run from 0 to 11, so the empty code is tried too.
    const auto length = random() % 12;
    for (unsigned k = 0; k < length; ++k) {
      code += alphabet[random() % alphabet.size()];
    }
    NumberFormat original;
    try {
      // Most faults in random codes end here and are skipped; an exception of another type is not
      // caught and fails the test.
      original = NumberFormat::Parse(code);
    } catch (const NumberFormatError&) {
      continue;
    }
    ++parsed;
    const NumberFormat again = NumberFormat::Parse(original.ToString());
    // The assertion stops at the first bad code and prints it, rather than repeating similar
    // failures thousands of times.
    ASSERT_EQ(again.ToString(), original.ToString()) << code;
    for (const Variant& v : values) {
      ASSERT_EQ(again.Format(v, settings), original.Format(v, settings))
          << code << " -> " << original.ToString();
    }
  }
  // Without this check the test would pass even if Parse rejected everything; over a quarter of
  // the 20000 attempts must get through.
  EXPECT_GT(parsed, 5000);
}

TEST(NumberFormatCache, ManyCodesStayCorrect) {
  // More distinct codes than the cache holds, visited twice: evictions must not mix them up.
  const FormatSettings settings;
  for (int round = 0; round < 2; ++round) {
    // With no decimals the code is "0.", whose point is still shown, so 1 gives "1."; the other
    // codes differ just in their number of zeros, which makes a mixed-up entry visible in the
    // length of the text.
    for (int decimals = 0; decimals < 40; ++decimals) {
      const std::string code = "0." + std::string(static_cast<std::size_t>(decimals), '0');
      const std::string shown = FormatValue(1.0, code, settings);
      EXPECT_EQ(shown,
                decimals == 0 ? "1." : "1." + std::string(static_cast<std::size_t>(decimals), '0'));
    }
  }
}

} // namespace
} // namespace tabulon::spreadsheet
