// The compact cell of the embedded spreadsheet: 16 bytes holding the column, the style
// index and a tagged value whose text and formula payloads are indexes into the
// workbook's string pool and the sheet's formula pool.
#pragma once

#include <cstdint>

#include "tabulon/data/variant.h"

namespace tabulon::spreadsheet::model {

/// What a cell holds. Blank cells exist only to carry a style.
enum class CellKind : std::uint8_t { Blank, Number, Boolean, Error, Text, Formula };

/// Index of the default style (General, no file style) in every workbook's style table.
inline constexpr std::uint32_t kDefaultStyle = 0;

/// One populated cell of a row; rows keep their cells sorted by column.
struct Cell {
  std::uint16_t Col = 0;
  CellKind Kind = CellKind::Blank;
  /// Cell flags (kQuotePrefix).
  std::uint8_t Flags = 0;
  std::uint32_t Style = kDefaultStyle;
  union {
    double Number;
    bool Boolean;
    std::int32_t Error;  // a CellError value
    std::uint32_t Index; // string pool index (Text) or formula pool index (Formula)
  };

  Cell() : Number(0.0) {}
  static Cell MakeNumber(std::uint16_t col, double value, std::uint32_t style) {
    Cell c;
    c.Col = col;
    c.Kind = CellKind::Number;
    c.Style = style;
    c.Number = value;
    return c;
  }
  /// A text entered with a leading apostrophe: shown and stored without it.
  static constexpr std::uint8_t kQuotePrefix = 1;
};

static_assert(sizeof(Cell) == 16, "a cell must stay 16 bytes");

} // namespace tabulon::spreadsheet::model
