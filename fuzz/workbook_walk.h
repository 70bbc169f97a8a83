// What the workbook fuzzers share: the limits they read files under, and what they do
// with a workbook that loaded: calculate it and render a bounded number of its cells, so
// that formulas and number formats from the file run.
#pragma once

#include <cstdint>

#include "spreadsheet/io/package_limits.h"
#include "spreadsheet/model/workbook.h"
#include "spreadsheet/ops/calc.h"
#include "spreadsheet/ops/cell_content.h"

namespace tabulon::fuzz {

// The default limits allow gigabytes; these keep one input within the fuzzer's memory
// limit while still reaching every limit check.
inline spreadsheet::io::PackageLimits FuzzLimits() {
  spreadsheet::io::PackageLimits limits;
  limits.MaxEntries = 1000;
  limits.MaxEntrySize = 64ull * 1024 * 1024;
  limits.MaxTotalSize = 128ull * 1024 * 1024;
  limits.MaxCellsPerSheet = 1'000'000;
  return limits;
}

inline void CalculateAndDisplay(spreadsheet::model::Workbook& book) {
  spreadsheet::ops::CalculateWorkbook(book);
  // Enough to render every kind of cell of a small file without walking huge sheets.
  int shown = 0;
  for (int i = 0; i < book.SheetCount() && shown < 5000; ++i) {
    spreadsheet::model::Worksheet& sheet = book.Sheet(i);
    for (std::int32_t row = 1; row <= sheet.RowCount() && shown < 5000; ++row) {
      if (const spreadsheet::model::Row* cells = sheet.RowAt(row)) {
        for (const spreadsheet::model::Cell& cell : cells->Cells) {
          spreadsheet::ops::DisplayText(sheet, {row, cell.Col});
          ++shown;
        }
      }
    }
  }
}

} // namespace tabulon::fuzz
