// Tables grown through TTabulon from a template file: values and types per column,
// formulas filled per row, totals grown over the data rows, the block below moved with
// its merged cells, a filtered table between two unfiltered ones, row heights both ways,
// date formats, and the refusals before anything moves.
#include <gtest/gtest.h>

#include <algorithm>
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
  // Filling removes tag row 3, so n records take rows 3 to n+2, Total moves to n+3 and the note to
  // n+5. Three records give rows 3 to 5, 6 and 8. With no records one blank row stays, so the
  // places are those of a single record.
  am::ApplicationPtr app = am::CreateOleObject("Excel.Application");
  am::WorkbookPtr book = app->Workbooks()->Add();
  am::WorksheetPtr s = book->Worksheets()->Item(1);
  // A text starting with an equals sign becomes a live formula here. The one for E4 starts with an
  // asterisk, so it stays plain text until the fill turns it into a formula.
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
  // The row formula names row 3, not its own row 4, because the first record lands there once the
  // tag row is gone. The third record gets C5*D5.
  put("E4", "*=C3*D3");
  put("F4", "DAY");
  put("H4", "beside");
  put("A5", "Total");
  // The range spans just the template row; the fill stretches it with the data, to C3:C5 for three
  // records.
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

// QTY is twice the record number and PRICE is fixed, so totals can be worked out by hand: n
// records give a QTY sum of n(n+1) and amounts of 1.5 times that. The caller owns the dataset and
// must keep it alive through Parse, which reaches it by a plain pointer.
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
  // Tests that fill more than once also call this at the start of a pass, the first time before
  // anything is open, so Reset has to cope with nothing to close.
  void TearDown() override { T.Reset(); }
  // Registers ds under the name the table tags use and parses at once, so the file name must be
  // set before. A second call adds a second item unless the list is cleared first.
  void Fill(Dataset& ds) {
    TKdDSItem& item = T.DataSetList().Add();
    item.SetDSName("ORDERS");
    item.SetDataset(&ds);
    T.Parse();
  }
  am::WorksheetPtr Sheet() { return T.WorkBookTmpl->Worksheets()->Item(1); }
  // Formula gives what the cell holds, Text what it displays: a PRICE of 1.5 under the format 0.00
  // reads 1.50 through Text.
  std::string Formula(const char* address) { return Sheet()->Range(address)->Formula(); }
  std::string Text(const char* address) { return Sheet()->Range(address)->Text(); }

  // Members are destroyed in reverse order, so T goes before Temp and the folder outlives the
  // component working in it.
  ScratchFolder Temp{"tables"};
  TTabulon T;
};

TEST_F(Tables, GrowsOverTheRecordsWithTotalsAndTheBlockBelow) {
  struct TCase {
    int N;
    std::vector<std::pair<std::string, std::string>> Formulas; // address, formula
  };
  // With zero records the field names are cleared, the row formula stays as its text and the
  // totals still have C3:C3 to refer to. The shift covers columns A to F, so H4 stays in place;
  // the empty H6 shows that it was not carried down two rows.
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
    // The item left by the previous pass refers to a dataset that ended with that pass, so it must
    // go before Fill adds another under the same name.
    T.DataSetList().Clear();
    auto ds = Orders(c.N);
    Fill(*ds);
    for (const auto& [address, formula] : c.Formulas)
      EXPECT_EQ(Formula(address.c_str()), formula) << address;
    if (c.N == 3) {
      // QTY 2, 4 and 6 make 12; at 1.5 apiece the amounts are 3, 6 and 9, together 18.
      EXPECT_EQ(Text("C6"), "12");
      EXPECT_EQ(Text("E6"), "18");
      EXPECT_EQ(Text("D5"), "1.50"); // the template row's format pasted down
      // The note loses one row above it, the tag row, and gains two for the extra records: 7 - 1 +
      // 2 = 8. The check on B7 catches a merge left at the old place.
      EXPECT_TRUE(Sheet()->Range("B8")->MergeCells());
      EXPECT_FALSE(Sheet()->Range("B7")->MergeCells());
    }
    // The fill must hand the dataset back on its first record, if it has one, and with its
    // controls enabled.
    EXPECT_EQ(ds->RecNo(), c.N > 0 ? 1 : 0);
    EXPECT_FALSE(ds->ControlsDisabled());
  }
}

