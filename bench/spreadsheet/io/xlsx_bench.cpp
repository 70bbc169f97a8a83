// Reading and writing a report-sized sheet: 100,000 rows of 8 columns (numbers, texts,
// dates with a format, a formula column), the shape of a filled table.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "spreadsheet/formula/formula.h"
#include "spreadsheet/io/workbook_io.h"

namespace tabulon::spreadsheet::io {
namespace {

constexpr int kRows = 100000;

std::string BenchFile() {
  return (std::filesystem::temp_directory_path() /
          ("tabulon-io-bench-" + std::to_string(::getpid()) + ".xlsx"))
      .string();
}

std::unique_ptr<model::Workbook> MakeReport() {
  auto book = NewBlankWorkbook("Report");
  model::Worksheet& sheet = book->Sheet(0);
  std::uint32_t date = book->Styles().WithNumberFormat(model::kDefaultStyle, "dd.mm.yyyy");
  std::uint32_t money = book->Styles().WithNumberFormat(model::kDefaultStyle, "#,##0.00");
  formula::Formula total = formula::Parse("=D2*E2", {2, 8});
  for (int r = 1; r <= kRows; ++r) {
    sheet.SetNumber({r, 1}, r);
    sheet.SetText({r, 2}, "Customer " + std::to_string(r % 5000));
    sheet.SetText({r, 3}, r % 2 ? "open" : "closed");
    sheet.SetNumber({r, 4}, r * 1.25);
    sheet.SetStyle({r, 4}, money);
    sheet.SetNumber({r, 5}, r % 17);
    sheet.SetNumber({r, 6}, 45000 + r % 365);
    sheet.SetStyle({r, 6}, date);
    sheet.SetText({r, 7}, "Item " + std::to_string(r));
    sheet.SetFormulaWithValue({r, 8}, formula::Shift(total, {2, 8}, {r, 8}),
                              Variant(r * 1.25 * (r % 17)));
  }
  for (model::FormulaSlot& slot : sheet.FormulaPool()) {
    slot.Generation = book->CalcGeneration();
  }
  return book;
}

void BM_WriteSheet(benchmark::State& state) {
  auto book = MakeReport();
  std::string path = BenchFile();
  for (auto _ : state) {
    SaveWorkbook(*book, path, 51);
  }
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  state.counters["rows_per_s"] =
      benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
  std::filesystem::remove(path);
}
BENCHMARK(BM_WriteSheet)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadSheet(benchmark::State& state) {
  std::string path = BenchFile();
  {
    auto book = MakeReport();
    SaveWorkbook(*book, path, 51);
  }
  for (auto _ : state) {
    auto book = OpenWorkbook(path);
    benchmark::DoNotOptimize(book->Sheet(0).RowCount());
  }
  state.counters["rows_per_s"] =
      benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReadSheet)->Unit(benchmark::kMillisecond)->Iterations(3);

// A workbook of many small sheets (a sheet per customer, say), opened and saved with no
// change: every per-sheet step must be constant time, so the cost grows with the
// sheet count and not with its square. 9,990 sheets keep the package (a part per sheet
// and a few more) within the default entry limit.
void BM_ManySheetsOpenAndSave(benchmark::State& state) {
  const int sheets = static_cast<int>(state.range(0));
  std::string path = BenchFile();
  {
    auto book = NewBlankWorkbook("Many");
    book->Sheet(0).SetText({1, 1}, "Sheet 1");
    for (int s = 2; s <= sheets; ++s) {
      model::Worksheet& sheet = book->AddSheet("Customer " + std::to_string(s));
      sheet.SetText({1, 1}, "Customer " + std::to_string(s));
      sheet.SetNumber({2, 1}, s);
    }
    SaveWorkbook(*book, path, 51);
  }
  for (auto _ : state) {
    auto book = OpenWorkbook(path);
    SaveWorkbook(*book, path, 51);
  }
  state.counters["sheets_per_s"] =
      benchmark::Counter(sheets, benchmark::Counter::kIsIterationInvariantRate);
  std::filesystem::remove(path);
}
BENCHMARK(BM_ManySheetsOpenAndSave)
    ->ArgName("sheets")
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(9990)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
} // namespace tabulon::spreadsheet::io
