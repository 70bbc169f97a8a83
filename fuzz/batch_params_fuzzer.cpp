// Fuzzes the parameters files of batch: the input's first line is the output pattern,
// the rest the CSV file. A plan either comes out, its outputs all different and none of
// them the template, or the file or the pattern raises std::runtime_error.
#include <cstddef>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string_view>

#include "batch_plan.h"
#include "fuzz_check.h"
#include "fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t eol = input.find('\n');
  if (eol == std::string_view::npos)
    return 0;
  const std::string pattern(input.substr(0, eol));
  const std::string path = fuzz::WriteScratch("params.csv", data + eol + 1, size - eol - 1);
  const std::string templ = (fuzz::ScratchFolder() / "t.xlsx").string();
  tabulon::cli::BatchPlan plan;
  try {
    plan = tabulon::cli::MakeBatchPlan(path, pattern, templ, "", 1, 0);
  } catch (const std::runtime_error&) {
    return 0;
  }
  std::set<std::string> outputs;
  for (const tabulon::cli::BatchRow& row : plan.Rows) {
    FUZZ_CHECK(outputs.insert(row.Output).second);
    FUZZ_CHECK(row.Output != templ);
  }
  return 0;
}
