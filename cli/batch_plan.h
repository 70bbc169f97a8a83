// The plan of a batch run: the rows of the parameters file that will be filled, each with
// its values and its output name, checked as a whole before any report runs.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tabulon::cli {

struct BatchRow {
  /// The data row's number in the parameters file (the header is not counted).
  int Number = 0;
  /// The row's custom values, in the columns' order.
  std::vector<std::pair<std::string, std::string>> Values;
  /// The report file the row is written to.
  std::string Output;
};

struct BatchPlan {
  std::vector<std::string> Columns;
  std::vector<BatchRow> Rows;
};

/// The header and the data rows of a CSV file (UTF-8, RFC 4180; a byte-order mark is
/// dropped), every cell as written. Raises std::runtime_error naming the file, line and
/// column of a fault: a broken quote, invalid UTF-8, a row with more cells than the
/// header, an empty or duplicate column name.
std::vector<std::vector<std::string>> ReadCsvRows(const std::string& path);

/// The output name of a row: {NAME} is the row's value of column NAME (names compared
/// ignoring case), {#} the row's number, {{ and }} braces. Raises std::runtime_error for
/// an unknown column, an unclosed brace, or a value that would leave the pattern's
/// folder (one with a separator, "." or "..", an empty one, a control character).
std::string ExpandOutputPattern(const std::string& pattern, const BatchRow& row);

/// Reads the parameters, keeps the data rows FROM to TO (TO 0: to the end) and names
/// their outputs. Raises for a fault of the file or the pattern, for two rows with the
/// same output, an output that is the template, or an output format the command cannot
/// write (`format` as --format gives it), naming the rows.
BatchPlan MakeBatchPlan(const std::string& paramsFile, const std::string& pattern,
                        const std::string& templateFile, const std::string& format, int fromRow,
                        int toRow);

} // namespace tabulon::cli
