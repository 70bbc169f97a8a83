// Pivot tables as far as the model needs them: the fields and items of their cache, the
// source range, and the refresh mark. The file layer fills them from a package and keeps
// the XML of the table and cache itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "spreadsheet/formula/cell_address.h"

namespace tabulon::spreadsheet::model {

struct PivotItem {
  std::string Name;
  bool Deleted = false;
};

struct PivotField {
  std::string Name;
  std::vector<PivotItem> Items;
};

struct PivotTable {
  std::string Name;
  /// The sheet and cells the cache is built from.
  std::string SourceSheet;
  CellRect SourceRect;
  std::vector<PivotField> Fields;
  /// Set by RefreshTable: the file asks for a refresh when it is opened.
  bool RefreshOnLoad = false;
  std::shared_ptr<void> FileData;
};

} // namespace tabulon::spreadsheet::model
