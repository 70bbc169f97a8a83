// The built-in functions that aggregate: averages, extremes, counts, the conditional
// aggregates (SUMIF and its kin) and SUBTOTAL.
#include "spreadsheet/formula/evaluator_internal.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>

namespace tabulon::spreadsheet::formula::detail {

namespace {

// A SUMIF/COUNTIF criterion.
struct Criterion {
  // Eq is the default because a criterion without an operator, such as "apples" or 5, asks for
  // equality.
  enum class Cmp { Eq, Ne, Lt, Le, Gt, Ge } What = Cmp::Eq;
  // Its kind decides which cells can compare with it. Empty is a special case that stands for a
  // test on blank cells, not for a missing criterion.
  Variant Operand; // number, text (upper-cased), Boolean, error or empty
  // Set just for = and <> against text, so "<a*" compares with the star as an ordinary character.
  bool Wild = false;

  // Turns the criterion into an operator and a typed operand once, so that Matches needs no
  // parsing for each cell. Text is tried as a number, then as a Boolean, then as an error, and
  // stays text if none fits: ">=10" becomes Ge with the number 10, and "<>x" becomes Ne with the
  // text "X".
  Criterion(const Variant& criterion, const FormatSettings& settings) {
    if (!criterion.IsText()) {
      // An empty criterion cell asks for zero, not for blank cells; the blank test comes from
      // empty text or from a bare operator.
      Operand = criterion.IsEmpty() ? Variant(0.0) : Normalised(criterion);
      return;
    }
    std::string_view text = criterion.GetText();
    // The two-character operators must come first, since the loop takes the first prefix that
    // fits: with "<" ahead, "<=5" would become Lt with the operand "=5".
    static const std::pair<const char*, Cmp> kOps[] = {{"<=", Cmp::Le}, {">=", Cmp::Ge},
                                                       {"<>", Cmp::Ne}, {"<", Cmp::Lt},
                                                       {">", Cmp::Gt},  {"=", Cmp::Eq}};
    for (const auto& [op, cmp] : kOps)
      if (text.substr(0, std::strlen(op)) == op) {
        What = cmp;
        text.remove_prefix(std::strlen(op));
        break;
      }
    // Nothing is left after the operator: "=" and "" accept blank cells, "<>" accepts the others,
    // and a bare "<" or ">=" accepts none.
    if (text.empty()) {
      Operand = Variant();
      return;
    }
    if (auto number = ParseNumberText(text, settings)) {
      Operand = *number;
      return;
    }
    const std::string upper = UpperCase(text);
    if (upper == "TRUE" || upper == "FALSE") {
      Operand = upper == "TRUE";
      return;
    }
    if (upper.size() > 1 && upper[0] == '#') {
      Operand = CellErrorOfText(upper);
      return;
    }
    Operand = upper;
    Wild = (What == Cmp::Eq || What == Cmp::Ne) && HasWildcards(upper);
  }

