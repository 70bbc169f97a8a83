// Independent reports in threads of one process: invoices of 200 lines each (custom
// values, a table with a formula column, sums, a conditional block), filled and saved as
// .xlsx by 1, 2, 4 and 8 threads, each with its own component. Counters: reports per
// second (the target: 8 threads at 5 times one thread's rate on 8 free cores) and the
// cores the process kept busy.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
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
    // Memory-backed where there is such a folder, as tabulon batch does: the figure is the
    // engine's, not the disk's, which the machine's other work may hold up.
    std::error_code ec;
    const fs::path base =
        fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    static int runs = 0;
    Dir = base /
          ("tabulon-threads-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++runs));
    fs::create_directories(Dir / "tmp");
    fs::permissions(Dir, fs::perms::owner_all);
    fs::permissions(Dir / "tmp", fs::perms::owner_all);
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

double ProcessCpuSeconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void FillInvoice(const std::string& templ, const std::string& temp, const std::string& output,
                 int customer) {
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
  report.SetTemporaryPath(temp);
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
  // One per run, not a static: the library's background deletions must not be waited for
  // from an exit handler, after the library's own statics are gone.
  Fixture f;
  const int threads = static_cast<int>(state.range(0));
  std::atomic<int> failures{0};
  const double cpuBefore = ProcessCpuSeconds();
  const auto wallBefore = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
      running.emplace_back([&, t] {
        for (int r = 0; r < kReportsPerThread; ++r) {
          try {
            FillInvoice(
                f.Template, (f.Dir / "tmp").string(),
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
  // The cores the process kept busy: far below the thread count, the threads waited (for
  // a lock, or for cores the machine's other work held).
  state.counters["cores_busy"] =
      (ProcessCpuSeconds() - cpuBefore) /
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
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
