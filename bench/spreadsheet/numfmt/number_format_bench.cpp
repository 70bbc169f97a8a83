// Rendering speed of number formats: a sheet's worth of cells through one compiled format,
// and through FormatValue with its per-thread cache. Target: 1,000,000 numbers well under
// a second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "spreadsheet/numfmt/number_format.h"

namespace tabulon::spreadsheet {
namespace {

constexpr int kCells = 1000000;

// Growth compounds to about 1.8e10 by the last step, and odd entries are negated and divided by 7,
// so the run covers both signs and widths from four integer digits (-1763.7) to eleven.
std::vector<double> Values() {
  std::vector<double> values;
  values.reserve(kCells);
  double x = 12345.678;
  for (int i = 0; i < kCells; ++i) {
    x = x * 1.000013 + 0.37;
    values.push_back(i % 2 == 0 ? x : -x / 7);
  }
  return values;
}

// Date-times from 1900 to 2036 with a time of day.
std::vector<double> Serials() {
  std::vector<double> values;
  values.reserve(kCells);
  for (int i = 0; i < kCells; ++i) {
    // Steps of 0.05 day are 72 minutes: the first value 0.3 is 07:12, the last is 50000.25.
    values.push_back(i * 0.05 + 0.3);
  }
  return values;
}

void RenderCompiled(benchmark::State& state, const char* code) {
  // Parsed once outside the timed loop, so only rendering is measured.
  const NumberFormat format = NumberFormat::Parse(code);
  // Date codes get their own input because Values() yields negatives and billions, which are no
  // sensible date serials.
  const std::vector<double> values = format.IsDate() ? Serials() : Values();
  const FormatSettings settings;
  for (auto _ : state) {
    std::size_t length = 0;
    for (double v : values) {
      length += format.Format(Variant(v), settings).size();
    }
    // Consuming the summed lengths keeps the compiler from discarding the rendering.
    benchmark::DoNotOptimize(length);
  }
  state.SetItemsProcessed(state.iterations() * kCells);
}

// Same values and code as the Thousands case, but the code text is passed on every call, so the
// gap between the two is the cost of finding the compiled format.
void RenderThroughFormatValue(benchmark::State& state) {
  const std::vector<double> values = Values();
  const FormatSettings settings;
  for (auto _ : state) {
    std::size_t length = 0;
    for (double v : values) {
      length += FormatValue(Variant(v), "#,##0.00", settings).size();
    }
    benchmark::DoNotOptimize(length);
  }
  state.SetItemsProcessed(state.iterations() * kCells);
}

void ParseCodes(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(NumberFormat::Parse(
        "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"?\?_);_(@_)"));
  }
}

BENCHMARK_CAPTURE(RenderCompiled, General, "General")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RenderCompiled, Thousands, "#,##0.00")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RenderCompiled, Scientific, "0.00E+00")->Unit(benchmark::kMillisecond);
// The escape yields a plain question mark; unescaped, the two marks and the slash would form a
// trigraph for a backslash before C++17.
BENCHMARK_CAPTURE(RenderCompiled, Fraction, "# ?\?/??")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RenderCompiled, DateTime, "yyyy-mm-dd hh:mm:ss")->Unit(benchmark::kMillisecond);
BENCHMARK(RenderThroughFormatValue)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseCodes);

} // namespace
} // namespace tabulon::spreadsheet
