/*
 * Checks the conversion between calendar parts and day-count serials in both directions, with
 * serials below zero and a time that rounds up into the next day.
 */
#include "tabulon/util/datetime.h"

#include <gtest/gtest.h>

namespace tabulon {
namespace {

TEST(DateTime, SerialNumbersMatchTheSpreadsheetScale) {
  struct Case {
    DateTimeParts parts;
    double serial;
  };
  const Case cases[] = {
      {{1899, 12, 30}, 0.0},      {{1899, 12, 31}, 1.0},       {{1900, 3, 1}, 61.0},
      {{2024, 3, 5}, 45356.0},    {{2025, 1, 1, 12}, 45658.5}, {{1899, 12, 29, 18}, -1.75},
      {{1899, 12, 29, 6}, -1.25}, {{1899, 12, 30, 6}, 0.25},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(EncodeDateTime(c.parts).Serial, c.serial)
        << c.parts.Year << "-" << c.parts.Month;
  }
}

// The whole part picks the day and the size of the fraction runs forward from its midnight, so
// -0.5 is noon of day 0.
TEST(DateTime, NegativeSerialsAreTheDayAndTheFractionOfIt) {
  const DateTimeParts p = DecodeDateTime(TDateTime{-1.25});
  EXPECT_EQ(p.Year, 1899);
  EXPECT_EQ(p.Month, 12);
  EXPECT_EQ(p.Day, 29);
  EXPECT_EQ(p.Hour, 6);
  const DateTimeParts q = DecodeDateTime(TDateTime{-0.5});
  EXPECT_EQ(q.Day, 30);
  EXPECT_EQ(q.Hour, 12);
}

TEST(DateTime, DecodeRoundsToTheMillisecond) {
  // About a microsecond short of midnight, so rounding has to carry into the date.
  const DateTimeParts p = DecodeDateTime(TDateTime{45658.99999999999});
  EXPECT_EQ(p.Year, 2025);
  EXPECT_EQ(p.Month, 1);
  EXPECT_EQ(p.Day, 2);
  EXPECT_EQ(p.Hour, 0);
  const DateTimeParts q = DecodeDateTime(EncodeDateTime({2024, 2, 29, 23, 59, 58, 250}));
  EXPECT_EQ(q.Day, 29);
  EXPECT_EQ(q.Second, 58);
  EXPECT_EQ(q.Millisecond, 250);
}

} // namespace
} // namespace tabulon
