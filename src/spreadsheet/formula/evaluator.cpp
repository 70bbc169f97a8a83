// The evaluator: operators, references and the built-in functions.
#include "spreadsheet/formula/evaluator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numeric>

#include "spreadsheet/formula/eval_value.h"
#include "spreadsheet/formula/formula_internal.h"
#include "spreadsheet/formula/function_table.h"

#include "spreadsheet/numfmt/number_format.h"

namespace tabulon::spreadsheet::formula {

using namespace detail;

namespace {

constexpr int kMaxNameDepth = 16;
constexpr std::size_t kMaxTextLength = 32767;

bool IsNumeric(const Variant& v) {
  return v.IsNumeric();
}

double Num(const Variant& v) {
  return v.ToDouble();
}

Variant Normalised(Variant v) {
  if (v.IsInteger() || v.IsDateTime())
    return Variant(v.ToDouble());
  if (v.IsNull())
    return Variant();
  return v;
}

CellError ErrorOfText(std::string_view text) {
  static const std::pair<const char*, CellError> kErrors[] = {
      {"#NULL!", CellError::Null}, {"#DIV/0!", CellError::Div0}, {"#VALUE!", CellError::Value},
      {"#REF!", CellError::Ref},   {"#NAME?", CellError::Name},  {"#NUM!", CellError::Num},
      {"#N/A", CellError::NA}};
  for (const auto& [name, error] : kErrors)
    if (text == name)
      return error;
  return CellError::Value;
}

std::string Unquote(std::string_view raw) {
  std::string text;
  for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
    text += raw[i];
    if (raw[i] == '"')
      ++i;
  }
  return text;
}

Variant NumberResult(double value) {
  if (!std::isfinite(value))
    return CellError::Num;
  return value;
}

// Wildcard match of upper-cased texts: ? one code point, * any run, ~ escapes.
bool WildMatch(std::string_view pattern, std::string_view text) {
  const auto p = CodePointOffsets(pattern), t = CodePointOffsets(text);
  const std::size_t pn = p.size() - 1, tn = t.size() - 1;
  auto pc = [&](std::size_t i) { return pattern.substr(p[i], p[i + 1] - p[i]); };
  auto tc = [&](std::size_t i) { return text.substr(t[i], t[i + 1] - t[i]); };
  std::size_t pi = 0, ti = 0, starP = std::string_view::npos, starT = 0;
  while (ti < tn) {
    if (pi < pn && pc(pi) == "~" && pi + 1 < pn && pc(pi + 1) == tc(ti)) {
      pi += 2;
      ++ti;
    } else if (pi < pn && pc(pi) != "*" && (pc(pi) == "?" || pc(pi) == tc(ti)) && pc(pi) != "~") {
      ++pi;
      ++ti;
    } else if (pi < pn && pc(pi) == "~" && pi + 1 >= pn && tc(ti) == "~") {
      ++pi;
      ++ti;
    } else if (pi < pn && pc(pi) == "*") {
      starP = pi++;
      starT = ti;
    } else if (starP != std::string_view::npos) {
      pi = starP + 1;
      ti = ++starT;
    } else {
      return false;
    }
  }
  while (pi < pn && pc(pi) == "*")
    ++pi;
  return pi == pn;
}

bool HasWildcards(std::string_view text) {
  return text.find_first_of("*?~") != std::string_view::npos;
}

// Ordering of the comparison operators: numbers < texts < Booleans; texts without case.
int TypeRank(const Variant& v) {
  if (v.IsText())
    return 1;
  if (v.IsBoolean())
    return 2;
  return 0;
}

int Compare(const Variant& a0, const Variant& b0) {
  Variant a = a0, b = b0;
  if (a.IsEmpty())
    a = b.IsText() ? Variant(std::string()) : b.IsBoolean() ? Variant(false) : Variant(0.0);
  if (b.IsEmpty())
    b = a.IsText() ? Variant(std::string()) : a.IsBoolean() ? Variant(false) : Variant(0.0);
  const int ra = TypeRank(a), rb = TypeRank(b);
  if (ra != rb)
    return ra < rb ? -1 : 1;
  if (a.IsText()) {
    const std::string ua = UpperCase(a.GetText()), ub = UpperCase(b.GetText());
    return ua < ub ? -1 : ua > ub ? 1 : 0;
  }
  const double x = Num(a), y = Num(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// A SUMIF/COUNTIF criterion.
struct Criterion {
  enum class Cmp { Eq, Ne, Lt, Le, Gt, Ge } What = Cmp::Eq;
  Variant Operand; // number, text (upper-cased), Boolean, error or empty
  bool Wild = false;

  Criterion(const Variant& criterion, const FormatSettings& settings) {
    if (!criterion.IsText()) {
      Operand = criterion.IsEmpty() ? Variant(0.0) : Normalised(criterion);
      return;
    }
    std::string_view text = criterion.GetText();
    static const std::pair<const char*, Cmp> kOps[] = {{"<=", Cmp::Le}, {">=", Cmp::Ge},
                                                       {"<>", Cmp::Ne}, {"<", Cmp::Lt},
                                                       {">", Cmp::Gt},  {"=", Cmp::Eq}};
    for (const auto& [op, cmp] : kOps)
      if (text.substr(0, std::strlen(op)) == op) {
        What = cmp;
        text.remove_prefix(std::strlen(op));
        break;
      }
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
      Operand = ErrorOfText(upper);
      return;
    }
    Operand = upper;
    Wild = (What == Cmp::Eq || What == Cmp::Ne) && HasWildcards(upper);
  }

  bool Matches(const Variant& raw) const {
    const Variant v = Normalised(raw);
    if (Operand.IsEmpty()) {
      const bool blank = v.IsEmpty() || (v.IsText() && v.GetText().empty());
      return What == Cmp::Eq ? blank : What == Cmp::Ne ? !blank : false;
    }
    bool sameKind;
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

double RoundTo15(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return std::strtod(buffer, nullptr);
}

enum class RoundMode { Nearest, Up, Down };

double RoundDigits(double x, double digitsArg, RoundMode mode) {
  const int digits = static_cast<int>(std::trunc(digitsArg));
  if (digits > 15 || x == 0)
    return x;
  const double factor = std::pow(10.0, std::abs(digits));
  double y = digits >= 0 ? x * factor : x / factor;
  y = RoundTo15(y);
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

class Evaluator {
public:
  Evaluator(const Formula& formula, EvalContext& context, int nameDepth = 0)
      : FProgram(*Access::ProgramOf(formula)), FRefs(*Access::RefsOf(formula)), FContext(context),
        FAt(context.CurrentCell()), FSheet(context.CurrentSheet()), FNameDepth(nameDepth) {}

  Value Run() { return Eval(FProgram.Nodes[FProgram.Root]); }

  Variant ScalarOf(const Value& value) {
    switch (value.What) {
    case Value::Kind::Scalar: return Normalised(value.Scalar);
    case Value::Kind::Array:
      return value.Array->Rows > 0 ? Normalised(value.Array->At(0, 0)) : Variant(CellError::Value);
    case Value::Kind::Reference: {
      if (value.Areas.size() != 1)
        return CellError::Value;
      const Area& area = value.Areas[0];
      const CellRect& r = area.Rect;
      CellAddress cell{r.Row1, r.Col1};
      if (r.Rows() > 1 || r.Cols() > 1) {
        // Implicit intersection with the formula's own row or column.
        if (r.Cols() == 1 && FAt.Row >= r.Row1 && FAt.Row <= r.Row2)
          cell = {FAt.Row, r.Col1};
        else if (r.Rows() == 1 && FAt.Col >= r.Col1 && FAt.Col <= r.Col2)
          cell = {r.Row1, FAt.Col};
        else
          return CellError::Value;
      }
      return Normalised(FContext.CellValue(area.Sheet, cell));
    }
    }
    return CellError::Value;
  }

private:
  const Node& ChildOf(const Node& node, std::uint32_t i) const { return FProgram.Child(node, i); }
  const Token& TokenOf(const Node& node) const {
    return FProgram.Tokens[static_cast<std::size_t>(node.Token)];
  }

  Value Eval(const Node& node) {
    switch (node.Kind) {
    case NodeKind::Constant: {
      const Token& token = TokenOf(node);
      switch (token.Kind) {
      case TokenKind::Number: return Variant(token.Number);
      case TokenKind::String: return Variant(Unquote(FProgram.Text(token)));
      case TokenKind::Boolean: return Variant(token.Number != 0);
      default: return Variant(ErrorOfText(FProgram.Text(token)));
      }
    }
    case NodeKind::Reference:
      return EvalRef(FRefs.Refs[static_cast<std::size_t>(TokenOf(node).Index)]);
    case NodeKind::Name: return EvalName(FProgram.Text(TokenOf(node)));
    case NodeKind::Paren: return Eval(ChildOf(node, 0));
    case NodeKind::Missing: return Variant();
    case NodeKind::Array: {
      auto m = std::make_shared<Matrix>();
      m->Cols = static_cast<std::int32_t>(node.ArrayCols);
      m->Rows = m->Cols ? static_cast<std::int32_t>(node.ChildCount / node.ArrayCols) : 0;
      for (std::uint32_t i = 0; i < node.ChildCount; ++i)
        m->Items.push_back(ScalarOf(Eval(ChildOf(node, i))));
      return Value::Arr(std::move(m));
    }
    case NodeKind::Unary: return EvalUnary(node);
    case NodeKind::Binary: return EvalBinary(node);
    case NodeKind::Function: return EvalFunction(node);
    }
    return Variant(CellError::Value);
  }

  Value EvalRef(const Ref& ref) {
    if (ref.Kind == RefKind::Invalid)
      return Variant(CellError::Ref);
    int sheet = FSheet;
    if (ref.Sheet != Ref::kNoSheet) {
      const SheetName& name = FProgram.Sheets[ref.Sheet];
      const auto found = name.External ? std::nullopt : FContext.FindSheet(name.Name);
      if (!found)
        return Variant(CellError::Ref);
      sheet = *found;
    }
    const CellRect rect = ResolveRef(ref, FAt);
    if (rect.Row1 < 1 || rect.Col1 < 1 || rect.Row2 > kMaxRows || rect.Col2 > kMaxColumns)
      return Variant(CellError::Ref);
    return Value::Ref({sheet, rect});
  }

  Value EvalName(std::string_view name) {
    const Formula* formula = FNameDepth < kMaxNameDepth ? FContext.DefinedName(name) : nullptr;
    if (!formula || formula->IsNull() || formula->IsUnparsed())
      return Variant(CellError::Name);
    return Evaluator(*formula, FContext, FNameDepth + 1).Run();
  }

  // --- array mode: element-wise operators inside SUMPRODUCT ------------------------

  std::shared_ptr<const Matrix> ToMatrix(const Value& value) {
    if (value.What == Value::Kind::Array)
      return value.Array;
    auto m = std::make_shared<Matrix>();
    if (value.What == Value::Kind::Scalar || value.Areas.size() != 1) {
      m->Rows = m->Cols = 1;
      m->Items.push_back(value.What == Value::Kind::Scalar ? Normalised(value.Scalar)
                                                           : Variant(CellError::Value));
      return m;
    }
    const Area& area = value.Areas[0];
    const CellRect r = Clip(area);
    m->Rows = r.Rows();
    m->Cols = r.Cols();
    if (m->Rows <= 0 || m->Cols <= 0) {
      m->Rows = m->Cols = 0;
      return m;
    }
    m->Items.resize(static_cast<std::size_t>(m->Rows) * static_cast<std::size_t>(m->Cols));
    struct Fill : CellVisitor {
      Matrix* M;
      CellRect R;
      bool Visit(std::int32_t row, std::int32_t col, const Variant& v) override {
        if (row <= R.Row2 && col <= R.Col2)
          M->Items[static_cast<std::size_t>(row - R.Row1) * static_cast<std::size_t>(M->Cols) +
                   static_cast<std::size_t>(col - R.Col1)] = Normalised(v);
        return true;
      }
    } fill;
    fill.M = m.get();
    fill.R = r;
    FContext.VisitCells(area.Sheet, r, fill);
    return m;
  }

  // The rectangle cut at the sheet's last used cell.
  CellRect Clip(const Area& area) const {
    const CellAddress last = FContext.LastCell(area.Sheet);
    CellRect r = area.Rect;
    r.Row2 = std::min(r.Row2, std::max(last.Row, r.Row1 - 1));
    r.Col2 = std::min(r.Col2, std::max(last.Col, r.Col1 - 1));
    return r;
  }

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

  bool IsMulti(const Value& v) const {
    if (v.What == Value::Kind::Array)
      return v.Array->Rows * v.Array->Cols != 1;
    return v.What == Value::Kind::Reference && v.Areas.size() == 1 &&
           (v.Areas[0].Rect.Rows() > 1 || v.Areas[0].Rect.Cols() > 1);
  }

  // --- operators -------------------------------------------------------------------

  std::optional<double> ToNumber(const Variant& v, CellError& error) {
    switch (v.GetType()) {
    case Variant::Type::Empty:
    case Variant::Type::Null: return 0.0;
    case Variant::Type::Boolean:
    case Variant::Type::Integer:
    case Variant::Type::Number:
    case Variant::Type::DateTime: return v.ToDouble();
    case Variant::Type::Text:
      if (auto n = ParseNumberText(v.GetText(), FContext.Settings()))
        return n;
      error = CellError::Value;
      return std::nullopt;
    case Variant::Type::Error: error = v.GetError(); return std::nullopt;
    default: error = CellError::Value; return std::nullopt;
    }
  }

  std::string ToText(const Variant& v) {
    switch (v.GetType()) {
    case Variant::Type::Boolean: return v.GetBoolean() ? "TRUE" : "FALSE";
    case Variant::Type::Integer:
    case Variant::Type::Number:
    case Variant::Type::DateTime: return NumberToText(v.ToDouble());
    case Variant::Type::Text: return v.GetText();
    default: return {};
    }
  }

  Variant Arithmetic(Op op, const Variant& a, const Variant& b) {
    CellError error = CellError::Value;
    if (op == Op::Concat) {
      if (a.IsError())
        return a;
      if (b.IsError())
        return b;
      std::string text = ToText(a) + ToText(b);
      if (text.size() > kMaxTextLength && CodePointOffsets(text).size() - 1 > kMaxTextLength)
        return CellError::Value;
      return text;
    }
    if (op >= Op::Eq && op <= Op::Ge) {
      if (a.IsError())
        return a;
      if (b.IsError())
        return b;
      const int c = Compare(a, b);
      switch (op) {
      case Op::Eq: return c == 0;
      case Op::Ne: return c != 0;
      case Op::Lt: return c < 0;
      case Op::Le: return c <= 0;
      case Op::Gt: return c > 0;
      default: return c >= 0;
      }
    }
    const auto x = ToNumber(a, error);
    if (!x)
      return error;
    const auto y = ToNumber(b, error);
    if (!y)
      return error;
    switch (op) {
    case Op::Add: return NumberResult(*x + *y);
    case Op::Sub: return NumberResult(*x - *y);
    case Op::Mul: return NumberResult(*x * *y);
    case Op::Div:
      if (*y == 0)
        return CellError::Div0;
      return NumberResult(*x / *y);
    case Op::Pow:
      if (*x == 0 && *y == 0)
        return CellError::Num;
      if (*x == 0 && *y < 0)
        return CellError::Div0;
      return NumberResult(std::pow(*x, *y));
    default: return CellError::Value;
    }
  }

  Variant UnaryOp(Op op, const Variant& a) {
    CellError error = CellError::Value;
    const auto x = ToNumber(a, error);
    if (!x)
      return error;
    switch (op) {
    case Op::Neg: return -*x;
    case Op::Percent: return *x / 100;
    default: return a.IsText() ? a : Variant(*x);
    }
  }

  Value EvalUnary(const Node& node) {
    const Value operand = Eval(ChildOf(node, 0));
    if (FArrayMode && IsMulti(operand))
      return Elementwise(operand, Variant(0.0), [&](const Variant& a, const Variant&) {
        return UnaryOp(node.Operator, a);
      });
    if (node.Operator == Op::Plus && operand.What != Value::Kind::Scalar)
      return operand;
    return UnaryOp(node.Operator, ScalarOf(operand));
  }

  Value EvalBinary(const Node& node) {
    const Value a = Eval(ChildOf(node, 0));
    const Value b = Eval(ChildOf(node, 1));
    switch (node.Operator) {
    case Op::Range:
    case Op::Intersect:
    case Op::Union: return ReferenceOp(node.Operator, a, b);
    default: break;
    }
    if (FArrayMode && (IsMulti(a) || IsMulti(b)))
      return Elementwise(a, b, [&](const Variant& x, const Variant& y) {
        return Arithmetic(node.Operator, x, y);
      });
    return Arithmetic(node.Operator, ScalarOf(a), ScalarOf(b));
  }

  Value ReferenceOp(Op op, const Value& a, const Value& b) {
    if (a.IsError())
      return a;
    if (b.IsError())
      return b;
    if (a.What != Value::Kind::Reference || b.What != Value::Kind::Reference)
      return Variant(CellError::Value);
    if (op == Op::Union) {
      Value result = a;
      result.Areas.insert(result.Areas.end(), b.Areas.begin(), b.Areas.end());
      return result;
    }
    if (a.Areas.size() != 1 || b.Areas.size() != 1 || a.Areas[0].Sheet != b.Areas[0].Sheet)
      return Variant(CellError::Value);
    const CellRect& x = a.Areas[0].Rect;
    const CellRect& y = b.Areas[0].Rect;
    if (op == Op::Range)
      return Value::Ref({a.Areas[0].Sheet,
                         {std::min(x.Row1, y.Row1), std::min(x.Col1, y.Col1),
                          std::max(x.Row2, y.Row2), std::max(x.Col2, y.Col2)}});
    const CellRect r{std::max(x.Row1, y.Row1), std::max(x.Col1, y.Col1), std::min(x.Row2, y.Row2),
                     std::min(x.Col2, y.Col2)};
    if (r.Row1 > r.Row2 || r.Col1 > r.Col2)
      return Variant(CellError::Null);
    return Value::Ref({a.Areas[0].Sheet, r});
  }

  // --- argument helpers ------------------------------------------------------------

  Value Arg(const Node& node, std::uint32_t i) { return Eval(ChildOf(node, i)); }
  Variant ScalarArg(const Node& node, std::uint32_t i) { return ScalarOf(Arg(node, i)); }
  bool HasArg(const Node& node, std::uint32_t i) const {
    return i < node.ChildCount && ChildOf(node, i).Kind != NodeKind::Missing;
  }

  // Reads a numeric argument; on failure stores the error in `error`.
  std::optional<double> NumArg(const Node& node, std::uint32_t i, CellError& error) {
    return ToNumber(ScalarArg(node, i), error);
  }

  std::optional<std::string> TextArg(const Node& node, std::uint32_t i, CellError& error) {
    const Variant v = ScalarArg(node, i);
    if (v.IsError()) {
      error = v.GetError();
      return std::nullopt;
    }
    return ToText(v);
  }

  std::optional<bool> BoolOf(const Variant& v, CellError& error) {
    if (v.IsError()) {
      error = v.GetError();
      return std::nullopt;
    }
    if (v.IsBoolean())
      return v.GetBoolean();
    if (v.IsText()) {
      const std::string upper = UpperCase(v.GetText());
      if (upper == "TRUE" || upper == "FALSE")
        return upper == "TRUE";
      error = CellError::Value;
      return std::nullopt;
    }
    return Num(v) != 0;
  }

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
        bool Visit(std::int32_t row, std::int32_t col, const Variant& v) override {
          if (Subtotal && Context->IsSubtotalCell(Sheet, {row, col}))
            return true;
          if (SkipHidden && Context->IsRowHidden(Sheet, row))
            return true;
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
                                          bool skipHidden = false) {
    std::optional<CellError> error;
    ForEachValue(
        node, first,
        [&](const Variant& v, bool fromRef) {
          if (v.IsError()) {
            error = v.GetError();
            return false;
          }
          if (IsNumeric(v)) {
            out.push_back(Num(v));
          } else if (!fromRef) {
            if (v.IsBoolean()) {
              out.push_back(Num(v));
            } else if (v.IsText()) {
              auto n = ParseNumberText(v.GetText(), FContext.Settings());
              if (!n) {
                error = CellError::Value;
                return false;
              }
              out.push_back(*n);
            } else if (v.IsEmpty()) {
              out.push_back(0);
            }
          }
          return true;
        },
        subtotal, skipHidden);
    return error;
  }

  std::optional<Area> SingleArea(const Value& v) const {
    if (v.What != Value::Kind::Reference || v.Areas.size() != 1)
      return std::nullopt;
    return v.Areas[0];
  }

  // A value for random access by row and column within a range or an array.
  struct Grid {
    std::int32_t Rows = 0, Cols = 0;
    std::optional<Area> Range;
    std::shared_ptr<const Matrix> Array;
  };

  std::optional<Grid> GridOf(const Value& v) {
    Grid g;
    if (v.What == Value::Kind::Array) {
      g.Array = v.Array;
      g.Rows = v.Array->Rows;
      g.Cols = v.Array->Cols;
      return g;
    }
    if (v.What == Value::Kind::Scalar) {
      auto m = std::make_shared<Matrix>();
      m->Rows = m->Cols = 1;
      m->Items.push_back(Normalised(v.Scalar));
      g.Array = m;
      g.Rows = g.Cols = 1;
      return g;
    }
    if (v.Areas.size() != 1)
      return std::nullopt;
    g.Range = v.Areas[0];
    g.Rows = v.Areas[0].Rect.Rows();
    g.Cols = v.Areas[0].Rect.Cols();
    return g;
  }

  Variant GridAt(const Grid& g, std::int32_t r, std::int32_t c) {
    if (g.Array)
      return Normalised(g.Array->At(r, c));
    return Normalised(
        FContext.CellValue(g.Range->Sheet, {g.Range->Rect.Row1 + r, g.Range->Rect.Col1 + c}));
  }

  // The rows (columns) of a grid that may hold anything: a range is cut at the last used cell.
  std::int32_t UsedRows(const Grid& g) const {
    if (!g.Range)
      return g.Rows;
    const CellAddress last = FContext.LastCell(g.Range->Sheet);
    return std::clamp(last.Row - g.Range->Rect.Row1 + 1, 0, g.Rows);
  }
  std::int32_t UsedCols(const Grid& g) const {
    if (!g.Range)
      return g.Cols;
    const CellAddress last = FContext.LastCell(g.Range->Sheet);
    return std::clamp(last.Col - g.Range->Rect.Col1 + 1, 0, g.Cols);
  }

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

  Value Lookup(const Node& node, bool vertical) {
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
    if (line > (vertical ? grid->Cols : grid->Rows))
      return Variant(CellError::Ref);
    const std::int32_t count = vertical ? UsedRows(*grid) : UsedCols(*grid);
    const auto found = Search(key, count, approximate ? 1 : 0, [&](std::int32_t i) {
      return vertical ? GridAt(*grid, i, 0) : GridAt(*grid, 0, i);
    });
    if (!found)
      return Variant(CellError::NA);
    return vertical ? GridAt(*grid, *found, line - 1) : GridAt(*grid, line - 1, *found);
  }

  Value FnMatch(const Node& node) {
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
      type = *t > 0 ? 1 : *t < 0 ? -1 : 0;
    }
    const bool vertical = grid->Cols == 1 && grid->Rows > 1;
    const std::int32_t count = vertical ? UsedRows(*grid) : UsedCols(*grid);
    const auto found = Search(key, count, type, [&](std::int32_t i) {
      return vertical ? GridAt(*grid, i, 0) : GridAt(*grid, 0, i);
    });
    if (!found)
      return Variant(CellError::NA);
    return Variant(static_cast<double>(*found + 1));
  }

  Value FnIndex(const Node& node) {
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
      col = row;
      row = 1;
    } else if (node.ChildCount < 3 && grid->Cols == 1) {
      col = 1;
    }
    if (row > grid->Rows || col > grid->Cols)
      return Variant(CellError::Ref);
    if (grid->Range) {
      CellRect r = grid->Range->Rect;
      if (row > 0)
        r.Row1 = r.Row2 = r.Row1 + row - 1;
      if (col > 0)
        r.Col1 = r.Col2 = r.Col1 + col - 1;
      return Value::Ref({grid->Range->Sheet, r});
    }
    if (row == 0 || col == 0)
      return Variant(CellError::Value);
    return GridAt(*grid, row - 1, col - 1);
  }

  // SUMIF, COUNTIF, AVERAGEIF and their many-criteria forms.
  enum class IfKind { Sum, Count, Average };

  Value ConditionalAggregate(const Node& node, IfKind kind, bool many) {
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
      if (kind != IfKind::Count)
        target = HasArg(node, 2) ? areaOf(2) : area;
      if (kind != IfKind::Count && !target)
        return Variant(CellError::Value);
    }
    // The target range takes the shape of the first criteria range.
    const CellRect& shape = tests[0].first.Rect;
    for (const auto& test : tests)
      if (test.first.Rect.Rows() != shape.Rows() || test.first.Rect.Cols() != shape.Cols())
        if (many)
          return Variant(CellError::Value);
    double sum = 0;
    double count = 0;
    auto matchesAt = [&](std::int32_t dr, std::int32_t dc, std::size_t skip, const Variant* known) {
      for (std::size_t t = 0; t < tests.size(); ++t) {
        const Area& a = tests[t].first;
        const Variant v = (t == skip && known)
                              ? *known
                              : FContext.CellValue(a.Sheet, {a.Rect.Row1 + dr, a.Rect.Col1 + dc});
        if (!tests[t].second.Matches(v))
          return false;
      }
      return true;
    };
    std::optional<CellError> error;
    if (kind == IfKind::Count) {
      const Area& a = tests[0].first;
      const bool emptyMatches = tests[0].second.Matches(Variant());
      double visited = 0;
      struct V : CellVisitor {
        std::function<bool(std::int32_t, std::int32_t, const Variant&)> F;
        bool Visit(std::int32_t row, std::int32_t col, const Variant& v) override {
          return F(row, col, v);
        }
      } visitor;
      visitor.F = [&](std::int32_t row, std::int32_t col, const Variant& v) {
        ++visited;
        if (matchesAt(row - a.Rect.Row1, col - a.Rect.Col1, 0, &v))
          ++count;
        return true;
      };
      FContext.VisitCells(a.Sheet, a.Rect, visitor);
      if (emptyMatches) {
        if (tests.size() == 1) {
          count += static_cast<double>(a.Rect.Rows()) * a.Rect.Cols() - visited;
        } else {
          // Empty cells of the first range: check the other criteria cell by cell within
          // the used part of the sheet.
          const CellRect r = Clip(a);
          for (std::int32_t row = r.Row1; row <= r.Row2; ++row)
            for (std::int32_t col = r.Col1; col <= r.Col2; ++col) {
              const Variant v = FContext.CellValue(a.Sheet, {row, col});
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
      const std::int32_t dr = row - t.Rect.Row1, dc = col - t.Rect.Col1;
      if (dr >= shape.Rows() || dc >= shape.Cols())
        return true;
      const Variant v = Normalised(raw);
      if (!matchesAt(dr, dc, tests.size(), nullptr))
        return true;
      if (v.IsError()) {
        error = v.GetError();
        return false;
      }
      if (v.IsNumber()) {
        sum += Num(v);
        ++count;
      }
      return true;
    };
    FContext.VisitCells(
        t.Sheet,
        {t.Rect.Row1, t.Rect.Col1, t.Rect.Row1 + shape.Rows() - 1, t.Rect.Col1 + shape.Cols() - 1},
        visitor);
    if (error)
      return Variant(*error);
    if (kind == IfKind::Average)
      return count == 0 ? Variant(CellError::Div0) : Variant(sum / count);
    return Variant(sum);
  }

  Value FnSumProduct(const Node& node) {
    std::vector<std::shared_ptr<const Matrix>> arrays;
    std::int32_t rows = -1, cols = -1;
    const bool saved = FArrayMode;
    FArrayMode = true;
    for (std::uint32_t i = 0; i < node.ChildCount; ++i) {
      const Value v = Arg(node, i);
      if (v.IsError()) {
        FArrayMode = saved;
        return v;
      }
      std::int32_t r = 1, c = 1;
      if (v.What == Value::Kind::Reference && v.Areas.size() == 1) {
        r = v.Areas[0].Rect.Rows();
        c = v.Areas[0].Rect.Cols();
      } else if (v.What == Value::Kind::Array) {
        r = v.Array->Rows;
        c = v.Array->Cols;
      }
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
          if (v.IsError())
            return Variant(v.GetError());
          product *= IsNumeric(v) ? Num(v) : 0;
        }
        sum += product;
      }
    return Variant(sum);
  }

  Value FnSubtotal(const Node& node) {
    CellError error = CellError::Value;
    const auto code = NumArg(node, 0, error);
    if (!code)
      return Variant(error);
    int fn = static_cast<int>(std::trunc(*code));
    const bool skipHidden = fn > 100;
    if (skipHidden)
      fn -= 100;
    if (fn < 1 || fn > 11)
      return Variant(CellError::Value);
    if (fn == 2 || fn == 3) {
      double count = 0;
      ForEachValue(
          node, 1,
          [&](const Variant& v, bool) {
            if (fn == 3 ? !v.IsEmpty() : IsNumeric(v))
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

  // SUBTOTAL's function numbers: 1 AVERAGE, 4 MAX, 5 MIN, 6 PRODUCT, 7 STDEV, 8 STDEVP,
  // 9 SUM, 10 VAR, 11 VARP.
  Variant Aggregate(int fn, const std::vector<double>& v) {
    const double n = static_cast<double>(v.size());
    const double sum = std::accumulate(v.begin(), v.end(), 0.0);
    switch (fn) {
    case 1: return v.empty() ? Variant(CellError::Div0) : Variant(sum / n);
    case 4: return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    case 5: return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
    case 6: return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 1.0, std::multiplies<>());
    case 9: return sum;
    default: {
      const bool sample = fn == 7 || fn == 10;
      if (v.size() < (sample ? 2u : 1u))
        return CellError::Div0;
      const double mean = sum / n;
      double squares = 0;
      for (double x : v)
        squares += (x - mean) * (x - mean);
      const double variance = squares / (sample ? n - 1 : n);
      return (fn == 7 || fn == 8) ? std::sqrt(variance) : variance;
    }
    }
  }

  Value FnText(const Node& node) {
    Variant value = ScalarArg(node, 0);
    CellError error = CellError::Value;
    const auto format = TextArg(node, 1, error);
    if (value.IsError())
      return value;
    if (!format)
      return Variant(error);
    if (value.IsText())
      if (auto n = ParseNumberText(value.GetText(), FContext.Settings()))
        value = *n;
    if (value.IsEmpty())
      value = 0.0;
    try {
      return Variant(spreadsheet::FormatValue(value, *format, FContext.Settings()));
    } catch (const spreadsheet::NumberFormatError&) {
      // The spreadsheet answers a malformed format code in TEXT with #VALUE!.
      return Variant(CellError::Value);
    }
  }

  Value FnFind(const Node& node, bool search) {
    CellError error = CellError::Value;
    const auto needle = TextArg(node, 0, error);
    if (!needle)
      return Variant(error);
    const auto haystack = TextArg(node, 1, error);
    if (!haystack)
      return Variant(error);
    double start = 1;
    if (HasArg(node, 2)) {
      const auto s = NumArg(node, 2, error);
      if (!s)
        return Variant(error);
      start = std::trunc(*s);
    }
    const auto offsets = CodePointOffsets(*haystack);
    const auto length = static_cast<double>(offsets.size() - 1);
    if (start < 1 || start > length + (needle->empty() ? 1 : 0))
      return Variant(CellError::Value);
    if (needle->empty())
      return Variant(start);
    const std::string hay = search ? UpperCase(*haystack) : *haystack;
    const std::string pin = search ? UpperCase(*needle) : *needle;
    const auto first = static_cast<std::size_t>(start) - 1;
    if (search && HasWildcards(pin)) {
      // The first position from which some prefix of the rest matches the pattern.
      const auto hayOffsets = CodePointOffsets(hay);
      for (std::size_t i = first; i + 1 < hayOffsets.size(); ++i)
        for (std::size_t j = hayOffsets.size() - 1; j > i; --j)
          if (WildMatch(pin,
                        std::string_view(hay).substr(hayOffsets[i], hayOffsets[j] - hayOffsets[i])))
            return Variant(static_cast<double>(i + 1));
      return Variant(CellError::Value);
    }
    const auto hayOffsets = CodePointOffsets(hay);
    const std::size_t at = hay.find(pin, hayOffsets[first]);
    if (at == std::string::npos)
      return Variant(CellError::Value);
    const auto index =
        std::lower_bound(hayOffsets.begin(), hayOffsets.end(), at) - hayOffsets.begin();
    return Variant(static_cast<double>(index + 1));
  }

  Value FnSubstitute(const Node& node) {
    CellError error = CellError::Value;
    const auto text = TextArg(node, 0, error);
    if (!text)
      return Variant(error);
    const auto from = TextArg(node, 1, error);
    if (!from)
      return Variant(error);
    const auto to = TextArg(node, 2, error);
    if (!to)
      return Variant(error);
    double instance = 0;
    if (HasArg(node, 3)) {
      const auto n = NumArg(node, 3, error);
      if (!n)
        return Variant(error);
      instance = std::trunc(*n);
      if (instance < 1)
        return Variant(CellError::Value);
    }
    if (from->empty())
      return Variant(*text);
    std::string out;
    std::size_t pos = 0;
    int seen = 0;
    for (;;) {
      const std::size_t at = text->find(*from, pos);
      if (at == std::string::npos)
        break;
      ++seen;
      out.append(*text, pos, at - pos);
      out += (instance == 0 || seen == static_cast<int>(instance)) ? *to : *from;
      pos = at + from->size();
    }
    out.append(*text, pos, std::string::npos);
    return Variant(out);
  }

  Value FnLeftRight(const Node& node, bool left) {
    CellError error = CellError::Value;
    const auto text = TextArg(node, 0, error);
    if (!text)
      return Variant(error);
    double count = 1;
    if (HasArg(node, 1)) {
      const auto n = NumArg(node, 1, error);
      if (!n)
        return Variant(error);
      count = std::trunc(*n);
    } else if (node.ChildCount > 1) {
      count = 0;
    }
    if (count < 0)
      return Variant(CellError::Value);
    const auto offsets = CodePointOffsets(*text);
    const std::size_t length = offsets.size() - 1;
    const std::size_t n = std::min(length, static_cast<std::size_t>(std::min(count, 1e9)));
    if (left)
      return Variant(text->substr(0, offsets[n]));
    return Variant(text->substr(offsets[length - n]));
  }

  Value FnMid(const Node& node) {
    CellError error = CellError::Value;
    const auto text = TextArg(node, 0, error);
    if (!text)
      return Variant(error);
    const auto start = NumArg(node, 1, error);
    if (!start)
      return Variant(error);
    const auto count = NumArg(node, 2, error);
    if (!count)
      return Variant(error);
    if (std::trunc(*start) < 1 || std::trunc(*count) < 0)
      return Variant(CellError::Value);
    const auto offsets = CodePointOffsets(*text);
    const std::size_t length = offsets.size() - 1;
    const auto from = static_cast<std::size_t>(std::min(std::trunc(*start), 1e9)) - 1;
    if (from >= length)
      return Variant(std::string());
    const std::size_t to =
        std::min(length, from + static_cast<std::size_t>(std::min(std::trunc(*count), 1e9)));
    return Variant(text->substr(offsets[from], offsets[to] - offsets[from]));
  }

  Value FnDatePart(const Node& node, Fn fn) {
    CellError error = CellError::Value;
    const auto serial = NumArg(node, 0, error);
    if (!serial)
      return Variant(error);
    if (*serial < 0)
      return Variant(CellError::Num);
    if (fn == Fn::Hour || fn == Fn::Minute || fn == Fn::Second) {
      const double seconds = std::floor((*serial - std::floor(*serial)) * 86400 + 0.5);
      const double s = std::fmod(seconds, 86400);
      if (fn == Fn::Hour)
        return Variant(std::floor(s / 3600));
      if (fn == Fn::Minute)
        return Variant(std::floor(std::fmod(s, 3600) / 60));
      return Variant(std::fmod(s, 60));
    }
    if (fn == Fn::Weekday) {
      double type = 1;
      if (HasArg(node, 1)) {
        const auto t = NumArg(node, 1, error);
        if (!t)
          return Variant(error);
        type = std::trunc(*t);
      }
      const auto day = static_cast<long long>(std::floor(*serial));
      if (type == 1)
        return Variant(static_cast<double>((day + 6) % 7 + 1));
      if (type == 2)
        return Variant(static_cast<double>((day + 5) % 7 + 1));
      if (type == 3)
        return Variant(static_cast<double>((day + 5) % 7));
      return Variant(CellError::Num);
    }
    int year, month, day;
    SerialDate(*serial, year, month, day);
    return Variant(static_cast<double>(fn == Fn::Year ? year : fn == Fn::Month ? month : day));
  }

  Value FnRound(const Node& node, RoundMode mode) {
    CellError error = CellError::Value;
    const auto x = NumArg(node, 0, error);
    if (!x)
      return Variant(error);
    const auto digits = NumArg(node, 1, error);
    if (!digits)
      return Variant(error);
    return NumberResult(RoundDigits(*x, *digits, mode));
  }

  template <typename F> Value Math1(const Node& node, F f) {
    CellError error = CellError::Value;
    const auto x = NumArg(node, 0, error);
    if (!x)
      return Variant(error);
    return f(*x);
  }

  Value FnLogical(const Node& node, bool isAnd) {
    bool any = false;
    bool result = isAnd;
    std::optional<CellError> error;
    ForEachValue(node, 0, [&](const Variant& v, bool fromRef) {
      if (v.IsError()) {
        error = v.GetError();
        return false;
      }
      bool b;
      if (v.IsBoolean() || IsNumeric(v)) {
        b = v.IsBoolean() ? v.GetBoolean() : Num(v) != 0;
      } else if (!fromRef && v.IsText()) {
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
    if (!any)
      return Variant(CellError::Value);
    return Variant(result);
  }

  Value EvalFunction(const Node& node) {
    const Token& token = TokenOf(node);
    if (token.Index < 0)
      return Variant(CellError::Name);
    const Fn fn = static_cast<Fn>(token.Index);
    CellError error = CellError::Value;
    switch (fn) {
    case Fn::Sum:
    case Fn::Average:
    case Fn::Min:
    case Fn::Max:
    case Fn::Product: {
      std::vector<double> numbers;
      if (auto e = CollectNumbers(node, 0, numbers))
        return Variant(*e);
      const int code = fn == Fn::Sum       ? 9
                       : fn == Fn::Average ? 1
                       : fn == Fn::Min     ? 5
                       : fn == Fn::Max     ? 4
                                           : 6;
      return Aggregate(code, numbers);
    }
    case Fn::Count:
    case Fn::CountA: {
      double count = 0;
      ForEachValue(node, 0, [&](const Variant& v, bool fromRef) {
        if (fn == Fn::CountA) {
          if (!v.IsEmpty() || !fromRef)
            ++count;
        } else if (IsNumeric(v) ||
                   (!fromRef &&
                    (v.IsBoolean() ||
                     (v.IsText() && ParseNumberText(v.GetText(), FContext.Settings()))))) {
          ++count;
        }
        return true;
      });
      return Variant(count);
    }
    case Fn::CountBlank: {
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
      return Variant(static_cast<double>(area->Rect.Rows()) * area->Rect.Cols() - nonBlank);
    }
    case Fn::Round: return FnRound(node, RoundMode::Nearest);
    case Fn::RoundUp: return FnRound(node, RoundMode::Up);
    case Fn::RoundDown: return FnRound(node, RoundMode::Down);
    case Fn::Int: return Math1(node, [](double x) { return Variant(std::floor(x)); });
    case Fn::Abs: return Math1(node, [](double x) { return Variant(std::fabs(x)); });
    case Fn::Sign:
      return Math1(node, [](double x) { return Variant(x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0); });
    case Fn::Sqrt:
      return Math1(
          node, [](double x) { return x < 0 ? Variant(CellError::Num) : Variant(std::sqrt(x)); });
    case Fn::Exp: return Math1(node, [](double x) { return NumberResult(std::exp(x)); });
    case Fn::Ln:
      return Math1(
          node, [](double x) { return x <= 0 ? Variant(CellError::Num) : Variant(std::log(x)); });
    case Fn::Log10:
      return Math1(
          node, [](double x) { return x <= 0 ? Variant(CellError::Num) : Variant(std::log10(x)); });
    case Fn::Trunc: {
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
    case Fn::Floor:
    case Fn::Ceiling: {
      const auto x = NumArg(node, 0, error);
      if (!x)
        return Variant(error);
      const auto step = NumArg(node, 1, error);
      if (!step)
        return Variant(error);
      if (*step == 0)
        return Variant(fn == Fn::Floor ? Variant(CellError::Div0) : Variant(0.0));
      if (*x > 0 && *step < 0)
        return Variant(CellError::Num);
      const double q = RoundTo15(*x / *step);
      return NumberResult((fn == Fn::Floor ? std::floor(q) : std::ceil(q)) * *step);
    }
    case Fn::Mod: {
      const auto x = NumArg(node, 0, error);
      if (!x)
        return Variant(error);
      const auto y = NumArg(node, 1, error);
      if (!y)
        return Variant(error);
      if (*y == 0)
        return Variant(CellError::Div0);
      return NumberResult(*x - *y * std::floor(*x / *y));
    }
    case Fn::Power: {
      const Variant a = ScalarArg(node, 0), b = ScalarArg(node, 1);
      const Variant r = Arithmetic(Op::Pow, a, b);
      return r;
    }
    case Fn::Pi: return Variant(3.14159265358979323846);
    case Fn::If: {
      const auto condition = BoolOf(ScalarArg(node, 0), error);
      if (!condition)
        return Variant(error);
      if (*condition)
        return HasArg(node, 1) ? Arg(node, 1) : Value(Variant(0.0));
      if (node.ChildCount < 3)
        return Variant(false);
      return HasArg(node, 2) ? Arg(node, 2) : Value(Variant(0.0));
    }
    case Fn::IfError: {
      const Value v = Arg(node, 0);
      if (ScalarOf(v).IsError())
        return HasArg(node, 1) ? Arg(node, 1) : Value(Variant(0.0));
      return v;
    }
    case Fn::Choose: {
      const auto index = NumArg(node, 0, error);
      if (!index)
        return Variant(error);
      const auto i = static_cast<std::int64_t>(std::trunc(*index));
      if (i < 1 || i >= static_cast<std::int64_t>(node.ChildCount))
        return Variant(CellError::Value);
      return Arg(node, static_cast<std::uint32_t>(i));
    }
    case Fn::And: return FnLogical(node, true);
    case Fn::Or: return FnLogical(node, false);
    case Fn::Not: {
      const auto b = BoolOf(ScalarArg(node, 0), error);
      if (!b)
        return Variant(error);
      return Variant(!*b);
    }
    case Fn::True: return Variant(true);
    case Fn::False: return Variant(false);
    case Fn::NA: return Variant(CellError::NA);
    case Fn::IsBlank: return Variant(ScalarArg(node, 0).IsEmpty());
    case Fn::IsNumber: return Variant(IsNumeric(ScalarArg(node, 0)));
    case Fn::IsText: return Variant(ScalarArg(node, 0).IsText());
    case Fn::IsLogical: return Variant(ScalarArg(node, 0).IsBoolean());
    case Fn::IsError: return Variant(ScalarArg(node, 0).IsError());
    case Fn::IsErr: {
      const Variant v = ScalarArg(node, 0);
      return Variant(v.IsError() && v.GetError() != CellError::NA);
    }
    case Fn::IsNA: {
      const Variant v = ScalarArg(node, 0);
      return Variant(v.IsError() && v.GetError() == CellError::NA);
    }
    case Fn::N: {
      const Variant v = ScalarArg(node, 0);
      if (v.IsError())
        return v;
      return Variant(IsNumeric(v) || v.IsBoolean() ? Num(v) : 0.0);
    }
    case Fn::T: {
      const Variant v = ScalarArg(node, 0);
      if (v.IsError())
        return v;
      return Variant(v.IsText() ? v.GetText() : std::string());
    }
    case Fn::Concatenate: {
      std::string out;
      for (std::uint32_t i = 0; i < node.ChildCount; ++i) {
        const auto part = TextArg(node, i, error);
        if (!part)
          return Variant(error);
        out += *part;
      }
      if (CodePointOffsets(out).size() - 1 > kMaxTextLength)
        return Variant(CellError::Value);
      return Variant(out);
    }
    case Fn::Left: return FnLeftRight(node, true);
    case Fn::Right: return FnLeftRight(node, false);
    case Fn::Mid: return FnMid(node);
    case Fn::Len: {
      const auto text = TextArg(node, 0, error);
      if (!text)
        return Variant(error);
      return Variant(static_cast<double>(CodePointOffsets(*text).size() - 1));
    }
    case Fn::Upper:
    case Fn::Lower:
    case Fn::Proper: {
      const auto text = TextArg(node, 0, error);
      if (!text)
        return Variant(error);
      if (fn == Fn::Upper)
        return Variant(UpperCase(*text));
      if (fn == Fn::Lower)
        return Variant(LowerCase(*text));
      const auto offsets = CodePointOffsets(*text);
      std::string out;
      bool afterLetter = false;
      for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
        const std::string_view ch =
            std::string_view(*text).substr(offsets[i], offsets[i + 1] - offsets[i]);
        const std::string upper = UpperCase(ch), lower = LowerCase(ch);
        const bool letter = upper != lower;
        out += letter ? (afterLetter ? lower : upper) : std::string(ch);
        afterLetter = letter || (ch.size() == 1 && ch[0] >= '0' && ch[0] <= '9' && afterLetter);
      }
      return Variant(out);
    }
    case Fn::Trim: {
      const auto text = TextArg(node, 0, error);
      if (!text)
        return Variant(error);
      std::string out;
      for (char c : *text) {
        if (c == ' ' && (out.empty() || out.back() == ' '))
          continue;
        out += c;
      }
      if (!out.empty() && out.back() == ' ')
        out.pop_back();
      return Variant(out);
    }
    case Fn::Exact: {
      const auto a = TextArg(node, 0, error);
      if (!a)
        return Variant(error);
      const auto b = TextArg(node, 1, error);
      if (!b)
        return Variant(error);
      return Variant(*a == *b);
    }
    case Fn::Rept: {
      const auto text = TextArg(node, 0, error);
      if (!text)
        return Variant(error);
      const auto times = NumArg(node, 1, error);
      if (!times)
        return Variant(error);
      const double n = std::trunc(*times);
      const double length = static_cast<double>(CodePointOffsets(*text).size() - 1);
      if (n < 0 || length * n > static_cast<double>(kMaxTextLength))
        return Variant(CellError::Value);
      std::string out;
      for (int i = 0; i < static_cast<int>(n); ++i)
        out += *text;
      return Variant(out);
    }
    case Fn::Char: {
      const auto code = NumArg(node, 0, error);
      if (!code)
        return Variant(error);
      const double c = std::trunc(*code);
      if (c < 1 || c > 255)
        return Variant(CellError::Value);
      std::string out;
      const auto u = static_cast<unsigned>(c);
      if (u < 0x80) {
        out += static_cast<char>(u);
      } else {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
      }
      return Variant(out);
    }
    case Fn::Code: {
      const auto text = TextArg(node, 0, error);
      if (!text)
        return Variant(error);
      if (text->empty())
        return Variant(CellError::Value);
      const auto c = static_cast<unsigned char>((*text)[0]);
      if (c < 0x80)
        return Variant(static_cast<double>(c));
      if ((c & 0xE0) == 0xC0 && text->size() > 1) {
        const unsigned u = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>((*text)[1]) & 0x3Fu);
        if (u < 256)
          return Variant(static_cast<double>(u));
      }
      return Variant(63.0);
    }
    case Fn::Text: return FnText(node);
    case Fn::Value: {
      const Variant v = ScalarArg(node, 0);
      if (v.IsError())
        return v;
      if (IsNumeric(v))
        return Variant(Num(v));
      if (v.IsEmpty())
        return Variant(0.0);
      if (v.IsText())
        if (auto n = ParseNumberText(v.GetText(), FContext.Settings()))
          return Variant(*n);
      return Variant(CellError::Value);
    }
    case Fn::Find: return FnFind(node, false);
    case Fn::Search: return FnFind(node, true);
    case Fn::Substitute: return FnSubstitute(node);
    case Fn::Date: {
      const auto y = NumArg(node, 0, error);
      if (!y)
        return Variant(error);
      const auto m = NumArg(node, 1, error);
      if (!m)
        return Variant(error);
      const auto d = NumArg(node, 2, error);
      if (!d)
        return Variant(error);
      if (std::fabs(*y) > 1e6 || std::fabs(*m) > 1e7 || std::fabs(*d) > 1e8)
        return Variant(CellError::Num);
      const auto serial = DateSerial(static_cast<std::int64_t>(std::trunc(*y)),
                                     static_cast<std::int64_t>(std::trunc(*m)),
                                     static_cast<std::int64_t>(std::trunc(*d)));
      if (!serial)
        return Variant(CellError::Num);
      return Variant(*serial);
    }
    case Fn::Time: {
      const auto h = NumArg(node, 0, error);
      if (!h)
        return Variant(error);
      const auto m = NumArg(node, 1, error);
      if (!m)
        return Variant(error);
      const auto s = NumArg(node, 2, error);
      if (!s)
        return Variant(error);
      const double seconds = std::trunc(*h) * 3600 + std::trunc(*m) * 60 + std::trunc(*s);
      if (seconds < 0)
        return Variant(CellError::Num);
      return Variant(std::fmod(seconds, 86400) / 86400);
    }
    case Fn::Today: return Variant(std::floor(FContext.Now().Serial));
    case Fn::Now: return Variant(FContext.Now().Serial);
    case Fn::Year:
    case Fn::Month:
    case Fn::Day:
    case Fn::Hour:
    case Fn::Minute:
    case Fn::Second:
    case Fn::Weekday: return FnDatePart(node, fn);
    case Fn::SumIf: return ConditionalAggregate(node, IfKind::Sum, false);
    case Fn::CountIf: return ConditionalAggregate(node, IfKind::Count, false);
    case Fn::AverageIf: return ConditionalAggregate(node, IfKind::Average, false);
    case Fn::SumIfs: return ConditionalAggregate(node, IfKind::Sum, true);
    case Fn::CountIfs: return ConditionalAggregate(node, IfKind::Count, true);
    case Fn::SumProduct: return FnSumProduct(node);
    case Fn::VLookup: return Lookup(node, true);
    case Fn::HLookup: return Lookup(node, false);
    case Fn::Index: return FnIndex(node);
    case Fn::Match: return FnMatch(node);
    case Fn::Row:
    case Fn::Column: {
      if (!HasArg(node, 0))
        return Variant(static_cast<double>(fn == Fn::Row ? FAt.Row : FAt.Col));
      const Value v = Arg(node, 0);
      if (v.IsError())
        return v;
      const auto area = SingleArea(v);
      if (!area)
        return Variant(CellError::Value);
      return Variant(static_cast<double>(fn == Fn::Row ? area->Rect.Row1 : area->Rect.Col1));
    }
    case Fn::Rows:
    case Fn::Columns: {
      const Value v = Arg(node, 0);
      if (v.IsError())
        return v;
      const auto grid = GridOf(v);
      if (!grid)
        return Variant(CellError::Ref);
      return Variant(static_cast<double>(fn == Fn::Rows ? grid->Rows : grid->Cols));
    }
    case Fn::Subtotal: return FnSubtotal(node);
    }
    return Variant(CellError::Name);
  }

  const Program& FProgram;
  const RefList& FRefs;
  EvalContext& FContext;
  CellAddress FAt;
  int FSheet;
  int FNameDepth;
  bool FArrayMode = false;
};

} // namespace

Variant Evaluate(const Formula& formula, EvalContext& context) {
  const Program* program = Access::ProgramOf(formula);
  if (!program)
    return Variant();
  if (program->Unparsed)
    return CellError::Name;
  Evaluator evaluator(formula, context);
  Variant result = evaluator.ScalarOf(evaluator.Run());
  if (result.IsEmpty())
    return 0.0;
  return result;
}

} // namespace tabulon::spreadsheet::formula
