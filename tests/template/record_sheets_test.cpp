// A sheet per record through TTabulon on workbooks set up in the embedded spreadsheet:
// the names of the copies, what each copy holds, references from other sheets, the
// MaxSheets count, no records, and the refusals before anything moves.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/expect_throw.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/report/tabulon.h"
#include "tabulon/util/strings.h"
#include "template/record_sheets.h"

namespace tabulon {
namespace {

namespace am = automation;

// The callback is asked about each candidate name. It upper-cases the candidate before looking it
// up, so the names in `taken` have to be written in upper case, and "Jones" then collides with
// "JONES". The limit of 31 counts characters, not bytes: the last case has 35 letters, all of them
// umlauts or ß, and keeps 31.
TEST(MendSheetName, MakesAFilledNameValid) {
  // 40 characters. Cut to 31 it ends in "01234"; with " (2)" appended only 27 of its own remain,
  // since 27 + 4 = 31.
  const std::string long40 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  struct Case {
    std::string filled;
    std::vector<std::string> taken;
    std::string mended;
  } cases[] = {
      {"Smith", {}, "Smith"},
      {"a:b\\c/d?e*f[g]h", {}, "a_b_c_d_e_f_g_h"},
      {long40, {}, long40.substr(0, 31)},
      {"Jones", {"JONES"}, "Jones (2)"},
      {"Jones", {"JONES", "JONES (2)"}, "Jones (3)"},
      // The number fits within 31 characters: the name gives way.
      {long40, {UpperCase(long40.substr(0, 31))}, long40.substr(0, 27) + " (2)"},
      {"'quoted'", {}, "_quoted_"},
      {"Müller & Söhne", {}, "Müller & Söhne"},
      {"ÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜäöüß", {}, "ÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜäöüßÄÖÜ"},
  };
  for (const Case& c : cases) {
    const std::set<std::string> taken(c.taken.begin(), c.taken.end());
    EXPECT_EQ(tmpl::MendSheetName(
                  c.filled, [&](const std::string& n) { return taken.count(UpperCase(n)) > 0; }),
              c.mended)
        << c.filled;
  }
}

// `Pos` is one-based and counts characters: in "Für <#KUNDE.NAME>" the tag starts at 5, although ü
// takes two bytes in UTF-8. `Length` includes both marks, and the dataset name comes back in upper
// case however the tag spells it. A tag without a dataset, such as <#TOTAL>, is passed over.
TEST(FindSheetNameTag, FindsTheFirstFieldTag) {
  const TKdMarks marks;
  struct Case {
    const char* name;
    const char* ds;
    std::size_t pos;
    std::size_t length;
  } cases[] = {
      {"<#CUST.NAME>", "CUST", 1, 12},
      {"Invoice <#cust.no>", "CUST", 9, 10},
      {"<#TOTAL> of <#Orders.Month>", "ORDERS", 13, 15},
      {"Für <#KUNDE.NAME>", "KUNDE", 5, 13},
  };
  for (const Case& c : cases) {
    const auto tag = tmpl::FindSheetNameTag(c.name, marks);
    ASSERT_TRUE(tag) << c.name;
    EXPECT_EQ(tag->DSName, c.ds) << c.name;
    EXPECT_EQ(tag->Pos, c.pos) << c.name;
    EXPECT_EQ(tag->Length, c.length) << c.name;
  }
  // In turn: no tag, no dataset part, no closing mark, an empty dataset name, and a blank after
  // the opening mark.
  for (const char* none : {"Sheet1", "<#NAME>", "<#CUST.NAME", "a <#.x> b", "<# A.B>"}) {
    EXPECT_FALSE(tmpl::FindSheetNameTag(none, marks)) << none;
  }
}

class RecordSheets : public ::testing::Test {
protected:
  // The dataset is open but empty afterwards. A test appends its records before `xParse`, or
  // appends none to try the empty case.
  void SetUp() override {
    T.SetKeepServiceExcelInstanceInMemory(false);
    T.OpenBlankSheet();
    Cust.AddField("NO", ftInteger);
    Cust.AddField("NAME", ftString, 60);
    Cust.Open();
    TKdDSItem& item = T.DataSetList().Add();
    item.SetDSName("CUST");
    item.SetDataset(&Cust);
  }
  void TearDown() override { T.Reset(); }

  am::WorksheetsPtr Sheets() { return T.WorkBookTmpl->Worksheets(); }
  am::WorksheetPtr Sheet(int i) { return Sheets()->Item(i); }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int i = 1; i <= Sheets()->Count(); ++i)
      names.push_back(Sheet(i)->Name());
    return names;
  }
  // Going through the formula lets one helper enter both constants and formulas: a text starting
  // with "=" becomes a formula.
  static void Put(const am::WorksheetPtr& s, const char* address, const char* text) {
    s->Range(address)->SetFormula(Variant(text));
  }
  static std::string Text(const am::WorksheetPtr& s, const char* address) {
    return s->Range(address)->Text();
  }
  // Sheet 1 "Summary" refers to sheet 2, the template "Invoice <#CUST.NAME>".
  am::WorksheetPtr MakeTemplate() {
    // Entered before a sheet of that name exists; the sheet is added and named below.
    Put(Sheet(1), "A1", "='Invoice <#CUST.NAME>'!B2");
    Sheet(1)->SetName("Summary");
    // The tests count on `Add` putting the new sheet last, which makes the template sheet 2.
    am::WorksheetPtr tmpl = Sheets()->Add();
    tmpl->SetName("Invoice <#CUST.NAME>");
    Put(tmpl, "A1", "Invoice for <#CUST.NAME>");
    Put(tmpl, "B2", "<#CUST.NO>");
    Put(tmpl, "C2", "=B2*10");
    Put(tmpl, "D2", "='Invoice <#CUST.NAME>'!B2+1");
    // The merge, sizes and text box are not cell contents, so they show whether a copy takes over
    // the whole sheet.
    tmpl->Range("A4:C4")->Merge();
    tmpl->Range("A1")->SetColumnWidth(30);
    tmpl->Range("A3")->SetRowHeight(33);
    tmpl->Shapes()->AddTextbox(1, 200, 10, 80, 30)->SetName("Note");
    return tmpl;
  }