  // Cells of another kind than the operand never satisfy an ordering or an equality, but they do
  // satisfy <>. So ">5" passes over the text "9", while "<>5" accepts it.
  bool Matches(const Variant& raw) const {
    const Variant v = Normalised(raw);
    if (Operand.IsEmpty()) {
      // A cell holding empty text counts as blank here, just like an empty one.
      const bool blank = v.IsEmpty() || (v.IsText() && v.GetText().empty());
      return What == Cmp::Eq ? blank : What == Cmp::Ne ? !blank : false;
    }
    bool sameKind;
    // Negative, zero or positive as the cell stands before, at or after the operand. It has a
    // meaning only while sameKind is true.
    int order = 0;
    if (Operand.IsNumber()) {
      sameKind = v.IsNumber();
      if (sameKind)
        order = Num(v) < Num(Operand) ? -1 : Num(v) > Num(Operand) ? 1 : 0;
    } else if (Operand.IsText()) {
      sameKind = v.IsText();
      if (sameKind) {
        const std::string upper = UpperCase(v.GetText());
        if (Wild) {
          // A pattern either matches or it doesn't, so 1 here means just "different"; no ordering
          // operator reaches this branch.
          order = WildMatch(Operand.GetText(), upper) ? 0 : 1;
        } else {
          order = upper < Operand.GetText() ? -1 : upper > Operand.GetText() ? 1 : 0;
        }
      }
    } else if (Operand.IsBoolean()) {
      sameKind = v.IsBoolean();
      if (sameKind)
        order = v.GetBoolean() == Operand.GetBoolean() ? 0 : v.GetBoolean() ? 1 : -1;
    } else {
      sameKind = v.IsError();
      if (sameKind)
        order = v.GetError() == Operand.GetError() ? 0 : 1;
    }
    switch (What) {
    case Cmp::Eq: return sameKind && order == 0;
    case Cmp::Ne: return !sameKind || order != 0;
    case Cmp::Lt: return sameKind && order < 0;
    case Cmp::Le: return sameKind && order <= 0;
    case Cmp::Gt: return sameKind && order > 0;
    case Cmp::Ge: return sameKind && order >= 0;
    }
    return false;
  }
};

} // namespace

Value Evaluator::FnAverage(const Node& node) {
  return AggregateArgs(node, SubtotalFunction::Average);
}

Value Evaluator::FnMin(const Node& node) {
  return AggregateArgs(node, SubtotalFunction::Min);
}

Value Evaluator::FnMax(const Node& node) {
  return AggregateArgs(node, SubtotalFunction::Max);
}

// An error found while collecting becomes the result, before any arithmetic is done.
Value Evaluator::AggregateArgs(const Node& node, SubtotalFunction fn) {
  std::vector<double> numbers;
  if (auto e = CollectNumbers(node, 0, numbers))
    return Variant(*e);
  return Aggregate(fn, numbers);
}

// Numbers count wherever they stand, but Booleans and text that reads as a number count only when
// they don't come from a reference: COUNT(TRUE,"12","x") gives 2. Errors are passed over and don't
// end the count, because the callback keeps returning true.
Value Evaluator::FnCount(const Node& node) {
  double count = 0;
  ForEachValue(node, 0, [&](const Variant& v, bool fromRef) {
    if (IsNumeric(v) ||
        (!fromRef &&
         (v.IsBoolean() || (v.IsText() && ParseNumberText(v.GetText(), FContext.Settings())))))
      ++count;
    return true;
  });
  return Variant(count);
}

Value Evaluator::FnCountA(const Node& node) {
  double count = 0;
  ForEachValue(node, 0, [&](const Variant& v, bool fromRef) {
    // An empty value counts when it doesn't come from a reference; an empty cell within a
    // reference doesn't.
    if (!v.IsEmpty() || !fromRef)
      ++count;
    return true;
  });
  return Variant(count);
}

// Counts the cells with content and subtracts them from the size of the area, so cells that are
// never visited come out as blank. In a 10 by 2 area with three filled cells and one holding empty
// text, the result is 20 - 3 = 17.
Value Evaluator::FnCountBlank(const Node& node) {
  const auto area = SingleArea(Arg(node, 0));
  if (!area)
    return Variant(CellError::Value);
  double nonBlank = 0;
  Value ref = Value::Ref(*area);
  auto f = [&](const Variant& v, bool) {
    if (!(v.IsText() && v.GetText().empty()) && !v.IsEmpty())
      ++nonBlank;
    return true;
  };
  ForEachOf(ref, f);
  // The row count becomes a double before the multiplication, so the product of a very large area
  // can't overflow an integer.
  return Variant(static_cast<double>(area->Rect.Rows()) * area->Rect.Cols() - nonBlank);
}

// Serves two argument orders. With many set, the target comes first (Count has none) and pairs of
// range and criterion follow; otherwise the order is range, criterion and an optional target. Both
// are brought into tests and target, after which Count walks the first criteria range and the
// other kinds walk the target.
Value Evaluator::ConditionalAggregate(const Node& node, IfKind kind, bool many) {
  // Pairs of (criteria range, criterion) and the range whose cells are summed.
  std::vector<std::pair<Area, Criterion>> tests;
  std::optional<Area> target;
  const FormatSettings& settings = FContext.Settings();
  auto areaOf = [&](std::uint32_t i) { return SingleArea(Arg(node, i)); };
  auto criterionOf = [&](std::uint32_t i) -> std::optional<Criterion> {
    const Variant c = ScalarArg(node, i);
    return Criterion(c, settings);
  };
  std::uint32_t first = 0;
  if (many && kind != IfKind::Count) {
    target = areaOf(0);
    if (!target)
      return Variant(CellError::Value);
    first = 1;
  }
  if (many) {
    // Without the target the arguments must pair up: SUMIFS with a target and two pairs has 5, and
    // (5 - 1) % 2 is 0.
    if ((node.ChildCount - first) % 2 != 0)
      return Variant(CellError::Value);
    for (std::uint32_t i = first; i + 1 < node.ChildCount; i += 2) {
      const auto area = areaOf(i);
      if (!area)
        return Variant(CellError::Value);
      tests.emplace_back(*area, *criterionOf(i + 1));
    }
  } else {
    const auto area = areaOf(0);
    if (!area)
      return Variant(CellError::Value);
    tests.emplace_back(*area, *criterionOf(1));
    // Without a third argument the criteria range is itself the range that is summed.
    if (kind != IfKind::Count)
      target = HasArg(node, 2) ? areaOf(2) : area;
    if (kind != IfKind::Count && !target)
      return Variant(CellError::Value);
  }
  // The target range takes the shape of the first criteria range.
  // In the many-criteria forms every range, the target too, has the same shape.
  const CellRect& shape = tests[0].first.Rect;
  // From here on tests must not grow, because shape refers to a rectangle stored inside it.
  for (const auto& test : tests)
    if (test.first.Rect.Rows() != shape.Rows() || test.first.Rect.Cols() != shape.Cols())
      if (many)
        return Variant(CellError::Value);
  if (many && target &&
      (target->Rect.Rows() != shape.Rows() || target->Rect.Cols() != shape.Cols()))
    return Variant(CellError::Value);
  double sum = 0;
  double count = 0;
  double extreme = 0;
  // Offsets are relative to the top left cell of each range, so ranges may lie in different
  // places: row offset 2 tests A3 in A1:A10 and C7 in C5:C14. A caller that already holds the
  // value for test number skip passes it as known to save a lookup.
  auto matchesAt = [&](std::int32_t dr, std::int32_t dc, std::size_t skip, const Variant* known) {
    for (std::size_t t = 0; t < tests.size(); ++t) {
      const Area& a = tests[t].first;
      const Variant v =
          (t == skip && known) ? *known : CellAt(a.Sheet, {a.Rect.Row1 + dr, a.Rect.Col1 + dc});
      if (!tests[t].second.Matches(v))
        return false;
    }
    return true;
  };
  std::optional<CellError> error;
  if (kind == IfKind::Count) {
    const Area& a = tests[0].first;
    // A criterion such as "<>5" or "" also accepts empty cells, which need a count of their own
    // below because the visitor may not be handed them.
    const bool emptyMatches = tests[0].second.Matches(Variant());
    double visited = 0;
    struct V : CellVisitor {
      std::function<bool(std::int32_t, std::int32_t, const Variant&)> F;
      bool Visit(std::int32_t row, std::int32_t col, const Variant& v) override {
        return F(row, col, v);
      }
    } visitor;
    visitor.F = [&](std::int32_t row, std::int32_t col, const Variant& v) {
      Note(v);
      ++visited;
      if (matchesAt(row - a.Rect.Row1, col - a.Rect.Col1, 0, &v))
        ++count;
      return true;
    };
    FContext.VisitCells(a.Sheet, a.Rect, visitor);
    if (emptyMatches) {
      if (tests.size() == 1) {
        // The cells not visited are empty and all match. Of 1000 cells with 40 visited and 5 of
        // those matching, the result is 5 + 960 = 965.
        count += static_cast<double>(a.Rect.Rows()) * a.Rect.Cols() - visited;
      } else {
        // Empty cells of the first range: check the other criteria cell by cell within
        // the used part of the sheet.
        const CellRect r = Clip(a);
        for (std::int32_t row = r.Row1; row <= r.Row2; ++row)
          for (std::int32_t col = r.Col1; col <= r.Col2; ++col) {
            const Variant v = CellAt(a.Sheet, {row, col});
            // Only empty cells are added here; those with content were judged by the visitor and
            // would be counted twice.
            if (v.IsEmpty() && matchesAt(row - a.Rect.Row1, col - a.Rect.Col1, 0, &v))
              ++count;
          }
      }
    }
    return Variant(count);
  }
  const Area t = *target;
  struct V : CellVisitor {
    std::function<bool(std::int32_t, std::int32_t, const Variant&)> F;
    bool Visit(std::int32_t row, std::int32_t col, const Variant& v) override {
      return F(row, col, v);
    }
  } visitor;
  visitor.F = [&](std::int32_t row, std::int32_t col, const Variant& raw) {
    Note(raw);
    const std::int32_t dr = row - t.Rect.Row1, dc = col - t.Rect.Col1;
    if (dr >= shape.Rows() || dc >= shape.Cols())
      return true;
    const Variant v = Normalised(raw);
    // The criteria come before the error check, so an error in a target cell that fails them
    // doesn't affect the result.
    if (!matchesAt(dr, dc, tests.size(), nullptr))
      return true;
    if (v.IsError()) {
      error = v.GetError();
      return false;
    }
    // Matching text, Booleans and blanks are left out of count as well as of sum, so an average
    // divides by the number of numeric cells.
    if (v.IsNumber()) {
      const double x = Num(v);
      // The first number is taken unconditionally. Otherwise the initial 0 would compete, and the
      // minimum of 7 and 3 would be 0.
      if (count == 0 || (kind == IfKind::Max ? x > extreme : x < extreme))
        extreme = x;
      sum += x;
      ++count;
    }
    return true;
  };
  // Only the target's top left cell matters here, the size comes from shape: SUMIF(A1:A10,">5",C1)
  // adds up cells of C1:C10.
  FContext.VisitCells(
      t.Sheet,
      {t.Rect.Row1, t.Rect.Col1, t.Rect.Row1 + shape.Rows() - 1, t.Rect.Col1 + shape.Cols() - 1},
      visitor);
  if (error)
    return Variant(*error);
  if (kind == IfKind::Average)
    return count == 0 ? Variant(CellError::Div0) : Variant(sum / count);
  // With no matching number this is still the initial 0, whereas an average gives #DIV/0!.
  if (kind == IfKind::Max || kind == IfKind::Min)
    return Variant(extreme);
  return Variant(sum);
}

// The first argument picks the function, the rest are the values. Codes above kSubtotalSkipHidden
// are brought down to the plain range and set skipHidden, so both groups share one check and one
// path.
Value Evaluator::FnSubtotal(const Node& node) {
  CellError error = CellError::Value;
  const auto code = NumArg(node, 0, error);
  if (!code)
    return Variant(error);
  int number = static_cast<int>(std::trunc(*code));
  const bool skipHidden = number > kSubtotalSkipHidden;
  if (skipHidden)
    number -= kSubtotalSkipHidden;
  if (number < static_cast<int>(SubtotalFunction::Average) ||
      number > static_cast<int>(SubtotalFunction::VarP))
    return Variant(CellError::Value);
  const auto fn = static_cast<SubtotalFunction>(number);
  // The two counts can't go through CollectNumbers, which gives numbers alone and ends at an
  // error. Here errors don't stop the count.
  if (fn == SubtotalFunction::Count || fn == SubtotalFunction::CountA) {
    double count = 0;
    ForEachValue(
        node, 1,
        [&](const Variant& v, bool) {
          if (fn == SubtotalFunction::CountA ? !v.IsEmpty() : IsNumeric(v))
            ++count;
          return true;
        },
        true, skipHidden);
    return Variant(count);
  }
  std::vector<double> numbers;
  if (auto e = CollectNumbers(node, 1, numbers, true, skipHidden))
    return Variant(*e);
  return Aggregate(fn, numbers);
}

// Expects numbers that are already free of errors. An empty list gives #DIV/0! for the average,
// the variances and the deviations, and 0 for the sum, the extremes and the product.
Variant Evaluator::Aggregate(SubtotalFunction fn, const std::vector<double>& v) {
  const double n = static_cast<double>(v.size());
  const double sum = std::accumulate(v.begin(), v.end(), 0.0);
  switch (fn) {
  case SubtotalFunction::Average: return v.empty() ? Variant(CellError::Div0) : Variant(sum / n);
  case SubtotalFunction::Max: return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
  case SubtotalFunction::Min: return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
  case SubtotalFunction::Product:
    // An empty product would be 1 from the starting value alone, hence the separate case.
    return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 1.0, std::multiplies<>());
  case SubtotalFunction::Sum: return sum;
  case SubtotalFunction::StDev:
  case SubtotalFunction::StDevP:
  case SubtotalFunction::Var:
  case SubtotalFunction::VarP: {
    const bool sample = fn == SubtotalFunction::StDev || fn == SubtotalFunction::Var;
    // A sample divides by n - 1, so it needs two numbers; a population needs one.
    if (v.size() < (sample ? 2u : 1u))
      return CellError::Div0;
    const double mean = sum / n;
    double squares = 0;
    for (double x : v)
      squares += (x - mean) * (x - mean);
    // For 2, 4 and 6 the mean is 4 and squares is 8, so the sample variance is 8 / 2 = 4 and the
    // population variance 8 / 3, about 2.67.
    const double variance = squares / (sample ? n - 1 : n);
    const bool deviation = fn == SubtotalFunction::StDev || fn == SubtotalFunction::StDevP;
    return deviation ? std::sqrt(variance) : variance;
  }
  case SubtotalFunction::Count:
  case SubtotalFunction::CountA:
    // Counts look at the values, not at their numbers: FnSubtotal counts them itself.
    break;
  }
  return CellError::Value;
}

