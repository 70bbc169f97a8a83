// Record blocks and groups through TTabulon from a template file: copies per record with
// their own field tags, sums and tables (master and detail), formulas of a copy on its
// own rows, totals below growing over every copy, nesting, no records, groups with
// subtotals, page breaks, and the refusals before anything moves.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "report/report_test_support.h"
#include "support/expect_throw.h"
#include "tabulon/automation/constants.h"
#include "tabulon/automation/factory.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/report/tabulon.h"

namespace tabulon {
namespace {

namespace am = automation;
using testing::ScratchFolder;

using TCells = std::vector<std::pair<std::string, std::string>>; // address, entered text

void MakeTemplate(const std::string& path, const TCells& cells,
                  const std::function<void(am::WorksheetPtr&)>& more = nullptr) {
  am::ApplicationPtr app = am::CreateOleObject("Excel.Application");
  am::WorkbookPtr book = app->Workbooks()->Add();
  am::WorksheetPtr s = book->Worksheets()->Item(1);
  s->SetName("Orders");
  for (const auto& [address, text] : cells)
    s->Range(address)->SetFormula(Variant(text));
  if (more)
    more(s);
  book->SaveAs(path, am::xlOpenXMLWorkbook);
  book->Close(false);
  app->Quit();
}

std::unique_ptr<MemoryDataset> OrdersOf(int n) {
  auto ds = std::make_unique<MemoryDataset>();
  ds->SetFormatSettings(FormatSettings{});
  ds->AddField("NO", ftInteger);
  ds->AddField("CUST", ftString, 20);
  ds->Open();
  for (int i = 1; i <= n; ++i)
    ds->AppendRecord({100 + i, "cust " + std::to_string(i)});
  ds->First();
  return ds;
}

// Order 101 has two lines, 102 none, 103 three.
std::unique_ptr<MemoryDataset> Lines() {
  auto ds = std::make_unique<MemoryDataset>();
  ds->SetFormatSettings(FormatSettings{});
  ds->AddField("ORDER_NO", ftInteger);
  ds->AddField("ITEM", ftString, 20);
  ds->AddField("QTY", ftInteger);
  ds->AddField("PRICE", ftFloat);
  ds->Open();
  ds->AppendRecord({101, "bolt", 2, 1.5});
  ds->AppendRecord({103, "nut", 1, 0.5});
  ds->AppendRecord({101, "pin", 4, 0.25});
  ds->AppendRecord({103, "gear", 3, 10});
  ds->AppendRecord({103, "axle", 1, 20});
  ds->First();
  return ds;
}

// Sales in regions and customers, sorted by neither.
std::unique_ptr<MemoryDataset> Sales() {
  auto ds = std::make_unique<MemoryDataset>();
  ds->SetFormatSettings(FormatSettings{});
  ds->AddField("REGION", ftString, 20);
  ds->AddField("CUSTOMER", ftString, 20);
  ds->AddField("AMOUNT", ftFloat);
  ds->Open();
  ds->AppendRecord({"North", "Ann", 10});
  ds->AppendRecord({"South", "Bob", 20});
  ds->AppendRecord({"north", "Cid", 30});
  ds->AppendRecord({"North", "Ann", 40});
  ds->AppendRecord({"South", "Bob", 50});
  ds->First();
  return ds;
}

class RecordBlocks : public ::testing::Test {
protected:
  void SetUp() override {
    T.SetKeepServiceExcelInstanceInMemory(false);
    T.SetTemporaryPath(Temp.Str());
  }
  void TearDown() override { T.Reset(); }
  void Fill(const TCells& cells, const std::vector<std::pair<std::string, Dataset*>>& sets,
            const std::function<void(am::WorksheetPtr&)>& more = nullptr) {
    T.Reset();
    T.DataSetList().Clear();
    MakeTemplate(Temp.File("t.xlsx"), cells, more);
    T.SetFilename(Temp.File("t.xlsx"));
    for (const auto& [name, ds] : sets) {
      TKdDSItem& item = T.DataSetList().Add();
      item.SetDSName(name);
      item.SetDataset(ds);
    }
    T.Parse();
  }
  am::WorksheetPtr Sheet() { return T.WorkBookTmpl->Worksheets()->Item(1); }
  std::string Formula(const std::string& address) { return Sheet()->Range(address)->Formula(); }
  std::string Text(const std::string& address) { return Sheet()->Range(address)->Text(); }
  /// Column `col` from row 1 to `rows`, the entered texts joined by "|".
  std::string Column(const std::string& col, int rows) {
    std::string out;
    for (int r = 1; r <= rows; ++r)
      out += (r > 1 ? "|" : "") + Formula(col + std::to_string(r));
    return out;
  }