TEST_F(Tables, RowHeightsBothWays) {
  // The note row (30 points) stands on row 5 + N after the fill; at N = 2 it lies among
  // the rows a fit of the rows next to the table would reach.
  for (bool keep : {true, false}) {
    for (int n : {2, 3}) {
      SCOPED_TRACE(std::to_string(n) + (keep ? " kept" : " fitted"));
      TearDown();
      T.DataSetList().Clear();
      T.SetKeepRowHeights(keep);
      auto ds = Orders(n);
      Fill(*ds);
      auto height = [&](int row) {
        return Sheet()->Cells()->Item(row, 1)->EntireRow()->RowHeight();
      };
      EXPECT_EQ(height(3), 20);
      EXPECT_EQ(height(5 + n), 30); // the merged note's row kept its height as it moved
      for (int row = 4; row < 3 + n; ++row)
        EXPECT_EQ(height(row), keep ? 20 : Sheet()->StandardHeight()) << row;
    }
  }
}

TEST_F(Tables, FilteredTableBetweenTwoTablesOfTheSameDataset) {
  // Three tables of one dataset in one column: all, filtered, all.
  am::ApplicationPtr app = am::CreateOleObject("Excel.Application");
  am::WorkbookPtr book = app->Workbooks()->Add();
  am::WorksheetPtr s = book->Worksheets()->Item(1);
  // Without an end tag a table reaches to the last used column, which is A on this sheet.
  s->Range("A1")->SetFormula(Variant("<#table:ORDERS>"));
  s->Range("A2")->SetFormula(Variant("NAME"));
  // The filter follows the tag in the same cell, and its lower-case qty has to match the field
  // QTY. The quantities are 2, 4 and 6, so just item 3 passes.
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
  // The first table takes rows 1 to 3, the filtered record row 5 and the last table rows 7 to 9,
  // with the blank rows kept between them. A filter still set after the second table would cut the
  // last one down to one row.
  const char* expected[] = {"item 1", "item 2", "item 3", "", "item 3", "", "1", "2", "3"};
  for (int row = 1; row <= 9; ++row)
    EXPECT_EQ(Sheet()->Cells()->Item(row, 1)->Text(), expected[row - 1]) << row;
  EXPECT_FALSE(ds->Filtered());
  EXPECT_EQ(ds->Filter(), "");
  EXPECT_EQ(ds->RecordCount(), 3);
}

// A starred formula is text until its table fills it: a table above that grows first
// must not leave it pointing at rows that have moved.
TEST_F(Tables, StarredFormulaOfATableBelowAnotherReadsItsOwnRows) {
  am::ApplicationPtr app = am::CreateOleObject("Excel.Application");
  am::WorkbookPtr book = app->Workbooks()->Add();
  am::WorksheetPtr s = book->Worksheets()->Item(1);
  s->Range("A1")->SetFormula(Variant("Stock"));
  s->Range("A2")->SetFormula(Variant("<#table:ORDERS>"));
  s->Range("A3")->SetFormula(Variant("NO"));
  s->Range("A5")->SetFormula(Variant("<#table:ORDERS>"));
  s->Range("A6")->SetFormula(Variant("QTY"));
  s->Range("B6")->SetFormula(Variant("*=A5*2"));
  book->SaveAs(Temp.File("stacked.xlsx"), am::xlOpenXMLWorkbook);
  book->Close(false);
  app->Quit();
  T.SetFilename(Temp.File("stacked.xlsx"));
  auto ds = Orders(3);
  Fill(*ds);
  // The first table takes rows 2-4, the second rows 6-8.
  EXPECT_EQ(Formula("A6"), "2");
  EXPECT_EQ(Formula("B6"), "=A6*2");
  EXPECT_EQ(Formula("B8"), "=A8*2");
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
  // Parse is called here, not through Fill, so that nothing but the parsing can raise inside the
  // try block.
  try {
    T.Parse();
    ADD_FAILURE() << "no exception";
  } catch (const Error& e) {
    // Searching with rfind from 0 matches at the very beginning or not at all, so this is a prefix
    // test that leaves the reported position open.
    EXPECT_EQ(std::string(e.what()).rfind("Invalid filter at position", 0), 0u) << e.what();
  }
  // The exception must not leave the dataset filtered or its controls disabled.
  EXPECT_FALSE(ds->Filtered());
  EXPECT_FALSE(ds->ControlsDisabled());
}

