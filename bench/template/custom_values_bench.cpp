// Custom values at sizes that used to cost quadratic time: many names (each line's value
// looked up by its name) and one long value that no tag of the sheet uses (once cut into
// 220-character pieces, each a copy of the rest). Both should grow linearly.
#include <benchmark/benchmark.h>

#include <string>

#include "tabulon/report/tabulon.h"

namespace tabulon {
namespace {

void Fill(TTabulon& t) {
  t.SetKeepServiceExcelInstanceInMemory(false);
  t.OpenBlankSheet();
  t.SheetTmpl->Cells()->Item(1, 1)->SetValue(Variant("<#NAME1> and <#TITLE>"));
  t.SheetTmpl->Cells()->Item(2, 2)->SetValue(Variant("<#NAME7>"));
  t.xParse();
  t.Reset();
}

void BM_ManyCustomValueNames(benchmark::State& state) {
  for (auto _ : state) {
    TTabulon t;
    for (int i = 0; i < state.range(0); ++i)
      t.CustTagValues().Add("NAME" + std::to_string(i) + "=value " + std::to_string(i));
    Fill(t);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ManyCustomValueNames)
    ->RangeMultiplier(4)
    ->Range(1000, 64000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_LongUnusedCustomValue(benchmark::State& state) {
  const std::string line = "LONG=" + std::string(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    TTabulon t;
    t.CustTagValues().Add(line);
    t.CustTagValues().Add("TITLE=" + std::string(20000, 'y'));
    Fill(t);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LongUnusedCustomValue)
    ->RangeMultiplier(4)
    ->Range(1 << 18, 1 << 24)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace
} // namespace tabulon
