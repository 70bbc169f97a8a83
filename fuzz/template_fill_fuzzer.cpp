// Fuzzes the template language through a whole fill: the input's lines are the cells of
// a template sheet (four to a row, an empty line an empty cell) filled from a dataset of
// three records, an empty one and a custom value, with every processing step. A fill
// ends, in bounded time, or raises tabulon::Error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fill_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::FillHarness harness;
  harness.Run(std::string_view(reinterpret_cast<const char*>(data), size), {});
  return 0;
}
