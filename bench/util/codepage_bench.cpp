// Speed of encoding the many short cell texts a dataset export writes: 460,000 texts per
// iteration, which must take well under 0.1 s.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tabulon/util/codepage.h"

namespace {

constexpr int kTexts = 460000;

// Builds kTexts texts by cycling through short fixed lists, so each run gets the same input in the
// same order.
std::vector<std::string> MakeTexts(bool withNonAscii) {
  const std::vector<std::string> ascii = {"Smith", "42 Main Street", "2024-03-05", "ok",
                                          "N/A",   "Invoice 10017",  "Total"};
  const std::vector<std::string> other = {"Иванов", "Grüße", "Köln", "Straße 5", "日本語"};
  std::vector<std::string> texts;
  texts.reserve(kTexts);
  for (int i = 0; i < kTexts; ++i) {
    // With the flag set, odd positions take non-ASCII texts: i = 3 gives other[3], "Straße 5", and
    // i = 2 gives ascii[2], "2024-03-05".
    texts.push_back(withNonAscii && i % 2 == 1 ? other[i % other.size()] : ascii[i % ascii.size()]);
  }
  return texts;
}

// The texts and the encoder are made before the timed loop, so only the Encode calls and the
// summing of their sizes are measured.
void Encode(benchmark::State& state, int codePage, bool withNonAscii, std::size_t maxBytes) {
  const std::vector<std::string> texts = MakeTexts(withNonAscii);
  tabulon::TCodePageEncoder encoder(codePage);
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const std::string& text : texts)
      bytes += encoder.Encode(text, maxBytes).size();
    // Using the sum keeps the compiler from dropping the loop's work as unused.
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kTexts);
}

BENCHMARK_CAPTURE(Encode, cp1252_ascii, 1252, false, std::string::npos)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, cp1251_half_cyrillic, 1251, true, std::string::npos)
    ->Unit(benchmark::kMillisecond);
// "日本語" takes 6 bytes in code page 932, over the limit of 4 passed here, while "ok" fits.
BENCHMARK_CAPTURE(Encode, cp932_half_other_cut4, 932, true, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, utf8_half_other, 65001, true, std::string::npos)
    ->Unit(benchmark::kMillisecond);

// Encodes outside the timed loop, so only decoding counts. Code page 1251 lacks "ü" and Japanese
// characters, so the decoded texts need not equal the originals.
void Decode(benchmark::State& state) {
  std::vector<std::string> texts;
  tabulon::TCodePageEncoder encoder(1251);
  for (const std::string& text : MakeTexts(true))
    texts.push_back(encoder.Encode(text));
  tabulon::TCodePageDecoder decoder(1251);
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const std::string& text : texts)
      bytes += decoder.Decode(text).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kTexts);
}
BENCHMARK(Decode)->Unit(benchmark::kMillisecond);

} // namespace
