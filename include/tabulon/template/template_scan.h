// The template rules that the tools around a fill share with it, so that a check, a
// warning and the fill itself read a template the same way: the tags a sheet holds and
// what each is, and the custom values and datasets that no tag names. They read the
// template's workbook as it stands (before the fill: what it will read; after: what it
// left) through the object model.
#pragma once

#include "tabulon/util/export.h"

#include <string>
#include <vector>

#include "tabulon/automation/object_model.h"
#include "tabulon/data/report_settings.h"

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

/// A tag of a template as a fill will read it: where it stands and what it is.
struct TABULON_API TKdTemplateTag {
  std::string Sheet;
  std::string Cell;
  std::string Text;
  /// "value" (a custom value), "field", "aggregate" (a field in SUM( ) or COUNT( )),
  /// "table", "table end", "block" (<#each:DS>), "block end", "group" (<#group:DS.F>),
  /// "group end", "condition" (an %IF block), "split", "pool block" (a query or
  /// statement block of a data-pool box; Cell is the box's name).
  std::string Kind;
  /// The dataset a field, aggregate, table or query block names; empty for the others.
  std::string Dataset;
  /// A field's, aggregate's or group's field; a custom value's name; a query block's SQL.
  std::string Name;
  /// For a table, the row of its template row (below the tag); for a block or group, its
  /// first row (below the start tag); 0 for the others.
  int TemplateRow = 0;
  /// For a block or group, its last row (above its end tag in the same column); 0 for
  /// the others and for a block whose end is missing.
  int LastRow = 0;
};

/// Every tag of the view's sheets, sheet by sheet in reading order, then the blocks of the
/// sheet's data-pool boxes.
TABULON_API std::vector<TKdTemplateTag> TemplateTags(const TKdTemplateView& view);

/// The tags (prefix to postfix) in the cells of the view's sheets, sheet by sheet in
/// reading order.
TABULON_API std::vector<TKdLeftTag> TagsLeft(const TKdTemplateView& view);

/// The names of the custom value lines ("NAME=VALUE") that name no tag of the view's
/// sheets, neither in a cell nor in a data-pool box.
TABULON_API std::vector<std::string> UnmatchedValues(const TKdTemplateView& view,
                                                     const std::vector<std::string>& lines);

/// The dataset names that no tag of the view's sheets names, neither in a cell
/// (<#NAME.FIELD>, <#table:NAME>) nor in a data-pool box (<#NAME.FIELD>, <REPFOR:NAME>).
TABULON_API std::vector<std::string> UnusedDatasets(const TKdTemplateView& view,
                                                    const std::vector<std::string>& names);

} // namespace tabulon
