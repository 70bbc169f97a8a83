// Tests of formula text: parse and print round trips, refused texts, copying and filling,
// and adjustment to deleted and inserted cells.
#include <gtest/gtest.h>

#include "spreadsheet/formula/formula.h"
#include "support/expect_throw.h"

namespace tabulon::spreadsheet::formula {
namespace {

// Puts formula texts through parse, then copy or adjustment, then print, and compares the text
// that comes out. Relative references are held against the cell the formula stands in, so the cell
// given to the parser and the cell given to the printer together decide which address appears; a
// moved formula must be printed at its new cell. Tables of cases drive the larger tests, with the
// input text in the failure message. Where nothing has to change, the tests also ask that the same
// formula is handed back. Addresses in the tables must be valid, since their parse result is used
// unchecked.
CellAddress At(std::string_view a1) {
  return ParseA1(a1)->Cell;
}

// Column letters count in base 26 without a zero digit: Z is 26, AA is 26+1 = 27, ZZ is 26*26+26 =
// 702, and XFD is 24*676+6*26+4 = 16384, the last column.
TEST(CellAddressTest, ColumnLettersAndA1) {
  const struct {
    std::int32_t Col;
    const char* Letters;
  } cases[] = {{1, "A"},   {26, "Z"},   {27, "AA"},   {52, "AZ"},
               {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ColumnLetters(c.Col), c.Letters);
    EXPECT_EQ(ColumnFromLetters(c.Letters), c.Col);
  }
  // XFE would be column 16385, one past the end, and a text with a digit in it is no column at
  // all.
  EXPECT_FALSE(ColumnFromLetters("XFE"));
  EXPECT_FALSE(ColumnFromLetters("A1"));
  // An address holds the row before the column, so B7 is {7, 2}, and the two flags follow the same
  // order: absolute row, then absolute column. That is why true, false below prints B$7 and not
  // $B7.
  EXPECT_EQ(ParseA1("$b$7"), (A1Cell{{7, 2}, true, true}));
  // Rows run from 1 to 1048576; the values just outside both ends are refused.
  EXPECT_FALSE(ParseA1("A0"));
  EXPECT_FALSE(ParseA1("A1048577"));
  EXPECT_EQ(FormatA1(CellAddress{7, 2}, true, false), "B$7");
  // Corners may be given in either order; the rectangle holds top row, left column, bottom row,
  // right column.
  EXPECT_EQ(ParseA1Rect("C3:A1"), (CellRect{1, 1, 3, 3}));
  EXPECT_EQ(FormatA1(CellRect{1, 1, 3, 3}), "A1:C3");
}

// Printing normalizes some things and keeps others. Known function names, TRUE and error values
// become upper case, numbers are rewritten (1E3 as 1000, .5 as 0.5) and range corners are put in
// order. Spaces, quoted sheet names and the spelling of unknown names such as foo stay as typed. A
// missing leading "=" is added.
TEST(FormulaTextTest, PrintsAsTheSpreadsheetShowsIt) {
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"=1+2", "=1+2"},
      {"=sum(a1:b2)", "=SUM(A1:B2)"},
      {"= SUM( A1 , 2 )", "= SUM( A1 , 2 )"},
      {"=\"a\"\"b\"&\"x\"", "=\"a\"\"b\"&\"x\""},
      {"=1E3+1.50+.5", "=1000+1.5+0.5"},
      {"=1.5e-10", "=1.5E-10"},
      {"=$A$1+A$1+$A1", "=$A$1+A$1+$A1"},
      {"=B2:A1", "=A1:B2"},
      {"=SUM(A:A,1:1,$C:$D,$2:$3)", "=SUM(A:A,1:1,$C:$D,$2:$3)"},
      {"=Sheet2!A1+'My Sheet'!$B$2", "=Sheet2!A1+'My Sheet'!$B$2"},
      {"='It''s'!A1:B3", "='It''s'!A1:B3"},
      {"=true+false()", "=TRUE+FALSE()"},
      {"=#n/a", "=#N/A"},
      {"=IF(A1>=1,\"y\",)", "=IF(A1>=1,\"y\",)"},
      {"={1,2;3,-4}", "={1,2;3,-4}"},
      {"=SUM(A1:B5 B2:C3)", "=SUM(A1:B5 B2:C3)"},
      {"=foo(1)+MyName", "=foo(1)+MyName"},
      {"=50%", "=50%"},
      {"=-2^2<>4", "=-2^2<>4"},
      {"=Sheet1!#REF!+#REF!", "=Sheet1!#REF!+#REF!"},
      {"=[1]Sheet1!A1", "=[1]Sheet1!A1"},
      {"=_xlfn.CONCAT(\"a\")", "=_xlfn.CONCAT(\"a\")"},
      {"=LOG10(100)", "=LOG10(100)"},
      {"A1*2", "=A1*2"},
  };
  for (const auto& c : cases) {
    // Parsing and printing at one cell must leave relative references as typed, whichever cell is
    // chosen.
    const CellAddress cell = At("D10");
    const Formula f = Parse(c.In, cell);
    EXPECT_EQ(Print(f, cell), c.Out) << c.In;
    // The printed text reads back to the same formula.
    EXPECT_EQ(Print(Parse(Print(f, cell), cell), cell), c.Out) << c.In;
  }
  // The body is the formula without its "=". With absolute references the cell makes no difference
  // to the text.
  EXPECT_EQ(PrintBody(Parse("=Sheet1!$A$1:$A$10"), {}), "Sheet1!$A$1:$A$10");
  // Files spell newer functions with a prefix: it is read, kept, and added where missing.
  const struct {
    const char* In;
    const char* Shown;
    // The stored body differs from the shown text in two ways: it has no "=", and a newer function
    // typed bare gains its prefix, so =concat(A1) shows CONCAT(A1) but is stored as
    // _xlfn.CONCAT(A1). SUMIFS and EOMONTH get no prefix.
    const char* Stored;
  } prefixed[] = {
      {"=_xlfn.CONCAT(A1)", "=_xlfn.CONCAT(A1)", "_xlfn.CONCAT(A1)"},
      {"=concat(A1)", "=CONCAT(A1)", "_xlfn.CONCAT(A1)"},
      {"=_xlfn.xlookup(1,A:A,B:B)", "=_xlfn.XLOOKUP(1,A:A,B:B)", "_xlfn.XLOOKUP(1,A:A,B:B)"},
      {"=IFS(A1,1)+_xlfn.STDEV.S(A1:A3)", "=IFS(A1,1)+_xlfn.STDEV.S(A1:A3)",
       "_xlfn.IFS(A1,1)+_xlfn.STDEV.S(A1:A3)"},
      {"=_xlfn.LET(x,1,x)", "=_xlfn.LET(x,1,x)", "_xlfn.LET(x,1,x)"},
      {"=_xlfn.SUM(1)", "=_xlfn.SUM(1)", "_xlfn.SUM(1)"},
      {"=SUMIFS(A:A,B:B,1)+EOMONTH(A1,1)", "=SUMIFS(A:A,B:B,1)+EOMONTH(A1,1)",
       "SUMIFS(A:A,B:B,1)+EOMONTH(A1,1)"},
  };
  for (const auto& c : prefixed) {
    const Formula f = Parse(c.In);
    EXPECT_EQ(Print(f, {}), c.Shown) << c.In;
    EXPECT_EQ(PrintBody(f, {}), c.Stored) << c.In;
    // Storing must be repeatable: a body that already carries the prefix does not get a second one
    // when read and stored again.
    EXPECT_EQ(PrintBody(Parse(PrintBody(f, {})), {}), c.Stored) << c.In;
  }
  // The prefix alone does not make a function unknown: CONCAT is recognized behind it. LET is not,
  // and neither is SUM, which is known only without a prefix.
  EXPECT_FALSE(Parse("=_xlfn.CONCAT(A1)").HasUnknownFunction());
  EXPECT_TRUE(Parse("=_xlfn.LET(x,1,x)").HasUnknownFunction());
  EXPECT_TRUE(Parse("=_xlfn.SUM(1)").HasUnknownFunction());
  // A volatile function counts even when nested in the arguments of one that is not.
  EXPECT_TRUE(Parse("=SUM(OFFSET(A1,1,1))").IsVolatile());
  EXPECT_TRUE(Parse("=foo(1)").HasUnknownFunction());
  EXPECT_TRUE(Parse("=TODAY()").IsVolatile());
  EXPECT_TRUE(Parse("=SUBTOTAL(9,A1:A3)").HasSubtotal());
  EXPECT_TRUE(Parse("=Sheet2!A1").HasSheetReferences());
  EXPECT_FALSE(Parse("=A1").HasSheetReferences());
}

