// Reading and writing one cell as the object model does: the value (formulas computed),
// the formula or entered text, the displayed text, and entering a value as typed input.
#pragma once

#include <string>

#include "spreadsheet/model/workbook.h"
#include "spreadsheet/ops/typed_input.h"
#include "tabulon/data/variant.h"

namespace tabulon::spreadsheet::ops {

/// "Sheet1!B7": where a cell is, for messages.
std::string CellName(const model::Worksheet& sheet, CellAddress at);
/// "Sheet1!A1:C3" ("Sheet1!B7" for one cell).
std::string RangeName(const model::Worksheet& sheet, const CellRect& rect);

/// Enters a value: a text is read as typed input (ReadTypedInput) in the workbook's
/// regional settings, a date-time becomes its serial under a date format, empty and null
/// clear the content; numbers, Booleans and errors are stored as they are. A number format
/// implied by the input is set only on a cell whose format is General. Raises
/// automation::Error naming the cell for a formula that does not parse and for bytes.
void EnterValue(model::Worksheet& sheet, CellAddress at, const Variant& value);
/// How a text entered into the cell reads: as ReadTypedInput reads it, except in a cell
/// formatted as text ("@"), which keeps whatever is typed as text.
TypedInput ReadCellInput(const model::Worksheet& sheet, CellAddress at, std::string_view text);
/// Stores what ReadTypedInput gave (the formula text is parsed here).
void EnterTyped(model::Worksheet& sheet, CellAddress at, const TypedInput& input);
/// Parses a formula text for a cell; raises automation::Error naming the cell.
formula::Formula ParseCellFormula(const model::Worksheet& sheet, CellAddress at,
                                  const std::string& text);

/// The formula text of a formula cell, or the constant as it would be entered again
/// (numbers in the shortest round-trip form with "."; dates as m/d/yyyy; TRUE/FALSE);
/// empty for an empty cell.
std::string FormulaText(const model::Worksheet& sheet, CellAddress at);
/// The same for a cell already looked up; uses and fills the formula text cache.
std::string_view CellEntryText(const model::Worksheet& sheet, const model::Cell& cell,
                               std::int32_t row, std::string& buffer);

/// The cell's value: a formula cell's computed value; a number under a date format as a
/// date-time.
Variant CellValue(model::Worksheet& sheet, CellAddress at);
/// The cell's value as displayed through its number format.
std::string DisplayText(model::Worksheet& sheet, CellAddress at);
/// The number-format code of a cell.
const std::string& CellNumberFormat(const model::Worksheet& sheet, CellAddress at);

} // namespace tabulon::spreadsheet::ops
