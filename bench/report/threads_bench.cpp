// Independent reports in threads of one process: invoices of 200 lines each (custom
// values, a table with a formula column, sums, a conditional block), filled and saved as
// .xlsx by 1, 2, 4 and 8 threads, each with its own component. Counter: reports per
// second; the target is 8 threads at 5 times one thread's rate on 8 free cores.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tabulon/automation/constants.h"
#include "tabulon/automation/factory.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/report/tabulon.h"
#include "tabulon/report/temp_files.h"

namespace tabulon {
namespace {

namespace fs = std::filesystem;

constexpr int kLines = 200;
constexpr int kReportsPerThread = 12;

struct Fixture {
  fs::path Dir;
  std::string Template;

  Fixture() {
    Dir = fs::temp_directory_path() / ("tabulon-threads-bench-" + std::to_string(::getpid()));
    fs::create_directories(Dir);
    Template = (Dir / "invoice.xlsx").string();
    auto app = automation::CreateOleObject("Excel.Application");
    auto book = app->Workbooks()->Add();
    auto sheet = book->ActiveSheet();
    auto set = [&](const char* at, const std::string& text) {
      sheet->Range(at)->SetValue(Variant(text));
    };
    set("A1", "Invoice <#NO> for <#CUSTOMER>");
    set("A3", "<#table:LINES>");
    set("A4", "ITEM");
    set("B4", "QTY");
    set("C4", "PRICE");
    sheet->Range("D4")->SetFormula("=B4*C4");
    sheet->Range("C4")->SetNumberFormat("#,##0.00");
    set("A6", "%IF <#VIP>");
    set("A7", "Thank you, valued customer");
    set("A8", "%ENDIF");
    set("A9", "Lines COUNT(<#LINES.*>), quantity SUM(<#LINES.QTY>)");
    book->SaveAs(Template, automation::xlOpenXMLWorkbook, "", "", false, false,
                 automation::xlNoChange, automation::xlLocalSessionChanges, false);
    book->Close(false);
  }
  ~Fixture() {
    WaitForBackgroundDeletions(10000);
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void FillInvoice(const std::string& templ, const std::string& output, int customer) {
  MemoryDataset lines;
  lines.AddField("ITEM", ftString, 40);
  lines.AddField("QTY", ftInteger);
  lines.AddField("PRICE", ftFloat);
  lines.Open();
  for (int i = 0; i < kLines; ++i)
    lines.AppendRecord({"item " + std::to_string(i), (i * 7 + customer) % 13, 0.25 * (i % 40)});
  lines.First();
  TTabulon report;
  report.SetFilename(templ);
  report.CustTagValues().Add("NO=" + std::to_string(customer));
  report.CustTagValues().Add("CUSTOMER=Customer " + std::to_string(customer));
  report.CustTagValues().Add(std::string("VIP=") + (customer % 2 ? "1" : "0"));
  TKdDSItem& item = report.DataSetList().Add();
  item.SetDSName("LINES");
  item.SetDataset(&lines);
  report.OpenTemplate();
  report.xParse();
  report.WorkBookTmpl->SaveAs(output, automation::xlOpenXMLWorkbook, "", "", false, false,
                              automation::xlNoChange, automation::xlLocalSessionChanges, false);
  report.Reset();
}

void BM_ReportsInThreads(benchmark::State& state) {
  Fixture& f = TheFixture();
  const int threads = static_cast<int>(state.range(0));
  std::atomic<int> failures{0};
  for (auto _ : state) {
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
      running.emplace_back([&, t] {
        for (int r = 0; r < kReportsPerThread; ++r) {
          try {
            FillInvoice(
                f.Template,
                (f.Dir / ("r" + std::to_string(t) + "-" + std::to_string(r) + ".xlsx")).string(),
                t * 1000 + r);
          } catch (const std::exception& e) {
            if (failures++ == 0)
              std::fprintf(stderr, "report failed: %s\n", e.what());
          }
        }
      });
    }
    for (std::thread& t : running)
      t.join();
  }
  if (failures > 0)
    state.SkipWithError("a report failed");
  state.counters["reports_per_s"] =
      benchmark::Counter(static_cast<double>(threads * kReportsPerThread),
                         benchmark::Counter::kIsIterationInvariantRate);
  state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_ReportsInThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tabulon
