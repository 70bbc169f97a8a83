// --dataset NAME=FILE: a named dataset read from a CSV or JSON file.
#include <filesystem>
#include <map>
#include <memory>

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

// The datasets read in this process, by file: a batch worker fills many reports from the
// same files, and reading a file once per worker instead of once per report is most of
// its speed. A file that changed (size or time) is read again. The engine puts every
// dataset back where it found it after a report, so one report never sees another's
// cursor or filter.
std::shared_ptr<tabulon::Dataset> LoadOnce(const std::string& file, const DatasetFileLimits& limits,
                                           std::vector<std::string>& warnings) {
  struct Entry {
    std::uintmax_t Size = 0;
    std::filesystem::file_time_type Time;
    DatasetFileLimits Limits;
    std::shared_ptr<tabulon::Dataset> Data;
    std::vector<std::string> Warnings;
  };
  static std::map<std::string, Entry> loaded;
  std::error_code ec;
  const std::string key = std::filesystem::weakly_canonical(file, ec).string();
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  const auto time = std::filesystem::last_write_time(file, ec);
  if (!ec) {
    auto it = loaded.find(key);
    const DatasetFileLimits& was = it != loaded.end() ? it->second.Limits : limits;
    if (it != loaded.end() && it->second.Size == size && it->second.Time == time &&
        was.MaxFields == limits.MaxFields && was.MaxPictureSize == limits.MaxPictureSize &&
        was.PictureRoot == limits.PictureRoot && was.CsvDelimiter == limits.CsvDelimiter &&
        was.DecimalComma == limits.DecimalComma && was.DateFormat == limits.DateFormat) {
      warnings = it->second.Warnings;
      return it->second.Data;
    }
  }
  std::shared_ptr<tabulon::Dataset> data(LoadDatasetFile(file, limits, &warnings));
  if (!ec)
    loaded[key] = {size, time, limits, data, warnings};
  return data;
}

const bool registered =
    RegisterDatasetSource({"--dataset", "NAME=FILE",
                           "the dataset NAME (tags <#NAME.FIELD>) read from FILE (repeatable):\n"
                           ".csv (UTF-8, a header row of field names, \"NAME:kind\" declares a\n"
                           "kind; see --csv-delimiter, --decimal-comma, --date-format) or\n"
                           ".json (an array of objects, or {\"records\": [...], \"fields\":\n"
                           "{\"NAME\": \"kind\"}}). Kinds: integer, float, currency, date,\n"
                           "datetime, time, boolean, memo, string, picture (a picture file's\n"
                           "path, relative to FILE's folder and within it, see\n"
                           "--picture-root); an undeclared field takes the narrowest of\n"
                           "integer, float, date (ISO or --date-format), ISO date-time,\n"
                           "true/false, else string; an empty value is null",
                           [](const std::string& value) { Split(value); },
                           [](const std::string& value, ReportDatasets& into) {
                             const auto [name, file] = Split(value);
                             std::vector<std::string> warnings;
                             into.Add(name, LoadOnce(file, into.FileLimits(), warnings));
                             for (std::string& warning : warnings)
                               into.Warnings.push_back(std::move(warning));
                           },
                           true});

} // namespace

} // namespace tabulon::cli
