// Turns formula text into the parsed expression of a FORMULA record in the BIFF5 layout.
// Private to the worksheet writer.
#pragma once

#include "tabulon/biff/records.h"
#include "tabulon/util/codepage.h"

#include <optional>
#include <string_view>

namespace tabulon::biff {

/// A parsed expression and, where the formula has no operands but numbers, its value.
struct TEncodedFormula {
  TBiffBytes Tokens;
  std::optional<double> Value;
};

/// The BIFF5 tokens (in reverse Polish order) of a formula text with or without its
/// leading "=". String literals are converted with `encoder`. What the encoder does not
/// know (see TExcelFile::WriteFormula) raises BiffError naming the position.
TEncodedFormula EncodeFormula(std::string_view formula, TCodePageEncoder& encoder);

} // namespace tabulon::biff
