// Table expansion: the tag row goes, the template row becomes the first data row, the
// cells below the table (in its columns only) move down as inserted cells push them,
// with every range that ends on the template row growing over the data rows; then each
// field column is pasted in one copy, formulas are filled down and the template row's
// formats are pasted down each column.
#include "template/tables.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "tabulon/automation/constants.h"
#include "tabulon/automation/error.h"
#include "tabulon/data/dataset_guards.h"
#include "tabulon/util/strings.h"
#include "template/column_blocks.h"
#include "template/dataset_sheet.h"
#include "template/panes.h"
#include "template/pictures.h"
#include "template/run_state.h"
#include "template/sheet_context.h"
#include "template/tag_forms.h"
#include "template/tags.h"
#include "template/warnings.h"

namespace tabulon::tmpl {
namespace am = automation;
namespace {

am::RangePtr Cell(TSheetContext& cx, int row, int col) {
  return cx.SheetTmpl->Cells()->Item(row, col);
}

am::RangePtr Area(TSheetContext& cx, int row1, int col1, int row2, int col2) {
  return cx.SheetTmpl->Range(Cell(cx, row1, col1), Cell(cx, row2, col2));
}

std::string Trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos)
    return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Refused before anything moves (and before the dataset is exported): a table needs its
// template row, and its data rows and the cells pushed below them must stay on the sheet.
void CheckTableFits(int R, int Y, int N) {
  if (R >= SheetRowCount) {
    throw Error("The table tag at row " + std::to_string(R) +
                " has no template row below it: it stands on the sheet's last row");
  }
  const long long lastRowAfter = std::max<long long>(R + N - 1, Y + static_cast<long long>(N) - 2);
  if (N >= 2 && lastRowAfter > SheetRowCount) {
    throw Error("The table at row " + std::to_string(R) + " can't take " + std::to_string(N) +
                " records: its rows and the cells below it would end at row " +
                std::to_string(lastRowAfter) + ", past the sheet's last row " +
                std::to_string(SheetRowCount));
  }
}

std::string CellName(TSheetContext& cx, int row, int col) {
  std::string name = Cell(cx, row, col)->Address();
  std::erase(name, '$');
  return name;
}

// Refused before anything moves: a table tag in the template row, which would come back
// on every data row the table copies it to, each copy a table of its own that copies it
// again; and a merged range of the template row that reaches into the rows above or
// below, which no record's row could take.
void CheckTemplateRow(TSheetContext& cx, int C, int R, int E) {
  int col = 0, row = 0;
  if (FindInRange(cx, TableTagStart(cx.Marks), Area(cx, R + 1, C, R + 1, E), col, row)) {
    throw Error("The table at " + CellName(cx, R, C) + " has a table tag in its template row, at " +
                CellName(cx, row, col) +
                ": its data rows would copy the tag; a table can't stand " +
                "in another table's template row");
  }
  for (int c = C; c <= E; ++c) {
    const am::RangePtr cell = Cell(cx, R + 1, c);
    if (!cell->MergeCells())
      continue;
    const am::RangePtr area = cell->MergeArea();
    if (area->Rows()->Count() > 1) {
      std::string name = area->Address();
      std::erase(name, '$');
      throw Error("The table at " + CellName(cx, R, C) +
                  " has a merged range in its template row, " + name +
                  ", that reaches into another row: a record of a table takes one row");
    }
  }
}

// The merged areas of the template row that lie in the table's columns, one row high.
// They are taken apart while the columns are filled, whose pastes are one column wide,
// and put together again on the template row, which then gives them to every data row.
std::vector<std::pair<int, int>> UnmergeTemplateRow(TSheetContext& cx, int C, int E, int F) {
  std::vector<std::pair<int, int>> merges;
  for (int c = C; c <= E; ++c) {
    const am::RangePtr cell = Cell(cx, F, c);
    if (!cell->MergeCells())
      continue;
    const am::RangePtr area = cell->MergeArea();
    const int first = area->Column();
    const int last = first + static_cast<int>(area->Columns()->Count()) - 1;
    if (area->Row() == F && area->Rows()->Count() == 1 && first >= C && last <= E) {
      merges.emplace_back(first, last);
      area->UnMerge();
      c = last;
    }
  }
  return merges;
}

int LastUsedRow(TSheetContext& cx) {
  return cx.SheetTmpl->Cells()->SpecialCells(am::xlCellTypeLastCell)->Row();
}

// The formats of the template row's cells, columns C to E, pasted down rows F + 1 to L.
// A paste of the whole row onto the whole area gives every cell the format of its
// column's template cell, as a paste per column does, in one pass over the rows instead
// of one per column, and every data row the template row's merged areas.
void PasteFormatsDown(TSheetContext& cx, int C, int E, int F, int L) {
  cx.SheetTmpl->Activate();
  Area(cx, F, C, F, E)->Copy();
  Area(cx, F + 1, C, L, E)
      ->PasteSpecial(am::xlPasteFormats, am::xlPasteSpecialOperationNone, false, false);
  cx.Excel->SetCutCopyMode(false);
  Area(cx, F, E, L, E)->Select();
}

} // namespace

