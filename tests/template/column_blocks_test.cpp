// Column blocks grown through TTabulon from a template file: values across, formulas
// filled right, totals grown over the data columns, the cells right of the block moved
// and those beside it left alone, formats, merges and widths copied right, a filtered
// block, a cross-tab with a total row and column, and the refusals before anything moves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "report/report_test_support.h"
#include "tabulon/automation/constants.h"
#include "tabulon/automation/factory.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/report/tabulon.h"

namespace tabulon {
namespace {

namespace am = automation;
using testing::ScratchFolder;

struct TCell {
  std::string Address;
  std::string Text;
  std::string NumberFormat = {};
};

// A template of one sheet written cell by cell, with merges and column widths.
void MakeTemplate(const std::string& path, const std::vector<TCell>& cells,
                  const std::vector<std::string>& merges = {},
                  const std::vector<std::pair<std::string, double>>& widths = {}) {
  am::ApplicationPtr app = am::CreateOleObject("Excel.Application");
  am::WorkbookPtr book = app->Workbooks()->Add();
  am::WorksheetPtr s = book->Worksheets()->Item(1);
  for (const TCell& c : cells) {
    s->Range(c.Address)->SetFormula(Variant(c.Text));
    if (!c.NumberFormat.empty())
      s->Range(c.Address)->SetNumberFormat(c.NumberFormat);
  }
  for (const std::string& m : merges)
    s->Range(m)->Merge();
  for (const auto& [column, width] : widths)
    s->Range(column + "1")->EntireColumn()->SetColumnWidth(width);
  book->SaveAs(path, am::xlOpenXMLWorkbook);
  book->Close(false);
  app->Quit();
}

const char* const MonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The months as records: MONTH names a field of Sales, NAME is its heading.
std::unique_ptr<MemoryDataset> Months(int n) {
  auto ds = std::make_unique<MemoryDataset>();
  ds->SetFormatSettings(FormatSettings{});
  ds->AddField("MONTH", ftString, 8);
  ds->AddField("NAME", ftString, 400);
  ds->AddField("N", ftInteger);
  ds->AddField("DAY", ftDate);
  ds->Open();
  for (int i = 1; i <= n; ++i) {
    const std::string mm = (i < 10 ? "0" : "") + std::to_string(i);
    ds->AppendRecord({"M" + mm, MonthNames[(i - 1) % 12], i, "2026-" + mm + "-01"});
  }
  ds->First();
  return ds;
}

// Products down, a field per month across.
std::unique_ptr<MemoryDataset> Sales(int products, int months) {
  auto ds = std::make_unique<MemoryDataset>();
  ds->SetFormatSettings(FormatSettings{});
  ds->AddField("PRODUCT", ftString, 20);
  for (int m = 1; m <= months; ++m)
    ds->AddField(std::string("M") + (m < 10 ? "0" : "") + std::to_string(m), ftInteger);
  ds->Open();
  for (int p = 1; p <= products; ++p) {
    std::vector<Variant> record{Variant("P" + std::to_string(p))};
    for (int m = 1; m <= months; ++m)
      record.emplace_back(p * 100 + m);
    ds->AppendRecord(record);
  }
  ds->First();
  return ds;
}

class ColumnBlocks : public ::testing::Test {
protected:
  void SetUp() override {
    T.SetKeepServiceExcelInstanceInMemory(false);
    T.SetTemporaryPath(Temp.Str());
  }
  void TearDown() override { T.Reset(); }
  void Start(const std::vector<TCell>& cells, const std::vector<std::string>& merges = {},
             const std::vector<std::pair<std::string, double>>& widths = {}) {
    TearDown();
    T.DataSetList().Clear();
    MakeTemplate(Temp.File("t.xlsx"), cells, merges, widths);
    T.SetFilename(Temp.File("t.xlsx"));
  }
  void Attach(Dataset& ds, const char* name) {
    TKdDSItem& item = T.DataSetList().Add();
    item.SetDSName(name);
    item.SetDataset(&ds);
  }
  am::WorksheetPtr Sheet() { return T.WorkBookTmpl->Worksheets()->Item(1); }
  std::string Formula(const std::string& address) { return Sheet()->Range(address)->Formula(); }
  std::string Text(const std::string& address) { return Sheet()->Range(address)->Text(); }
  double Width(const std::string& column) {
    return Sheet()->Range(column + "1")->EntireColumn()->ColumnWidth();
  }

