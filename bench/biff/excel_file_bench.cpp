// Speed of the worksheet writer on the largest file the dataset export writes in one go:
// 65,535 rows by 7 columns, numbers and texts alternating.
#include "tabulon/biff/excel_file.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRows = 65535;
constexpr int kCols = 7;

std::filesystem::path BenchFile() {
  return std::filesystem::temp_directory_path() /
         ("tabulon-biff-bench-" + std::to_string(::getpid()) + ".xls");
}

// Texts as a dataset gives them: short, varied, ASCII or not.
std::vector<std::string> SampleTexts(bool ascii) {
  std::vector<std::string> texts;
  for (int i = 0; i < 997; ++i) {
    texts.push_back((ascii ? "Customer " : "Заказчик ") + std::to_string(i * 7919) +
                    (i % 3 ? "" : (ascii ? " Ltd." : " ООО")));
  }
  return texts;
}

void WriteSheet(benchmark::State& state, int codePage, bool ascii) {
  const auto path = BenchFile();
  const auto texts = SampleTexts(ascii);
  for (auto _ : state) {
    tabulon::TExcelFile xl(codePage);
    xl.OpenFile(path);
    xl.WriteBytesDirect(tabulon::TxlCodePage{.cv1 = static_cast<std::uint16_t>(codePage)}.Bytes());
    xl.WriteFont("Arial", 0);
    // The export writes every number first, then every text.
    for (int row = 1; row <= kRows; ++row) {
      for (int col = 1; col <= kCols; col += 2)
        xl.WriteFloat(row, col, row * 1.25 + col);
    }
    for (int row = 1; row <= kRows; ++row) {
      for (int col = 2; col <= kCols; col += 2) {
        xl.WriteString(row, col, texts[static_cast<std::size_t>(row * 3 + col) % texts.size()]);
      }
    }
    xl.CloseFile();
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
  state.counters["cells/s"] = benchmark::Counter(static_cast<double>(kRows) * kCols,
                                                 benchmark::Counter::kIsIterationInvariantRate);
  std::filesystem::remove(path);
}

void BM_Write65535x7Ascii(benchmark::State& state) {
  WriteSheet(state, 1252, true);
}
void BM_Write65535x7Cyrillic(benchmark::State& state) {
  WriteSheet(state, 1251, false);
}

BENCHMARK(BM_Write65535x7Ascii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write65535x7Cyrillic)->Unit(benchmark::kMillisecond);

} // namespace
