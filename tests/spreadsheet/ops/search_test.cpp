// Find's order and matching, and Replace's re-entry of every changed cell.
#include "spreadsheet/ops/search.h"

#include <gtest/gtest.h>

#include "sheet_fixture.h"
#include "spreadsheet/ops/structure.h"
#include "support/expect_throw.h"
#include "tabulon/automation/error.h"

namespace tabulon::spreadsheet::ops {
namespace {

using testing::Book;

std::string FindAddress(Book& b, const char* range, const char* what, const char* after = nullptr,
                        FindOptions options = {}) {
  std::optional<CellAddress> start;
  if (after != nullptr) {
    start = Book::At(after);
  }
  const auto found = FindInRect(b.Sheet, Book::Rect(range), what, start, options);
  return found ? FormatA1(*found) : "none";
}

TEST(Find, StartsAfterTheTopLeftCellAndLooksAtItLast) {
  struct Case {
    std::initializer_list<const char*> tagCells;
    const char* range;
    const char* after;
    const char* expected;
  };
  const Case cases[] = {
      {{"A1"}, "A1:B2", nullptr, "A1"},             // the only match is the top-left cell
      {{"A1", "C3"}, "A1:D4", nullptr, "C3"},       // top-left last
      {{"A1", "B1", "A2"}, "A1:C3", nullptr, "B1"}, // row by row
      {{"A2", "C1"}, "A1:C3", nullptr, "C1"},
      {{"A1", "C1"}, "A1:C3", "B2", "A1"}, // wraps round to the top
      {{"B2", "C2"}, "A1:C3", "B2", "C2"},
      {{"B2"}, "A1:C3", "B2", "B2"},          // the start cell is looked at last
      {{"E5"}, "A1:C3", nullptr, "none"},     // outside the range
      {{"B3", "C2"}, "B2:C3", nullptr, "C2"}, // a range not at A1
      {{}, "A1:C3", nullptr, "none"},
  };
  for (const Case& c : cases) {
    Book b;
    b.Enter({{"B1", "other"}, {"A3", "no tag"}});
    for (const char* cell : c.tagCells) {
      EnterValue(b.Sheet, Book::At(cell), "x <#tag> y");
    }
    EXPECT_EQ(FindAddress(b, c.range, "<#TAG>", c.after), c.expected)
        << c.range << " after " << (c.after ? c.after : "-");
  }
}

// The rows' search masks let Find skip rows; after every kind of change a search must
// still find what the cells now hold, and only that.
TEST(Find, RowMasksFollowEveryChange) {
  struct Case {
    const char* what;
    void (*change)(Book&);
    const char* tagAt;    // where <#MOVED> (or the new <#TAG>) is found
    const char* numberAt; // where 1234 is found
  };
  const Case cases[] = {
      {"a write after a search",
       [](Book& b) {
         b.Enter({{"C5", "new <#moved>"}});
       },
       "B4", "C8"},
      {"cells moved up into a row",
       [](Book& b) { DeleteCells(b.Sheet, Book::Rect("B2:B3"), Shift::Up); }, "B2", "C8"},
      {"cells moved down into a row",
       [](Book& b) { InsertCells(b.Sheet, Book::Rect("B1:C2"), Shift::Down); }, "B6", "C10"},
      {"whole rows deleted",
       [](Book& b) {
         DeleteCells(b.Sheet, {1, 1, 2, kMaxColumns}, Shift::Up);
       },
       "B2", "C6"},
      {"whole rows inserted",
       [](Book& b) {
         InsertCells(b.Sheet, {2, 1, 3, kMaxColumns}, Shift::Down);
       },
       "B6", "C10"},
      {"a text overwritten by a number",
       [](Book& b) {
         b.Enter({{"B4", "17"}});
       },
       "none", "C8"},
  };
  for (const Case& c : cases) {
    Book b;
    b.Enter({{"A1", "head"}, {"B4", "x <#moved>"}, {"A6", "row 6"}, {"C8", "1234"}});
    // A first search works the masks out.
    ASSERT_EQ(FindAddress(b, "A1:E12", "<#NOTHERE>"), "none");
    c.change(b);
    EXPECT_EQ(FindAddress(b, "A1:E12", "<#MOVED>"), c.tagAt) << c.what;
    EXPECT_EQ(FindAddress(b, "A1:E12", "1234"), c.numberAt) << c.what;
  }
}

TEST(Find, OtherOrdersRankFromTheStartCell) {
  Book b;
  b.Enter({{"A1", "t"}, {"B1", "t"}, {"A2", "t"}, {"C3", "t"}});
  FindOptions byColumns;
  byColumns.ByRows = false;
  EXPECT_EQ(FindAddress(b, "A1:C3", "t", nullptr, byColumns), "A2");
  FindOptions backwards;
  backwards.Forward = false;
  EXPECT_EQ(FindAddress(b, "A1:C3", "t", nullptr, backwards), "C3");
  EXPECT_EQ(FindAddress(b, "A1:C3", "t", "C3", backwards), "A2");
}

TEST(Find, MatchesFormulaTextAndEnteredConstants) {
  Book b;
  b.Enter({{"A1", "start"},
           {"B2", "=\"<#\"&\"x>\""},  // shows <#x>, its formula does not hold it
           {"C3", "=\"<#y>\"&\"!\""}, // the formula text holds <#y>
           {"D4", "42"},
           {"E5", "Straße Ärger"}});
  EXPECT_EQ(FindAddress(b, "A1:F6", "<#x>"), "none");
  FindOptions values;
  values.LookInFormulas = false;
  EXPECT_EQ(FindAddress(b, "A1:F6", "<#x>", nullptr, values), "B2");
  EXPECT_EQ(FindAddress(b, "A1:F6", "<#Y>"), "C3");
  EXPECT_EQ(FindAddress(b, "A1:F6", "4"), "D4");
  EXPECT_EQ(FindAddress(b, "A1:F6", "straße ärger"), "E5");
  FindOptions whole;
  whole.WholeCell = true;
  EXPECT_EQ(FindAddress(b, "A1:F6", "4", nullptr, whole), "none");
  EXPECT_EQ(FindAddress(b, "A1:F6", "42", nullptr, whole), "D4");
  FindOptions exact;
  exact.MatchCase = true;
  EXPECT_EQ(FindAddress(b, "A1:F6", "START", nullptr, exact), "none");
  EXPECT_EQ(FindAddress(b, "A1:F6", ""), "none");
}

// One parsed formula shared down a column prints differently in each cell: references
// follow the cell, and leave the sheet as #REF! near its top edge.
TEST(Find, ReadsEachCellOfASharedFormula) {
  struct Case {
    const char* what;
    const char* after;
    const char* expected;
  };
  const Case cases[] = {
      {"A10*", nullptr, "B12"}, // a row number only that cell prints
      {"=A3*2", "B6", "B5"},    // found after wrapping round
      {"#ref!", "B6", "B1"},    // only the first rows push the reference off the sheet
      {"#REF!*", "B2", "B1"},     {"a1*2", nullptr, "B3"},
      {"<", nullptr, "none"}, // a character no cell of the formula prints
      {"Sheet", nullptr, "none"},
  };
  for (const bool stale : {false, true}) {
    Book b;
    const formula::Formula shared = formula::Parse("=A1*2", {3, 2});
    for (std::int32_t row = 1; row <= 12; ++row) {
      b.Sheet.SetFormula({row, 2}, shared);
    }
    for (const Case& c : cases) {
      if (stale) {
        b.Sheet.InvalidateFormulaTexts();
      }
      EXPECT_EQ(FindAddress(b, "A1:C12", c.what, c.after), c.expected)
          << c.what << (stale ? " with stale texts" : "");
    }
  }
  Book b;
  const formula::Formula shared = formula::Parse("=A1*2", {3, 2});
  for (std::int32_t row = 1; row <= 12; ++row) {
    b.Sheet.SetFormula({row, 2}, shared);
  }
  EXPECT_EQ(ReplaceInRect(b.Sheet, Book::Rect("A1:C12"), "A10*", "C10*", false, false), 1u);
  EXPECT_EQ(b.Formula("B12"), "=C10*2");
  EXPECT_EQ(b.Formula("B11"), "=A9*2");
  EXPECT_EQ(ReplaceInRect(b.Sheet, Book::Rect("A1:C12"), "#REF!", "0", false, false), 2u);
  EXPECT_EQ(b.Formula("B2"), "=0*2");
}

TEST(Find, RefusesAStartCellOutsideTheRange) {
  Book b;
  EXPECT_THROW_MSG(FindAddress(b, "A1:B2", "x", "C3"), automation::Error,
                   "Find: the cell Sheet1!C3 to search after is not in the range Sheet1!A1:B2");
  // A sheet name is quoted as a formula quotes it: one that reads as a cell or begins with
  // a digit too; non-ASCII letters need no quotes.
  const std::pair<const char*, const char*> names[] = {
      {"AB1", "'AB1'"}, {"2024", "'2024'"}, {"Übersicht", "Übersicht"}, {"it's", "'it''s'"}};
  for (const auto& [name, quoted] : names) {
    b.Sheet.SetNameUnchecked(name);
    EXPECT_THROW_MSG(FindAddress(b, "A1:B2", "x", "C3"), automation::Error,
                     std::string("Find: the cell ") + quoted +
                         "!C3 to search after is not in the range " + quoted + "!A1:B2");
  }
}

TEST(Replace, ReentersEveryChangedCellAsTypedInput) {
  Book b;
  b.Enter({{"A1", "<#AMOUNT>"},
           {"A2", "Total: <#amount> EUR"},
           {"A3", "=\"<#AMOUNT>\"&\"!\""},
           {"A4", "a<#amount>b<#AMOUNT>c"},
           {"A5", "<#DATE>"},
           {"A6", "<#F>"},
           {"A7", "untouched"}});
  ReplaceInRect(b.Sheet, Book::Rect("A1:B9"), "<#amount>", "30.5", false, false);
  EXPECT_EQ(b.Value("A1"), Variant(30.5));
  EXPECT_EQ(b.Value("A2"), Variant("Total: 30.5 EUR"));
  EXPECT_EQ(b.Formula("A3"), "=\"30.5\"&\"!\"");
  EXPECT_EQ(b.Value("A3"), Variant("30.5!"));
  EXPECT_EQ(b.Value("A4"), Variant("a30.5b30.5c"));
  ReplaceInRect(b.Sheet, Book::Rect("A1:B9"), "<#DATE>", "1/15/2024", false, false);
  EXPECT_EQ(b.Text("A5"), "1/15/2024");
  EXPECT_TRUE(b.Value("A5").IsDateTime());
  ReplaceInRect(b.Sheet, Book::Rect("A1:B9"), "<#F>", "=1+2", false, false);
  EXPECT_EQ(b.Value("A6"), Variant(3.0));
  EXPECT_EQ(b.Value("A7"), Variant("untouched"));
  ReplaceInRect(b.Sheet, Book::Rect("A1:B9"), "EUR", "", false, false);
  EXPECT_EQ(b.Value("A2"), Variant("Total: 30.5 "));
}

TEST(Replace, ACellFormattedAsTextKeepsTheResultAsText) {
  Book b;
  b.Enter({{"A1", "<#N>"}, {"A2", "<#N>"}});
  b.Sheet.SetStyle(Book::At("A2"), b.Workbook.Styles().WithNumberFormat(0, "@"));
  ReplaceInRect(b.Sheet, Book::Rect("A1:A2"), "<#N>", "007", false, false);
  EXPECT_EQ(b.Value("A1"), Variant(7.0));
  EXPECT_EQ(b.Value("A2"), Variant("007"));
  EnterValue(b.Sheet, Book::At("A2"), "=1+1");
  EXPECT_EQ(b.Value("A2"), Variant("=1+1"));
}

TEST(Replace, ChangesNothingWhenOneResultIsRefused) {
  Book b;
  b.Sheet.SetText(Book::At("A1"), "x<#T>");
  b.Sheet.SetText(Book::At("A2"), "=1+<#T>");
  try {
    ReplaceInRect(b.Sheet, Book::Rect("A1:A2"), "<#T>", "(", false, false);
    FAIL() << "no error";
  } catch (const automation::Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Sheet1!A2: ", 0), 0u) << e.what();
  }
  EXPECT_EQ(b.Value("A1"), Variant("x<#T>"));
  EXPECT_EQ(b.Value("A2"), Variant("=1+<#T>"));
}

} // namespace
} // namespace tabulon::spreadsheet::ops
