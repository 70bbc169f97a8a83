// A blank workbook open in the embedded spreadsheet through TTabulon, with helpers to
// write and read cells, for the template layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tabulon/data/memory_dataset.h"
#include "tabulon/report/tabulon.h"
#include "template/run_state.h"

namespace tabulon::testing {

/// Shows the run state, which the component keeps to itself.
class TTabulonProbe : public TTabulon {
public:
  using TTabulon::RunState;
};

class SheetTest : public ::testing::Test {
protected:
  void SetUp() override {
    T.SetKeepServiceExcelInstanceInMemory(false);
    T.OpenBlankSheet();
    Sheet = T.SheetTmpl;
  }
  void TearDown() override { T.Reset(); }

  void Set(int row, int col, const std::string& text) {
    Sheet->Cells()->Item(row, col)->SetValue(Variant(text));
  }
  std::string Text(int row, int col) { return Sheet->Cells()->Item(row, col)->Text(); }
  Variant Value(int row, int col) { return Sheet->Cells()->Item(row, col)->Value(); }
  std::string Formula(int row, int col) { return Sheet->Cells()->Item(row, col)->Formula(); }
  /// The texts of a column from row 1 to `rows`, joined by "|".
  std::string Column(int col, int rows) {
    std::string out;
    for (int r = 1; r <= rows; ++r)
      out += (r > 1 ? "|" : "") + Text(r, col);
    return out;
  }
  void AddDataset(const std::string& name, Dataset& ds) {
    TKdDSItem& item = T.DataSetList().Add();
    item.SetDSName(name);
    item.SetDataset(&ds);
  }

  TTabulonProbe T;
  automation::WorksheetPtr Sheet;
};

} // namespace tabulon::testing