  ScratchFolder Temp{"blocks"};
  TTabulon T;
};

// An order per block: a header, its lines table filtered by the order's number, a total
// under the lines, and a grand total below the block over every copy's total.
const TCells kOrders = {
    {"A1", "Orders"},
    {"A2", "<#each:ORDERS>"},
    {"A3", "Order <#ORDERS.NO> for <#ORDERS.CUST>"},
    {"A4", "<#table:LINES>FILTER=ORDER_NO=<#ORDERS.NO>"},
    {"A5", "ITEM"},
    {"B5", "QTY"},
    {"C5", "PRICE"},
    {"D5", "*=B4*C4"},
    {"A6", "Total"},
    {"E6", "=SUM(D5:D5)"},
    {"A7", "<#/each>"},
    {"A8", "All"},
    {"E8", "=SUM(E6:E6)"},
    {"A9", "end"},
};

TEST_F(RecordBlocks, MasterAndDetailWithTotalsPerCopyAndOverAll) {
  auto orders = OrdersOf(3);
  auto lines = Lines();
  Fill(kOrders, {{"ORDERS", orders.get()}, {"LINES", lines.get()}});
  // 101: header, 2 lines, total; 102: header, the emptied template row, total; 103:
  // header, 3 lines, total.
  EXPECT_EQ(Column("A", 16), "Orders|Order 101 for cust 1|bolt|pin|Total|Order 102 for cust 2||"
                             "Total|Order 103 for cust 3|nut|gear|axle|Total|All|end|");
  EXPECT_EQ(Formula("D3"), "=B3*C3");
  EXPECT_EQ(Formula("D4"), "=B4*C4");
  EXPECT_EQ(Formula("E5"), "=SUM(D3:D4)");
  EXPECT_EQ(Formula("E8"), "=SUM(D7:D7)");
  EXPECT_EQ(Formula("E13"), "=SUM(D10:D12)");
  EXPECT_EQ(Formula("E14"), "=SUM(E5:E13)");
  Sheet()->Cells()->Calculate();
  EXPECT_EQ(Text("E5"), "4");
  EXPECT_EQ(Text("E13"), "50.5");
  EXPECT_EQ(Text("E14"), "54.5");
}

TEST_F(RecordBlocks, NoRecordsTakesTheBlockAndItsMarkersAway) {
  auto orders = OrdersOf(0);
  auto lines = Lines();
  Fill(kOrders, {{"ORDERS", orders.get()}, {"LINES", lines.get()}});
  EXPECT_EQ(Column("A", 4), "Orders|All|end|");
  EXPECT_EQ(Formula("E2"), "=SUM(#REF!)");
}

// Regions around customers: a header per group, the group's records in its table, a
// subtotal under the table over the group's rows only, the region's sum from its tag,
// and a grand total of the subtotals below the outer block.
TEST_F(RecordBlocks, NestedGroupsWithSubtotalsAndAGrandTotal) {
  auto sales = Sales();
  Fill({{"A1", "Sales"},
        {"A2", "<#group:SALES.REGION>"},
        {"A3", "Region <#SALES.REGION>: COUNT(<#SALES.*>) sales"},
        {"A4", "<#group:SALES.CUSTOMER>"},
        {"A5", "Customer <#SALES.CUSTOMER>"},
        {"A6", "<#table:SALES>"},
        {"A7", "CUSTOMER"},
        {"B7", "AMOUNT"},
        {"A8", "Subtotal"},
        {"B8", "=SUBTOTAL(9,B7:B7)"},
        {"A9", "<#/group>"},
        {"A10", "Region total"},
        {"C10", "SUM(<#SALES.AMOUNT>)"},
        {"A11", "<#/group>"},
        {"A12", "Grand total"},
        {"B12", "=SUBTOTAL(9,B3:B10)"}},
       {{"SALES", sales.get()}});
  EXPECT_EQ(Column("A", 20), "Sales|Region North: 3 sales|Customer Ann|Ann|Ann|Subtotal|"
                             "Customer Cid|Cid|Subtotal|Region total|Region South: 2 sales|"
                             "Customer Bob|Bob|Bob|Subtotal|Region total|Grand total|||");
  EXPECT_EQ(Formula("B6"), "=SUBTOTAL(9,B4:B5)");
  EXPECT_EQ(Formula("B9"), "=SUBTOTAL(9,B8:B8)");
  EXPECT_EQ(Formula("C10"), "80");
  EXPECT_EQ(Formula("B15"), "=SUBTOTAL(9,B13:B14)");
  EXPECT_EQ(Formula("C16"), "70");
  Sheet()->Cells()->Calculate();
  EXPECT_EQ(Text("B6"), "50");
  EXPECT_EQ(Text("B9"), "30");
  EXPECT_EQ(Text("B17"), "150");
}

} // namespace
} // namespace tabulon
