// The built-in lookup and reference functions.
#include "spreadsheet/formula/evaluator_internal.h"

#include <cmath>

namespace tabulon::spreadsheet::formula::detail {

// Finds values by position or by key in a range or an array. GridOf gives both sources one view,
// which GridAt reads with indexes from 0, while formulas count from 1; hence the steps of one
// between them. Lookup and FnMatch give Search a callback that fetches the candidate at an index,
// and FnIndex goes straight from position to cell.
Value Evaluator::FnChoose(const Node& node) {
  CellError error = CellError::Value;
  const auto index = NumArg(node, 0, error);
  if (!index)
    return Variant(error);
  const auto i = static_cast<std::int64_t>(std::trunc(*index));
  // ChildCount includes the index itself: with two choices it is 3, so 1 and 2 are valid. Just the
  // chosen argument is evaluated.
  if (i < 1 || i >= static_cast<std::int64_t>(node.ChildCount))
    return Variant(CellError::Value);
  return Arg(node, static_cast<std::uint32_t>(i));
}

Value Evaluator::RowOrColumn(const Node& node, bool row) {
  // Without an argument the answer is the position of FAt.
  if (!HasArg(node, 0))
    return Variant(static_cast<double>(row ? FAt.Row : FAt.Col));
  const Value v = Arg(node, 0);
  if (v.IsError())
    return v;
  const auto area = SingleArea(v);
  if (!area)
    return Variant(CellError::Value);
  return Variant(static_cast<double>(row ? area->Rect.Row1 : area->Rect.Col1));
}

Value Evaluator::RowsOrColumns(const Node& node, bool rows) {
  const Value v = Arg(node, 0);
  if (v.IsError())
    return v;
  const auto grid = GridOf(v);
  if (!grid)
    return Variant(CellError::Ref);
  return Variant(static_cast<double>(rows ? grid->Rows : grid->Cols));
}

Value Evaluator::Lookup(const Node& node, bool vertical) {
  const Variant key = ScalarArg(node, 0);
  if (key.IsError())
    return key;
  const auto grid = GridOf(Arg(node, 1));
  if (!grid)
    return Variant(CellError::Value);
  CellError error = CellError::Value;
  const auto index = NumArg(node, 2, error);
  if (!index)
    return Variant(error);
  bool approximate = true;
  if (HasArg(node, 3)) {
    const auto flag = BoolOf(ScalarArg(node, 3), error);
    if (!flag)
      return Variant(error);
    approximate = *flag;
  }
  const auto line = static_cast<std::int32_t>(std::trunc(*index));
  if (line < 1)
    return Variant(CellError::Value);
  // An index below 1 is a bad value, while one past the grid is a bad reference.
  if (line > (vertical ? grid->Cols : grid->Rows))
    return Variant(CellError::Ref);
  // The index is tested against the full grid, but the search covers no more than the used part.
  const std::int32_t count = vertical ? UsedRows(*grid) : UsedCols(*grid);
  const auto found = Search(key, count, approximate ? 1 : 0, [&](std::int32_t i) {
    return vertical ? GridAt(*grid, i, 0) : GridAt(*grid, 0, i);
  });
  if (!found)
    return Variant(CellError::NA);
  // The match runs along the searched line and the index across it: found 4 with index 3 reads row
  // 4, column 2 of a vertical grid, counted from 0.
  return vertical ? GridAt(*grid, *found, line - 1) : GridAt(*grid, line - 1, *found);
}

Value Evaluator::FnMatch(const Node& node) {
  const Variant key = ScalarArg(node, 0);
  if (key.IsError())
    return key;
  const auto grid = GridOf(Arg(node, 1));
  if (!grid || (grid->Rows > 1 && grid->Cols > 1))
    return Variant(CellError::NA);
  CellError error = CellError::Value;
  int type = 1;
  if (HasArg(node, 2)) {
    const auto t = NumArg(node, 2, error);
    if (!t)
      return Variant(error);
    // Just the sign matters, so 0.5 acts as 1 and -3 as -1.
    type = *t > 0 ? 1 : *t < 0 ? -1 : 0;
  }
  // A single cell counts as horizontal, which reads the same position.
  const bool vertical = grid->Cols == 1 && grid->Rows > 1;
  const std::int32_t count = vertical ? UsedRows(*grid) : UsedCols(*grid);
  const auto found = Search(key, count, type, [&](std::int32_t i) {
    return vertical ? GridAt(*grid, i, 0) : GridAt(*grid, 0, i);
  });
  if (!found)
    return Variant(CellError::NA);
  return Variant(static_cast<double>(*found + 1));
}

Value Evaluator::FnIndex(const Node& node) {
  const Value source = Arg(node, 0);
  if (source.IsError())
    return source;
  const auto grid = GridOf(source);
  if (!grid)
    return Variant(CellError::Ref);
  CellError error = CellError::Value;
  double rowArg = 0, colArg = 0;
  if (HasArg(node, 1)) {
    const auto r = NumArg(node, 1, error);
    if (!r)
      return Variant(error);
    rowArg = *r;
  }
  if (HasArg(node, 2)) {
    const auto c = NumArg(node, 2, error);
    if (!c)
      return Variant(error);
    colArg = *c;
  }
  auto row = static_cast<std::int32_t>(std::trunc(rowArg));
  auto col = static_cast<std::int32_t>(std::trunc(colArg));
  if (row < 0 || col < 0)
    return Variant(CellError::Value);
  // A single row or column takes one index for its length.
  if (node.ChildCount < 3 && grid->Rows == 1 && grid->Cols > 1) {
    // INDEX(A1:D1,3) arrives as row 3 and must become row 1, column 3.
    col = row;
    row = 1;
  } else if (node.ChildCount < 3 && grid->Cols == 1) {
    col = 1;
  }
  if (row > grid->Rows || col > grid->Cols)
    return Variant(CellError::Ref);
  // A range yields a reference, not a value. Zero keeps the full extent: row 0, column 2 of B2:D5
  // gives C2:C5.
  if (grid->Range) {
    CellRect r = grid->Range->Rect;
    if (row > 0)
      r.Row1 = r.Row2 = r.Row1 + row - 1;
    if (col > 0)
      r.Col1 = r.Col2 = r.Col1 + col - 1;
    return Value::Ref({grid->Range->Sheet, r});
  }
  // An array has no area to refer to, so a whole row or column cannot be returned.
  if (row == 0 || col == 0)
    return Variant(CellError::Value);
  return GridAt(*grid, row - 1, col - 1);
}

} // namespace tabulon::spreadsheet::formula::detail
