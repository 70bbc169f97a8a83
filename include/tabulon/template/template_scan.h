// The template rules that the tools around a fill share with it, so that a check, a
// warning and the fill itself read a template the same way: the tags a sheet holds and
// what each is, and the custom values and datasets that no tag names. They read the
// template's workbook as it stands (before the fill: what it will read; after: what it
// left) through the object model.
#pragma once

#include "tabulon/util/export.h"

#include <functional>
#include <string>
#include <vector>

#include "tabulon/automation/object_model.h"
#include "tabulon/data/report_settings.h"
#include "tabulon/util/error.h"

namespace tabulon {

/// The sheets a fill processes: the first `Sheets` of `Book`, with the tag marks.
struct TABULON_API TKdTemplateView {
  automation::WorkbookPtr Book;
  int Sheets = 0;
  TKdMarks Marks;
};

/// A tag left in a processed sheet: the sheet, the cell's address ("B4") and the tag's text.
struct TABULON_API TKdLeftTag {
  std::string Sheet;
  std::string Cell;
  std::string Text;
};

/// A column of a table's template row: its cell ("B4") and what it holds (a field's name,
/// a starred formula, text to copy down).
struct TABULON_API TKdTableColumn {
  std::string Cell;
  std::string Text;
};

/// A tag of a template as a fill will read it: where it stands and what it is.
struct TABULON_API TKdTemplateTag {
  std::string Sheet;
  std::string Cell;
  std::string Text;
  /// "value" (a custom value), "field", "aggregate" (a field in SUM( ) or COUNT( )),
  /// "table", "table end", "columns", "columns end", "block" (<#each:DS>), "block end",
  /// "group" (<#group:DS.F>), "group end", "condition" (an %IF block), "split", "pool
  /// block" (a query or statement block of a data-pool box; Cell is the box's name).
  std::string Kind;
  /// The dataset a field, aggregate, table, columns or query block names; empty for the
  /// others.
  std::string Dataset;
  /// A field's, aggregate's or group's field; a custom value's name; a query block's SQL.
  std::string Name;
  /// For a table, the row of its template row (below the tag); for a block or group, its
  /// first row (below the start tag); 0 for the others.
  int TemplateRow = 0;
  /// For a table, the cells of its template row that hold something, from the tag's
  /// column to its end tag's (or the sheet's last used column), left to right.
  std::vector<TKdTableColumn> Columns;
  /// For a block or group, its last row (above its end tag in the same column); 0 for
  /// the others and for a block whose end is missing.
  int LastRow = 0;
};

/// Every tag of the view's sheets, sheet by sheet in reading order, then the blocks of the
/// sheet's data-pool boxes, each told apart by the forms the fill's steps look for. A
/// sheet with a table is activated to read the table's columns, as the fill activates it.
TABULON_API std::vector<TKdTemplateTag> TemplateTags(const TKdTemplateView& view);

/// What a template needs from whoever fills it, each name once, in the order first named.
struct TABULON_API TKdTemplateNeeds {
  /// The datasets the tags name (upper case), leaving out the results of the template's
  /// own query blocks.
  std::vector<std::string> Datasets;
  /// The custom values the tags name, leaving out NOWDATE and NOWTIME, which the tools
  /// give unless told otherwise.
  std::vector<std::string> Values;
};

/// The needs of the tags TemplateTags found.
TABULON_API TKdTemplateNeeds TemplateNeeds(const std::vector<TKdTemplateTag>& tags);

/// The tags (prefix to postfix) in the cells of the view's sheets, sheet by sheet in
/// reading order.
TABULON_API std::vector<TKdLeftTag> TagsLeft(const TKdTemplateView& view);

/// The names of the custom value lines ("NAME=VALUE") that name no tag of the view's
/// sheets, neither in a cell nor in a data-pool box.
TABULON_API std::vector<std::string> UnmatchedValues(const TKdTemplateView& view,
                                                     const std::vector<std::string>& lines);

/// The dataset names that no tag of the view's sheets names, neither in a cell
/// (<#NAME.FIELD>, <#table:NAME>, <#columns:NAME>) nor in a data-pool box (<#NAME.FIELD>,
/// <REPFOR:NAME>).
TABULON_API std::vector<std::string> UnusedDatasets(const TKdTemplateView& view,
                                                    const std::vector<std::string>& names);

/// What a fill does with what it went past: the rules a tool around the component applies
/// to every fill, whichever tool it is.
struct TABULON_API TKdFillRules {
  /// What becomes of the tags no step filled: kept (a warning each), removed (the host
  /// empties them), or an error.
  enum class TagsLeft { Keep, Remove, Error };
  /// The custom value lines ("NAME=VALUE") the user gave, each to match a tag.
  std::vector<std::string> GivenValues;
  /// The names of the datasets the user gave, each to be used by a tag.
  std::vector<std::string> Datasets;
  TagsLeft Unresolved = TagsLeft::Keep;
  /// Any warning fails the fill.
  bool Strict = false;
};

/// Raised by FillChecked for a template that filled against the rules: tags left where
/// none may be, or a warning under Strict.
class TABULON_API TemplateRuleError : public Error {
public:
  using Error::Error;
};

/// A fill under the rules: warns through `warn` of the custom values and datasets no tag
/// names, runs `fill`, then warns of the tags left ("tag left: Sheet1!B4 <#X>") or, with
/// TagsLeft::Error, raises "N tags were left unresolved: ..."; under Strict, raises "the
/// report has N warnings (strict): ..." when `warnings` (the list `warn` adds to, with the
/// warnings given before and during the fill) is not empty. Errors of `fill` pass
/// unchanged.
TABULON_API void FillChecked(const TKdTemplateView& view, const TKdFillRules& rules,
                             const std::function<void()>& fill,
                             const std::function<void(const std::string&)>& warn,
                             const std::vector<std::string>& warnings);

/// The error of a strict run that gave warnings: "the report has 2 warnings (strict):
/// FIRST; ...".
TABULON_API std::string StrictMessage(const std::vector<std::string>& warnings);

/// The warnings for tags left: "tag left: Sheet1!B4 <#X>" for the first 20, then
/// "N more tags left (M in all)".
TABULON_API std::vector<std::string> LeftTagWarnings(const std::vector<TKdLeftTag>& left);

/// The error for tags left where none may be: "2 tags were left unresolved: Sheet1!B4
/// <#X>, Sheet1!C4 <#Y>" (the first three, then ", ...").
TABULON_API std::string UnresolvedTagsMessage(const std::vector<TKdLeftTag>& left);

} // namespace tabulon
