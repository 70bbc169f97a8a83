// Reading the bare BIFF worksheet streams that TExcelFile writes: a BOF record, cell,
// font, format, column-width, code-page and shared-string records (the table going on in
// CONTINUE records), formulas with their cached results, and an EOF record,
// first into a neutral list of records' contents, then into a one-sheet workbook.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spreadsheet/model/worksheet.h"
#include "tabulon/data/variant.h"

namespace tabulon::spreadsheet::io {

/// One cell of a BIFF stream, 0-based as in the file.
struct BiffCell {
  enum class Kind { Number, Text, Boolean, Error };
  std::uint16_t Row = 0;
  std::uint16_t Col = 0;
  Kind What = Kind::Number;
  double Number = 0;
  /// Text bytes as stored: 8-bit text in the stream's code page, or UTF-8 already when
  /// Utf8 is set (shared strings stored as 16-bit characters).
  std::string Text;
  bool Utf8 = false;
  /// The format index from the cell's attributes (0: the first FORMAT record, General).
  std::uint8_t Format = 0;
  /// A FORMULA record: Number, Text, Boolean or Error above are its cached result.
  bool IsFormula = false;
  /// The formula text without "=", empty when its tokens could not be read (the cell
  /// then keeps the cached result alone).
  std::string Formula;
  bool BooleanValue = false;
  /// The error code of the file (0x07 #DIV/0!, ...).
  std::uint8_t ErrorCode = 0;
};

struct BiffColumnWidth {
  std::uint8_t First = 0;
  std::uint8_t Last = 0;
  /// In 1/256 of a character.
  std::uint16_t Width = 0;
};

/// What a BIFF stream holds.
struct BiffSheet {
  /// The code page of the CODEPAGE record; 1252 when there is none.
  int CodePage = 1252;
  bool CodePageGiven = false;
  std::vector<BiffCell> Cells;
  std::vector<BiffColumnWidth> ColumnWidths;
  /// FORMAT texts in record order (bytes in the code page).
  std::vector<std::string> Formats;
  bool HasEof = false;
};

/// Parses a stream. Raises FileError "<file>: ..." for a stream that does not begin
/// with a BOF record, a record cut short, or a shared string index out of range.
BiffSheet ReadBiffStream(const std::string& bytes, const std::string& fileName);

/// The error value of a BIFF error code (0x07 #DIV/0!, ...); #VALUE! for an unknown one.
Variant BiffErrorValue(std::uint8_t code);
/// Stores a constant value (number, Boolean, error, text) in a cell.
void StoreValue(model::Worksheet& sheet, CellAddress at, const Variant& value);

} // namespace tabulon::spreadsheet::io
