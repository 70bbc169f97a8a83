// What a filled report left behind that its host should hear of: the template rules of
// template_scan.h applied to a component's open workbook, and their warning texts; and
// the file formats a filled workbook is saved in, by name. The command line and the Python module
// word their warnings and errors from these, so that both say the same.
#pragma once

#include "tabulon/util/export.h"

#include <string>
#include <vector>

#include "tabulon/report/tabulon.h"
#include "tabulon/template/template_scan.h"

namespace tabulon {

/// The processed sheets of the component's open workbook, with its marks.
TABULON_API TKdTemplateView TemplateView(TTabulon& report);

/// Every tag of the processed sheets of the open (not yet filled) template, sheet by sheet
/// in reading order, then the blocks of the sheet's data-pool boxes.
TABULON_API std::vector<TKdTemplateTag> TemplateTags(TTabulon& report);

/// The tags (prefix to postfix) left in the cells of the processed sheets of the open
/// workbook, sheet by sheet in reading order.
TABULON_API std::vector<TKdLeftTag> TagsLeft(TTabulon& report);

/// The names of the custom value lines ("NAME=VALUE") that name no tag of the processed
/// sheets, neither in a cell nor in a data-pool box.
TABULON_API std::vector<std::string> UnmatchedValues(TTabulon& report,
                                                     const std::vector<std::string>& lines);

/// The warnings for the datasets of the component's list that no tag of the processed
/// sheets names, neither in a cell (<#NAME.FIELD>, <#table:NAME>) nor in a data-pool box:
/// "the dataset ORDERS is used by no tag of the template".
TABULON_API std::vector<std::string> UnusedDatasetWarnings(TTabulon& report);

/// The error of a strict run that gave warnings: "the report has 2 warnings (strict):
/// FIRST; ...".
TABULON_API std::string StrictMessage(const std::vector<std::string>& warnings);

/// The warnings for tags left: "tag left: Sheet1!B4 <#X>" for the first 20, then
/// "N more tags left (M in all)".
TABULON_API std::vector<std::string> LeftTagWarnings(const std::vector<TKdLeftTag>& left);

/// The error for tags left where none may be: "2 tags were left unresolved: Sheet1!B4
/// <#X>, Sheet1!C4 <#Y>" (the first three, then ", ...").
TABULON_API std::string UnresolvedTagsMessage(const std::vector<TKdLeftTag>& left);

/// Adds NOWDATE and NOWTIME (the current local date in the report's date form,
/// FormatSettings::ReportDateFormat, and the time in the locale's) to the component's
/// custom values, each unless `given` holds a line of that name.
TABULON_API void AddNowValues(TTabulon& report, const std::vector<std::string>& given);

/// The file format code of Workbook::SaveAs for a report format name ("xlsx", "xlsm",
/// "pdf", "ods", "xls", any case); false for another name. PDF, .ods and .xls go through
/// LibreOffice where it is installed.
TABULON_API bool ReportFileFormat(const std::string& name, int& fileFormat);

} // namespace tabulon
