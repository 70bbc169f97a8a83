// The evaluator: the walk over a parsed formula, operators, references, the argument
// helpers, and the dispatch of the built-in functions to their families' files.
#include "spreadsheet/formula/evaluator.h"

#include <cmath>
#include <cstring>

#include "spreadsheet/formula/evaluator_internal.h"

namespace tabulon::spreadsheet::formula {

namespace detail {

namespace {

// Computes the value of a parsed formula by walking its node tree. Evaluate runs an Evaluator,
// Eval recurses through constants, references, names, operators and functions, and ScalarOf
// reduces the outcome to a single value. Until then a reference stays a list of areas, so
// operators and functions can choose how to read the cells. Spreadsheet errors travel as ordinary
// values, while content that cannot be known raises a flag shared with the evaluators of defined
// names, and Evaluate then returns null. The limit below bounds how deep names may refer to names.
constexpr int kMaxNameDepth = 16;

// Expects the literal with its outer quotes, which the loop bounds leave out. A quote inside is
// written twice, so after copying one the next is skipped: "a""b" becomes a"b.
std::string Unquote(std::string_view raw) {
  std::string text;
  for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
    text += raw[i];
    if (raw[i] == '"')
      ++i;
  }
  return text;
}

} // namespace

// Turns infinity and NaN into #NUM!, so 1E308 * 10 gives an error value and not infinity.
Variant NumberResult(double value) {
  if (!std::isfinite(value))
    return CellError::Num;
  return value;
}

// Matches the whole text, by code points, against * (a run of any length), ? (one code point) and
// ~ (the next character taken literally). It needs no recursion: it remembers the last star and on
// a mismatch lets that star take one more code point. For a*c against abcc the star takes nothing,
// then b, then bc, and the final c fits. Case matters here, so a caller that wants to ignore it
// must fold both sides first.
bool WildMatch(std::string_view pattern, std::string_view text) {
  const auto p = CodePointOffsets(pattern), t = CodePointOffsets(text);
  const std::size_t pn = p.size() - 1, tn = t.size() - 1;
  auto pc = [&](std::size_t i) { return pattern.substr(p[i], p[i + 1] - p[i]); };
  auto tc = [&](std::size_t i) { return text.substr(t[i], t[i + 1] - t[i]); };
  std::size_t pi = 0, ti = 0, starP = std::string_view::npos, starT = 0;
  while (ti < tn) {
    // An escape uses two pattern positions for one of the text, and fits only when the escaped
    // character equals the text's own.
    if (pi < pn && pc(pi) == "~" && pi + 1 < pn && pc(pi + 1) == tc(ti)) {
      pi += 2;
      ++ti;
    } else if (pi < pn && pc(pi) != "*" && (pc(pi) == "?" || pc(pi) == tc(ti)) && pc(pi) != "~") {
      ++pi;
      ++ti;
    } else if (pi < pn && pc(pi) == "~" && pi + 1 >= pn && tc(ti) == "~") {
      // A tilde at the very end of the pattern has nothing to escape and stands for itself.
      ++pi;
      ++ti;
    } else if (pi < pn && pc(pi) == "*") {
      starP = pi++;
      starT = ti;
    } else if (starP != std::string_view::npos) {
      // Earlier stars need no second try, since the last one can take up whatever they could have
      // taken.
      pi = starP + 1;
      ti = ++starT;
    } else {
      return false;
    }
  }
  // The text is used up, and only stars can match the nothing that is left.
  while (pi < pn && pc(pi) == "*")
    ++pi;
  return pi == pn;
}

// The tilde counts as well, since a pattern such as ~* needs WildMatch to read the escape.
bool HasWildcards(std::string_view text) {
  return text.find_first_of("*?~") != std::string_view::npos;
}

// The order of types in a comparison: numbers, then text, then booleans. Whatever is neither text
// nor boolean, dates included, ranks with the numbers.
int TypeRank(const Variant& v) {
  if (v.IsText())
    return 1;
  if (v.IsBoolean())
    return 2;
  return 0;
}

// Three-way comparison giving -1, 0 or 1. An empty side takes the neutral value of the other
// side's type, so an empty cell equals 0, empty text and FALSE alike, and two empty sides compare
// as 0 and 0. Different types are ordered by rank alone, which makes text greater than any number.
// Arithmetic returns errors before it calls this.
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
    // Both sides are upper-cased, so abc equals ABC.
    const std::string ua = UpperCase(a.GetText()), ub = UpperCase(b.GetText());
    return ua < ub ? -1 : ua > ub ? 1 : 0;
  }
  const double x = Num(a), y = Num(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Reduces a value to a single one: an array gives its top-left element, a reference the content of
// one cell, and a reference with several areas #VALUE!.
Variant Evaluator::ScalarOf(const Value& value) {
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
    // A formula in row 5 that reads A1:A10 gets A5. In row 12, or with a block of several rows and
    // columns, there is no single cell to choose and the result is #VALUE!.
    if (r.Rows() > 1 || r.Cols() > 1) {
      // Implicit intersection with the formula's own row or column.
      if (r.Cols() == 1 && FAt.Row >= r.Row1 && FAt.Row <= r.Row2)
        cell = {FAt.Row, r.Col1};
      else if (r.Rows() == 1 && FAt.Col >= r.Col1 && FAt.Col <= r.Col2)
        cell = {r.Row1, FAt.Col};
      else
        return CellError::Value;
    }
    return Normalised(CellAt(area.Sheet, cell));
  }
  }
  return CellError::Value;
}

