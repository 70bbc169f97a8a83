// Reading a 100,000-record dataset file (six fields of the usual kinds): the whole load
// for CSV and JSON, and the bare JSON parse by simdjson's on-demand parser and by
// nlohmann-json, the measurement behind the choice of simdjson; and the load of the
// table-fill workload at a million records, with its peak memory.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "bench_support.h"
#include "tabulon/data/dataset_file.h"

namespace {

namespace fs = std::filesystem;

// Times dataset loads and bare JSON parses over files generated in a temporary directory named
// after the process id. One static fixture holds that directory, the two 100,000-record files and
// the JSON text, and it is built the first time a benchmark asks for it. The wide and the big
// files go into the same directory, written by each benchmark before its timed loop starts. The
// big loads also check what they loaded, so a fast but wrong result is reported as an error.
constexpr int kRecords = 100'000;

struct Files {
  fs::path Dir;
  std::string Csv, Json, JsonText;
  Files() {
    Dir = fs::temp_directory_path() / ("tabulon-dsbench-" + std::to_string(::getpid()));
    fs::create_directories(Dir);
    std::ostringstream csv, json;
    csv << "ID,NAME,AMOUNT,DAY,OK,NOTE\n";
    json << "[";
    for (int i = 0; i < kRecords; ++i) {
      // Months run from 1 to 9 and days from 10 to 19, so each text is a valid date: i = 12 gives
      // 2024-04-12.
      const std::string day = "2024-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10);
      // The quoted note holds a comma, so a reader that split lines on bare commas would see seven
      // fields instead of six.
      csv << i << ",Name " << i << "," << i * 1.25 << "," << day << ","
          << (i % 2 ? "true" : "false") << ",\"note, with comma\"\n";
      json << (i ? "," : "") << "{\"ID\":" << i << ",\"NAME\":\"Name " << i
           << "\",\"AMOUNT\":" << i * 1.25 << ",\"DAY\":\"" << day
           << "\",\"OK\":" << (i % 2 ? "true" : "false") << ",\"NOTE\":\"note, with comma\"}";
    }
    json << "]";
    Csv = (Dir / "records.csv").string();
    Json = (Dir / "records.json").string();
    std::ofstream(Csv) << csv.str();
    // Kept in memory as well, so that the two parser benchmarks measure parsing without any file
    // reading.
    JsonText = json.str();
    std::ofstream(Json) << JsonText;
  }
  ~Files() { fs::remove_all(Dir); }
};

Files& Data() {
  // Built on the first call and destroyed at process exit, which removes the directory with every
  // file the benchmarks put there.
  static Files files;
  return files;
}

void BM_LoadCsv(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(tabulon::LoadCsvDataset(Data().Csv));
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_LoadCsv)->Unit(benchmark::kMillisecond);

void BM_LoadJson(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(tabulon::LoadJsonDataset(Data().Json));
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_LoadJson)->Unit(benchmark::kMillisecond);

// Wide files: a CSV header of N fields and a JSON file of N records that each bring a
// key of their own (N fields, one value each); both should grow linearly with N.
void BM_LoadWideCsv(benchmark::State& state) {
  const std::string path = (Data().Dir / "wide.csv").string();
  {
    // The inner block closes the stream, so the whole header is on disk before the load opens the
    // file.
    std::ofstream out(path);
    for (int i = 0; i < state.range(0); ++i)
      out << (i ? "," : "") << "F" << i;
    out << "\n";
  }
  tabulon::DatasetFileLimits limits;
  // The limit is set to the file's own field count, so the load does not depend on the default
  // limit.
  limits.MaxFields = static_cast<std::size_t>(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(tabulon::LoadCsvDataset(path, limits));
  state.SetComplexityN(state.range(0));
}
// Four sizes, 4,096, 16,384, 65,536 and 262,144 fields, from which Complexity fits the growth
// curve using the N set above.
BENCHMARK(BM_LoadWideCsv)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 18)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_LoadJsonOfOwnKeys(benchmark::State& state) {
  const std::string path = (Data().Dir / "own-keys.json").string();
  {
    std::ofstream out(path);
    out << "[";
    // Record i has the single key "key" followed by i, so 1,024 records make 1,024 distinct
    // fields.
    for (int i = 0; i < state.range(0); ++i)
      out << (i ? "," : "") << "{\"key" << i << "\": " << i << "}";
    out << "]";
  }
  tabulon::DatasetFileLimits limits;
  limits.MaxFields = static_cast<std::size_t>(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(tabulon::LoadJsonDataset(path, limits));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoadJsonOfOwnKeys)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

using tabulon::bench::PeakMegabytes;

// The five columns of the table-fill workload: NO, NAME, QTY, PRICE, DAY.
std::string BigCsv(int records) {
  const std::string path = (Data().Dir / ("big-" + std::to_string(records) + ".csv")).string();
  // The library may call a benchmark function more than once; the record count in the name lets a
  // later call reuse the file.
  if (fs::exists(path))
    return path;
  std::ofstream out(path, std::ios::binary);
  out << "NO,NAME,QTY,PRICE,DAY\n";
  char day[16];
  for (int i = 1; i <= records; ++i) {
    // Days stop at 28, so every month accepts them. Record 1,000,000 gets 2024-05-09.
    std::snprintf(day, sizeof day, "2024-%02d-%02d", 1 + i % 12, 1 + i % 28);
    // Prices are quarters up to 249.75, which a double holds exactly and the stream's six default
    // digits print in full. The exact comparison in LoadedRight relies on this.
    out << i << ",item number " << i << "," << i % 17 + 1 << "," << (i % 1000) / 4.0 << "," << day
        << "\n";
  }
  return path;
}

// The same records as JSON.
std::string BigJson(int records) {
  const std::string path = (Data().Dir / ("big-" + std::to_string(records) + ".json")).string();
  if (fs::exists(path))
    return path;
  std::ofstream out(path, std::ios::binary);
  out << "[";
  char day[16];
  for (int i = 1; i <= records; ++i) {
    // Must stay the same formulas as in BigCsv, because LoadedRight checks both files against one
    // set of expected values.
    std::snprintf(day, sizeof day, "2024-%02d-%02d", 1 + i % 12, 1 + i % 28);
    out << (i > 1 ? ",\n" : "") << "{\"NO\":" << i << ",\"NAME\":\"item number " << i
        << "\",\"QTY\":" << i % 17 + 1 << ",\"PRICE\":" << (i % 1000) / 4.0 << ",\"DAY\":\"" << day
        << "\"}";
  }
  out << "]";
  return path;
}

// The dataset as the workload wrote it: kinds, count and the last record's values.
bool LoadedRight(const tabulon::Dataset& ds, int records) {
  using tabulon::Variant;
  // The count is tested first, so the field checks run only on a dataset of the expected size.
  // PRICE may come back as either numeric kind.
  if (ds.RecordCount() != records || ds.FieldCount() != 5 ||
      ds.Fields(0).DataType() != tabulon::ftInteger ||
      ds.Fields(1).DataType() != tabulon::ftString ||
      (ds.Fields(3).DataType() != tabulon::ftFloat &&
       ds.Fields(3).DataType() != tabulon::ftInteger) ||
      ds.Fields(4).DataType() != tabulon::ftDate)
    return false;
  // Moving to the last record changes the dataset's position, hence the cast; First() puts the
  // position back at the start before returning.
  auto& last = const_cast<tabulon::Dataset&>(ds);
  last.Last();
  // For 1,000,000 records the last one holds NO 1000000, QTY 10 (remainder 9 plus 1) and PRICE 0.
  const bool right =
      last.Fields(0).AsVariant() == Variant(std::int64_t{records}) &&
      last.Fields(1).AsVariant() == Variant("item number " + std::to_string(records)) &&
      last.Fields(2).AsVariant() == Variant(std::int64_t{records % 17 + 1}) &&
      last.Fields(3).AsFloat() == (records % 1000) / 4.0;
  last.First();
  return right;
}

// The million-record loads; the peak is that of a process that loads once.
template <class Load>
void LoadMillion(benchmark::State& state, const std::string& path, Load load) {
  const int records = static_cast<int>(state.range(0));
  // Both memory figures are taken before the timed loop loads anything in this process. The second
  // measures a callback that loads nothing, as a baseline for the first.
  state.counters["peak_MB"] = PeakMegabytes([&] { return LoadedRight(*load(path), records); });
  state.counters["idle_MB"] = PeakMegabytes([] { return true; });
  bool right = true;
  for (auto _ : state) {
    auto ds = load(path);
    state.PauseTiming();
    // Once a check fails, the result stays false and later iterations skip the check.
    right = right && LoadedRight(*ds, records);
    // Released while the clock is paused; left to the end of the scope, the destruction would be
    // counted as load time.
    ds.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * records);
  // A figure counts only for a dataset that holds what the file says.
  if (!right)
    state.SkipWithError("the dataset does not hold the file's records");
}

void BM_LoadCsvMillion(benchmark::State& state) {
  // The file is made while the arguments are evaluated, before LoadMillion starts timing.
  LoadMillion(state, BigCsv(static_cast<int>(state.range(0))),
              [](const std::string& p) { return tabulon::LoadCsvDataset(p); });
}
BENCHMARK(BM_LoadCsvMillion)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadJsonMillion(benchmark::State& state) {
  LoadMillion(state, BigJson(static_cast<int>(state.range(0))),
              [](const std::string& p) { return tabulon::LoadJsonDataset(p); });
}
BENCHMARK(BM_LoadJsonMillion)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ParseJsonSimdjson(benchmark::State& state) {
  // simdjson reads in blocks past the end of the text and needs spare bytes there, which
  // padded_string supplies. The copy is made once, outside the loop.
  const simdjson::padded_string text(Data().JsonText);
  // Reused across iterations, so its buffers are not allocated again for each parse.
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    std::size_t values = 0;
    // On-demand parsing is lazy: the work happens as the loops below walk the document, so they
    // have to visit each field for the figure to mean a full pass.
    auto doc = parser.iterate(text);
    for (auto record : doc.get_array()) {
      for (auto field : record.get_object()) {
        benchmark::DoNotOptimize(field.unescaped_key().value());
        // Takes the value's raw text, so converting numbers and strings is not part of this
        // figure.
        benchmark::DoNotOptimize(field.value().raw_json_token());
        ++values;
      }
    }
    benchmark::DoNotOptimize(values);
  }
}
BENCHMARK(BM_ParseJsonSimdjson)->Unit(benchmark::kMillisecond);

void BM_ParseJsonNlohmann(benchmark::State& state) {
  for (auto _ : state) {
    // Builds the complete document tree, and frees it within the timed iteration too.
    const nlohmann::json doc = nlohmann::json::parse(Data().JsonText);
    std::size_t values = 0;
    // Adds up the fields of each record, 6 times 100,000, the same total the simdjson loop counts.
    for (const auto& record : doc)
      values += record.size();
    benchmark::DoNotOptimize(values);
  }
}
BENCHMARK(BM_ParseJsonNlohmann)->Unit(benchmark::kMillisecond);

} // namespace
