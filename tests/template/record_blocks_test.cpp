// Record blocks and groups through TTabulon from a template file: copies per record with
// their own field tags, sums and tables (master and detail), formulas of a copy on its
// own rows, totals below growing over every copy, nesting, no records, groups with
// subtotals, page breaks, and the refusals before anything moves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "report/report_test_support.h"
#include "spreadsheet/io/package.h"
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

// Each order on a page of its own: a manual break above every copy but the first, where
// the copies stand once their tables grew, in the saved file and in the PDF LibreOffice
// prints from it.
TEST_F(RecordBlocks, PageBreakAfterEveryCopyButTheLast) {
  TCells cells = kOrders;
  cells[1].second = "<#each:ORDERS> PAGEBREAK";
  auto orders = OrdersOf(3);
  auto lines = Lines();
  Fill(cells, {{"ORDERS", orders.get()}, {"LINES", lines.get()}});
  const std::string out = Temp.File("report.xlsx");
  T.SaveDoc(out);
  const std::string sheet =
      spreadsheet::io::Package::FromFile(out).ReadPart("xl/worksheets/sheet1.xml");
  // Copies begin at rows 2, 6 and 9: breaks above rows 6 and 9 (ids 5 and 8), none above 2.
  const std::size_t list = sheet.find("rowBreaks");
  ASSERT_NE(list, std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<brk id=\"5\"", list), std::string::npos);
  EXPECT_NE(sheet.find("<brk id=\"8\"", list), std::string::npos);
  EXPECT_EQ(sheet.find("<brk id=\"1\"", list), std::string::npos);
  EXPECT_NE(sheet.find("count=\"2\"", list), std::string::npos);

  if (std::system("command -v soffice >/dev/null 2>&1 && command -v pdftoppm >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "soffice or pdftoppm is not installed";
  const std::string pdf = Temp.File("report.pdf");
  T.WorkBookTmpl->SaveAs(pdf, am::xlPDF);
  ASSERT_TRUE(std::filesystem::exists(pdf));
  const std::string pages = Temp.File("page");
  ASSERT_EQ(std::system(("pdftoppm -r 10 -png '" + pdf + "' '" + pages + "'").c_str()), 0);
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Temp.Str()))
    count += entry.path().filename().string().rfind("page", 0) == 0 ? 1 : 0;
  EXPECT_EQ(count, 3);
}

// A block in a block: each order's lines as a block of their own, filtered by the
// order's number, with the order's tags inside the inner copies.
TEST_F(RecordBlocks, BlocksNestWithTheEnclosingRecordsFields) {
  auto orders = OrdersOf(3);
  auto lines = Lines();
  Fill({{"A1", "<#each:ORDERS>"},
        {"A2", "Order <#ORDERS.NO>"},
        {"A3", "<#each:LINES>FILTER=ORDER_NO=<#ORDERS.NO>"},
        {"A4", "<#LINES.ITEM> of <#ORDERS.NO>"},
        {"B4", "<#LINES.QTY>"},
        {"C4", "=B4*2"},
        {"A5", "<#/each>"},
        {"A6", "<#/each>"},
        {"A7", "end"}},
       {{"ORDERS", orders.get()}, {"LINES", lines.get()}});
  EXPECT_EQ(Column("A", 10), "Order 101|bolt of 101|pin of 101|Order 102|Order 103|nut of 103|"
                             "gear of 103|axle of 103|end|");
  EXPECT_EQ(Column("C", 8), "|=B2*2|=B3*2|||=B6*2|=B7*2|=B8*2");
}

// An %IF inside a block sees the copy's record; a FILTER= on the block takes some
// records; a COUNT inside the copy counts the copy's one record.
TEST_F(RecordBlocks, ConditionsAndFiltersSeeTheCopysRecord) {
  auto lines = Lines();
  Fill({{"A1", "<#each:LINES>FILTER=QTY < 4"},
        {"A2", "%IF <#LINES.QTY> %THEN"},
        {"A3", "<#LINES.ITEM> more than one"},
        {"A4", "%ELSE"},
        {"A5", "<#LINES.ITEM> alone, COUNT(<#LINES.*>)"},
        {"A6", "%ENDIF"},
        {"A7", "<#/each>"},
        {"A8", "end"}},
       {{"LINES", lines.get()}});
  EXPECT_EQ(Column("A", 5), "bolt more than one|nut more than one|gear more than one|"
                            "axle more than one|end");
}

