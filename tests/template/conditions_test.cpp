// Conditional blocks in cell mode and whole-row mode, conditions read as whole numbers,
// and markers that are missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "template/template_test_support.h"

namespace tabulon {
namespace {

using testing::SheetTest;

// Each test writes marker and data rows, runs T.ParseConditions and reads the sheet back.
// Column(col, n) joins the texts of the first n cells with bars, so bars at the end stand for
// cells emptied by the move up: "then|" is two cells, the second one empty.
class Conditions : public SheetTest {
protected:
  // Writes rows from row 1 down, one text per column (nullptr leaves the cell empty).
  void Rows(const std::vector<std::vector<const char*>>& rows) {
    // An empty inner list leaves its row as it was, so a test can set a row by other means first
    // and add the rest with Rows.
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        if (rows[r][c] != nullptr)
          Set(static_cast<int>(r) + 1, static_cast<int>(c) + 1, rows[r][c]);
      }
    }
  }
};

// The condition 2 keeps the then cells, so B1, B4, B5 and B6 go and B7 moves up by four to B3.
// Columns A and C must not move at all.
TEST_F(Conditions, CellModeRemovesCellsOfTheBlockColumnsOnly) {
  Rows({{"a1", "%IF 2 %THEN", "c1"},
        {"a2", "then 1", "c2"},
        {"a3", "then 2", "c3"},
        {"a4", "%ELSE", "c4"},
        {"a5", "else", "c5"},
        {"a6", "%ENDIF", "c6"},
        {"a7", "below", "c7"}});
  T.ParseConditions();
  EXPECT_EQ(Column(1, 7), "a1|a2|a3|a4|a5|a6|a7");
  EXPECT_EQ(Column(2, 7), "then 1|then 2|below||||");
  EXPECT_EQ(Column(3, 7), "c1|c2|c3|c4|c5|c6|c7");
}

// With the marker in column A and no %THEN, rows 1, 2, 3 and 5 go entirely: row 4 becomes row 1
// and row 6 becomes row 2. Column B proves it by moving along.
TEST_F(Conditions, ColumnAWithoutThenRemovesWholeRows) {
  Rows({{"%IF 0", "x"},
        {"then", "t"},
        {"%ELSE", "x"},
        {"else", "e"},
        {"%ENDIF", "x"},
        {"below", "b"}});
  T.ParseConditions();
  EXPECT_EQ(Column(1, 3), "else|below|");
  EXPECT_EQ(Column(2, 3), "e|b|");
}

// %THEN in D1 makes the block B to D, so d moves from D2 to D1 while column E, just outside, keeps
// its five cells.
TEST_F(Conditions, ThenInTheStartRowWidensTheBlock) {
  Rows({{"x", "%IF 1", "", "%THEN", "y"},
        {"x", "b", "c", "d", "y"},
        {"x", "%ELSE", nullptr, nullptr, "y"},
        {"x", "e", "e", "e", "y"},
        {"x", "%ENDIF", nullptr, nullptr, "y"}});
  T.ParseConditions();
  EXPECT_EQ(Column(2, 2), "b|");
  EXPECT_EQ(Column(4, 2), "d|");
  EXPECT_EQ(Column(5, 5), "y|y|y|y|y");
}

// Keywords match in either case and a plus sign is accepted. Zero, negatives, fractions, words, a
// missing number and one beyond 32 bits all choose the else rows.
TEST_F(Conditions, OnlyPositiveWholeNumbersKeepTheThenRows) {
  struct Case {
    const char* start;
    bool then;
  } cases[] = {
      {"%IF 1 %THEN", true},
      {"%IF 2 %THEN", true},
      {"%if 3 %then", true},
      {"%IF +4 %THEN", true},
      {"%IF 0 %THEN", false},
      {"%IF -1 %THEN", false},
      {"%IF 1.5 %THEN", false},
      {"%IF YES %THEN", false},
      {"%IF1 %THEN", false},
      {"%IF  %THEN", false},
      {"%IF 99999999999 %THEN", false},
  };
  for (const Case& c : cases) {
    // The cases share one sheet, so leftovers of the last one have to go first.
    Sheet->Cells()->Clear();
    Rows({{nullptr, c.start},
          {nullptr, "then"},
          {nullptr, "%else"},
          {nullptr, "else"},
          {nullptr, "%EndIf"}});
    T.ParseConditions();
    EXPECT_EQ(Column(2, 2), std::string(c.then ? "then" : "else") + "|") << c.start;
  }
}