// Positions count from 1 and include the "=", so the first character after it is 2. A text that
// ends too early is reported one past its end: =SUM(1,2 has 8 characters and gives 9. Wrong
// argument counts point at the function name, a bad range at its colon. In the last case the two
// bytes C3 A4 count as one character, which puts the parenthesis at 4, not 5.
TEST(FormulaTextTest, RefusesTextThatDoesNotParse) {
  const struct {
    const char* In;
    const char* Message;
  } cases[] = {
      {"=", "Invalid formula \"=\": empty formula at position 2"},
      {"=SUM(1,2", "Invalid formula \"=SUM(1,2\": missing closing parenthesis at position 9"},
      {"=1+", "Invalid formula \"=1+\": unexpected end of formula at position 4"},
      {"=1+2)", "Invalid formula \"=1+2)\": unexpected \")\" at position 5"},
      {"=\"abc", "Invalid formula \"=\"abc\": unterminated text at position 2"},
      {"=#FOO!", "Invalid formula \"=#FOO!\": unknown error value at position 2"},
      {"=ROUND(1)",
       "Invalid formula \"=ROUND(1)\": wrong number of arguments for ROUND at position 2"},
      {"=PI(1)", "Invalid formula \"=PI(1)\": wrong number of arguments for PI at position 2"},
      {"=1 2", "Invalid formula \"=1 2\": unexpected \"2\" at position 4"},
      {"=A1,B1", "Invalid formula \"=A1,B1\": unexpected \",\" at position 4"},
      {"=Sheet1!", "Invalid formula \"=Sheet1!\": invalid reference at position 9"},
      {"='Sheet 1'A1",
       "Invalid formula \"='Sheet 1'A1\": expected \"!\" after the sheet name at position 11"},
      {"={1,2;3}", "Invalid formula \"={1,2;3}\": array rows of different lengths at position 2"},
      {"={A1}", "Invalid formula \"={A1}\": invalid array constant at position 3"},
      {"=1@2", "Invalid formula \"=1@2\": unexpected character \"@\" at position 3"},
      {"=1.2.3", "Invalid formula \"=1.2.3\": invalid number at position 2"},
      // A range needs references at both ends: 1:2. would print as the rows 1:2.
      {"=1:2.", "Invalid formula \"=1:2.\": invalid range at position 3"},
      {"=A1:\"B2\"", "Invalid formula \"=A1:\"B2\"\": invalid range at position 4"},
      {"=Total:2", "Invalid formula \"=Total:2\": invalid range at position 7"},
      {"=\xC3\xA4+)", "Invalid formula \"=\xC3\xA4+)\": unexpected \")\" at position 4"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW_MSG(Parse(c.In), FormulaError, c.Message);
  }
  // The parentheses balance, so the only ground for refusing this text is how deeply it nests.
  std::string deep = "=";
  for (int i = 0; i < 200; ++i)
    deep += "(";
  deep += "1";
  for (int i = 0; i < 200; ++i)
    deep += ")";
  EXPECT_THROW(Parse(deep), FormulaError);
}

// E5 to F7 is two rows down and one column right: A1 becomes B3, $C3 becomes $C5 and D$4 becomes
// E$4. A reference pushed past any edge of the sheet turns into #REF!, while its neighbours in the
// formula survive. A range is lost whole when one corner leaves: A1:B2 moved up one row would
// start in row 0.
TEST(FormulaShiftTest, RelativePartsMoveAndAbsoluteStay) {
  const struct {
    const char* Formula;
    const char* From;
    const char* To;
    const char* Expected;
  } cases[] = {
      {"=A1+$B$2+$C3+D$4", "E5", "F7", "=B3+$B$2+$C5+E$4"},
      {"=SUM(A1:A4)", "A5", "A6", "=SUM(A2:A5)"},
      {"=SUM($A$1:A4)", "A5", "A9", "=SUM($A$1:A8)"},
      {"=A:A+1:1", "B2", "C3", "=B:B+2:2"},
      {"=Sheet2!A1", "B2", "B3", "=Sheet2!A2"},
      {"=A1", "B2", "A2", "=#REF!"},
      {"=A1", "B2", "B1", "=#REF!"},
      {"=$A1+A1", "B2", "A2", "=$A1+#REF!"},
      {"=SUM(A1:B2)", "C3", "C2", "=SUM(#REF!)"},
      {"=A1048576", "A1", "A2", "=#REF!"},
  };
  for (const auto& c : cases) {
    const Formula f = Parse(c.Formula, At(c.From));
    const Formula shifted = Shift(f, At(c.From), At(c.To));
    // Printed at the target; the source cell would give the relative parts a different address.
    EXPECT_EQ(Print(shifted, At(c.To)), c.Expected) << c.Formula << " " << c.From << "->" << c.To;
  }
  // A fill that keeps every reference on the sheet hands on the same formula.
  const Formula f = Parse("=A1*2", At("B1"));
  EXPECT_TRUE(Shift(f, At("B1"), At("B100000")).SameAs(f));
  // A #REF! made by a copy stays one when copied back.
  const Formula broken = Shift(f, At("B1"), At("A1"));
  EXPECT_EQ(Print(Shift(broken, At("A1"), At("B1")), At("B1")), "=#REF!*2");
}

TEST(FormulaAdjustTest, FollowsDeletedAndInsertedCells) {
  // Deletions take the first and last row or column: 3, 4 removes rows 3 and 4, and 2, 3 removes
  // columns B and C.
  const auto deleteRows = SheetChange::DeleteRows("Sheet1", 3, 4);
  const auto deleteCols = SheetChange::DeleteColumns("Sheet1", 2, 3);
  // A range follows a partial shift only if its full width lies in the shifted columns. A1:B10
  // loses two rows and becomes A1:B8, but A1:C10 stays, because column C does not move.
  const auto shiftUp = SheetChange::DeleteCellsShiftUp("Sheet1", {2, 1, 3, 2}); // A2:B3
  // Insertions take a position and a count: two new rows before row 3. A range around that point
  // grows (A1:A5 to A1:A7), one starting at it moves (A3:A4 to A5:A6), and one ending just above
  // it stays (A1:A2).
  const auto insertRows = SheetChange::InsertRows("Sheet1", 3, 2);
  const auto insertCols = SheetChange::InsertColumns("Sheet1", 2, 1);
  const auto insertDown = SheetChange::InsertCellsShiftDown("Sheet1", {2, 1, 2, 2}); // A2:B2
  const auto shiftLeft = SheetChange::DeleteCellsShiftLeft("Sheet1", {1, 2, 2, 2});  // B1:B2
  const struct {
    const SheetChange* Change;
    // The sheet the formula stands on, which is also what its unqualified references mean. In
    // Sheet2, Sheet1!A10 becomes A8 while the bare A10 stays. Sheet names match regardless of
    // case, as 'SHEET1' shows.
    const char* Sheet;
    const char* Cell; // before the change
    const char* Formula;
    const char* Expected; // at the cell's new place
  } cases[] = {
      // Whole rows deleted: references below move up, into the rows become #REF!,
      // ranges shrink; the formula's own cell moves too.
      {&deleteRows, "Sheet1", "H10", "=A5+A2+A3", "=A3+A2+#REF!"},
      {&deleteRows, "Sheet1", "H10", "=SUM(A1:A10)", "=SUM(A1:A8)"},
      {&deleteRows, "Sheet1", "H10", "=SUM(A3:A4)", "=SUM(#REF!)"},
      {&deleteRows, "Sheet1", "H10", "=SUM(A4:A6)", "=SUM(A3:A4)"},
      {&deleteRows, "Sheet1", "H10", "=SUM($A$2:$A$3)", "=SUM($A$2:$A$2)"},
      {&deleteRows, "Sheet1", "H10", "=SUM(A:A)+SUM(5:6)", "=SUM(A:A)+SUM(3:4)"},
      {&deleteRows, "Sheet1", "H1", "=H10", "=H8"},
      {&deleteRows, "Sheet2", "A1", "=Sheet1!A10+A10", "=Sheet1!A8+A10"},
      {&deleteRows, "Sheet2", "A1", "='SHEET1'!A4", "='SHEET1'!#REF!"},
      // Whole columns.
      {&deleteCols, "Sheet1", "H1", "=A1+B1+D1+$E$1", "=A1+#REF!+B1+$C$1"},
      {&deleteCols, "Sheet1", "H1", "=SUM(A1:E1)+SUM(B:C)+SUM(C:D)",
       "=SUM(A1:C1)+SUM(#REF!)+SUM(B:B)"},
      // Cells deleted with shift up: only the rectangle's columns move.
      {&shiftUp, "Sheet1", "H1", "=A5+C5+B2", "=A3+C5+#REF!"},
      {&shiftUp, "Sheet1", "H1", "=SUM(A1:B10)", "=SUM(A1:B8)"},
      {&shiftUp, "Sheet1", "H1", "=SUM(A1:C10)", "=SUM(A1:C10)"},
      {&shiftUp, "Sheet1", "H1", "=SUM(A:A)", "=SUM(A:A)"},
      {&shiftUp, "Sheet1", "A6", "=A5+C5", "=A3+C5"},
      {&shiftUp, "Sheet1", "C6", "=A5", "=A3"},
      // Insertions move and grow.
      {&insertRows, "Sheet1", "H10", "=A2+A3+SUM(A1:A5)+SUM(A3:A4)+SUM(A1:A2)",
       "=A2+A5+SUM(A1:A7)+SUM(A5:A6)+SUM(A1:A2)"},
      {&insertCols, "Sheet1", "H1", "=A1+B1+SUM(A1:C1)", "=A1+C1+SUM(A1:D1)"},
      {&insertDown, "Sheet1", "H1", "=A2+B5+C2+SUM(A1:B3)", "=A3+B6+C2+SUM(A1:B4)"},
      {&insertRows, "Sheet1", "A1", "=A1048576", "=#REF!"},
      // Cells deleted with shift left.
      {&shiftLeft, "Sheet1", "H9", "=C1+C3+B2", "=B1+C3+#REF!"},
  };
  for (const auto& c : cases) {
    const CellAddress cell = At(c.Cell);
    const Formula f = Parse(c.Formula, cell);
    const Formula adjusted = Adjust(f, *c.Change, c.Sheet, cell);
    // MoveCell knows only the address, so the sheet must be checked first: a formula on another
    // sheet stays where it is. Its result is empty for a deleted cell, so no case may place its
    // formula inside the deleted cells.
    const CellAddress now = c.Change->IsOnSheet(c.Sheet) ? *MoveCell(*c.Change, cell) : cell;
    EXPECT_EQ(Print(adjusted, now), c.Expected) << c.Formula << " in " << c.Sheet << "!" << c.Cell;
  }
}

// Formulas of relative references near a change, where only some of their references
// keep their offsets: each must read as the cells it referred to now stand.
TEST(FormulaAdjustTest, RelativeFormulasAtTheEdgesOfAChange) {
  auto growing = SheetChange::InsertCellsShiftDown("Sheet1", {5, 1, 6, 2}); // A5:B6
  // With this set, a range that ends directly above the inserted cells takes them in: A1:A4
  // becomes A1:A6. B1:B3 ends a row earlier and stays.
  growing.GrowRangesEndingBefore = true;
  const auto insertRows = SheetChange::InsertRows("Sheet1", 5, 2);
  const auto shiftUp = SheetChange::DeleteCellsShiftUp("Sheet1", {2, 1, 3, 2}); // A2:B3
  const struct {
    const SheetChange* Change;
    const char* Cell; // before the change
    const char* Formula;
    // In the second case the formula moves from A10 to A12. A5 moves along to A7 and keeps its
    // offset of five rows, but A4 stays put, so its offset must grow from six rows to eight. At
    // the sheet's end, A1048574 just reaches the last row, while A1048575 would land on 1048577
    // and is lost.
    const char* Expected; // at the cell's new place
  } cases[] = {
      {&growing, "A10", "=SUM(A5:A9)*B7", "=SUM(A7:A11)*B9"},
      {&growing, "A10", "=A4+A5", "=A4+A7"},
      {&growing, "A10", "=A5+C5", "=A7+C5"},
      {&growing, "A3", "=SUM(A1:A4)", "=SUM(A1:A6)"},
      {&growing, "A2", "=A3+SUM(B1:B3)", "=A3+SUM(B1:B3)"},
      {&growing, "C10", "=A5", "=A7"},
      {&growing, "C10", "=C5+D20", "=C5+D20"},
      {&growing, "C3", "=SUM(A1:B4)", "=SUM(A1:B6)"},
      {&insertRows, "A1048570", "=A1048575", "=#REF!"},
      {&insertRows, "A1048570", "=A1048574", "=A1048576"},
      {&shiftUp, "A6", "=A5+B4", "=A3+B2"},
      {&shiftUp, "A6", "=A5+B3", "=A3+#REF!"},
      {&shiftUp, "A6", "=A5+C4", "=A3+C4"},
      {&shiftUp, "A1", "=SUM(A1:B4)", "=SUM(A1:B2)"},
  };
  for (const auto& c : cases) {
    const CellAddress cell = At(c.Cell);
    const Formula f = Parse(c.Formula, cell);
    const Formula adjusted = Adjust(f, *c.Change, "Sheet1", cell);
    EXPECT_EQ(Print(adjusted, *MoveCell(*c.Change, cell)), c.Expected)
        << c.Formula << " in " << c.Cell;
  }
}

TEST(FormulaAdjustTest, UnaffectedFormulasAndSharedResultsAreReused) {
  // The deleted cells are A5:J5. Column K lies outside them, so the formulas stay in place and
  // only what they refer to in column A moves. One adjuster serves all the calls, which lets cells
  // with the same outcome share a result.
  FormulaAdjuster adjuster(SheetChange::DeleteCellsShiftUp("Data", {5, 1, 5, 10}));
  // A column filled down with =A{row}*2 in K: K1..K4 keep their formula, K5 loses its
  // reference, K6.. refer one row up and share one new formula.
  const Formula filled = Parse("=A1*2", At("K1"));
  // The one filled formula is passed for different cells; the cell argument decides which row of
  // column A it means.
  EXPECT_TRUE(adjuster.Adjust(filled, "Data", At("K3")).SameAs(filled));
  EXPECT_EQ(Print(adjuster.Adjust(filled, "Data", At("K5")), At("K5")), "=#REF!*2");
  const Formula k6 = adjuster.Adjust(filled, "Data", At("K6"));
  const Formula k7 = adjuster.Adjust(filled, "Data", At("K7"));
  EXPECT_TRUE(k6.SameAs(k7));
  EXPECT_EQ(Print(k7, At("K7")), "=A6*2");
  // Another sheet without sheet references is untouched.
  EXPECT_TRUE(adjuster.Adjust(filled, "Other", At("K7")).SameAs(filled));
}

TEST(FormulaAdjustTest, RangesAndFreeTexts) {
  const auto deleteRows = SheetChange::DeleteRows("Sheet1", 3, 4);
  EXPECT_EQ(AdjustRange({1, 1, 10, 2}, deleteRows), (CellRect{1, 1, 8, 2}));
  // A range deleted entirely has no place left, and the result is empty rather than an empty
  // rectangle.
  EXPECT_EQ(AdjustRange({3, 1, 4, 2}, deleteRows), std::nullopt);
  EXPECT_EQ(AdjustRange({5, 1, 6, 2}, deleteRows), (CellRect{3, 1, 4, 2}));
  EXPECT_EQ(MoveCell(deleteRows, {3, 1}), std::nullopt);
  EXPECT_EQ(MoveCell(deleteRows, {9, 1}), (CellAddress{7, 1}));
  // Inserting a row at the top pushes the last row off the sheet, so its cell has no new place
  // either.
  EXPECT_EQ(MoveCell(SheetChange::InsertRows("S", 1, 1), {kMaxRows, 1}), std::nullopt);

  // Text keeps its form: with or without the leading "=", it comes back the same way.
  EXPECT_EQ(AdjustFormulaText("Sheet1!$A$1:$A$10", deleteRows, "Sheet1"), "Sheet1!$A$1:$A$8");
  EXPECT_EQ(AdjustFormulaText("=Sheet1!$B$3", deleteRows, "Sheet2"), "=Sheet1!#REF!");
  EXPECT_EQ(AdjustFormulaText("=Other!$B$3", deleteRows, "Sheet1"), "=Other!$B$3");
  EXPECT_EQ(AdjustFormulaText("=$B$9", deleteRows, "Sheet1"), "=$B$7");
  // Text that does not parse is returned unchanged instead of throwing.
  EXPECT_EQ(AdjustFormulaText("not a (formula", deleteRows, "Sheet1"), "not a (formula");
}

TEST(FormulaTest, UnparsedFormulasAreKeptVerbatim) {
  const Formula f = Formula::Unparsed("=Table1[[#This Row],[Amount]]");
  EXPECT_TRUE(f.IsUnparsed());
  EXPECT_EQ(Print(f, {}), "=Table1[[#This Row],[Amount]]");
  // The deleted row lies above the formula's cell, yet a formula held as plain text has no
  // references to adjust and is handed back as it is.
  EXPECT_TRUE(Adjust(f, SheetChange::DeleteRows("S", 1, 1), "S", {5, 5}).SameAs(f));
}

TEST(FormulaTest, ReferencesResolveAtTheCell) {
  // References come in the order they are written. A whole column spans row 1 to the last row, an
  // unqualified reference has an empty sheet name, and #REF! is still listed but marked as not
  // valid.
  const auto refs = References(Parse("=SUM(A1:B2)+Data!C:C+Data!#REF!", At("C3")), At("C3"));
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0].Rect, (CellRect{1, 1, 2, 2}));
  EXPECT_EQ(refs[0].Sheet, "");
  EXPECT_EQ(refs[1].Sheet, "Data");
  EXPECT_EQ(refs[1].Rect, (CellRect{1, 3, kMaxRows, 3}));
  EXPECT_FALSE(refs[2].Valid);
  // Both refer to the cell one row up and one column left, so the formulas are equal although
  // their texts differ.
  EXPECT_EQ(Parse("=A1+1", At("B2")), Parse("=B2+1", At("C3")));
}

} // namespace
} // namespace tabulon::spreadsheet::formula
