// Reading the bare BIFF worksheet streams that TExcelFile writes: a BOF record, cell,
// font, format, column-width, code-page and shared-string records (the table going on in
// CONTINUE records), formulas with their cached results, and an EOF record, cell by
// cell into a one-sheet workbook.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/model/worksheet.h"
#include "tabulon/data/variant.h"

namespace tabulon::spreadsheet::io {

/// One cell of a BIFF stream, 0-based as in the file. Its texts are valid during the
/// call that hands it over.
struct BiffCell {
  enum class Kind { Number, Text, Boolean, Error };
  std::uint16_t Row = 0;
  std::uint16_t Col = 0;
  Kind What = Kind::Number;
  double Number = 0;
  /// Text bytes as stored: 8-bit text in the stream's code page, or UTF-8 already when
  /// Utf8 is set (shared strings stored as 16-bit characters, formula results).
  std::string_view Text;
  bool Utf8 = false;
  /// The format index from the cell's attributes (0: the first FORMAT record, General).
  std::uint8_t Format = 0;
  /// A FORMULA record: Number, Text, Boolean or Error above are its cached result.
  bool IsFormula = false;
  /// The formula text without "=", empty when its tokens could not be read (the cell
  /// then keeps the cached result alone).
  std::string_view Formula;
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

/// What a BIFF stream holds besides its cells.
struct BiffSheet {
  /// The code page of the CODEPAGE record; 1252 when there is none.
  int CodePage = 1252;
  bool CodePageGiven = false;
  std::vector<BiffColumnWidth> ColumnWidths;
  /// FORMAT texts in record order (bytes in the code page).
  std::vector<std::string> Formats;
  bool HasEof = false;
  /// The number of cells of each row (0-based), for making room before they come.
  std::vector<std::uint32_t> CellsPerRow;
  std::size_t TextCells = 0;
};

/// Reads a stream in two walks over its records: the first takes everything but the
/// cells (so that the code page and the formats are known before any cell comes, in
/// whatever order the records stand), the second hands the cells over in stream order
/// without keeping them. A dataset export is mostly cells, a million of them in a large
/// one: nothing is held per cell.
class BiffStreamReader {
public:
  /// The first walk; `bytes` must outlive the reader. Raises FileError "<file>: ..." for a stream
  /// that does not begin with a BOF record or a record cut short.
  BiffStreamReader(const std::string& bytes, const std::string& fileName);
  const BiffSheet& Sheet() const { return FSheet; }
  /// The second walk. Raises FileError for a shared string index out of range.
  void ForEachCell(const std::function<void(const BiffCell&)>& onCell) const;

private:
  struct SstEntry {
    std::string Text;
    bool Utf8 = false;
  };
  const std::string& FBytes;
  std::string FFileName;
  BiffSheet FSheet;
  std::vector<SstEntry> FSst;
};

/// The error value of a BIFF error code (0x07 #DIV/0!, ...); #VALUE! for an unknown one.
Variant BiffErrorValue(std::uint8_t code);
/// Stores a constant value (number, Boolean, error, text) in a cell.
void StoreValue(model::Worksheet& sheet, CellAddress at, const Variant& value);

} // namespace tabulon::spreadsheet::io
