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

// Rows whose cells all lie in the shifted columns move with their properties; a row with
// a cell beside keeps its own, and one moved onto it leaves its own behind.
TEST(Structure, RowPropertiesGoWithRowsWhoseCellsAllMove) {
  Book b;
  b.Enter({{"B2", "template"}, {"B4", "below"}, {"B5", "beside"}, {"E5", "x"}, {"B6", "last"}});
  model::Worksheet& ws = b.Sheet;
  ws.SetRowHeight(4, 30);
  ws.SetRowHeight(5, 40);
  ws.RowRef(6).Flags = model::Row::kHidden;
  ws.SetRowHeight(8, 12); // an empty row: nothing of it lies outside the columns

  InsertCellsGrowing(ws, Book::Rect("B3:D4"), Shift::Down); // two rows in B:D
  struct {
    std::int32_t Row;
    double Height;
    bool Hidden;
  } const afterInsert[] = {
      {3, 15, false}, // the new rows: plain
      {4, 15, false}, // left behind by "below"
      {5, 40, false}, // "beside" keeps its height; its B cell moved to row 7
      {6, 30, false}, // "below" with its height
      {7, 15, false}, // B5 moved here onto row 7, whose own (plain) row it does not bring
      {8, 15, true},  // "last", hidden
      {10, 12, false},
  };
  for (const auto& e : afterInsert) {
    SCOPED_TRACE(e.Row);
    EXPECT_EQ(ws.RowHeight(e.Row), e.Height);
    EXPECT_EQ(ws.RowAt(e.Row) != nullptr && (ws.RowAt(e.Row)->Flags & model::Row::kHidden),
              e.Hidden);
  }
  EXPECT_EQ(b.Formula("B6"), "below");
  EXPECT_EQ(b.Formula("B8"), "last");

  // Deleting in the columns takes the properties up again; the deleted row's go.
  ws.SetRowHeight(3, 50);
  DeleteCells(ws, Book::Rect("B3:D4"), Shift::Up);
  EXPECT_EQ(ws.RowHeight(3), 15);
  EXPECT_EQ(ws.RowHeight(4), 30);
  EXPECT_EQ(ws.RowHeight(5), 40);
  EXPECT_TRUE(ws.RowAt(6)->Flags & model::Row::kHidden);
  EXPECT_EQ(ws.RowHeight(8), 12);
  EXPECT_EQ(b.Formula("B4"), "below");
}

