// What the workbook fuzzers do with a workbook that loaded: calculate it and render a
// bounded number of its cells, so that formulas and number formats from the file run.
#pragma once

#include <cstdint>

#include "spreadsheet/model/workbook.h"
#include "spreadsheet/ops/calc.h"
#include "spreadsheet/ops/cell_content.h"

namespace tabulon::fuzz {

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
