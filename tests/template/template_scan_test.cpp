// The template rules the tools share with the fill: the tags of a sheet and their kinds,
// and the custom values and datasets no tag names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/report_test_support.h"
#include "support/expect_throw.h"
#include "tabulon/report/report_checks.h"
#include "tabulon/template/template_scan.h"
#include "template/template_test_support.h"

namespace tabulon {
namespace {

using testing::SheetTest;

class TemplateScan : public SheetTest {
protected:
  // The tags of the sheet, one line each: cell, kind, text, [dataset|name|template row],
  // then a table's columns.
  std::vector<std::string> Tags() {
    std::vector<std::string> got;
    for (const TKdTemplateTag& t : TemplateTags(TemplateView(T))) {
      got.push_back(t.Cell + " " + t.Kind + " " + t.Text + " [" + t.Dataset + "|" + t.Name + "|" +
                    std::to_string(t.TemplateRow) + "]");
      for (const TKdTableColumn& c : t.Columns)
        got.back() += " " + c.Cell + "=" + c.Text;
    }
    return got;
  }
};

TEST_F(TemplateScan, TagsAndTheirKindsInReadingOrder) {
  Set(1, 2, "Dear <#NAME>, <##CITY>");
  Set(1, 1, "%IF <#VIP> %THEN");
  Set(3, 1, "<#table:orders>");
  Set(3, 4, "<#/table>");
  Set(4, 1, "NO");
  Set(4, 3, "*=A4*2");
  Set(4, 5, "past the end tag");
  Set(6, 2, "Total SUM(<#ORDERS.AMOUNT>) of <#ORDERS.NO>");
  Set(7, 1, "<#SPLIT>");
  Set(8, 1, "<#> is no tag");
  EXPECT_EQ(Tags(), (std::vector<std::string>{
                        "A1 value <#VIP> [|VIP|0]",
                        "A1 condition %IF <#VIP> %THEN [||0]",
                        "B1 value <#NAME> [|NAME|0]",
                        "B1 value <##CITY> [|CITY|0]",
                        "A3 table <#table:orders> [ORDERS||4] A4=NO C4=*=A4*2",
                        "D3 table end <#/table> [||0]",
                        "B6 aggregate <#ORDERS.AMOUNT> [ORDERS|AMOUNT|0]",
                        "B6 field <#ORDERS.NO> [ORDERS|NO|0]",
                        "A7 split <#SPLIT> [||0]",
                    }));
  Set(9, 1, "<#nowdate> <#VIP>");
  const TKdTemplateNeeds needs = TemplateNeeds(TemplateTags(TemplateView(T)));
  EXPECT_EQ(needs.Datasets, std::vector<std::string>{"ORDERS"});
  EXPECT_EQ(needs.Values, (std::vector<std::string>{"VIP", "NAME", "CITY"}));
}

// The kinds follow the marks in force, as the steps' searches do; a form written with
// other marks is no tag, and a COUNT is an aggregate.
TEST_F(TemplateScan, KindsFollowTheMarksInForce) {
  TKdMarks marks;
  marks.Prefix = "{{";
  marks.Postfix = "}}";
  T.SetMarks(marks);
  Set(1, 1, "{{TABLE:Items}}");
  Set(1, 3, "{{/table}}");
  Set(2, 1, "QTY");
  Set(2, 2, "<#ITEMS.QTY>");
  Set(2, 4, "past the end tag");
  Set(4, 1, "COUNT({{ITEMS.*}}) {{split here}} {{#NOTE}} {{ITEMS.QTY}}");
  EXPECT_EQ(Tags(), (std::vector<std::string>{
                        "A1 table {{TABLE:Items}} [ITEMS||2] A2=QTY B2=<#ITEMS.QTY>",
                        "C1 table end {{/table}} [||0]",
                        "A4 aggregate {{ITEMS.*}} [ITEMS|*|0]",
                        "A4 split {{split here}} [||0]",
                        "A4 value {{#NOTE}} [|NOTE|0]",
                        "A4 field {{ITEMS.QTY}} [ITEMS|QTY|0]",
                    }));
}

// A formatted tag names what its plain form names, even where its code holds the postfix;
// a column block and its end are tags of their own kinds.
TEST_F(TemplateScan, FormattedTagsAndColumnBlocks) {
  Set(9, 1, "Due <#DUE:format(dd.mm.yyyy)>, <#ORDERS.TOTAL:format([>=1000]0,\"K\";0)> left");
  Set(9, 2, "<#columns:months>");
  Set(11, 2, "<#/columns>");
  EXPECT_EQ(Tags(), (std::vector<std::string>{
                        "A9 value <#DUE:format(dd.mm.yyyy)> [|DUE|0]",
                        "A9 field <#ORDERS.TOTAL:format([>=1000]0,\"K\";0)> [ORDERS|TOTAL|0]",
                        "B9 columns <#columns:months> [MONTHS||0]",
                        "B11 columns end <#/columns> [||0]",
                    }));
}

// Blocks and groups with the rows between their start and end tags in the same column;
// an end tag in a start's own row limits its columns, and one without a start has no rows.
TEST_F(TemplateScan, BlocksAndGroupsWithTheirRows) {
  Set(2, 1, "<#each:ORDERS> PAGEBREAK");
  Set(2, 5, "<#/each>");
  Set(3, 1, "<#group:orders.region>");
  Set(5, 1, "<#/group>");
  Set(6, 1, "<#/each>");
  Set(8, 2, "<#/group>");
  std::vector<std::string> got;
  for (const TKdTemplateTag& t : TemplateTags(TemplateView(T))) {
    got.push_back(t.Cell + " " + t.Kind + " [" + t.Dataset + "|" + t.Name + "|" +
                  std::to_string(t.TemplateRow) + "-" + std::to_string(t.LastRow) + "]");
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "A2 block [ORDERS||3-5]",
                     "E2 block end [||0-0]",
                     "A3 group [ORDERS|REGION|4-4]",
                     "A5 group end [||0-0]",
                     "A6 block end [||0-0]",
                     "B8 group end [||0-0]",
                 }));
  EXPECT_EQ(UnusedDatasets(TemplateView(T), {"ORDERS"}), std::vector<std::string>{});
}