Value Evaluator::FnSampleStatistic(const Node& node, SubtotalFunction fn) {
  return AggregateArgs(node, fn);
}

// Partial ordering is enough, as only the middle one or two numbers matter. For 7, 1, 5, 3 half is
// 2, upper is 5, the two numbers in front of it are 1 and 3, and the result is 3 + (5 - 3) / 2 =
// 4.
Value Evaluator::FnMedian(const Node& node) {
  std::vector<double> numbers;
  if (auto e = CollectNumbers(node, 0, numbers))
    return Variant(*e);
  if (numbers.empty())
    return Variant(CellError::Num);
  const std::size_t half = numbers.size() / 2;
  std::nth_element(numbers.begin(), numbers.begin() + static_cast<std::ptrdiff_t>(half),
                   numbers.end());
  const double upper = numbers[half];
  if (numbers.size() % 2 != 0)
    return Variant(upper);
  // nth_element leaves nothing larger than upper in front of it, so the largest of that part is
  // the lower middle. An even, non-empty list has at least one number there.
  const double lower =
      *std::max_element(numbers.begin(), numbers.begin() + static_cast<std::ptrdiff_t>(half));
  // Adding the two first could overflow for huge numbers of the same sign.
  return Variant(lower + (upper - lower) / 2);
}

