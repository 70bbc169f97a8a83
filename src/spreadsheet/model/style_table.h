// The cell styles of a workbook. A cell refers to a style by index. The file layer keeps
// the formats of a loaded package itself and records, per style, which of its formatting
// records (xf) the style stands for; the model changes only what the object model can
// change (the number format), deriving new styles from the file's, so that writing the
// package back can clone the original record with the new number format. A style that
// came from another workbook carries its whole format with it, in the file layer's
// self-contained notation, until a workbook that has the same record takes it back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tabulon::spreadsheet::model {

/// One style as the model sees it.
struct CellStyle {
  /// The number-format code in the file notation ("General", "0.00", "m/d/yyyy").
  std::string NumberFormat = "General";
  /// The file's formatting record this style was read from or derives from; -1 for none
  /// (the file layer's default).
  std::int32_t FileXf = -1;
  /// Font size in points, for row auto-fit.
  double FontSize = 11.0;
  /// Wrapped text: auto-fit counts the lines of the text.
  bool WrapText = false;
  /// For a style without a file record of this workbook: the format of the record it was
  /// copied from (font, fill, border, alignment, protection) as WorkbookFileData's
  /// PortableFormat gives it; empty for none.
  std::string Portable;

  friend bool operator==(const CellStyle&, const CellStyle&) = default;
};

class StyleTable {
public:
  /// Starts with the default style at index 0 (kDefaultStyle).
  StyleTable();
  std::uint32_t Size() const { return static_cast<std::uint32_t>(FStyles.size()); }
  const CellStyle& Get(std::uint32_t index) const;
  /// The index of an equal style, adding it when there is none.
  std::uint32_t Intern(const CellStyle& style);
  /// Replaces the whole table (the file layer, on load); index 0 must be the default.
  void Assign(std::vector<CellStyle> styles);
  /// The style `index` with another number format.
  std::uint32_t WithNumberFormat(std::uint32_t index, const std::string& code);

private:
  std::vector<CellStyle> FStyles;
};

} // namespace tabulon::spreadsheet::model
