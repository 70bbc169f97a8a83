// A sheet per record at report sizes: one invoice template sheet ("Invoice <#CUST.NO>")
// with the customer's fields and a 20-line table filtered on the customer, filled for
// 100, 1,000 and 5,000 customers through TTabulon and saved as .xlsx; the figure counts
// only for a report whose first and last invoices read back right.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.h"
#include "tabulon/automation/constants.h"
#include "tabulon/automation/factory.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/report/tabulon.h"
#include "tabulon/report/temp_files.h"

namespace tabulon {
namespace {

namespace am = automation;
namespace fs = std::filesystem;

constexpr int kLinesPerInvoice = 20;

fs::path BenchFolder() {
  return bench::ScratchFolder("tabulon-sheets-bench");
}

// Peak resident MB of a child process doing `work`. The deletions of an earlier run's
// temporary files end first: a child has no threads but the one that forked it.
double PeakMegabytes(const std::function<void()>& work) {
  WaitForBackgroundDeletions(10000);
  return bench::PeakMegabytes(work);
}

std::string InvoiceTemplate() {
  const std::string path = (BenchFolder() / "invoices.xlsx").string();
  if (fs::exists(path))
    return path;
  am::ApplicationPtr app = am::CreateOleObject("Excel.Application");
  am::WorkbookPtr book = app->Workbooks()->Add();
  am::WorksheetPtr s = book->Worksheets()->Item(1);
  s->SetName("Invoice <#CUST.NO>");
  auto put = [&](const char* address, const char* text) {
    s->Range(address)->SetFormula(Variant(text));
  };
  put("A1", "Invoice for <#CUST.NAME>");
  put("A2", "Customer");
  put("B2", "<#CUST.NO>");
  put("A4", "<#table:LINES>FILTER=CUST=<#CUST.NO>");
  put("A5", "ITEM");
  put("B5", "QTY");
  put("C5", "PRICE");
  put("D5", "*=B4*C4");
  s->Range("C5")->SetNumberFormat("#,##0.00");
  s->Range("D5")->SetNumberFormat("#,##0.00");
  put("C6", "Total");
  put("D6", "=SUM(D5:D5)");
  s->Range("A1")->SetColumnWidth(28);
  book->SaveAs(path, am::xlOpenXMLWorkbook);
  book->Close(false);
  app->Quit();
  return path;
}

struct Data {
  MemoryDataset Cust;
  MemoryDataset Lines;
};

std::unique_ptr<Data> MakeData(int customers) {
  auto d = std::make_unique<Data>();
  d->Cust.SetFormatSettings(FormatSettings{});
  d->Cust.AddField("NO", ftInteger);
  d->Cust.AddField("NAME", ftString, 40);
  d->Cust.Open();
  d->Lines.SetFormatSettings(FormatSettings{});
  d->Lines.AddField("CUST", ftInteger);
  d->Lines.AddField("ITEM", ftString, 40);
  d->Lines.AddField("QTY", ftInteger);
  d->Lines.AddField("PRICE", ftCurrency);
  d->Lines.Open();
  for (int c = 1; c <= customers; ++c) {
    d->Cust.AppendRecord({c, "Customer " + std::to_string(c)});
    for (int l = 1; l <= kLinesPerInvoice; ++l)
      d->Lines.AppendRecord({c, "item " + std::to_string(l), l % 7 + 1, (c + l) % 100 / 4.0});
  }
  d->Cust.First();
  d->Lines.First();
  return d;
}

void FillAndSave(Data& d, const std::string& out) {
  TTabulon t;
  t.SetKeepServiceExcelInstanceInMemory(false);
  t.SetTemporaryPath(BenchFolder().string());
  t.SetFilename(InvoiceTemplate());
  TKdDSItem& cust = t.DataSetList().Add();
  cust.SetDSName("CUST");
  cust.SetDataset(&d.Cust);
  TKdDSItem& lines = t.DataSetList().Add();
  lines.SetDSName("LINES");
  lines.SetDataset(&d.Lines);
  t.Parse();
  t.SaveDoc(out);
  t.Reset();
}

// Empty when the report has a sheet per customer whose first and last invoices hold their
// customer, lines, formulas and total; else what differs.
std::string ReportDiffers(const std::string& path, int customers) {
  am::ApplicationPtr app = am::CreateOleObject("Excel.Application");
  am::WorkbookPtr book = app->Workbooks()->Open(path);
  std::string wrong;
  auto expect = [&](const std::string& what, const std::string& got, const std::string& want) {
    if (got != want && wrong.empty())
      wrong = what + ": " + got + ", expected " + want;
  };
  expect("sheets", std::to_string(book->Worksheets()->Count()), std::to_string(customers));
  for (const int c : {1, customers}) {
    const std::string name = "Invoice " + std::to_string(c);
    am::WorksheetPtr s = book->Worksheets()->Item(c);
    expect("sheet " + std::to_string(c), s->Name(), name);
    expect(name + "!A1", s->Range("A1")->Text(), "Invoice for Customer " + std::to_string(c));
    expect(name + "!A23", s->Range("A23")->Text(), "item 20");
    expect(name + "!D23", s->Range("D23")->Formula(), "=B23*C23");
    expect(name + "!D24", s->Range("D24")->Formula(), "=SUM(D4:D23)");
    expect(name + "!C4 format", s->Range("C4")->NumberFormat(), "#,##0.00");
  }
  book->Close(false);
  app->Quit();
  return wrong;
}

void BM_SheetPerRecord(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string out = (BenchFolder() / "report.xlsx").string();
  InvoiceTemplate();
  state.counters["peak_MB"] = PeakMegabytes([&] {
    auto own = MakeData(n);
    FillAndSave(*own, out);
  });
  auto d = MakeData(n);
  for (auto _ : state)
    FillAndSave(*d, out);
  state.counters["sheets_per_s"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate);
  if (const std::string wrong = ReportDiffers(out, n); !wrong.empty())
    state.SkipWithError(("the report reads back wrong: " + wrong).c_str());
  fs::remove(out);
}
BENCHMARK(BM_SheetPerRecord)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
} // namespace tabulon