int TableLastColumn(TSheetContext& cx, int C, int R, int X) {
  int endCol = 0, endRow = 0;
  if (FindInRange(cx, TableEndTag(cx.Marks), Area(cx, R, C, R, X), endCol, endRow))
    return endCol;
  return X;
}

std::string TemplateRowText(const am::RangePtr& cell) {
  std::string s = cell->Formula();
  if (s.empty())
    s = cell->Text();
  return Trimmed(s);
}

void FillTablesFromList(TSheetContext& cx, TRunState& run) {
  // Column blocks first: a table whose template row crosses one reads its fields from the
  // names the block writes there.
  FillColumnsFromList(cx, run);
  for (const TNamedDataset& item : cx.DataSetList) {
    if (item.DataSet != nullptr)
      ParseTablesForDataset(cx, run, *item.DataSet, item.DSName);
  }
}

void ParseTablesForDataset(TSheetContext& cx, TRunState& run, Dataset& ds,
                           const std::string& name) {
  RecordPositionGuard position(ds);
  ControlsDisabledGuard controls(ds);
  TDsSheetGuard dsSheet(cx, run);
  dsSheet.Sheet.DSName = name;
  bool present = false;
  const std::string tag = TableTag(cx.Marks, name);
  const std::size_t tagLength = Utf8Length(tag);
  int col = 0, row = 0;
  while (FindInWholeDoc(cx, tag, col, row)) {
    const std::string rest = Utf8Copy(UpperCase(Cell(cx, row, col)->Text()), tagLength + 1);
    const bool hasFilter = Utf8Pos("FILTER=", rest) > 0;
    {
      FilterResetGuard filterReset(ds);
      if (hasFilter) {
        DeleteDsSheet(cx, run, dsSheet.Sheet);
        present = false;
        ds.SetFilter(Utf8Copy(rest, 8));
        ds.SetFiltered(true);
      }
      CheckTableFits(row, LastUsedRow(cx), ds.RecordCount());
      if (!present) {
        if (ds.RecordCount() > 0)
          BuildDsSheet(cx, run, dsSheet.Sheet, ds);
        present = true;
      }
      ParseTableAt(cx, run, dsSheet.Sheet, ds, col, row);
      Progress(cx, dsSheet.Sheet, ds.RecordCount(), ds.RecordCount());
    }
    if (hasFilter) {
      DeleteDsSheet(cx, run, dsSheet.Sheet);
      present = false;
    }
  }
}

namespace {

// Tells the alert what a template row holds that fills but not as meant: a bare name that
// is no field of the dataset (copied down as text, totals reading 0), and a starred
// formula that refers to its own row (the tag row goes first, so the formula lands a row
// higher and reads the next record's row).
void WarnTemplateRow(TSheetContext& cx, const Dataset& ds, int C, int Row, int E) {
  if (!cx.OnAlert)
    return;
  for (int c = C; c <= E; ++c) {
    const std::string s = TemplateRowText(Cell(cx, Row, c));
    if (!WarnNoField(cx, ds, s, SheetCellName(cx, Row, c), "the table's", "copied down") &&
        s.size() > 2 && s[0] == '*' && s[1] == '=') {
      const std::vector<int> rows = ReferencedRows(std::string_view(s).substr(2));
      if (std::find(rows.begin(), rows.end(), Row) != rows.end()) {
        cx.Alert(SheetCellName(cx, Row, c) + ": the formula " + s + " refers to its own row " +
                 std::to_string(Row) + "; the tag row above goes first, so each record reads " +
                 "row " + std::to_string(Row) + " of the report, the next record (refer to row " +
                 std::to_string(Row - 1) + ")");
      }
    }
  }
}

} // namespace

