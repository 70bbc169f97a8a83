// Tables grown through TTabulon from a template file: values and types per column,
// formulas filled per row, totals grown over the data rows, the block below moved with
// its merged cells, a filtered table between two unfiltered ones, row heights both ways,
// date formats, and the refusals before anything moves.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "report/report_test_support.h"
#include "tabulon/automation/constants.h"
#include "tabulon/automation/factory.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/report/tabulon.h"

namespace tabulon {
namespace {

namespace am = automation;
using testing::ScratchFolder;

// An invoice template: the tag row 3 (end tag in F3), the template row 4 of six columns,
// a total row 5 and, below, a merged note and a formula reaching back above the table.
// H4 stands beside the table, right of its end column.
void MakeInvoiceTemplate(const std::string& path, double templateHeight = 20) {
  am::ApplicationPtr app = am::CreateOleObject("Excel.Application");
  am::WorkbookPtr book = app->Workbooks()->Add();
  am::WorksheetPtr s = book->Worksheets()->Item(1);
  auto put = [&](const char* address, const char* text) {
    s->Range(address)->SetFormula(Variant(text));
  };
  put("A1", "Invoice");
  put("A3", "<#table:ORDERS>");
  put("F3", "<#/table>");
  put("A4", "NO");
  put("B4", "NAME");
  put("C4", "QTY");
  put("D4", "PRICE");
  s->Range("D4")->SetNumberFormat("0.00");
  put("E4", "*=C3*D3");
  put("F4", "DAY");
  put("H4", "beside");
  put("A5", "Total");
  put("C5", "=SUM(C4:C4)");
  put("E5", "=SUM(E4:E4)");
  put("B7", "note");
  s->Range("B7:C7")->Merge();
  put("D7", "=A1");
  s->Range("A4")->EntireRow()->SetRowHeight(templateHeight);
  s->Range("A7")->EntireRow()->SetRowHeight(30);
  book->SaveAs(path, am::xlOpenXMLWorkbook);
  book->Close(false);
  app->Quit();
}

std::unique_ptr<MemoryDataset> Orders(int n) {
  auto ds = std::make_unique<MemoryDataset>();
  ds->SetFormatSettings(FormatSettings{});
  ds->AddField("NO", ftInteger);
  ds->AddField("NAME", ftString, 40);
  ds->AddField("QTY", ftInteger);
  ds->AddField("PRICE", ftFloat);
  ds->AddField("DAY", ftDate);
  ds->Open();
  for (int i = 1; i <= n; ++i)
    ds->AppendRecord({i, "item " + std::to_string(i), i * 2, 1.5, "2024-03-01"});
  ds->First();
  return ds;
}

class Tables : public ::testing::Test {
protected:
  void SetUp() override {
    T.SetKeepServiceExcelInstanceInMemory(false);
    T.SetTemporaryPath(Temp.Str());
    MakeInvoiceTemplate(Temp.File("invoice.xlsx"));
    T.SetFilename(Temp.File("invoice.xlsx"));
  }
  void TearDown() override { T.Reset(); }
  void Fill(Dataset& ds) {
    TKdDSItem& item = T.DataSetList().Add();
    item.SetDSName("ORDERS");
    item.SetDataset(&ds);
    T.Parse();
  }
  am::WorksheetPtr Sheet() { return T.WorkBookTmpl->Worksheets()->Item(1); }
  std::string Formula(const char* address) { return Sheet()->Range(address)->Formula(); }
  std::string Text(const char* address) { return Sheet()->Range(address)->Text(); }

