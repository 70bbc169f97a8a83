// A DataFrame of 1,000,000 rows by 8 columns filled through the Python module, against the
// command line filling the same rows from a CSV file: the same template (a table of the
// eight fields), each run in a process of its own. Counters: the seconds and the peak
// memory of each, and the ratios (targets: speed at least 0.7 of the command line's,
// memory at most 1.3 times its own). TABULON_BENCH_ROWS sets another row count.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tabulon/automation/constants.h"
#include "tabulon/automation/factory.h"
#include "tabulon/automation/object_model.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace am = tabulon::automation;

int Rows() {
  const char* rows = std::getenv("TABULON_BENCH_ROWS");
  return rows != nullptr && std::atoi(rows) > 0 ? std::atoi(rows) : 1'000'000;
}

struct Run {
  double Seconds = 0;
  double PeakMB = 0;
  std::string Output;
  int Status = -1;
};

// Runs a program with its standard output captured; the wall time and the peak resident
// memory of the process.
Run Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envText(env);
  for (char** e = environ; *e != nullptr; ++e)
    envText.emplace_back(*e);
  std::vector<char*> envp;
  for (const std::string& e : envText)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int pipeFds[2];
  Run run;
  if (::pipe(pipeFds) != 0)
    return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    run.Output.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  if (!started)
    return run;
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.PeakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

struct Fixture {
  fs::path Dir;
  std::string Template, Csv;

  Fixture() {
    Dir = fs::temp_directory_path() / ("tabulon-dataframe-bench-" + std::to_string(::getpid()));
    fs::create_directories(Dir);
    Template = (Dir / "table.xlsx").string();
    Csv = (Dir / "data.csv").string();
    auto app = am::CreateOleObject("Excel.Application");
    auto book = app->Workbooks()->Add();
    auto sheet = book->ActiveSheet();
    sheet->Range("A1")->SetValue(tabulon::Variant("<#table:D>"));
    const char* fields[] = {"NO", "CUSTOMER", "AMOUNT", "QTY", "DAY", "PAID", "CITY", "NOTE"};
    for (int c = 0; c < 8; ++c)
      sheet->Cells()->Item(2, c + 1)->SetValue(tabulon::Variant(fields[c]));
    sheet->Range("C2")->SetNumberFormat("#,##0.00");
    book->SaveAs(Template, am::xlOpenXMLWorkbook, "", "", false, false, am::xlNoChange,
                 am::xlLocalSessionChanges, false);
    book->Close(false);
    // The values fill_dataframe.py makes.
    std::FILE* f = std::fopen(Csv.c_str(), "w");
    std::fputs("NO,CUSTOMER,AMOUNT,QTY,DAY,PAID,CITY,NOTE\n", f);
    for (int i = 0, rows = Rows(); i < rows; ++i) {
      const int day = i % 365; // 2024 is a leap year: day 365 is never reached
      static const int monthStart[] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};
      int month = 0;
      while (day >= monthStart[month + 1])
        ++month;
      std::fprintf(f, "%d,customer %d,%.2f,%d,2024-%02d-%02d,%s,city %d,note %d\n", i + 1, i % 1000,
                   (i % 10000) * 0.25, i % 17, month + 1, day - monthStart[month] + 1,
                   i % 2 == 1 ? "true" : "false", i % 50, i % 7);
    }
    std::fclose(f);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
};

void BM_DataFrameAgainstCommandLine(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    const Run cli = Spawn({TABULON_CLI_PATH, "fill", f.Template, "-o",
                           (f.Dir / "cli.xlsx").string(), "--dataset", "D=" + f.Csv, "--quiet"});
    const Run py = Spawn({TABULON_PYTHON, TABULON_SCRIPT, f.Template,
                          (f.Dir / "python.xlsx").string(), std::to_string(Rows())},
                         {"PYTHONPATH=" TABULON_PYTHON_DIR});
    if (cli.Status != 0 || py.Status != 0) {
      state.SkipWithError("a fill failed");
      return;
    }
    const double pySeconds = std::atof(py.Output.c_str());
    state.counters["cli_s"] = cli.Seconds;
    state.counters["python_fill_s"] = pySeconds;
    state.counters["python_process_s"] = py.Seconds;
    state.counters["cli_MB"] = cli.PeakMB;
    state.counters["python_MB"] = py.PeakMB;
    state.counters["speed_ratio"] = cli.Seconds / pySeconds;
    state.counters["memory_ratio"] = py.PeakMB / cli.PeakMB;
  }
}
BENCHMARK(BM_DataFrameAgainstCommandLine)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