// An unclosed block keeps all its rows and says so, naming its start cell.
TEST_F(Conditions, MissingMarkersRemoveOnlyTheStartRow) {
  std::vector<std::string> alerts;
  T.OnAlert = [&](TTabulon&, const std::string& message) { alerts.push_back(message); };
  struct Case {
    std::vector<const char*> column;
    const char* after;
    const char* alert;
  } cases[] = {
      {{"%IF 0 %THEN", "then", "%ENDIF"},
       "then|%ENDIF|",
       "Sheet1!B1: the %IF has no %ELSE below it in its columns, so only its own row was "
       "removed and the rows of both groups stay"},
      {{"%IF 1 %THEN", "then", "%ELSE", "else"},
       "then|%ELSE|else|",
       "Sheet1!B1: the %IF has no %ENDIF below its %ELSE in its columns, so only its own row "
       "was removed and the rows of both groups stay"},
      {{"%IF 1 %THEN", "then", "%ELSE", "else", "%ENDIF"}, "then||||", nullptr},
  };
  for (const Case& c : cases) {
    Sheet->Cells()->Clear();
    // Alerts pile up over the cases unless emptied, and the check below compares the whole list.
    alerts.clear();
    for (std::size_t r = 0; r < c.column.size(); ++r)
      Set(static_cast<int>(r) + 1, 2, c.column[r]);
    T.ParseConditions();
    EXPECT_EQ(Column(2, static_cast<int>(c.column.size())), c.after);
    EXPECT_EQ(alerts, c.alert ? std::vector<std::string>{c.alert} : std::vector<std::string>{})
        << c.after;
  }
}

TEST_F(Conditions, ConditionComesFromTheDisplayedText) {
  Set(1, 1, "2");
  Set(1, 2, "=\"%IF \"&A1&\" %THEN\"");
  // The empty first list keeps row 1, where the formula shows "%IF 2 %THEN" from the 2 in A1.
  Rows({{}, {nullptr, "then"}, {nullptr, "%ELSE"}, {nullptr, "else"}, {nullptr, "%ENDIF"}});
  T.ParseConditions();
  EXPECT_EQ(Column(2, 2), "then|");
}

TEST_F(Conditions, ABlockReachingTheLastColumnStaysOnTheSheet) {
  // Without %THEN the block runs to the last used column, here the sheet's last.
  Set(10, 16384, "far right");
  Rows({{nullptr, "%IF 1"},
        {nullptr, "then"},
        {nullptr, "%ELSE"},
        {nullptr, "else"},
        {nullptr, "%ENDIF"}});
  // Four cells go from columns B to XFD, so the text in row 10 of the last column has to arrive in
  // row 6.
  T.ParseConditions();
  EXPECT_EQ(Column(2, 2), "then|");
  EXPECT_EQ(Text(6, 16384), "far right") << "it moved up with the four removed rows";
}

TEST_F(Conditions, ReferencesFollowTheRemovedRows) {
  struct Case {
    const char* start;
    const char* sum;
    const char* below;
  } cases[] = {
      // start, else row, else-rows and end row go: B8 moves up by four
      {"%IF 1 %THEN", "=SUM(B1:B4)", "=B4"},
      // start, end row, else row and then-rows go: also four
      {"%IF 0 %THEN", "=SUM(B1:B4)", "=B4"},
  };
  for (const Case& c : cases) {
    Sheet->Cells()->Clear();
    Rows({{nullptr, c.start},
          {nullptr, "then"},
          {nullptr, "%ELSE"},
          {nullptr, "else"},
          {nullptr, "%ENDIF"}});
    Set(8, 2, "x");
    // The formulas stand in column D, outside the block, so they stay in rows 10 and 11 while
    // their references shrink. B1:B8 loses four of its eight cells and becomes B1:B4, even though
    // B1 itself is among the removed.
    Set(10, 4, "=SUM(B1:B8)");
    Set(11, 4, "=B8");
    T.ParseConditions();
    EXPECT_EQ(Formula(10, 4), c.sum) << c.start;
    EXPECT_EQ(Formula(11, 4), c.below) << c.start;
    EXPECT_EQ(Text(4, 2), "x") << c.start;
  }
}

TEST_F(Conditions, BlocksOneAfterTheOtherAreEachResolved) {
  Rows({{nullptr, "%IF 1 %THEN"},
        {nullptr, "one"},
        {nullptr, "%ELSE"},
        {nullptr, "not one"},
        {nullptr, "%ENDIF"},
        {nullptr, "%IF 0 %THEN"},
        {nullptr, "two"},
        {nullptr, "%ELSE"},
        {nullptr, "not two"},
        {nullptr, "%ENDIF"}});
  // One call resolves both. Removing four cells of the first block lifts the second from rows 6 to
  // 10 up to rows 2 to 6, so its markers must be found where they are after the move.
  T.ParseConditions();
  EXPECT_EQ(Column(2, 3), "one|not two|");
}

} // namespace
} // namespace tabulon
