// `tabulon batch` at the scale people run it: 1,000 one-page invoices, each with a table of
// its own customer's 20 lines, from one template, on every core; and PDF reports through
// LibreOffice, a group per office start, beside one office start per file.
//
// The template is made through the object model, the data as CSV files; the command is
// run as a user runs it. Counters: reports per second.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tabulon/automation/automation.h"
#include "tabulon/automation/constants.h"
#include "tabulon/util/office_convert.h"

// Times report production two ways: the command line tool run as a child process, and in-process
// office conversions made one file per call. A Fixture built on first use holds the template and
// two CSV files that share customer names; the benchmarks take their inputs from it and write
// below its directory. Each batch pass empties its output directory, starts the tool through Run
// and judges it by exit code alone, since its standard output is thrown away. The environment
// declared here is handed on to that child.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace am = tabulon::automation;

constexpr int kInvoices = 1000;
constexpr int kLines = 20;
// The large dataset: the same invoices' lines among those of 9,000 other customers.
constexpr int kBigCustomers = 10000;

// Runs a program, waits for it and returns its exit code, or -1 when it could not be started or
// was ended by a signal. args[0] must be a path, because posix_spawn does not search PATH. The
// argument pointers borrow from args, which outlives the child's start.
int Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn finds the end of the argument list by this null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only descriptor 1 is redirected; error messages still reach the terminal.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // If the spawn fails, status keeps -1, which WIFEXITED does not take for a normal exit, so the
  // function returns -1.
  int status = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
    ::waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Fixture {
  fs::path Dir;
  std::string Template, Params, Lines, BigLines;

  Fixture() {
    Dir = fs::temp_directory_path() / ("tabulon-batch-bench-" + std::to_string(::getpid()));
    fs::create_directories(Dir);
    Template = (Dir / "invoice.xlsx").string();
    Params = (Dir / "customers.csv").string();
    Lines = (Dir / "lines.csv").string();
    BigLines = (Dir / "lines-200k.csv").string();
    auto app = am::CreateOleObject("Excel.Application");
    auto sheet = app->Workbooks()->Add()->ActiveSheet();
    auto set = [&](const char* at, const std::string& text) {
      sheet->Range(at)->SetValue(tabulon::Variant(text));
    };
    set("A1", "Invoice <#NO> for <#CUSTOMER>");
    set("A2", "<#STREET>, <#CITY>");
    set("A4", "Item");
    set("B4", "Quantity");
    set("C4", "Price");
    set("D4", "Amount");
    set("A5", "<#table:LINES>FILTER=CUSTOMER='<#CUSTOMER>'");
    set("A6", "ITEM");
    set("B6", "QTY");
    set("C6", "PRICE");
    sheet->Range("D6")->SetFormula("=B6*C6");
    sheet->Range("C6")->SetNumberFormat("#,##0.00");
    sheet->Range("D6")->SetNumberFormat("#,##0.00");
    set("C7", "Total");
    sheet->Range("D7")->SetFormula("=SUM(D6:D6)");
    sheet->Parent()->SaveAs(Template, am::xlOpenXMLWorkbook);
    app->Quit();

    std::ofstream params(Params);
    params << "NO,CUSTOMER,STREET,CITY\n";
    for (int i = 1; i <= kInvoices; ++i)
      params << "2026-" << i << ",Customer " << i << "," << i << " Main Street,Town " << i % 97
             << "\n";
    WriteLines(Lines, kInvoices);
    WriteLines(BigLines, kBigCustomers);
  }
  // kLines lines for each of the first `customers` customers, a customer's lines spread
  // over the whole file (line 1 of every customer, then line 2 ...).
  static void WriteLines(const std::string& path, int customers) {
    std::ofstream lines(path);
    lines << "CUSTOMER:string,ITEM:string,QTY:integer,PRICE:float\n";
    for (int l = 1; l <= kLines; ++l)
      for (int i = 1; i <= customers; ++i)
        lines << "Customer " << i << ",Item " << l << " of order " << i << "," << l % 7 + 1 << ","
              << (l * 37 % 1000) / 10.0 << "\n";
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
};

// The first caller pays for building the files. The benchmarks call this before their loops, so
// that cost stays out of the timings; removal happens at program exit.
Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

// Invoice `i` read back as the spreadsheet opens it: its header, its customer's kLines
// lines in file order with the amount formula and the money format filled down, and the
// total over exactly those lines. Empty when it is so, else what differs.
std::string InvoiceDiffers(const fs::path& path, int i) {
  if (!fs::exists(path))
    return path.string() + " was not written";
  am::ApplicationPtr app = am::CreateOleObject("Excel.Application");
  am::WorkbookPtr book = app->Workbooks()->Open(path.string());
  am::WorksheetPtr s = book->Worksheets()->Item(1);
  std::string wrong;
  auto expect = [&](const std::string& what, const std::string& got, const std::string& want) {
    if (got != want && wrong.empty())
      wrong = path.filename().string() + " " + what + ": '" + got + "', expected '" + want + "'";
  };
  const std::string n = std::to_string(i);
  expect("A1", s->Range("A1")->Text(), "Invoice 2026-" + n + " for Customer " + n);
  int first = 0;
  for (int r = 4; r <= 8 && first == 0; ++r)
    if (s->Range("A" + std::to_string(r))->Text() == "Item 1 of order " + n)
      first = r;
  if (first == 0)
    expect("the first line", "(none in rows 4 to 8)", "Item 1 of order " + n);
  for (int l = 1; l <= kLines && first != 0; ++l) {
    const std::string row = std::to_string(first + l - 1);
    expect("A" + row, s->Range("A" + row)->Text(), "Item " + std::to_string(l) + " of order " + n);
    expect("D" + row, s->Range("D" + row)->Formula(), "=B" + row + "*C" + row);
    expect("D" + row + " format", s->Range("D" + row)->NumberFormat(), "#,##0.00");
  }
  if (first != 0) {
    const std::string total = std::to_string(first + kLines);
    expect("C" + total, s->Range("C" + total)->Text(), "Total");
    expect("D" + total, s->Range("D" + total)->Formula(),
           "=SUM(D" + std::to_string(first) + ":D" + std::to_string(first + kLines - 1) + ")");
  }
  book->Close(false);
  app->Quit();
  return wrong;
}

// One batch of every invoice into `out`; false, with the reason in `state`, unless it ran
// and the first, a middle and the last report read back right.
bool RunBatch(benchmark::State& state, const std::string& lines, int jobs, const fs::path& out) {
  Fixture& f = TheFixture();
  fs::remove_all(out);
  fs::create_directories(out);
  const int rc = Run({TABULON_CLI_PATH, "batch", f.Template, "--each", f.Params, "-o",
                      (out / "{NO}.xlsx").string(), "--dataset", "LINES=" + lines, "--jobs",
                      std::to_string(jobs), "--quiet"});
  if (rc != 0) {
    state.SkipWithError("tabulon batch failed");
    return false;
  }
  return true;
}

bool ReadsBack(benchmark::State& state, const fs::path& out) {
  for (const int i : {1, kInvoices / 2, kInvoices}) {
    const std::string wrong = InvoiceDiffers(out / ("2026-" + std::to_string(i) + ".xlsx"), i);
    if (!wrong.empty()) {
      state.SkipWithError(("a report reads back wrong: " + wrong).c_str());
      return false;
    }
  }
  return true;
}

// Reports per second on `jobs` workers, from the dataset of range(1) lines.
void BM_BatchInvoicesXlsx(benchmark::State& state) {
  Fixture& f = TheFixture();
  const int jobs = static_cast<int>(state.range(0));
  const std::string& lines = state.range(1) > kInvoices * kLines ? f.BigLines : f.Lines;
  const fs::path out = f.Dir / "out";
  int reports = 0;
  for (auto _ : state) {
    if (!RunBatch(state, lines, jobs, out))
      return;
    reports += kInvoices;
  }
  if (!ReadsBack(state, out))
    return;
  state.counters["reports/s"] = benchmark::Counter(reports, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BatchInvoicesXlsx)
    ->ArgNames({"jobs", "lines"})
    ->Args({static_cast<int>(std::max(1u, std::thread::hardware_concurrency())), 20000})
    ->Args({static_cast<int>(std::max(1u, std::thread::hardware_concurrency())), 200000})
    ->Args({2, 20000})
    ->Args({2, 200000})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// What the dataset's size costs a batch: the same 1,000 invoices from 20,000 lines and
// from 200,000, on every core, best of three each; `ratio` is the second over the first.
void BM_BatchCostOfTheDatasetSize(benchmark::State& state) {
  Fixture& f = TheFixture();
  const int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  double small = 0, big = 0;
  for (auto _ : state) {
    auto best = [&](const std::string& lines, const fs::path& out) {
      double seconds = 1e9;
      for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        if (!RunBatch(state, lines, jobs, out))
          return -1.0;
        seconds = std::min(
            seconds,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }
      return ReadsBack(state, out) ? seconds : -1.0;
    };
    small = best(f.Lines, f.Dir / "out-20k");
    big = best(f.BigLines, f.Dir / "out-200k");
    if (small < 0 || big < 0)
      return;
  }
  state.counters["s_20k_lines"] = small;
  state.counters["s_200k_lines"] = big;
  state.counters["ratio"] = big / small;
  state.counters["reports/s_200k"] = kInvoices / big;
}
BENCHMARK(BM_BatchCostOfTheDatasetSize)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// PDF: 40 invoices through the batch (one office start per worker and group) ...
void BM_BatchInvoicesPdf(benchmark::State& state) {
  Fixture& f = TheFixture();
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // tool reads it. Customers 1 to 40 also occur in the full lines file, which gives each invoice
  // its 20 lines.
  std::ofstream(f.Dir / "forty.csv") << [] {
    std::string text = "NO,CUSTOMER,STREET,CITY\n";
    for (int i = 1; i <= 40; ++i)
      text += "2026-" + std::to_string(i) + ",Customer " + std::to_string(i) + ",Street,Town\n";
    return text;
  }();
  int reports = 0;
  for (auto _ : state) {
    const fs::path out = f.Dir / "pdf";
    fs::remove_all(out);
    fs::create_directories(out);
    const int rc =
        Run({TABULON_CLI_PATH, "batch", f.Template, "--each", (f.Dir / "forty.csv").string(), "-o",
             (out / "{NO}.pdf").string(), "--format", "pdf", "--dataset", "LINES=" + f.Lines,
             "--jobs", std::to_string(state.range(0)), "--quiet"});
    if (rc != 0)
      state.SkipWithError("tabulon batch to PDF failed (is LibreOffice installed?)");
    reports += 40;
  }
  state.counters["reports/s"] = benchmark::Counter(reports, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BatchInvoicesPdf)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

// ... beside the same conversion made one office start per file (10 files, to keep the
// run short; the rate is what matters).
void BM_PdfOneOfficeStartPerFile(benchmark::State& state) {
  Fixture& f = TheFixture();
  const fs::path in = f.Dir / "single-in";
  fs::create_directories(in);
  std::vector<fs::path> files;
  for (int i = 1; i <= 10; ++i) {
    // The outputs share one directory, so the inputs need distinct names. They are copies of the
    // unfilled template, which leaves report filling out of this figure.
    files.push_back(in / ("r" + std::to_string(i) + ".xlsx"));
    fs::copy_file(f.Template, files.back(), fs::copy_options::overwrite_existing);
  }
  int reports = 0;
  for (auto _ : state) {
    const fs::path out = f.Dir / "single-out";
    fs::create_directories(out);
    // An exception ends the pass at the file that failed and is reported as a benchmark error
    // rather than ending the whole program.
    try {
      for (const fs::path& file : files)
        tabulon::ConvertWithOffice({file}, tabulon::OfficeFormat::Pdf, out,
                                   std::chrono::seconds(120));
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
    reports += static_cast<int>(files.size());
  }
  state.counters["reports/s"] = benchmark::Counter(reports, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PdfOneOfficeStartPerFile)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace
