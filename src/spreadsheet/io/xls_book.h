// What the .xls reader keeps of a workbook between reading its records and writing the
// package parts and the model: the globals as read (XlsBook) and each sheet as read
// (SheetData), before the model exists. The record functions fill them
// (xls_reader.cpp), the package-part writers (xls_package_parts.cpp) and the model fill
// (xls_fill.cpp) read them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "spreadsheet/io/xls_drawing.h"
#include "spreadsheet/io/xls_formula.h"
#include "tabulon/data/variant.h"

namespace tabulon::spreadsheet::io::xls {

inline constexpr std::array<std::uint32_t, 56> kDefaultPalette = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333};

inline constexpr const char* kBorderStyles[] = {"",
                                                "thin",
                                                "medium",
                                                "dashed",
                                                "dotted",
                                                "thick",
                                                "double",
                                                "hair",
                                                "mediumDashed",
                                                "dashDot",
                                                "mediumDashDot",
                                                "dashDotDot",
                                                "mediumDashDotDot",
                                                "slantDashDot"};

inline constexpr const char* kFillPatterns[] = {
    "none",           "solid",           "mediumGray",    "darkGray",  "lightGray",
    "darkHorizontal", "darkVertical",    "darkDown",      "darkUp",    "darkGrid",
    "darkTrellis",    "lightHorizontal", "lightVertical", "lightDown", "lightUp",
    "lightGrid",      "lightTrellis",    "gray125",       "gray0625"};

struct Font {
  double Height = 10;
  bool Bold = false, Italic = false, Strike = false;
  int Underline = 0;
  int Script = 0;
  int Color = 0x7FFF;
  int Family = 0;
  int CharSet = 0;
  std::string Name = "Arial";
};

struct Xf {
  int Font = 0;
  int Format = 0;
  bool Style = false;
  int Parent = 0;
  bool Locked = true, Hidden = false;
  int Horizontal = 0, Vertical = 2, Rotation = 0, Indent = 0;
  bool Wrap = false, Shrink = false;
  int BorderLeft = 0, BorderRight = 0, BorderTop = 0, BorderBottom = 0;
  int ColorLeft = 0, ColorRight = 0, ColorTop = 0, ColorBottom = 0;
  int Pattern = 0, PatternFore = 64, PatternBack = 65;
};

struct SheetInfo {
  std::string Name;
  std::uint32_t Pos = 0;
  int Visibility = 0;
  int Type = 0; ///< 0 worksheet, 1 macro sheet, 2 chart, 6 module
  int ModelIndex = -1;
};

struct SupBook {
  enum class Kind { Self, AddIn, External } What = Kind::Self;
  std::vector<std::string> ExternNames;
  // Of another workbook: where it is, its sheets, and the number of its external link
  // part ("[1]Sheet1!A1" in formulas).
  std::string Target;
  std::vector<std::string> Sheets;
  int Link = 0;
};

// The target of an external link from the encoded path of a SUPBOOK record: a leading
// 0x01 starts the encoded form, in which 0x01 X is drive X (0x01 '@' a UNC server), 0x02

struct Xti {
  int SupBook = 0;
  int First = 0;
  int Last = 0;
};

struct NameInfo {
  std::string Name;
  int Sheet = 0; ///< 1-based BOUNDSHEET index; 0 for a workbook name
  bool Hidden = false;
  bool Function = false;
  std::string Rgce;
  std::string Extra;
};

// One cell as read, before the model exists.
struct CellRecord {
  enum class Kind : std::uint8_t { Blank, Number, Text, Boolean, Error, Formula };
  std::uint16_t Row = 0;
  std::uint16_t Col = 0;
  std::uint16_t Xf = 0;
  Kind What = Kind::Blank;
  std::uint32_t Index = 0; ///< shared string, text, or formula index
  double Number = 0;
};

// Token bytes point into the workbook stream (or into the reader's copies of records
// joined with CONTINUE records), which outlive the reading of the sheets.
struct FormulaRecord {
  Variant Cached;
  std::string_view Rgce;
  std::string_view Extra;
  std::string Text; ///< the decompiled text, when known
  bool Array = false;
  std::string ArrayRef;
  bool EmptyText = false; ///< the cached result is an empty text
};

