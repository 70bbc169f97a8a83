// --dataset NAME=FILE: a named dataset read from a CSV or JSON file.
#include "options.h"
#include "report_run.h"
#include "tabulon/data/dataset_file.h"

namespace tabulon::cli {

namespace {

// NAME and FILE of "NAME=FILE"; raises UsageError for anything else.
std::pair<std::string, std::string> Split(const std::string& value) {
  // The first '=' divides the value, so FILE may hold more of them: "sales=a=b.csv" gives "sales"
  // and "a=b.csv". An '=' at either end would leave NAME or FILE empty and is refused below.
  const std::size_t eq = value.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == value.size())
    throw UsageError("--dataset needs NAME=FILE, got '" + value + "'");
  return {value.substr(0, eq), value.substr(eq + 1)};
}

// The call runs during static initialization; the bool exists to give it a place. Option parsing
// uses the first handler, which drops the parts and keeps the exception, so a malformed value is a
// usage error before FILE is opened.
const bool registered = RegisterDatasetSource(
    {"--dataset", "NAME=FILE",
     "the dataset NAME (tags <#NAME.FIELD>) read from FILE (repeatable):\n"
     ".csv (UTF-8, a header row of field names, \"NAME:kind\" declares a\n"
     "kind) or .json (an array of objects, or {\"records\": [...],\n"
     "\"fields\": {\"NAME\": \"kind\"}}). Kinds: integer, float, currency,\n"
     "date, datetime, time, boolean, memo, string, picture (a picture\n"
     "file's path, relative to FILE's folder); an undeclared field takes\n"
     "the narrowest of integer, float, ISO date, ISO date-time,\n"
     "true/false, else string; an empty value is null",
     [](const std::string& value) { Split(value); },
     [](const std::string& value, ReportDatasets& into) {
       const auto [name, file] = Split(value);
       into.Add(name, std::shared_ptr<tabulon::Dataset>(LoadDatasetFile(file)));
     }});

} // namespace

} // namespace tabulon::cli