  ScratchFolder Temp{"tables"};
  TTabulon T;
};

TEST_F(Tables, GrowsOverTheRecordsWithTotalsAndTheBlockBelow) {
  struct TCase {
    int N;
    std::vector<std::pair<std::string, std::string>> Formulas; // address, formula
  };
  const TCase cases[] = {
      {0,
       {{"A3", ""},
        {"B3", ""},
        {"E3", "*=C3*D3"},
        {"A4", "Total"},
        {"C4", "=SUM(C3:C3)"},
        {"H4", "beside"},
        {"D6", "=A1"}}},
      {1,
       {{"A3", "1"},
        {"B3", "item 1"},
        {"E3", "=C3*D3"},
        {"C4", "=SUM(C3:C3)"},
        {"E4", "=SUM(E3:E3)"},
        {"D6", "=A1"}}},
      {3,
       {{"A3", "1"},
        {"A5", "3"},
        {"B4", "item 2"},
        {"C5", "6"},
        {"E3", "=C3*D3"},
        {"E5", "=C5*D5"},
        {"A6", "Total"},
        {"C6", "=SUM(C3:C5)"},
        {"E6", "=SUM(E3:E5)"},
        {"B8", "note"},
        {"D8", "=A1"},
        {"H4", "beside"},
        {"H6", ""}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.N);
    TearDown();
    T.DataSetList().Clear();
    auto ds = Orders(c.N);
    Fill(*ds);
    for (const auto& [address, formula] : c.Formulas)
      EXPECT_EQ(Formula(address.c_str()), formula) << address;
    if (c.N == 3) {
      EXPECT_EQ(Text("C6"), "12");
      EXPECT_EQ(Text("E6"), "18");
      EXPECT_EQ(Text("D5"), "1.50"); // the template row's format pasted down
      EXPECT_TRUE(Sheet()->Range("B8")->MergeCells());
      EXPECT_FALSE(Sheet()->Range("B7")->MergeCells());
    }
    EXPECT_EQ(ds->RecNo(), c.N > 0 ? 1 : 0);
    EXPECT_FALSE(ds->ControlsDisabled());
  }
}

TEST_F(Tables, RowHeightsBothWays) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    TearDown();
    T.DataSetList().Clear();
    T.SetKeepRowHeights(keep);
    auto ds = Orders(3);
    Fill(*ds);
    auto height = [&](int row) { return Sheet()->Cells()->Item(row, 1)->EntireRow()->RowHeight(); };
    EXPECT_EQ(height(3), 20);
    if (keep) {
      EXPECT_EQ(height(4), 20);
      EXPECT_EQ(height(5), 20);
      EXPECT_EQ(height(8), 30); // the merged note's row kept its height as it moved
    } else {
      EXPECT_EQ(height(4), Sheet()->StandardHeight());
    }
  }
}

TEST_F(Tables, FilteredTableBetweenTwoTablesOfTheSameDataset) {
  // Three tables of one dataset in one column: all, filtered, all.
  am::ApplicationPtr app = am::CreateOleObject("Excel.Application");
  am::WorkbookPtr book = app->Workbooks()->Add();
  am::WorksheetPtr s = book->Worksheets()->Item(1);
  s->Range("A1")->SetFormula(Variant("<#table:ORDERS>"));
  s->Range("A2")->SetFormula(Variant("NAME"));
  s->Range("A4")->SetFormula(Variant("<#table:ORDERS>filter=qty > 4"));
  s->Range("A5")->SetFormula(Variant("NAME"));
  s->Range("A7")->SetFormula(Variant("<#table:ORDERS>"));
  s->Range("A8")->SetFormula(Variant("NO"));
  book->SaveAs(Temp.File("three.xlsx"), am::xlOpenXMLWorkbook);
  book->Close(false);
  app->Quit();
  T.SetFilename(Temp.File("three.xlsx"));
  auto ds = Orders(3);
  Fill(*ds);
  const char* expected[] = {"item 1", "item 2", "item 3", "", "item 3", "", "1", "2", "3"};
  for (int row = 1; row <= 9; ++row)
    EXPECT_EQ(Sheet()->Cells()->Item(row, 1)->Text(), expected[row - 1]) << row;
  EXPECT_FALSE(ds->Filtered());
  EXPECT_EQ(ds->Filter(), "");
  EXPECT_EQ(ds->RecordCount(), 3);
}

TEST_F(Tables, ABadFilterLeavesTheTableWhereItWas) {
  am::ApplicationPtr app = am::CreateOleObject("Excel.Application");
  am::WorkbookPtr book = app->Workbooks()->Add();
  am::WorksheetPtr s = book->Worksheets()->Item(1);
  s->Range("A1")->SetFormula(Variant("<#table:ORDERS>FILTER=QTY >>> 4"));
  s->Range("A2")->SetFormula(Variant("NAME"));
  s->Range("A3")->SetFormula(Variant("below"));
  book->SaveAs(Temp.File("bad.xlsx"), am::xlOpenXMLWorkbook);
  book->Close(false);
  app->Quit();
  T.SetFilename(Temp.File("bad.xlsx"));
  auto ds = Orders(3);
  TKdDSItem& item = T.DataSetList().Add();
  item.SetDSName("ORDERS");
  item.SetDataset(ds.get());
  EXPECT_THROW(T.Parse(), Error);
  EXPECT_FALSE(ds->Filtered());
  EXPECT_FALSE(ds->ControlsDisabled());
}

TEST_F(Tables, SavedReportReadsBackInOpenpyxl) {
  if (std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-openpyxl is not installed";
  auto ds = Orders(100);
  Fill(*ds);
  const std::string out = Temp.File("report.xlsx");
  T.SaveDoc(out);
  const std::string script = Temp.File("read.py");
  std::ofstream(script) << "import openpyxl,sys\n"
                           "ws=openpyxl.load_workbook(sys.argv[1]).active\n"
                           "print(ws['A3'].value, ws['B102'].value, ws['E50'].value,\n"
                           "      ws['C103'].value, ws['D102'].number_format,\n"
                           "      ws['B105'].value, ws.merged_cells.ranges[0].coord)\n";
  const std::string listing = Temp.File("out.txt");
  ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + out + " > " + listing).c_str()), 0);
  std::ifstream in(listing);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "1 item 100 =C50*D50 =SUM(C3:C102) 0.00 note B105:C105");
}

} // namespace
} // namespace tabulon