struct ShrFmla {
  int Row1 = 0, Row2 = 0, Col1 = 0, Col2 = 0;
  std::string_view Rgce, Extra;
  bool Array = false;
};

struct RowInfo {
  int Row = 0;
  double Height = -1; ///< points, below 0 the default
  bool Hidden = false;
};

struct ColInfo {
  int First = 0, Last = 0;
  double Width = 0;
  int Xf = 15;
  bool Hidden = false;
};

struct SheetData {
  std::vector<CellRecord> Cells;
  std::vector<std::string> Texts;
  std::vector<FormulaRecord> Formulas;
  std::map<std::pair<int, int>, ShrFmla> Shared;
  std::vector<RowInfo> Rows;
  std::vector<ColInfo> Cols;
  std::vector<std::string> Merges;
  double DefaultRowHeight = -1;
  double DefaultColWidth = -1; ///< STANDARDWIDTH, characters
  int BaseColWidth = -1;       ///< DEFCOLWIDTH
  bool Frozen = false;
  int FrozenRows = 0, FrozenCols = 0, TopRow = 0, LeftCol = 0;
  bool ShowGrid = true;
  bool Selected = false;
  std::string Xml; ///< validations, conditional formats, hyperlinks
  std::vector<std::pair<std::string, std::string>> ExternalLinks; ///< (ref, target)
  std::string Hyperlinks;
  std::string Validations;
  int ValidationCount = 0;
  std::string CondFormats;
  std::vector<biff::DrawingShape> Shapes;
};

/// The workbook globals as read, and what reading the sheets adds to them (the
/// conditional formats' dxfs, the counts of formulas, what was not read).
struct XlsBook {
  bool Date1904 = false;
  std::vector<Font> Fonts;
  std::map<int, std::string> Formats;
  std::vector<Xf> Xfs;
  std::vector<std::uint32_t> Palette{kDefaultPalette.begin(), kDefaultPalette.end()};
  std::vector<std::tuple<int, int, int, std::string>> StyleRecords; ///< (xf, builtin, level, name)
  std::vector<SheetInfo> Sheets;
  std::vector<std::string> Sst;
  /// The rich-text runs of the shared strings that have them.
  std::map<std::uint32_t, std::vector<std::pair<std::uint16_t, std::uint16_t>>> SstRuns;
  /// Their runs as package text (the inner XML of an <si>), by shared-string index.
  std::map<std::uint32_t, std::int32_t> RichOfSst;
  std::vector<SupBook> SupBooks;
  std::vector<Xti> Xtis;
  std::vector<NameInfo> Names;
  std::vector<biff::Blip> Blips;
  std::vector<std::string> Dxfs;
  int ActiveTab = 0;
  int Priority = 0;
  bool HasRecalcId = false;
  std::size_t FormulaCount = 0;
  std::size_t EmptyTextCount = 0;
  /// Formula cells whose tokens could not be read (they keep their cached values).
  std::size_t UnreadFormulas = 0;
  /// The external link parts, one per other workbook referred to.
  int LinkCount = 0;
  std::set<std::string> Warnings;
  /// Cell XF index of each XF record; style XFs map to the first cell XF.
  std::vector<std::uint32_t> CellXfOf;

  void Warn(const std::string& what) { Warnings.insert(what); }
  /// The attribute of a package color ("rgb=\"FF...\"" or "indexed=\"n\"") for a color index.
  std::string Color(int icv) const;
  /// How the formulas of a cell name the sheets, names and external names of the book.
  biff::FormulaContext Context(CellAddress cell) const;
  std::optional<std::string> Decompile(std::string_view rgce, std::string_view extra,
                                       CellAddress cell) const;

private:
  const Xti* XtiAt(int ixti) const;
  std::optional<std::string> SheetPrefix(int ixti) const;
  std::optional<std::string> ExternName(int ixti, int index) const;
};

std::string Attr(std::string_view text);
std::string Text(std::string_view text);
std::string Num(double value);
/// A1 text of a range, clamped to the sheet.
std::string RefText(int row1, int col1, int row2, int col2);

} // namespace tabulon::spreadsheet::io::xls
