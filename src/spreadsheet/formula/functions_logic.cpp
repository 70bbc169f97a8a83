// The built-in functions of logic and information: IF and its kin (IFS, SWITCH, IFERROR,
// IFNA), AND, OR, NOT, the IS tests, N and T.
#include "spreadsheet/formula/evaluator_internal.h"

namespace tabulon::spreadsheet::formula::detail {

// Only the chosen branch is evaluated, so an error in the other one does not surface. The branch
// is handed back as a Value, which lets it be a reference or an array.
Value Evaluator::FnIf(const Node& node) {
  CellError error = CellError::Value;
  const auto condition = BoolOf(ScalarArg(node, 0), error);
  if (!condition)
    return Variant(error);
  if (*condition)
    return HasArg(node, 1) ? Arg(node, 1) : Value(Variant(0.0));
  // A missing third argument gives FALSE, while one that is written but left empty, as in
  // IF(x,1,), gives 0 below.
  if (node.ChildCount < 3)
    return Variant(false);
  return HasArg(node, 2) ? Arg(node, 2) : Value(Variant(0.0));
}

// The test looks at the scalar, but the whole value is returned, and the argument is evaluated
// just once. The fallback is evaluated only on an error.
Value Evaluator::FnIfError(const Node& node) {
  const Value v = Arg(node, 0);
  if (ScalarOf(v).IsError())
    return HasArg(node, 1) ? Arg(node, 1) : Value(Variant(0.0));
  return v;
}

Value Evaluator::FnIfNA(const Node& node) {
  const Value v = Arg(node, 0);
  const Variant scalar = ScalarOf(v);
  // Other errors pass through unchanged; only NA brings in the fallback.
  if (scalar.IsError() && scalar.GetError() == CellError::NA)
    return HasArg(node, 1) ? Arg(node, 1) : Value(Variant(0.0));
  return v;
}

Value Evaluator::FnIfs(const Node& node) {
  // Pairs of condition and value; the first true condition gives its value.
  for (std::uint32_t i = 0; i + 1 < node.ChildCount; i += 2) {
    CellError error = CellError::Value;
    // An error in a condition ends the search, but conditions after the first true one are not
    // evaluated and cannot cause one.
    const auto condition = BoolOf(ScalarArg(node, i), error);
    if (!condition)
      return Variant(error);
    if (*condition)
      return HasArg(node, i + 1) ? Arg(node, i + 1) : Value(Variant(0.0));
  }
  return Variant(CellError::NA);
}

Value Evaluator::FnSwitch(const Node& node) {
  const Variant subject = ScalarArg(node, 0);
  if (subject.IsError())
    return subject;
  // Pairs of case and value after the subject, and a default when one is left over.
  std::uint32_t i = 1;
  // With four arguments the loop reads the pair at 1 and 2 and stops at i = 3, where the leftover
  // argument is the default. With three, i ends equal to the count and there is none.
  for (; i + 1 < node.ChildCount; i += 2) {
    const Variant candidate = ScalarArg(node, i);
    if (candidate.IsError())
      return candidate;
    // The types must agree before the values are compared, so the text "1" does not match the
    // number 1.
    if (TypeRank(candidate) == TypeRank(subject) && Compare(subject, candidate) == 0)
      return HasArg(node, i + 1) ? Arg(node, i + 1) : Value(Variant(0.0));
  }
  if (i < node.ChildCount)
    return HasArg(node, i) ? Arg(node, i) : Value(Variant(0.0));
  return Variant(CellError::NA);
}

Value Evaluator::FnNot(const Node& node) {
  CellError error = CellError::Value;
  const auto b = BoolOf(ScalarArg(node, 0), error);
  if (!b)
    return Variant(error);
  return Variant(!*b);
}

Value Evaluator::FnTrue(const Node&) {
  return Variant(true);
}

Value Evaluator::FnFalse(const Node&) {
  return Variant(false);
}

Value Evaluator::FnNA(const Node&) {
  return Variant(CellError::NA);
}

Value Evaluator::FnIsBlank(const Node& node) {
  return Variant(ScalarArg(node, 0).IsEmpty());
}

Value Evaluator::FnIsNumber(const Node& node) {
  return Variant(IsNumeric(ScalarArg(node, 0)));
}

Value Evaluator::FnIsText(const Node& node) {
  return Variant(ScalarArg(node, 0).IsText());
}

Value Evaluator::FnIsLogical(const Node& node) {
  return Variant(ScalarArg(node, 0).IsBoolean());
}

// The error is the answer's subject here and is not passed on, unlike in FnN and FnT.
Value Evaluator::FnIsError(const Node& node) {
  return Variant(ScalarArg(node, 0).IsError());
}

// Together with FnIsNA this splits FnIsError in two: for an error value exactly one of them is
// true.
Value Evaluator::FnIsErr(const Node& node) {
  const Variant v = ScalarArg(node, 0);
  return Variant(v.IsError() && v.GetError() != CellError::NA);
}

Value Evaluator::FnIsNA(const Node& node) {
  const Variant v = ScalarArg(node, 0);
  return Variant(v.IsError() && v.GetError() == CellError::NA);
}

// Numbers and Booleans become numbers, errors pass through, and the rest counts as 0.
Value Evaluator::FnN(const Node& node) {
  const Variant v = ScalarArg(node, 0);
  if (v.IsError())
    return v;
  return Variant(IsNumeric(v) || v.IsBoolean() ? Num(v) : 0.0);
}

Value Evaluator::FnT(const Node& node) {
  const Variant v = ScalarArg(node, 0);
  if (v.IsError())
    return v;
  return Variant(v.IsText() ? v.GetText() : std::string());
}

Value Evaluator::FnLogical(const Node& node, bool isAnd) {
  bool any = false;
  // Starts at the neutral value, true for AND and false for OR, so the first counted value decides
  // by itself.
  bool result = isAnd;
  std::optional<CellError> error;
  // The walk does not stop once the result is settled, so an error after a FALSE still wins:
  // AND(FALSE, NA()) is the error. The callback returns false only after setting one.
  ForEachValue(node, 0, [&](const Variant& v, bool fromRef) {
    if (v.IsError()) {
      error = v.GetError();
      return false;
    }
    bool b;
    if (v.IsBoolean() || IsNumeric(v)) {
      b = v.IsBoolean() ? v.GetBoolean() : Num(v) != 0;
    } else if (!fromRef && v.IsText()) {
      // Text counts only when given directly and must spell a Boolean, in either case. Text from a
      // reference is passed over, as blanks are.
      const std::string upper = UpperCase(v.GetText());
      if (upper != "TRUE" && upper != "FALSE") {
        error = CellError::Value;
        return false;
      }
      b = upper == "TRUE";
    } else {
      return true;
    }
    any = true;
    result = isAnd ? (result && b) : (result || b);
    return true;
  });
  if (error)
    return Variant(*error);
  // Arguments that held nothing countable give an error, not the neutral starting value.
  if (!any)
    return Variant(CellError::Value);
  return Variant(result);
}

} // namespace tabulon::spreadsheet::formula::detail