TEST_F(TemplateScan, ValuesAndDatasetsThatNoTagNames) {
  Set(1, 1, "<#NAME> <##CITY>");
  Set(2, 1, "<#table:ORDERS>");
  Set(3, 1, "<#PEOPLE.NAME>");
  Set(4, 1, "Due <#due:format(dd.mm.yyyy)>");
  Set(5, 1, "<#columns:MONTHS>");
  const TKdTemplateView view = TemplateView(T);
  EXPECT_EQ(UnmatchedValues(view, {"NAME=x", "city=y", "ZIP=1", "no value line", "DUE=1"}),
            std::vector<std::string>{"ZIP"});
  EXPECT_EQ(UnusedDatasets(view, {"ORDERS", "PEOPLE", "ITEMS", "ORDER", "MONTHS"}),
            (std::vector<std::string>{"ITEMS", "ORDER"}));
  // A field tag in a tab name uses its dataset: the sheet is written once per record.
  T.SheetTmpl->SetName("Items of <#items.NAME>");
  EXPECT_EQ(UnusedDatasets(TemplateView(T), {"ITEMS", "ORDER"}), std::vector<std::string>{"ORDER"});
}

// The one checked fill: warnings before and after the fill, tags left by the rule chosen,
// and --strict's error over every warning, those given before the call too.
TEST_F(TemplateScan, CheckedFillWarnsAndFailsByTheRules) {
  using Left = TKdFillRules::TagsLeft;
  struct Case {
    Left Unresolved;
    bool Strict;
    std::vector<std::string> Warnings;
    const char* Error;
  } cases[] = {
      {Left::Keep,
       false,
       {"earlier", "the custom value ZIP matches no tag",
        "the dataset ITEMS is used by no tag of the template", "tag left: Sheet1!A2 <#LEFT>"},
       nullptr},
      {Left::Remove,
       false,
       {"earlier", "the custom value ZIP matches no tag",
        "the dataset ITEMS is used by no tag of the template"},
       nullptr},
      {Left::Error,
       false,
       {"earlier", "the custom value ZIP matches no tag",
        "the dataset ITEMS is used by no tag of the template"},
       "1 tag was left unresolved: Sheet1!A2 <#LEFT>"},
      {Left::Remove,
       true,
       {"earlier", "the custom value ZIP matches no tag",
        "the dataset ITEMS is used by no tag of the template"},
       "the report has 3 warnings (strict): earlier; ..."},
  };
  for (const Case& c : cases) {
    Sheet->Cells()->Clear();
    Set(1, 1, "<#NAME> <#ORDERS.NO>");
    TKdFillRules rules;
    rules.GivenValues = {"NAME=x", "ZIP=1"};
    rules.Datasets = {"ORDERS", "ITEMS"};
    rules.Unresolved = c.Unresolved;
    rules.Strict = c.Strict;
    std::vector<std::string> warnings = {"earlier"};
    bool filled = false;
    const auto fill = [&] {
      filled = true;
      Set(1, 1, "x 1");
      Set(2, 1, "<#LEFT>");
    };
    const auto run = [&] {
      FillChecked(
          TemplateView(T), rules, fill, [&](const std::string& w) { warnings.push_back(w); },
          warnings);
    };
    if (c.Error != nullptr)
      EXPECT_THROW_MSG(run(), TemplateRuleError, c.Error);
    else
      run();
    EXPECT_TRUE(filled);
    EXPECT_EQ(warnings, c.Warnings) << c.Error;
  }
}

} // namespace
} // namespace tabulon