// Two blocks side by side, each limited to its columns by an end tag in its start row:
// each writes its own records in its own columns.
TEST_F(RecordBlocks, BlocksSideBySideInColumnsApart) {
  auto orders = OrdersOf(2);
  auto lines = Lines();
  Fill({{"A1", "<#each:ORDERS>"},
        {"B1", "<#/each>"},
        {"D1", "<#each:LINES>FILTER=ORDER_NO=103"},
        {"E1", "<#/each>"},
        {"A2", "<#ORDERS.NO>"},
        {"D2", "<#LINES.ITEM>"},
        {"A3", "<#/each>"},
        {"D3", "<#/each>"},
        {"A4", "left"},
        {"D4", "right"}},
       {{"ORDERS", orders.get()}, {"LINES", lines.get()}});
  EXPECT_EQ(Column("A", 4), "101|102|left|");
  EXPECT_EQ(Column("D", 4), "nut|gear|axle|right");
}

// What the author is told, with the sheet and cell, before anything moves.
TEST_F(RecordBlocks, RefusedBeforeAnythingMoves) {
  struct TCase {
    const char* Name;
    TCells Cells;
    const char* Message;
    std::function<void(am::WorksheetPtr&)> More = nullptr;
  };
  const TCase cases[] = {
      {"no end",
       {{"A2", "<#each:ORDERS>"}, {"A3", "<#ORDERS.NO>"}},
       "Orders!A2: the each block has no end <#/each> below it in its column"},
      {"end in another column",
       {{"A2", "<#each:ORDERS>"}, {"A3", "<#ORDERS.NO>"}, {"B4", "<#/each>"}},
       "Orders!A2: the block's end <#/each> is in another column, at Orders!B4: it belongs "
       "in the start's column"},
      {"end without a start",
       {{"A2", "<#ORDERS.NO>"}, {"A3", "<#/group>"}},
       "Orders!A3: the end <#/group> has no start <#group: above it in its column"},
      {"end of the other kind",
       {{"A2", "<#each:ORDERS>"}, {"A3", "<#ORDERS.NO>"}, {"A4", "<#/group>"}},
       "Orders!A4: the end <#/group> closes the each block at Orders!A2, which ends with "
       "<#/each>"},
      {"blocks that cross",
       {{"A2", "<#each:ORDERS>"}, {"B3", "<#each:ORDERS>"}, {"A4", "<#/each>"}, {"B5", "<#/each>"}},
       "Orders!B3: the block <#each:ORDERS> crosses the block <#each:ORDERS> at Orders!A2: a "
       "block inside another begins below its start and ends above its end"},
      {"group field not in the dataset",
       {{"A2", "<#group:ORDERS.REGION>"}, {"A3", "<#ORDERS.NO>"}, {"A4", "<#/group>"}},
       "Orders!A2: the group field REGION is not in the dataset ORDERS"},
      {"group without a field",
       {{"A2", "<#group:ORDERS>"}, {"A3", "<#ORDERS.NO>"}, {"A4", "<#/group>"}},
       "Orders!A2: the group tag names no field: write <#group:DATASET.FIELD>"},
      {"merged range across the end row",
       {{"A2", "<#each:ORDERS>"}, {"B2", "<#/each>"}, {"A3", "<#ORDERS.NO>"}, {"A4", "<#/each>"}},
       "Orders!A2: the block <#each:ORDERS> cuts the merged range B3:B4: a merged range of a "
       "block lies within its rows and columns",
       [](am::WorksheetPtr& s) { s->Range("B3:B4")->Merge(); }},
      {"merged range below across the block's columns",
       {{"A2", "<#each:ORDERS>"}, {"B2", "<#/each>"}, {"A3", "<#ORDERS.NO>"}, {"A4", "<#/each>"}},
       "Orders!A2: the block <#each:ORDERS> cuts a merged range below it (Delete: cannot shift "
       "part of the merged cells Orders!B6:C6 (Orders!A4:B4))",
       [](am::WorksheetPtr& s) { s->Range("B6:C6")->Merge(); }},
      {"a filter that does not read",
       {{"A2", "<#each:ORDERS>FILTER=NO >>> 4"}, {"A3", "<#ORDERS.NO>"}, {"A4", "<#/each>"}},
       "Orders!A2: the block's filter NO >>> 4 does not read: Invalid filter at position 5: "
       "expected a field name or a value, found '>'"},
      {"copies past the last row",
       {{"A2", "<#each:ORDERS>"},
        {"A3", "<#ORDERS.NO>"},
        {"A4", "x"},
        {"A5", "<#/each>"},
        {"A1048575", "last"}},
       "Orders!A2: the block <#each:ORDERS> can't take 3 copies of 2 rows: the cells below it "
       "would end at row 1048577, past the sheet's last row 1048576"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto orders = OrdersOf(3);
    EXPECT_THROW_MSG(Fill(c.Cells, {{"ORDERS", orders.get()}}, c.More), Error, c.Message);
    EXPECT_EQ(Formula(c.Cells.front().first), c.Cells.front().second);
  }
}

} // namespace
} // namespace tabulon
