// Recalculation takes no machine stack per dependent cell: chains of any length and
// formulas nested deep inside each link compute their values, and a true cycle still
// gives its error.
#include <gtest/gtest.h>

#include <string>

#include "spreadsheet/formula/formula.h"
#include "spreadsheet/ops/calc.h"
#include "spreadsheet/ops/sheet_fixture.h"

namespace tabulon::spreadsheet::ops {
namespace {

using testing::Book;

// B1 .. B{rows}: each link reads the next row (the worst order for a calculation in row
// order), through `nesting` SUM calls; the last row is the number 1.
void FillChain(Book& b, std::int32_t rows, int nesting) {
  // One formula for every row: its reference is relative, as in a filled-down column.
  std::string text = "B2";
  for (int n = 0; n < nesting; ++n)
    text = "SUM(" + text + ")";
  const formula::Formula link = formula::Parse("=" + text + "+1", {1, 2});
  for (std::int32_t r = 1; r < rows; ++r)
    b.Sheet.SetFormula({r, 2}, link);
  b.Sheet.SetNumber({rows, 2}, 1);
}

TEST(Calc, ChainsOfAnyLengthComputeTheirValues) {
  struct Case {
    std::int32_t Rows;
    int Nesting;
  } cases[] = {{500, 11}, {1000, 0}, {2000, 0}, {1'000'000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Rows) + " rows nested " + std::to_string(c.Nesting));
    Book b;
    FillChain(b, c.Rows, c.Nesting);
    CalculateWorkbook(b.Workbook);
    for (std::int32_t r : {1, 2, c.Rows / 2, c.Rows - 1}) {
      EXPECT_EQ(ComputedValue(b.Workbook, 0, {r, 2}), Variant(double(c.Rows - r + 1))) << r;
    }
  }
}

TEST(Calc, ValueAskedFirstComputesWhatItNeeds) {
  Book b;
  FillChain(b, 50'000, 1);
  EXPECT_EQ(ComputedValue(b.Workbook, 0, {1, 2}), Variant(50'000.0));
}

TEST(Calc, ACycleStillGivesItsError) {
  Book b;
  b.Enter({{"A1", "=B1+1"}, {"B1", "=C1+1"}, {"C1", "=A1+1"}, {"D1", "=5"}, {"E1", "=D1*2"}});
  CalculateWorkbook(b.Workbook);
  for (const char* cell : {"A1", "B1", "C1"})
    EXPECT_EQ(ComputedValue(b.Workbook, 0, Book::At(cell)), Variant(CellError::Value)) << cell;
  EXPECT_EQ(ComputedValue(b.Workbook, 0, Book::At("E1")), Variant(10.0));
  // A formula that reads a cycle without being on it gets the cycle's error.
  b.Enter({{"F1", "=A1"}});
  EXPECT_EQ(ComputedValue(b.Workbook, 0, Book::At("F1")), Variant(CellError::Value));
}

} // namespace
} // namespace tabulon::spreadsheet::ops
