// The state of a parse run that outlives a single step: what the driver clears at the
// start of every sheet (the split cell, the working pool text) and what lives as long as
// the component (the aggregates, the pending cell values of the table pass).
//
// Lifecycle: the component creates it once; the driver calls StartSheet before each
// sheet; the dataset-sheet step makes FExtCellValues and the table pass frees it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tabulon/data/cell_value.h"
#include "tabulon/data/memory_dataset.h"
#include "template/aggregates.h"
#include "template/pool_text.h"

namespace tabulon::tmpl {

struct TRunState {
  /// The cell at which the panes are to be frozen; 0 means no split.
  int FSplitCol = 0;
  int FSplitRow = 0;
  /// The working data-pool text of the sheet being processed, and the same apart in the
  /// template's text and the values the steps put in; Temp_pool is Pool's text.
  std::string Temp_pool;
  TPoolText Pool;
  /// The dataset name of the pool block whose query runs now; empty for a statement and
  /// outside the query step.
  std::string FPoolBlockName;
  TAggregates Aggregates;
  /// While a copy of a record block is filled, its last row: the moves inside the copy
  /// adjust the starred formulas down to it, those below being filled already; 0 outside.
  int FCopyLastRow = 0;
  /// The pending values of the dataset being exported; none outside the table pass.
  std::unique_ptr<TKvCellValues> FExtCellValues;
  /// The results of the data-pool blocks that name sheets per record, kept for the run
  /// (the host may reuse its result for its next query).
  std::vector<std::unique_ptr<MemoryDataset>> PoolSheetDatasets;
  /// On a copy of such a sheet, its dataset and name: filled as a named dataset is.
  Dataset* SheetDataset = nullptr;
  std::string SheetDSName;

  /// Forgets what belonged to the previous sheet.
  void StartSheet() {
    FSplitCol = 0;
    FSplitRow = 0;
    FCopyLastRow = 0;
    Temp_pool.clear();
    Pool = TPoolText();
    SheetDataset = nullptr;
    SheetDSName.clear();
  }
};

} // namespace tabulon::tmpl
