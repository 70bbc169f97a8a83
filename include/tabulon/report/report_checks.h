// The template rules of template_scan.h applied to a component's open workbook: the one
// checked fill that the command line (fill, preview, batch, check) and the Python module
// run, so that all of them warn and fail alike; the default NOWDATE and NOWTIME values;
// and the file formats a filled workbook is saved in, by name.
#pragma once

#include "tabulon/util/export.h"

#include <functional>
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

/// FillChecked of template_scan.h on the component's open workbook, with the datasets
/// of its list: `parse` fills (xParse when none is given).
TABULON_API void FillChecked(TTabulon& report, TKdFillRules rules,
                             const std::function<void(const std::string&)>& warn,
                             const std::vector<std::string>& warnings,
                             const std::function<void()>& parse = {});

/// Adds NOWDATE and NOWTIME (the current local date in the report's date form,
/// FormatSettings::ReportDateFormat, and the time in the locale's) to the component's
/// custom values, each unless `given` holds a line of that name.
TABULON_API void AddNowValues(TTabulon& report, const std::vector<std::string>& given);

/// The file format code of Workbook::SaveAs for a report format name ("xlsx", "xlsm",
/// "pdf", "ods", "xls", any case); false for another name. PDF, .ods and .xls go through
/// LibreOffice where it is installed.
TABULON_API bool ReportFileFormat(const std::string& name, int& fileFormat);

} // namespace tabulon
