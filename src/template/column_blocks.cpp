// Column blocks, the table's mirror: the tag column goes (in the block's rows only), the
// column right of it, the template column, becomes the first data column, and the cells
// right of the block move right as inserted cells push them, with every range that ends
// on the template column growing over the data columns. Each field row is then pasted
// across from the dataset sheet in one transposed copy, other cells are filled right and
// the template column's formats and width are copied over the data columns.
//
// The widths of the columns right of the block travel with their cells when the block's
// rows hold every cell of those columns, as moving whole columns would; otherwise they
// stay where they are, as a shift of some rows leaves them.
#include "template/column_blocks.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "tabulon/automation/constants.h"
#include "tabulon/automation/error.h"
#include "tabulon/data/dataset_guards.h"
#include "tabulon/util/strings.h"
#include "template/dataset_sheet.h"
#include "template/panes.h"
#include "template/pictures.h"
#include "template/run_state.h"
#include "template/sheet_context.h"
#include "template/tables.h"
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

// The letters of a column, also of one past the sheet's last (a refusal names it).
std::string ColumnLetters(long long col) {
  std::string letters;
  for (; col > 0; col = (col - 1) / 26)
    letters.insert(letters.begin(), static_cast<char>('A' + (col - 1) % 26));
  return letters;
}

std::string AreaName(const am::RangePtr& area) {
  std::string name = area->Address();
  std::erase(name, '$');
  return name;
}

// The block of a tag at (R, C): its last row and the sheet's last used column.
struct TColumnBlock {
  int C = 0, R = 0; // the tag
  int B = 0;        // the last row of the block
  int X = 0;        // the sheet's last used column
  int Y = 0;        // the sheet's last used row
};

TColumnBlock BlockAt(TSheetContext& cx, int C, int R) {
  const am::RangePtr lastCell = cx.SheetTmpl->Cells()->SpecialCells(am::xlCellTypeLastCell);
  TColumnBlock b{C, R, lastCell->Row(), lastCell->Column(), lastCell->Row()};
  int endCol = 0, endRow = 0;
  if (b.Y > R && FindInRange(cx, ColumnsEndTag(cx.Marks), Area(cx, R, C, b.Y, C), endCol, endRow) &&
      endRow > R)
    b.B = endRow;
  return b;
}

// Refused before anything moves (and before the dataset is exported): a block needs its
// template column, and its data columns and the cells pushed right of them must stay on
// the sheet.
void CheckColumnsFit(TSheetContext& cx, const TColumnBlock& b, int N) {
  if (b.C >= SheetColumnCount) {
    throw Error(SheetCellName(cx, b.R, b.C) +
                ": the columns tag has no template column right of it: it stands in the " +
                "sheet's last column");
  }
  const long long lastColAfter =
      std::max<long long>(b.C + static_cast<long long>(N) - 1, b.X + static_cast<long long>(N) - 2);
  if (N >= 2 && lastColAfter > SheetColumnCount) {
    throw Error(SheetCellName(cx, b.R, b.C) + ": the columns block can't take " +
                std::to_string(N) + " records: its columns and the cells right of it would " +
                "end at column " + ColumnLetters(lastColAfter) + ", past the sheet's last " +
                "column " + ColumnLetters(SheetColumnCount));
  }
}

// Refused before anything moves: a columns or table tag in the template column, which
// every data column would copy, each copy a block or table of its own; a merged range of
// the template column that reaches into another column, which no record's column could
// take; and a merged range right of the tag that reaches out of the block's rows, which
// the shift would cut.
void CheckTemplateColumn(TSheetContext& cx, const TColumnBlock& b) {
  const int T = b.C + 1;
  for (const char* kind : {"columns:", "table:"}) {
    int col = 0, row = 0;
    if (FindInRange(cx, cx.Marks.Prefix + kind, Area(cx, b.R, T, b.B, T), col, row)) {
      const std::string what = kind[0] == 'c' ? "columns" : "table";
      throw Error(SheetCellName(cx, b.R, b.C) + ": the columns block has a " + what +
                  " tag in its template column, at " + AreaName(Cell(cx, row, col)) +
                  ": its data columns would copy the tag; a " + what +
                  " tag can't stand in a columns block's template column");
    }
  }
  for (int r = b.R; r <= b.B; ++r) {
    for (int c = b.C; c <= std::max(b.X, T); ++c) {
      const am::RangePtr cell = Cell(cx, r, c);
      if (!cell->MergeCells())
        continue;
      const am::RangePtr area = cell->MergeArea();
      const int first = area->Column();
      const int last = first + static_cast<int>(area->Columns()->Count()) - 1;
      const int top = area->Row();
      const int bottom = top + static_cast<int>(area->Rows()->Count()) - 1;
      if (top < b.R || bottom > b.B) {
        throw Error(SheetCellName(cx, b.R, b.C) + ": the columns block would cut the merged " +
                    "range " + AreaName(area) + ", which reaches out of the block's rows " +
                    std::to_string(b.R) + " to " + std::to_string(b.B));
      }
      if (first <= T && last >= T && last > first) {
        throw Error(SheetCellName(cx, b.R, b.C) + ": the columns block has a merged range in " +
                    "its template column, " + AreaName(area) + ", that reaches into another " +
                    "column: a record of a columns block takes one column");
      }
      c = last;
    }
  }
}

