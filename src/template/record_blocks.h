// Record blocks and groups: rows between a start tag <#each:DS> (or <#group:DS.FIELD>) and
// its end tag in the same column, written once per record (per distinct value of the
// field), each copy filled for its record: the dataset's field tags, sums and counts, the
// blocks, %IF blocks and tables inside it. Includes nothing from report/ or spreadsheet/.
#pragma once

#include <string>
#include <vector>

#include "tabulon/data/dataset.h"

namespace tabulon::tmpl {

struct TSheetContext;
struct TRunState;

/// A block as the sheet holds it before it is written: the start cell, the end row, the
/// columns, and what the start cell asks for.
struct TRecordBlock {
  bool Group = false;
  std::string DSName;     ///< upper case
  std::string GroupField; ///< upper case; groups only
  bool PageBreak = false;
  std::string Filter; ///< the text after FILTER=, empty without one
  int Row = 0;        ///< the start row
  int Col = 0;        ///< the start column
  int EndRow = 0;
  int LastCol = 0;
  std::vector<TRecordBlock> Inner; ///< the blocks inside it, top to bottom
};

/// The blocks of rows `firstRow` to `lastRow` of the current sheet, those inside others
/// as their Inner. A start without its end, an end without a start, an end of the other
/// kind or in another column, and blocks that cross are refused with the sheet and cell.
std::vector<TRecordBlock> ScanRecordBlocks(TSheetContext& cx, int firstRow, int lastRow);

/// Writes out the blocks of every dataset of the component's list that stand inside no
/// other block, in the list's order; every block of the sheet is read and checked first.
void ParseRecordBlocksFromList(TSheetContext& cx, TRunState& run);
/// Writes out the blocks of dataset `name` that stand inside no other block.
void ParseRecordBlocks(TSheetContext& cx, TRunState& run, Dataset& ds, const std::string& name);

} // namespace tabulon::tmpl
