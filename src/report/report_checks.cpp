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

// How many tags left the warnings list before they give only their count.
constexpr std::size_t ListedTags = 20;

int ProcessedSheets(TTabulon& report) {
  return std::min(report.WorkBookTmpl->Worksheets()->Count(), report.MaxSheets());
}

std::string Quoted(const TKdLeftTag& tag) {
  return tag.Sheet + "!" + tag.Cell + " " + tag.Text;
}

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

std::vector<std::string> UnusedDatasetWarnings(TTabulon& report) {
  std::vector<std::string> names;
  for (int k = 0; k < report.DataSetList().Count(); ++k)
    names.push_back(report.DataSetList().GetDsItem(k).DSName());
  std::vector<std::string> warnings;
  for (const std::string& name : UnusedDatasets(TemplateView(report), names))
    warnings.push_back("the dataset " + name + " is used by no tag of the template");
  return warnings;
}

std::string StrictMessage(const std::vector<std::string>& warnings) {
  std::string text = "the report has " + std::to_string(warnings.size()) + " warning" +
                     (warnings.size() == 1 ? "" : "s") + " (strict): " + warnings.front();
  if (warnings.size() > 1)
    text += "; ...";
  return text;
}

std::vector<TKdTemplateTag> TemplateTags(TTabulon& report) {
  return TemplateTags(TemplateView(report));
}

std::vector<TKdLeftTag> TagsLeft(TTabulon& report) {
  return TagsLeft(TemplateView(report));
}

std::vector<std::string> LeftTagWarnings(const std::vector<TKdLeftTag>& left) {
  std::vector<std::string> warnings;
  for (std::size_t i = 0; i < left.size() && i < ListedTags; ++i)
    warnings.push_back("tag left: " + Quoted(left[i]));
  if (left.size() > ListedTags)
    warnings.push_back(std::to_string(left.size() - ListedTags) + " more tags left (" +
                       std::to_string(left.size()) + " in all)");
  return warnings;
}

std::string UnresolvedTagsMessage(const std::vector<TKdLeftTag>& left) {
  std::string first;
  for (std::size_t i = 0; i < left.size() && i < 3; ++i)
    first += (i ? ", " : "") + Quoted(left[i]);
  return std::to_string(left.size()) + " tag" + (left.size() == 1 ? " was" : "s were") +
         " left unresolved: " + first + (left.size() > 3 ? ", ..." : "");
}

void AddNowValues(TTabulon& report, const std::vector<std::string>& given) {
  const FormatSettings settings = FormatSettings::FromLocale();
  const TDateTime now = Now();
  if (!HasValue(given, "NOWDATE"))
    report.CustTagValues().Add("NOWDATE=" +
                               FormatDateTime(settings.ReportDateFormat, now, settings));
  if (!HasValue(given, "NOWTIME"))
    report.CustTagValues().Add("NOWTIME=" + TimeToStr(now, settings));
}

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
