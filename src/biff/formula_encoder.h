// Turns formula text into the parsed expression of a BIFF2 FORMULA record. Private to the
// worksheet writer.
#pragma once

#include "tabulon/biff/records.h"
#include "tabulon/util/codepage.h"

#include <string_view>

namespace tabulon::biff {

/// The BIFF2 tokens (in reverse Polish order) of a formula text with or without its
/// leading "=". String literals are converted with `encoder`. What the encoder does not
/// know (see TExcelFile::WriteFormula) raises BiffError naming the position.
TBiffBytes EncodeFormula(std::string_view formula, TCodePageEncoder& encoder);

} // namespace tabulon::biff
