// Formulas that name a sheet which took another name, as when a sheet is copied and the
// references to it are to follow the copy.
#include "spreadsheet/formula/formula.h"
#include "spreadsheet/formula/formula_internal.h"

namespace tabulon::spreadsheet::formula {

using detail::Access;
using detail::Program;

// Replaces a sheet's name in a formula, or in formula text by parsing, renaming and printing it.
// Names are matched with SameSheetName, and external sheets are passed over. The program is copied
// before the change, so other holders of the old one are unaffected, while the reference list is
// shared because references point to sheets by index.
Formula RenameSheet(const Formula& formula, std::string_view from, std::string_view to) {
  const Program* program = Access::ProgramOf(formula);
  if (program == nullptr || program->Unparsed || !formula.HasSheetReferences()) {
    return formula;
  }
  bool named = false;
  for (const detail::SheetName& sheet : program->Sheets) {
    named = named || (!sheet.External && detail::SameSheetName(sheet.Name, from));
  }
  if (!named) {
    return formula;
  }
  auto renamed = std::make_shared<Program>(*program);
  for (detail::SheetName& sheet : renamed->Sheets) {
    if (!sheet.External && detail::SameSheetName(sheet.Name, from)) {
      sheet.Name = std::string(to);
      sheet.Written = QuoteSheetName(to);
    }
  }
  return Access::Make(std::move(renamed), Access::RefsPtr(formula));
}

std::string RenameSheetInText(std::string_view text, std::string_view from, std::string_view to) {
  Formula formula;
  try {
    formula = Parse(text);
  } catch (const FormulaError&) {
    return std::string(text);
  }
  const Formula renamed = RenameSheet(formula, from, to);
  // RenameSheet returns the same formula when nothing matches, so the caller's text comes back
  // exactly as given, not reprinted.
  if (renamed.SameAs(formula)) {
    return std::string(text);
  }
  const CellAddress anchor{};
  // PrintBody leaves out "=", so it is put back only if the input had one.
  return Access::ProgramOf(formula)->HadEquals ? "=" + PrintBody(renamed, anchor)
                                               : PrintBody(renamed, anchor);
}

} // namespace tabulon::spreadsheet::formula
