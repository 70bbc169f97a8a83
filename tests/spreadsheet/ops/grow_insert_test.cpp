// Inserting cells below a table's last row so that the ranges ending on that row take
// the new rows in: totals under a growing table keep adding up all of it, while the
// block below moves with its own references intact.
#include "spreadsheet/formula/formula.h"
#include "spreadsheet/ops/structure.h"

#include <gtest/gtest.h>

#include "sheet_fixture.h"

namespace tabulon::spreadsheet::ops {
namespace {

using testing::Book;

// A table in B:D with its header on row 1 and its template row on row 2; a total row on
// row 4 and a note on row 5 below it; column A and F beside it.
void FillTable(Book& b) {
  b.Enter({{"B1", "Qty"},
           {"C1", "Price"},
           {"B2", "1"},
           {"C2", "2"},
           {"D2", "=B2*C2"},
           {"F2", "=SUM(B2:B2)"},
           {"A4", "Total"},
           {"B4", "=SUM(B2:B2)"},
           {"C4", "=SUM(C$1:C2)"},
           {"D4", "=SUM($D$2:$D$2)+B4"},
           {"B5", "=B4*2"},
           {"C5", "=A1"},
           {"D5", "=SUM(B2:D2)"},
           {"F6", "=B4"}});
}

TEST(GrowInsert, RangesEndingOnTheRowAboveGrowAndTheBlockBelowMoves) {
  Book b;
  FillTable(b);
  b.Workbook.Names().push_back({"Data", "Sheet1!$B$2:$D$2", std::nullopt});
  b.Workbook.Names().push_back({"Head", "Sheet1!$B$1", std::nullopt});
  b.Sheet.MergedCells().push_back(Book::Rect("B7:C7"));
  InsertCellsGrowing(b.Sheet, Book::Rect("B3:D5"), Shift::Down);

  struct {
    const char* Address;
    const char* Formula;
  } const expected[] = {
      // The template row keeps its formulas; the new rows are empty.
      {"D2", "=B2*C2"},
      {"D3", ""},
      {"B6", ""},
      // The total row moved down by three rows and its sums cover every data row.
      {"B7", "=SUM(B2:B5)"},
      {"C7", "=SUM(C$1:C5)"},
      {"D7", "=SUM($D$2:$D$5)+B7"},
      // References inside the moved block keep their targets.
      {"B8", "=B7*2"},
      {"C8", "=A1"},
      {"D8", "=SUM(B2:D5)"},
      // Outside the table columns nothing moves; references to moved cells follow them.
      {"A4", "Total"},
      {"F6", "=B7"},
      // A formula in the template row itself keeps its shape, to be filled down.
      {"F2", "=SUM(B2:B2)"},
  };
  for (const auto& e : expected)
    EXPECT_EQ(b.Formula(e.Address), e.Formula) << e.Address;
  EXPECT_EQ(b.Workbook.Names()[0].Formula, "Sheet1!$B$2:$D$5");
  EXPECT_EQ(b.Workbook.Names()[1].Formula, "Sheet1!$B$1");
  // Merged cells move and never grow.
  ASSERT_EQ(b.Sheet.MergedCells().size(), 1u);
  EXPECT_EQ(b.Sheet.MergedCells()[0], Book::Rect("B10:C10"));
}

TEST(GrowInsert, PlainInsertLeavesRangesEndingAboveAlone) {
  Book b;
  FillTable(b);
  InsertCells(b.Sheet, Book::Rect("B3:D5"), Shift::Down);
  EXPECT_EQ(b.Formula("B7"), "=SUM(B2:B2)");
  EXPECT_EQ(b.Formula("D8"), "=SUM(B2:D2)");
}

TEST(GrowInsert, RangesCoveringOtherColumnsDoNotGrow) {
  Book b;
  b.Enter({{"A2", "1"}, {"B2", "2"}, {"B4", "=SUM(A2:B2)"}, {"C4", "=SUM(B2)"}});
  InsertCellsGrowing(b.Sheet, Book::Rect("B3:C3"), Shift::Down);
  // A2:B2 only partly spans the moving columns; a single-cell reference never grows.
  EXPECT_EQ(b.Formula("B5"), "=SUM(A2:B2)");
  EXPECT_EQ(b.Formula("C5"), "=SUM(B2)");
}

TEST(GrowInsert, FreeTextsOfNamesAndChartSeries) {
  formula::SheetChange change =
      formula::SheetChange::InsertCellsShiftDown("Sheet1", Book::Rect("B3:D5"));
  change.GrowRangesEndingBefore = true;
  struct {
    const char* Text;
    bool GrowCells;
    const char* Expected;
  } const cases[] = {
      {"Sheet1!$B$2:$B$2", false, "Sheet1!$B$2:$B$5"},
      {"Sheet1!$B$2", false, "Sheet1!$B$2"},          // a name of one cell stays one cell
      {"'Sheet1'!$C$2", true, "'Sheet1'!$C$2:$C$5"},  // a chart series grows
      {"Sheet1!$A$2", true, "Sheet1!$A$2"},           // outside the moving columns
      {"Sheet1!$B$1:$B$1", true, "Sheet1!$B$1:$B$1"}, // ends above the template row
      {"Other!$B$2:$B$2", false, "Other!$B$2:$B$2"},  // another sheet's cells
      {"Sheet1!$B$7", true, "Sheet1!$B$10"},          // below: moves
  };
  for (const auto& c : cases)
    EXPECT_EQ(formula::AdjustFormulaText(c.Text, change, "Sheet1", c.GrowCells), c.Expected)
        << c.Text;
}

} // namespace
} // namespace tabulon::spreadsheet::ops
