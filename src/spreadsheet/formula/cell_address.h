// Cell coordinates of the embedded spreadsheet: 1-based rows and columns, rectangles of
// cells, and their A1 notation ("B7", "$B$7", column letters).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tabulon::spreadsheet {

/// The last row of a sheet.
inline constexpr std::int32_t kMaxRows = 1048576;
/// The last column of a sheet (XFD).
inline constexpr std::int32_t kMaxColumns = 16384;

/// One cell: 1-based row and column.
struct CellAddress {
  std::int32_t Row = 1;
  std::int32_t Col = 1;

  friend bool operator==(CellAddress, CellAddress) = default;
  friend auto operator<=>(CellAddress, CellAddress) = default;
};

/// A rectangle of cells, both corners inclusive, Row1 <= Row2 and Col1 <= Col2.
struct CellRect {
  std::int32_t Row1 = 1;
  std::int32_t Col1 = 1;
  std::int32_t Row2 = 1;
  std::int32_t Col2 = 1;

  static CellRect Of(CellAddress cell) { return {cell.Row, cell.Col, cell.Row, cell.Col}; }
  bool Contains(CellAddress cell) const {
    return cell.Row >= Row1 && cell.Row <= Row2 && cell.Col >= Col1 && cell.Col <= Col2;
  }
  std::int32_t Rows() const { return Row2 - Row1 + 1; }
  std::int32_t Cols() const { return Col2 - Col1 + 1; }
  friend bool operator==(const CellRect&, const CellRect&) = default;
};

/// A cell as written in A1 notation, with its "$" marks.
struct A1Cell {
  CellAddress Cell;
  bool RowAbsolute = false;
  bool ColAbsolute = false;
  friend bool operator==(const A1Cell&, const A1Cell&) = default;
};

/// True when the row and column lie on a sheet.
inline bool IsValidCell(std::int32_t row, std::int32_t col) {
  return row >= 1 && row <= kMaxRows && col >= 1 && col <= kMaxColumns;
}

/// Column letters of a 1-based column: 1 -> "A", 27 -> "AA", 16384 -> "XFD".
std::string ColumnLetters(std::int32_t col);
/// The column of a run of letters (case-insensitive); none when empty, not letters or
/// beyond XFD.
std::optional<std::int32_t> ColumnFromLetters(std::string_view letters);
/// "B7", or with marks "$B$7".
std::string FormatA1(CellAddress cell, bool rowAbsolute = false, bool colAbsolute = false);
/// "A1:B7" (a single cell gives "A1").
std::string FormatA1(const CellRect& rect);
/// Reads a whole text as one A1 cell ("b7", "$B7", "$B$7"); none when it is not one.
std::optional<A1Cell> ParseA1(std::string_view text);
/// Reads "A1" or "A1:B7" (with or without "$"), normalising the corners; none otherwise.
std::optional<CellRect> ParseA1Rect(std::string_view text);
/// A sheet name as a reference writes it before "!": as it is when it holds only letters,
/// digits, "_", "." and non-ASCII text, does not begin with a digit and cannot be read as a
/// cell or a column ("AB1", "AB"); else between apostrophes, each apostrophe doubled
/// ("'My sheet'", "'it''s'").
std::string QuoteSheetName(std::string_view name);

} // namespace tabulon::spreadsheet
