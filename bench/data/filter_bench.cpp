// Filters of one field for equality, as a batch applies them once per report: the scan
// that tests every record, the index of the field's values built on the second such
// filter, and the filters it answers. Each run checks the records it found.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "tabulon/data/memory_dataset.h"

namespace tabulon {
namespace {

// `lines` invoice lines, 20 for each customer, a customer's lines spread over the table.
std::unique_ptr<MemoryDataset> Lines(int lines) {
  auto ds = std::make_unique<MemoryDataset>();
  ds->SetFormatSettings(FormatSettings{});
  ds->AddField("CUSTOMER", ftString, 40);
  ds->AddField("ITEM", ftString, 40);
  ds->AddField("QTY", ftInteger);
  ds->AddField("PRICE", ftFloat);
  ds->Open();
  const int customers = lines / 20;
  for (int l = 0; l < lines; ++l) {
    const int c = l % customers + 1;
    ds->AppendRecord({"Customer " + std::to_string(c), "Item " + std::to_string(l), l % 7 + 1,
                      (l * 37 % 1000) / 10.0});
  }
  return ds;
}

bool Filter(Dataset& ds, int customer) {
  ds.SetFiltered(false);
  ds.SetFilter("CUSTOMER = 'CUSTOMER " + std::to_string(customer) + "'");
  ds.SetFiltered(true);
  return ds.RecordCount() == 20;
}

// The first equality filter of a field: a scan of every record.
void BM_EqualityScan(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  std::unique_ptr<MemoryDataset> ds;
  for (auto _ : state) {
    state.PauseTiming();
    ds = Lines(lines);
    state.ResumeTiming();
    if (!Filter(*ds, 7))
      state.SkipWithError("the scan found other records");
  }
}
BENCHMARK(BM_EqualityScan)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

// The second: a scan that builds the index on its way.
void BM_EqualityIndexBuild(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  std::unique_ptr<MemoryDataset> ds;
  for (auto _ : state) {
    state.PauseTiming();
    ds = Lines(lines);
    Filter(*ds, 7);
    state.ResumeTiming();
    if (!Filter(*ds, 8))
      state.SkipWithError("the index found other records");
  }
}
BENCHMARK(BM_EqualityIndexBuild)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

// Every later one, as the reports of a batch worker go on: one customer after another.
void BM_EqualityFromIndex(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  auto ds = Lines(lines);
  Filter(*ds, 1);
  Filter(*ds, 2);
  int customer = 0;
  for (auto _ : state) {
    customer = customer % (lines / 20) + 1;
    if (!Filter(*ds, customer))
      state.SkipWithError("the index found other records");
  }
}
BENCHMARK(BM_EqualityFromIndex)->Arg(20000)->Arg(200000)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tabulon
