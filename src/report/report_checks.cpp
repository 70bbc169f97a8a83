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

// Every cell of the sheet whose formula text holds `text` (any case), in row order.
std::vector<automation::RangePtr> CellsHolding(const automation::WorksheetPtr& sheet,
                                               const std::string& text) {
  std::vector<automation::RangePtr> cells;
  const automation::RangePtr all = sheet->Cells();
  automation::RangePtr found =
      all->Find(Variant(text), nullptr, automation::xlFormulas, automation::xlPart,
                automation::xlByRows, automation::xlNext, false);
  const std::string first = found ? found->Address() : std::string();
  while (found) {
    cells.push_back(found);
    found = all->Find(Variant(text), found, automation::xlFormulas, automation::xlPart,
                      automation::xlByRows, automation::xlNext, false);
    if (found && found->Address() == first)
      break;
  }
  return cells;
}

// The texts of the data-pool boxes of the processed sheets, where custom tags count too.
std::string PoolTexts(TTabulon& report) {
  std::string text;
  const int sheets = ProcessedSheets(report);
  for (int i = 1; i <= sheets; ++i) {
    try {
      const automation::ShapesPtr shapes = report.WorkBookTmpl->Worksheets()->Item(i)->Shapes();
      for (int k = 1; k <= shapes->Count(); ++k) {
        const automation::ShapePtr shape = shapes->Item(k);
        if (IsPoolBoxName(shape->Name()))
          text += shape->Characters()->Text() + "\n";
      }
    } catch (const std::exception&) {
      // A box that cannot be read counts as no text; the run reads it itself.
    }
  }
  return text;
}

std::string Quoted(const TKdLeftTag& tag) {
  return tag.Sheet + "!" + tag.Cell + " " + tag.Text;
}

// The address without the dollar signs of an absolute reference.
std::string PlainAddress(std::string address) {
  address.erase(std::remove(address.begin(), address.end(), '$'), address.end());
  return address;
}

bool HasValue(const std::vector<std::string>& lines, const std::string& name) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    const std::size_t eq = line.find('=');
    return eq != std::string::npos && SameText(line.substr(0, eq), name);
  });
}

} // namespace

std::vector<std::string> UnmatchedValues(TTabulon& report, const std::vector<std::string>& lines) {
  std::vector<std::string> unmatched;
  const TKdMarks& marks = report.Marks();
  const int sheets = ProcessedSheets(report);
  const std::string pools = PoolTexts(report);
  for (const std::string& line : lines) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0)
      continue;
    const std::string name = line.substr(0, eq);
    bool found = Utf8PosUpper(marks.Prefix + name + marks.Postfix, pools) > 0;
    for (int i = 1; i <= sheets && !found; ++i) {
      const automation::WorksheetPtr sheet = report.WorkBookTmpl->Worksheets()->Item(i);
      for (const std::string& tag :
           {marks.Prefix + name + marks.Postfix, marks.Prefix + "#" + name + marks.Postfix}) {
        if (sheet->Cells()->Find(Variant(tag), nullptr, automation::xlFormulas, automation::xlPart,
                                 automation::xlByRows, automation::xlNext, false) != nullptr) {
          found = true;
          break;
        }
      }
    }
    if (!found)
      unmatched.push_back(name);
  }
  return unmatched;
}

std::vector<std::string> UnusedDatasetWarnings(TTabulon& report) {
  std::vector<std::string> warnings;
  const TKdMarks& marks = report.Marks();
  const int sheets = ProcessedSheets(report);
  const std::string pools = PoolTexts(report);
  for (int k = 0; k < report.DataSetList().Count(); ++k) {
    const std::string name = report.DataSetList().GetDsItem(k).DSName();
    const std::vector<std::string> tags = {marks.Prefix + name + ".",
                                           marks.Prefix + "table:" + name + marks.Postfix};
    bool found =
        Utf8PosUpper(tags[0], pools) > 0 || Utf8PosUpper("<REPFOR:" + name + ">", pools) > 0;
    for (int i = 1; i <= sheets && !found; ++i) {
      const automation::WorksheetPtr sheet = report.WorkBookTmpl->Worksheets()->Item(i);
      for (const std::string& tag : tags) {
        if (sheet->Cells()->Find(Variant(tag), nullptr, automation::xlFormulas, automation::xlPart,
                                 automation::xlByRows, automation::xlNext, false) != nullptr) {
          found = true;
          break;
        }
      }
    }
    if (!found)
      warnings.push_back("the dataset " + name + " is used by no tag of the template");
  }
  return warnings;
}

std::string StrictMessage(const std::vector<std::string>& warnings) {
  std::string text = "the report has " + std::to_string(warnings.size()) + " warning" +
                     (warnings.size() == 1 ? "" : "s") + " (strict): " + warnings.front();
  if (warnings.size() > 1)
    text += "; ...";
  return text;
}

std::vector<TKdLeftTag> TagsLeft(TTabulon& report) {
  std::vector<TKdLeftTag> left;
  const TKdMarks& marks = report.Marks();
  const int sheets = ProcessedSheets(report);
  for (int i = 1; i <= sheets; ++i) {
    const automation::WorksheetPtr sheet = report.WorkBookTmpl->Worksheets()->Item(i);
    struct Found {
      TKdLeftTag Tag;
      int Row;
      int Col;
    };
    std::vector<Found> found;
    for (const automation::RangePtr& cell : CellsHolding(sheet, marks.Prefix)) {
      const std::string text = cell->Formula();
      std::size_t from = 0;
      for (;;) {
        const std::size_t open = text.find(marks.Prefix, from);
        if (open == std::string::npos)
          break;
        const std::size_t close = text.find(marks.Postfix, open + marks.Prefix.size());
        if (close == std::string::npos)
          break;
        const std::size_t end = close + marks.Postfix.size();
        // "<#>" holds no name: it is no tag.
        if (close > open + marks.Prefix.size())
          found.push_back(
              {{sheet->Name(), PlainAddress(cell->Address()), text.substr(open, end - open)},
               cell->Row(),
               cell->Column()});
        from = end;
      }
    }
    // Find starts after the first cell; the list goes in reading order.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
      return a.Row != b.Row ? a.Row < b.Row : a.Col < b.Col;
    });
    for (Found& f : found)
      left.push_back(std::move(f.Tag));
  }
  return left;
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
    report.CustTagValues().Add("NOWDATE=" + DateToStr(now, settings));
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
