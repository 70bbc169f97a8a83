// The template language at report size, through the component on the embedded
// spreadsheet: a sheet of 100,000 rows by 10 columns holding 1,000 field tags, 100 SUM and
// COUNT tags and 200 conditional blocks, filled from a dataset of 200 fields and 100,000
// records (the whole parse, target 0.5 s); CalcAgg over that dataset (target 50 ms); and
// the Find behind every tag on a sheet of 1,000,000 cells, 1,000 tags one after the other.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "tabulon/automation/constants.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/report/tabulon.h"
#include "template/aggregates.h"

namespace tabulon {
namespace {

constexpr int kRows = 100000;
constexpr int kCols = 10;
constexpr int kFields = 200;
constexpr int kRecords = 100000;
constexpr int kFieldTags = 1000;
constexpr int kAggregateTags = 100;
constexpr int kBlocks = 200;

std::unique_ptr<MemoryDataset> MakeDataset() {
  auto ds = std::make_unique<MemoryDataset>();
  for (int f = 0; f < kFields; ++f) {
    // Mostly numbers, every fifth field a text.
    ds->AddField("F" + std::to_string(f), f % 5 == 4 ? ftString : (f % 2 ? ftFloat : ftInteger));
  }
  ds->Open();
  std::vector<Variant> record(kFields);
  for (int r = 0; r < kRecords; ++r) {
    for (int f = 0; f < kFields; ++f) {
      if (f % 5 == 4)
        record[static_cast<std::size_t>(f)] = Variant("t" + std::to_string(r % 100));
      else if (f % 2)
        record[static_cast<std::size_t>(f)] = Variant(r * 0.5 + f);
      else
        record[static_cast<std::size_t>(f)] = Variant(r + f);
    }
    ds->AppendRecord(record);
  }
  ds->First();
  return ds;
}

// The template: plain data everywhere; tags and blocks spread down the sheet, a block
// every 500 rows in column B (cell mode) or column A (whole-row mode) by turns.
std::string MakeTemplate(const std::string& folder) {
  TTabulon t;
  t.SetKeepServiceExcelInstanceInMemory(false);
  t.SetTemporaryPath(folder);
  t.OpenBlankSheet();
  const automation::RangePtr cells = t.SheetTmpl->Cells();
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      if (c % 3 == 0)
        cells->Item(r, c)->SetValue(Variant("row " + std::to_string(r)));
      else
        cells->Item(r, c)->SetValue(Variant(r * 10 + c));
    }
  }
  for (int i = 0; i < kFieldTags; ++i) {
    const int row = 50 + i * (kRows - 100) / kFieldTags;
    cells->Item(row, 10)->SetValue(Variant("Value <#DS.F" + std::to_string(i % kFields) + ">"));
  }
  for (int i = 0; i < kAggregateTags; ++i) {
    const int row = 60 + i * (kRows - 100) / kAggregateTags;
    cells->Item(row, 9)->SetValue(
        Variant(i % 2 ? "COUNT(<#DS.*>)" : "SUM(<#DS.F" + std::to_string(i % kFields) + ">)"));
  }
  for (int i = 0; i < kBlocks; ++i) {
    const int row = 100 + i * (kRows - 200) / kBlocks;
    const int col = i % 2 ? 2 : 1;
    cells->Item(row, col)->SetValue(Variant(i % 4 < 2 ? "%IF 1" : "%IF 0"));
    if (col == 2)
      cells->Item(row, 2)->SetValue(Variant("%IF 1 %THEN"));
    cells->Item(row + 2, col)->SetValue(Variant("%ELSE"));
    cells->Item(row + 4, col)->SetValue(Variant("%ENDIF"));
  }
  const std::string path = folder + "template.xlsx";
  t.SaveDoc(path);
  t.Reset();
  return path;
}

struct Fixture {
  std::string Folder;
  std::string Template;
  std::unique_ptr<MemoryDataset> Data;
  Fixture() {
    Folder = (std::filesystem::temp_directory_path() /
              ("tabulon-bench-template-" + std::to_string(::getpid())))
                 .string() +
             "/";
    std::filesystem::create_directories(Folder);
    Template = MakeTemplate(Folder);
    Data = MakeDataset();
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(Folder, ec);
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// The parse with the given steps (all of them for the whole parse).
void Parse(benchmark::State& state, TKdSteps steps) {
  Fixture& f = Shared();
  for (auto _ : state) {
    state.PauseTiming();
    TTabulon t;
    t.SetKeepServiceExcelInstanceInMemory(false);
    t.SetTemporaryPath(f.Folder);
    t.SetFilename(f.Template);
    TKdDSItem& item = t.DataSetList().Add();
    item.SetDSName("DS");
    item.SetDataset(f.Data.get());
    t.SetSteps(steps);
    t.OpenTemplate();
    state.ResumeTiming();
    t.xParse();
    state.PauseTiming();
    t.Reset();
    state.ResumeTiming();
  }
}
void BM_WholeParse(benchmark::State& state) {
  Parse(state, TKdSteps::All());
}
BENCHMARK(BM_WholeParse)->Unit(benchmark::kMillisecond)->Iterations(3);

// The parts of the whole parse: the field and aggregate tags, the conditional blocks.
void BM_FieldTagStep(benchmark::State& state) {
  Parse(state, TKdSteps{rs20_DatasetList});
}
BENCHMARK(BM_FieldTagStep)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ConditionStep(benchmark::State& state) {
  Parse(state, TKdSteps{rs50_Conditions});
}
BENCHMARK(BM_ConditionStep)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CalcAgg(benchmark::State& state) {
  Fixture& f = Shared();
  tmpl::TAggregates agg;
  for (auto _ : state) {
    agg.CalcAgg(*f.Data);
    benchmark::DoNotOptimize(agg.FAggCOUNT);
  }
}
BENCHMARK(BM_CalcAgg)->Unit(benchmark::kMillisecond);

// 1,000 tags on 100,000 rows of 10 cells; each Find is followed by a write to the found
// cell, as the tag steps do.
void BM_ThousandFindsOnAMillionCells(benchmark::State& state) {
  Fixture& f = Shared();
  TTabulon t;
  t.SetKeepServiceExcelInstanceInMemory(false);
  t.SetTemporaryPath(f.Folder);
  t.SetFilename(f.Template);
  t.OpenTemplate();
  const automation::RangePtr cells = t.SheetTmpl->Cells();
  int i = 0;
  for (auto _ : state) {
    const std::string tag = "<#DS.F" + std::to_string(i++ % kFields) + ">";
    const automation::RangePtr found =
        cells->Find(Variant(tag), nullptr, automation::xlFormulas, automation::xlPart,
                    automation::xlByRows, automation::xlNext, false);
    if (found)
      found->SetValue(Variant("done"));
  }
  t.Reset();
}
BENCHMARK(BM_ThousandFindsOnAMillionCells)->Unit(benchmark::kMicrosecond)->Iterations(1000);

} // namespace
} // namespace tabulon
