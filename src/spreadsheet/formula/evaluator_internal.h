// The evaluator's machinery, shared by the files of the built-in functions: the walk over
// a parsed formula, the argument helpers, and the small helpers of several families.
// Private to the formula part; the one entry point for others is Evaluate (evaluator.h).
//
// A built-in function is a member FnName(node) defined in functions_<family>.cpp and
// called from the one-line cases of EvalFunction (evaluator.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/formula/eval_value.h"
#include "spreadsheet/formula/evaluator.h"
#include "spreadsheet/formula/formula_internal.h"
#include "spreadsheet/formula/function_table.h"

namespace tabulon::spreadsheet::formula::detail {

/// The longest text a cell holds, in code points.
inline constexpr std::size_t kMaxTextLength = 32767;

inline bool IsNumeric(const Variant& v) {
  return v.IsNumeric();
}

inline double Num(const Variant& v) {
  return v.ToDouble();
}

/// The value as the functions see it: integers and dates as numbers, null as empty.
inline Variant Normalised(Variant v) {
  if (v.IsInteger() || v.IsDateTime())
    return Variant(v.ToDouble());
  if (v.IsNull())
    return Variant();
  return v;
}

/// The number, or #NUM! when it is not finite.
Variant NumberResult(double value);
/// Wildcard match of upper-cased texts: ? one code point, * any run, ~ escapes.
bool WildMatch(std::string_view pattern, std::string_view text);
bool HasWildcards(std::string_view text);
/// Ordering of the comparison operators: numbers < texts < Booleans; texts without case.
int TypeRank(const Variant& v);
int Compare(const Variant& a, const Variant& b);

enum class RoundMode { Nearest, Up, Down };

/// SUBTOTAL's function numbers; a number above 100 names the same function skipping
/// hidden rows (kSubtotalSkipHidden + Sum is 109).
enum class SubtotalFunction : int {
  Average = 1,
  Count = 2,
  CountA = 3,
  Max = 4,
  Min = 5,
  Product = 6,
  StDev = 7,
  StDevP = 8,
  Sum = 9,
  Var = 10,
  VarP = 11,
};
inline constexpr int kSubtotalSkipHidden = 100;

class Evaluator {
public:
  // A nested evaluator (a defined name, the text of INDIRECT) reports what it could not
  // compute to its parent's `unknown`.
  Evaluator(const Formula& formula, EvalContext& context, int nameDepth = 0,
            bool* unknown = nullptr)
      : FProgram(*Access::ProgramOf(formula)), FRefs(*Access::RefsOf(formula)), FContext(context),
        FAt(context.CurrentCell()), FSheet(context.CurrentSheet()), FNameDepth(nameDepth),
        FUnknown(unknown ? unknown : &FOwnUnknown) {}

  Value Run() { return Eval(FProgram.Nodes[FProgram.Root]); }

  Variant ScalarOf(const Value& value);
  /// True when the formula met something beyond this engine (see Evaluate).
  bool Unknown() const { return *FUnknown; }

private:
  const Node& ChildOf(const Node& node, std::uint32_t i) const { return FProgram.Child(node, i); }
  const Token& TokenOf(const Node& node) const {
    return FProgram.Tokens[static_cast<std::size_t>(node.Token)];
  }

  Value Eval(const Node& node);
  Value EvalRef(const Ref& ref);
  Value EvalName(std::string_view name);
  Value EvalFunction(const Node& node);
  // What the formula cannot compute; its value stays unknown whatever it gives.
  Value Beyond() {
    *FUnknown = true;
    return Variant(CellError::Name);
  }
  // A cell of the context; a cell whose value is unknown makes this formula unknown too.
  Variant CellAt(int sheet, CellAddress cell) {
    Variant v = FContext.CellValue(sheet, cell);
    Note(v);
    return v;
  }
  void Note(const Variant& v) {
    if (v.IsNull())
      *FUnknown = true;
  }
  // Sheet1:Sheet3!B2, a reference through the sheets from the first to the last named.
  Value SheetSpan(std::string_view first, const Value& last);

  // --- array mode: element-wise operators inside SUMPRODUCT ------------------------

  std::shared_ptr<const Matrix> ToMatrix(const Value& value);
  // The rectangle cut at the sheet's last used cell.
  CellRect Clip(const Area& area) const;