// Duplicates keep positions of their own: the second largest of 9, 9 and 4 is 9.
Value Evaluator::FnLargeSmall(const Node& node, bool large) {
  const Value source = Arg(node, 0);
  if (source.IsError())
    return source;
  std::vector<double> numbers;
  if (auto e = CollectNumbersOf(source, numbers))
    return Variant(*e);
  CellError error = CellError::Value;
  const auto k = NumArg(node, 1, error);
  if (!k)
    return Variant(error);
  // The position's fraction is cut off, as LibreOffice does too.
  const double position = std::trunc(*k);
  // The range is checked while the position is still a double, so only a valid one is converted to
  // an index. An empty list refuses every position.
  if (position < 1 || position > static_cast<double>(numbers.size()))
    return Variant(CellError::Num);
  const auto index = static_cast<std::ptrdiff_t>(position) - 1;
  if (large)
    std::nth_element(numbers.begin(), numbers.begin() + index, numbers.end(), std::greater<>());
  else
    std::nth_element(numbers.begin(), numbers.begin() + index, numbers.end());
  return Variant(numbers[static_cast<std::size_t>(index)]);
}

// The rank is one more than the count of numbers that stand strictly before x. Equal numbers add
// nothing, so ties share a rank and leave a gap: in 10, 8, 8, 5 the descending ranks are 1, 2, 2,
// 4.
Value Evaluator::FnRank(const Node& node) {
  CellError error = CellError::Value;
  const auto x = NumArg(node, 0, error);
  if (!x)
    return Variant(error);
  const Value source = Arg(node, 1);
  if (source.IsError())
    return source;
  if (source.What != Value::Kind::Reference)
    return Variant(CellError::Value);
  // Descending is the default, where the largest number has rank 1.
  bool ascending = false;
  if (HasArg(node, 2)) {
    const auto order = NumArg(node, 2, error);
    if (!order)
      return Variant(error);
    ascending = *order != 0;
  }
  double before = 0;
  bool found = false;
  std::optional<CellError> cellError;
  auto f = [&](const Variant& v, bool) {
    // An error anywhere in the range ends the scan and becomes the result, even if x was found
    // before it.
    if (v.IsError()) {
      cellError = v.GetError();
      return false;
    }
    if (!IsNumeric(v))
      return true;
    const double y = Num(v);
    if (y == *x)
      found = true;
    else if (ascending ? y < *x : y > *x)
      ++before;
    return true;
  };
  ForEachOf(source, f);
  if (cellError)
    return Variant(*cellError);
  // A number that isn't in the range has no rank, whatever before has counted.
  if (!found)
    return Variant(CellError::NA);
  return Variant(before + 1);
}

} // namespace tabulon::spreadsheet::formula::detail
