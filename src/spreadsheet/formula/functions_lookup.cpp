// The built-in lookup and reference functions.
#include "spreadsheet/formula/evaluator_internal.h"

#include <cmath>
#include <cstdlib>

namespace tabulon::spreadsheet::formula::detail {

namespace {

// One corner of an R1C1 reference (R2C3, R[-1]C, R, C[2]) read at `at`; a part without R
// or without C stands for whole columns or rows.
struct R1C1Part {
  // Absolute coordinates counted from 1; an unset one means that its letter was not written.
  std::optional<std::int32_t> Row, Col;
};

// Reads one letter and its number off the front of `text` and moves the view past them. Without
// the letter the result is none and the text stays as it was; a broken bracket gives -1, which the
// range check in ReadR1C1Part refuses.
std::optional<std::int32_t> R1C1Coordinate(std::string_view& text, char letter, std::int32_t base) {
  if (text.empty() || (text[0] != letter && text[0] != letter + ('a' - 'A')))
    return std::nullopt;
  text.remove_prefix(1);
  bool relative = false;
  if (!text.empty() && text[0] == '[') {
    relative = true;
    text.remove_prefix(1);
  }
  std::size_t n = 0;
  if (relative && n < text.size() && (text[n] == '-' || text[n] == '+'))
    ++n;
  // The limit of nine characters keeps the number, and its sum with `base`, within 32 bits. Any
  // digits beyond it stay in the text and make the reference fail.
  while (n < text.size() && text[n] >= '0' && text[n] <= '9' && n < 9)
    ++n;
  const std::string digits(text.substr(0, n));
  text.remove_prefix(n);
  if (relative) {
    if (text.empty() || text[0] != ']' || digits.empty())
      return std::int32_t{-1};
    text.remove_prefix(1);
    // R[-1] read at row 5 gives 4. The sum may fall below 1, which the caller checks.
    return base + static_cast<std::int32_t>(std::strtol(digits.c_str(), nullptr, 10));
  }
  // A bare letter means the row or column of `base` itself.
  return digits.empty() ? base
                        : static_cast<std::int32_t>(std::strtol(digits.c_str(), nullptr, 10));
}

std::optional<R1C1Part> ReadR1C1Part(std::string_view text, CellAddress at) {
  R1C1Part part;
  // The row must be read before the column, since each call consumes its piece of the same view.
  part.Row = R1C1Coordinate(text, 'R', at.Row);
  part.Col = R1C1Coordinate(text, 'C', at.Col);
  // Leftover text means it was not a complete reference, and a part with neither letter names
  // nothing.
  if (!text.empty() || (!part.Row && !part.Col))
    return std::nullopt;
  if ((part.Row && (*part.Row < 1 || *part.Row > kMaxRows)) ||
      (part.Col && (*part.Col < 1 || *part.Col > kMaxColumns)))
    return std::nullopt;
  return part;
}

// Writes the column first, as A1 style wants: R2C3 becomes C2. A part with one coordinate gives
// letters or digits alone, which are valid only as one end of a range.
std::string A1Part(const R1C1Part& part) {
  std::string out;
  if (part.Col)
    out += ColumnLetters(*part.Col);
  if (part.Row)
    out += std::to_string(*part.Row);
  return out;
}

// The A1 text of an R1C1 reference text, a sheet prefix kept; none when it is not one.
std::optional<std::string> R1C1ToA1(std::string_view text, CellAddress at) {
  // Searches from the end because a quoted sheet name may itself contain an exclamation mark.
  const std::size_t bang = text.rfind('!');
  const std::string prefix(bang == std::string_view::npos ? std::string_view()
                                                          : text.substr(0, bang + 1));
  const std::string_view body = bang == std::string_view::npos ? text : text.substr(bang + 1);
  const std::size_t colon = body.find(':');
  const auto first = ReadR1C1Part(body.substr(0, colon), at);
  if (!first)
    return std::nullopt;
  // A single part needs both coordinates, since a row number or column letter alone is not an A1
  // reference; whole rows have to be written as a range such as R2:R4, which becomes 2:4.
  if (colon == std::string_view::npos)
    return first->Row && first->Col ? std::optional(prefix + A1Part(*first)) : std::nullopt;
  const auto second = ReadR1C1Part(body.substr(colon + 1), at);
  // Both ends must have the same shape: a cell with a cell, rows with rows or columns with
  // columns.
  if (!second || first->Row.has_value() != second->Row.has_value() ||
      first->Col.has_value() != second->Col.has_value())
    return std::nullopt;
  return prefix + A1Part(*first) + ":" + A1Part(*second);
}

// A text INDIRECT accepts: a reference, a range of references, or a name.
bool IsReferenceText(const Program& program, const Node& node) {
  // Range operators are followed down to their operands, so each end must be a reference or name
  // too. Literals, function calls and other operators are refused.
  switch (node.Kind) {
  case NodeKind::Reference:
  case NodeKind::Name: return true;
  case NodeKind::Binary:
    return node.Operator == Op::Range && IsReferenceText(program, program.Child(node, 0)) &&
           IsReferenceText(program, program.Child(node, 1));
  default: return false;
  }
}

} // namespace

// Turns text into a reference by parsing it as a formula and running that. R1C1 text is first
// rewritten as A1, so that one parser serves both styles; both steps read relative to the current
// cell.
Value Evaluator::FnIndirect(const Node& node) {
  CellError error = CellError::Value;
  const auto text = TextArg(node, 0, error);
  if (!text)
    return Variant(error);
  bool a1 = true;
  if (HasArg(node, 1)) {
    const auto flag = BoolOf(ScalarArg(node, 1), error);
    if (!flag)
      return Variant(error);
    a1 = *flag;
  }
  std::string reference = *text;
  if (!a1) {
    const auto converted = R1C1ToA1(reference, FAt);
    if (!converted)
      return Variant(CellError::Ref);
    reference = *converted;
  }
  // "=A1" is no reference text, although Parse takes the "=" as optional.
  if (reference.empty() || reference[0] == '=')
    return Variant(CellError::Ref);
  Formula formula;
  try {
    formula = Parse(reference, FAt);
  } catch (const FormulaError&) {
    return Variant(CellError::Ref);
  }
  const Program& program = *Access::ProgramOf(formula);
  // The tree is checked before it runs, so a text such as SUM(A1) is refused without being
  // evaluated.
  if (!IsReferenceText(program, program.Nodes[program.Root]))
    return Variant(CellError::Ref);
  // The nested evaluator shares this one's context and runs one level deeper, so INDIRECT counts
  // toward the name depth.
  const Value target = Evaluator(formula, FContext, FNameDepth + 1, FUnknown).Run();
  // A name can stand for something other than cells, so passing the tree check does not yet prove
  // that the result is a reference.
  if (target.What != Value::Kind::Reference)
    return Variant(CellError::Ref);
  return target;
}

Value Evaluator::FnOffset(const Node& node) {
  const Value base = Arg(node, 0);
  if (base.IsError())
    return base;
  const auto area = SingleArea(base);
  if (!area)
    return Variant(CellError::Value);
  CellError error = CellError::Value;
  // Holds the row shift, column shift, height and width, which arguments 1 to 4 overwrite. Those
  // left out keep these defaults: no shift and the size of the base.
  double numbers[4] = {0, 0, static_cast<double>(area->Rect.Rows()),
                       static_cast<double>(area->Rect.Cols())};
  for (std::uint32_t i = 1; i < 5; ++i) {
    if (!HasArg(node, i))
      continue;
    const auto n = NumArg(node, i, error);
    if (!n)
      return Variant(error);
    numbers[i - 1] = std::trunc(*n);
  }
  const double height = numbers[2], width = numbers[3];
  if (height == 0 || width == 0)
    return Variant(CellError::Ref);
  // A negative height or width reaches up or left from the moved corner.
  double row1 = area->Rect.Row1 + numbers[0], col1 = area->Rect.Col1 + numbers[1];
  double row2 = row1 + height - 1, col2 = col1 + width - 1;
  // From row 5 a height of -3 gives row2 = 5 and row1 = 5 - 3 + 1 = 3, so the moved corner is part
  // of the area.
  if (height < 0) {
    row2 = row1;
    row1 += height + 1;
  }
  if (width < 0) {
    col2 = col1;
    col1 += width + 1;
  }
  // Checked while the numbers are still doubles: a huge offset would not fit the 32-bit casts
  // below.
  if (row1 < 1 || col1 < 1 || row2 > kMaxRows || col2 > kMaxColumns)
    return Variant(CellError::Ref);
  return Value::Ref({area->Sheet,
                     {static_cast<std::int32_t>(row1), static_cast<std::int32_t>(col1),
                      static_cast<std::int32_t>(row2), static_cast<std::int32_t>(col2)}});
}

// Finds the key's position in a single row or column, then returns the matching line of the
// results. Both searches below fill `found` for an exact hit and `nearest` for the next smaller or
// larger one; the fallback argument is evaluated only when both stay empty.
Value Evaluator::FnXLookup(const Node& node) {
  const Variant key = ScalarArg(node, 0);
  if (key.IsError())
    return key;
  const Value lookupValue = Arg(node, 1);
  if (lookupValue.IsError())
    return lookupValue;
  const auto lookup = GridOf(lookupValue);
  if (!lookup || (lookup->Rows > 1 && lookup->Cols > 1))
    return Variant(CellError::Value);
  const Value results = Arg(node, 2);
  if (results.IsError())
    return results;
  const auto result = GridOf(results);
  if (!result)
    return Variant(CellError::Value);
  CellError error = CellError::Value;
  double matchMode = 0, searchMode = 1;
  if (HasArg(node, 4)) {
    const auto m = NumArg(node, 4, error);
    if (!m)
      return Variant(error);
    matchMode = std::trunc(*m);
  }
  if (HasArg(node, 5)) {
    const auto m = NumArg(node, 5, error);
    if (!m)
      return Variant(error);
    searchMode = std::trunc(*m);
  }
  if (matchMode < -1 || matchMode > 2 ||
      (searchMode != 1 && searchMode != -1 && searchMode != 2 && searchMode != -2))
    return Variant(CellError::Value);
  // A single cell to look in takes the results' orientation.
  const bool vertical = lookup->Rows > 1 || (lookup->Cols == 1 && result->Rows == 1);
  const std::int32_t length = vertical ? lookup->Rows : lookup->Cols;
  if ((vertical ? result->Rows : result->Cols) != length)
    return Variant(CellError::Value);
  // Only the used part is searched, though the shapes were compared at full size above.
  const std::int32_t count = vertical ? UsedRows(*lookup) : UsedCols(*lookup);
  // Without wildcard characters in a text key, match mode 2 acts as an exact match.
  const bool wild = matchMode == 2 && key.IsText() && HasWildcards(key.GetText());
  const std::string upperKey = key.IsText() ? UpperCase(key.GetText()) : std::string();
  auto at = [&](std::int32_t i) {
    return vertical ? GridAt(*lookup, i, 0) : GridAt(*lookup, 0, i);
  };
  std::optional<std::int32_t> found, nearest;
  // A pattern has no place in the sort order, so wildcard keys always take the linear search.
  if ((searchMode == 2 || searchMode == -2) && !wild) {
    // Halving over data sorted up (2) or down (-2), in the order of the comparison
    // operators (numbers before texts before Booleans), as unsorted data shows.
    const int direction = searchMode > 0 ? 1 : -1;
    std::int32_t lo = 0, hi = count - 1;
    while (lo <= hi && !found) {
      const std::int32_t mid = lo + (hi - lo) / 2;
      const Variant v = at(mid);
      // Multiplying by the direction makes descending data look ascending, so a negative result
      // always means that the key lies further on.
      const int c = Compare(v, key) * direction;
      // Equal comparison is not enough: the types must agree too, and an empty cell is never a
      // hit.
      if (c == 0 && TypeRank(v) == TypeRank(key) && !v.IsEmpty()) {
        found = mid;
      } else if (c <= 0) {
        // Items before the key are smaller in ascending data (mode -1) and larger in descending
        // data (mode 1). Later hits lie closer to the key, so overwriting is right: with 10, 20,
        // 30 and key 25, mode -1 settles on 20.
        if (matchMode == -direction)
          nearest = mid;
        lo = mid + 1;
      } else {
        if (matchMode == direction)
          nearest = mid;
        hi = mid - 1;
      }
    }
  }
  const bool backwards = searchMode == -1;
  Variant nearestValue;
  // Runs for the linear modes, and for wildcard keys in every mode; only search mode -1 goes
  // backwards.
  for (std::int32_t n = 0; n < count && !found && (searchMode == 1 || searchMode == -1 || wild);
       ++n) {
    const std::int32_t i = backwards ? count - 1 - n : n;
    const Variant v = at(i);
    // The type check also guarantees that the wildcard branch below sees text, because its key is
    // text.
    if (v.IsEmpty() || v.IsError() || TypeRank(v) != TypeRank(key))
      continue;
    if (wild) {
      if (WildMatch(upperKey, UpperCase(v.GetText())))
        found = i;
      continue;
    }
    const int c = Compare(v, key);
    if (c == 0) {
      found = i;
    } else if ((matchMode == -1 && c < 0) || (matchMode == 1 && c > 0)) {
      // Replaced only by a strictly closer value, so among equals the first one met in the search
      // direction stays.
      if (!nearest ||
          (matchMode == -1 ? Compare(v, nearestValue) > 0 : Compare(v, nearestValue) < 0)) {
        nearest = i;
        nearestValue = v;
      }
    }
  }
  if (!found)
    found = nearest;
  if (!found)
    return HasArg(node, 3) ? Arg(node, 3) : Value(Variant(CellError::NA));
  // The matching row (column) of the results, as a reference where they are one.
  const std::int32_t line = *found;
  // A reference result stays a reference, narrowed to the one row or column, so its cells are not
  // copied.
  if (result->Range) {
    CellRect r = result->Range->Rect;
    if (vertical)
      r.Row1 = r.Row2 = r.Row1 + line;
    else
      r.Col1 = r.Col2 = r.Col1 + line;
    return Value::Ref({result->Range->Sheet, r});
  }
  auto m = std::make_shared<Matrix>();
  m->Rows = vertical ? 1 : result->Rows;
  m->Cols = vertical ? result->Cols : 1;
  for (std::int32_t r = 0; r < m->Rows; ++r)
    for (std::int32_t c = 0; c < m->Cols; ++c)
      m->Items.push_back(GridAt(*result, vertical ? line : r, vertical ? c : line));
  return Value::Arr(std::move(m));
}

Value Evaluator::FnChoose(const Node& node) {
  CellError error = CellError::Value;
  const auto index = NumArg(node, 0, error);
  if (!index)
    return Variant(error);
  const auto i = static_cast<std::int64_t>(std::trunc(*index));
  // Child 0 is the index itself, so index 1 is child 1 and the largest valid index is the child
  // count minus 1. Only the chosen argument is evaluated.
  if (i < 1 || i >= static_cast<std::int64_t>(node.ChildCount))
    return Variant(CellError::Value);
  return Arg(node, static_cast<std::uint32_t>(i));
}

Value Evaluator::RowOrColumn(const Node& node, bool row) {
  // Without an argument the answer is the position of the cell being calculated.
  if (!HasArg(node, 0))
    return Variant(static_cast<double>(row ? FAt.Row : FAt.Col));
  const Value v = Arg(node, 0);
  if (v.IsError())
    return v;
  const auto area = SingleArea(v);
  if (!area)
    return Variant(CellError::Value);
  // A larger area answers with its first row or column.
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

// Searches the first column (vertical) or first row of the table and returns the item on the
// requested line at the position found. The match is approximate unless the fourth argument says
// otherwise.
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
  // A line below 1 is a bad value, while one past the table's edge is a bad reference.
  if (line > (vertical ? grid->Cols : grid->Rows))
    return Variant(CellError::Ref);
  const std::int32_t count = vertical ? UsedRows(*grid) : UsedCols(*grid);
  const auto found = Search(key, count, approximate ? 1 : 0, [&](std::int32_t i) {
    return vertical ? GridAt(*grid, i, 0) : GridAt(*grid, 0, i);
  });
  if (!found)
    return Variant(CellError::NA);
  // Search counts positions from 0 but the line argument from 1, hence the subtraction on one side
  // only.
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
    // Only the sign of the type matters, so 0.5 acts as 1 and -3 as -1.
    type = *t > 0 ? 1 : *t < 0 ? -1 : 0;
  }
  const bool vertical = grid->Cols == 1 && grid->Rows > 1;
  const std::int32_t count = vertical ? UsedRows(*grid) : UsedCols(*grid);
  const auto found = Search(key, count, type, [&](std::int32_t i) {
    return vertical ? GridAt(*grid, i, 0) : GridAt(*grid, 0, i);
  });
  if (!found)
    return Variant(CellError::NA);
  // Search yields a position from 0; the function's answer counts from 1.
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
    // With five cells in one row, index 3 arrives as the row and is moved over to become row 1,
    // column 3.
    col = row;
    row = 1;
  } else if (node.ChildCount < 3 && grid->Cols == 1) {
    col = 1;
  }
  if (row > grid->Rows || col > grid->Cols)
    return Variant(CellError::Ref);
  if (grid->Range) {
    // An index of 0 leaves that side of the rectangle alone, so row 0 with column 2 gives the
    // whole second column. The result remains a reference.
    CellRect r = grid->Range->Rect;
    if (row > 0)
      r.Row1 = r.Row2 = r.Row1 + row - 1;
    if (col > 0)
      r.Col1 = r.Col2 = r.Col1 + col - 1;
    return Value::Ref({grid->Range->Sheet, r});
  }
  // Without a range behind the grid only a single item can be returned, so 0 cannot stand for a
  // whole line here.
  if (row == 0 || col == 0)
    return Variant(CellError::Value);
  return GridAt(*grid, row - 1, col - 1);
}

} // namespace tabulon::spreadsheet::formula::detail
