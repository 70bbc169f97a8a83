// Datasets read from files: a CSV file with a header row, or a JSON array of records.
// Each gives a MemoryDataset, open on its first record, whose fields have the kinds the
// file declares or, where it declares none, the narrowest kind that reads every value.
//
// CSV (UTF-8, RFC 4180 quoting): the first row names the fields; a name may declare the
// kind after a colon ("ID:integer"). JSON: an array of objects, or an object with
// "records" (that array) and "fields" (an object of name: kind). Kinds: integer, float,
// currency, date, datetime, time, boolean, memo, string, picture (the value is the path
// of a picture file, relative to the data file's folder, loaded as a graphic field).
// Undeclared columns take the first of integer, float, ISO date, ISO date-time,
// true/false that reads every value, else string; an empty value is null.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tabulon/data/memory_dataset.h"
#include "tabulon/util/export.h"

namespace tabulon {

/// Reads a CSV file. Raises DataError "FILE, line L, column C: WHAT" for a file that does
/// not parse, holds invalid UTF-8, a duplicate or empty field name, an unknown kind or a
/// value that does not read as its declared kind; "FILE cannot be read: WHY" when the
/// file cannot be opened. With `warnings`, an undeclared column that falls back to text
/// although the values before one read as a kind adds "FILE, line L: the field NAME is
/// read as text from 'VALUE' on (the values before read as KIND)".
TABULON_API std::unique_ptr<MemoryDataset> LoadCsvDataset(const std::string& path);
TABULON_API std::unique_ptr<MemoryDataset> LoadCsvDataset(const std::string& path,
                                                          std::vector<std::string>* warnings);

/// Reads a JSON file, raising and warning as LoadCsvDataset does.
TABULON_API std::unique_ptr<MemoryDataset> LoadJsonDataset(const std::string& path);
TABULON_API std::unique_ptr<MemoryDataset> LoadJsonDataset(const std::string& path,
                                                           std::vector<std::string>* warnings);

/// LoadCsvDataset or LoadJsonDataset by the extension (.csv or .json, any case); raises
/// DataError for another extension.
TABULON_API std::unique_ptr<MemoryDataset> LoadDatasetFile(const std::string& path);
TABULON_API std::unique_ptr<MemoryDataset> LoadDatasetFile(const std::string& path,
                                                           std::vector<std::string>* warnings);

} // namespace tabulon
