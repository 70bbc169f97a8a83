// Recalculating a chain of formulas where each cell reads the next row, the order a
// calculation in row order meets last: the time per cell stays flat as the chain grows.
#include <benchmark/benchmark.h>

#include "spreadsheet/formula/formula.h"
#include "spreadsheet/model/workbook.h"
#include "spreadsheet/ops/calc.h"

namespace {

using namespace tabulon::spreadsheet;

void BM_CalculateChain(benchmark::State& state) {
  const auto rows = static_cast<std::int32_t>(state.range(0));
  model::Workbook book("Book1");
  model::Worksheet& sheet = book.AddSheet();
  const formula::Formula link = formula::Parse("=B2+1", {1, 2});
  for (std::int32_t r = 1; r < rows; ++r)
    sheet.SetFormula({r, 2}, link);
  sheet.SetNumber({rows, 2}, 1);
  for (auto _ : state) {
    state.PauseTiming();
    sheet.SetNumber({rows, 2}, 1); // makes every formula stale
    state.ResumeTiming();
    ops::CalculateWorkbook(book);
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetComplexityN(rows);
}
BENCHMARK(BM_CalculateChain)
    ->RangeMultiplier(10)
    ->Range(1000, 1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace
