// A1 text of parsed formulas, and their references resolved at a cell.
#include "spreadsheet/formula/formula_internal.h"
#include "spreadsheet/formula/function_table.h"

namespace tabulon::spreadsheet::formula {

using namespace detail;

namespace {

// Writes a parsed formula back as A1 text for a given cell and resolves its references there.
// PrintBody gives the file form without "=", and Print gives the form with "=". Both go through
// AppendTokens, which copies token text from the program but builds each reference anew with
// AppendRef, so the same tokens can print differently at another cell. An absolute coordinate is
// stored as itself and a relative one as an offset: at row 5, relative -2 prints "3" and absolute
// 3 prints "$3".
void AppendRow(std::string& out, std::int32_t value, bool absolute, std::int32_t base) {
  if (absolute)
    out += '$';
  out += std::to_string(absolute ? value : base + value);
}

void AppendCol(std::string& out, std::int32_t value, bool absolute, std::int32_t base) {
  if (absolute)
    out += '$';
  out += ColumnLetters(absolute ? value : base + value);
}

// Whole-row references are checked by their rows alone and whole-column ones by their columns
// alone, as the other axis has no coordinate of its own to leave the sheet. Other kinds need both
// corners valid.
bool OnSheet(const Ref& ref, CellAddress at) {
  const CellRect rect = ResolveRef(ref, at);
  switch (ref.Kind) {
  case RefKind::Rows: return rect.Row1 >= 1 && rect.Row2 <= kMaxRows;
  case RefKind::Columns: return rect.Col1 >= 1 && rect.Col2 <= kMaxColumns;
  case RefKind::Invalid: return false;
  default: return IsValidCell(rect.Row1, rect.Col1) && IsValidCell(rect.Row2, rect.Col2);
  }
}

// Corners in order, each with its own "$" (a range filled past a fixed corner turns).
void AppendRef(std::string& out, const Program& program, const Ref& ref, CellAddress at) {
  if (ref.Sheet != Ref::kNoSheet) {
    out += program.Sheets[ref.Sheet].Written;
    out += '!';
  }
  // Tested after the sheet prefix is out, so a reference moved off its sheet still names it, as in
  // "Data!#REF!". One bad corner turns the whole reference into #REF!.
  if (!OnSheet(ref, at)) {
    out += "#REF!";
    return;
  }
  const bool r1 = ref.Abs & Ref::kRow1Abs, c1 = ref.Abs & Ref::kCol1Abs;
  const bool r2 = ref.Abs & Ref::kRow2Abs, c2 = ref.Abs & Ref::kCol2Abs;
  // Corners can be compared only once both are real positions, since an absolute value and a
  // relative offset are on different scales.
  auto rowOf = [&](std::int32_t v, bool a) { return a ? v : at.Row + v; };
  auto colOf = [&](std::int32_t v, bool a) { return a ? v : at.Col + v; };
  switch (ref.Kind) {
  case RefKind::Cell:
    AppendCol(out, ref.Col1, c1, at.Col);
    AppendRow(out, ref.Row1, r1, at.Row);
    break;
  case RefKind::Area: {
    // Rows and columns swap independently, and each "$" travels with its coordinate. With rows $5
    // and offset 0 printed at row 3, 5 > 3 swaps them, giving for example "A3:A$5".
    const bool swapRows = rowOf(ref.Row1, r1) > rowOf(ref.Row2, r2);
    const bool swapCols = colOf(ref.Col1, c1) > colOf(ref.Col2, c2);
    AppendCol(out, swapCols ? ref.Col2 : ref.Col1, swapCols ? c2 : c1, at.Col);
    AppendRow(out, swapRows ? ref.Row2 : ref.Row1, swapRows ? r2 : r1, at.Row);
    out += ':';
    AppendCol(out, swapCols ? ref.Col1 : ref.Col2, swapCols ? c1 : c2, at.Col);
    AppendRow(out, swapRows ? ref.Row1 : ref.Row2, swapRows ? r1 : r2, at.Row);
    break;
  }
  case RefKind::Rows: {
    const bool swap = rowOf(ref.Row1, r1) > rowOf(ref.Row2, r2);
    AppendRow(out, swap ? ref.Row2 : ref.Row1, swap ? r2 : r1, at.Row);
    out += ':';
    AppendRow(out, swap ? ref.Row1 : ref.Row2, swap ? r1 : r2, at.Row);
    break;
  }
  case RefKind::Columns: {
    const bool swap = colOf(ref.Col1, c1) > colOf(ref.Col2, c2);
    AppendCol(out, swap ? ref.Col2 : ref.Col1, swap ? c2 : c1, at.Col);
    out += ':';
    AppendCol(out, swap ? ref.Col1 : ref.Col2, swap ? c1 : c2, at.Col);
    break;
  }
  case RefKind::Invalid: out += "#REF!"; break;
  }
}

void AppendTokens(std::string& out, const Program& program, const RefList& refs, CellAddress at,
                  bool fileForm) {
  for (const Token& token : program.Tokens) {
    if (token.Kind == TokenKind::Reference) {
      // The token's index selects from the formula's own reference list, not the program, so the
      // two must belong together.
      AppendRef(out, program, refs.Refs[static_cast<std::size_t>(token.Index)], at);
      continue;
    }
    const std::string_view text = program.Text(token);
    // Only the file form adds the prefix, and only to a known function marked Future. Text that
    // already starts with an underscore is left alone so that it isn't prefixed twice.
    if (fileForm && token.Kind == TokenKind::Function && token.Index >= 0 &&
        FunctionAt(token.Index).Future && !text.starts_with('_'))
      out += kFutureFunctionPrefix;
    out += text;
  }
}

} // namespace

std::string PrintBody(const Formula& formula, CellAddress at) {
  const Program* program = Access::ProgramOf(formula);
  if (!program)
    return {};
  // An unparsed formula returns its kept text, whatever the cell. This must come before the
  // reference list is dereferenced.
  if (program->Unparsed) {
    std::string_view text = program->UnparsedText;
    if (!text.empty() && text[0] == '=')
      text.remove_prefix(1);
    return std::string(text);
  }
  const RefList& refs = *Access::RefsOf(formula);
  std::string out;
  // Eight characters per reference is only a guess to save reallocations; longer text still fits.
  out.reserve(program->Pool.size() + 8 * refs.Refs.size());
  AppendTokens(out, *program, refs, at, true);
  return out;
}

std::string Print(const Formula& formula, CellAddress at) {
  const Program* program = Access::ProgramOf(formula);
  if (!program)
    return {};
  if (program->Unparsed) {
    if (!program->UnparsedText.empty() && program->UnparsedText[0] == '=')
      return program->UnparsedText;
    return "=" + program->UnparsedText;
  }
  const RefList& refs = *Access::RefsOf(formula);
  std::string out = "=";
  out.reserve(program->Pool.size() + 8 * refs.Refs.size() + 1);
  AppendTokens(out, *program, refs, at, false);
  return out;
}

// Gives one item per stored reference, in order and with repeats kept. One that is off the sheet
// stays in the list with Valid false and its Rect untouched. Formulas without a program or left
// unparsed give an empty list.
std::vector<FormulaReference> References(const Formula& formula, CellAddress at) {
  std::vector<FormulaReference> result;
  const Program* program = Access::ProgramOf(formula);
  if (!program || program->Unparsed)
    return result;
  for (const Ref& ref : Access::RefsOf(formula)->Refs) {
    FormulaReference item;
    if (ref.Sheet != Ref::kNoSheet)
      item.Sheet = program->Sheets[ref.Sheet].Name;
    item.Valid = OnSheet(ref, at);
    if (item.Valid)
      item.Rect = ResolveRef(ref, at);
    result.push_back(std::move(item));
  }
  return result;
}

} // namespace tabulon::spreadsheet::formula