TEST_F(Tables, SavedReportReadsBackInOpenpyxl) {
  // A failed import, or no python at that path, gives a non-zero status, and the test is skipped.
  if (std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-openpyxl is not installed";
  auto ds = Orders(100);
  Fill(*ds);
  const std::string out = Temp.File("report.xlsx");
  T.SaveDoc(out);
  const std::string script = Temp.File("read.py");
  // The unnamed stream is destroyed at the end of this statement, which closes the script before
  // python opens it. By default openpyxl gives formulas as text, so the formulas themselves are
  // compared.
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
  // One hundred records fill rows 3 to 102, so Total is in 103 and the note in 105. Row 50 must
  // hold a formula naming its own row.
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

// Here a test writes its own template and sets the file name. Attach leaves Parse to the test, so
// several datasets can be registered first or the call can sit in a try block.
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
      // Each data row would bring the inner tag back as a table of its own, for ever.
      {"a table tag in another table's template row",
       {{"B1", "<#table:ORDERS>"}, {"C2", "<#table:ORDERS>"}, {"B2", "NO"}},
       {},
       2,
       "The table at B1 has a table tag in its template row, at C2: its data rows would copy "
       "the tag; a table can't stand in another table's template row"},
      {"a merge across the table's end",
       {{"A1", "<#table:ORDERS>"}, {"B1", "<#/table>"}, {"A2", "NO"}, {"B2", "NAME"}},
       {"B2:C2"},
       3,
       "Delete: cannot shift part of the merged cells Sheet1!B2:C2"},
      {"a merge of the template row and the row below",
       {{"A1", "<#table:ORDERS>"}, {"C1", "<#/table>"}, {"A2", "NO"}, {"B2", "NAME"}},
       {"B2:B3"},
       3,
       "The table at A1 has a merged range in its template row, B2:B3, that reaches into "
       "another row: a record of a table takes one row"},
      {"a tag of another dataset there",
       {{"A3", "<#table:ORDERS>"}, {"D3", "<#/table>"}, {"A4", "NO"}, {"D4", "<#table:LINES>"}},
       {},
       0,
       "The table at A3 has a table tag in its template row, at D4"},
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

// A split tag in the tag row freezes the panes at the tag row's own place, although the
// tag row itself goes.
TEST_F(TableInputs, SplitTagInTheTagRow) {
  MakeTemplate(Temp.File("t.xlsx"), {{"A3", "<#table:ORDERS>"},
                                     {"C3", "<#SPLIT>"},
                                     {"D3", "<#/table>"},
                                     {"A4", "NO"},
                                     {"A5", "below"}});
  T.SetFilename(Temp.File("t.xlsx"));
  auto ds = Orders(4);
  Attach(*ds);
  T.Parse();
  const am::WindowPtr window = T.Excel->ActiveWindow();
  EXPECT_TRUE(window->FreezePanes());
  // The tag in C3 leaves two rows above and two columns left of the split. Four records then fill
  // rows 3 to 6, the first in the tag row's old place, and the text below ends up in row 7.
  EXPECT_EQ(window->SplitRow(), 2);
  EXPECT_EQ(window->SplitColumn(), 2);
  EXPECT_EQ(Text("A6"), "4");
  EXPECT_EQ(Text("A7"), "below");
  EXPECT_EQ(Text("C3"), "");
}

// The template row's merged areas in the table's columns (B2:C2, a field, and E2:F2, a
// constant) reach every data row, whatever the number of records; the merge below the
// table moves with its cells, the total row is not merged.
TEST_F(TableInputs, MergedTemplateRow) {
  for (int n : {0, 1, 2, 50}) {
    SCOPED_TRACE(n);
    TearDown();
    T.DataSetList().Clear();
    MakeTemplate(Temp.File("t.xlsx"),
                 {{"A1", "<#table:ORDERS>"},
                  {"F1", "<#/table>"},
                  {"A2", "NO"},
                  {"B2", "NAME"},
                  {"D2", "QTY"},
                  {"E2", "each"},
                  {"A3", "Total"},
                  {"D3", "=SUM(D2:D2)"},
                  {"A5", "note"}},
                 {"B2:C2", "E2:F2", "A5:B5"});
    T.SetFilename(Temp.File("t.xlsx"));
    auto ds = Orders(n);
    Attach(*ds);
    T.Parse();
    const am::WorksheetPtr sheet = T.WorkBookTmpl->Worksheets()->Item(1);
    const int last = std::max(n, 1);
    for (int r = 1; r <= last; ++r) {
      const std::string row = std::to_string(r);
      EXPECT_EQ(sheet->Range("C" + row)->MergeArea()->Address(), "$B$" + row + ":$C$" + row);
      EXPECT_EQ(sheet->Range("F" + row)->MergeArea()->Address(), "$E$" + row + ":$F$" + row);
      EXPECT_FALSE(sheet->Range("D" + row)->MergeCells());
      if (n >= 1) {
        EXPECT_EQ(Text(("B" + row).c_str()), "item " + row);
        EXPECT_EQ(Text(("E" + row).c_str()), "each");
      }
    }
    const std::string total = std::to_string(last + 1);
    EXPECT_FALSE(sheet->Range("B" + total)->MergeCells());
    EXPECT_EQ(sheet->Range("D" + total)->Formula(), "=SUM(D1:D" + std::to_string(last) + ")");
    const std::string note = std::to_string(last + 3);
    EXPECT_EQ(sheet->Range("B" + note)->MergeArea()->Address(), "$A$" + note + ":$B$" + note);
    EXPECT_EQ(Text(("A" + note).c_str()), "note");
  }
}

// A null in a field column is an empty cell, as a field tag leaves it, so formulas on it
// compute as on an empty cell; with nsTypeCast a null number is its typed value 0.
TEST_F(TableInputs, NullsInFieldColumns) {
  struct TCase {
    TKdNullSubst Mode;
    Variant Qty;  // of the record whose QTY is null
    Variant Name; // of the record whose NAME is null
    std::string Twice;
  };
  const TCase cases[] = {
      {nsNone, Variant(), Variant(), "0"},
      {nsEmptyString, Variant(), Variant(), "0"},
      {nsTypeCast, Variant(0.0), Variant(std::string()), "0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Mode));
    TearDown();
    T.DataSetList().Clear();
    MakeTemplate(Temp.File("t.xlsx"), {{"A1", "<#table:ORDERS>"},
                                       {"D1", "<#/table>"},
                                       {"A2", "NAME"},
                                       {"B2", "QTY"},
                                       {"C2", "*=B1*2"},
                                       {"D2", "*=ISBLANK(B1)"}});
    T.SetFilename(Temp.File("t.xlsx"));
    T.SetShowNullAs(c.Mode);
    MemoryDataset ds;
    ds.AddField("NAME", ftString, 20);
    ds.AddField("QTY", ftInteger);
    ds.Open();
    ds.AppendRecord({"first", 3});
    ds.AppendRecord({"second", Variant::MakeNull()});
    ds.AppendRecord({Variant::MakeNull(), 4});
    Attach(ds);
    T.Parse();
    const am::WorksheetPtr sheet = T.WorkBookTmpl->Worksheets()->Item(1);
    EXPECT_EQ(sheet->Range("B2")->Value(), c.Qty);
    EXPECT_EQ(sheet->Range("A3")->Value(), c.Name);
    EXPECT_EQ(Text("C2"), c.Twice);
    EXPECT_EQ(Text("D2"), c.Qty.IsEmpty() ? "TRUE" : "FALSE");
    EXPECT_EQ(Text("C3"), "8");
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
  // The text below started in row 5, goes up one for the tag row and down two for the extra
  // records, so it ends in row 6.
  EXPECT_EQ(Text("C5"), "item 3");
  EXPECT_EQ(Text("C6"), "below C");
}

} // namespace
} // namespace tabulon

namespace tabulon {
namespace {

// A template made by another program (openpyxl): a chart over the template row, a
// conditional format on it, and below the table a total, a merge, a validation and a
// conditional format of their own. Read back with openpyxl after the fill.
TEST(TablesFromOpenpyxl, ChartsFormatsAndValidationsBelowFollow) {
  if (std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-openpyxl is not installed";
  ScratchFolder temp{"tables-openpyxl"};
  const std::string make = temp.File("make.py");
  // The chart series and one conditional format refer to the template cell C4, the other format
  // and the validation to C7 below the table. The end tag in D3 keeps C within the columns that
  // move.
  std::ofstream(make) << R"(import sys, openpyxl
from openpyxl.chart import BarChart, Reference
from openpyxl.formatting.rule import CellIsRule
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.styles import PatternFill
wb = openpyxl.Workbook(); ws = wb.active
ws['A3'] = '<#table:ORDERS>'; ws['D3'] = '<#/table>'
ws['A4'] = 'NO'; ws['B4'] = 'NAME'; ws['C4'] = 'QTY'
ws['A5'] = 'Total'; ws['C5'] = '=SUM(C4:C4)'
ws['A7'] = 'note'; ws.merge_cells('A7:B7'); ws['C7'] = 1
red = PatternFill(bgColor='FFC7CE', fill_type='solid')
ws.conditional_formatting.add('C4', CellIsRule(operator='greaterThan', formula=['4'], fill=red))
ws.conditional_formatting.add('C7', CellIsRule(operator='equal', formula=['1'], fill=red))
dv = DataValidation(type='whole', operator='between', formula1='0', formula2='9'); ws.add_data_validation(dv); dv.add('C7')
chart = BarChart(); chart.add_data(Reference(ws, min_col=3, min_row=4, max_row=4)); ws.add_chart(chart, 'F2')
wb.save(sys.argv[1])
)";
  const std::string templ = temp.File("t.xlsx");
  ASSERT_EQ(std::system(("/usr/bin/python3 " + make + " " + templ).c_str()), 0);
  TTabulon t;
  t.SetKeepServiceExcelInstanceInMemory(false);
  t.SetTemporaryPath(temp.Str());
  t.SetFilename(templ);
  auto ds = Orders(5);
  TKdDSItem& item = t.DataSetList().Add();
  item.SetDSName("ORDERS");
  item.SetDataset(ds.get());
  t.Parse();
  const std::string out = temp.File("out.xlsx");
  t.SaveDoc(out);
  t.Reset();
  const std::string read = temp.File("read.py");
  std::ofstream(read) << R"(import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
print(ws['C8'].value, [str(m) for m in ws.merged_cells.ranges])
print(sorted(str(r.sqref) for r in ws.conditional_formatting))
print([str(d.sqref) for d in ws.data_validations.dataValidation])
print(ws._charts[0].series[0].val.numRef.f)
)";
  const std::string listing = temp.File("out.txt");
  ASSERT_EQ(std::system(("/usr/bin/python3 " + read + " " + out + " > " + listing).c_str()), 0);
  std::ifstream in(listing);
  std::string lines, line;
  while (std::getline(in, line))
    lines += line + "\n";
  // Five records fill rows 3 to 7, Total goes to 8 and the note row to 7 - 1 + 4 = 10. References
  // to C4 stretch to C3:C7, those to C7 just move. The formats are sorted as text, which puts C10
  // before C3:C7.
  EXPECT_EQ(lines, "=SUM(C3:C7) ['A10:B10']\n"
                   "['C10', 'C3:C7']\n"
                   "['C10']\n"
                   "'Sheet'!$C$3:$C$7\n");
}

// A template row styled in another program (fonts, fills, borders, alignment, wrap and
// number formats on field, constant and starred columns), filled with 1 and 50 records:
// every data row shows its template cell's whole format, and the report holds one
// record per format, not one per cell.
TEST(TablesFromOpenpyxl, EveryDataRowHasTheTemplateRowsFormat) {
  if (std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-openpyxl is not installed";
  ScratchFolder temp{"tables-styled"};
  const std::string make = temp.File("make.py");
  std::ofstream(make) << R"(import sys, openpyxl
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side, Protection
wb = openpyxl.Workbook(); ws = wb.active
thin = Side(style='thin')
ws['A1'] = '<#table:ORDERS>'; ws['E1'] = '<#/table>'
ws['A2'] = 'NO'; ws['A2'].font = Font(bold=True, color='FFC00000'); ws['A2'].border = Border(left=thin, right=thin)
ws['B2'] = 'NAME'; ws['B2'].fill = PatternFill('solid', fgColor='FFFFFF00'); ws['B2'].alignment = Alignment(wrap_text=True, horizontal='center')
ws['C2'] = 'PRICE'; ws['C2'].number_format = '#,##0.000'; ws['C2'].font = Font(italic=True); ws['C2'].protection = Protection(locked=False)
ws['D2'] = 'each'; ws['D2'].font = Font(underline='single')
ws['E2'] = '*=C1*2'; ws['E2'].number_format = '0.0'; ws['E2'].fill = PatternFill('solid', fgColor='FFDDEBF7')
ws['A3'] = 'Total'
wb.save(sys.argv[1])
)";
  const std::string templ = temp.File("t.xlsx");
  ASSERT_EQ(std::system(("/usr/bin/python3 " + make + " " + templ).c_str()), 0);
  const std::string read = temp.File("read.py");
  std::ofstream(read) << R"(import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
n = int(sys.argv[2])
def look(c):
    color = c.font.color.rgb if c.font.color is not None and c.font.color.type == 'rgb' else None
    return (bool(c.font.b), bool(c.font.i), c.font.u, color, c.fill.fill_type, c.fill.fgColor.rgb,
            c.border.left.style, c.border.right.style, c.alignment.horizontal,
            bool(c.alignment.wrap_text), c.protection.locked, c.number_format)
want = {'A': (True, False, None, 'FFC00000', None, '00000000', 'thin', 'thin', None, False, True, 'General'),
        'B': (False, False, None, None, 'solid', 'FFFFFF00', None, None, 'center', True, True, 'General'),
        'C': (False, True, None, None, None, '00000000', None, None, None, False, False, '#,##0.000'),
        'D': (False, False, 'single', None, None, '00000000', None, None, None, False, True, 'General'),
        'E': (False, False, None, None, 'solid', 'FFDDEBF7', None, None, None, False, True, '0.0')}
bad = [c + str(r) + ' ' + repr(look(ws[c + str(r)])) for r in range(1, n + 1) for c in 'ABCDE' if look(ws[c + str(r)]) != want[c]]
ids = {ws[c + str(r)].style_id for r in range(1, n + 1) for c in 'ABCDE'}
print(len(bad), bad[:3], len(ids), ws['A' + str(n + 1)].value, look(ws['A' + str(n + 1)])[0])
)";
  for (int n : {1, 50}) {
    SCOPED_TRACE(n);
    TTabulon t;
    t.SetKeepServiceExcelInstanceInMemory(false);
    t.SetTemporaryPath(temp.Str());
    t.SetFilename(templ);
    auto ds = Orders(n);
    TKdDSItem& item = t.DataSetList().Add();
    item.SetDSName("ORDERS");
    item.SetDataset(ds.get());
    t.Parse();
    const std::string out = temp.File("out" + std::to_string(n) + ".xlsx");
    t.SaveDoc(out);
    t.Reset();
    const std::string listing = temp.File("out.txt");
    ASSERT_EQ(std::system(("/usr/bin/python3 " + read + " " + out + " " + std::to_string(n) +
                           " > " + listing)
                              .c_str()),
              0);
    std::ifstream in(listing);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "0 [] 5 Total False");
  }
}

} // namespace
} // namespace tabulon

