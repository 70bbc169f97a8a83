// Fuzzes the number-format parser with arbitrary format codes: a code either parses or
// raises NumberFormatError; a parsed one renders numbers, dates and texts without fault,
// and its canonical code parses to a format with the same canonical code.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "spreadsheet/numfmt/number_format.h"

using tabulon::FormatSettings;
using tabulon::Variant;
using tabulon::spreadsheet::NumberFormat;
using tabulon::spreadsheet::NumberFormatError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view code(reinterpret_cast<const char*>(data), size);
  NumberFormat format;
  try {
    format = NumberFormat::Parse(code);
  } catch (const NumberFormatError&) {
    return 0;
  }
  std::string canonical = format.ToString();
  // A canonical code that does not parse escapes as an exception: a crash for the fuzzer.
  FUZZ_CHECK(NumberFormat::Parse(canonical).ToString() == canonical);
  format.IsDate();
  format.IsGeneral();
  static const FormatSettings kSettings = [] {
    FormatSettings settings;
    settings.DecimalSeparator = ",";
    settings.ThousandSeparator = "\xC2\xA0";
    settings.ShortDateFormat = "dd.mm.yyyy";
    return settings;
  }();
  const double numbers[] = {0,
                            1,
                            -1,
                            0.5,
                            -1234567.891,
                            1e15,
                            -1e-12,
                            45352.75,
                            2958465.99,
                            -0.0,
                            1e308,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()};
  for (double number : numbers) {
    format.Format(Variant(number), FormatSettings{});
    format.Format(Variant(number), kSettings);
  }
  format.Format(Variant(tabulon::TDateTime{45352.5}), FormatSettings{});
  format.Format(Variant(std::string("text")), FormatSettings{});
  format.Format(Variant(true), FormatSettings{});
  format.Format(Variant(), FormatSettings{});
  tabulon::spreadsheet::IsDateFormat(code);
  tabulon::spreadsheet::BuiltinFormatId(code);
  return 0;
}
