// The built-in functions of arithmetic: sums and products, rounding, powers and logarithms.
#include "spreadsheet/formula/evaluator_internal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tabulon::spreadsheet::formula::detail {

namespace {

// Goes through decimal text with 15 significant digits, which removes the noise of binary
// fractions: 1.005 * 100 comes out just under 100.5 and is brought back to 100.5.
double RoundTo15(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return std::strtod(buffer, nullptr);
}

// Scales the wanted digit to the units place, rounds to a whole number and scales back. 1.005 to 2
// digits goes 100.5, 101, 1.01; 1234 to -2 digits goes 12.34, 12, 1200.
double RoundDigits(double x, double digitsArg, RoundMode mode) {
  const int digits = static_cast<int>(std::trunc(digitsArg));
  if (digits > 15 || x == 0)
    return x;
  // The power is always a whole number of at least 1, and negative digits divide by it, since a
  // factor such as 0.01 has no exact binary form.
  const double factor = std::pow(10.0, std::abs(digits));
  double y = digits >= 0 ? x * factor : x / factor;
  y = RoundTo15(y);
  // Rounding works on the magnitude and the sign returns afterwards. So halves go away from zero
  // (-2.5 becomes -3), Up moves away from zero and Down toward it.
  const double a = std::fabs(y);
  double r = 0;
  switch (mode) {
  case RoundMode::Nearest: r = std::floor(a + 0.5); break;
  case RoundMode::Up: r = std::ceil(a); break;
  case RoundMode::Down: r = std::floor(a); break;
  }
  r = std::copysign(r, y);
  return digits >= 0 ? r / factor : r * factor;
}

} // namespace

Value Evaluator::FnSum(const Node& node) {
  return AggregateArgs(node, SubtotalFunction::Sum);
}

Value Evaluator::FnProduct(const Node& node) {
  return AggregateArgs(node, SubtotalFunction::Product);
}

Value Evaluator::FnTrunc(const Node& node) {
  CellError error = CellError::Value;
  const auto x = NumArg(node, 0, error);
  if (!x)
    return Variant(error);
  double digits = 0;
  if (HasArg(node, 1)) {
    const auto d = NumArg(node, 1, error);
    if (!d)
      return Variant(error);
    digits = *d;
  }
  return NumberResult(RoundDigits(*x, digits, RoundMode::Down));
}

// Floors toward minus infinity, so -1.9 gives -2 where FnTrunc gives -1.
Value Evaluator::FnInt(const Node& node) {
  return Math1(node, [](double x) { return Variant(std::floor(x)); });
}

Value Evaluator::FnAbs(const Node& node) {
  return Math1(node, [](double x) { return Variant(std::fabs(x)); });
}

Value Evaluator::FnSign(const Node& node) {
  return Math1(node, [](double x) { return Variant(x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0); });
}

Value Evaluator::FnSqrt(const Node& node) {
  return Math1(node,
               [](double x) { return x < 0 ? Variant(CellError::Num) : Variant(std::sqrt(x)); });
}

Value Evaluator::FnExp(const Node& node) {
  return Math1(node, [](double x) { return NumberResult(std::exp(x)); });
}

// Zero is refused along with negative numbers, because its logarithm would be minus infinity.
Value Evaluator::FnLn(const Node& node) {
  return Math1(node,
               [](double x) { return x <= 0 ? Variant(CellError::Num) : Variant(std::log(x)); });
}

Value Evaluator::FnLog10(const Node& node) {
  return Math1(node,
               [](double x) { return x <= 0 ? Variant(CellError::Num) : Variant(std::log10(x)); });
}

Value Evaluator::FnLog(const Node& node) {
  CellError error = CellError::Value;
  const auto x = NumArg(node, 0, error);
  if (!x)
    return Variant(error);
  double base = 10;
  if (HasArg(node, 1)) {
    const auto b = NumArg(node, 1, error);
    if (!b)
      return Variant(error);
    base = *b;
  }
  if (*x <= 0 || base <= 0)
    return Variant(CellError::Num);
  // The logarithm of 1 is 0, so base 1 would divide by zero below.
  if (base == 1)
    return Variant(CellError::Div0);
  return NumberResult(std::log(*x) / std::log(base));
}

Value Evaluator::FnFloor(const Node& node) {
  return FloorOrCeiling(node, true);
}

Value Evaluator::FnCeiling(const Node& node) {
  return FloorOrCeiling(node, false);
}