// The print area and the repeated rows span rows of the page: cells inserted in some
// columns insert rows in them, and those that end on or below the row above grow; a
// deletion takes rows out of them only where nothing outside the columns is left out.
TEST(Structure, PrintRangesGrowWithInsertedCells) {
  struct {
    const char* Name;
    const char* Before;
    const char* AfterInsert;
    const char* AfterDelete;
  } const cases[] = {
      {"_xlnm.Print_Area", "Sheet1!$A$1:$H$10", "Sheet1!$A$1:$H$13", "Sheet1!$A$1:$H$13"},
      {"_xlnm.Print_Area", "Sheet1!$A$1:$H$2", "Sheet1!$A$1:$H$5", "Sheet1!$A$1:$H$4"},
      {"_xlnm.Print_Area", "Sheet1!$A$1:$H$1", "Sheet1!$A$1:$H$1", "Sheet1!$A$1:$H$1"},
      {"_xlnm.Print_Titles", "Sheet1!$1:$2", "Sheet1!$1:$5", "Sheet1!$1:$4"},
      {"_xlnm.Print_Titles", "Sheet1!$A:$A,Sheet1!$1:$1", "Sheet1!$A:$A,Sheet1!$1:$1",
       "Sheet1!$A:$A,Sheet1!$1:$1"},
      {"Other", "Sheet1!$A$1:$H$10", "Sheet1!$A$1:$H$10", "Sheet1!$A$1:$H$10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Before);
    Book b;
    b.Enter({{"B2", "template"}, {"A10", "signature"}});
    b.Workbook.Names().push_back({c.Name, c.Before, 0});
    InsertCellsGrowing(b.Sheet, Book::Rect("B3:D5"), Shift::Down);
    EXPECT_EQ(b.Workbook.Names()[0].Formula, c.AfterInsert);
    // Where A10 lies outside the columns within the area, the area stays as it is.
    DeleteCells(b.Sheet, Book::Rect("B3:D3"), Shift::Up);
    EXPECT_EQ(b.Workbook.Names()[0].Formula, c.AfterDelete);
  }
  // Without cells outside the columns, the deletion takes the rows out.
  Book b;
  b.Enter({{"B2", "template"}, {"B9", "end"}});
  b.Workbook.Names().push_back({"_xlnm.Print_Area", "Sheet1!$A$1:$H$10", 0});
  DeleteCells(b.Sheet, Book::Rect("B3:D4"), Shift::Up);
  EXPECT_EQ(b.Workbook.Names()[0].Formula, "Sheet1!$A$1:$H$8");
}

// Shapes follow their cells as the spreadsheet moves objects: one wholly in the shifted
// columns moves; one reaching beside them stays; one across the inserted rows grows when
// it moves and sizes with cells, and neither moves nor grows when it only moves with its
// top-left cell; a free-floating one stays where it is.
TEST(Structure, ShapesInTheMovedBlockMoveWithIt) {
  const double row = 15, col = model::Worksheet::WidthToPoints(8.43);
  struct {
    const char* Name;
    formula::Placement Placement;
    double Left, Top, Width, Height; // in cells: column and row from 0, sizes in cells
    double TopAfter, HeightAfter;    // in rows, after 49 rows are inserted in B:G at row 3
  } const cases[] = {
      {"below, inside", formula::Placement::Move, 1, 7, 2, 3, 56, 3},
      {"below, sized", formula::Placement::MoveAndSize, 1.5, 7.5, 2, 3, 56.5, 3},
      {"below, reaching beside", formula::Placement::MoveAndSize, 5, 7, 3, 3, 7, 3},
      {"across, sized", formula::Placement::MoveAndSize, 1, 1, 2, 4, 1, 53},
      {"across, moved only", formula::Placement::Move, 1, 1, 2, 4, 1, 4},
      {"below, floating", formula::Placement::FreeFloating, 1, 7, 2, 3, 7, 3},
      {"above, ending on the row above", formula::Placement::MoveAndSize, 1, 1, 1, 1, 1, 1},
  };
  Book b;
  b.Enter({{"B2", "template"}, {"B4", "total"}});
  for (const auto& c : cases) {
    auto shape = std::make_shared<model::Shape>();
    shape->Name = c.Name;
    shape->Placement = c.Placement;
    shape->Left = c.Left * col;
    shape->Top = c.Top * row;
    shape->Width = c.Width * col;
    shape->Height = c.Height * row;
    b.Sheet.Shapes().push_back(shape);
  }
  InsertCellsGrowing(b.Sheet, Book::Rect("B3:G51"), Shift::Down);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].Name);
    const model::Shape& shape = *b.Sheet.Shapes()[i];
    EXPECT_NEAR(shape.Top, cases[i].TopAfter * row, 1e-9);
    EXPECT_NEAR(shape.Height, cases[i].HeightAfter * row, 1e-9);
    EXPECT_NEAR(shape.Left, cases[i].Left * col, 1e-9);
  }

  // Deleting the rows again takes them back; a sized shape whose rows all go keeps no
  // height, at the edge of the deletion.
  DeleteCells(b.Sheet, Book::Rect("B3:G51"), Shift::Up);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].Name);
    EXPECT_NEAR(b.Sheet.Shapes()[i]->Top, cases[i].Top * row, 1e-9);
    EXPECT_NEAR(b.Sheet.Shapes()[i]->Height, cases[i].Height * row, 1e-9);
  }
  DeleteCells(b.Sheet, Book::Rect("B7:G12"), Shift::Up);
  EXPECT_NEAR(b.Sheet.Shapes()[1]->Top, 6 * row, 1e-9);
  EXPECT_NEAR(b.Sheet.Shapes()[1]->Height, 0, 1e-9);
  EXPECT_NEAR(b.Sheet.Shapes()[0]->Top, 6 * row, 1e-9); // moved with the edge, its size kept
  EXPECT_NEAR(b.Sheet.Shapes()[0]->Height, 3 * row, 1e-9);
}

// A shape keeps its cells when heights of the rows above it move: it is placed again over
// the rows as they are after the change.
TEST(Structure, ShapesStayOnTheirCellsWhenHeightsMove) {
  Book b;
  b.Enter({{"B2", "template"}, {"A20", "beside"}});
  b.Sheet.SetRowHeight(4, 40); // moves with its row, past the shape beside
  auto shape = std::make_shared<model::Shape>();
  shape->Placement = formula::Placement::Move;
  shape->Top = b.Sheet.RowTop(20);
  shape->Height = 10;
  b.Sheet.Shapes().push_back(shape); // at A20, outside the shifted columns
  InsertCellsGrowing(b.Sheet, Book::Rect("B3:D30"), Shift::Down);
  EXPECT_EQ(b.Sheet.RowHeight(32), 40);
  EXPECT_EQ(b.Sheet.CellAtPoint(shape->Left, shape->Top), (CellAddress{20, 1}));
  EXPECT_NEAR(shape->Top, b.Sheet.RowTop(20), 1e-9);
}

} // namespace
} // namespace tabulon::spreadsheet::ops
