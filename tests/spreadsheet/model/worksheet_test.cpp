// The cell store, its last cell, layout in points and sheet names.
#include "spreadsheet/model/workbook.h"

#include <gtest/gtest.h>

#include "support/expect_throw.h"
#include "tabulon/util/error.h"

namespace tabulon::spreadsheet::model {
namespace {

// Drives a Workbook and its Worksheet through their public calls and checks the state left after
// each step. The tests build their own book, and within one the order matters, since later
// expectations rest on earlier writes, erasures and freed slots. Addresses are given as row, then
// column, counted from 1, while sheets are indexed from 0.
TEST(Worksheet, TheLastCellGrowsWithWritesAndShrinksOnlyWhenRecomputed) {
  Workbook book("Book1");
  Worksheet& sheet = book.AddSheet();
  EXPECT_EQ(sheet.LastCell(), (CellAddress{1, 1}));
  sheet.SetNumber({5, 3}, 1);
  sheet.SetText({2, 7}, "x");
  EXPECT_EQ(sheet.LastCell(), (CellAddress{5, 7}));
  sheet.EraseCell({5, 3});
  sheet.EraseCell({2, 7});
  EXPECT_EQ(sheet.LastCell(), (CellAddress{5, 7})); // as the application keeps it
  sheet.SetStyle({3, 2}, book.Styles().WithNumberFormat(kDefaultStyle, "0.00"));
  sheet.RecomputeLastCell();
  EXPECT_EQ(sheet.LastCell(), (CellAddress{3, 2})); // a formatted empty cell counts
  EXPECT_EQ(sheet.UsedRect(), (CellRect{3, 2, 3, 2}));
  sheet.SetStyle({3, 2}, kDefaultStyle);
  sheet.RecomputeLastCell();
  EXPECT_EQ(sheet.LastCell(), (CellAddress{1, 1}));
  EXPECT_FALSE(sheet.UsedRect().has_value());
}

TEST(Worksheet, CellsKeepTheirKindAndReleaseFormulaSlots) {
  Workbook book("Book1");
  Worksheet& sheet = book.AddSheet();
  sheet.SetFormula({1, 1}, formula::Parse("=1+1"));
  // The slot has to be read before SetText replaces the formula, because the later check compares
  // the next formula's slot with it.
  const std::uint32_t slot = sheet.FindCell({1, 1})->Index;
  sheet.SetText({1, 1}, "now text");
  EXPECT_EQ(sheet.FindCell({1, 1})->Kind, CellKind::Text);
  sheet.SetFormula({2, 1}, formula::Parse("=2"));
  EXPECT_EQ(sheet.FindCell({2, 1})->Index, slot); // the freed slot is reused
  sheet.SetStyle({2, 1}, book.Styles().WithNumberFormat(kDefaultStyle, "0%"));
  sheet.ClearContent({2, 1});
  ASSERT_NE(sheet.FindCell({2, 1}), nullptr);
  EXPECT_EQ(sheet.FindCell({2, 1})->Kind, CellKind::Blank);
  EXPECT_EQ(book.Styles().Get(sheet.StyleAt({2, 1})).NumberFormat, "0%");
  // This cell has text but no style of its own, so clearing it removes the cell; the styled one
  // above stays behind as Blank.
  sheet.ClearContent({1, 1});
  EXPECT_EQ(sheet.FindCell({1, 1}), nullptr);
  EXPECT_EQ(sheet.StoredValue(*sheet.FindCell({2, 1})), Variant());
}

TEST(Worksheet, RowsAndColumnsMeasureInPoints) {
  Workbook book("Book1");
  Worksheet& sheet = book.AddSheet();
  sheet.SetRowHeight(2, 30);
  sheet.SetColumnWidth(2, 20);
  EXPECT_DOUBLE_EQ(sheet.RowTop(1), 0);
  // Rows default to 15 points: 15 + 30 puts row 3 at 45, and another 15 puts row 4 at 60.
  EXPECT_DOUBLE_EQ(sheet.RowTop(3), 45);
  EXPECT_DOUBLE_EQ(sheet.RowTop(4), 60);
  EXPECT_DOUBLE_EQ(sheet.ColumnLeft(2), 48);
  EXPECT_DOUBLE_EQ(sheet.ColumnLeft(3), 48 + 108.75);
  // The point is x, then y: 50 lies past the first column's 48 and 16 past the first row's 15,
  // which gives row 2, column 2.
  EXPECT_EQ(sheet.CellAtPoint(50, 16), (CellAddress{2, 2}));
  sheet.SetRowHeight(2, -1);
  EXPECT_FALSE(sheet.RowHasCustomHeight(2));
}

TEST(Workbook, SheetNamesAreCheckedAsTheApplicationChecksThem) {
  Workbook book("Book1");
  EXPECT_EQ(book.AddSheet().Name(), "Sheet1");
  book.AddSheet("Data");
  // The second sheet is called Data, yet the third becomes Sheet3, not Sheet2.
  EXPECT_EQ(book.AddSheet().Name(), "Sheet3");
  EXPECT_EQ(book.FindSheet("DATA"), 1);
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"data", "A sheet named \"data\" already exists in workbook \"Book1\""},
      {"a/b", "Sheet name \"a/b\" contains one of the characters : \\ / ? * [ ]"},
      {"'quoted'", "Sheet name \"'quoted'\" begins or ends with an apostrophe"},
      {"0123456789012345678901234567890x",
       "Sheet name \"0123456789012345678901234567890x\" exceeds the limit of 31 characters"},
      {"", "A sheet name must not be empty"},
  };
  // Renaming must fail for all these rows; "data" clashes with "Data" because names compare
  // without case, and the long name has 32 characters.
  for (const Case& c : cases) {
    EXPECT_THROW_MSG(book.RenameSheet(0, c.name), Error, c.message);
  }
  // A refused rename leaves the old name in place.
  EXPECT_EQ(book.Sheet(0).Name(), "Sheet1");
}

} // namespace
} // namespace tabulon::spreadsheet::model
