// Tag search and replace through the component: the operations refuse to run with
// nothing open, and long values either arrive whole or leave their tag and an alert.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "report/report_test_support.h"
#include "support/expect_throw.h"
#include "template/template_test_support.h"

namespace tabulon {
namespace {

using testing::SheetTest;

// Follows the operation's name directly in each expected message, hence the leading colon and
// space.
const char* const NotOpen = ": You must open Template first (by calling Parse or by calling "
                            "OpenTemplate+xParse or OpenBlankSheet)";

// Every operation on the sheet, with the name its error carries.
std::vector<std::pair<const char*, std::function<void(TTabulon&)>>> SheetOperations() {
  // Static, so the lambdas for ParseDataset and ParseAgg can name it without a capture, and so it
  // outlives this call, as the returned functions do.
  static MemoryDataset ds;
  // Out arguments. Each lambda that uses them captures its own copies by value, since references
  // would dangle once this function returns, and is mutable so that the copies can be written to.
  int c = 0, r = 0, p = 0, n = 0;
  std::string inner;
  return {
      {"GetBottomRightCell", [=](TTabulon& t) mutable { t.GetBottomRightCell(c, r); }},
      {"FindInWholeDoc", [=](TTabulon& t) mutable { t.FindInWholeDoc("<#X>", c, r); }},
      {"FindInWholeDoc2",
       [=](TTabulon& t) mutable { t.FindInWholeDoc2("<#", ">", c, r, inner, p, n); }},
      {"FindInCell2", [=](TTabulon& t) mutable { t.FindInCell2("<#", ">", 1, 1, inner, p, n); }},
      {"FindInRange2",
       [=](TTabulon& t) mutable { t.FindInRange2(nullptr, "<#", ">", c, r, inner, p, n); }},
      {"ReplaceInWholeDoc", [](TTabulon& t) { t.ReplaceInWholeDoc("<#X>", "x", false); }},
      {"GetPoolText", [](TTabulon& t) { t.GetPoolText(); }},
      {"ParseDataset", [](TTabulon& t) { t.ParseDataset(&ds, "<#DS.", ">"); }},
      {"ParseAgg", [](TTabulon& t) { t.ParseAgg(&ds, "<#DS.", ">"); }},
      {"ParseFoundTags", [](TTabulon& t) { t.ParseFoundTags(); }},
      {"ParseConditions", [](TTabulon& t) { t.ParseConditions(); }},
      {"ParseConditionAt", [](TTabulon& t) { t.ParseConditionAt(1, 1); }},
      {"xGetSplitPosition", [](TTabulon& t) { t.xGetSplitPosition(nullptr); }},
      {"GetSplitPosition", [](TTabulon& t) { t.GetSplitPosition(); }},
      {"ParseSplit", [](TTabulon& t) { t.ParseSplit(); }},
  };
}

// The state goes into the trace beside the operation's name, because the same list runs several
// times on one component.
void ExpectEveryOperationRefused(TTabulon& t, const std::string& state) {
  for (const auto& [name, operation] : SheetOperations()) {
    SCOPED_TRACE(state + ": " + name);
    EXPECT_THROW_MSG(operation(t), Error, std::string(name) + NotOpen);
  }
  // Unlike GetPoolText in the list above, this call answers with an empty string instead of
  // raising.
  EXPECT_EQ(t.xGetPoolText("DATAPOOL"), "") << state;
  // ReplaceInRange never raises, whatever it is given.
  t.ReplaceInRange("<#X>", "x", false, nullptr);
}

// Four states with nothing open, reached in turn on one component: new, after Reset, after
// CloseExcel and after Preview. The steps between also show that it can open a sheet again after
// each refusal.
TEST(NothingOpen, EveryOperationOnTheSheetRaisesTheComponentsError) {
  testing::ScratchFolder dir("nothing-open");
  const std::string viewer = dir.File("viewer.sh");
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before it is made executable.
  std::ofstream(viewer) << "#!/bin/sh\nexit 0\n";
  ::chmod(viewer.c_str(), 0700);
  testing::ScopedEnv env("TABULON_VIEWER", viewer.c_str());
  testing::ScopedEnv tmp("TMPDIR", dir.Str().c_str());

  // Declared after the folder and the environment settings, so it is destroyed before them.
  TTabulon t;
  t.SetKeepServiceExcelInstanceInMemory(false);
  t.SetTemporaryPath(dir.Str());
  ExpectEveryOperationRefused(t, "new component");
  t.OpenBlankSheet();
  t.Reset();
  ExpectEveryOperationRefused(t, "after Reset");
  t.OpenBlankSheet();
  t.CloseExcel();
  ExpectEveryOperationRefused(t, "after CloseExcel");

  // Preview gets a template from disk: a one-cell sheet is saved, then released by Reset before
  // its path becomes the Filename.
  const std::string templ = dir.File("t.xlsx");
  t.OpenBlankSheet();
  t.SheetTmpl->Cells()->Item(1, 1)->SetValue(Variant("x"));
  t.SaveDoc(templ);
  t.Reset();
  t.SetFilename(templ);
  // Takes t.Excel right after Preview returns and holds it to the end of the test, through the
  // refusals checked below.
  const automation::ApplicationPtr shown = [&] {
    t.Preview();
    return t.Excel;
  }();
  ExpectEveryOperationRefused(t, "after Preview");
}

class LongValues : public SheetTest {
protected:
  void SetUp() override {
    SheetTest::SetUp();
    T.OnAlert = [this](TTabulon&, const std::string& message) { Alerts.push_back(message); };
  }
  // Filled by OnAlert in the order raised. A test that runs several cases has to clear it between
  // them.
  std::vector<std::string> Alerts;
};

TEST_F(LongValues, ArriveWholeUpToTheCellLimitOrLeaveTheTag) {
  struct Case {
    const char* what;
    int length; // of the value
    bool singlePiece;
    // Whether the first cell can hold the value plus its 5 characters: 32762 + 5 = 32767 fits,
    // 32763 + 5 = 32768 does not.
    bool fits;
  } cases[] = {
      // "ab " and " c" around the tag take 5 of the cell's 32767 characters.
      {"pieces, filling the cell", 32767 - 5, false, true},
      {"pieces, one character too many", 32767 - 4, false, false},
      {"pieces, fits only without the marker", 32767 - 8, false, true},
      {"one piece of 300", 300, true, true},
      {"one piece, filling the cell", 32767 - 5, true, true},
      {"one piece, beyond the cell", 40000, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Alerts.clear();
    const std::string value(static_cast<std::size_t>(c.length), 'v');
    Set(1, 1, "ab <#LONG> c");
    Set(2, 1, "<#LONG>");
    T.ReplaceInWholeDoc("<#LONG>", value, c.singlePiece);
    if (c.fits) {
      EXPECT_EQ(Text(1, 1), "ab " + value + " c");
      EXPECT_EQ(Text(2, 1), value);
      EXPECT_TRUE(Alerts.empty());
    } else {
      // All or nothing: a value of 32763 characters would fit the second cell, where the tag
      // stands alone, yet that cell keeps its tag too, and one alert names the first cell.
      EXPECT_EQ(Text(1, 1), "ab <#LONG> c");
      EXPECT_EQ(Text(2, 1), "<#LONG>");
      ASSERT_EQ(Alerts.size(), 1u);
      EXPECT_EQ(Alerts[0],
                "Replace: the text of Sheet1!A1 would exceed the limit of 32767 characters");
    }
    // Checked after both outcomes, since a refused replacement must not leave its marker in a cell
    // either.
    int col = 0;
    int row = 0;
    EXPECT_FALSE(T.FindInWholeDoc("(xltmp", col, row)) << "a marker was left behind";
  }
}

TEST_F(LongValues, PiecesCutBetweenCharactersAndAValueNoCellHoldsChangesNothing) {
  // 1,001 characters of two, three and one bytes: the pieces end inside none of them.
  std::string value;
  // Each round adds 2 + 3 + 1 = 6 bytes. The literal is split before the a because a hex escape
  // takes in every hex digit that follows it.
  for (int i = 0; i < 333; ++i)
    value += "\xC3\xA9\xE2\x82\xAC"
             "a";
  value += "z";
  Set(1, 1, "<#LONG> and <#LONG>");
  Set(1, 2, "kept");
  T.ReplaceInWholeDoc("<#LONG>", value, false);
  EXPECT_EQ(Text(1, 1), value + " and " + value);
  // The value is 1,048,576 bytes, far over the cell limit, but no cell has this tag, so nothing
  // changes and no alert comes.
  T.ReplaceInWholeDoc("<#NONE>", std::string(1 << 20, 'n'), false);
  EXPECT_EQ(Text(1, 1), value + " and " + value);
  EXPECT_EQ(Text(1, 2), "kept");
  EXPECT_TRUE(Alerts.empty());
}

TEST_F(LongValues, SinglePieceCustomTagTakesMoreThan255Characters) {
  const std::string value(1000, 'x');
  T.CustTagValues() = StringList{"NOTE=" + value};
  Set(1, 1, "<##NOTE>");
  Set(2, 1, "[<#NOTE>]");
  // xParse works on the sheet already open, where the two tags were just set.
  T.xParse();
  EXPECT_EQ(Text(1, 1), value);
  EXPECT_EQ(Text(2, 1), "[" + value + "]");
}

} // namespace
} // namespace tabulon