// Rounds to a multiple of the step by rounding the quotient. For a negative number the sign of the
// step sets the direction: the floor of -2.5 is -3 with step 1, but -2 with step -1, where the
// quotient is the positive 2.5.
Value Evaluator::FloorOrCeiling(const Node& node, bool floor) {
  CellError error = CellError::Value;
  const auto x = NumArg(node, 0, error);
  if (!x)
    return Variant(error);
  const auto step = NumArg(node, 1, error);
  if (!step)
    return Variant(error);
  // A zero step has to be handled before the division; floor reports it while ceiling answers 0.
  if (*step == 0)
    return Variant(floor ? Variant(CellError::Div0) : Variant(0.0));
  if (*x > 0 && *step < 0)
    return Variant(CellError::Num);
  // Without this, 0.3 / 0.1 falls just below 3 and its floor would be 2.
  const double q = RoundTo15(*x / *step);
  return NumberResult((floor ? std::floor(q) : std::ceil(q)) * *step);
}

Value Evaluator::FnMod(const Node& node) {
  CellError error = CellError::Value;
  const auto x = NumArg(node, 0, error);
  if (!x)
    return Variant(error);
  const auto y = NumArg(node, 1, error);
  if (!y)
    return Variant(error);
  if (*y == 0)
    return Variant(CellError::Div0);
  // The floor gives the result the divisor's sign: for -3 and 2 it is -3 + 4 = 1, where std::fmod
  // would give -1.
  return NumberResult(*x - *y * std::floor(*x / *y));
}

Value Evaluator::FnPower(const Node& node) {
  // Shares its code with the power operator, so both treat errors and special cases alike.
  return Arithmetic(Op::Pow, ScalarArg(node, 0), ScalarArg(node, 1));
}

Value Evaluator::FnPi(const Node&) {
  return Variant(3.14159265358979323846);
}

// Reads the arguments as matrices of one shape, multiplies them cell by cell and adds up the
// products.
Value Evaluator::FnSumProduct(const Node& node) {
  std::vector<std::shared_ptr<const Matrix>> arrays;
  std::int32_t rows = -1, cols = -1;
  // Array mode is switched on only while the arguments are evaluated. Each way out of the loop has
  // to restore the saved value, or the rest of the formula would be evaluated in the wrong mode.
  const bool saved = FArrayMode;
  FArrayMode = true;
  for (std::uint32_t i = 0; i < node.ChildCount; ++i) {
    const Value v = Arg(node, i);
    if (v.IsError()) {
      FArrayMode = saved;
      return v;
    }
    // A plain value counts as one cell and so does not stretch to match a larger range.
    std::int32_t r = 1, c = 1;
    if (v.What == Value::Kind::Reference && v.Areas.size() == 1) {
      r = v.Areas[0].Rect.Rows();
      c = v.Areas[0].Rect.Cols();
    } else if (v.What == Value::Kind::Array) {
      r = v.Array->Rows;
      c = v.Array->Cols;
    }
    // Rows of -1 mean that no shape is known yet, so the first argument passes and sets it.
    if (rows >= 0 && (r != rows || c != cols)) {
      FArrayMode = saved;
      return Variant(CellError::Value);
    }
    rows = r;
    cols = c;
    arrays.push_back(ToMatrix(v));
  }
  FArrayMode = saved;
  std::int32_t usedRows = 0, usedCols = 0;
  for (const auto& m : arrays) {
    usedRows = std::max(usedRows, m->Rows);
    usedCols = std::max(usedCols, m->Cols);
  }
  double sum = 0;
  for (std::int32_t r = 0; r < usedRows; ++r)
    for (std::int32_t c = 0; c < usedCols; ++c) {
      double product = 1;
      for (const auto& m : arrays) {
        const Variant& v = m->At(r, c);
        // The first error met, going row by row and by argument within a cell, becomes the result.
        if (v.IsError())
          return Variant(v.GetError());
        // A value that is not numeric counts as 0 and so cancels the whole product of its cell.
        product *= IsNumeric(v) ? Num(v) : 0;
      }
      sum += product;
    }
  return Variant(sum);
}

Value Evaluator::FnRound(const Node& node, RoundMode mode) {
  CellError error = CellError::Value;
  const auto x = NumArg(node, 0, error);
  if (!x)
    return Variant(error);
  const auto digits = NumArg(node, 1, error);
  if (!digits)
    return Variant(error);
  return NumberResult(RoundDigits(*x, *digits, mode));
}

} // namespace tabulon::spreadsheet::formula::detail