  ScratchFolder Temp{"column-blocks"};
  TTabulon T;
};

// The block of rows 2 to 7 (the tag in B2, its end in B7), the template column C: a field
// row, a total that ends on the template column, a starred formula over the field row
// (written, as in a table, for where it lands once the tag column has gone), a constant,
// and cells right of the block and beside it, above and below.
const std::vector<TCell> BlockTemplate = {
    {"A1", "title"},       {"D1", "above"},       {"B2", "<#columns:MONTHS>"},
    {"A3", "Name"},        {"C3", "NAME"},        {"D3", "after"},
    {"A4", "N"},           {"C4", "N"},           {"D4", "=SUM(C4:C4)"},
    {"A5", "Twice"},       {"C5", "*=B4*2"},      {"A6", "Each"},
    {"C6", "each"},        {"B7", "<#/columns>"}, {"C8", "below"},
    {"D9", "=SUM(C4:D4)"},
};

TEST_F(ColumnBlocks, GrowsRightOverTheRecords) {
  struct TCase {
    int N;
    std::vector<std::pair<std::string, std::string>> Formulas; // address, formula
  };
  const TCase cases[] = {
      {0,
       {{"B3", ""},
        {"C3", "after"},
        {"C4", "=SUM(B4:B4)"},
        {"B5", "*=B4*2"},
        {"B6", "each"},
        {"B7", ""},
        {"C8", "below"},
        {"D1", "above"},
        {"D9", "=SUM(B4:C4)"}}},
      {1,
       {{"B3", "Jan"},
        {"C3", "after"},
        {"B4", "1"},
        {"C4", "=SUM(B4:B4)"},
        {"B5", "=B4*2"},
        {"B6", "each"},
        {"C8", "below"},
        {"D9", "=SUM(B4:C4)"}}},
      {3,
       {{"B3", "Jan"},
        {"D3", "Mar"},
        {"E3", "after"},
        {"B4", "1"},
        {"D4", "3"},
        {"E4", "=SUM(B4:D4)"},
        {"B5", "=B4*2"},
        {"D5", "=D4*2"},
        {"D6", "each"},
        {"A1", "title"},
        {"D1", "above"},
        {"C8", "below"},
        {"D8", ""},
        {"D9", "=SUM(B4:E4)"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.N);
    Start(BlockTemplate);
    auto ds = Months(c.N);
    Attach(*ds, "MONTHS");
    T.Parse();
    for (const auto& [address, formula] : c.Formulas)
      EXPECT_EQ(Formula(address), formula) << address;
    EXPECT_FALSE(ds->ControlsDisabled());
  }
}

TEST_F(ColumnBlocks, CopiesFormatsMergesAndWidthsRight) {
  for (int n : {0, 1, 4}) {
    SCOPED_TRACE(n);
    Start({{"B1", "<#columns:MONTHS>"},
           {"C2", "N", "0.00"},
           {"C3", "DAY"},
           {"C4", "each"},
           {"D2", "total"},
           {"B6", "<#/columns>"}},
          {"C4:C5"}, {{"B", 3}, {"C", 11}, {"D", 20}});
    auto ds = Months(n);
    Attach(*ds, "MONTHS");
    T.Parse();
    const int last = std::max(n, 1);
    for (int k = 0; k < last; ++k) {
      const std::string col(1, static_cast<char>('B' + k));
      SCOPED_TRACE(col);
      EXPECT_EQ(Width(col), 11);
      EXPECT_EQ(Sheet()->Range(col + "5")->MergeArea()->Address(), "$" + col + "$4:$" + col + "$5");
      if (n >= 1) {
        EXPECT_EQ(Text(col + "2"), std::to_string(k + 1) + ".00");
        // A date field on a cell of the default format shows as a date.
        EXPECT_NE(Sheet()->Range(col + "3")->NumberFormat(), "General");
      }
    }
    // Every cell of the columns right of the block is in its rows: their widths travel
    // with them.
    const std::string after(1, static_cast<char>('B' + last));
    EXPECT_EQ(Formula(after + "2"), "total");
    EXPECT_EQ(Width(after), 20);
  }
}

// A cell above the block in a column right of the tag keeps its column, and so do the
// widths there: only the data columns take the template column's width.
TEST_F(ColumnBlocks, WidthsStayWhereCellsOutsideTheBlockStay) {
  Start({{"C1", "heading"},
         {"B2", "<#columns:MONTHS>"},
         {"C3", "NAME"},
         {"D3", "after"},
         {"B4", "<#/columns>"}},
        {}, {{"C", 11}, {"D", 20}, {"E", 5}});
  auto ds = Months(3);
  Attach(*ds, "MONTHS");
  T.Parse();
  EXPECT_EQ(Formula("C1"), "heading");
  EXPECT_EQ(Formula("E3"), "after");
  EXPECT_EQ(Width("B"), 11);
  EXPECT_EQ(Width("D"), 11);
  EXPECT_EQ(Width("E"), 5);
}

// A value the dataset sheet can't carry (a text longer than its records hold) reaches its
// column whole.
TEST_F(ColumnBlocks, LongTextsArriveWhole) {
  Start({{"A1", "<#columns:MONTHS>"}, {"B2", "NAME"}});
  auto ds = std::make_unique<MemoryDataset>();
  ds->AddField("NAME", ftString, 400);
  ds->Open();
  const std::string longText(300, 'x');
  ds->AppendRecord({"short"});
  ds->AppendRecord({longText});
  ds->First();
  Attach(*ds, "MONTHS");
  T.Parse();
  EXPECT_EQ(Formula("A2"), "short");
  EXPECT_EQ(Formula("B2"), longText);
}

TEST_F(ColumnBlocks, FilterTakesTheRecordsItLetsThrough) {
  Start({{"A1", "<#columns:MONTHS>FILTER=N > 10"}, {"B2", "NAME"}, {"C2", "end"}});
  auto ds = Months(12);
  Attach(*ds, "MONTHS");
  T.Parse();
  EXPECT_EQ(Formula("A2"), "Nov");
  EXPECT_EQ(Formula("B2"), "Dec");
  EXPECT_EQ(Formula("C2"), "end");
  EXPECT_FALSE(ds->Filtered());
}

// Months across, products down: the block writes the names of the table's fields into
// its template row, which the table then fills; the total column sums each row over the
// months, the total row each month over the products, and the corner both.
TEST_F(ColumnBlocks, CrossTabWithTotalRowAndColumn) {
  Start({{"A1", "Sales"},
         {"B2", "<#columns:MONTHS>"},
         {"A3", "Product"},
         {"C3", "NAME"},
         {"D3", "Total"},
         {"A4", "<#table:SALES>"},
         {"A5", "PRODUCT"},
         {"C5", "MONTH"},
         {"D5", "=SUM(C5:C5)"},
         {"A6", "Total"},
         {"C6", "=SUM(C5:C5)"},
         {"D6", "=SUM(D5:D5)"},
         {"B7", "<#/columns>"}});
  auto months = Months(12);
  auto sales = Sales(3, 12);
  Attach(*months, "MONTHS");
  Attach(*sales, "SALES");
  T.Parse();
  EXPECT_EQ(Formula("B3"), "Jan");
  EXPECT_EQ(Formula("M3"), "Dec");
  EXPECT_EQ(Formula("N3"), "Total");
  EXPECT_EQ(Formula("A4"), "P1");
  EXPECT_EQ(Formula("A6"), "P3");
  EXPECT_EQ(Formula("B4"), "101");
  EXPECT_EQ(Formula("M6"), "312");
  EXPECT_EQ(Formula("N4"), "=SUM(B4:M4)");
  EXPECT_EQ(Formula("N6"), "=SUM(B6:M6)");
  EXPECT_EQ(Formula("A7"), "Total");
  EXPECT_EQ(Formula("B7"), "=SUM(B4:B6)");
  EXPECT_EQ(Formula("M7"), "=SUM(M4:M6)");
  EXPECT_EQ(Formula("N7"), "=SUM(N4:N6)");
  Sheet()->Range("A1:N7")->Calculate();
  EXPECT_EQ(Text("N4"), "1278"); // 12 * 100 + (1 + ... + 12)
  EXPECT_EQ(Text("B7"), "603");
  EXPECT_EQ(Text("N7"), "7434"); // 1278 + 2478 + 3678
  EXPECT_EQ(Formula("O5"), "");
}

// What fills but not as meant is said once, before the block grows: a name a letter from
// a field, and a starred formula over its own column; a label in small letters is not.
TEST_F(ColumnBlocks, WarnsOfNamesAndFormulasThatFillOtherwiseThanMeant) {
  Start({{"B1", "<#columns:MONTHS>"},
         {"C2", "NAMEE"},
         {"C3", "N"},
         {"C4", "*=C3*2"},
         {"C5", "*=B3*2"},
         {"C6", "each"}});
  std::vector<std::string> alerts;
  T.OnAlert = [&](TTabulon&, const std::string& message) { alerts.push_back(message); };
  auto ds = Months(2);
  Attach(*ds, "MONTHS");
  T.Parse();
  EXPECT_EQ(alerts,
            (std::vector<std::string>{
                "Sheet1!C2: NAMEE is no field of the columns block's dataset (closest: NAME); it "
                "is copied right as text",
                "Sheet1!C4: the formula *=C3*2 refers to its own column C; the tag column left "
                "of it goes first, so each record reads column C of the report, the next record "
                "(refer to column B)"}));
  EXPECT_EQ(Formula("B3"), "1");
  EXPECT_EQ(Formula("C4"), "=D3*2");
}

// Refusals come before anything moves or is exported, with the sheet, the cell and the
// reason in the message.
TEST_F(ColumnBlocks, Refusals) {
  struct TCase {
    const char* Name;
    std::vector<TCell> Cells;
    std::vector<std::string> Merges;
    int Records;
    const char* TagCell;
    std::string Message;
  };
  const TCase cases[] = {
      {"no template column",
       {{"XFD1", "<#columns:MONTHS>"}},
       {},
       3,
       "XFD1",
       "Sheet1!XFD1: the columns tag has no template column right of it: it stands in the "
       "sheet's last column"},
      {"copies past XFD",
       {{"XFA1", "<#columns:MONTHS>"}, {"XFB2", "NAME"}},
       {},
       5,
       "XFA1",
       "Sheet1!XFA1: the columns block can't take 5 records: its columns and the cells right "
       "of it would end at column XFE, past the sheet's last column XFD"},
      {"cells pushed past XFD",
       {{"A1", "<#columns:MONTHS>"}, {"B2", "NAME"}, {"XFC2", "far"}},
       {},
       4,
       "A1",
       "Sheet1!A1: the columns block can't take 4 records: its columns and the cells right "
       "of it would end at column XFE, past the sheet's last column XFD"},
      {"a columns tag in the template column",
       {{"B1", "<#columns:MONTHS>"}, {"C2", "<#columns:MONTHS>"}},
       {},
       2,
       "B1",
       "Sheet1!B1: the columns block has a columns tag in its template column, at C2: its "
       "data columns would copy the tag; a columns tag can't stand in a columns block's "
       "template column"},
      {"a table tag in the template column",
       {{"B1", "<#columns:MONTHS>"}, {"C2", "<#table:MONTHS>"}},
       {},
       2,
       "B1",
       "Sheet1!B1: the columns block has a table tag in its template column, at C2: its data "
       "columns would copy the tag; a table tag can't stand in a columns block's template "
       "column"},
      {"a merge reaching out of the block's rows",
       {{"B2", "<#columns:MONTHS>"}, {"C3", "NAME"}, {"B4", "<#/columns>"}, {"E1", "x"}},
       {"E1:F3"},
       3,
       "B2",
       "Sheet1!B2: the columns block would cut the merged range E1:F3, which reaches out of "
       "the block's rows 2 to 4"},
      {"a merge of the template column and the next",
       {{"B2", "<#columns:MONTHS>"}, {"C3", "NAME"}},
       {"C3:D3"},
       3,
       "B2",
       "Sheet1!B2: the columns block has a merged range in its template column, C3:D3, that "
       "reaches into another column: a record of a columns block takes one column"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Start(c.Cells, c.Merges);
    auto ds = Months(c.Records);
    Attach(*ds, "MONTHS");
    try {
      T.Parse();
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
    EXPECT_FALSE(ds->ControlsDisabled());
    if (T.WorkBookTmpl) {
      EXPECT_EQ(Formula(c.TagCell), c.Cells[0].Text);
    }
  }
}

TEST_F(ColumnBlocks, SavedCrossTabReadsBackInOpenpyxl) {
  if (std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-openpyxl is not installed";
  Start({{"A1", "Product"},
         {"B1", "<#columns:MONTHS>"},
         {"C1", "NAME"},
         {"D1", "Total"},
         {"A2", "<#table:SALES>"},
         {"A3", "PRODUCT"},
         {"C3", "MONTH"},
         {"D3", "=SUM(C3:C3)"},
         {"C4", "=SUM(C3:C3)"},
         {"D4", "=SUM(D3:D3)"}},
        {}, {{"C", 14}});
  auto months = Months(6);
  auto sales = Sales(50, 6);
  Attach(*months, "MONTHS");
  Attach(*sales, "SALES");
  T.Parse();
  const std::string out = Temp.File("report.xlsx");
  T.SaveDoc(out);
  const std::string script = Temp.File("read.py");
  std::ofstream(script) << "import openpyxl,sys\n"
                           "ws=openpyxl.load_workbook(sys.argv[1]).active\n"
                           "def width(n):\n"
                           "  for d in ws.column_dimensions.values():\n"
                           "    if d.min <= n <= d.max: return d.width\n"
                           "print(ws['B1'].value, ws['G1'].value, ws['H1'].value,\n"
                           "      ws['G51'].value, ws['H51'].value, ws['G52'].value,\n"
                           "      ws['H52'].value, width(2), width(7), width(8))\n";
  const std::string listing = Temp.File("out.txt");
  ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + out + " > " + listing).c_str()), 0);
  std::ifstream in(listing);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "Jan Jun Total 5006 =SUM(B51:G51) =SUM(G2:G51) =SUM(H2:H51) 14.0 14.0 8.43");
}

} // namespace
} // namespace tabulon
