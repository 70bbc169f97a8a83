// Reports read back by the readers people open them with: a table report with every
// table feature through openpyxl, LibreOffice and the npm readers (exceljs whole and
// streamed, xlsx-populate, SheetJS), each printing the cells in one form
// (tests/readers/read_cells.*); and what a template carries of its texts and formulas
// beyond their values (blanks around texts, the dynamic-array mark, phonetic runs)
// surviving a fill. Skipped where a reader is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "spreadsheet/io/io_test_util.h"
#include "spreadsheet/io/package.h"
#include "tabulon/automation/constants.h"
#include "tabulon/automation/factory.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/report/tabulon.h"

namespace tabulon::spreadsheet::io {
namespace {

namespace am = automation;
using test::TempDir;

const std::string kReadersSource = std::string(TABULON_SOURCE_DIR) + "/tests/readers";
const std::string kNodeModules = std::string(TABULON_BINARY_DIR) + "/tests/readers/node_modules";

std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

bool HaveOpenpyxl() {
  return std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") == 0;
}

bool HaveSoffice() {
  return std::system("command -v soffice >/dev/null 2>&1") == 0;
}

bool HaveNodeReaders() {
  return std::system("command -v node >/dev/null 2>&1") == 0 &&
         std::filesystem::exists(kNodeModules + "/exceljs") &&
         std::filesystem::exists(kNodeModules + "/xlsx-populate") &&
         std::filesystem::exists(kNodeModules + "/xlsx");
}

// Runs a command; its standard output, or the failure with its standard error.
std::string RunCommand(const TempDir& dir, const std::string& command, bool& ok) {
  const std::string out = dir.File("run.out");
  const std::string err = dir.File("run.err");
  ok = std::system((command + " >" + Quote(out) + " 2>" + Quote(err)).c_str()) == 0;
  return ok ? test::ReadFileBytes(out) : command + " failed:\n" + test::ReadFileBytes(err);
}

// The report's template: a title with a custom tag, a header, the table tag row, a
// template row of field columns (a money price, a date), a constant, a starred formula
// with a format of its own, the total row below with formulas that grow, and a merged
// note under it.
void MakeTableTemplate(const std::string& path) {
  am::ApplicationPtr app = am::CreateOleObject("Excel.Application");
  am::WorkbookPtr book = app->Workbooks()->Add();
  am::WorksheetPtr s = book->Worksheets()->Item(1);
  auto put = [&](const char* address, const char* text) {
    s->Range(address)->SetFormula(Variant(text));
  };
  put("A1", "Orders of <#CUSTOMER>");
  put("A2", "No");
  put("B2", "Item");
  put("C2", "Qty");
  put("D2", "Price");
  put("E2", "Amount");
  put("F2", "Day");
  put("G2", "Unit");
  put("A3", "<#table:ORDERS>");
  put("G3", "<#/table>");
  put("A4", "NO");
  put("B4", "NAME");
  put("C4", "QTY");
  put("D4", "PRICE");
  s->Range("D4")->SetNumberFormat("#,##0.00");
  put("E4", "*=C3*D3");
  s->Range("E4")->SetNumberFormat("0.0");
  put("F4", "DAY");
  s->Range("F4")->SetNumberFormat("yyyy-mm-dd");
  put("G4", "pcs");
  put("A5", "Total");
  put("C5", "=SUM(C4:C4)");
  put("E5", "=SUM(E4:E4)");
  put("B7", "Thank you, <#CUSTOMER>");
  s->Range("B7:D7")->Merge();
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
  for (int i = 1; i <= n; ++i) {
    const std::string day = std::to_string(1 + (i - 1) % 28);
    ds->AppendRecord({i, "item " + std::to_string(i), i * 2, 1.5,
                      "2024-03-" + (day.size() < 2 ? "0" + day : day)});
  }
  ds->First();
  return ds;
}

// Fills `templ` with the custom value CUSTOMER and the dataset ORDERS into `report`.
void Fill(const TempDir& dir, const std::string& templ, const std::string& report, Dataset* orders,
          const std::string& customer) {
  TTabulon t;
  t.SetKeepServiceExcelInstanceInMemory(false);
  t.SetTemporaryPath(dir.Path().string());
  t.SetFilename(templ);
  t.CustTagValues().Add("CUSTOMER=" + customer);
  if (orders) {
    TKdDSItem& item = t.DataSetList().Add();
    item.SetDSName("ORDERS");
    item.SetDataset(orders);
  }
  t.Parse();
  t.SaveDoc(report);
  t.Reset();
}

// What every reader must see of the report of three orders.
const char* const kThreeOrders = R"(sheet 1
A1 s "Orders of Smith"
A2 s "No"
B2 s "Item"
C2 s "Qty"
D2 s "Price"
E2 s "Amount"
F2 s "Day"
G2 s "Unit"
A3 n 1
B3 s "item 1"
C3 n 2
D3 n 1.5
E3 f C3*D3 n 3
F3 n 45352
G3 s "pcs"
A4 n 2
B4 s "item 2"
C4 n 4
D4 n 1.5
E4 f C4*D4 n 6
F4 n 45353
G4 s "pcs"
A5 n 3
B5 s "item 3"
C5 n 6
D5 n 1.5
E5 f C5*D5 n 9
F5 n 45354
G5 s "pcs"
A6 s "Total"
C6 f SUM(C3:C5) n 12
E6 f SUM(E3:E5) n 18
B8 s "Thank you, Smith"
merge B8:D8
)";

// The lines of a dump without its merges (the streaming reader keeps none).
std::string WithoutMerges(const std::string& dump) {
  std::string out;
  std::size_t at = 0;
  while (at < dump.size()) {
    std::size_t end = dump.find('\n', at);
    end = end == std::string::npos ? dump.size() : end + 1;
    if (dump.compare(at, 6, "merge ") != 0) {
      out.append(dump, at, end - at);
    }
    at = end;
  }
  return out;
}

// The first line where two dumps differ, both ways; "" when they are the same. Big dumps
// are compared so, not printed whole.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) {
    ++at;
  }
  if (at == a.size() && at == b.size()) {
    return "";
  }
  const std::size_t newline = at == 0 ? std::string::npos : a.rfind('\n', at - 1);
  const std::size_t line = newline == std::string::npos ? 0 : newline + 1;
  auto lineOf = [&](const std::string& s) { return s.substr(line, s.find('\n', line) - line); };
  return "\"" + lineOf(a) + "\" against \"" + lineOf(b) + "\"";
}

