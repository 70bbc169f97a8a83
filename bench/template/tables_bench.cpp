// Table fills at report sizes: an invoice template of eight typed columns (a formula
// among them) with a total row below, filled from a MemoryDataset through TTabulon and
// saved as .xlsx, beside libxlsxwriter writing the same columns from scratch (apart, and
// one after the other in the same benchmark for their ratio); and the dataset export of
// one dataset-sheet chunk.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tabulon/automation/constants.h"
#include "tabulon/automation/factory.h"
#include "tabulon/biff/dataset_export.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/report/tabulon.h"

#ifdef TABULON_HAVE_LIBXLSXWRITER
#include <xlsxwriter.h>
#endif

namespace tabulon {
namespace {

namespace am = automation;
namespace fs = std::filesystem;

fs::path BenchFolder() {
  static const fs::path folder = [] {
    fs::path p = fs::temp_directory_path() / ("tabulon-tables-bench-" + std::to_string(::getpid()));
    fs::create_directories(p);
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }();
  // The template and what the runs leave go when the program ends.
  static const struct Remover {
    ~Remover() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } remover;
  return folder;
}

// Peak resident MB of a child process doing `work` (what the parent holds counts too).
double PeakMegabytes(const std::function<void()>& work) {
  ::malloc_trim(0);
  pid_t child = ::fork();
  if (child == 0) {
    work();
    ::_exit(0);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

const char* const kCategories[] = {"tools", "parts", "paint", "wood", "glue"};

std::string InvoiceTemplate() {
  const std::string path = (BenchFolder() / "invoice.xlsx").string();
  if (fs::exists(path))
    return path;
  am::ApplicationPtr app = am::CreateOleObject("Excel.Application");
  am::WorkbookPtr book = app->Workbooks()->Add();
  am::WorksheetPtr s = book->Worksheets()->Item(1);
  auto put = [&](const char* address, const char* text) {
    s->Range(address)->SetFormula(Variant(text));
  };
  put("A1", "Invoice");
  put("A3", "<#table:ITEMS>");
  const char* fields[] = {"NO", "NAME", "CATEGORY", "QTY", "PRICE", "DAY", "PAID"};
  for (int c = 0; c < 7; ++c)
    s->Cells()->Item(4, c + 1)->SetFormula(Variant(fields[c]));
  put("H4", "*=D3*E3");
  s->Range("E4")->SetNumberFormat("#,##0.00 [$EUR]");
  s->Range("F4")->SetNumberFormat("dd.mm.yyyy");
  s->Range("H4")->SetNumberFormat("#,##0.00");
  put("A5", "Total");
  put("D5", "=SUM(D4:D4)");
  put("H5", "=SUM(H4:H4)");
  book->SaveAs(path, am::xlOpenXMLWorkbook);
  book->Close(false);
  app->Quit();
  return path;
}

std::unique_ptr<MemoryDataset> Items(int n) {
  auto ds = std::make_unique<MemoryDataset>();
  ds->SetFormatSettings(FormatSettings{});
  ds->AddField("NO", ftInteger);
  ds->AddField("NAME", ftString, 40);
  ds->AddField("CATEGORY", ftString, 10);
  ds->AddField("QTY", ftInteger);
  ds->AddField("PRICE", ftCurrency);
  ds->AddField("DAY", ftDate);
  ds->AddField("PAID", ftBoolean);
  ds->Open();
  for (int i = 1; i <= n; ++i)
    ds->AppendRecord({i, "item number " + std::to_string(i), kCategories[i % 5], i % 17 + 1,
                      (i % 1000) / 4.0, TDateTime{45000.0 + i % 365}, i % 3 == 0});
  ds->First();
  return ds;
}

void FillAndSave(Dataset& ds, const std::string& out) {
  TTabulon t;
  t.SetKeepServiceExcelInstanceInMemory(false);
  t.SetTemporaryPath(BenchFolder().string());
  t.SetFilename(InvoiceTemplate());
  TKdDSItem& item = t.DataSetList().Add();
  item.SetDSName("ITEMS");
  item.SetDataset(&ds);
  t.Parse();
  t.SaveDoc(out);
  t.Reset();
}

// The report read back as the spreadsheet opens it: the first and last data rows hold their
// records with the template row's number formats, the formula column is filled down and
// the totals take every data row in. Empty when it is so, else what differs.
std::string ReportDiffers(const std::string& path, int n) {
  am::ApplicationPtr app = am::CreateOleObject("Excel.Application");
  am::WorkbookPtr book = app->Workbooks()->Open(path);
  am::WorksheetPtr s = book->Worksheets()->Item(1);
  std::string wrong;
  auto expect = [&](const std::string& what, const std::string& got, const std::string& want) {
    if (got != want && wrong.empty())
      wrong = what + ": " + got + ", expected " + want;
  };
  for (const int i : {1, n}) {
    const std::string row = std::to_string(i + 2);
    expect("A" + row, s->Range("A" + row)->Text(), std::to_string(i));
    expect("B" + row, s->Range("B" + row)->Text(), "item number " + std::to_string(i));
    expect("E" + row + " format", s->Range("E" + row)->NumberFormat(), "#,##0.00 [$EUR]");
    expect("F" + row + " format", s->Range("F" + row)->NumberFormat(), "dd.mm.yyyy");
    expect("H" + row, s->Range("H" + row)->Formula(), "=D" + row + "*E" + row);
    expect("H" + row + " format", s->Range("H" + row)->NumberFormat(), "#,##0.00");
  }
  const std::string total = std::to_string(n + 3), last = std::to_string(n + 2);
  expect("D" + total, s->Range("D" + total)->Formula(), "=SUM(D3:D" + last + ")");
  expect("H" + total, s->Range("H" + total)->Formula(), "=SUM(H3:H" + last + ")");
  book->Close(false);
  app->Quit();
  return wrong;
}

// Fill and save; the time covers opening the template, the table and the .xlsx save.
void BM_InvoiceFill(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string out = (BenchFolder() / "report.xlsx").string();
  InvoiceTemplate();
  // The peak of a process that holds the dataset and fills one report, measured before
  // this one has filled any (whose freed memory the child would inherit).
  state.counters["peak_MB"] = PeakMegabytes([&] {
    auto own = Items(n);
    FillAndSave(*own, out);
  });
  auto ds = Items(n);
  for (auto _ : state)
    FillAndSave(*ds, out);
  state.counters["rows_per_s"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate);
  // A figure counts only for a report that reads back as it should.
  if (const std::string wrong = ReportDiffers(out, n); !wrong.empty())
    state.SkipWithError(("the report reads back wrong: " + wrong).c_str());
  fs::remove(out);
}
BENCHMARK(BM_InvoiceFill)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

#ifdef TABULON_HAVE_LIBXLSXWRITER
// libxlsxwriter in constant-memory mode writing the same eight columns and total row.
void WriteWithLibxlsxwriter(int n, const std::string& path) {
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* workbook = workbook_new_opt(path.c_str(), &options);
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Sheet1");
  lxw_format* money = workbook_add_format(workbook);
  format_set_num_format(money, "#,##0.00 [$EUR]");
  lxw_format* date = workbook_add_format(workbook);
  format_set_num_format(date, "dd.mm.yyyy");
  lxw_format* amount = workbook_add_format(workbook);
  format_set_num_format(amount, "#,##0.00");
  worksheet_write_string(sheet, 0, 0, "Invoice", nullptr);
  char formula[48];
  for (int i = 1; i <= n; ++i) {
    const auto row = static_cast<lxw_row_t>(i + 1);
    worksheet_write_number(sheet, row, 0, i, nullptr);
    worksheet_write_string(sheet, row, 1, ("item number " + std::to_string(i)).c_str(), nullptr);
    worksheet_write_string(sheet, row, 2, kCategories[i % 5], nullptr);
    worksheet_write_number(sheet, row, 3, i % 17 + 1, nullptr);
    worksheet_write_number(sheet, row, 4, (i % 1000) / 4.0, money);
    worksheet_write_number(sheet, row, 5, 45000.0 + i % 365, date);
    worksheet_write_boolean(sheet, row, 6, i % 3 == 0, nullptr);
    std::snprintf(formula, sizeof formula, "=D%d*E%d", i + 2, i + 2);
    worksheet_write_formula(sheet, row, 7, formula, amount);
  }
  std::snprintf(formula, sizeof formula, "=SUM(D3:D%d)", n + 2);
  worksheet_write_formula(sheet, static_cast<lxw_row_t>(n + 2), 3, formula, nullptr);
  workbook_close(workbook);
}

void BM_LibxlsxwriterConstantMemory(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string out = (BenchFolder() / "lxw.xlsx").string();
  state.counters["peak_MB"] = PeakMegabytes([&] { WriteWithLibxlsxwriter(n, out); });
  for (auto _ : state)
    WriteWithLibxlsxwriter(n, out);
  fs::remove(out);
}
BENCHMARK(BM_LibxlsxwriterConstantMemory)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// The fill and libxlsxwriter one after the other in the same run, on the same cores and
// under the same load, so that their ratio holds however busy the machine is:
// x_libxlsxwriter is the fill's time over libxlsxwriter's (what we aim at: 0.25 at
// 100,000 rows and 0.20 at 1,000,000 on all cores, 0.30 at 1,000,000 under
// `taskset -c 0,1`, with a peak of 450 MB at 1,000,000). The figure counts only when the
// report reads back as it should.
void BM_InvoiceFillVsLibxlsxwriter(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string out = (BenchFolder() / "report.xlsx").string();
  const std::string peer = (BenchFolder() / "lxw.xlsx").string();
  InvoiceTemplate();
  state.counters["peak_MB"] = PeakMegabytes([&] {
    auto own = Items(n);
    FillAndSave(*own, out);
  });
  auto ds = Items(n);
  using Clock = std::chrono::steady_clock;
  double fill = 0, lxw = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    FillAndSave(*ds, out);
    const Clock::time_point filled = Clock::now();
    WriteWithLibxlsxwriter(n, peer);
    const Clock::time_point written = Clock::now();
    fill += std::chrono::duration<double>(filled - start).count();
    lxw += std::chrono::duration<double>(written - filled).count();
  }
  state.counters["fill_s"] = fill / static_cast<double>(state.iterations());
  state.counters["libxlsxwriter_s"] = lxw / static_cast<double>(state.iterations());
  state.counters["x_libxlsxwriter"] = fill / lxw;
  if (const std::string wrong = ReportDiffers(out, n); !wrong.empty())
    state.SkipWithError(("the report reads back wrong: " + wrong).c_str());
  fs::remove(out);
  fs::remove(peer);
}
BENCHMARK(BM_InvoiceFillVsLibxlsxwriter)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
#endif

// One dataset-sheet chunk: 65,535 records of seven typed columns.
void BM_SaveDsToFile(benchmark::State& state) {
  auto ds = Items(65535);
  TDatasetExportSettings settings;
  settings.TableCodePage = 1252;
  TKvCellValues pending;
  settings.ExtCellValues = &pending;
  const std::string out = (BenchFolder() / "chunk.xls").string();
  for (auto _ : state) {
    pending.clear();
    SaveDsToFile(settings, *ds, out, 0, 65535);
  }
  fs::remove(out);
}
BENCHMARK(BM_SaveDsToFile)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tabulon