  template <typename F> Value Elementwise(const Value& a, const Value& b, F op) {
    const auto ma = ToMatrix(a), mb = ToMatrix(b);
    auto m = std::make_shared<Matrix>();
    const bool aScalar = ma->Rows == 1 && ma->Cols == 1, bScalar = mb->Rows == 1 && mb->Cols == 1;
    m->Rows = aScalar ? mb->Rows : bScalar ? ma->Rows : std::max(ma->Rows, mb->Rows);
    m->Cols = aScalar ? mb->Cols : bScalar ? ma->Cols : std::max(ma->Cols, mb->Cols);
    for (std::int32_t r = 0; r < m->Rows; ++r)
      for (std::int32_t c = 0; c < m->Cols; ++c)
        m->Items.push_back(
            op(aScalar ? ma->At(0, 0) : ma->At(r, c), bScalar ? mb->At(0, 0) : mb->At(r, c)));
    return Value::Arr(std::move(m));
  }

  bool IsMulti(const Value& v) const;

  // --- operators -------------------------------------------------------------------

  std::optional<double> ToNumber(const Variant& v, CellError& error);
  std::string ToText(const Variant& v);
  Variant Arithmetic(Op op, const Variant& a, const Variant& b);
  Variant UnaryOp(Op op, const Variant& a);
  Value EvalUnary(const Node& node);
  Value EvalBinary(const Node& node);
  Value ReferenceOp(Op op, const Value& a, const Value& b);

  // --- argument helpers ------------------------------------------------------------

  Value Arg(const Node& node, std::uint32_t i) { return Eval(ChildOf(node, i)); }
  Variant ScalarArg(const Node& node, std::uint32_t i) { return ScalarOf(Arg(node, i)); }
  bool HasArg(const Node& node, std::uint32_t i) const {
    return i < node.ChildCount && ChildOf(node, i).Kind != NodeKind::Missing;
  }

  // Reads a numeric argument; on failure stores the error in `error`.
  std::optional<double> NumArg(const Node& node, std::uint32_t i, CellError& error);
  std::optional<std::string> TextArg(const Node& node, std::uint32_t i, CellError& error);
  std::optional<bool> BoolOf(const Variant& v, CellError& error);

  // Calls f(value, fromReference) for every value of the arguments: scalars directly,
  // references cell by cell (non-empty cells only), arrays element by element. Stops
  // when f returns false.
  template <typename F>
  void ForEachValue(const Node& node, std::uint32_t first, F&& f, bool subtotal = false,
                    bool skipHidden = false) {
    for (std::uint32_t i = first; i < node.ChildCount; ++i) {
      if (ChildOf(node, i).Kind == NodeKind::Missing)
        continue;
      const Value value = Arg(node, i);
      if (!ForEachOf(value, f, subtotal, skipHidden))
        return;
    }
  }

  template <typename F>
  bool ForEachOf(const Value& value, F& f, bool subtotal = false, bool skipHidden = false) {
    switch (value.What) {
    case Value::Kind::Scalar: return f(Normalised(value.Scalar), false);
    case Value::Kind::Array:
      for (const Variant& item : value.Array->Items)
        if (!f(Normalised(item), true))
          return false;
      return true;
    case Value::Kind::Reference: {
      struct Visitor : CellVisitor {
        F* Fn;
        EvalContext* Context;
        int Sheet;
        bool Subtotal, SkipHidden, Go = true;
        bool* Unknown;
        bool Visit(std::int32_t row, std::int32_t col, const Variant& v) override {
          if (Subtotal && Context->IsSubtotalCell(Sheet, {row, col}))
            return true;
          if (SkipHidden && Context->IsRowHidden(Sheet, row))
            return true;
          if (v.IsNull())
            *Unknown = true;
          Go = (*Fn)(Normalised(v), true);
          return Go;
        }
      };
      for (const Area& area : value.Areas) {
        Visitor visitor;
        visitor.Fn = &f;
        visitor.Context = &FContext;
        visitor.Sheet = area.Sheet;
        visitor.Subtotal = subtotal;
        visitor.SkipHidden = skipHidden;
        visitor.Unknown = FUnknown;
        FContext.VisitCells(area.Sheet, area.Rect, visitor);
        if (!visitor.Go)
          return false;
      }
      return true;
    }
    }
    return true;
  }

