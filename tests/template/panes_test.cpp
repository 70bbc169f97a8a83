// The split tag and the frozen panes.
#include <gtest/gtest.h>

#include <string>

#include "template/template_test_support.h"

namespace tabulon {
namespace {

using testing::SheetTest;

// Split positions are read from the active window, so the sheet under test has to be the active
// one.
class Panes : public SheetTest {
protected:
  automation::WindowPtr Window() { return T.Excel->ActiveWindow(); }
};

// The tag's cell is the first one that scrolls: a tag in row 2, column 4 freezes 1 row and 3
// columns. Without its close the tag text still goes, but nothing is frozen.
TEST_F(Panes, SplitTagFreezesAboveAndLeftOfItsCell) {
  struct Case {
    int row, col;
    const char* cell;
    const char* after;
    bool frozen;
  } cases[] = {
      {3, 3, "<#SPLIT>", "", true},
      {2, 4, "Amounts <#split>", "Amounts ", true},
      {5, 2, "<#SpLiT> here", " here", true},
      {4, 1, "no close <#SPLIT", "no close ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    T.SetMaxSheets(0); // nothing but the steps called here
    T.OpenBlankSheet();
    Sheet = T.SheetTmpl;
    Set(1, 1, "caption");
    Set(c.row, c.col, c.cell);
    // The sheet's run state is started anew, then GetSplitPosition looks for the tag, and only
    // then can ParseSplit act on what was found.
    T.RunState().StartSheet();
    EXPECT_EQ(T.GetSplitPosition(), c.frozen);
    T.ParseSplit();
    EXPECT_EQ(Text(c.row, c.col), c.after);
    EXPECT_EQ(Window()->FreezePanes(), c.frozen);
    if (c.frozen) {
      EXPECT_EQ(Window()->SplitRow(), c.row - 1);
      EXPECT_EQ(Window()->SplitColumn(), c.col - 1);
    }
  }
}

TEST_F(Panes, TheDriverFreezesAfterEveryOtherStepAndTheLastFoundTagWins) {
  // The split tag in row 4 exists only once the custom tag step has replaced WHERE, so the search
  // for it must come later. Row 4, column 2 then gives 3 rows and 1 column.
  T.CustTagValues() = StringList{"WHERE=<#SPLIT>"};
  Set(1, 1, "title");
  Set(4, 2, "<#WHERE>");
  Set(6, 3, "second <#SPLIT>");
  T.SetSteps(TKdSteps{rs10_CustTagValues});
  T.xParse();
  // One split tag is taken per sheet; the other stays as text.
  EXPECT_EQ(Text(4, 2), "");
  EXPECT_EQ(Text(6, 3), "second <#SPLIT>");
  T.SheetTmpl->Activate();
  EXPECT_TRUE(Window()->FreezePanes());
  EXPECT_EQ(Window()->SplitRow(), 3);
  EXPECT_EQ(Window()->SplitColumn(), 1);
}

TEST_F(Panes, ASheetWithoutSplitTagKeepsItsPanes) {
  Set(1, 1, "text");
  T.xParse();
  EXPECT_FALSE(Window()->FreezePanes());
}

} // namespace
} // namespace tabulon