namespace tabulon {
namespace {

// A template of one sheet written cell by cell: (address, text) pairs, and merges.
void MakeTemplate(const std::string& path, std::vector<std::pair<std::string, std::string>> cells,
                  std::vector<std::string> merges = {}) {
  am::ApplicationPtr app = am::CreateOleObject("Excel.Application");
  am::WorkbookPtr book = app->Workbooks()->Add();
  am::WorksheetPtr s = book->Worksheets()->Item(1);
  for (const auto& [address, text] : cells)
    s->Range(address)->SetFormula(Variant(text));
  for (const std::string& m : merges)
    s->Range(m)->Merge();
  book->SaveAs(path, am::xlOpenXMLWorkbook);
  book->Close(false);
  app->Quit();
}

class TableInputs : public ::testing::Test {
protected:
  void SetUp() override {
    T.SetKeepServiceExcelInstanceInMemory(false);
    T.SetTemporaryPath(Temp.Str());
  }
  void TearDown() override { T.Reset(); }
  void Attach(Dataset& ds, const char* name = "ORDERS") {
    TKdDSItem& item = T.DataSetList().Add();
    item.SetDSName(name);
    item.SetDataset(&ds);
  }
  std::string Text(const char* address) {
    return T.WorkBookTmpl->Worksheets()->Item(1)->Range(address)->Text();
  }
  ScratchFolder Temp{"table-inputs"};
  TTabulon T;
};

// Refusals come before anything moves or is exported, with the reason in the message.
TEST_F(TableInputs, RefusedTables) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Cells;
    std::vector<std::string> Merges;
    int Records;
    std::string Message; // the start of the error text
  };
  const TCase cases[] = {
      {"merge below cut by the table's columns",
       {{"A1", "<#table:ORDERS>"}, {"B1", "<#/table>"}, {"A2", "NO"}, {"B5", "x"}},
       {"B5:C5"},
       3,
       "Delete: cannot shift part of the merged cells"},
      {"no template row", {{"A1048576", "<#table:ORDERS>"}}, {}, 3, "The table tag at row 1048576"},
      {"more rows than the sheet holds",
       {{"A1048000", "<#table:ORDERS>"}, {"A1048001", "NO"}},
       {},
       1000,
       "The table at row 1048000 can't take 1000 records"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    T.DataSetList().Clear();
    MakeTemplate(Temp.File("t.xlsx"), c.Cells, c.Merges);
    T.SetFilename(Temp.File("t.xlsx"));
    auto ds = Orders(c.Records);
    Attach(*ds);
    try {
      T.Parse();
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << e.what();
    }
    EXPECT_FALSE(ds->ControlsDisabled());
  }
}

TEST_F(TableInputs, TablesThatWork) {
  // A table in the sheet's last column; a tag of a dataset nobody gave stays as it is;
  // a memo of 10,000 characters arrives whole; two tables side by side, each closed by
  // its end tag (without one a table reaches to the last used column).
  MakeTemplate(Temp.File("t.xlsx"), {{"XFD1", "<#table:ORDERS>"},
                                     {"XFD2", "NO"},
                                     {"A1", "<#table:NOBODY>"},
                                     {"A3", "<#table:NOTES>"},
                                     {"B3", "<#/table>"},
                                     {"A4", "TEXT"},
                                     {"C3", "<#table:ORDERS>"},
                                     {"D3", "<#/table>"},
                                     {"C4", "NAME"},
                                     {"C5", "below C"}});
  T.SetFilename(Temp.File("t.xlsx"));
  auto ds = Orders(3);
  Attach(*ds);
  MemoryDataset notes;
  notes.AddField("TEXT", ftMemo);
  notes.Open();
  const std::string memo(10000, 'm');
  notes.AppendRecord({memo});
  notes.AppendRecord({"short"});
  Attach(notes, "NOTES");
  T.Parse();
  EXPECT_EQ(Text("XFD1"), "1");
  EXPECT_EQ(Text("XFD3"), "3");
  EXPECT_EQ(Text("A1"), "<#table:NOBODY>");
  EXPECT_EQ(Text("A3"), memo);
  EXPECT_EQ(Text("A4"), "short");
  EXPECT_EQ(Text("C3"), "item 1");
  EXPECT_EQ(Text("C5"), "item 3");
  EXPECT_EQ(Text("C6"), "below C");
}

} // namespace
} // namespace tabulon
