// Fuzzes the formula parser with arbitrary text: it either parses or raises FormulaError,
// and a parsed formula prints, moves and adjusts without fault, its printed text parsing
// back to the same formula.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "spreadsheet/formula/formula.h"

namespace formula = tabulon::spreadsheet::formula;
using tabulon::spreadsheet::CellAddress;

namespace {

void Exercise(const formula::Formula& parsed, CellAddress at) {
  std::string printed = formula::Print(parsed, at);
  FUZZ_CHECK(formula::Parse(printed, at) == parsed);
  formula::PrintBody(parsed, at);
  formula::References(parsed, at);
  formula::Print(formula::Shift(parsed, at, {1, 1}), {1, 1});
  formula::Print(
      formula::Shift(parsed, at,
                     {tabulon::spreadsheet::kMaxRows, tabulon::spreadsheet::kMaxColumns}),
      {tabulon::spreadsheet::kMaxRows, tabulon::spreadsheet::kMaxColumns});
  const formula::SheetChange changes[] = {
      formula::SheetChange::DeleteRows("Sheet1", 2, 4),
      formula::SheetChange::InsertColumns("Sheet1", 1, 3),
      formula::SheetChange::DeleteCellsShiftLeft("Sheet2", {1, 1, 10, 2}),
  };
  for (const formula::SheetChange& change : changes) {
    formula::Print(formula::Adjust(parsed, change, "Sheet1", at), at);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const CellAddress at{3, 2};
  formula::Formula parsed;
  try {
    parsed = formula::Parse(text, at);
  } catch (const formula::FormulaError&) {
    return 0;
  }
  Exercise(parsed, at);
  formula::AdjustFormulaText(text, formula::SheetChange::InsertRows("Sheet1", 2, 1), "Sheet1");
  return 0;
}
