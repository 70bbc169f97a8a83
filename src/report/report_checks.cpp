// The tags a run left, the custom values that matched nothing, their warning texts, the
// default date and time values and the save formats by name.
#include "tabulon/report/report_checks.h"

#include <algorithm>

#include "tabulon/automation/constants.h"
#include "tabulon/data/format_settings.h"
#include "tabulon/data/text_format.h"
#include "tabulon/template/pool_boxes.h"
#include "tabulon/util/datetime.h"
#include "tabulon/util/strings.h"

namespace tabulon {

namespace {

// Limits the checks to the sheets a run handles: 5 sheets with MaxSheets 3 give 3. The template
// workbook must be open, since it is dereferenced.
int ProcessedSheets(TTabulon& report) {
  return std::min(report.WorkBookTmpl->Worksheets()->Count(), report.MaxSheets());
}

// Compares the text before the first '=' without regard to case. "nowdate=" counts as a value for
// NOWDATE although it is empty; a line without '=' never counts.
bool HasValue(const std::vector<std::string>& lines, const std::string& name) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    const std::size_t eq = line.find('=');
    return eq != std::string::npos && SameText(line.substr(0, eq), name);
  });
}

} // namespace

TKdTemplateView TemplateView(TTabulon& report) {
  return {report.WorkBookTmpl, ProcessedSheets(report), report.Marks()};
}

std::vector<std::string> UnmatchedValues(TTabulon& report, const std::vector<std::string>& lines) {
  return UnmatchedValues(TemplateView(report), lines);
}

std::vector<TKdTemplateTag> TemplateTags(TTabulon& report) {
  return TemplateTags(TemplateView(report));
}

std::vector<TKdLeftTag> TagsLeft(TTabulon& report) {
  return TagsLeft(TemplateView(report));
}

// `rules` is taken by value, so the dataset names added here do not reach the caller's copy. The
// view is built before the parse runs, so its sheet count is the one from before the fill. An
// empty `parse` means the report's own xParse.
void FillChecked(TTabulon& report, TKdFillRules rules,
                 const std::function<void(const std::string&)>& warn,
                 const std::vector<std::string>& warnings, const std::function<void()>& parse) {
  for (int k = 0; k < report.DataSetList().Count(); ++k)
    rules.Datasets.push_back(report.DataSetList().GetDsItem(k).DSName());
  FillChecked(
      TemplateView(report), rules, parse ? parse : [&report] { report.xParse(); }, warn, warnings);
}

void AddNowValues(TTabulon& report, const std::vector<std::string>& given) {
  const FormatSettings settings = FormatSettings::FromLocale();
  // Read once for both values, so that date and time cannot fall on different sides of midnight. A
  // value in `given` keeps its default from being added.
  const TDateTime now = Now();
  if (!HasValue(given, "NOWDATE"))
    report.CustTagValues().Add("NOWDATE=" +
                               FormatDateTime(settings.ReportDateFormat, now, settings));
  if (!HasValue(given, "NOWTIME"))
    report.CustTagValues().Add("NOWTIME=" + TimeToStr(now, settings));
}

// Case does not matter, but a leading dot does: "PDF" is found, ".pdf" is not. For an unknown name
// `fileFormat` keeps its old value, so check the result first.
bool ReportFileFormat(const std::string& name, int& fileFormat) {
  static constexpr struct {
    const char* Name;
    int Code;
  } formats[] = {
      {"xlsx", automation::xlOpenXMLWorkbook},
      {"xlsm", automation::xlOpenXMLWorkbookMacroEnabled},
      {"pdf", automation::xlPDF},
      {"ods", automation::xlOpenDocumentSpreadsheet},
      {"xls", automation::xlExcel8},
  };
  for (const auto& f : formats) {
    if (SameText(name, f.Name)) {
      fileFormat = f.Code;
      return true;
    }
  }
  return false;
}

} // namespace tabulon
