// Reading a batch's parameters file and naming its outputs.
#include "batch_plan.h"

#include <sys/stat.h>

#include <csv.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "options.h"
#include "tabulon/util/strings.h"

namespace tabulon::cli {

namespace {

namespace fs = std::filesystem;

// Turns a CSV parameters file into a list of rows with their output names, and raises
// std::runtime_error at the first fault found. MakeBatchPlan drives the work: ReadCsvRows loads
// and checks the whole file, with the libcsv callbacks collecting cells in one shared CsvState.
// Rows inside the requested range then get their values paired with the column names, and
// ExpandOutputPattern builds a file name from them. That name is compared with the template and
// with the names of earlier rows before the row joins the plan.
struct CsvState {
  std::vector<std::vector<std::string>> Rows;
  // Cells of the row being read; they reach Rows only when OnRowEnd runs.
  std::vector<std::string> Current;
};

// libcsv hands over a pointer and a length, without a closing NUL, into a buffer it uses again, so
// the cell is copied by its size.
void OnField(void* data, std::size_t size, void* state) {
  auto* s = static_cast<CsvState*>(state);
  s->Current.emplace_back(static_cast<const char*>(data), size);
}

void OnRowEnd(int, void* state) {
  auto* s = static_cast<CsvState*>(state);
  s->Rows.push_back(std::move(s->Current));
  // The next row must start empty, whatever the move above leaves behind.
  s->Current.clear();
}

// Blanks belong to the field (RFC 4180): libcsv would trim them otherwise.
int NoSpace(unsigned char) {
  return 0;
}

// "line L, column C" of a byte offset.
std::string Where(const std::string& text, std::size_t offset) {
  int line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " +
         std::to_string(Utf8Length(std::string_view(text).substr(lineStart, offset - lineStart)) +
                        1);
}

std::string ReadWhole(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    throw std::runtime_error("Cannot read " + path + ": " + std::strerror(errno));
  // Opening a folder as a stream can succeed on Linux, and opening a named pipe can block, so the
  // file type is settled before the open.
  if (S_ISDIR(st.st_mode))
    throw std::runtime_error("Cannot read " + path + ": is a folder");
  if (!S_ISREG(st.st_mode))
    throw std::runtime_error("Cannot read " + path + ": not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("Cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool IsControl(unsigned char c) {
  // Bytes of multi-byte UTF-8 characters are 0x80 or higher and pass. The parameter is unsigned
  // because a signed char would make them negative, hence below 0x20.
  return c < 0x20 || c == 0x7F;
}

} // namespace

std::vector<std::vector<std::string>> ReadCsvRows(const std::string& path) {
  std::string text = ReadWhole(path);
  // Left in place, the mark would become part of the first column's name.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0)
    text.erase(0, 3);
  const std::size_t bad = InvalidUtf8Offset(text);
  if (bad != std::string::npos)
    throw std::runtime_error(path + ": " + Where(text, bad) + ": invalid UTF-8");
  csv_parser parser;
  // Strict mode makes a stray quote an error. CSV_STRICT_FINI extends this to a quoted field still
  // open at the end of the text, which csv_fini then reports.
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0)
    throw std::runtime_error("cannot start the CSV parser");
  csv_set_space_func(&parser, NoSpace);
  CsvState state;
  const std::size_t used = csv_parse(&parser, text.data(), text.size(), OnField, OnRowEnd, &state);
  // csv_fini runs only if csv_parse took the whole text. It also delivers a last row that has no
  // line end, so Rows is complete only after it. The error code is read next, before csv_free.
  const bool broken = used != text.size() || csv_fini(&parser, OnField, OnRowEnd, &state) != 0;
  const int error = csv_error(&parser);
  csv_free(&parser);
  if (broken)
    throw std::runtime_error(path + ": " + Where(text, used) + ": " + csv_strerror(error));
  if (state.Rows.empty())
    throw std::runtime_error(path + ": no header row");
  const std::vector<std::string>& header = state.Rows.front();
  std::map<std::string, std::size_t> seen;
  for (std::size_t c = 0; c < header.size(); ++c) {
    if (header[c].empty())
      throw std::runtime_error(path + ": line 1, column " + std::to_string(c + 1) +
                               ": an empty column name");
    // Keys are upper-cased because ExpandOutputPattern ignores case: with both "Name" and "NAME"
    // as columns, {name} would be ambiguous.
    const auto [it, fresh] = seen.emplace(UpperCase(header[c]), c);
    if (!fresh)
      throw std::runtime_error(path + ": line 1: the column " + header[c] + " is given twice");
  }
  for (std::size_t r = 1; r < state.Rows.size(); ++r) {
    // Only longer rows are refused; MakeBatchPlan fills up shorter ones with empty values.
    if (state.Rows[r].size() > header.size())
      throw std::runtime_error(path + ": data row " + std::to_string(r) + ": " +
                               std::to_string(state.Rows[r].size()) + " cells, the header has " +
                               std::to_string(header.size()));
  }
  // Rows is a member of a local, which a plain return would copy.
  return std::move(state.Rows);
}

std::string ExpandOutputPattern(const std::string& pattern, const BatchRow& row) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // Doubled braces are tested first, so "{{{A}}}" with A = x gives "{", then "x", then "}", that
    // is "{x}". A brace that is not doubled falls through to the checks below.
    if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
      out += c;
      ++i;
      continue;
    }
    if (c == '}')
      throw std::runtime_error("the output pattern " + pattern + " has a '}' without its '{'");
    if (c != '{') {
      out += c;
      continue;
    }
    const std::size_t close = pattern.find('}', i);
    if (close == std::string::npos)
      throw std::runtime_error("the output pattern " + pattern + " has a '{' without its '}'");
    const std::string name = pattern.substr(i + 1, close - i - 1);
    i = close;
    // Handled before the columns are searched, so a column named "#" cannot be reached from a
    // pattern.
    if (name == "#") {
      out += std::to_string(row.Number);
      continue;
    }
    const std::string upper = UpperCase(name);
    const std::pair<std::string, std::string>* found = nullptr;
    for (const auto& value : row.Values) {
      if (UpperCase(value.first) == upper) {
        found = &value;
        break;
      }
    }
    if (!found)
      throw std::runtime_error("the output pattern names {" + name +
                               "}, which is no column of the parameters");
    const std::string& value = found->second;
    std::string why;
    // Only the inserted value is tested; separators written in the pattern itself are allowed.
    // Both slash kinds are refused on every platform.
    if (value.empty())
      why = "is empty";
    else if (value == "." || value == "..")
      why = "is '" + value + "'";
    else if (value.find('/') != std::string::npos || value.find('\\') != std::string::npos)
      why = "holds a folder separator";
    else
      for (unsigned char ch : value)
        if (IsControl(ch))
          why = "holds a control character";
    if (!why.empty())
      throw std::runtime_error("row " + std::to_string(row.Number) + ": the value of " +
                               found->first + " " + why +
                               ", so the output name would not stay in the output folder");
    out += value;
  }
  return out;
}