void ParseTableAt(TSheetContext& cx, TRunState& run, TDsSheet& sheet, Dataset& ds, int C, int R) {
  cx.SheetTmpl->Activate();
  const am::RangePtr lastCell = cx.SheetTmpl->Cells()->SpecialCells(am::xlCellTypeLastCell);
  const int X = lastCell->Column();
  const int Y = lastCell->Row();
  const int N = ds.RecordCount();
  CheckTableFits(R, Y, N);
  int F = R + 1;
  int L = N == 0 ? F : F + N - 1;

  const int E = TableLastColumn(cx, C, R, X);
  CheckTemplateRow(cx, C, R, E);
  WarnTemplateRow(cx, ds, C, F, E);
  xGetSplitPosition(cx, run, Area(cx, R, C, R, E));
  const double templateHeight = std::nearbyint(Cell(cx, F, 1)->EntireRow()->RowHeight());

  Area(cx, F - 1, C, F - 1, E)->Delete(am::xlShiftUp);
  // The template row's own starred formulas refer to the tag row's number by design.
  FollowStarredFormulas(cx, C, E, F + 1, -1, run.FCopyLastRow);
  --F;
  --L;
  Cell(cx, F, 1)->EntireRow()->SetRowHeight(templateHeight);

  if (N >= 2) {
    Cell(cx, R, 1)->Select();
    // The rows of the data below the template row, inserted in the table's columns: the
    // block below moves down as the spreadsheet moves cells, and the totals that end on
    // the template row take every data row in.
    Area(cx, F + 1, C, L, E)->InsertGrowing(am::xlShiftDown);
    FollowStarredFormulas(cx, C, E, F + 1, N - 1, run.FCopyLastRow);
    cx.SheetTmpl->UsedRange();
    cx.SheetTmpl->Activate();
    if (cx.KeepRowHeights) {
      // The rows below moved with their heights, as the cells of a row moved as one
      // take the row's properties along.
      const double dataHeight = Cell(cx, F, 1)->EntireRow()->RowHeight();
      cx.SheetTmpl->Range(Cell(cx, F, 1), Cell(cx, L, 1))->EntireRow()->SetRowHeight(dataHeight);
    }
  }

  const std::vector<std::pair<int, int>> merges = UnmergeTemplateRow(cx, C, E, F);
  for (int c = C; c <= E; ++c) {
    const am::RangePtr cell = Cell(cx, F, c);
    const std::string s = TemplateRowText(cell);
    if (s.empty())
      continue;
    Field* field = ds.FindField(s);
    if (field != nullptr) {
      PasteDsCol(cx, sheet, *field, c, F);
      FlushExtCellValuesToSheet(cx, run, cx.SheetTmpl, field, F - 1, c - (field->Index() + 1), 0,
                                0);
    } else if (N >= 1) {
      if (s[0] == '*')
        cell->SetFormula(Variant(s.substr(1)));
      if (N >= 2) {
        cell->Select();
        cell->AutoFill(Area(cx, F, c, L, c), am::xlFillCopy);
      }
    }
  }

  for (const auto& [first, last] : merges)
    Area(cx, F, first, F, last)->Merge();
  if (N >= 2) {
    PasteFormatsDown(cx, C, E, F, L);
    // Fitted once the records are in, so that a value of several lines shows whole; the
    // rows below keep the heights they moved with, an author's height included.
    if (!cx.KeepRowHeights) {
      const am::RangePtr rows =
          cx.SheetTmpl->Range(Cell(cx, F + 1, 1), Cell(cx, L, 1))->EntireRow();
      rows->SetUseStandardHeight(true);
      rows->AutoFit();
    }
  }
}

} // namespace tabulon::tmpl
