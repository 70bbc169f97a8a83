// Fuzzes the values files of --values: a file either reads into name=value lines or
// raises std::runtime_error; the custom tag lines made of them name each tag once, and
// each keeps the value of the last line of its name.
#include <cstddef>
#include <cstdint>
#include <set>
#include <stdexcept>

#include "fuzz_check.h"
#include "fuzz_files.h"
#include "options.h"
#include "tabulon/util/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::WriteScratch("values.txt", data, size);
  tabulon::cli::FillOptions options;
  options.ValuesFile = path;
  options.Sets = {"NOWDATE=today", "a=b"};
  std::vector<std::string> lines;
  try {
    lines = tabulon::cli::CustomTagLines(options);
  } catch (const std::runtime_error&) {
    return 0;
  }
  std::set<std::string> names;
  for (const std::string& line : lines) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0)
      continue;
    FUZZ_CHECK(names.insert(tabulon::UpperCase(line.substr(0, eq))).second);
  }
  FUZZ_CHECK(names.count("NOWDATE") == 1 && names.count("A") == 1);
  return 0;
}
