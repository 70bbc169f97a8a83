// A cross-tab of 100,000 products by 12 months (1,200,000 amounts, a total column and a
// total row) filled through a columns block crossing the table, beside the same report
// from a plain table whose template row names the twelve month fields itself. The block
// adds twelve columns to a template before the table fills: the cross-tab should cost no
// more than 1.5 times the plain table.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "bench_support.h"
#include "tabulon/automation/constants.h"
#include "tabulon/automation/factory.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/report/tabulon.h"

namespace tabulon {
namespace {

namespace am = automation;
namespace fs = std::filesystem;

constexpr int kMonths = 12;
const char* const kMonthNames[kMonths] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

fs::path BenchFolder() {
  return bench::ScratchFolder("tabulon-cross-tab-bench");
}

std::string MonthField(int m) {
  return std::string("M") + (m < 10 ? "0" : "") + std::to_string(m);
}

std::string ColumnLetter(int col) {
  return std::string(1, static_cast<char>('A' + col - 1));
}

// Both templates give the same report: row 1 the headings (Product, the months, Total),
// rows 2 on the products with their row totals, then the total row. The cross-tab's
// block runs from its tag in B1 to its end in B4; the plain one spells the months out.
std::string Template(bool crossTab) {
  const std::string path = (BenchFolder() / (crossTab ? "cross.xlsx" : "plain.xlsx")).string();
  if (fs::exists(path))
    return path;
  am::ApplicationPtr app = am::CreateOleObject("Excel.Application");
  am::WorkbookPtr book = app->Workbooks()->Add();
  am::WorksheetPtr s = book->Worksheets()->Item(1);
  auto put = [&](const std::string& address, const std::string& text) {
    s->Range(address)->SetFormula(Variant(text));
  };
  put("A1", "Product");
  put("A2", "<#table:SALES>");
  put("A3", "PRODUCT");
  put("A4", "Total");
  if (crossTab) {
    put("B1", "<#columns:MONTHS>");
    put("C1", "NAME");
    put("C3", "MONTH");
    put("D3", "=SUM(C3:C3)");
    put("C4", "=SUM(C3:C3)");
    put("D4", "=SUM(D3:D3)");
    put("B4", "<#/columns>");
    s->Range("C3")->SetNumberFormat("#,##0");
  } else {
    for (int m = 1; m <= kMonths; ++m) {
      const std::string col = ColumnLetter(m + 1);
      put(col + "1", kMonthNames[m - 1]);
      put(col + "3", MonthField(m));
      put(col + "4", "=SUM(" + col + "3:" + col + "3)");
      s->Range(col + "3")->SetNumberFormat("#,##0");
    }
    put("N3", "=SUM(B3:M3)");
    put("N4", "=SUM(N3:N3)");
  }
  put(crossTab ? "D1" : "N1", "Total");
  book->SaveAs(path, am::xlOpenXMLWorkbook);
  book->Close(false);
  app->Quit();
  return path;
}

std::unique_ptr<MemoryDataset> Months() {
  auto ds = std::make_unique<MemoryDataset>();
  ds->AddField("MONTH", ftString, 8);
  ds->AddField("NAME", ftString, 8);
  ds->Open();
  for (int m = 1; m <= kMonths; ++m)
    ds->AppendRecord({MonthField(m), kMonthNames[m - 1]});
  ds->First();
  return ds;
}

std::unique_ptr<MemoryDataset> Sales(int n) {
  auto ds = std::make_unique<MemoryDataset>();
  ds->AddField("PRODUCT", ftString, 20);
  for (int m = 1; m <= kMonths; ++m)
    ds->AddField(MonthField(m), ftInteger);
  ds->Open();
  for (int p = 1; p <= n; ++p) {
    std::vector<Variant> record{Variant("product " + std::to_string(p))};
    for (int m = 1; m <= kMonths; ++m)
      record.emplace_back((p % 97) * m);
    ds->AppendRecord(record);
  }
  ds->First();
  return ds;
}

void FillAndSave(bool crossTab, Dataset& months, Dataset& sales, const std::string& out) {
  TTabulon t;
  t.SetKeepServiceExcelInstanceInMemory(false);
  t.SetTemporaryPath(BenchFolder().string());
  t.SetFilename(Template(crossTab));
  for (const auto& [name, ds] : {std::pair<const char*, Dataset*>{"MONTHS", &months},
                                 std::pair<const char*, Dataset*>{"SALES", &sales}}) {
    TKdDSItem& item = t.DataSetList().Add();
    item.SetDSName(name);
    item.SetDataset(ds);
  }
  t.Parse();
  t.SaveDoc(out);
  t.Reset();
}

// The report read back as the spreadsheet opens it: headings, the first and last
// products with their amounts, formats and row totals, and the total row. Empty when it
// is so, else what differs.
std::string ReportDiffers(const std::string& path, int n) {
  am::ApplicationPtr app = am::CreateOleObject("Excel.Application");
  am::WorkbookPtr book = app->Workbooks()->Open(path);
  am::WorksheetPtr s = book->Worksheets()->Item(1);
  std::string wrong;
  auto expect = [&](const std::string& what, const std::string& got, const std::string& want) {
    if (got != want && wrong.empty())
      wrong = what + ": " + got + ", expected " + want;
  };
  expect("B1", s->Range("B1")->Text(), "Jan");
  expect("M1", s->Range("M1")->Text(), "Dec");
  expect("N1", s->Range("N1")->Text(), "Total");
  for (const int p : {1, n}) {
    const std::string row = std::to_string(p + 1);
    expect("A" + row, s->Range("A" + row)->Text(), "product " + std::to_string(p));
    expect("M" + row, s->Range("M" + row)->Formula(), std::to_string((p % 97) * kMonths));
    expect("M" + row + " format", s->Range("M" + row)->NumberFormat(), "#,##0");
    expect("N" + row, s->Range("N" + row)->Formula(), "=SUM(B" + row + ":M" + row + ")");
  }
  const std::string total = std::to_string(n + 2), last = std::to_string(n + 1);
  expect("B" + total, s->Range("B" + total)->Formula(), "=SUM(B2:B" + last + ")");
  expect("N" + total, s->Range("N" + total)->Formula(), "=SUM(N2:N" + last + ")");
  book->Close(false);
  app->Quit();
  return wrong;
}

// Fill and save; the time covers opening the template, the block, the table and the
// .xlsx save.
void Run(benchmark::State& state, bool crossTab) {
  const int n = static_cast<int>(state.range(0));
  const std::string out = (BenchFolder() / "report.xlsx").string();
  Template(crossTab);
  auto months = Months();
  auto sales = Sales(n);
  for (auto _ : state)
    FillAndSave(crossTab, *months, *sales, out);
  state.counters["cells_per_s"] = benchmark::Counter(static_cast<double>(n) * kMonths,
                                                     benchmark::Counter::kIsIterationInvariantRate);
  // A figure counts only for a report that reads back as it should.
  if (const std::string wrong = ReportDiffers(out, n); !wrong.empty())
    state.SkipWithError(("the report reads back wrong: " + wrong).c_str());
  fs::remove(out);
}

void BM_CrossTab(benchmark::State& state) {
  Run(state, true);
}
void BM_PlainTableOfTheSameCells(benchmark::State& state) {
  Run(state, false);
}
BENCHMARK(BM_CrossTab)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainTableOfTheSameCells)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace tabulon