// Tells the alert what a template column holds that fills but not as meant: a bare name
// that is no field of the dataset (copied right as text), and a starred formula that
// refers to its own column (the tag column goes first, so the formula lands a column to
// the left and reads the next record's column).
void WarnTemplateColumn(TSheetContext& cx, const Dataset& ds, const TColumnBlock& b) {
  if (!cx.OnAlert)
    return;
  const int T = b.C + 1;
  for (int r = b.R; r <= b.B; ++r) {
    const std::string s = TemplateRowText(Cell(cx, r, T));
    if (!WarnNoField(cx, ds, s, SheetCellName(cx, r, T), "the columns block's", "copied right") &&
        s.size() > 2 && s[0] == '*' && s[1] == '=') {
      const std::vector<int> cols = ReferencedColumns(std::string_view(s).substr(2));
      if (std::find(cols.begin(), cols.end(), T) != cols.end()) {
        cx.Alert(SheetCellName(cx, r, T) + ": the formula " + s + " refers to its own column " +
                 ColumnLetters(T) + "; the tag column left of it goes first, so each record " +
                 "reads column " + ColumnLetters(T) + " of the report, the next record " +
                 "(refer to column " + ColumnLetters(T - 1) + ")");
      }
    }
  }
}

// True when no row outside the block holds a cell right of the tag column: the block's
// rows then hold every cell of those columns, which move as whole columns would.
bool BlockHoldsColumns(TSheetContext& cx, const TColumnBlock& b) {
  const am::RangePtr used = cx.SheetTmpl->UsedRange();
  const int top = used->Row();
  for (int r = top; r <= b.Y; ++r) {
    if (r == b.R) {
      r = b.B;
      continue;
    }
    for (int c = b.C + 1; c <= b.X; ++c) {
      if (!Cell(cx, r, c)->Formula().empty())
        return false;
    }
  }
  return true;
}

// The vertical merged areas of the template column, taken apart while its rows are
// filled, whose pastes are one row high, and put together again on the template column,
// which then gives them to every data column.
std::vector<std::pair<int, int>> UnmergeTemplateColumn(TSheetContext& cx, int T, int R, int B) {
  std::vector<std::pair<int, int>> merges;
  for (int r = R; r <= B; ++r) {
    const am::RangePtr cell = Cell(cx, r, T);
    if (!cell->MergeCells())
      continue;
    const am::RangePtr area = cell->MergeArea();
    const int first = area->Row();
    const int last = first + static_cast<int>(area->Rows()->Count()) - 1;
    merges.emplace_back(first, last);
    area->UnMerge();
    r = last;
  }
  return merges;
}

// Fills row r from column c on with the field's column of the dataset sheet, in one
// transposed copy of its values; the template cell keeps its format, which the caller
// copies right, so a date field on a cell of the default format takes the local one.
void PasteDsRow(TSheetContext& cx, TDsSheet& sheet, Field& field, int r, int c) {
  const int n = field.DataSet()->RecordCount();
  const am::RangePtr top = Cell(cx, r, c);
  if (n == 0) {
    top->ClearContents();
    return;
  }
  const am::WorksheetPtr& source = sheet.Sheet1;
  const std::string defaultFormat =
      source->Cells()->Item(1, field.DataSet()->FieldCount() + 2)->NumberFormat();
  const TFieldType type = field.DataType();
  if ((type == ftDate || type == ftTime || type == ftDateTime) &&
      top->NumberFormat() == defaultFormat) {
    const std::string date = cx.ExcelDateFormat();
    const std::string time = cx.ExcelTimeFormat();
    top->SetNumberFormatLocal(type == ftDate ? date : type == ftTime ? time : date + " " + time);
  }
  const int i = field.Index();
  source->Range(source->Cells()->Item(1, i + 1), source->Cells()->Item(n, i + 1))->Copy();
  top->PasteSpecial(am::xlPasteValues, am::xlPasteSpecialOperationNone, false, true);
  cx.Excel->SetCutCopyMode(false);
  Area(cx, r, c, r, c + n - 1)->Calculate();
}

// The formats of the template column's cells, rows R to B, pasted right over columns
// T + 1 to L in one paste, with the template column's vertical merged areas.
void PasteFormatsRight(TSheetContext& cx, int T, int R, int B, int L) {
  cx.SheetTmpl->Activate();
  Area(cx, R, T, B, T)->Copy();
  Area(cx, R, T + 1, B, L)
      ->PasteSpecial(am::xlPasteFormats, am::xlPasteSpecialOperationNone, false, false);
  cx.Excel->SetCutCopyMode(false);
}

} // namespace