  // Numbers of the arguments as SUM, AVERAGE, MIN, MAX and PRODUCT take them: from
  // references numbers only, direct Booleans and numeric texts too. The first error wins.
  std::optional<CellError> CollectNumbers(const Node& node, std::uint32_t first,
                                          std::vector<double>& out, bool subtotal = false,
                                          bool skipHidden = false);
  // The rule of CollectNumbers for each value ForEachValue gives.
  struct NumberCollector {
    std::vector<double>* Out;
    std::optional<CellError>* Error;
    const FormatSettings* Settings;
    bool operator()(const Variant& v, bool fromRef);
  };
  // The same for one argument's value.
  std::optional<CellError> CollectNumbersOf(const Value& value, std::vector<double>& out);
  std::optional<Area> SingleArea(const Value& v) const;

  // A value for random access by row and column within a range or an array.
  struct Grid {
    std::int32_t Rows = 0, Cols = 0;
    std::optional<Area> Range;
    std::shared_ptr<const Matrix> Array;
  };

  std::optional<Grid> GridOf(const Value& v);
  Variant GridAt(const Grid& g, std::int32_t r, std::int32_t c);
  // The rows (columns) of a grid that may hold anything: a range is cut at the last used cell.
  std::int32_t UsedRows(const Grid& g) const;
  std::int32_t UsedCols(const Grid& g) const;

  // Position of `key` in a line of `count` cells read by `at`, as MATCH and the lookups
  // search: type 0 exact (wildcards in text), 1 largest not above, -1 smallest not below.
  template <typename At>
  std::optional<std::int32_t> Search(const Variant& key, std::int32_t count, int type, At at) {
    if (type == 0) {
      const bool wild = key.IsText() && HasWildcards(key.GetText());
      const std::string upperKey = key.IsText() ? UpperCase(key.GetText()) : std::string();
      for (std::int32_t i = 0; i < count; ++i) {
        const Variant v = at(i);
        if (key.IsText()) {
          if (v.IsText() && (wild ? WildMatch(upperKey, UpperCase(v.GetText()))
                                  : UpperCase(v.GetText()) == upperKey))
            return i;
        } else if (!v.IsEmpty() && TypeRank(v) == TypeRank(key) && !v.IsError() &&
                   Compare(v, key) == 0) {
          return i;
        }
      }
      return std::nullopt;
    }
    std::optional<std::int32_t> found;
    for (std::int32_t i = 0; i < count; ++i) {
      const Variant v = at(i);
      if (v.IsEmpty() || v.IsError() || TypeRank(v) != TypeRank(key))
        continue;
      const int c = Compare(v, key);
      if (c == 0)
        return i;
      if ((type > 0 && c < 0) || (type < 0 && c > 0))
        found = i;
      else
        break;
    }
    return found;
  }

  // A function of one number, or of one text: f gets the argument, an error argument
  // is the result.
  template <typename F> Value Math1(const Node& node, F f) {
    CellError error = CellError::Value;
    const auto x = NumArg(node, 0, error);
    if (!x)
      return Variant(error);
    return f(*x);
  }
  template <typename F> Value Text1(const Node& node, F f) {
    CellError error = CellError::Value;
    const auto text = TextArg(node, 0, error);
    if (!text)
      return Variant(error);
    return f(*text);
  }

  // --- built-in functions, by family (functions_<family>.cpp) ----------------------

  // math
  Value FnSum(const Node& node);
  Value FnProduct(const Node& node);
  Value FnRound(const Node& node, RoundMode mode);
  Value FnTrunc(const Node& node);
  Value FnInt(const Node& node);
  Value FnAbs(const Node& node);
  Value FnSign(const Node& node);
  Value FnSqrt(const Node& node);
  Value FnExp(const Node& node);
  Value FnLn(const Node& node);
  Value FnLog10(const Node& node);
  Value FnLog(const Node& node);
  Value FnFloor(const Node& node);
  Value FnCeiling(const Node& node);
  Value FloorOrCeiling(const Node& node, bool floor);
  Value FnMod(const Node& node);
  Value FnPower(const Node& node);
  Value FnPi(const Node& node);
  Value FnSumProduct(const Node& node);

