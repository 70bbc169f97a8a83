// Speed of the operations the report engine runs over whole tables: filling a formula
// down 100,000 rows, and adjusting 1,000,000 formulas to a shift-up deletion.
#include <benchmark/benchmark.h>

#include <vector>

#include "spreadsheet/formula/formula.h"

namespace tabulon::spreadsheet::formula {
namespace {

constexpr std::int32_t kRows = 100000;
constexpr std::int32_t kCols = 10;

void BM_FillDown(benchmark::State& state) {
  const Formula source = Parse("=A2*$B$1+SUM(C2:D2)", {2, 11});
  std::vector<Formula> column(kRows);
  for (auto _ : state) {
    for (std::int32_t row = 0; row < kRows; ++row)
      column[static_cast<std::size_t>(row)] = Shift(source, {2, 11}, {row + 2, 11});
    benchmark::DoNotOptimize(column.data());
  }
}
BENCHMARK(BM_FillDown)->Unit(benchmark::kMillisecond);

// Columns K..T hold filled formulas over columns A..J; the block A1:J{kRows} is deleted
// with shift up, so every formula's references are adjusted.
void BM_DeleteShiftUp(benchmark::State& state) {
  std::vector<Formula> sources;
  for (std::int32_t c = 0; c < kCols; ++c)
    sources.push_back(Parse("=A1+B1*2", {1, 11 + c}));
  std::vector<Formula> cells(static_cast<std::size_t>(kRows) * kCols);
  for (auto _ : state) {
    state.PauseTiming();
    for (std::int32_t r = 0; r < kRows; ++r)
      for (std::int32_t c = 0; c < kCols; ++c)
        cells[static_cast<std::size_t>(r) * kCols + static_cast<std::size_t>(c)] =
            sources[static_cast<std::size_t>(c)];
    state.ResumeTiming();
    FormulaAdjuster adjuster(SheetChange::DeleteCellsShiftUp("Sheet1", {1, 1, kRows / 2, kCols}));
    for (std::int32_t r = 0; r < kRows; ++r)
      for (std::int32_t c = 0; c < kCols; ++c) {
        Formula& f = cells[static_cast<std::size_t>(r) * kCols + static_cast<std::size_t>(c)];
        Formula adjusted = adjuster.AdjustOnSheet(f, true, {r + 1, 11 + c});
        if (!adjusted.SameAs(f))
          f = std::move(adjusted);
      }
    benchmark::DoNotOptimize(cells.data());
  }
}
BENCHMARK(BM_DeleteShiftUp)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(
        Parse("=IF(SUM($A$1:A10)>0,VLOOKUP(B2,Data!$A:$C,3,FALSE),\"none\")", {10, 5}));
}
BENCHMARK(BM_Parse);

} // namespace
} // namespace tabulon::spreadsheet::formula
