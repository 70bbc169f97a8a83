// What typed text becomes: one table per regional setting.
#include "spreadsheet/ops/typed_input.h"

#include <gtest/gtest.h>

#include "tabulon/util/datetime.h"

namespace tabulon::spreadsheet::ops {
namespace {

using Kind = TypedInput::Kind;

// Yields the serial of the bare day; the tables add a time of day as a fraction, so 10:30 on that
// day is Date(...) + 10.5 / 24, that is + 0.4375.
double Date(int y, int m, int d) {
  return EncodeDateTime({y, m, d}).Serial;
}

TEST(TypedInput, ReadsTextAsTheSpreadsheetDoes) {
  // Rows other than Number fill unused columns with 0 and "", which are not compared. For Boolean,
  // `number` carries the truth value: 1 for TRUE, 0 for false.
  struct Case {
    const char* text;
    Kind kind;
    double number;
    const char* format;
  };
  // Near misses stand beside accepted forms. "1,234" is 1234, but "1,23" and "12,3456" stay text
  // because a group after a comma needs three digits. "2/30/2024" has date form but names no real
  // day, so it is text too.
  const Case cases[] = {
      {"", Kind::Empty, 0, ""},
      {"42", Kind::Number, 42, ""},
      {"  42 ", Kind::Number, 42, ""},
      {"-3.5", Kind::Number, -3.5, ""},
      {"+7", Kind::Number, 7, ""},
      {"(12)", Kind::Number, -12, ""},
      {".5", Kind::Number, 0.5, ""},
      {"1e3", Kind::Number, 1000, "0.00E+00"},
      {"1,234", Kind::Number, 1234, "#,##0"},
      {"1,234,567.25", Kind::Number, 1234567.25, "#,##0.00"},
      {"1,23", Kind::Text, 0, ""},
      {"12,3456", Kind::Text, 0, ""},
      {"15%", Kind::Number, 0.15, "0%"},
      {"12.5%", Kind::Number, 0.125, "0.00%"},
      {"TRUE", Kind::Boolean, 1, ""},
      {"false", Kind::Boolean, 0, ""},
      {"1/15/2024", Kind::Number, Date(2024, 1, 15), "m/d/yyyy"},
      {"1-15-2024", Kind::Number, Date(2024, 1, 15), "m/d/yyyy"},
      {"2/30/2024", Kind::Text, 0, ""},
      {"12/31/99", Kind::Number, Date(1999, 12, 31), "m/d/yyyy"},
      {"15-Jan-2024", Kind::Number, Date(2024, 1, 15), "d-mmm-yy"},
      {"3/2024", Kind::Number, Date(2024, 3, 1), "mmm-yy"},
      {"10:30", Kind::Number, 10.5 / 24, "h:mm"},
      {"10:30:15", Kind::Number, (10 * 3600 + 30 * 60 + 15) / 86400.0, "h:mm:ss"},
      {"2:15 PM", Kind::Number, 14.25 / 24, "h:mm AM/PM"},
      {"12:00 AM", Kind::Number, 0, "h:mm AM/PM"},
      {"24:00", Kind::Text, 0, ""},
      {"1/15/2024 10:30", Kind::Number, Date(2024, 1, 15) + 10.5 / 24, "m/d/yyyy h:mm"},
      {"=A1+1", Kind::Formula, 0, ""},
      {"=", Kind::Text, 0, ""},
      {"'123", Kind::Text, 0, ""},
      {"12abc", Kind::Text, 0, ""},
      {"Total: 5", Kind::Text, 0, ""},
      {"-", Kind::Text, 0, ""},
      {"1.2.3", Kind::Text, 0, ""},
      {"1.5/2", Kind::Text, 0, ""}, // date-like parts that are neither numbers nor names
      {"1.234,5", Kind::Text, 0, ""},
      {"2024-01-15", Kind::Number, Date(2024, 1, 15), "m/d/yyyy"},
  };
  // Default-constructed settings serve as the US ones, so these rows also depend on the defaults
  // of FormatSettings: point for decimals, comma for thousands, month before day.
  const FormatSettings us;
  for (const Case& c : cases) {
    const TypedInput in = ReadTypedInput(c.text, us);
    EXPECT_EQ(in.What, c.kind) << '"' << c.text << '"';
    if (c.kind == Kind::Number) {
      // Serials count days, so 1e-9 is about 0.09 milliseconds; a result one second off (about
      // 1.2e-5) still fails.
      EXPECT_NEAR(in.Number, c.number, 1e-9) << c.text;
      EXPECT_EQ(in.NumberFormat, c.format) << c.text;
    }
    if (c.kind == Kind::Boolean) {
      EXPECT_EQ(in.Boolean, c.number != 0) << c.text;
    }
  }
}

// Spaces are ignored when recognising a number ("  42 " above) but kept when the input ends up as
// text. A leading apostrophe is removed from Text and survives only as QuotePrefix.
TEST(TypedInput, KeepsTextAndFormulaTextAsTyped) {
  const FormatSettings us;
  EXPECT_EQ(ReadTypedInput("'123", us).Text, "123");
  EXPECT_TRUE(ReadTypedInput("'123", us).QuotePrefix);
  EXPECT_EQ(ReadTypedInput("  padded  ", us).Text, "  padded  ");
  EXPECT_EQ(ReadTypedInput("=SUM(A1:A3)", us).Text, "=SUM(A1:A3)");
  const TypedInput error = ReadTypedInput("#N/A", us);
  EXPECT_EQ(error.What, Kind::Error);
  EXPECT_EQ(error.Error, CellError::NA);
  // Error names match in either case, while an unknown name after # is ordinary text, as "#tag"
  // shows.
  EXPECT_EQ(ReadTypedInput("#ref!", us).Error, CellError::Ref);
  EXPECT_EQ(ReadTypedInput("#tag", us).What, Kind::Text);
}

TEST(TypedInput, FollowsTheRegionalSettings) {
  FormatSettings de;
  // Change both separators together: the defaults use these same two characters the other way
  // round.
  de.DecimalSeparator = ",";
  de.ThousandSeparator = ".";
  de.DateSeparator = ".";
  de.ShortDateFormat = "dd.mm.yyyy";
  struct Case {
    const char* text;
    Kind kind;
    double number;
  };
  // With a point for thousands, "1.23" is a malformed group, not 1.23. The day comes first, so
  // "01.15.2024" would need a month 15 and stays text. A slash is still accepted although
  // DateSeparator is a point.
  const Case cases[] = {
      {"3,5", Kind::Number, 3.5},
      {"1.234,5", Kind::Number, 1234.5},
      {"1.23", Kind::Text, 0},
      {"15.01.2024", Kind::Number, Date(2024, 1, 15)},
      {"15/01/2024", Kind::Number, Date(2024, 1, 15)},
      {"01.15.2024", Kind::Text, 0},
  };
  for (const Case& c : cases) {
    const TypedInput in = ReadTypedInput(c.text, de);
    EXPECT_EQ(in.What, c.kind) << c.text;
    if (c.kind == Kind::Number) {
      EXPECT_NEAR(in.Number, c.number, 1e-9) << c.text;
    }
  }
}

} // namespace
} // namespace tabulon::spreadsheet::ops