  // Declared before `T`, which is given its address, so that it is destroyed after `T`.
  MemoryDataset Cust;
  TTabulon T;
};

TEST_F(RecordSheets, EachRecordGetsAFullCopyNamedByItsRecord) {
  MakeTemplate();
  Cust.AppendRecord({1, "Smith/Jones"});
  Cust.AppendRecord({2, "Brown"});
  Cust.AppendRecord({3, "Brown"});
  Cust.First();
  Cust.Next(); // the host's position comes back after the run
  T.xParse();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Summary", "Invoice Smith_Jones", "Invoice Brown",
                                               "Invoice Brown (2)"}));
  // Sheet i holds record i - 1: sheet 3 shows NO 2 in B2 and 20 in C2.
  for (int i = 2; i <= 4; ++i) {
    const am::WorksheetPtr s = Sheet(i);
    const std::string no = std::to_string(i - 1);
    EXPECT_EQ(Text(s, "B2"), no) << i;
    EXPECT_EQ(Text(s, "C2"), std::to_string((i - 1) * 10)) << i;
    // A formula naming the template names its own copy.
    EXPECT_EQ(s->Range("D2")->Formula(), "='" + s->Name() + "'!B2+1") << i;
    EXPECT_TRUE(s->Range("B4")->MergeCells()) << i;
    EXPECT_DOUBLE_EQ(s->Range("A1")->ColumnWidth(), 30) << i;
    EXPECT_DOUBLE_EQ(s->Range("A3")->RowHeight(), 33) << i;
    EXPECT_EQ(s->Shapes()->Count(), 1) << i;
    EXPECT_EQ(s->Shapes()->Item(1)->Name(), "Note") << i;
  }
  // Only the sheet's name is mended; the cell keeps the slash of the data.
  EXPECT_EQ(Text(Sheet(2), "A1"), "Invoice for Smith/Jones");
  EXPECT_EQ(Text(Sheet(4), "A1"), "Invoice for Brown");
  // Another sheet's reference to the template reads the first copy.
  EXPECT_EQ(Sheet(1)->Range("A1")->Formula(), "='Invoice Smith_Jones'!B2");
  EXPECT_EQ(Text(Sheet(1), "A1"), "1");
  EXPECT_EQ(Cust.RecNo(), 2);
}

TEST_F(RecordSheets, CopiesDoNotCountAgainstMaxSheets) {
  MakeTemplate();
  Put(Sheets()->Add(), "A1", "after <#CUST.NO>");
  for (int n = 1; n <= 5; ++n)
    Cust.AppendRecord({n, "C" + std::to_string(n)});
  T.SetMaxSheets(2);
  T.xParse();
  // Summary, five copies and the added sheet make 7. With MaxSheets at 2 the template is still
  // within the count and all its copies are filled, while the third sheet keeps its tag.
  ASSERT_EQ(Sheets()->Count(), 7);
  EXPECT_EQ(Text(Sheet(6), "B2"), "5");
  EXPECT_EQ(Text(Sheet(7), "A1"), "after <#CUST.NO>"); // the template's third sheet
}

TEST_F(RecordSheets, NoRecordsRemoveTheTemplateSheet) {
  MakeTemplate();
  T.xParse();
  EXPECT_EQ(Names(), std::vector<std::string>{"Summary"});
}

// A workbook must keep at least one sheet, so here the template cannot be removed as in the test
// above. The name loses the blank left before its tag; the cell's text keeps it.
TEST_F(RecordSheets, TheOnlySheetStaysEmptiedOfItsTags) {
  Sheet(1)->SetName("Invoice <#CUST.NAME>");
  Put(Sheet(1), "A1", "Invoice for <#CUST.NAME>");
  T.xParse();
  EXPECT_EQ(Names(), std::vector<std::string>{"Invoice"});
  EXPECT_EQ(Text(Sheet(1), "A1"), "Invoice for ");
}

TEST_F(RecordSheets, TagsOfAnAbsentDatasetOrFieldAreRefusedBeforeAnythingMoves) {
  MakeTemplate();
  Cust.AppendRecord({1, "Smith"});
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"Bill <#ORDERS.NO>",
       "Sheet \"Bill <#ORDERS.NO>\": the tag <#ORDERS.NO> in the sheet's name needs the dataset "
       "ORDERS, which is not given"},
      {"<#CUST.NAME> <#CUST.CITY>",
       "Sheet \"<#CUST.NAME> <#CUST.CITY>\": the tag <#CUST.CITY> in the sheet's name names no "
       "field of the dataset CUST"},
  };
  for (const Case& c : cases) {
    // The faulty sheet comes after the valid template. B2 of sheet 2 still holding its tag shows
    // that the names are checked before the first sheet is filled.
    Sheets()->Add()->SetName(c.name);
    const std::vector<std::string> before = Names();
    EXPECT_THROW_MSG(T.xParse(), Error, c.message);
    EXPECT_EQ(Names(), before) << c.name;
    EXPECT_EQ(Text(Sheet(2), "B2"), "<#CUST.NO>") << c.name;
    // Removes the faulty sheet, so that the next case fails by its own name.
    Sheet(Sheets()->Count())->Delete();
  }
}

} // namespace
} // namespace tabulon
