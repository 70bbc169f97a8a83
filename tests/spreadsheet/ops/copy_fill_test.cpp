// Copy, paste of formats and values, AutoFill and the two kinds of clearing.
#include "spreadsheet/ops/copy_fill.h"

#include <gtest/gtest.h>

#include "sheet_fixture.h"
#include "support/expect_throw.h"
#include "tabulon/automation/error.h"

namespace tabulon::spreadsheet::ops {
namespace {

using testing::Book;

// Builds small sheets through the Book fixture, runs one fill, copy or clear on them and reads the
// cells back. Enter treats each text as typed input, so "1" becomes a number and "=A1" a formula.
// Results are then read in three forms: Formula for the cell's source text, Value for the computed
// result and Text for the result under its number format. The form chosen matters, since a format
// that was lost or carried along shows only in Text. Each test makes its own Book, so no state
// passes between tests, but steps within one test build on each other.
TEST(CopyFill, AutoFillCopiesFormulasWithRelativeReferencesShifted) {
  Book b;
  b.Enter({{"A1", "1"}, {"A2", "2"}, {"A3", "3"}, {"B1", "=A1*$A$1+A$2"}, {"B5", "stale"}});
  b.Sheet.SetStyle(Book::At("B1"), b.Workbook.Styles().WithNumberFormat(0, "0.00"));
  AutoFill(b.Sheet, Book::Rect("B1"), Book::Rect("B1:B4"), FillKind::Copy);
  EXPECT_EQ(b.Formula("B3"), "=A3*$A$1+A$2");
  EXPECT_EQ(b.Formula("B4"), "=A4*$A$1+A$2");
  // 3*1+2 is 5; the two decimals appear only if the fill took B1's format along.
  EXPECT_EQ(b.Text("B3"), "5.00");
  EXPECT_EQ(b.Formula("B5"), "stale");
}

TEST(CopyFill, AutoFillSeriesAndRefusals) {
  Book b;
  b.Enter({{"A1", "2"}, {"A2", "4"}, {"C1", "x"}});
  // 2 and 4 give a step of 2, so the fill continues with 6, 8 and 10.
  AutoFill(b.Sheet, Book::Rect("A1:A2"), Book::Rect("A1:A5"), FillKind::Default);
  EXPECT_EQ(b.Value("A5"), Variant(10.0));
  // A lone text has no step to continue, so the default fill repeats it.
  AutoFill(b.Sheet, Book::Rect("C1"), Book::Rect("C1:C3"), FillKind::Default);
  EXPECT_EQ(b.Value("C3"), Variant("x"));
  EXPECT_THROW_MSG(AutoFill(b.Sheet, Book::Rect("A1"), Book::Rect("B2:B5"), FillKind::Copy),
                   automation::Error,
                   "AutoFill: the destination Sheet1!B2:B5 must contain the source Sheet1!A1 "
                   "and extend it in one direction");
}

TEST(CopyFill, CopyShiftsReferencesAndSurvivesOverlap) {
  Book b;
  b.Enter({{"A1", "1"}, {"A2", "2"}, {"B1", "=A1+1"}, {"B2", "=A2+1"}});
  // Row 2 is both source and destination. Writing row 2 before reading it would put 1 into A3
  // instead of 2.
  CopyCells(b.Sheet, Book::Rect("A1:B2"), b.Sheet, Book::Rect("A2:B3"), PasteWhat::All);
  EXPECT_EQ(b.Formula("A2"), "1");
  EXPECT_EQ(b.Formula("A3"), "2");
  EXPECT_EQ(b.Formula("B2"), "=A2+1");
  EXPECT_EQ(b.Formula("B3"), "=A3+1");
  EXPECT_EQ(b.Value("B3"), Variant(3.0));
  // A single destination cell takes the source's size, a single source cell fills the whole
  // destination, and two rows do not fit evenly into three.
  EXPECT_EQ(PasteArea(Book::Rect("A1:B2"), Book::Rect("D1")), Book::Rect("D1:E2"));
  EXPECT_EQ(PasteArea(Book::Rect("A1"), Book::Rect("D1:D9")), Book::Rect("D1:D9"));
  EXPECT_FALSE(PasteArea(Book::Rect("A1:A2"), Book::Rect("D1:D3")).has_value());
}

TEST(CopyFill, TransposedPasteTurnsRowsIntoColumns) {
  Book b;
  b.Enter({{"A1", "1"}, {"A2", "two"}, {"A3", "3"}, {"B1", "=A1*2"}, {"B3", "x"}});
  b.Sheet.SetStyle(Book::At("A3"), b.Workbook.Styles().WithNumberFormat(0, "0.00"));
  b.Sheet.MergedCells() = {Book::Rect("B2:B3")};
  EXPECT_EQ(Transposed(Book::Rect("A1:B3")), Book::Rect("A1:C2"));
  const auto area = PasteArea(Transposed(Book::Rect("A1:B3")), Book::Rect("D5"));
  ASSERT_TRUE(area.has_value());
  EXPECT_EQ(*area, Book::Rect("D5:F6"));
  CopyCells(b.Sheet, Book::Rect("A1:B3"), b.Sheet, *area, PasteWhat::All, false, true);
  // Row k of the source is column k of the target; a formula shifts by its own move.
  EXPECT_EQ(b.Formula("D5"), "1");
  EXPECT_EQ(b.Formula("E5"), "two");
  EXPECT_EQ(b.Text("F5"), "3.00");
  EXPECT_EQ(b.Formula("D6"), "=C6*2");
  EXPECT_EQ(b.Formula("F6"), "x");
  EXPECT_EQ(b.Sheet.MergedCells().back(), Book::Rect("E6:F6"));
  // Values only: a formula arrives as what it computes.
  CopyCells(b.Sheet, Book::Rect("B1:B3"), b.Sheet, Book::Rect("D9:F9"), PasteWhat::Values, false,
            true);
  EXPECT_EQ(b.Value("D9"), Variant(2.0));
}

TEST(CopyFill, PasteFormatsTakesOnlyTheFormats) {
  Book b;
  b.Enter({{"A1", "1"}, {"A2", "2"}, {"A3", "3"}});
  b.Sheet.SetStyle(Book::At("A1"), b.Workbook.Styles().WithNumberFormat(0, "0.0%"));
  CopyCells(b.Sheet, Book::Rect("A1"), b.Sheet, Book::Rect("A2:A3"), PasteWhat::Formats);
  EXPECT_EQ(b.Text("A2"), "200.0%");
  EXPECT_EQ(b.Text("A3"), "300.0%");
  EXPECT_EQ(b.Value("A3"), Variant(3.0));
}

TEST(CopyFill, MergedCellsTravelWithTheirCells) {
  Book b;
  b.Enter({{"A1", "title"}, {"A3", "x"}});
  // A reference to the sheet's own list, so the checks below see what each copy did to it.
  auto& merged = b.Sheet.MergedCells();
  merged = {Book::Rect("A1:B1"), Book::Rect("C1:D1"), Book::Rect("A6:B6"), Book::Rect("D6:E6")};
  // Only the merge wholly inside the source comes along; the destination's own merge in
  // the pasted area gives way, the one beside it stays.
  CopyCells(b.Sheet, Book::Rect("A1:B3"), b.Sheet, Book::Rect("A5:B7"), PasteWhat::All);
  // Remaining merges keep their order and the pasted one is appended: A1:B1 moves four rows down
  // to A5:B5.
  EXPECT_EQ(merged, (std::vector<CellRect>{Book::Rect("A1:B1"), Book::Rect("C1:D1"),
                                           Book::Rect("D6:E6"), Book::Rect("A5:B5")}));
  // The one-row source repeats over two rows, its merge with it, while the text stays behind.
  CopyCells(b.Sheet, Book::Rect("A1:B1"), b.Sheet, Book::Rect("A9:B10"), PasteWhat::Formats);
  EXPECT_EQ(merged.back(), Book::Rect("A10:B10"));
  EXPECT_EQ(b.Value("A9"), Variant());
  // A paste that would cut a merge in two is refused and changes nothing.
  const std::vector<CellRect> before = merged;
  EXPECT_THROW_MSG(CopyCells(b.Sheet, Book::Rect("A3"), b.Sheet, Book::Rect("E6"), PasteWhat::All),
                   automation::Error, "Copy: cannot change part of the merged cells Sheet1!D6:E6");
  EXPECT_EQ(merged, before);
  EXPECT_EQ(b.Value("E6"), Variant());
}

// Between workbooks the cells go straight across: texts (repeated ones, one with an
// apostrophe) into the target's pool, formats, formulas shifted, merges; what the target
// held in the area goes, what lies beside it stays.
TEST(CopyFill, CopyToAnotherWorkbookTakesTextsAndFormats) {
  Book source;
  source.Enter({{"A1", "hello"},
                {"A2", "1/15/2024"},
                {"A3", "hello"},
                {"A4", "'=not a formula"},
                {"B1", "=A2+1"},
                {"B3", "TRUE"}});
  // B2 has a format but no content; it lands on D4.
  source.Sheet.SetStyle(Book::At("B2"), source.Workbook.Styles().WithNumberFormat(0, "0.0%"));
  source.Sheet.MergedCells().push_back(Book::Rect("A5:B5"));
  Book target;
  target.Enter({{"C3", "old"}, {"D6", "old"}, {"E3", "beside"}, {"C9", "below"}});
  CopyCells(source.Sheet, Book::Rect("A1:B5"), target.Sheet, Book::Rect("C3:D7"), PasteWhat::All);
  EXPECT_EQ(target.Value("C3"), Variant("hello"));
  EXPECT_EQ(target.Text("C4"), "1/15/2024");
  EXPECT_EQ(target.Value("C5"), Variant("hello"));
  EXPECT_EQ(target.Value("C6"), Variant("=not a formula"));
  // The value alone would not show whether the apostrophe entry kept its flags.
  EXPECT_EQ(target.Sheet.FindCell(Book::At("C6"))->Flags,
            source.Sheet.FindCell(Book::At("A4"))->Flags);
  EXPECT_EQ(target.Formula("D3"), "=C4+1");
  EXPECT_EQ(target.Value("D5"), Variant(true));
  EXPECT_EQ(target.Value("D6"), Variant()) << "the target's own cell in the area goes";
  // D4 arrived empty, so a number is needed to make its format visible.
  target.Enter({{"D4", "0.25"}});
  EXPECT_EQ(target.Text("D4"), "25.0%") << "the format came across";
  EXPECT_EQ(target.Value("E3"), Variant("beside"));
  EXPECT_EQ(target.Value("C9"), Variant("below"));
  EXPECT_EQ(target.Sheet.MergedCells(), (std::vector<CellRect>{Book::Rect("C7:D7")}));
}

// A paste of a long column from another workbook fills its rows on several threads; it
// gives what the same paste gives in pieces short enough to go row by row: texts,
// numbers, styles, the target's own cells in the area gone, those beside it kept.
TEST(CopyFill, ALongPasteGivesWhatShortPastesGive) {
  constexpr int kRows = 40000;
  Book source;
  const std::uint32_t percent = source.Workbook.Styles().WithNumberFormat(0, "0.0%");
  for (int r = 1; r <= kRows; ++r) {
    if (r % 7 == 0)
      continue; // an empty source row
    source.Sheet.SetNumber({r, 1}, r * 0.5);
    if (r % 3 == 0)
      source.Sheet.SetText({r, 2}, "text " + std::to_string(r % 1000));
    if (r % 11 == 0)
      source.Sheet.SetStyle({r, 1}, percent);
  }
  const auto target = [] {
    auto book = std::make_unique<Book>();
    for (int r = 1; r <= kRows + 2; r += 5) {
      book->Sheet.SetText({r, 3}, "old");
      book->Sheet.SetNumber({r, 2}, r); // beside the area
      book->Sheet.SetNumber({r, 5}, -r);
    }
    return book;
  };
  const auto dump = [](Book& book) {
    std::vector<std::string> cells;
    for (int r = 1; r <= kRows + 2; ++r) {
      for (int c = 1; c <= 6; ++c) {
        if (const model::Cell* cell = book.Sheet.FindCell({r, c})) {
          cells.push_back(std::to_string(r) + "," + std::to_string(c) + " " +
                          book.Text(FormatA1({r, c}, false, false).c_str()) + " style " +
                          book.Workbook.Styles().Get(cell->Style).NumberFormat);
        }
      }
    }
    return cells;
  };
  auto whole = target();
  CopyCells(source.Sheet, {1, 1, kRows, 2}, whole->Sheet, {2, 3, kRows + 1, 4}, PasteWhat::All);
  auto pieces = target();
  for (int first = 1; first <= kRows; first += 10000) {
    CopyCells(source.Sheet, {first, 1, first + 9999, 2}, pieces->Sheet,
              {first + 1, 3, first + 10000, 4}, PasteWhat::All);
  }
  EXPECT_EQ(dump(*whole), dump(*pieces));
  EXPECT_EQ(whole->Sheet.LastCell(), pieces->Sheet.LastCell());
  EXPECT_EQ(whole->Value("C2"), Variant(0.5));
  EXPECT_EQ(whole->Value("D4"), Variant("text 3"));
  EXPECT_EQ(whole->Value("C8"), Variant()) << "an empty source row clears its target";
}

// Constants go in as they are: a text that reads as a number or formula stays a text,
// an empty value leaves its cell, and a cell keeps its format.
TEST(CopyFill, PutConstantsStoresValuesAsTheyAre) {
  Book book;
  book.Enter({{"B2", "old"}, {"C2", "kept"}, {"A3", "before"}});
  const std::uint32_t percent = book.Workbook.Styles().WithNumberFormat(0, "0%");
  book.Sheet.SetStyle(Book::At("B3"), percent);
  PutConstants(book.Sheet, Book::Rect("B2:C3"),
               {Variant("=1+2"), Variant(), Variant(0.5), Variant("12")});
  EXPECT_EQ(book.Value("B2"), Variant("=1+2"));
  EXPECT_EQ(book.Value("C2"), Variant("kept"));
  EXPECT_EQ(book.Text("B3"), "50%");
  EXPECT_EQ(book.Value("C3"), Variant("12"));
  EXPECT_EQ(book.Value("A3"), Variant("before"));
  EXPECT_EQ(book.Sheet.LastCell(), Book::At("C3"));
  EXPECT_THROW_MSG(PutConstants(book.Sheet, Book::Rect("D1"), {Variant(Variant::Bytes{1})}),
                   automation::Error, "PutConstants: Sheet1!D1: a cell cannot hold binary data");
}

TEST(CopyFill, ClearContentsKeepsFormatsAndClearRemovesThem) {
  Book b;
  b.Enter({{"A1", "15%"}, {"A2", "25%"}});
  // Typing 15% also gave the cell the format 0%, which must outlast its content.
  ClearContentsRect(b.Sheet, Book::Rect("A1"));
  EXPECT_EQ(CellNumberFormat(b.Sheet, Book::At("A1")), "0%");
  EXPECT_EQ(b.Formula("A1"), "");
  ClearRect(b.Sheet, Book::Rect("A2"));
  EXPECT_EQ(CellNumberFormat(b.Sheet, Book::At("A2")), "General");
}

} // namespace
} // namespace tabulon::spreadsheet::ops
