// The cell names, close names and references behind the template steps' warnings.
#include "template/warnings.h"

#include <algorithm>
#include <cctype>

#include "tabulon/data/dataset.h"
#include "tabulon/util/strings.h"
#include "template/sheet_context.h"

namespace tabulon::tmpl {

namespace {

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Letters to insert, delete or change to make one text the other, any case.
std::size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const bool same = std::toupper(static_cast<unsigned char>(a[i - 1])) ==
                        std::toupper(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

} // namespace

std::string SheetCellName(TSheetContext& cx, int Row, int Col) {
  std::string address = cx.SheetTmpl->Cells()->Item(Row, Col)->Address();
  address.erase(std::remove(address.begin(), address.end(), '$'), address.end());
  return cx.SheetTmpl->Name() + "!" + address;
}

bool IsBareName(std::string_view text) {
  if (text.empty() || IsDigit(text.front()))
    return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return IsLetter(c) || IsDigit(c) || c == '_'; });
}

std::vector<std::string> ClosestNames(std::string_view name,
                                      const std::vector<std::string>& names) {
  std::vector<std::pair<std::size_t, std::string>> ranked;
  for (const std::string& candidate : names) {
    const std::size_t d = Distance(name, candidate);
    if (d <= std::max<std::size_t>(1, name.size() / 2))
      ranked.emplace_back(d, candidate);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> closest;
  for (std::size_t i = 0; i < ranked.size() && i < 3; ++i)
    closest.push_back(ranked[i].second);
  return closest;
}

namespace {

// Calls `found(first, last, absolute, column)` for the row digits [first, last) of every
// A1 reference of the formula text, outside its quoted texts and sheet names, with the
// reference's column number.
template <typename Found> void ScanReferences(std::string_view formula, Found&& found) {
  std::size_t i = 0;
  while (i < formula.size()) {
    const char c = formula[i];
    if (c == '"' || c == '\'') {
      // A text or a quoted sheet name: up to its closing quote (doubled quotes stay in).
      const std::size_t close = formula.find(c, i + 1);
      i = close == std::string_view::npos ? formula.size() : close + 1;
      continue;
    }
    if (!IsLetter(c) && c != '$') {
      ++i;
      continue;
    }
    // A word: a reference is 1-3 letters then digits, with optional dollars, and not
    // followed by a letter, '(' (a function) or '!' (a sheet name).
    const std::size_t start = i;
    std::size_t j = i;
    if (formula[j] == '$')
      ++j;
    const std::size_t letters = j;
    while (j < formula.size() && IsLetter(formula[j]))
      ++j;
    const std::size_t letterCount = j - letters;
    const bool absolute = j < formula.size() && formula[j] == '$';
    if (absolute)
      ++j;
    const std::size_t digits = j;
    while (j < formula.size() && IsDigit(formula[j]))
      ++j;
    const bool before = start == 0 || !(IsLetter(formula[start - 1]) ||
                                        IsDigit(formula[start - 1]) || formula[start - 1] == '_');
    const bool after = j == formula.size() || !(IsLetter(formula[j]) || formula[j] == '_' ||
                                                formula[j] == '(' || formula[j] == '!');
    if (before && after && letterCount >= 1 && letterCount <= 3 && j > digits && j - digits <= 7) {
      int column = 0;
      for (std::size_t k = letters; k < letters + letterCount; ++k)
        column = column * 26 + (formula[k] & ~0x20) - 'A' + 1;
      found(digits, j, absolute, column);
    }
    // Past the whole word, so that "ABC12X" yields nothing.
    while (j < formula.size() && (IsLetter(formula[j]) || IsDigit(formula[j]) || formula[j] == '_'))
      ++j;
    i = std::max(j, start + 1);
  }
}

} // namespace

bool WarnNoField(TSheetContext& cx, const Dataset& ds, const std::string& s,
                 const std::string& cellName, const std::string& what, const std::string& copied) {
  if (!IsBareName(s) || ds.FindField(s) != nullptr)
    return false;
  std::vector<std::string> names;
  for (int i = 0; i < ds.FieldCount(); ++i)
    names.push_back(ds.Fields(i).FieldName());
  const std::vector<std::string> closest = ClosestNames(s, names);
  // A word in small letters far from every field is a label ("pcs", "each") that the
  // author means to copy; a name in capitals, or one a letter or two from a field, was
  // meant as a field.
  if (closest.empty() &&
      std::any_of(s.begin(), s.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; }))
    return true;
  std::string text = cellName + ": " + s + " is no field of " + what + " dataset";
  if (!closest.empty()) {
    text += " (closest: ";
    for (std::size_t i = 0; i < closest.size(); ++i)
      text += (i ? ", " : "") + closest[i];
    text += ")";
  }
  cx.Alert(text + "; it is " + copied + " as text");
  return true;
}

std::vector<int> ReferencedRows(std::string_view formula) {
  std::vector<int> rows;
  ScanReferences(formula, [&](std::size_t first, std::size_t last, bool, int) {
    rows.push_back(std::stoi(std::string(formula.substr(first, last - first))));
  });
  return rows;
}

std::vector<int> ReferencedColumns(std::string_view formula) {
  std::vector<int> cols;
  ScanReferences(formula,
                 [&](std::size_t, std::size_t, bool, int column) { cols.push_back(column); });
  return cols;
}

std::string ShiftedRows(std::string_view formula, int delta) {
  std::string out;
  std::size_t copied = 0;
  ScanReferences(formula, [&](std::size_t first, std::size_t last, bool absolute, int) {
    if (absolute)
      return;
    const int row = std::stoi(std::string(formula.substr(first, last - first))) + delta;
    out.append(formula.substr(copied, first - copied));
    out += row >= 1 ? std::to_string(row) : std::string("#REF!");
    copied = last;
  });
  out.append(formula.substr(copied));
  return out;
}

std::string MovedRows(std::string_view formula, int col1, int col2, int fromRow, int delta) {
  std::string out;
  std::size_t copied = 0;
  ScanReferences(formula, [&](std::size_t first, std::size_t last, bool, int column) {
    const int row = std::stoi(std::string(formula.substr(first, last - first)));
    if (column < col1 || column > col2 || row < fromRow)
      return;
    out.append(formula.substr(copied, first - copied));
    out += std::to_string(row + delta);
    copied = last;
  });
  out.append(formula.substr(copied));
  return out;
}

} // namespace tabulon::tmpl
