// Reading the data-pool text boxes of the current sheet; each box is deleted once read,
// so the finished report does not show it. And the pool text as the steps fill it: the
// template's own text apart from the values the steps put in, so that no later step
// searches a value. Includes nothing from report/ or spreadsheet/.
#pragma once

#include <string>
#include <vector>

#include "tabulon/util/sql_statement.h"

namespace tabulon::tmpl {

/// One piece of pool text: template text, which the steps search, or a value that a step
/// put in, which no step searches again.
struct TPoolPiece {
  enum class Kind { Template, Value, Quoted };
  Kind Type = Kind::Template;
  /// Template text; a value as a plain tag puts it in; a quoted value's quoted literal.
  std::string Text;
  /// Quoted with the single quotation mark: the value may go to the database as Param.
  bool Bindable = false;
  SqlParameter Param;
};

/// The pool text of a sheet as the steps fill it. Pieces keep the order of the text.
struct TPoolText {
  std::vector<TPoolPiece> Pieces;

  TPoolText() = default;
  /// Text that is all template.
  explicit TPoolText(std::string templateText);
  /// The text as a host sees it: values and quoted literals in place.
  std::string Text() const;
};

struct TSheetContext;

/// The joined text of the sheet's DATAPOOL, DATAPOOL0 ... DATAPOOL8 text boxes.
std::string GetPoolText(TSheetContext& cx);
/// The text of the first shape named `Name` (upper case), which is then deleted; empty
/// when there is none or reading fails.
std::string xGetPoolText(TSheetContext& cx, const std::string& Name) noexcept;

} // namespace tabulon::tmpl
