// Evaluation of parsed formulas against a workbook that the model exposes through
// EvalContext.
//
// Contract with the model (who drives recalculation)
// - Evaluate(formula, context) evaluates the formula as the formula of
//   context.CurrentCell() on sheet context.CurrentSheet(); relative references resolve
//   against that cell.
// - Whenever the formula needs a cell, it calls CellValue or VisitCells. For a formula
//   cell the model answers with its value, computing it first when it is not up to date
//   (by calling Evaluate again with a context whose current cell is that cell).
// - Cycles: the model keeps the set of cells whose evaluation is in progress. Asked for a
//   cell of that set, it must not recurse but answer an error value (CellError::Value is
//   what the tests use); the cycle then ends in that error and evaluation returns. The
//   evaluator itself never loops and never recurses into cells on its own.
// - Deep chains (A2 = A1 + 1 over 100,000 rows) recurse once per link when computed on
//   demand; the model should compute formula cells in row order so that most
//   dependencies are already up to date.
// - Results are Number, Text, Boolean or Error (a reference to an empty cell gives 0,
//   dates are serial numbers), or Null when the value is beyond this engine: a function
//   it does not know, a text it could not parse (a structured reference), a reference
//   into another workbook. Such a value is unknown, not an error; the reading
//   application computes it, so nothing is stored for it. The model hands Null back
//   from CellValue and VisitCells for such a cell, and a formula that meets a Null on
//   its way is unknown too. A formula whose true result is an error (1/0) gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "spreadsheet/formula/cell_address.h"
#include "spreadsheet/formula/formula.h"
#include "tabulon/data/format_settings.h"
#include "tabulon/data/variant.h"
#include "tabulon/util/datetime.h"

namespace tabulon::spreadsheet::formula {

/// Receives the non-empty cells of a range.
class CellVisitor {
public:
  virtual ~CellVisitor() = default;
  /// One non-empty cell; return false to stop the visit.
  virtual bool Visit(std::int32_t row, std::int32_t col, const Variant& value) = 0;
};

/// What the evaluator needs of the workbook; implemented by the model.
class EvalContext {
public:
  virtual ~EvalContext() = default;

  /// Index of the sheet that holds the formula being evaluated.
  virtual int CurrentSheet() const = 0;
  /// The cell that holds the formula being evaluated.
  virtual CellAddress CurrentCell() const = 0;
  /// Index of the sheet of that name (case-insensitive); none when there is none.
  virtual std::optional<int> FindSheet(std::string_view name) const = 0;
  /// The value of a cell (Empty for an empty cell); see the cycle contract above.
  virtual Variant CellValue(int sheet, CellAddress cell) = 0;
  /// Calls the visitor for each non-empty cell of the rectangle, row by row and left to
  /// right within a row, with the same values CellValue gives. Whole columns reach the
  /// last row of the sheet, so this must not walk empty cells.
  virtual void VisitCells(int sheet, const CellRect& rect, CellVisitor& visitor) = 0;
  /// The bottom-right corner of the sheet's cells with content (whole rows and columns
  /// are cut to it before lookups walk them).
  virtual CellAddress LastCell(int sheet) const = 0;
  /// The regional formats for TEXT and VALUE.
  virtual const FormatSettings& Settings() const = 0;
  /// The clock of TODAY and NOW.
  virtual TDateTime Now() const { return tabulon::Now(); }
  /// The formula of a defined name visible from the current sheet, or null (then the
  /// name gives #NAME?). It is evaluated at the current cell.
  virtual const Formula* DefinedName(std::string_view name) { return nullptr; }
  /// True when the cell holds a formula that calls SUBTOTAL (SUBTOTAL skips such cells).
  virtual bool IsSubtotalCell(int sheet, CellAddress cell) { return false; }
  /// True when the row is hidden (SUBTOTAL 101-111 skip hidden rows).
  virtual bool IsRowHidden(int sheet, std::int32_t row) { return false; }
};

/// The value of the formula in the context's current cell.
Variant Evaluate(const Formula& formula, EvalContext& context);

} // namespace tabulon::spreadsheet::formula
