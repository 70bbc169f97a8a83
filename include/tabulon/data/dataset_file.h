// Datasets read from files: a CSV file with a header row, or a JSON array of records.
// Each gives a ColumnDataset, open on its first record, whose fields have the kinds the
// file declares or, where it declares none, the narrowest kind that reads every value.
// A CSV file is read on every core the process may use; the result does not depend on
// how many there are.
//
// CSV (UTF-8, RFC 4180 quoting; blanks around a field are not part of it, unless blanks
// separate the fields): the first row names the fields; a name may declare the
// kind after a colon ("ID:integer"). JSON: an array of objects, or an object with
// "records" (that array) and "fields" (an object of name: kind). Kinds: integer, float,
// currency, date, datetime, time, boolean, memo, string, picture (the value is the path
// of a regular picture file, relative to the data file's folder and within it unless
// DatasetFileLimits::PictureRoot names another, loaded as a graphic field).
// Undeclared columns take the first of integer, float, ISO date, ISO date-time,
// true/false that reads every value, else string; an empty value is null (a quoted "" of
// CSV is an empty text). The fields of a CSV file may be separated by another character
// and its numbers written with a decimal comma, and the dates of either file written in
// another form (DatasetFileLimits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tabulon/data/column_dataset.h"
#include "tabulon/util/export.h"

namespace tabulon {

/// What a dataset file may hold and reach. The defaults serve files made by hand or by
/// an export; the tabulon command's options raise or lower them.
struct TABULON_API DatasetFileLimits {
  /// The most fields a dataset may have (--max-fields). Records that each bring their
  /// own key would otherwise make a table as wide as the file is long.
  std::size_t MaxFields = 16384;
  /// The largest picture file a picture field may name, in bytes (--max-picture-size).
  std::uint64_t MaxPictureSize = 50ull << 20;
  /// The folder that picture paths must stay within (--picture-root); empty: the data
  /// file's own folder.
  std::filesystem::path PictureRoot;
  /// The character between a CSV file's fields (--csv-delimiter); 0: taken from the
  /// header line, a comma unless it has none and has semicolons, tabs or bars.
  char CsvDelimiter = 0;
  /// A CSV number's decimal separator is a comma and its thousands are grouped with
  /// points ("1.234,5") (--decimal-comma).
  bool DecimalComma = false;
  /// The form of the dates of a CSV or JSON file (its texts, in undeclared and declared
  /// date fields) that are not in ISO form (--date-format), as CheckDateForm takes it
  /// ("dd.mm.yyyy"); empty: ISO dates only. ISO dates read either way.
  std::string DateFormat;
};

/// Reads a CSV file. Raises DataError "FILE, line L, column C: WHAT" for a file that does
/// not parse, holds invalid UTF-8, a duplicate or empty field name, an unknown kind, a
/// value that does not read as its declared kind, more fields than the limit, or a
/// picture that cannot be read (a path outside the picture root, no regular file, over
/// the size limit: the message names the record and the field); "FILE cannot be read:
/// WHY" when the file cannot be opened. With `warnings`, an undeclared column that falls
/// back to text although the values before one read as a kind adds "FILE, line L: the
/// field NAME is read as text from 'VALUE' on (the values before read as KIND)".
// clang-format off
TABULON_API std::unique_ptr<ColumnDataset> LoadCsvDataset(const std::string& path,
                                                          const DatasetFileLimits& limits = {},
                                                          std::vector<std::string>* warnings = nullptr);
// clang-format on

/// Reads a JSON file, raising as LoadCsvDataset does ("FILE, line L, column C: the file
/// does not parse as JSON: WHY" for broken JSON, an empty file among it), and warning as
/// it does. Fields a record does not give are null and take no room.
// clang-format off
TABULON_API std::unique_ptr<ColumnDataset> LoadJsonDataset(const std::string& path,
                                                           const DatasetFileLimits& limits = {},
                                                           std::vector<std::string>* warnings = nullptr);
// clang-format on

/// LoadCsvDataset or LoadJsonDataset by the extension (.csv or .json, any case); raises
/// DataError for another extension.
// clang-format off
TABULON_API std::unique_ptr<ColumnDataset> LoadDatasetFile(const std::string& path,
                                                           const DatasetFileLimits& limits = {},
                                                           std::vector<std::string>* warnings = nullptr);
// clang-format on

} // namespace tabulon
