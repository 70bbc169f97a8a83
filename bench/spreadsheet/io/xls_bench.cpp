// Reading an .xls of 65,535 rows of 10 mixed cells (whole and decimal numbers, shared
// and unique texts, dates, Booleans, formulas), beside LibreOffice's headless
// conversion of the same file. The .xls is written once by LibreOffice from an .xlsx of
// ours and kept in the temporary folder for the run.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "spreadsheet/formula/formula.h"
#include "spreadsheet/io/workbook_io.h"
#include "tabulon/util/office_convert.h"

namespace tabulon::spreadsheet::io {
namespace {

namespace fs = std::filesystem;

constexpr int kRows = 65535;

// The folder of this run, removed when the program ends (declared before its users, so
// that it is destroyed after them).
struct RunFolder {
  fs::path Path = fs::temp_directory_path() / ("tabulon-xls-bench-" + std::to_string(::getpid()));
  RunFolder() { fs::create_directories(Path); }
  ~RunFolder() {
    std::error_code ec;
    fs::remove_all(Path, ec);
  }
} runFolder;

fs::path Folder() {
  return runFolder.Path;
}

// The .xls, made on first use; empty when LibreOffice is missing.
std::string XlsFile() {
  static const std::string path = []() -> std::string {
    if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
      return {};
    }
    auto book = NewBlankWorkbook("Report");
    model::Worksheet& sheet = book->Sheet(0);
    std::uint32_t date = book->Styles().WithNumberFormat(model::kDefaultStyle, "dd.mm.yyyy");
    formula::Formula total = formula::Parse("=A2*D2", {2, 10});
    for (int r = 1; r <= kRows; ++r) {
      sheet.SetNumber({r, 1}, r);
      sheet.SetText({r, 2}, "Customer " + std::to_string(r % 5000));
      sheet.SetText({r, 3}, r % 2 ? "open" : "closed");
      sheet.SetNumber({r, 4}, r * 1.25);
      sheet.SetNumber({r, 5}, 45000 + r % 365);
      sheet.SetStyle({r, 5}, date);
      sheet.SetText({r, 6}, "Item " + std::to_string(r));
      sheet.SetBoolean({r, 7}, r % 3 == 0);
      sheet.SetNumber({r, 8}, (r % 1000) / 7.0);
      sheet.SetText({r, 9}, "note");
      sheet.SetFormulaWithValue({r, 10}, formula::Shift(total, {2, 10}, {r, 10}),
                                Variant(static_cast<double>(r) * (r * 1.25)));
    }
    for (model::FormulaSlot& slot : sheet.FormulaPool()) {
      slot.Generation = book->CalcGeneration();
    }
    std::string xls = (Folder() / "report.xls").string();
    SaveWorkbook(*book, xls, file_format::kXls);
    return xls;
  }();
  return path;
}

void BM_ReadXls(benchmark::State& state) {
  const std::string path = XlsFile();
  if (path.empty()) {
    state.SkipWithError("LibreOffice (soffice) is not installed: no .xls to read");
    return;
  }
  for (auto _ : state) {
    auto book = OpenWorkbook(path);
    benchmark::DoNotOptimize(book->Sheet(0).RowCount());
  }
  state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
  state.counters["rows_per_s"] =
      benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadXls)->Unit(benchmark::kMillisecond)->Iterations(5);

// Peak memory of one read, in a child process of its own so that nothing else counts.
void BM_ReadXlsPeakMemory(benchmark::State& state) {
  const std::string path = XlsFile();
  if (path.empty()) {
    state.SkipWithError("LibreOffice (soffice) is not installed: no .xls to read");
    return;
  }
  double peak = 0;
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
      // The child's own peak: the parent's children include LibreOffice's run.
      ::close(fds[0]);
      auto book = OpenWorkbook(path);
      struct rusage usage {};
      ::getrusage(RUSAGE_SELF, &usage);
      long kb = book->Sheet(0).FindCell({kRows, 10}) ? usage.ru_maxrss : -1;
      ssize_t written = ::write(fds[1], &kb, sizeof kb);
      ::_exit(written == sizeof kb ? 0 : 1);
    }
    ::close(fds[1]);
    long kb = -1;
    ssize_t got = ::read(fds[0], &kb, sizeof kb);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (got != sizeof kb || kb < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the child process could not read the file");
      return;
    }
    peak = static_cast<double>(kb) / 1024.0;
  }
  state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_ReadXlsPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// LibreOffice's headless conversion of the same file to .xlsx: start-up included, as a
// user of soffice --convert-to meets it.
void BM_LibreOfficeConvertsTheXls(benchmark::State& state) {
  const std::string path = XlsFile();
  if (path.empty()) {
    state.SkipWithError("LibreOffice (soffice) is not installed");
    return;
  }
  for (auto _ : state) {
    const std::filesystem::path out = Folder() / "converted";
    std::filesystem::create_directories(out);
    ConvertWithOffice({path}, OfficeFormat::Xlsx, out, std::chrono::seconds(300));
  }
}
BENCHMARK(BM_LibreOfficeConvertsTheXls)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace tabulon::spreadsheet::io