  // statistics
  Value FnAverage(const Node& node);
  Value FnMin(const Node& node);
  Value FnMax(const Node& node);
  /// SUM, AVERAGE, MIN, MAX and PRODUCT: the numbers of all arguments, aggregated.
  Value AggregateArgs(const Node& node, SubtotalFunction fn);
  Value FnCount(const Node& node);
  Value FnCountA(const Node& node);
  Value FnCountBlank(const Node& node);
  // SUMIF, COUNTIF, AVERAGEIF and their many-criteria forms, MAXIFS and MINIFS.
  enum class IfKind { Sum, Count, Average, Max, Min };
  Value ConditionalAggregate(const Node& node, IfKind kind, bool many);
  Value FnSubtotal(const Node& node);
  Variant Aggregate(SubtotalFunction fn, const std::vector<double>& v);
  // STDEV, VAR and their population and dotted forms.
  Value FnSampleStatistic(const Node& node, SubtotalFunction fn);
  Value FnMedian(const Node& node);
  Value FnLargeSmall(const Node& node, bool large);
  Value FnRank(const Node& node);

  // logic and information
  Value FnIf(const Node& node);
  Value FnIfError(const Node& node);
  Value FnLogical(const Node& node, bool isAnd);
  Value FnNot(const Node& node);
  Value FnTrue(const Node& node);
  Value FnFalse(const Node& node);
  Value FnNA(const Node& node);
  Value FnIsBlank(const Node& node);
  Value FnIsNumber(const Node& node);
  Value FnIsText(const Node& node);
  Value FnIsLogical(const Node& node);
  Value FnIsError(const Node& node);
  Value FnIsErr(const Node& node);
  Value FnIsNA(const Node& node);
  Value FnN(const Node& node);
  Value FnT(const Node& node);
  Value FnIfs(const Node& node);
  Value FnSwitch(const Node& node);
  Value FnIfNA(const Node& node);

  // text
  Value FnConcatenate(const Node& node);
  Value FnLeftRight(const Node& node, bool left);
  Value FnMid(const Node& node);
  Value FnLen(const Node& node);
  Value FnUpper(const Node& node);
  Value FnLower(const Node& node);
  Value FnProper(const Node& node);
  Value FnTrim(const Node& node);
  Value FnExact(const Node& node);
  Value FnRept(const Node& node);
  Value FnChar(const Node& node);
  Value FnCode(const Node& node);
  Value FnText(const Node& node);
  Value FnValue(const Node& node);
  Value FnFind(const Node& node, bool search);
  Value FnSubstitute(const Node& node);
  Value FnConcat(const Node& node);
  Value FnTextJoin(const Node& node);
  Value FnHyperlink(const Node& node);
  Value FnFixed(const Node& node);
  // DATEVALUE and TIMEVALUE: the date part or the time part of a text.
  Value FnDateTimeValue(const Node& node, bool date);

  // date and time
  Value FnDate(const Node& node);
  Value FnTime(const Node& node);
  Value FnToday(const Node& node);
  Value FnNow(const Node& node);
  Value FnDatePart(const Node& node, Fn fn);
  // EDATE and EOMONTH.
  Value FnMonthShift(const Node& node, bool endOfMonth);
  Value FnNetworkDays(const Node& node);
  Value FnWeekNum(const Node& node, bool iso);
  Value FnDateDif(const Node& node);
  Value FnDays(const Node& node);

  // lookup and reference
  Value FnChoose(const Node& node);
  Value Lookup(const Node& node, bool vertical);
  Value FnIndex(const Node& node);
  Value FnMatch(const Node& node);
  Value RowOrColumn(const Node& node, bool row);
  Value RowsOrColumns(const Node& node, bool rows);
  Value FnXLookup(const Node& node);
  Value FnIndirect(const Node& node);
  Value FnOffset(const Node& node);

  const Program& FProgram;
  const RefList& FRefs;
  EvalContext& FContext;
  CellAddress FAt;
  int FSheet;
  int FNameDepth;
  bool FOwnUnknown = false;
  bool* FUnknown;
  bool FArrayMode = false;
};

} // namespace tabulon::spreadsheet::formula::detail
