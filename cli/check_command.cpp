// tabulon check: reads the template as a fill would and says what a fill would give,
// writing nothing. The template is opened and filled by the component itself on its
// temporary copy, so the tags, warnings and errors listed are the engine's own.
#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "command.h"
#include "options.h"
#include "report_run.h"
#include "tabulon/report/report_checks.h"
#include "tabulon/util/strings.h"

namespace tabulon::cli {

namespace {

// Quotes, backslashes and control characters are escaped; every other byte is copied as it stands,
// so UTF-8 text comes through unchanged.
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, a UTF-8 byte of 0x80 or more would be negative, pass the c < 0x20 test
    // below and index hex out of range.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (c < 0x20) {
        static constexpr char hex[] = "0123456789abcdef";
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
      } else {
        out += ch;
      }
    }
  }
  return out + "\"";
}

std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i ? ", " : "") + Json(items[i]);
  return out + "]";
}

// Filled step by step by RunCheck, so after a failure it still holds what was found before it.
// Errors alone decide the verdict and the exit status; Warnings count only once --strict has
// turned them into an error.
struct CheckResult {
  std::vector<std::string> Sheets;
  std::vector<TKdTemplateTag> Tags;
  std::vector<std::string> Datasets;
  std::vector<std::string> Values;
  std::vector<std::string> Warnings;
  std::vector<std::string> Errors;
};

// Tags are one flat list, scanned again for each sheet and matched by sheet name, so a tag whose
// sheet is not in Sheets does not appear.
std::string AsJson(const std::string& templ, const CheckResult& r) {
  std::string out = "{\n  \"template\": " + Json(templ) +
                    ",\n  \"ok\": " + (r.Errors.empty() ? "true" : "false") + ",\n  \"sheets\": [";
  for (std::size_t s = 0; s < r.Sheets.size(); ++s) {
    out += std::string(s ? "," : "") + "\n    {\"name\": " + Json(r.Sheets[s]) + ", \"tags\": [";
    // Tags of other sheets are skipped in the loop, so a position in the list cannot tell whether
    // a comma is due; this flag does.
    bool first = true;
    for (const TKdTemplateTag& tag : r.Tags) {
      if (tag.Sheet != r.Sheets[s])
        continue;
      out += std::string(first ? "" : ",") + "\n      {\"cell\": " + Json(tag.Cell) +
             ", \"kind\": " + Json(tag.Kind) + ", \"text\": " + Json(tag.Text);
      if (!tag.Dataset.empty())
        out += ", \"dataset\": " + Json(tag.Dataset);
      if (!tag.Name.empty())
        out += std::string(", \"") + (tag.Kind == "pool block" ? "sql" : "name") +
               "\": " + Json(tag.Name);
      // LastRow is tested first because a tag with a range also uses TemplateRow, as its start.
      // TemplateRow 5 with LastRow 8 gives first_row 5 and last_row 8; with LastRow 0 it gives
      // template_row 5; when both are 0 no row key is written.
      if (tag.LastRow > 0) {
        out += ", \"first_row\": " + std::to_string(tag.TemplateRow) +
               ", \"last_row\": " + std::to_string(tag.LastRow);
      } else if (tag.TemplateRow > 0) {
        out += ", \"template_row\": " + std::to_string(tag.TemplateRow);
      }
      // A table has the columns key even when the list is empty, so a reader can rely on it for
      // this kind.
      if (tag.Kind == "table") {
        out += ", \"columns\": [";
        for (std::size_t c = 0; c < tag.Columns.size(); ++c)
          out += std::string(c ? ", " : "") + "{\"cell\": " + Json(tag.Columns[c].Cell) +
                 ", \"text\": " + Json(tag.Columns[c].Text) + "}";
        out += "]";
      }
      out += "}";
      first = false;
    }
    // A sheet without tags closes on the same line, as "tags": []}.
    out += std::string(first ? "" : "\n    ") + "]}";
  }
  out += std::string(r.Sheets.empty() ? "" : "\n  ") +
         "],\n  \"datasets\": " + JsonList(r.Datasets) + ",\n  \"values\": " + JsonList(r.Values) +
         ",\n  \"warnings\": " + JsonList(r.Warnings) + ",\n  \"errors\": " + JsonList(r.Errors) +
         "\n}\n";
  return out;
}

