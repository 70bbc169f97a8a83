// The streaming writer of <sheetData>: rows and cells straight from the model into the
// part's text, without a DOM.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "spreadsheet/io/deflate.h"
#include "spreadsheet/io/xlsx_file_data.h"
#include "spreadsheet/model/worksheet.h"

namespace tabulon::spreadsheet::io {

/// How the cells of one sheet map to the file.
struct SheetWriteContext {
  /// The file's xf index for a model style.
  std::function<std::uint32_t(std::uint32_t)> XfOf;
  /// The shared-string index for a plain text (by pool index) or a rich one (by its
  /// index in RichTexts).
  std::function<std::uint32_t(std::uint32_t)> PlainString;
  std::function<std::uint32_t(std::int32_t)> RichString;
  /// The same lookups for indexes already handed out, safe to call from several threads
  /// at once; when set (and a compressor is given), a big sheet is written in blocks of
  /// rows on worker threads after one pass that hands the indexes out.
  std::function<std::uint32_t(std::uint32_t)> ResolvedXf;
  std::function<std::uint32_t(std::uint32_t)> ResolvedPlain;
  std::function<std::uint32_t(std::int32_t)> ResolvedRich;
};

/// Appends <sheetData>...</sheetData> (with the element name `elementName`). With a
/// compressor, `out` is its buffer and the rows go to it as they are written.
void WriteSheetData(std::string& out, const model::Worksheet& sheet, const SheetPackage* file,
                    const SheetWriteContext& context, const std::string& elementName,
                    PartCompressor* compressor = nullptr);

} // namespace tabulon::spreadsheet::io