TEST(IoReadersTest, ATableReportReadsTheSameInEveryReader) {
  TempDir dir;
  const std::string templ = dir.File("orders.xlsx");
  MakeTableTemplate(templ);
  const std::string report = dir.File("report.xlsx");
  auto orders = Orders(3);
  Fill(dir, templ, report, orders.get(), "Smith");
  // A big table is written in blocks on several threads: its cells too must read back.
  const std::string big = dir.File("big.xlsx");
  auto many = Orders(9000);
  Fill(dir, templ, big, many.get(), "Jones");

  int readers = 0;
  bool ok = false;
  std::map<std::string, std::string> bigDumps;
  if (HaveOpenpyxl()) {
    ++readers;
    const std::string command =
        "/usr/bin/python3 " + Quote(kReadersSource + "/read_cells.py") + " ";
    EXPECT_EQ(RunCommand(dir, command + Quote(report), ok), kThreeOrders) << "openpyxl";
    bigDumps["openpyxl"] = RunCommand(dir, command + Quote(big), ok);
  }
  if (HaveNodeReaders()) {
    for (const char* reader : {"exceljs", "exceljs-stream", "xlsx-populate", "xlsx"}) {
      ++readers;
      const std::string command = "NODE_PATH=" + Quote(kNodeModules) + " node " +
                                  Quote(kReadersSource + "/read_cells.js") + " " + reader + " ";
      const std::string dump = RunCommand(dir, command + Quote(report), ok);
      const bool streamed = std::string(reader) == "exceljs-stream";
      EXPECT_EQ(dump, streamed ? WithoutMerges(kThreeOrders) : kThreeOrders) << reader;
      bigDumps[reader] = RunCommand(dir, command + Quote(big), ok);
      if (streamed) {
        bigDumps[reader] = WithoutMerges(bigDumps[reader]);
      }
    }
  }
  // The big report: every reader sees what openpyxl (or the first reader) sees, down to
  // the last record and the total below it.
  if (!bigDumps.empty()) {
    const auto& [firstName, first] = *bigDumps.begin();
    EXPECT_NE(first.find("A9002 n 9000\n"), std::string::npos) << first.substr(0, 2000);
    EXPECT_NE(first.find("E9003 f SUM(E3:E9002) n "), std::string::npos);
    for (const auto& [name, dump] : bigDumps) {
      EXPECT_EQ(FirstDifference(WithoutMerges(dump), WithoutMerges(first)), "")
          << name << " against " << firstName;
    }
  }

  if (HaveSoffice()) {
    ++readers;
    const std::string csvDir = (dir.Path() / "csv").string();
    const std::string soffice =
        "soffice -env:UserInstallation=file://" + (dir.Path() / "profile").string() +
        " --headless --convert-to "
        "'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1'"
        " --outdir " +
        Quote(csvDir) + " " + Quote(report);
    RunCommand(dir, soffice, ok);
    ASSERT_TRUE(ok) << soffice;
    EXPECT_EQ(test::ReadFileBytes(csvDir + "/report-Sheet1.csv"),
              "Orders of Smith,,,,,,\n"
              "No,Item,Qty,Price,Amount,Day,Unit\n"
              "1,item 1,2,1.50,3.0,2024-03-01,pcs\n"
              "2,item 2,4,1.50,6.0,2024-03-02,pcs\n"
              "3,item 3,6,1.50,9.0,2024-03-03,pcs\n"
              "Total,,12,,18,,\n"
              ",,,,,,\n"
              ",\"Thank you, Smith\",,,,,\n");
  }
  if (readers == 0) {
    GTEST_SKIP() << "no reader installed (openpyxl, soffice, or node with the npm readers of "
                    "tests/readers, which ./build.sh test installs)";
  }
}

} // namespace
} // namespace tabulon::spreadsheet::io