std::string AsText(const CheckResult& r) {
  std::string out;
  for (const std::string& sheet : r.Sheets) {
    out += "Sheet " + sheet + "\n";
    for (const TKdTemplateTag& tag : r.Tags) {
      if (tag.Sheet != sheet)
        continue;
      std::string line = "  " + tag.Cell + "  " + tag.Kind + "  " + tag.Text;
      if (tag.LastRow > 0)
        line += "  (rows " + std::to_string(tag.TemplateRow) + " to " +
                std::to_string(tag.LastRow) + ")";
      else if (tag.TemplateRow > 0)
        line += "  (template row " + std::to_string(tag.TemplateRow) + ")";
      out += OneLine(line) + "\n";
      if (tag.Kind == "table") {
        std::string columns;
        for (const TKdTableColumn& column : tag.Columns)
          columns += (columns.empty() ? "" : ", ") + column.Cell + " " + column.Text;
        out +=
            OneLine("      columns: " + (columns.empty() ? std::string("none") : columns)) + "\n";
      }
    }
  }
  const auto list = [](const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
      text += (text.empty() ? "" : ", ") + item;
    return text.empty() ? std::string("none") : text;
  };
  out += "Datasets needed: " + list(r.Datasets) + "\n";
  out += "Custom values needed: " + list(r.Values) + "\n";
  for (const std::string& w : r.Warnings)
    out += "warning: " + w + "\n";
  for (const std::string& e : r.Errors)
    out += "error: " + e + "\n";
  // Warnings do not change this verdict by themselves: RunCheck has already added the strict error
  // by the time the text is built.
  out += r.Errors.empty() ? "A fill would succeed.\n" : "A fill would fail.\n";
  return out;
}

std::string CheckHelp() {
  return "Usage:\n"
         "  tabulon check TEMPLATE [OPTIONS]\n"
         "\n"
         "Reads the template as a fill would, on a temporary copy, and lists sheet by sheet\n"
         "every tag with its cell and kind, the datasets and custom values the tags name,\n"
         "and every warning and error a fill with these options would give. Nothing is\n"
         "written; the queries of --db run as in a fill.\n"
         "\n"
         "Options:\n" +
         FillOptionsHelp(ReportCommand::Check) +
         "\n"
         "Exit status: 0 when a fill would succeed, 1 when it would fail, 2 on a usage\n"
         "error.\n";
}

int RunCheck(const std::vector<std::string>& args) {
  FillOptions options = ParseFillOptions(args, ReportCommand::Check);
  // Warnings are listed, not printed as they come.
  options.Quiet = true;
  CheckResult result;
  // Declared outside the try so that the warnings gathered before an exception, and the report to
  // reset, can still be reached after it.
  PreparedReport prepared;
  try {
    PrepareReport(options, prepared);
    OpenReport(prepared);
    TTabulon& report = *prepared.Report;
    // Sheets beyond MaxSheets are not listed: with 5 sheets and a limit of 3, the loop names
    // sheets 1 to 3. Item counts from 1.
    const int sheets = std::min(report.WorkBookTmpl->Worksheets()->Count(), report.MaxSheets());
    for (int i = 1; i <= sheets; ++i)
      result.Sheets.push_back(report.WorkBookTmpl->Worksheets()->Item(i)->Name());
    // Sheets, tags and needs are collected before FillReport, so a fill that throws still leaves
    // them in the output beside its error.
    result.Tags = TemplateTags(report);
    TKdTemplateNeeds needs = TemplateNeeds(result.Tags);
    result.Datasets = std::move(needs.Datasets);
    result.Values = std::move(needs.Values);
    FillReport(options, prepared);
  } catch (const UsageError&) {
    // Handlers are tried in order, so this one stays ahead of the general one: a usage error
    // leaves the command instead of being listed as a fault of the template.
    throw;
  } catch (const std::exception& e) {
    result.Errors.push_back(OneLine(e.what()));
  }
  result.Warnings = prepared.Warnings;
  // Under --strict, warnings with no other error add one error, which makes ok false and the exit
  // status 1. When a real error is already listed, nothing is added.
  if (options.Strict && result.Errors.empty() && !result.Warnings.empty())
    result.Errors.push_back(StrictMessage(result.Warnings));
  // The pointer can still be unset here if PrepareReport threw, hence the test.
  if (prepared.Report)
    prepared.Report->Reset();
  std::cout << (options.Json ? AsJson(options.Template, result) : AsText(result));
  return result.Errors.empty() ? 0 : 1;
}

// The constant exists for its initializer, which registers the command during static
// initialization, without a call from elsewhere.
const bool registered = RegisterSubcommand({"check",
                                            {"check TEMPLATE [OPTIONS]"},
                                            "lists what a fill of the template would give",
                                            CheckHelp,
                                            RunCheck,
                                            15});

} // namespace

} // namespace tabulon::cli
