// Fuzzes typed input with arbitrary text in two regional settings: every text reads as
// something, and a number that reads back keeps a finite value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "spreadsheet/ops/typed_input.h"

namespace ops = tabulon::spreadsheet::ops;

namespace {

tabulon::FormatSettings GermanSettings() {
  tabulon::FormatSettings settings;
  settings.DecimalSeparator = ",";
  settings.ThousandSeparator = ".";
  settings.DateSeparator = ".";
  settings.ShortDateFormat = "dd.mm.yyyy";
  settings.ShortMonthNames = {"Jan", "Feb", "M\xC3\xA4r", "Apr", "Mai", "Jun",
                              "Jul", "Aug", "Sep",        "Okt", "Nov", "Dez"};
  return settings;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static const tabulon::FormatSettings kSettings[] = {tabulon::FormatSettings{}, GermanSettings()};
  for (const tabulon::FormatSettings& settings : kSettings) {
    ops::TypedInput input = ops::ReadTypedInput(text, settings);
    if (input.What == ops::TypedInput::Kind::Number) {
      FUZZ_CHECK(std::isfinite(input.Number));
    }
    FUZZ_CHECK(input.What != ops::TypedInput::Kind::Empty || text.empty());
  }
  return 0;
}
