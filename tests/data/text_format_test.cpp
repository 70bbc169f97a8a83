// Numbers and date-times to text and back, and the formats of the process locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "data/locale_formats.h"
#include "tabulon/data/text_format.h"

namespace tabulon {
namespace {

// Checks the conversions between values and text: numbers, date-times and variants to text, text
// to numbers, date-times and cell errors, and strftime patterns to spreadsheet ones. Most tests
// walk a table and name the failing input in the message. Formatting depends on the FormatSettings
// passed in, so the tests build their own. The two FromLocale tests instead change the locale of
// the whole process and must set "C" again for the tests after them. A date-time is a serial
// number of days from 1899-12-30, with the time of day as its fraction.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return EncodeDateTime({y, mo, d, h, mi, s, ms});
}

TEST(DataFloatToStrTest, ShortestTextOfFifteenDigits) {
  const FormatSettings dot;
  FormatSettings comma;
  comma.DecimalSeparator = ",";
  struct Case {
    double Value;
    const char* Text;
  };
  // Rounding to fifteen significant digits hides binary noise: 0.1 + 0.2 is slightly more than 0.3
  // as a double, yet reads "0.3". The exponent form starts at 1E15 and below 0.0001, so 1e14 and
  // 0.0001 are still written out.
  const Case cases[] = {
      {0, "0"},
      {5, "5"},
      {-42, "-42"},
      {1234.5, "1234.5"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},
      {1.5e20, "1.5E20"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {-1.5e-7, "-1.5E-7"},
      {100, "100"},
      {1e14, "100000000000000"},
      {45356.4375, "45356.4375"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FloatToStr(c.Value, dot), c.Text) << c.Value;
  }
  EXPECT_EQ(FloatToStr(1234.5, comma), "1234,5");
  EXPECT_EQ(FloatToStr(1.5e-7, comma), "1,5E-7");
  EXPECT_EQ(FloatToStr(std::numeric_limits<double>::quiet_NaN(), dot), "NAN");
  EXPECT_EQ(FloatToStr(-std::numeric_limits<double>::infinity(), dot), "-INF");
}

TEST(DataFormatDateTimeTest, PatternsInSpreadsheetNotation) {
  FormatSettings fs;
  const TDateTime t = At(2024, 3, 5, 14, 7, 9, 45);
  struct Case {
    const char* Pattern;
    const char* Text;
  };
  // AM/PM or a/p anywhere in the pattern turns h to the 12-hour clock, so 14 becomes 2, and the
  // marker keeps the pattern's letter case. A backslash takes the next character literally: "\\d
  // d" gives the letter d, then the day.
  const Case cases[] = {
      {"m/d/yyyy", "3/5/2024"},
      {"dd.mm.yy", "05.03.24"},
      {"yyyy-mm-dd", "2024-03-05"},
      {"ddd dddd", "Tue Tuesday"},
      {"mmm mmmm mmmmm", "Mar March M"},
      {"h:mm:ss", "14:07:09"},
      {"hh:mm", "14:07"},
      {"h:mm AM/PM", "2:07 PM"},
      {"h:mm a/p", "2:07 p"},
      {"mm:ss", "07:09"},      // before s: minutes
      {"h \"h\" m", "14 h 7"}, // quoted literal; m after h is minutes
      {"ss.000", "09.045"},
      {"s.0", "9.0"},
      {"\\d d", "d 5"},
      {"yyyy\"年\"m\"月\"", "2024年3月"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDateTime(c.Pattern, t, fs), c.Text) << c.Pattern;
  }
  // The 12-hour clock has no hour 0: half past midnight is 12 AM and noon is 12 PM.
  EXPECT_EQ(FormatDateTime("h AM/PM", At(2024, 3, 5, 0, 30), fs), "12 AM");
  EXPECT_EQ(FormatDateTime("h AM/PM", At(2024, 3, 5, 12, 0), fs), "12 PM");
  // "/" and ":" stand for the settings' separators.
  fs.DateSeparator = ".";
  fs.TimeSeparator = "-";
  EXPECT_EQ(FormatDateTime("d/m/yyyy h:mm", t, fs), "5.3.2024 14-07");
}

TEST(DataFormatDateTimeTest, DateTimeToStrLeavesOutMidnight) {
  const FormatSettings fs;
  EXPECT_EQ(DateTimeToStr(At(2024, 3, 5), fs), "3/5/2024");
  EXPECT_EQ(DateTimeToStr(At(2024, 3, 5, 10, 30), fs), "3/5/2024 10:30:00");
  // The exact value decides, not the text shown: one millisecond past midnight still writes the
  // time, though it reads 0:00:00.
  EXPECT_EQ(DateTimeToStr(At(2024, 3, 5, 0, 0, 0, 1), fs), "3/5/2024 0:00:00");
  EXPECT_EQ(DateToStr(At(1899, 12, 30), fs), "12/30/1899");
  // A serial of 0.75 is three quarters of a day: 0.75 * 24 = 18 hours.
  EXPECT_EQ(TimeToStr(TDateTime{0.75}, fs), "18:00:00");
}

TEST(DataVarToStrTest, EveryVariantType) {
  const FormatSettings fs;
  EXPECT_EQ(VarToStr(Variant(), fs), "");
  EXPECT_EQ(VarToStr(Variant::MakeNull(), fs), "");
  EXPECT_EQ(VarToStr(Variant(true), fs), "True");
  EXPECT_EQ(VarToStr(Variant(false), fs), "False");
  // This is 2^53 + 1, which a double cannot hold, so the digits survive only if the integer is
  // never turned into a floating-point number.
  EXPECT_EQ(VarToStr(Variant(std::int64_t{9007199254740993}), fs), "9007199254740993");
  EXPECT_EQ(VarToStr(Variant(2.5), fs), "2.5");
  EXPECT_EQ(VarToStr(Variant(At(2024, 3, 5, 10, 30)), fs), "3/5/2024 10:30:00");
  EXPECT_EQ(VarToStr(Variant("x"), fs), "x");
  EXPECT_EQ(VarToStr(Variant(CellError::NA), fs), "#N/A");
  EXPECT_EQ(VarToStr(Variant(Variant::Bytes{'a', 'b'}), fs), "ab");
}

// One table of error texts serves the formula parser, the evaluator and the readers: each
// text names its error again, and a text that names none (an error of a later version of
// the application) is #VALUE!, never #N/A, which ISNA and IFNA would take for "not found".
TEST(DataCellErrorTest, TextsAndBackAndTheUnknownText) {
  for (const CellError error : kCellErrors) {
    EXPECT_EQ(CellErrorOfText(CellErrorText(error)), error) << CellErrorText(error);
  }
  // Matching is exact: "#n/a" in lower case and "#N/A " with a trailing blank are unknown texts
  // too.
  for (const char* unknown : {"#SPILL!", "#CALC!", "#n/a", "", "#N/A "}) {
    EXPECT_EQ(CellErrorOfText(unknown), CellError::Value) << unknown;
  }
}

TEST(DataTryStrToFloatTest, AcceptsNumbersOnly) {
  FormatSettings comma;
  comma.DecimalSeparator = ",";
  struct Case {
    const char* Text;
    bool Ok;
    double Value;
  };
  // Blanks around the number are allowed, blanks inside are not. The words "inf" and "nan" are
  // refused, although strtod would read them.
  const Case cases[] = {
      {"12", true, 12},  {" -1.5 ", true, -1.5}, {"+2e3", true, 2000}, {".5", true, 0.5},
      {"1,5", false, 0}, {"", false, 0},         {"abc", false, 0},    {"1.5x", false, 0},
      {"inf", false, 0}, {"nan", false, 0},      {"-", false, 0},      {"1 2", false, 0},
  };
  for (const Case& c : cases) {
    // No case expects -99, so a call that reports success without storing a value fails the check
    // below.
    double v = -99;
    EXPECT_EQ(TryStrToFloat(c.Text, v, FormatSettings{}), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_DOUBLE_EQ(v, c.Value) << c.Text;
    }
  }
  double v = 0;
  EXPECT_TRUE(TryStrToFloat("1,5", v, comma));
  EXPECT_DOUBLE_EQ(v, 1.5);
  EXPECT_TRUE(TryStrToFloat("1.5", v, comma)); // a point always reads
}

TEST(DataTryParseIsoDateTimeTest, Table) {
  struct Case {
    const char* Text;
    bool Ok;
    double Serial;
  };
  // 10:30 is 10.5 / 24 = 0.4375 of a day, so 2024-03-05 10:30 is 45356.4375, and a time alone is
  // just the fraction. Month and day need two digits, the hour ends at 23, and February 29 is
  // checked against the year.
  const Case cases[] = {
      {"2024-03-05", true, 45356},
      {"2024-03-05 10:30", true, 45356.4375},
      {"2024-03-05T10:30:00", true, 45356.4375},
      {"2024-03-05 18:00:00.000", true, 45356.75},
      {"10:30", true, 0.4375},
      {"1899-12-30", true, 0},
      {"2024-02-29", true, 45351},
      {"2023-02-29", false, 0},
      {"2024-13-01", false, 0},
      {"2024-03-05 24:00", false, 0},
      {"2024-03-05 10:60", false, 0},
      {"2024-3-5", false, 0},
      {"05.03.2024", false, 0},
      {"", false, 0},
      {"2024-03-05x", false, 0},
      {"99999999999:00", false, 0}, // an hour beyond any integer
  };
  for (const Case& c : cases) {
    TDateTime dt{-1};
    EXPECT_EQ(TryParseIsoDateTime(c.Text, dt), c.Ok) << c.Text;
    if (c.Ok) {
      // The tolerance of 1e-9 days is just under a tenth of a millisecond.
      EXPECT_NEAR(dt.Serial, c.Serial, 1e-9) << c.Text;
    }
  }
}

TEST(DataFromLocaleTest, PlainLocaleGivesTheDefaults) {
  std::setlocale(LC_ALL, "C");
  const FormatSettings fs = FormatSettings::FromLocale();
  const FormatSettings defaults;
  EXPECT_EQ(fs.DecimalSeparator, ".");
  EXPECT_EQ(fs.ThousandSeparator, defaults.ThousandSeparator);
  EXPECT_EQ(fs.ShortDateFormat, "m/d/yyyy");
  EXPECT_EQ(fs.LongTimeFormat, "h:mm:ss");
  EXPECT_EQ(fs.LongMonthNames, defaults.LongMonthNames);
  // Without a regional date form the report's dates are ISO, unlike ShortDateFormat, which keeps
  // its default.
  EXPECT_EQ(fs.ReportDateFormat, "yyyy-mm-dd");
  // C.UTF-8 is not installed everywhere; a refused setlocale returns null and leaves the locale as
  // it was.
  if (std::setlocale(LC_ALL, "C.UTF-8") != nullptr) {
    EXPECT_EQ(FormatSettings::FromLocale().ShortDateFormat, "m/d/yyyy");
    EXPECT_EQ(FormatSettings::FromLocale().ReportDateFormat, "yyyy-mm-dd");
  }
  std::setlocale(LC_ALL, "C");
}

// A locale with a date format of its own gives it to the report's dates.
TEST(DataFromLocaleTest, RegionalLocaleGivesItsDateForm) {
  if (std::setlocale(LC_ALL, "ru_RU.cp1251") == nullptr)
    GTEST_SKIP() << "the locale ru_RU.cp1251 is not installed";
  const FormatSettings fs = FormatSettings::FromLocale();
  // The locale goes back before the checks, since the settings are already read. The skip above
  // needs no such step, because the failed call changed nothing.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(fs.ShortDateFormat, "dd.mm.yyyy");
  EXPECT_EQ(fs.ReportDateFormat, "dd.mm.yyyy");
}

TEST(DataLocaleFormatsTest, StrftimePatternsTranslate) {
  struct Case {
    const char* Strftime;
    const char* Pattern;
    const char* Separator;
  };
  // A literal that would read as a code is quoted, so the h in "%H h %M" becomes \" h \", while 年
  // stays bare. "%Z" has no counterpart and drops out, leaving the blank before it. The separator
  // is looked for in the strftime text itself, so "%T" and "%r" give none.
  const Case cases[] = {
      {"%m/%d/%Y", "mm/dd/yyyy", "/"},        {"%d.%m.%Y", "dd.mm.yyyy", "."},
      {"%d/%m/%y", "dd/mm/yy", "/"},          {"%Y-%m-%d", "yyyy-mm-dd", "-"},
      {"%Y年%m月%d日", "yyyy年mm月dd日", ""}, {"%e %b %Y", "d mmm yyyy", ""},
      {"%H:%M:%S", "hh:mm:ss", ":"},          {"%I:%M:%S %p", "hh:mm:ss AM/PM", ":"},
      {"%r", "hh:mm:ss AM/PM", ""},           {"%T", "hh:mm:ss", ""},
      {"%-d.%-m.%Y", "d.m.yyyy", "."},        {"%H h %M", "hh\" h \"mm", ""},
      {"%H:%M:%S %Z", "hh:mm:ss ", ":"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(data_detail::PatternFromStrftime(c.Strftime), c.Pattern) << c.Strftime;
    EXPECT_EQ(data_detail::SeparatorOfStrftime(c.Strftime), c.Separator) << c.Strftime;
  }
  // The separator before the seconds goes with them, an AM/PM after them stays, and a pattern
  // without seconds is unchanged.
  EXPECT_EQ(data_detail::WithoutSeconds("h:mm:ss"), "h:mm");
  EXPECT_EQ(data_detail::WithoutSeconds("hh:mm:ss AM/PM"), "hh:mm AM/PM");
  EXPECT_EQ(data_detail::WithoutSeconds("hh:mm"), "hh:mm");
}

} // namespace
} // namespace tabulon
