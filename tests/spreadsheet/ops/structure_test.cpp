// Deleting and inserting cells, rows and columns, and what happens to the references.
#include "spreadsheet/ops/structure.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "sheet_fixture.h"
#include "support/expect_throw.h"
#include "tabulon/automation/error.h"

namespace tabulon::spreadsheet::ops {
namespace {

using testing::Book;

struct Expect {
  const char* address;
  const char* formula; // formula text or entered constant; "" for an empty cell
};

struct Case {
  const char* name;
  const char* rect; // A1 rectangle, or "rows 2:3" / "cols B:C"
  Shift shift;
  std::initializer_list<Expect> expected;
};

CellRect RectOf(const char* text) {
  const std::string s = text;
  if (s.rfind("rows ", 0) == 0) {
    return {std::stoi(s.substr(5)), 1, std::stoi(s.substr(s.find(':') + 1)), kMaxColumns};
  }
  if (s.rfind("cols ", 0) == 0) {
    return {1, *ColumnFromLetters(s.substr(5, 1)), kMaxRows, *ColumnFromLetters(s.substr(7, 1))};
  }
  return Book::Rect(text);
}

// A column of numbers 1..6 in A, formulas beside and below that refer to it.
void Fill(Book& b) {
  b.Enter({{"A1", "1"},
           {"A2", "2"},
           {"A3", "3"},
           {"A4", "4"},
           {"A5", "5"},
           {"A6", "6"},
           {"B1", "=A4"},
           {"B2", "=SUM(A1:A6)"},
           {"B3", "=A2"},
           {"B5", "=A5+A$1"},
           {"C1", "=$A$5"},
           {"D7", "=SUM(A2:A3)"}});
}

TEST(Structure, DeleteMovesCellsAndReferencesFollow) {
  const Case cases[] = {
      {"shift up inside column A",
       "A2:A3",
       Shift::Up,
       {{"A2", "4"},
        {"A4", "6"},
        {"A5", ""},
        {"B1", "=A2"},
        {"B2", "=SUM(A1:A4)"},
        {"B3", "=#REF!"},
        {"B5", "=A3+A$1"},
        {"C1", "=$A$3"},
        {"D7", "=SUM(#REF!)"}}},
      {"shift up leaves other columns",
       "B1:B1",
       Shift::Up,
       {{"A1", "1"}, {"B1", "=SUM(A1:A6)"}, {"B2", "=A2"}, {"B4", "=A5+A$1"}, {"B5", ""}}},
      {"whole rows",
       "rows 2:3",
       Shift::Up,
       {{"A2", "4"},
        {"B1", "=A2"},
        {"B2", ""},
        {"B3", "=A3+A$1"},
        {"C1", "=$A$3"},
        {"D5", "=SUM(#REF!)"},
        {"D7", ""}}},
      {"shift left",
       "A1:A6",
       Shift::Left,
       {{"A1", "=#REF!"}, {"A2", "=SUM(#REF!)"}, {"B1", "=#REF!"}, {"D7", "=SUM(#REF!)"}}},
      {"whole column",
       "cols A:A",
       Shift::Up,
       {{"A1", "=#REF!"}, {"B1", "=#REF!"}, {"C7", "=SUM(#REF!)"}}},
      {"whole column right of the data",
       "cols C:C",
       Shift::Up,
       {{"A1", "1"}, {"B1", "=A4"}, {"C1", ""}, {"C7", "=SUM(A2:A3)"}}},
  };
  for (const Case& c : cases) {
    Book b;
    Fill(b);
    DeleteCells(b.Sheet, RectOf(c.rect), c.shift);
    for (const Expect& e : c.expected) {
      EXPECT_EQ(b.Formula(e.address), e.formula) << c.name << ": " << e.address;
    }
  }
}

TEST(Structure, InsertMovesCellsDownAndRightWithTheirReferences) {
  {
    Book b;
    Fill(b);
    InsertCells(b.Sheet, Book::Rect("A2:A3"), Shift::Down);
    EXPECT_EQ(b.Formula("A2"), "");
    EXPECT_EQ(b.Formula("A4"), "2");
    EXPECT_EQ(b.Formula("B1"), "=A6");
    EXPECT_EQ(b.Formula("B2"), "=SUM(A1:A8)");
    EXPECT_EQ(b.Formula("C1"), "=$A$7");
  }
  {
    Book b;
    Fill(b);
    InsertCells(b.Sheet, {1, 1, kMaxRows, 2}, Shift::Right);
    EXPECT_EQ(b.Formula("C1"), "1");
    EXPECT_EQ(b.Formula("D1"), "=C4");
    EXPECT_EQ(b.Formula("E1"), "=$C$5");
  }
}

TEST(Structure, MergedRangesFollowAndAreNeverCutAcross) {
  Book b;
  Fill(b);
  b.Sheet.MergedCells().push_back(Book::Rect("A5:B6"));
  DeleteCells(b.Sheet, Book::Rect("A1:B2"), Shift::Up);
  ASSERT_EQ(b.Sheet.MergedCells().size(), 1u);
  EXPECT_EQ(b.Sheet.MergedCells()[0], Book::Rect("A3:B4"));
  EXPECT_THROW_MSG(DeleteCells(b.Sheet, Book::Rect("A1:A1"), Shift::Up), automation::Error,
                   "Delete: cannot shift part of the merged cells Sheet1!A3:B4 (Sheet1!A1)");
  EXPECT_EQ(b.Formula("A1"), "3"); // nothing moved
}

TEST(Structure, ObserversHearOfEveryChange) {
  struct Recorder : model::StructureObserver {
    std::vector<formula::SheetChange> Changes;
    void OnStructureChanged(model::Worksheet&, const formula::SheetChange& change) override {
      Changes.push_back(change);
    }
  } recorder;
  Book b;
  Fill(b);
  b.Workbook.AddObserver(&recorder);
  DeleteCells(b.Sheet, Book::Rect("A2:A3"), Shift::Up);
  InsertCells(b.Sheet, {4, 1, 5, kMaxColumns}, Shift::Down);
  ASSERT_EQ(recorder.Changes.size(), 2u);
  EXPECT_EQ(recorder.Changes[0].What, formula::SheetChange::Kind::DeleteShiftUp);
  EXPECT_EQ(recorder.Changes[0].Rect, Book::Rect("A2:A3"));
  EXPECT_EQ(recorder.Changes[1].What, formula::SheetChange::Kind::InsertShiftDown);
  b.Workbook.RemoveObserver(&recorder);
}

TEST(Structure, ReferencesFromOtherSheetsFollowToo) {
  Book b;
  Fill(b);
  model::Worksheet& other = b.Workbook.AddSheet("Other");
  EnterValue(other, Book::At("A1"), "=Sheet1!A4+Sheet1!A2");
  DeleteCells(b.Sheet, {2, 1, 2, kMaxColumns}, Shift::Up);
  EXPECT_EQ(FormulaText(other, Book::At("A1")), "=Sheet1!A3+Sheet1!#REF!");
}

// Removals of rows in some columns are carried out lazily, several in the same columns
// sharing one pass: a random run of deletes, reads between them or not, in the same or
// other columns, whole rows among them, must leave what deleting one at a time on a plain
// grid leaves, and the search must still find every text.
TEST(Structure, DeletesInARowComeOutAsOneAtATime) {
  constexpr std::int32_t kRows = 200;
  constexpr std::int32_t kCols = 6;
  std::mt19937 random(20261221);
  const auto pick = [&](std::int32_t lo, std::int32_t hi) {
    return std::uniform_int_distribution<std::int32_t>(lo, hi)(random);
  };
  for (int run = 0; run < 40; ++run) {
    Book b;
    std::vector<std::vector<std::string>> grid(kRows + 1, std::vector<std::string>(kCols + 1));
    for (std::int32_t r = 1; r <= kRows; ++r) {
      for (std::int32_t c = 1; c <= kCols; ++c) {
        if (pick(0, 3) == 0)
          continue; // some cells empty, so that rows differ in length
        // A letter for each stretch of 32 rows, so that a search mask that missed cells
        // moving in from another stretch misses them.
        grid[r][c] = (c % 2 ? std::string(1, static_cast<char>('A' + (r - 1) / 32)) : "") +
                     std::to_string(r * 10 + c);
        EnterValue(b.Sheet, {r, c}, Variant(grid[r][c]));
      }
    }
    // An absolute reference far away, so that formulas are adjusted on some runs.
    if (run % 4 == 0)
      EnterValue(b.Sheet, {kRows + 5, kCols + 2}, Variant("=$A$1"));
    const std::int32_t bands[][2] = {{2, 2}, {2, 3}, {1, 4}, {5, 6}};
    for (int step = 0; step < 12; ++step) {
      const auto& band = bands[pick(0, run % 2 ? 3 : 0)];
      const std::int32_t first = pick(1, kRows + 3);
      const std::int32_t last = std::min(first + pick(0, 4), kMaxRows);
      const bool wholeRows = pick(0, 9) == 0;
      const CellRect rect = wholeRows ? CellRect{first, 1, last, kMaxColumns}
                                      : CellRect{first, band[0], last, band[1]};
      DeleteCells(b.Sheet, rect, Shift::Up);
      const std::int32_t n = last - first + 1;
      for (std::int32_t c = wholeRows ? 1 : band[0]; c <= (wholeRows ? kCols : band[1]); ++c) {
        for (std::int32_t r = first; r <= kRows; ++r)
          grid[r][c] = r + n <= kRows ? grid[r + n][c] : "";
      }
      if (pick(0, 2) == 0) // a read between the deletes carries out what is recorded
        (void)b.Sheet.FindCell({1, 1});
      if (pick(0, 3) == 0) // a search works out the masks the next deletes must keep
        (void)b.Sheet.NextSearchCandidate(1, kRows, model::TextCharMask("Z"));
    }
    for (std::int32_t r = 1; r <= kRows; ++r) {
      for (std::int32_t c = 1; c <= kCols; ++c) {
        ASSERT_EQ(b.Formula(FormatA1(CellAddress{r, c}).c_str()), grid[r][c])
            << "run " << run << " at " << FormatA1(CellAddress{r, c});
        if (!grid[r][c].empty()) {
          const std::uint64_t needed = model::TextCharMask(grid[r][c]);
          const std::int32_t blockStart = (r - 1) / 64 * 64 + 1;
          ASSERT_LE(b.Sheet.NextSearchCandidate(blockStart, kRows, needed), r)
              << "run " << run << " row " << r;
        }
      }
    }
  }
}

} // namespace
} // namespace tabulon::spreadsheet::ops