namespace tabulon {
namespace {

// A quote switches the quoted state and is dropped, so a comma inside quotes stays in its cell.
// Rows are split at line ends first, so a cell must not contain a line break. A file that cannot
// be opened gives no rows.
std::vector<std::vector<std::string>> ReadCsv(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::string cell;
    bool quoted = false;
    for (char ch : line) {
      if (ch == '"')
        quoted = !quoted;
      else if (ch == ',' && !quoted) {
        cells.push_back(cell);
        cell.clear();
      } else
        cell += ch;
    }
    cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// Filled reports of 0, 1 and 3 records and an exported dataset file, converted by
// LibreOffice in one call: what it shows is what the report holds.
TEST(TablesInLibreOffice, ReportsAndExportsReadTheSame) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  ScratchFolder temp{"tables-lo"};
  MakeInvoiceTemplate(temp.File("invoice.xlsx"));
  std::string files;
  for (int n : {0, 1, 3}) {
    TTabulon t;
    t.SetKeepServiceExcelInstanceInMemory(false);
    t.SetTemporaryPath(temp.Str());
    t.SetFilename(temp.File("invoice.xlsx"));
    auto ds = Orders(n);
    TKdDSItem& item = t.DataSetList().Add();
    item.SetDSName("ORDERS");
    item.SetDataset(ds.get());
    t.Parse();
    const std::string name = "n" + std::to_string(n) + ".xlsx";
    t.SaveDoc(temp.File(name));
    t.Reset();
    files += " " + name;
  }
  // This dataset is exported without a template. The comma in its first text checks that the cell
  // stays whole in the CSV, and the Cyrillic letters check code page 1251.
  MemoryDataset words;
  words.AddField("W", ftString, 400);
  words.AddField("N", ftFloat);
  words.Open();
  words.AppendRecord({"Привет, мир", 1.5});
  words.AppendRecord({"Ёлка", -2});
  // LibreOffice reads the LABEL bytes of a stream declaring 65001 as Western text, so
  // only the single-byte page is checked here; the embedded spreadsheet reads both.
  for (std::uint16_t page : {std::uint16_t{1251}}) {
    TTabulon t;
    t.SetTableCodePage(page);
    const std::string name = "cp" + std::to_string(page) + ".xls";
    t.SaveDsToFile(words, temp.File(name));
    files += " " + name;
  }
  // Working inside the folder lets the collected names stay relative, and a separate profile keeps
  // the conversion apart from the user's own LibreOffice settings.
  const std::string command =
      "cd '" + temp.Str() + "' && soffice -env:UserInstallation=file://" + temp.File("profile") +
      " --headless --convert-to "
      "'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1'"
      " --outdir out" +
      files + " >soffice.log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // Row and column count from 1 as on the sheet, so row 6, column 3 is C6. A place outside the
  // file reads as an empty string, so a missing file fails the comparisons instead of indexing out
  // of bounds.
  auto cell = [](const std::vector<std::vector<std::string>>& g, int row, int col) {
    return row - 1 < static_cast<int>(g.size()) && col - 1 < static_cast<int>(g[row - 1].size())
               ? g[row - 1][col - 1]
               : std::string();
  };
  const auto n0 = ReadCsv(temp.File("out/n0-Sheet1.csv"));
  const auto n1 = ReadCsv(temp.File("out/n1-Sheet1.csv"));
  const auto n3 = ReadCsv(temp.File("out/n3-Sheet1.csv"));
  EXPECT_EQ(cell(n0, 4, 1), "Total");
  EXPECT_EQ(cell(n0, 3, 5), "*=C3*D3");
  EXPECT_EQ(cell(n1, 3, 2), "item 1");
  // 2 times 1.5 is 3; column E has no number format, unlike D, where 1.5 shows as 1.50.
  EXPECT_EQ(cell(n1, 3, 5), "3");
  EXPECT_EQ(cell(n1, 4, 3), "2");
  EXPECT_EQ(cell(n3, 5, 2), "item 3");
  EXPECT_EQ(cell(n3, 5, 4), "1.50");
  EXPECT_EQ(cell(n3, 6, 3), "12");
  EXPECT_EQ(cell(n3, 6, 5), "18");
  EXPECT_EQ(cell(n3, 8, 4), "Invoice");
  EXPECT_EQ(cell(n3, 4, 8), "beside");
  for (const char* name : {"out/cp1251-Sheet1.csv"}) {
    SCOPED_TRACE(name);
    const auto g = ReadCsv(temp.File(name));
    EXPECT_EQ(cell(g, 1, 1), "Привет, мир");
    EXPECT_EQ(cell(g, 2, 1), "Ёлка");
    EXPECT_EQ(cell(g, 1, 2), "1.5");
    EXPECT_EQ(cell(g, 2, 2), "-2");
  }
}

} // namespace
} // namespace tabulon
