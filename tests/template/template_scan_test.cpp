// The template rules the tools share with the fill: the tags of a sheet and their kinds,
// and the custom values and datasets no tag names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/report_test_support.h"
#include "tabulon/report/report_checks.h"
#include "tabulon/template/template_scan.h"
#include "template/template_test_support.h"

namespace tabulon {
namespace {

using testing::SheetTest;

using TemplateScan = SheetTest;

TEST_F(TemplateScan, TagsAndTheirKindsInReadingOrder) {
  Set(1, 2, "Dear <#NAME>, <##CITY>");
  Set(1, 1, "%IF <#VIP> %THEN");
  Set(3, 1, "<#table:orders>");
  Set(3, 4, "<#/table>");
  Set(4, 1, "NO");
  Set(6, 2, "Total SUM(<#ORDERS.AMOUNT>) of <#ORDERS.NO>");
  Set(7, 1, "<#SPLIT>");
  Set(8, 1, "<#> is no tag");
  Set(9, 1, "Due <#DUE:format(dd.mm.yyyy)>, <#ORDERS.TOTAL:format([>=1000]0,\"K\";0)> left");
  Set(9, 2, "<#columns:months>");
  Set(11, 2, "<#/columns>");
  std::vector<std::string> got;
  for (const TKdTemplateTag& t : TemplateTags(TemplateView(T))) {
    got.push_back(t.Cell + " " + t.Kind + " " + t.Text + " [" + t.Dataset + "|" + t.Name + "|" +
                  std::to_string(t.TemplateRow) + "]");
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "A1 value <#VIP> [|VIP|0]",
                     "A1 condition %IF <#VIP> %THEN [||0]",
                     "B1 value <#NAME> [|NAME|0]",
                     "B1 value <##CITY> [|CITY|0]",
                     "A3 table <#table:orders> [ORDERS||4]",
                     "D3 table end <#/table> [||0]",
                     "B6 aggregate <#ORDERS.AMOUNT> [ORDERS|AMOUNT|0]",
                     "B6 field <#ORDERS.NO> [ORDERS|NO|0]",
                     "A7 split <#SPLIT> [||0]",
                     "A9 value <#DUE:format(dd.mm.yyyy)> [|DUE|0]",
                     "A9 field <#ORDERS.TOTAL:format([>=1000]0,\"K\";0)> [ORDERS|TOTAL|0]",
                     "B9 columns <#columns:months> [MONTHS||0]",
                     "B11 columns end <#/columns> [||0]",
                 }));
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

} // namespace
} // namespace tabulon
