// A1 notation of cells and rectangles.
#include "spreadsheet/formula/cell_address.h"

#include <algorithm>
#include <cctype>

namespace tabulon::spreadsheet {

// Converts between row and column numbers and A1 text in both directions, and decides when a sheet
// name needs apostrophes. Formatting builds on ColumnLetters; parsing runs from ParseA1Rect
// through ParseA1 to ColumnFromLetters, and a step that meets text outside the notation answers
// nullopt, which its caller passes on. QuoteSheetName uses the same parser to find names that
// would read as references. The functions keep no state.
std::string ColumnLetters(std::int32_t col) {
  std::string letters;
  while (col > 0) {
    // There is no zero digit, so one is taken off before each division: 52 gives 51 % 26 = 25, Z,
    // then 51 / 26 = 1, A, hence AZ.
    const int digit = (col - 1) % 26;
    letters.insert(letters.begin(), static_cast<char>('A' + digit));
    col = (col - 1) / 26;
  }
  return letters;
}

std::optional<std::int32_t> ColumnFromLetters(std::string_view letters) {
  // Three letters reach at most 18278, so the sum cannot overflow before the check against
  // kMaxColumns.
  if (letters.empty() || letters.size() > 3)
    return std::nullopt;
  std::int32_t col = 0;
  for (char ch : letters) {
    if (ch >= 'a' && ch <= 'z')
      ch = static_cast<char>(ch - 'a' + 'A');
    if (ch < 'A' || ch > 'Z')
      return std::nullopt;
    col = col * 26 + (ch - 'A' + 1);
  }
  if (col > kMaxColumns)
    return std::nullopt;
  return col;
}

std::string FormatA1(CellAddress cell, bool rowAbsolute, bool colAbsolute) {
  std::string text;
  if (colAbsolute)
    text += '$';
  text += ColumnLetters(cell.Col);
  if (rowAbsolute)
    text += '$';
  text += std::to_string(cell.Row);
  return text;
}

std::string FormatA1(const CellRect& rect) {
  std::string text = FormatA1(CellAddress{rect.Row1, rect.Col1});
  if (rect.Row1 != rect.Row2 || rect.Col1 != rect.Col2)
    text += ':' + FormatA1(CellAddress{rect.Row2, rect.Col2});
  return text;
}

std::optional<A1Cell> ParseA1(std::string_view text) {
  A1Cell result;
  std::size_t i = 0;
  if (i < text.size() && text[i] == '$') {
    result.ColAbsolute = true;
    ++i;
  }
  const std::size_t lettersBegin = i;
  while (i < text.size() &&
         ((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z')))
    ++i;
  const auto col = ColumnFromLetters(text.substr(lettersBegin, i - lettersBegin));
  if (!col)
    return std::nullopt;
  if (i < text.size() && text[i] == '$') {
    result.RowAbsolute = true;
    ++i;
  }
  // Refusing a leading zero rules out both A0 and A01, so an accepted row is at least 1.
  if (i >= text.size() || text[i] == '0')
    return std::nullopt;
  std::int64_t row = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9')
      return std::nullopt;
    row = row * 10 + (text[i] - '0');
    // Checked after each digit, so a long run of digits stops before row can overflow.
    if (row > kMaxRows)
      return std::nullopt;
  }
  result.Cell = CellAddress{static_cast<std::int32_t>(row), *col};
  return result;
}

std::optional<CellRect> ParseA1Rect(std::string_view text) {
  const std::size_t colon = text.find(':');
  const auto first = ParseA1(text.substr(0, colon));
  if (!first)
    return std::nullopt;
  // A lone cell serves as both corners. B7:A1 becomes rows 1 to 7 and columns 1 to 2.
  A1Cell second = *first;
  if (colon != std::string_view::npos) {
    const auto parsed = ParseA1(text.substr(colon + 1));
    if (!parsed)
      return std::nullopt;
    second = *parsed;
  }
  return CellRect{
      std::min(first->Cell.Row, second.Cell.Row), std::min(first->Cell.Col, second.Cell.Col),
      std::max(first->Cell.Row, second.Cell.Row), std::max(first->Cell.Col, second.Cell.Col)};
}

std::string QuoteSheetName(std::string_view name) {
  bool plain = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]));
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' ||
          static_cast<unsigned char>(c) >= 0x80)) {
      plain = false;
    }
  }
  // The added 1 turns a bare column such as AB into a cell ParseA1 accepts; XFE lies past the last
  // column and stays plain.
  if (plain && (ParseA1(name) || ParseA1(std::string(name) + "1"))) {
    plain = false; // "A1" or "AB" would read as a reference
  }
  if (plain) {
    return std::string(name);
  }
  std::string out = "'";
  for (char c : name) {
    out += c;
    if (c == '\'') {
      out += '\'';
    }
  }
  return out + "'";
}

} // namespace tabulon::spreadsheet
