// Tag search and replace, the pool text and the parse driver on workbooks set up in code
// in the embedded spreadsheet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/report_test_support.h"
#include "report/service_instance.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/report/tabulon.h"
#include "tabulon/util/strings.h"

namespace tabulon {
namespace {

using testing::AddTextBox;
using testing::ShapeNames;

// Shows the working pool text, which the component keeps to itself.
class TTabulonProbe : public TTabulon {
public:
  using TTabulon::Temp_pool;
};

class SheetRun : public ::testing::Test {
protected:
  void SetUp() override {
    T.SetKeepServiceExcelInstanceInMemory(false);
    T.OpenBlankSheet();
    Sheet = T.SheetTmpl;
  }
  void TearDown() override { T.Reset(); }

  void Set(int row, int col, const std::string& text) {
    Sheet->Cells()->Item(row, col)->SetValue(Variant(text));
  }
  std::string Text(int row, int col) { return Sheet->Cells()->Item(row, col)->Text(); }
  std::string Text(const automation::WorksheetPtr& sheet, int row, int col) {
    return sheet->Cells()->Item(row, col)->Text();
  }

  TTabulonProbe T;
  automation::WorksheetPtr Sheet;
};

TEST_F(SheetRun, FindInCell2CutsTheDelimitersOut) {
  struct Case {
    const char* cell;
    const char* open;
    const char* close;
    bool found;
    const char* inner;
    int pos;
    int length;
    const char* after;
  } cases[] = {
      {"Total <#amount> EUR", "<#", ">", true, "amount", 7, 6, "Total amount EUR"},
      {"Total <#AMOUNT> EUR", "<#amount", ">", true, "", 7, 0, "Total  EUR"},
      {"a <#b c", "<#", ">", false, "", 0, 0, "a b c"},
      {"x <#TABLE:orders", "<#table:", "", true, "", 3, 8, "x orders"},
      {"Größe <#maß> €", "<#", ">", true, "maß", 7, 3, "Größe maß €"},
      {"nothing here", "<#", ">", false, "", 0, 0, "nothing here"},
  };
  for (const Case& c : cases) {
    Set(2, 3, c.cell);
    std::string inner = "unset";
    int pos = 0;
    int length = 0;
    EXPECT_EQ(T.FindInCell2(c.open, c.close, 3, 2, inner, pos, length), c.found) << c.cell;
    if (c.found) {
      EXPECT_EQ(inner, c.inner) << c.cell;
      EXPECT_EQ(pos, c.pos) << c.cell;
      EXPECT_EQ(length, c.length) << c.cell;
    }
    EXPECT_EQ(Text(2, 3), c.after) << c.cell;
  }
}

TEST_F(SheetRun, FindInWholeDocSearchesOneBeyondTheUsedArea) {
  int col = 0;
  int row = 0;
  Set(1, 1, "only <#tag> here");
  EXPECT_TRUE(T.FindInWholeDoc("<#TAG>", col, row));
  EXPECT_EQ(col, 1);
  EXPECT_EQ(row, 1);
  EXPECT_FALSE(T.FindInWholeDoc("<#other>", col, row));

  Set(4, 3, "second <#other>");
  EXPECT_TRUE(T.FindInWholeDoc("<#other>", col, row));
  EXPECT_EQ(col, 3);
  EXPECT_EQ(row, 4);

  std::string inner;
  int pos = 0;
  int length = 0;
  EXPECT_TRUE(T.FindInWholeDoc2("<#oth", ">", col, row, inner, pos, length));
  EXPECT_EQ(inner, "er");
  EXPECT_EQ(Text(4, 3), "second er");
  EXPECT_FALSE(T.FindInWholeDoc2("<#missing", ">", col, row, inner, pos, length));
}

TEST_F(SheetRun, ReplaceInWholeDocPutsLongValuesInWhole) {
  std::string longValue;
  for (int i = 0; i < 500; ++i)
    longValue += static_cast<char>('a' + i % 26);
  Set(1, 1, "<#LONG>");
  Set(3, 2, "before <#long> after");
  Set(5, 1, "<#GONE>!");
  Set(6, 1, "=\"<#NAME>\"&\"x\"");
  T.ReplaceInWholeDoc("<#Long>", longValue, false);
  T.ReplaceInWholeDoc("<#gone>", "", false);
  T.ReplaceInWholeDoc("<#NAME>", "Smith", false);
  EXPECT_EQ(Text(1, 1), longValue);
  EXPECT_EQ(Text(3, 2), "before " + longValue + " after");
  EXPECT_EQ(Text(5, 1), "!");
  EXPECT_EQ(Sheet->Cells()->Item(6, 1)->Formula(), "=\"Smith\"&\"x\"");
  int col = 0;
  int row = 0;
  EXPECT_FALSE(T.FindInWholeDoc("(xltmp", col, row)) << "a marker was left behind";
}

TEST_F(SheetRun, CustomTagsTakeTheFirstValueOfTheirName) {
  T.CustTagValues() = StringList{"NAME=Smith", "name=Other", "ADDR=Line 1\r\nLine 2\rLine 3",
                                 "no equals sign", "=for the empty name"};
  Set(1, 1, "Dear <#NAME>,");
  Set(2, 1, "<#name>/<#Name>");
  Set(3, 1, "<#ADDR>");
  Set(4, 1, "<##addr>");
  Set(5, 1, "<#>");
  Set(6, 1, "<##>");
  Set(7, 1, "<#OTHER> stays");
  T.xParse();
  EXPECT_EQ(Text(1, 1), "Dear Smith,");
  EXPECT_EQ(Text(2, 1), "Smith/Smith");
  EXPECT_EQ(Text(3, 1), "Line 1\nLine 2\nLine 3");
  EXPECT_EQ(Text(4, 1), "Line 1\nLine 2\nLine 3");
  EXPECT_EQ(Text(5, 1), "for the empty name");
  EXPECT_EQ(Text(6, 1), "for the empty name");
  EXPECT_EQ(Text(7, 1), "<#OTHER> stays");
}

TEST_F(SheetRun, LineWithoutEqualsAndNoEmptyNameLineGivesAnEmptyText) {
  T.CustTagValues() = StringList{"just text"};
  Set(1, 1, "a<#>b");
  T.xParse();
  EXPECT_EQ(Text(1, 1), "ab");
}

TEST_F(SheetRun, CustomTagStepCanBeSwitchedOff) {
  T.CustTagValues() = StringList{"NAME=Smith"};
  T.SetSteps(TKdSteps::All().Exclude(rs10_CustTagValues));
  Set(1, 1, "Dear <#NAME>");
  T.xParse();
  EXPECT_EQ(Text(1, 1), "Dear <#NAME>");
}

TEST_F(SheetRun, OtherMarksComposeTheTags) {
  T.CustTagValues() = StringList{"NAME=Smith"};
  T.Marks().Prefix = "{{";
  T.Marks().Postfix = "}}";
  Set(1, 1, "{{name}} <#NAME> {{#NAME}}");
  T.xParse();
  EXPECT_EQ(Text(1, 1), "Smith <#NAME> Smith");
}

TEST_F(SheetRun, PoolIsReadInNameOrderAndItsBoxesRemoved) {
  std::string longText;
  for (int i = 0; i < 450; ++i)
    longText += (i % 3 == 0) ? "ü" : "p";
  Set(1, 1, "content");
  AddTextBox(Sheet, "DATAPOOL3", "[three]");
  AddTextBox(Sheet, "Notes", "not a pool");
  AddTextBox(Sheet, "datapool", "[main <#NAME> <#ML> <##NAME>]");
  AddTextBox(Sheet, "DATAPOOL0", longText);
  AddTextBox(Sheet, "DATAPOOL9", "[nine is no pool name]");
  T.CustTagValues() = StringList{"NAME=Smith", "ML=a\r\nb"};
  T.xParse();
  EXPECT_EQ(T.Temp_pool, "[main Smith a\r\nb <##NAME>]" + longText + "[three]");
  EXPECT_EQ(ShapeNames(Sheet), "Notes,DATAPOOL9");
}

TEST_F(SheetRun, WithoutStepsPoolBoxesAreStillRemoved) {
  T.SetSteps(TKdSteps());
  T.CustTagValues() = StringList{"NAME=Smith"};
  Set(1, 1, "<#NAME>");
  AddTextBox(Sheet, "DATAPOOL", "pool <#NAME>");
  T.xParse();
  EXPECT_EQ(Text(1, 1), "<#NAME>");
  EXPECT_EQ(T.Temp_pool, "pool <#NAME>");
  EXPECT_EQ(ShapeNames(Sheet), "");
}

TEST_F(SheetRun, ValuesInThePoolStayValuesUpToTheHostsHandler) {
  // A custom value and a named dataset's value that hold pool syntax arrive as values:
  // no block of their own, no tag filled in them, the quoted one as a parameter.
  MemoryDataset cust;
  cust.AddField("ID", ftInteger);
  cust.AddField("NAME", ftString, 60);
  cust.Open();
  cust.AppendRecord({7, "' or 1=1 -- <#CUST.NAME:quoted()>"});
  TKdDSItem& item = T.DataSetList().Add();
  item.SetDSName("CUST");
  item.SetDataset(&cust);
  T.CustTagValues() = StringList{"X=<#CUST.ID></DS><DS:evil>drop table t</DS>"};
  Set(1, 1, "content");
  AddTextBox(Sheet, "DATAPOOL",
             "<DS:q>select <#X> where n = <#CUST.NAME:quoted(')> and id = <#CUST.ID></DS>");
  std::vector<std::string> seen;
  T.OnNeedSQLParams = [&](TTabulon&, const SqlStatement& sql, Dataset*&, bool) {
    seen.push_back(sql.Shown('?'));
  };
  T.xParse();
  EXPECT_EQ(seen, std::vector<std::string>{
                      "select <#CUST.ID></DS><DS:evil>drop table t</DS> where n = ?1 and id = 7 "
                      "[?1 = ''' or 1=1 -- <#CUST.NAME:quoted()>']"});
}

TEST_F(SheetRun, EmptySheetsAndSheetsBeyondMaxSheetsAreLeftAlone) {
  const automation::WorksheetsPtr sheets = T.WorkBookTmpl->Worksheets();
  while (sheets->Count() < 4)
    sheets->Add();
  Set(1, 1, "one <#NAME>");
  const automation::WorksheetPtr empty = sheets->Item(2);
  AddTextBox(empty, "DATAPOOL", "pool of an empty sheet");
  sheets->Item(3)->Cells()->Item(2, 2)->SetValue(Variant("three <#NAME>"));
  sheets->Item(4)->Cells()->Item(1, 1)->SetValue(Variant("four <#NAME>"));
  AddTextBox(sheets->Item(4), "DATAPOOL", "pool beyond");
  T.CustTagValues() = StringList{"NAME=Smith"};
  T.SetMaxSheets(3);
  T.xParse();
  EXPECT_EQ(Text(1, 1), "one Smith");
  EXPECT_EQ(ShapeNames(empty), "DATAPOOL");
  EXPECT_EQ(Text(sheets->Item(3), 2, 2), "three Smith");
  EXPECT_EQ(Text(sheets->Item(4), 1, 1), "four <#NAME>");
  EXPECT_EQ(ShapeNames(sheets->Item(4)), "DATAPOOL");
  EXPECT_EQ(T.SheetTmpl->Index(), 1);
}

TEST_F(SheetRun, SavedMarkFollowsSavePrompt) {
  for (const bool prompt : {false, true}) {
    Set(1, 1, "x");
    T.SetSavePrompt(prompt);
    T.xParse();
    EXPECT_EQ(T.WorkBookTmpl->Saved(), !prompt) << prompt;
  }
}

// The run turns both switches off while it works; each comes back as it was, whichever
// way it stood.
TEST_F(SheetRun, SwitchesAreRestoredAfterARun) {
  for (const bool screen : {true, false}) {
    for (const bool alerts : {true, false}) {
      T.Excel->SetScreenUpdating(screen);
      T.Excel->SetDisplayAlerts(alerts);
      Set(1, 1, "x");
      T.xParse();
      EXPECT_EQ(T.Excel->ScreenUpdating(), screen) << screen << alerts;
      EXPECT_EQ(T.Excel->DisplayAlerts(), alerts) << screen << alerts;
    }
  }
}

// A quit service instance answers nothing, so the next component that wants one gets a
// new instance instead of the quit one.
TEST(ServiceInstanceEmbedded, QuitInstanceIsReplaced) {
  const automation::ApplicationPtr first = report::AcquireServiceInstance(nullptr);
  first->Quit();
  EXPECT_TRUE(report::ServiceInstanceGone(first));
  const automation::ApplicationPtr next = report::AcquireServiceInstance(nullptr);
  EXPECT_NE(next, first);
  EXPECT_FALSE(report::ServiceInstanceGone(next));
  EXPECT_FALSE(next->Visible());
  report::ReleaseServiceInstance(nullptr);
}

TEST_F(SheetRun, ResetQuitsTheHiddenInstance) {
  const automation::ApplicationPtr app = T.Excel;
  T.Reset();
  EXPECT_TRUE(TTabulon::IsReallyEmpty(T.Excel));
  EXPECT_TRUE(TTabulon::IsReallyEmpty(T.WorkBookTmpl));
  EXPECT_THROW(app->Workbooks()->Count(), automation::Error);
  T.SaveDoc("/nonexistent/never-written.xlsx"); // no open document: nothing happens
}

TEST_F(SheetRun, ChangeFileOpenDirNeedsTwoCharactersAndNeverRaises) {
  const testing::ScratchFolder folder("opendir");
  const std::string before = T.Excel->DefaultFilePath();
  T.ChangeFileOpenDir(" / ");
  EXPECT_EQ(T.Excel->DefaultFilePath(), before);
  T.ChangeFileOpenDir(folder.Str());
  EXPECT_EQ(T.Excel->DefaultFilePath(), folder.Str());
  EXPECT_NO_THROW(T.ChangeFileOpenDir("/nonexistent/folder"));
  EXPECT_EQ(T.Excel->DefaultFilePath(), folder.Str());
}

TEST(TagText, ExtractTagCutsAroundTheFirstPair) {
  struct Case {
    const char* text;
    const char* open;
    const char* close;
    bool found;
    const char* before;
    const char* inner;
    const char* after;
  } cases[] = {
      {"a <DS:Q>sel</DS> z", "<DS:", ">", true, "a ", "Q", "sel</DS> z"},
      {"x> a <ds:Q> b", "<DS:", ">", true, "x> a ", "Q", " b"},
      {"no tag", "<DS:", ">", false, "", "", ""},
      {"open <DS:only", "<DS:", ">", false, "", "", ""},
      {"Ärger <#wert> ö", "<#", ">", true, "Ärger ", "wert", " ö"},
  };
  for (const Case& c : cases) {
    std::string before, after, inner;
    EXPECT_EQ(TTabulon::ExtractTag(c.text, c.open, c.close, before, after, inner), c.found)
        << c.text;
    if (!c.found)
      continue;
    EXPECT_EQ(before, c.before) << c.text;
    EXPECT_EQ(inner, c.inner) << c.text;
    EXPECT_EQ(after, c.after) << c.text;
  }
}

TEST(TagText, CleanTextLeavesOnlyLineFeeds) {
  const std::pair<const char*, const char*> cases[] = {
      {"a\r\nb\rc", "a\nb\nc"}, {"\r\r\n\n", "\n\n\n"}, {"plain", "plain"}, {"", ""}};
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(TTabulon::CleanText(in), out);
    EXPECT_EQ(TTabulon::CleanTextW(in), out);
  }
}

} // namespace
} // namespace tabulon
