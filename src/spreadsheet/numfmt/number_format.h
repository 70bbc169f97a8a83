// Number formats of the embedded spreadsheet: parsing format codes and rendering cell
// values as the spreadsheet displays them (a cell's Text). Column width is not simulated.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tabulon/data/format_settings.h"
#include "tabulon/data/variant.h"
#include "tabulon/util/error.h"

namespace tabulon::spreadsheet {

namespace numfmt {
struct CompiledFormat;
}

/// A format code that cannot be parsed; the message names the code, the fault and its
/// position (counted from 1).
class NumberFormatError : public Error {
public:
  using Error::Error;
};

/// A parsed number-format code: up to four sections (positive; negative; zero; text),
/// conditions, literals, digit placeholders, dates and times. Cheap to copy.
class NumberFormat {
public:
  /// The General format.
  NumberFormat();

  /// Parses a code in the spreadsheet's English notation ("#,##0.00", "m/d/yyyy");
  /// an empty code is General. Throws NumberFormatError for a malformed code.
  static NumberFormat Parse(std::string_view code);

  /// The text the spreadsheet shows for the value under this format.
  std::string Format(const Variant& value, const FormatSettings& settings) const;
  /// True when the format shows dates or times (its first number section does).
  bool IsDate() const;
  /// True when the format is General as a whole.
  bool IsGeneral() const;
  /// The code as given to Parse.
  const std::string& Code() const;
  /// The canonical code: equivalent to the original, and stable under Parse/ToString.
  std::string ToString() const;

private:
  explicit NumberFormat(std::shared_ptr<const numfmt::CompiledFormat> format);
  std::shared_ptr<const numfmt::CompiledFormat> FFormat;
};

/// Renders a cell value as the spreadsheet displays it under a number-format code.
std::string FormatValue(const Variant& value, std::string_view formatCode,
                        const FormatSettings& settings);
/// The format code of a built-in number-format id (0 "General", 1 "0", 2 "0.00", 3 "#,##0", 4
/// "#,##0.00", 9 "0%", 10 "0.00%", 11 "0.00E+00", 12 "# ?/?", 13 "# ??/??", 14 short date, ... 49
/// "@"), empty when the id has none.
std::string BuiltinFormatCode(int id);
/// The built-in id whose code is exactly formatCode, or -1 when there is none.
int BuiltinFormatId(std::string_view formatCode);
/// True when the code shows dates or times (used to decide whether typed input/values are dates).
bool IsDateFormat(std::string_view formatCode);

} // namespace tabulon::spreadsheet
