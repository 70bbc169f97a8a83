// The records of a bare BIFF worksheet stream as fixed-layout values, each able to append
// its exact little-endian bytes to a buffer. Field names follow the file's own field names;
// AppendTo writes the body length of what the record holds, so length1 only mirrors the
// file. This header depends on nothing but the standard library.
#pragma once

#include "tabulon/util/biff_record_types.h"
#include "tabulon/util/export.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tabulon {

/// The bytes of a record stream.
using TBiffBytes = std::vector<std::uint8_t>;

/// One border of a cell.
enum TxlCellBorders : std::uint8_t { xlbLeft, xlbRight, xlbTop, xlbBottom };

/// A set of cell borders, turned into the border byte of a cell's attributes.
class TABULON_API TxlCellBorder {
public:
  constexpr TxlCellBorder() = default;
  constexpr TxlCellBorder(TxlCellBorders border) { Include(border); }
  constexpr TxlCellBorder(std::initializer_list<TxlCellBorders> borders) {
    for (TxlCellBorders b : borders)
      Include(b);
  }

  constexpr TxlCellBorder& Include(TxlCellBorders border) {
    FBits = static_cast<std::uint8_t>(FBits | (1u << border));
    return *this;
  }
  constexpr bool Contains(TxlCellBorders border) const { return (FBits >> border) & 1u; }
  constexpr bool Empty() const { return FBits == 0; }
  /// Third attribute byte of a cell: 0x08 left, 0x10 right, 0x20 top, 0x40 bottom.
  constexpr std::uint8_t AttributeByte() const { return static_cast<std::uint8_t>(FBits << 3); }

  friend constexpr bool operator==(TxlCellBorder, TxlCellBorder) = default;

private:
  std::uint8_t FBits = 0;
};

/// The three attribute bytes of a BIFF2 cell: format 0, font 0, and the border byte.
using TxlCellAttributes = std::array<std::uint8_t, 3>;
/// Attribute bytes for a border set.
constexpr TxlCellAttributes CellAttributes(TxlCellBorder border) {
  return {0x00, 0x00, border.AttributeByte()};
}

/// Most body bytes a BIFF8 reader accepts in one record; longer data goes on in CONTINUE.
inline constexpr std::size_t kBiffMaxRecordBody = 8224;
/// Most text bytes of a LABEL record.
inline constexpr std::size_t kBiffMaxLabelBytes = 246;
/// Most bytes of a text whose length is one byte (font names, format texts); parsed
/// formulas are kept to it as well.
inline constexpr std::size_t kBiffMaxShortText = 255;

/// Opening record: BOF number of BIFF5 to BIFF8 with a BIFF2-style body.
struct TABULON_API TxlBOF {
  std::uint16_t opcode1 = rt::kBof;
  std::uint16_t length1 = 4;
  std::uint16_t version1 = 0x0002;
  std::uint16_t type1 = 0x0010; // worksheet
  void AppendTo(TBiffBytes& out) const;
};

/// Closing record.
struct TABULON_API TxlEOF {
  std::uint16_t opcode1 = rt::kEof;
  std::uint16_t length1 = 0;
  void AppendTo(TBiffBytes& out) const;
};

/// A 16-bit unsigned integer cell.
struct TABULON_API TxlInteger {
  std::uint16_t opcode1 = rt::kInteger;
  std::uint16_t length1 = 9;
  std::uint16_t row1 = 0;
  std::uint16_t col1 = 0;
  TxlCellAttributes rgbattr1{};
  std::uint16_t w1 = 0;
  void AppendTo(TBiffBytes& out) const;
};

/// A floating-point cell.
struct TABULON_API TxlNumber {
  std::uint16_t opcode1 = rt::kNumber2;
  std::uint16_t length1 = 15;
  std::uint16_t row1 = 0;
  std::uint16_t col1 = 0;
  TxlCellAttributes rgbattr1{};
  double num1 = 0.0;
  void AppendTo(TBiffBytes& out) const;
};