BatchPlan MakeBatchPlan(const std::string& paramsFile, const std::string& pattern,
                        const std::string& templateFile, const std::string& format, int fromRow,
                        int toRow) {
  std::vector<std::vector<std::string>> rows = ReadCsvRows(paramsFile);
  BatchPlan plan;
  plan.Columns = rows.front();
  std::map<std::string, int> outputs; // normalised path -> row number
  struct stat templateStat {};
  const bool haveTemplate = ::stat(templateFile.c_str(), &templateStat) == 0;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const int number = static_cast<int>(r);
    // Row numbers equal indexes into rows, as the header holds index 0. With fromRow 2 and toRow
    // 3, rows 1 and 4 are skipped, and their output names are not checked.
    if (number < fromRow || (toRow != 0 && number > toRow))
      continue;
    BatchRow row;
    row.Number = number;
    // Values gets one entry per column even when the row is short. A missing cell is thus an empty
    // value, which ExpandOutputPattern refuses if the pattern names that column.
    for (std::size_t c = 0; c < plan.Columns.size(); ++c)
      row.Values.emplace_back(plan.Columns[c], c < rows[r].size() ? rows[r][c] : std::string());
    row.Output = ExpandOutputPattern(pattern, row);
    // The result is dropped: the call is made for the exception it raises when the format cannot
    // be written.
    OutputFormatFor(row.Output, format);
    // Normalising works on the text alone, so the file need not exist yet: "out/a.xlsx" and
    // "./out/x/../a.xlsx" give the same key.
    const std::string key = fs::absolute(fs::path(row.Output)).lexically_normal().string();
    const auto [it, fresh] = outputs.emplace(key, number);
    if (!fresh)
      throw std::runtime_error("rows " + std::to_string(it->second) + " and " +
                               std::to_string(number) + " would both write " + row.Output);
    struct stat st;
    // Comparing device and inode also finds the template behind a symbolic or hard link, where the
    // names differ. An output that does not exist yet fails the stat and passes.
    if (haveTemplate && ::stat(row.Output.c_str(), &st) == 0 && st.st_dev == templateStat.st_dev &&
        st.st_ino == templateStat.st_ino)
      throw std::runtime_error("row " + std::to_string(number) + ": the output " + row.Output +
                               " is the template");
    plan.Rows.push_back(std::move(row));
  }
  return plan;
}

} // namespace tabulon::cli
