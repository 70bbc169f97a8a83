// A small CSV reader for test data: a header row of field names, each optionally with its
// kind after a colon (ID:integer, DAY:date), then one record per row; RFC 4180 quoting,
// line breaks inside quotes kept, an empty cell is null. Records land in a MemoryDataset
// left on its first record.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tabulon/data/memory_dataset.h"
#include "tabulon/util/strings.h"

namespace tabulon::testing {

/// The rows of a CSV text; a quoted cell is marked so that "" stays an empty text.
struct CsvCell {
  std::string Text;
  bool Quoted = false;
};

inline std::vector<std::vector<CsvCell>> ParseCsv(const std::string& text) {
  std::vector<std::vector<CsvCell>> rows;
  std::vector<CsvCell> row;
  CsvCell cell;
  bool inQuotes = false;
  bool any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inQuotes) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell.Text += '"';
        ++i;
      } else if (c == '"') {
        inQuotes = false;
      } else {
        cell.Text += c;
      }
      continue;
    }
    any = true;
    if (c == '"') {
      inQuotes = true;
      cell.Quoted = true;
    } else if (c == ',') {
      row.push_back(std::move(cell));
      cell = {};
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
      row.push_back(std::move(cell));
      cell = {};
      rows.push_back(std::move(row));
      row.clear();
      any = false;
    } else {
      cell.Text += c;
    }
  }
  if (inQuotes)
    throw std::runtime_error("CSV: a quoted cell is not closed");
  if (any) {
    row.push_back(std::move(cell));
    rows.push_back(std::move(row));
  }
  return rows;
}

/// The field kind a header names after its colon; ftString without one.
inline TFieldType CsvKind(const std::string& kind) {
  static const std::pair<const char*, TFieldType> kinds[] = {
      {"integer", ftInteger},   {"largeint", ftLargeint}, {"float", ftFloat},
      {"currency", ftCurrency}, {"date", ftDate},         {"datetime", ftDateTime},
      {"time", ftTime},         {"boolean", ftBoolean},   {"memo", ftMemo},
      {"string", ftString},     {"blob", ftBlob},         {"graphic", ftGraphic}};
  for (const auto& [name, type] : kinds) {
    if (kind == name)
      return type;
  }
  throw std::runtime_error("CSV: unknown field kind '" + kind + "'");
}

/// Fills `ds` (closed, without fields) from a CSV text and opens it on its first record.
inline void LoadCsv(MemoryDataset& ds, const std::string& text) {
  const auto rows = ParseCsv(text);
  if (rows.empty())
    throw std::runtime_error("CSV: no header row");
  for (const CsvCell& head : rows.front()) {
    const std::size_t colon = head.Text.find(':');
    if (colon == std::string::npos)
      ds.AddField(head.Text, ftString);
    else
      ds.AddField(head.Text.substr(0, colon), CsvKind(head.Text.substr(colon + 1)));
  }
  ds.Open();
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::vector<Variant> values;
    for (const CsvCell& cell : rows[r]) {
      if (cell.Text.empty() && !cell.Quoted)
        values.push_back(Variant::MakeNull());
      else
        values.push_back(Variant(cell.Text));
    }
    ds.AppendRecord(std::move(values));
  }
  ds.First();
}

/// LoadCsv from a file.
inline void LoadCsvFile(MemoryDataset& ds, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  LoadCsv(ds, text.str());
}

} // namespace tabulon::testing