void FillColumnsFromList(TSheetContext& cx, TRunState& run) {
  for (const TNamedDataset& item : cx.DataSetList) {
    if (item.DataSet != nullptr)
      ParseColumnsForDataset(cx, run, *item.DataSet, item.DSName);
  }
}

void ParseColumnsForDataset(TSheetContext& cx, TRunState& run, Dataset& ds,
                            const std::string& name) {
  const std::string tag = ColumnsTag(cx.Marks, name);
  int col = 0, row = 0;
  // Most sheets hold no block: they pay one search and never touch the dataset.
  if (!FindInWholeDoc(cx, tag, col, row))
    return;
  RecordPositionGuard position(ds);
  ControlsDisabledGuard controls(ds);
  TDsSheetGuard dsSheet(cx, run);
  dsSheet.Sheet.DSName = name;
  const std::size_t tagLength = Utf8Length(tag);
  bool present = false;
  do {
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
      const TColumnBlock block = BlockAt(cx, col, row);
      CheckColumnsFit(cx, block, ds.RecordCount());
      CheckTemplateColumn(cx, block);
      if (!present) {
        if (ds.RecordCount() > 0)
          BuildDsSheet(cx, run, dsSheet.Sheet, ds);
        present = true;
      }
      ParseColumnsAt(cx, run, dsSheet.Sheet, ds, col, row);
    }
    if (hasFilter) {
      DeleteDsSheet(cx, run, dsSheet.Sheet);
      present = false;
    }
  } while (FindInWholeDoc(cx, tag, col, row));
}

void ParseColumnsAt(TSheetContext& cx, TRunState& run, TDsSheet& sheet, Dataset& ds, int C, int R) {
  cx.SheetTmpl->Activate();
  const TColumnBlock b = BlockAt(cx, C, R);
  const int N = ds.RecordCount();
  CheckColumnsFit(cx, b, N);
  CheckTemplateColumn(cx, b);
  WarnTemplateColumn(cx, ds, b);
  xGetSplitPosition(cx, run, Area(cx, b.R, C, b.B, C));

  const double templateWidth = Cell(cx, R, C + 1)->EntireColumn()->ColumnWidth();
  // The widths of the columns right of the template column, by their columns before
  // the change, when they travel with their cells.
  std::vector<double> widths;
  if (BlockHoldsColumns(cx, b)) {
    for (int c = C + 2; c <= b.X; ++c)
      widths.push_back(Cell(cx, R, c)->EntireColumn()->ColumnWidth());
  }

  Area(cx, b.R, C, b.B, C)->Delete(am::xlShiftToLeft);
  const int T = C;
  const int L = N == 0 ? T : T + N - 1;
  if (N >= 2) {
    Cell(cx, R, 1)->Select();
    // The data columns right of the template column, inserted in the block's rows: the
    // cells right of it move as the spreadsheet moves cells, and the ranges that end on
    // the template column take every data column in.
    Area(cx, b.R, T + 1, b.B, L)->InsertGrowing(am::xlShiftToRight);
    cx.SheetTmpl->UsedRange();
    cx.SheetTmpl->Activate();
  }
  const int moved = std::max(N - 1, 0) - 1; // how far the cells right of the block went
  for (std::size_t k = 0; k < widths.size(); ++k) {
    const int was = C + 2 + static_cast<int>(k);
    Cell(cx, R, was + moved)->EntireColumn()->SetColumnWidth(widths[k]);
  }
  Area(cx, R, T, R, L)->EntireColumn()->SetColumnWidth(templateWidth);

  const std::vector<std::pair<int, int>> merges = UnmergeTemplateColumn(cx, T, b.R, b.B);
  for (int r = b.R; r <= b.B; ++r) {
    const am::RangePtr cell = Cell(cx, r, T);
    std::string s = cell->Formula();
    if (s.empty())
      s = cell->Text();
    s = Trimmed(s);
    if (s.empty())
      continue;
    Field* field = ds.FindField(s);
    if (field != nullptr) {
      PasteDsRow(cx, sheet, *field, r, T);
      FlushExtCellValuesAcross(cx, run, cx.SheetTmpl, *field, r, T);
    } else if (N >= 1) {
      if (s[0] == '*')
        cell->SetFormula(Variant(s.substr(1)));
      if (N >= 2) {
        cell->Select();
        cell->AutoFill(Area(cx, r, T, r, L), am::xlFillCopy);
      }
    }
  }
  for (const auto& [first, last] : merges)
    Area(cx, first, T, last, T)->Merge();
  if (N >= 2)
    PasteFormatsRight(cx, T, b.R, b.B, L);
}

} // namespace tabulon::tmpl
