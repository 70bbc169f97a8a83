// A workbook with one sheet, filled from a compact description, for the operation tests.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "spreadsheet/model/workbook.h"
#include "spreadsheet/ops/cell_content.h"

namespace tabulon::spreadsheet::ops::testing {

struct Book {
  model::Workbook Workbook{"Book1"};
  model::Worksheet& Sheet = Workbook.AddSheet();

  /// Enters each text as typed input at its A1 address.
  void Enter(std::initializer_list<std::pair<const char*, const char*>> cells) {
    for (const auto& [address, text] : cells) {
      EnterValue(Sheet, At(address), Variant(text));
    }
  }
  static CellAddress At(const char* address) { return ParseA1(address)->Cell; }
  static CellRect Rect(const char* address) { return *ParseA1Rect(address); }
  std::string Formula(const char* address) const { return FormulaText(Sheet, At(address)); }
  std::string Text(const char* address) { return DisplayText(Sheet, At(address)); }
  Variant Value(const char* address) { return CellValue(Sheet, At(address)); }
};

} // namespace tabulon::spreadsheet::ops::testing