// Recurses through the tree. A reference comes back as areas and not as cell contents, because the
// range operators in ReferenceOp need its position.
Value Evaluator::Eval(const Node& node) {
  switch (node.Kind) {
  case NodeKind::Constant: {
    const Token& token = TokenOf(node);
    switch (token.Kind) {
    case TokenKind::Number: return Variant(token.Number);
    case TokenKind::String: return Variant(Unquote(FProgram.Text(token)));
    case TokenKind::Boolean: return Variant(token.Number != 0);
    // A constant of another kind is taken as an error literal, and its text is turned into the
    // error value.
    default: return Variant(CellErrorOfText(FProgram.Text(token)));
    }
  }
  case NodeKind::Reference:
    return EvalRef(FRefs.Refs[static_cast<std::size_t>(TokenOf(node).Index)]);
  case NodeKind::Name: return EvalName(FProgram.Text(TokenOf(node)));
  case NodeKind::Paren: return Eval(ChildOf(node, 0));
  // An omitted argument evaluates to an empty value.
  case NodeKind::Missing: return Variant();
  case NodeKind::Array: {
    auto m = std::make_shared<Matrix>();
    // Elements are stored row by row, so the rows follow from the count: six children in three
    // columns make two rows. The test of Cols also keeps the division from a zero divisor.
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

// Resolves the reference against the formula's own cell FAt and only then checks the bounds, since
// the resolved rectangle can lie off the sheet and is then #REF!.
Value Evaluator::EvalRef(const Ref& ref) {
  if (ref.Kind == RefKind::Invalid)
    return Variant(CellError::Ref);
  const CellRect rect = ResolveRef(ref, FAt);
  if (rect.Row1 < 1 || rect.Col1 < 1 || rect.Row2 > kMaxRows || rect.Col2 > kMaxColumns)
    return Variant(CellError::Ref);
  int sheet = FSheet;
  if (ref.Sheet != Ref::kNoSheet) {
    const SheetName& name = FProgram.Sheets[ref.Sheet];
    // Another workbook's cells are not here: the reading application has them.
    if (name.External)
      return Beyond();
    // The whole name is looked up before a colon in it is considered, so a sheet found under the
    // full name wins over a span.
    const auto found = FContext.FindSheet(name.Name);
    if (!found) {
      // 'Sheet 1:Sheet 3'!B2, the quoted form of a span of sheets.
      const std::size_t colon = name.Name.find(':');
      // Only the last sheet of the span is looked up here; SheetSpan looks up the first and
      // answers #REF! when there is none.
      if (colon != std::string::npos && FContext.FindSheet(name.Name.substr(colon + 1)))
        return SheetSpan(std::string_view(name.Name).substr(0, colon),
                         Value::Ref({*FContext.FindSheet(name.Name.substr(colon + 1)), rect}));
      return Variant(CellError::Ref);
    }
    sheet = *found;
  }
  return Value::Ref({sheet, rect});
}

// Repeats the single area of last on each sheet index between the two ends, whichever end comes
// first. Sheets 1 and 3 with B2 give three areas, so ScalarOf, ToMatrix and GridOf treat the
// result as they treat a union.
Value Evaluator::SheetSpan(std::string_view first, const Value& last) {
  const auto from = FContext.FindSheet(first);
  if (!from || last.What != Value::Kind::Reference || last.Areas.size() != 1)
    return Variant(CellError::Ref);
  const Area& area = last.Areas[0];
  Value span;
  span.What = Value::Kind::Reference;
  for (int sheet = std::min(*from, area.Sheet); sheet <= std::max(*from, area.Sheet); ++sheet)
    span.Areas.push_back({sheet, area.Rect});
  return span;
}

// Runs the named formula in an evaluator of its own, one level deeper. At kMaxNameDepth the lookup
// is skipped and the result is #NAME?, which ends names that refer to themselves. FUnknown is
// handed on so that unknown content met inside the name counts for the outer formula too.
Value Evaluator::EvalName(std::string_view name) {
  const Formula* formula = FNameDepth < kMaxNameDepth ? FContext.DefinedName(name) : nullptr;
  // Tested before the next check, so that a name whose formula was not parsed is not reported as
  // #NAME?.
  if (formula && formula->IsUnparsed())
    return Beyond();
  if (!formula || formula->IsNull())
    return Variant(CellError::Name);
  return Evaluator(*formula, FContext, FNameDepth + 1, FUnknown).Run();
}

// Gives a value as an array. An array is shared, not copied; a scalar becomes 1 x 1; several areas
// become a single #VALUE!; one area is read from its sheet, cut at the last used cell. The result
// can thus be smaller than the reference, even 0 x 0, and Matrix::At answers with an empty value
// beyond it.
std::shared_ptr<const Matrix> Evaluator::ToMatrix(const Value& value) {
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
  // The elements start out empty, so cells that the visitor does not report need no handling.
  m->Items.resize(static_cast<std::size_t>(m->Rows) * static_cast<std::size_t>(m->Cols));
  struct Fill : CellVisitor {
    Matrix* M;
    CellRect R;
    bool* Unknown;
    bool Visit(std::int32_t row, std::int32_t col, const Variant& v) override {
      // A null cell has no known value. It marks the evaluation as a whole, and the walk goes on.
      if (v.IsNull())
        *Unknown = true;
      if (row <= R.Row2 && col <= R.Col2)
        M->Items[static_cast<std::size_t>(row - R.Row1) * static_cast<std::size_t>(M->Cols) +
                 static_cast<std::size_t>(col - R.Col1)] = Normalised(v);
      return true;
    }
  } fill;
  fill.M = m.get();
  fill.R = r;
  fill.Unknown = FUnknown;
  FContext.VisitCells(area.Sheet, r, fill);
  return m;
}

// The lower limit of Row1 - 1 keeps the size from going negative. With 40 used rows, A1:A1048576
// becomes A1:A40, while A50:A60 ends at row 49 and so has 0 rows.
CellRect Evaluator::Clip(const Area& area) const {
  const CellAddress last = FContext.LastCell(area.Sheet);
  CellRect r = area.Rect;
  r.Row2 = std::min(r.Row2, std::max(last.Row, r.Row1 - 1));
  r.Col2 = std::min(r.Col2, std::max(last.Col, r.Col1 - 1));
  return r;
}

// A reference with several areas is not multi, so operators pass it to ScalarOf and get #VALUE!.
// An array without elements is, because its product is 0 and not 1.
bool Evaluator::IsMulti(const Value& v) const {
  if (v.What == Value::Kind::Array)
    return v.Array->Rows * v.Array->Cols != 1;
  return v.What == Value::Kind::Reference && v.Areas.size() == 1 &&
         (v.Areas[0].Rect.Rows() > 1 || v.Areas[0].Rect.Cols() > 1);
}

// Returns nullopt with error set when there is no number, and leaves error alone on success. Empty
// counts as 0, text is read by the locale's rules for numbers, dates and times, so "12%" is 0.12,
// and an error value hands on its own code.
std::optional<double> Evaluator::ToNumber(const Variant& v, CellError& error) {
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

// Errors and empty values both give empty text, so a caller that must keep errors tests for them
// first, as Arithmetic and TextArg do.
std::string Evaluator::ToText(const Variant& v) {
  switch (v.GetType()) {
  case Variant::Type::Boolean: return v.GetBoolean() ? "TRUE" : "FALSE";
  case Variant::Type::Integer:
  case Variant::Type::Number:
  case Variant::Type::DateTime: return NumberToText(v.ToDouble());
  case Variant::Type::Text: return v.GetText();
  default: return {};
  }
}

// Applies one binary operator to two single values. Concatenation and comparison come first
// because they must see text as text; the remaining operators convert both sides to numbers. When
// both sides are errors, the left one is returned.
Variant Evaluator::Arithmetic(Op op, const Variant& a, const Variant& b) {
  CellError error = CellError::Value;
  if (op == Op::Concat) {
    if (a.IsError())
      return a;
    if (b.IsError())
      return b;
    std::string text = ToText(a) + ToText(b);
    // The byte length is at least the number of code points, so the slower count runs only for
    // text that might be too long.
    if (text.size() > kMaxTextLength && CodePointOffsets(text).size() - 1 > kMaxTextLength)
      return CellError::Value;
    return text;
  }
  // Relies on the comparison operators standing together in Op, from Eq to Ge.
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
    // std::pow would give 1 for 0^0 and infinity for 0^-1; these two tests answer #NUM! and
    // #DIV/0! instead, and must stay ahead of the call.
    if (*x == 0 && *y == 0)
      return CellError::Num;
    if (*x == 0 && *y < 0)
      return CellError::Div0;
    return NumberResult(std::pow(*x, *y));
  default: return CellError::Value;
  }
}

Variant Evaluator::UnaryOp(Op op, const Variant& a) {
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

// In array mode a range or array is worked through element by element. The 0.0 is only a filler,
// as Elementwise takes two operands and the callback ignores the second.
Value Evaluator::EvalUnary(const Node& node) {
  const Value operand = Eval(ChildOf(node, 0));
  if (FArrayMode && IsMulti(operand))
    return Elementwise(operand, Variant(0.0),
                       [&](const Variant& a, const Variant&) { return UnaryOp(node.Operator, a); });
  // Unary plus leaves a reference as it is, so +A1:A3 can still serve as a range.
  if (node.Operator == Op::Plus && operand.What != Value::Kind::Scalar)
    return operand;
  return UnaryOp(node.Operator, ScalarOf(operand));
}

Value Evaluator::EvalBinary(const Node& node) {
  // Sheet1:Sheet3!B2 reads as the name Sheet1, the range operator and Sheet3!B2.
  if (node.Operator == Op::Range && ChildOf(node, 0).Kind == NodeKind::Name &&
      ChildOf(node, 1).Kind == NodeKind::Reference &&
      FRefs.Refs[static_cast<std::size_t>(TokenOf(ChildOf(node, 1)).Index)].Sheet !=
          Ref::kNoSheet) {
    const std::string_view first = FProgram.Text(TokenOf(ChildOf(node, 0)));
    // When no sheet has this name, control falls through to the ordinary range operator, and the
    // left side is evaluated as a defined name.
    if (FContext.FindSheet(first))
      return SheetSpan(first, Eval(ChildOf(node, 1)));
  }
  const Value a = Eval(ChildOf(node, 0));
  const Value b = Eval(ChildOf(node, 1));
  // The reference operators work on positions, so they branch off before ScalarOf would replace
  // the operands with cell contents.
  switch (node.Operator) {
  case Op::Range:
  case Op::Intersect:
  case Op::Union: return ReferenceOp(node.Operator, a, b);
  default: break;
  }
  if (FArrayMode && (IsMulti(a) || IsMulti(b)))
    return Elementwise(
        a, b, [&](const Variant& x, const Variant& y) { return Arithmetic(node.Operator, x, y); });
  return Arithmetic(node.Operator, ScalarOf(a), ScalarOf(b));
}

// Combines references without reading cells. An operand that is an error is passed on, the left
// one first; other values that are not references give #VALUE!. Union merely lists the areas one
// after another, repeated cells included, while range and intersection need one area on each side,
// both on the same sheet.
Value Evaluator::ReferenceOp(Op op, const Value& a, const Value& b) {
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
  // The smallest rectangle that holds both: A1:B2 with C3 gives A1:C3.
  if (op == Op::Range)
    return Value::Ref({a.Areas[0].Sheet,
                       {std::min(x.Row1, y.Row1), std::min(x.Col1, y.Col1),
                        std::max(x.Row2, y.Row2), std::max(x.Col2, y.Col2)}});
  // The overlap has the larger starts and the smaller ends: A1:C3 and B2:D4 give B2:C3. Where a
  // start passes its end there is no common cell, and the result is #NULL!.
  const CellRect r{std::max(x.Row1, y.Row1), std::max(x.Col1, y.Col1), std::min(x.Row2, y.Row2),
                   std::min(x.Col2, y.Col2)};
  if (r.Row1 > r.Row2 || r.Col1 > r.Col2)
    return Variant(CellError::Null);
  return Value::Ref({a.Areas[0].Sheet, r});
}

std::optional<double> Evaluator::NumArg(const Node& node, std::uint32_t i, CellError& error) {
  return ToNumber(ScalarArg(node, i), error);
}

std::optional<std::string> Evaluator::TextArg(const Node& node, std::uint32_t i, CellError& error) {
  const Variant v = ScalarArg(node, i);
  if (v.IsError()) {
    error = v.GetError();
    return std::nullopt;
  }
  return ToText(v);
}

// Text counts only when it spells TRUE or FALSE, in either case: the text "1" gives #VALUE!, while
// the number 1 is true.
std::optional<bool> Evaluator::BoolOf(const Variant& v, CellError& error) {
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

// Gathers the numbers of a value that is already evaluated, where CollectNumbers starts from the
// node of a call. When an error is returned, out may already hold numbers found before it.
std::optional<CellError> Evaluator::CollectNumbersOf(const Value& value, std::vector<double>& out) {
  std::optional<CellError> error;
  NumberCollector collect{&out, &error, &FContext.Settings()};
  ForEachOf(value, collect);
  return error;
}

std::optional<CellError> Evaluator::CollectNumbers(const Node& node, std::uint32_t first,
                                                   std::vector<double>& out, bool subtotal,
                                                   bool skipHidden) {
  std::optional<CellError> error;
  ForEachValue(node, first, NumberCollector{&out, &error, &FContext.Settings()}, subtotal,
               skipHidden);
  return error;
}

// Cells and directly written arguments follow different rules. Text, booleans and blanks met
// through a reference are skipped, while written in the call they are converted: a cell holding
// the text 5 adds nothing, but the argument "5" adds 5. Errors are recorded from either source,
// and the return value is false once one is recorded.
bool Evaluator::NumberCollector::operator()(const Variant& v, bool fromRef) {
  if (v.IsError()) {
    *Error = v.GetError();
    return false;
  }
  if (IsNumeric(v)) {
    Out->push_back(Num(v));
  } else if (!fromRef) {
    if (v.IsBoolean()) {
      Out->push_back(Num(v));
    } else if (v.IsText()) {
      auto n = ParseNumberText(v.GetText(), *Settings);
      if (!n) {
        *Error = CellError::Value;
        return false;
      }
      Out->push_back(*n);
    } else if (v.IsEmpty()) {
      Out->push_back(0);
    }
  }
  return true;
}

// For callers that need one plain rectangle: scalars, arrays and references with several areas
// give nullopt.
std::optional<Area> Evaluator::SingleArea(const Value& v) const {
  if (v.What != Value::Kind::Reference || v.Areas.size() != 1)
    return std::nullopt;
  return v.Areas[0];
}

// Puts arrays, scalars and ranges behind one view that GridAt reads. A range is only noted here,
// so a whole column costs nothing until its cells are asked for. A reference with several areas
// has no grid.
std::optional<Evaluator::Grid> Evaluator::GridOf(const Value& v) {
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

// Both r and c count from 0 at the grid's top-left corner; for a range they are added to its first
// row and column.
Variant Evaluator::GridAt(const Grid& g, std::int32_t r, std::int32_t c) {
  if (g.Array)
    return Normalised(g.Array->At(r, c));
  return Normalised(CellAt(g.Range->Sheet, {g.Range->Rect.Row1 + r, g.Range->Rect.Col1 + c}));
}

// The rows that can hold content. For B5:B1048576 with 40 as the last used row that is 40 - 5 + 1
// = 36, and a range that starts below the used cells gives 0. A grid held as an array counts in
// full.
std::int32_t Evaluator::UsedRows(const Grid& g) const {
  if (!g.Range)
    return g.Rows;
  const CellAddress last = FContext.LastCell(g.Range->Sheet);
  return std::clamp(last.Row - g.Range->Rect.Row1 + 1, 0, g.Rows);
}

// Cuts the columns as UsedRows cuts the rows, by the last used column of the sheet.
std::int32_t Evaluator::UsedCols(const Grid& g) const {
  if (!g.Range)
    return g.Cols;
  const CellAddress last = FContext.LastCell(g.Range->Sheet);
  return std::clamp(last.Col - g.Range->Rect.Col1 + 1, 0, g.Cols);
}

// Handlers receive the node and not evaluated arguments, so each can decide what to evaluate and
// whether to keep a reference as a reference. The index is tested for a negative value before the
// cast, because such a function has no entry in Fn.
Value Evaluator::EvalFunction(const Node& node) {
  const Token& token = TokenOf(node);
  if (token.Index < 0)
    return Beyond();
  switch (static_cast<Fn>(token.Index)) {
  case Fn::Sum: return FnSum(node);
  case Fn::Count: return FnCount(node);
  case Fn::CountA: return FnCountA(node);
  case Fn::CountBlank: return FnCountBlank(node);
  case Fn::Average: return FnAverage(node);
  case Fn::Min: return FnMin(node);
  case Fn::Max: return FnMax(node);
  case Fn::Product: return FnProduct(node);
  // Functions that differ in one respect share a handler, and the difference is passed as an
  // argument.
  case Fn::Round: return FnRound(node, RoundMode::Nearest);
  case Fn::RoundUp: return FnRound(node, RoundMode::Up);
  case Fn::RoundDown: return FnRound(node, RoundMode::Down);
  case Fn::Int: return FnInt(node);
  case Fn::Abs: return FnAbs(node);
  case Fn::Mod: return FnMod(node);
  case Fn::Sqrt: return FnSqrt(node);
  case Fn::Power: return FnPower(node);
  case Fn::If: return FnIf(node);
  case Fn::IfError: return FnIfError(node);
  case Fn::And: return FnLogical(node, true);
  case Fn::Or: return FnLogical(node, false);
  case Fn::Not: return FnNot(node);
  case Fn::True: return FnTrue(node);
  case Fn::False: return FnFalse(node);
  case Fn::IsBlank: return FnIsBlank(node);
  case Fn::IsNumber: return FnIsNumber(node);
  case Fn::IsText: return FnIsText(node);
  case Fn::IsError: return FnIsError(node);
  case Fn::IsErr: return FnIsErr(node);
  case Fn::IsNA: return FnIsNA(node);
  case Fn::IsLogical: return FnIsLogical(node);
  case Fn::NA: return FnNA(node);
  case Fn::Concatenate: return FnConcatenate(node);
  case Fn::Left: return FnLeftRight(node, true);
  case Fn::Right: return FnLeftRight(node, false);
  case Fn::Mid: return FnMid(node);
  case Fn::Len: return FnLen(node);
  case Fn::Upper: return FnUpper(node);
  case Fn::Lower: return FnLower(node);
  case Fn::Proper: return FnProper(node);
  case Fn::Trim: return FnTrim(node);
  case Fn::Text: return FnText(node);
  case Fn::Value: return FnValue(node);
  case Fn::Find: return FnFind(node, false);
  case Fn::Search: return FnFind(node, true);
  case Fn::Substitute: return FnSubstitute(node);
  case Fn::Rept: return FnRept(node);
  case Fn::Exact: return FnExact(node);
  case Fn::Char: return FnChar(node);
  case Fn::Code: return FnCode(node);
  case Fn::N: return FnN(node);
  case Fn::T: return FnT(node);
  case Fn::Date: return FnDate(node);
  case Fn::Time: return FnTime(node);
  case Fn::Today: return FnToday(node);
  case Fn::Now: return FnNow(node);
  case Fn::Year: return FnDatePart(node, Fn::Year);
  case Fn::Month: return FnDatePart(node, Fn::Month);
  case Fn::Day: return FnDatePart(node, Fn::Day);
  case Fn::Hour: return FnDatePart(node, Fn::Hour);
  case Fn::Minute: return FnDatePart(node, Fn::Minute);
  case Fn::Second: return FnDatePart(node, Fn::Second);
  case Fn::Weekday: return FnDatePart(node, Fn::Weekday);
  // The last flag separates SUMIF and its kind from SUMIFS and its kind, which take several
  // conditions and expect the summed range first.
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
  case Fn::Choose: return FnChoose(node);
  case Fn::Row: return RowOrColumn(node, true);
  case Fn::Column: return RowOrColumn(node, false);
  case Fn::Rows: return RowsOrColumns(node, true);
  case Fn::Columns: return RowsOrColumns(node, false);
  case Fn::Subtotal: return FnSubtotal(node);
  case Fn::Pi: return FnPi(node);
  case Fn::Sign: return FnSign(node);
  case Fn::Trunc: return FnTrunc(node);
  case Fn::Floor: return FnFloor(node);
  case Fn::Ceiling: return FnCeiling(node);
  case Fn::Exp: return FnExp(node);
  case Fn::Ln: return FnLn(node);
  case Fn::Log10: return FnLog10(node);
  case Fn::Log: return FnLog(node);
  case Fn::Hyperlink: return FnHyperlink(node);
  case Fn::Fixed: return FnFixed(node);
  case Fn::AverageIfs: return ConditionalAggregate(node, IfKind::Average, true);
  case Fn::Large: return FnLargeSmall(node, true);
  case Fn::Small: return FnLargeSmall(node, false);
  case Fn::Rank: return FnRank(node);
  case Fn::Median: return FnMedian(node);
  case Fn::StDev: return FnSampleStatistic(node, SubtotalFunction::StDev);
  case Fn::StDevP: return FnSampleStatistic(node, SubtotalFunction::StDevP);
  case Fn::Var: return FnSampleStatistic(node, SubtotalFunction::Var);
  case Fn::VarP: return FnSampleStatistic(node, SubtotalFunction::VarP);
  case Fn::EDate: return FnMonthShift(node, false);
  case Fn::EOMonth: return FnMonthShift(node, true);
  case Fn::NetworkDays: return FnNetworkDays(node);
  case Fn::WeekNum: return FnWeekNum(node, false);
  case Fn::DateDif: return FnDateDif(node);
  case Fn::DateValue: return FnDateTimeValue(node, true);
  case Fn::TimeValue: return FnDateTimeValue(node, false);
  case Fn::Indirect: return FnIndirect(node);
  case Fn::Offset: return FnOffset(node);
  case Fn::Concat: return FnConcat(node);
  case Fn::TextJoin: return FnTextJoin(node);
  case Fn::Ifs: return FnIfs(node);
  case Fn::Switch: return FnSwitch(node);
  case Fn::IfNA: return FnIfNA(node);
  case Fn::MaxIfs: return ConditionalAggregate(node, IfKind::Max, true);
  case Fn::MinIfs: return ConditionalAggregate(node, IfKind::Min, true);
  // The newer dotted names, such as RANK.EQ and STDEV.S, reuse the handlers of the older ones, so
  // a change to a handler affects both.
  case Fn::RankEq: return FnRank(node);
  case Fn::StDevS: return FnSampleStatistic(node, SubtotalFunction::StDev);
  case Fn::StDevPDot: return FnSampleStatistic(node, SubtotalFunction::StDevP);
  case Fn::VarS: return FnSampleStatistic(node, SubtotalFunction::Var);
  case Fn::VarPDot: return FnSampleStatistic(node, SubtotalFunction::VarP);
  case Fn::IsoWeekNum: return FnWeekNum(node, true);
  case Fn::Days: return FnDays(node);
  case Fn::XLookup: return FnXLookup(node);
  }
  // Reached only by an index without a case above. A function added to Fn needs its own case, or
  // it evaluates to #NAME?.
  return Variant(CellError::Name);
}

} // namespace detail

using detail::Access;
using detail::Evaluator;
using detail::Program;

// Besides an ordinary value there are three outcomes: empty for a formula without a program, null
// when the formula was not parsed or depends on something unknown, and 0 when the result is empty,
// so =A1 gives 0 for a blank A1.
Variant Evaluate(const Formula& formula, EvalContext& context) {
  const Program* program = Access::ProgramOf(formula);
  if (!program)
    return Variant();
  if (program->Unparsed)
    return Variant::MakeNull();
  Evaluator evaluator(formula, context);
  // ScalarOf may still read a cell when the formula ends in a reference, so the unknown flag is
  // looked at only after it.
  Variant result = evaluator.ScalarOf(evaluator.Run());
  if (evaluator.Unknown())
    return Variant::MakeNull();
  if (result.IsEmpty())
    return 0.0;
  return result;
}

} // namespace tabulon::spreadsheet::formula