/// A text cell of at most 255 bytes in the file's code page (the writer keeps to 246).
struct TABULON_API TxlLabel {
  std::uint16_t opcode1 = rt::kLabel2;
  std::uint16_t length1 = 8; // 8 + cch1
  std::uint16_t row1 = 0;
  std::uint16_t col1 = 0;
  TxlCellAttributes rgbattr1{};
  std::uint8_t cch1 = 0;
  std::array<std::uint8_t, kBiffMaxShortText> rgch1{};
  void AppendTo(TBiffBytes& out) const;
};

/// A formula cell in the BIFF5 layout, the one that readers take from a stream whose BOF
/// is 0x0809: the cell refers to an XF record instead of holding attribute bytes.
struct TABULON_API TxlFormula {
  std::uint16_t opcode1 = rt::kFormula;
  std::uint16_t length1 = 22; // 22 + cce1
  std::uint16_t row1 = 0;
  std::uint16_t col1 = 0;
  std::uint16_t ixfe1 = 0;  // XF record of the cell; 0 is the default format
  double num1 = 0.0;        // cached result
  std::uint16_t grbit1 = 0; // 0x0001 always calculate, 0x0002 calculate on load
  std::uint32_t chn1 = 0;   // reserved for the reader's calculation chain
  std::uint16_t cce1 = 0;   // length of rgce1
  std::array<std::uint8_t, kBiffMaxShortText> rgce1{};
  void AppendTo(TBiffBytes& out) const;
};

/// Width of a run of columns, in 1/256 of a character.
struct TABULON_API TxlColWidth {
  std::uint16_t opcode1 = rt::kColWidth;
  std::uint16_t length1 = 4;
  std::uint8_t colFirst1 = 0;
  std::uint8_t colLast1 = 0;
  std::uint16_t dx1 = 0;
  void AppendTo(TBiffBytes& out) const;
};

/// A font: height, attribute bits and name.
struct TABULON_API TxlFont {
  std::uint16_t opcode1 = rt::kFont;
  std::uint16_t length1 = 5; // 5 + cch1
  std::uint16_t dyHeight1 = 0;
  std::uint16_t grbit1 = 0;
  std::uint8_t cch1 = 0;
  std::array<std::uint8_t, kBiffMaxShortText> rgch1{};
  void AppendTo(TBiffBytes& out) const;
};

/// A number format text.
struct TABULON_API TxlFormat {
  std::uint16_t opcode1 = rt::kFormat2;
  std::uint16_t length1 = 1; // 1 + cch1
  std::uint8_t cch1 = 0;
  std::array<std::uint8_t, kBiffMaxShortText> rgch1{};
  void AppendTo(TBiffBytes& out) const;
};

/// The number of FORMAT records that follow.
struct TABULON_API TxlFormatCount {
  std::uint16_t opcode1 = rt::kFormatCount;
  std::uint16_t length1 = 1;
  std::uint8_t cfmt1 = 0;
  void AppendTo(TBiffBytes& out) const;
};

/// The code page of the stream's 8-bit text.
struct TABULON_API TxlCodePage {
  std::uint16_t opcode1 = rt::kCodePage;
  std::uint16_t length1 = 2;
  std::uint16_t cv1 = 0;
  void AppendTo(TBiffBytes& out) const;
  /// The six bytes of the record, ready for TExcelFile::WriteBytesDirect.
  TBiffBytes Bytes() const;
};

/// Head of the shared-string table; the string entries follow it (see TExcelFile).
struct TABULON_API TxlSST {
  std::uint16_t opcode1 = rt::kSst;
  std::uint16_t length1 = 8; // 8 + the entries held in this record
  std::uint32_t cstTotal1 = 0;
  std::uint32_t cstUnique1 = 0;
  void AppendTo(TBiffBytes& out) const;
};

/// A cell that shows the shared string with index isst1.
struct TABULON_API TxlLabelSST {
  std::uint16_t opcode1 = rt::kLabelSst;
  std::uint16_t length1 = 10;
  std::uint16_t row1 = 0;
  std::uint16_t col1 = 0;
  std::uint16_t ixfe1 = 0;
  std::uint32_t isst1 = 0;
  void AppendTo(TBiffBytes& out) const;
};

} // namespace tabulon
