// Reading a worksheet part: the cells of <sheetData> stream into the model (expat, so a
// large sheet never becomes a DOM), and the rest of the part becomes a small DOM that
// keeps everything the model does not hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spreadsheet/io/package_limits.h"
#include "spreadsheet/io/xlsx_file_data.h"
#include "spreadsheet/io/xml_pull.h"
#include "spreadsheet/model/worksheet.h"

namespace tabulon::spreadsheet::io {

/// The shared strings of a workbook as the sheets refer to them.
struct SharedStrings {
  /// String-pool index of each entry.
  std::vector<std::uint32_t> PoolIndex;
  /// Index into WorkbookPackage::RichTexts of each entry; -1 for plain text.
  std::vector<std::int32_t> Rich;
};

/// Reads xl/sharedStrings.xml: plain texts into the pool, rich ones also kept as XML.
SharedStrings ReadSharedStrings(const std::string& partName, const std::string& bytes,
                                model::StringPool& pool, std::vector<std::string>& richTexts);

/// Reads one worksheet part into `sheet` and `file` (the DOM without its cells).
/// `styleCount` is the number of model styles (cell style indexes beyond it fall back
/// to the default).
void ReadWorksheet(const std::string& partName, const std::string& bytes, model::Worksheet& sheet,
                   SheetPackage& file, const SharedStrings& strings,
                   std::vector<std::string>& richTexts, std::uint32_t styleCount,
                   const PackageLimits& limits);

/// The same, over the part's bytes as they are inflated, so that it is never held whole.
void ReadWorksheet(const std::string& partName, const XmlPull::Source& source,
                   model::Worksheet& sheet, SheetPackage& file, const SharedStrings& strings,
                   std::vector<std::string>& richTexts, std::uint32_t styleCount,
                   const PackageLimits& limits);

/// The name the emptied sheetData element carries in the DOM until it is written.
inline constexpr const char* kSheetDataMarker = "tabulonSheetDataMarker";

// The elements of a worksheet in schema order; new elements go before the first that
// follows them.
inline constexpr const char* kWorksheetOrder[] = {"sheetPr",
                                                  "dimension",
                                                  "sheetViews",
                                                  "sheetFormatPr",
                                                  "cols",
                                                  "sheetData",
                                                  "sheetCalcPr",
                                                  "sheetProtection",
                                                  "protectedRanges",
                                                  "scenarios",
                                                  "autoFilter",
                                                  "sortState",
                                                  "dataConsolidate",
                                                  "customSheetViews",
                                                  "mergeCells",
                                                  "phoneticPr",
                                                  "conditionalFormatting",
                                                  "dataValidations",
                                                  "hyperlinks",
                                                  "printOptions",
                                                  "pageMargins",
                                                  "pageSetup",
                                                  "headerFooter",
                                                  "rowBreaks",
                                                  "colBreaks",
                                                  "customProperties",
                                                  "cellWatches",
                                                  "ignoredErrors",
                                                  "smartTags",
                                                  "drawing",
                                                  "legacyDrawing",
                                                  "legacyDrawingHF",
                                                  "picture",
                                                  "oleObjects",
                                                  "controls",
                                                  "webPublishItems",
                                                  "tableParts",
                                                  "extLst"};

} // namespace tabulon::spreadsheet::io
