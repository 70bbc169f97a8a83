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
  const TKdTemplateView view = TemplateView(T);
  EXPECT_EQ(UnmatchedValues(view, {"NAME=x", "city=y", "ZIP=1", "no value line"}),
            std::vector<std::string>{"ZIP"});
  EXPECT_EQ(UnusedDatasets(view, {"ORDERS", "PEOPLE", "ITEMS", "ORDER"}),
            (std::vector<std::string>{"ITEMS", "ORDER"}));
}

} // namespace
} // namespace tabulon
