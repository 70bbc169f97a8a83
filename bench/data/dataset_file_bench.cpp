// Reading a 100,000-record dataset file (six fields of the usual kinds): the whole load
// into a MemoryDataset for CSV and JSON, and the bare JSON parse by simdjson's on-demand
// parser and by nlohmann-json, the measurement behind the choice of simdjson.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "tabulon/data/dataset_file.h"

namespace {

namespace fs = std::filesystem;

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
      const std::string day = "2024-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10);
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
    JsonText = json.str();
    std::ofstream(Json) << JsonText;
  }
  ~Files() { fs::remove_all(Dir); }
};

Files& Data() {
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
    std::ofstream out(path);
    for (int i = 0; i < state.range(0); ++i)
      out << (i ? "," : "") << "F" << i;
    out << "\n";
  }
  tabulon::DatasetFileLimits limits;
  limits.MaxFields = static_cast<std::size_t>(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(tabulon::LoadCsvDataset(path, limits));
  state.SetComplexityN(state.range(0));
}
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

void BM_ParseJsonSimdjson(benchmark::State& state) {
  const simdjson::padded_string text(Data().JsonText);
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    std::size_t values = 0;
    auto doc = parser.iterate(text);
    for (auto record : doc.get_array()) {
      for (auto field : record.get_object()) {
        benchmark::DoNotOptimize(field.unescaped_key().value());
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
    const nlohmann::json doc = nlohmann::json::parse(Data().JsonText);
    std::size_t values = 0;
    for (const auto& record : doc)
      values += record.size();
    benchmark::DoNotOptimize(values);
  }
}
BENCHMARK(BM_ParseJsonNlohmann)->Unit(benchmark::kMillisecond);

} // namespace
