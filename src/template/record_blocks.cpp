// Record blocks and groups. A block is written out in a fixed number of structural
// changes: its marker rows go, room for every copy is inserted below the first at once
// (so that a range ending on the block's last row grows over all copies), the rows are
// copied into it in one repeated paste, and the copies are filled bottom up, so that
// what a copy grows by (its tables, inner blocks and %IF blocks) moves only the copies
// already filled. Each copy sees its records as a dataset of its own, which its field
// tags, sums, counts, inner blocks and tables of the same name read.
#include "template/record_blocks.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "tabulon/automation/constants.h"
#include "tabulon/automation/error.h"
#include "tabulon/data/dataset_guards.h"
#include "tabulon/data/field_groups.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/util/error.h"
#include "tabulon/util/strings.h"
#include "template/aggregates.h"
#include "template/conditions.h"
#include "template/dataset_sheet.h"
#include "template/fields.h"
#include "template/rendering.h"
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

std::string EnteredText(const am::RangePtr& cell) {
  std::string s = cell->Formula();
  return s.empty() ? cell->Text() : s;
}

int LastUsedRow(TSheetContext& cx) {
  return cx.SheetTmpl->Cells()->SpecialCells(am::xlCellTypeLastCell)->Row();
}

int LastUsedColumn(TSheetContext& cx) {
  return cx.SheetTmpl->Cells()->SpecialCells(am::xlCellTypeLastCell)->Column();
}

std::string KindWord(bool group) {
  return group ? "group" : "each";
}

// --- Reading the markers -------------------------------------------------------------

struct TMarker {
  int Row = 0;
  int Col = 0;
  bool Group = false;
  bool End = false;
  bool Used = false;
};

std::vector<TMarker> FindMarkers(TSheetContext& cx, int firstRow, int lastRow, int lastCol) {
  std::vector<TMarker> markers;
  const am::RangePtr area = Area(cx, firstRow, 1, lastRow, lastCol);
  const auto add = [&](const std::string& what, bool group, bool end) {
    for (const auto& [row, col] : CellsHolding(area, what))
      markers.push_back({row, col, group, end, false});
  };
  const TKdMarks& m = cx.Marks;
  add(EachTagStart(m), false, false);
  add(GroupTagStart(m), true, false);
  add(EachEndTag(m), false, true);
  add(GroupEndTag(m), true, true);
  std::sort(markers.begin(), markers.end(), [](const TMarker& a, const TMarker& b) {
    return a.Row != b.Row ? a.Row < b.Row : a.Col < b.Col;
  });
  return markers;
}

// The start tag of the cell: its name and what follows it. Options are the words before
// FILTER=, which takes the rest of the cell.
void ReadStart(TSheetContext& cx, TRecordBlock& block) {
  const std::string text = EnteredText(Cell(cx, block.Row, block.Col));
  const std::string open = cx.Marks.Prefix + KindWord(block.Group) + ":";
  const std::size_t at = Utf8PosUpper(open, text, 1);
  const std::size_t nameStart = at + Utf8Length(open);
  const std::size_t close = Utf8PosUpper(cx.Marks.Postfix, text, nameStart);
  const std::string where = SheetCellName(cx, block.Row, block.Col);
  if (at == 0 || close == 0) {
    throw Error(where + ": the " + KindWord(block.Group) + " tag has no closing " +
                cx.Marks.Postfix);
  }
  const std::string name =
      UpperCase(Trimmed(Utf8Copy(text, static_cast<std::ptrdiff_t>(nameStart),
                                 static_cast<std::ptrdiff_t>(close - nameStart))));
  if (block.Group) {
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
      throw Error(where + ": the group tag names no field: write " + cx.Marks.Prefix +
                  "group:DATASET.FIELD" + cx.Marks.Postfix);
    }
    block.DSName = name.substr(0, dot);
    block.GroupField = name.substr(dot + 1);
  } else {
    block.DSName = name;
  }
  const std::string rest =
      Utf8Copy(text, static_cast<std::ptrdiff_t>(close + Utf8Length(cx.Marks.Postfix)));
  const std::size_t filter = Utf8PosUpper("FILTER=", rest, 1);
  const std::string options =
      UpperCase(filter == 0 ? rest : Utf8Copy(rest, 1, static_cast<std::ptrdiff_t>(filter) - 1));
  if (filter != 0)
    block.Filter = Trimmed(Utf8Copy(rest, static_cast<std::ptrdiff_t>(filter) + 7));
  block.PageBreak = options.find("PAGEBREAK") != std::string::npos;
}

std::string StartTag(TSheetContext& cx, const TRecordBlock& b) {
  return cx.Marks.Prefix + KindWord(b.Group) + ":" + b.DSName +
         (b.Group ? "." + b.GroupField : std::string()) + cx.Marks.Postfix;
}

std::string EndTag(TSheetContext& cx, bool group) {
  return cx.Marks.Prefix + "/" + KindWord(group) + cx.Marks.Postfix;
}

// Puts the blocks into one another: a block whose rows lie within another's and whose
// start stands in its columns is its inner block; blocks side by side in columns apart
// are independent; one that overlaps another otherwise is refused.
std::vector<TRecordBlock> Nest(TSheetContext& cx, std::vector<TRecordBlock> flat) {
  std::sort(flat.begin(), flat.end(), [](const TRecordBlock& a, const TRecordBlock& b) {
    return a.Row != b.Row ? a.Row < b.Row : a.Col < b.Col;
  });
  const auto contains = [](const TRecordBlock& outer, const TRecordBlock& inner) {
    return outer.Row < inner.Row && inner.EndRow < outer.EndRow && inner.Col >= outer.Col &&
           inner.Col <= outer.LastCol;
  };
  const auto apart = [](const TRecordBlock& a, const TRecordBlock& b) {
    return a.EndRow < b.Row || b.EndRow < a.Row || a.LastCol < b.Col || b.LastCol < a.Col;
  };
  // Each block's enclosing block: the innermost earlier block that holds it.
  std::vector<std::optional<std::size_t>> parent(flat.size());
  for (std::size_t i = 0; i < flat.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const TRecordBlock& a = flat[j];
      const TRecordBlock& b = flat[i];
      if (contains(a, b)) {
        if (!parent[i] || contains(flat[*parent[i]], a))
          parent[i] = j;
      } else if (!apart(a, b)) {
        throw Error(SheetCellName(cx, b.Row, b.Col) + ": the block " + StartTag(cx, b) +
                    " crosses the block " + StartTag(cx, a) + " at " +
                    SheetCellName(cx, a.Row, a.Col) +
                    ": a block inside another begins below its start and ends above its end");
      }
    }
  }
  const auto build = [&](const auto& self, std::size_t id) -> TRecordBlock {
    TRecordBlock b = flat[id];
    for (std::size_t k = id + 1; k < flat.size(); ++k) {
      if (parent[k] == id)
        b.Inner.push_back(self(self, k));
    }
    return b;
  };
  std::vector<TRecordBlock> top;
  for (std::size_t i = 0; i < flat.size(); ++i) {
    if (!parent[i])
      top.push_back(build(build, i));
  }
  return top;
}

} // namespace

std::vector<TRecordBlock> ScanRecordBlocks(TSheetContext& cx, int firstRow, int lastRow) {
  if (lastRow < firstRow)
    return {};
  const int lastCol = LastUsedColumn(cx);
  std::vector<TMarker> markers = FindMarkers(cx, firstRow, lastRow, lastCol);
  if (markers.empty())
    return {};
  std::vector<TRecordBlock> flat;
  std::map<int, std::vector<std::size_t>> openByColumn; // starts waiting for their end
  for (std::size_t i = 0; i < markers.size(); ++i) {
    TMarker& m = markers[i];
    if (m.Used)
      continue;
    if (!m.End) {
      // An end tag of the same kind further right in the start row limits the columns.
      for (std::size_t j = i + 1; j < markers.size() && markers[j].Row == m.Row; ++j) {
        if (markers[j].End && markers[j].Group == m.Group && !markers[j].Used) {
          markers[j].Used = true;
          break;
        }
      }
      openByColumn[m.Col].push_back(i);
      continue;
    }
    std::vector<std::size_t>& open = openByColumn[m.Col];
    if (open.empty()) {
      // A start of its kind above it in another column is the block it was meant to end.
      for (const auto& [col, starts] : openByColumn) {
        for (std::size_t k : starts) {
          const TMarker& start = markers[k];
          if (start.Group == m.Group && start.Row < m.Row) {
            throw Error(SheetCellName(cx, start.Row, start.Col) + ": the block's end " +
                        EndTag(cx, start.Group) + " is in another column, at " +
                        SheetCellName(cx, m.Row, m.Col) + ": it belongs in the start's column");
          }
        }
      }
      throw Error(SheetCellName(cx, m.Row, m.Col) + ": the end " + EndTag(cx, m.Group) +
                  " has no start " + cx.Marks.Prefix + KindWord(m.Group) + ":" +
                  " above it in its column");
    }
    const TMarker& start = markers[open.back()];
    if (start.Group != m.Group) {
      throw Error(SheetCellName(cx, m.Row, m.Col) + ": the end " + EndTag(cx, m.Group) +
                  " closes the " + KindWord(start.Group) + " block at " +
                  SheetCellName(cx, start.Row, start.Col) + ", which ends with " +
                  EndTag(cx, start.Group));
    }
    open.pop_back();
    TRecordBlock b;
    b.Group = m.Group;
    b.Row = start.Row;
    b.Col = start.Col;
    b.EndRow = m.Row;
    b.LastCol = lastCol;
    for (const TMarker& limit : markers) {
      if (limit.Row == start.Row && limit.End && limit.Used && limit.Group == start.Group &&
          limit.Col > start.Col) {
        b.LastCol = limit.Col;
        break;
      }
    }
    ReadStart(cx, b);
    flat.push_back(std::move(b));
  }
  for (const auto& [col, open] : openByColumn) {
    if (open.empty())
      continue;
    const TMarker& start = markers[open.front()];
    throw Error(SheetCellName(cx, start.Row, start.Col) + ": the " + KindWord(start.Group) +
                " block has no end " + EndTag(cx, start.Group) + " below it in its column");
  }
  return Nest(cx, std::move(flat));
}

namespace {

// --- The records of a block ----------------------------------------------------------

// The datasets a copy sees by name: the copies' own records first, innermost first, then
// the component's list.
struct TScope {
  const TScope* Outer = nullptr;
  std::string Name;
  Dataset* DataSet = nullptr;
};

Dataset* Resolve(TSheetContext& cx, const TScope* scope, const std::string& name) {
  for (const TScope* s = scope; s != nullptr; s = s->Outer) {
    if (s->DataSet != nullptr && s->Name == name)
      return s->DataSet;
  }
  for (const TNamedDataset& item : cx.DataSetList) {
    if (item.DataSet != nullptr && item.DataSet->Active() && item.DSName == name)
      return item.DataSet;
  }
  return nullptr;
}

std::unique_ptr<MemoryDataset> EmptyLike(const Dataset& source) {
  auto copy = std::make_unique<MemoryDataset>();
  for (int i = 0; i < source.FieldCount(); ++i) {
    const Field& f = source.Fields(i);
    copy->AddField(f.FieldName(), f.DataType(), f.Size());
  }
  copy->SetFormatSettings(source.GetFormatSettings());
  copy->Open();
  return copy;
}

std::vector<Variant> CurrentValues(const Dataset& source) {
  std::vector<Variant> values;
  values.reserve(static_cast<std::size_t>(source.FieldCount()));
  for (int i = 0; i < source.FieldCount(); ++i)
    values.push_back(source.Fields(i).AsVariant());
  return values;
}

// What a group is told apart by: the value as its field's kind, a text without regard
// to case; nulls are one group.
std::string GroupKey(const Field& f) {
  if (f.IsNull())
    return std::string(1, '\0');
  const TFieldType type = f.DataType();
  if (IsLiteralTextFieldType(type))
    return "t" + UpperCase(f.AsString());
  if (IsSummableFieldType(type) || IsDateFieldType(type) || IsDateTimeFieldType(type)) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "n%.17g", f.AsFloat());
    return buffer;
  }
  return "o" + f.AsString();
}

// The records of every copy, as the values of their fields.
struct TCopies {
  std::vector<std::vector<std::vector<Variant>>> Records;
};

TCopies ReadCopies(TSheetContext& cx, const TRecordBlock& b, Dataset& ds) {
  TCopies copies;
  const RecordPositionGuard position(ds);
  const ControlsDisabledGuard controls(ds);
  std::optional<FilterResetGuard> filterReset;
  if (!b.Filter.empty()) {
    filterReset.emplace(ds);
    try {
      ds.SetFilter(UpperCase(b.Filter));
      ds.SetFiltered(true);
    } catch (const DataError& e) {
      throw Error(SheetCellName(cx, b.Row, b.Col) + ": the block's filter " + b.Filter +
                  " does not read: " + e.what());
    }
  }
  Field* key = nullptr;
  if (b.Group) {
    key = ds.FindField(b.GroupField);
    if (key == nullptr) {
      throw Error(SheetCellName(cx, b.Row, b.Col) + ": the group field " + b.GroupField +
                  " is not in the dataset " + b.DSName);
    }
  }
  std::unordered_map<std::string, std::size_t> groups;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    std::size_t at = copies.Records.size();
    if (key != nullptr) {
      const auto [it, added] = groups.emplace(GroupKey(*key), copies.Records.size());
      at = it->second;
      if (added)
        copies.Records.emplace_back();
    } else {
      copies.Records.emplace_back();
    }
    copies.Records[at].push_back(CurrentValues(ds));
  }
  return copies;
}

// --- Checks before anything moves --------------------------------------------------

// A merged range that reaches out of the block's rows or columns, or into a marker row,
// would be cut by the copies.
void CheckMerges(TSheetContext& cx, const TRecordBlock& b) {
  for (int r = b.Row; r <= b.EndRow; ++r) {
    for (int c = b.Col; c <= b.LastCol; ++c) {
      const am::RangePtr cell = Cell(cx, r, c);
      if (!cell->MergeCells())
        continue;
      const am::RangePtr area = cell->MergeArea();
      const int r1 = area->Row();
      const int c1 = area->Column();
      const int r2 = r1 + static_cast<int>(area->Rows()->Count()) - 1;
      const int c2 = c1 + static_cast<int>(area->Columns()->Count()) - 1;
      if (r1 <= b.Row || r2 >= b.EndRow || c1 < b.Col || c2 > b.LastCol) {
        std::string name = area->Address();
        std::erase(name, '$');
        throw Error(SheetCellName(cx, b.Row, b.Col) + ": the block " + StartTag(cx, b) +
                    " cuts the merged range " + name +
                    ": a merged range of a block lies within its rows and columns");
      }
      c = c2;
    }
  }
}

void CheckFits(TSheetContext& cx, const TRecordBlock& b, int copies) {
  const long long height = b.EndRow - b.Row - 1;
  const long long lastAfter = LastUsedRow(cx) + (copies - 1) * height - 2;
  if (copies >= 2 && lastAfter > SheetRowCount) {
    throw Error(SheetCellName(cx, b.Row, b.Col) + ": the block " + StartTag(cx, b) +
                " can't take " + std::to_string(copies) + " copies of " + std::to_string(height) +
                " rows: the cells below it would end at row " + std::to_string(lastAfter) +
                ", past the sheet's last row " + std::to_string(SheetRowCount));
  }
}

// The dataset of a block is checked before the block moves: a group field it lacks.
void CheckFields(TSheetContext& cx, const TScope* scope, const TRecordBlock& b) {
  Dataset* ds = Resolve(cx, scope, b.DSName);
  if (ds != nullptr && b.Group && ds->FindField(b.GroupField) == nullptr) {
    throw Error(SheetCellName(cx, b.Row, b.Col) + ": the group field " + b.GroupField +
                " is not in the dataset " + b.DSName);
  }
  for (const TRecordBlock& inner : b.Inner)
    CheckFields(cx, scope, inner);
}

// --- Filling a copy ------------------------------------------------------------------

struct TRect {
  int Row1, Col1, Row2, Col2;
};

// `from` without `hole`: up to four rectangles.
void Subtract(const TRect& from, const TRect& hole, std::vector<TRect>& out) {
  if (hole.Row2 < from.Row1 || hole.Row1 > from.Row2 || hole.Col2 < from.Col1 ||
      hole.Col1 > from.Col2) {
    out.push_back(from);
    return;
  }
  if (hole.Row1 > from.Row1)
    out.push_back({from.Row1, from.Col1, hole.Row1 - 1, from.Col2});
  if (hole.Row2 < from.Row2)
    out.push_back({hole.Row2 + 1, from.Col1, from.Row2, from.Col2});
  const int r1 = std::max(from.Row1, hole.Row1);
  const int r2 = std::min(from.Row2, hole.Row2);
  if (hole.Col1 > from.Col1)
    out.push_back({r1, from.Col1, r2, hole.Col1 - 1});
  if (hole.Col2 < from.Col2)
    out.push_back({r1, hole.Col2 + 1, r2, from.Col2});
}

// What the block's rows hold, read once from its template rows before the copies are
// made: the cells of the dataset's tags (outside inner blocks of the same dataset, which
// fill their own) with the fields each names, longest names first, and whether any %IF
// or table tag stands in the rows, so that a copy looks only where there is something.
struct TBodyScan {
  struct TTagCell {
    int Row = 0; ///< counted from the block's first row, 0-based
    int Col = 0;
    bool Aggregate = false;
    std::vector<int> Fields;
  };
  std::vector<TTagCell> Cells;
  std::vector<std::string> Names; ///< the dataset's field names, longest first
  bool Conditions = false;
  bool Tables = false;
};

TBodyScan ScanBody(TSheetContext& cx, const TRecordBlock& b, Dataset& ds) {
  TBodyScan scan;
  const int first = b.Row + 1;
  const int last = b.EndRow - 1;
  if (last < first)
    return scan;
  const am::RangePtr body = Area(cx, first, b.Col, last, b.LastCol);
  int col = 0, row = 0;
  scan.Conditions = FindInRange(cx, "%IF", body, col, row);
  scan.Tables = FindInRange(cx, cx.Marks.Prefix + "table:", body, col, row);
  std::vector<TRect> rects{{first, b.Col, last, b.LastCol}};
  for (const TRecordBlock& inner : b.Inner) {
    if (inner.DSName != b.DSName)
      continue;
    std::vector<TRect> next;
    for (const TRect& r : rects)
      Subtract(r, {inner.Row, inner.Col, inner.EndRow, inner.LastCol}, next);
    rects = std::move(next);
  }
  StringList names;
  GetFieldsList(ds, names);
  for (int i = 0; i < names.Count(); ++i)
    scan.Names.push_back(names[i]);
  const std::string start = cx.Marks.Prefix + b.DSName + ".";
  for (const TRect& r : rects) {
    for (const auto& [cellRow, cellCol] :
         CellsHolding(Area(cx, r.Row1, r.Col1, r.Row2, r.Col2), start)) {
      const std::string text = Cell(cx, cellRow, cellCol)->Formula();
      TBodyScan::TTagCell cell;
      cell.Row = cellRow - first;
      cell.Col = cellCol;
      cell.Aggregate = Utf8PosUpper("SUM(" + start, text, 1) != 0 ||
                       Utf8PosUpper("COUNT(" + start, text, 1) != 0;
      for (int i = 0; i < static_cast<int>(scan.Names.size()); ++i) {
        if (Utf8PosUpper(start + scan.Names[static_cast<std::size_t>(i)] + cx.Marks.Postfix, text,
                         1) != 0)
          cell.Fields.push_back(i);
      }
      scan.Cells.push_back(std::move(cell));
    }
  }
  return scan;
}

// The copy's field tags, sums and counts of its own dataset, cell by cell as the scan
// found them in the template rows.
void FillFields(TSheetContext& cx, Dataset& part, const std::string& name, const TBodyScan& scan,
                int top) {
  if (scan.Cells.empty())
    return;
  const std::string start = cx.Marks.Prefix + name + ".";
  const std::string& end = cx.Marks.Postfix;
  part.First();
  std::optional<TAggregates> agg;
  for (const TBodyScan::TTagCell& tagged : scan.Cells) {
    const am::RangePtr cell = Cell(cx, top + tagged.Row, tagged.Col);
    if (tagged.Aggregate && cx.Aggregation) {
      if (!agg) {
        agg.emplace();
        agg->CalcAgg(part);
      }
      const int fieldCount = std::min(part.FieldCount(), TAggregates::MaxFields);
      for (int i = 0; i < fieldCount; ++i) {
        if (agg->FAggValid[static_cast<std::size_t>(i)]) {
          ReplaceInRange(cx, "SUM(" + start + part.Fields(i).FieldName() + end + ")",
                         AggregateNumberText(agg->FAggValuesSUM[static_cast<std::size_t>(i)]),
                         false, cell);
        }
      }
      ReplaceInRange(cx, "COUNT(" + start + "*" + end + ")", std::to_string(agg->FAggCOUNT), false,
                     cell);
    }
    for (const int i : tagged.Fields) {
      const std::string& field = scan.Names[static_cast<std::size_t>(i)];
      RenderFieldInRange(cx, cell, start + field + end, part.FieldByName(field));
    }
  }
}

// Ends a table of a copy, also after a failure: its dataset sheet and pending values go.
class TTableSheet {
public:
  TTableSheet(TSheetContext& cx, TRunState& run) : FCx(cx), FRun(run) {}
  ~TTableSheet() {
    DeleteDsSheet(FCx, FRun, Sheet);
    FRun.FExtCellValues.reset();
  }
  TTableSheet(const TTableSheet&) = delete;
  TTableSheet& operator=(const TTableSheet&) = delete;
  TDsSheet Sheet;

private:
  TSheetContext& FCx;
  TRunState& FRun;
};

// The table whose tag stands at (row, col), filled as the table step fills it; the rows
// it adds (less those it takes away).
int FillTable(TSheetContext& cx, TRunState& run, Dataset& ds, const std::string& name, int row,
              int col) {
  const RecordPositionGuard position(ds);
  const ControlsDisabledGuard controls(ds);
  const std::string tag = cx.Marks.Prefix + "table:" + name + cx.Marks.Postfix;
  const std::string rest = Utf8Copy(UpperCase(Cell(cx, row, col)->Text()),
                                    static_cast<std::ptrdiff_t>(Utf8Length(tag)) + 1);
  const std::size_t filter = Utf8Pos("FILTER=", rest);
  const FilterResetGuard filterReset(ds);
  if (filter > 0) {
    ds.SetFilter(Utf8Copy(rest, static_cast<std::ptrdiff_t>(filter) + 7));
    ds.SetFiltered(true);
  }
  const int n = ds.RecordCount();
  TTableSheet sheet(cx, run);
  sheet.Sheet.DSName = name;
  if (n > 0)
    BuildDsSheet(cx, run, sheet.Sheet, ds);
  ParseTableAt(cx, run, sheet.Sheet, ds, col, row);
  return std::max(n, 1) - 2;
}

// The dataset named by a table tag in the cell, or empty.
std::string TableName(TSheetContext& cx, int row, int col) {
  const std::string text = EnteredText(Cell(cx, row, col));
  const std::string open = cx.Marks.Prefix + "table:";
  const std::size_t at = Utf8PosUpper(open, text, 1);
  if (at == 0)
    return {};
  const std::size_t from = at + Utf8Length(open);
  const std::size_t close = Utf8PosUpper(cx.Marks.Postfix, text, from);
  if (close == 0)
    return {};
  return UpperCase(
      Utf8Copy(text, static_cast<std::ptrdiff_t>(from), static_cast<std::ptrdiff_t>(close - from)));
}

int ExpandBlock(TSheetContext& cx, TRunState& run, const TScope* scope, const TRecordBlock& b,
                int offset);

// Fills one copy whose rows begin at `top` (the block's first row once its start row
// went), `height` rows; the rows it ends with.
int FillCopy(TSheetContext& cx, TRunState& run, const TScope* scope, const TRecordBlock& b,
             const TBodyScan& scan, Dataset& part, int top) {
  const int height = b.EndRow - b.Row - 1;
  const int shift = top - (b.Row + 1); // template rows to this copy's rows
  const TScope own{scope, b.DSName, &part};

  FillFields(cx, part, b.DSName, scan, top);

  // The moves inside the copy follow starred formulas down to the copy's end: below it
  // the copies are filled already.
  struct TCopyBound {
    TRunState& Run;
    int Saved;
    ~TCopyBound() { Run.FCopyLastRow = Saved; }
  } bound{run, run.FCopyLastRow};
  int grown = 0;
  const auto setBound = [&] { run.FCopyLastRow = top + height - 1 + std::max(grown, 0); };
  setBound();
  for (auto inner = b.Inner.rbegin(); inner != b.Inner.rend(); ++inner) {
    if (Resolve(cx, &own, inner->DSName) != nullptr) {
      grown += ExpandBlock(cx, run, &own, *inner, shift);
      setBound();
    }
  }

  // %IF blocks and tables inside the copy, bottom up; an %IF still showing a tag waits
  // for the condition step, which sees it filled.
  const auto inCopy = [&](const std::string& what) {
    std::vector<std::pair<int, int>> cells =
        CellsHolding(Area(cx, top, b.Col, top + height - 1 + grown, b.LastCol), what);
    std::sort(cells.begin(), cells.end(), std::greater<>());
    return cells;
  };
  if (scan.Conditions && cx.Steps.Contains(rs50_Conditions)) {
    for (const auto& [row, col] : inCopy("%IF")) {
      if (Utf8PosUpper(cx.Marks.Prefix, Cell(cx, row, col)->Text(), 1) != 0)
        continue;
      grown -= ParseConditionAt(cx, col, row);
      setBound();
    }
  }
  if (scan.Tables && cx.Steps.Contains(rs30_FillTables)) {
    for (const auto& [row, col] : inCopy(cx.Marks.Prefix + "table:")) {
      const std::string name = TableName(cx, row, col);
      if (Dataset* ds = name.empty() ? nullptr : Resolve(cx, &own, name)) {
        grown += FillTable(cx, run, *ds, name, row, col);
        setBound();
      }
    }
  }
  return height + grown;
}

// Writes out the block whose template rows stand `offset` rows below where `b` says; the
// rows the sheet gained (or lost, as a negative number) in the block's columns.
int ExpandBlock(TSheetContext& cx, TRunState& run, const TScope* scope, const TRecordBlock& at,
                int offset) {
  TRecordBlock b = at;
  b.Row += offset;
  b.EndRow += offset;
  const auto moveInner = [offset](auto& self, std::vector<TRecordBlock>& blocks) -> void {
    for (TRecordBlock& inner : blocks) {
      inner.Row += offset;
      inner.EndRow += offset;
      self(self, inner.Inner);
    }
  };
  moveInner(moveInner, b.Inner);

  Dataset* ds = Resolve(cx, scope, b.DSName);
  if (ds == nullptr)
    return 0;
  // The start cell's FILTER= may hold tags that an enclosing copy filled: read it now.
  ReadStart(cx, b);
  CheckFields(cx, scope, b);
  CheckMerges(cx, b);
  const TCopies copies = ReadCopies(cx, b, *ds);
  const int n = static_cast<int>(copies.Records.size());
  CheckFits(cx, b, n);

  const int height = b.EndRow - b.Row - 1;
  const TBodyScan scan = ScanBody(cx, b, *ds);
  std::vector<std::optional<double>> heights;
  for (int r = b.Row + 1; r < b.EndRow; ++r) {
    const am::RangePtr row = Cell(cx, r, 1)->EntireRow();
    heights.push_back(row->UseStandardHeight() ? std::nullopt
                                               : std::optional<double>(row->RowHeight()));
  }
  // A starred formula is a text, which no move adjusts: each copy's is written as the
  // formula would read had it moved with its cell.
  struct TStarred {
    int Row, Col;
    std::string Formula;
  };
  std::vector<TStarred> starred;
  for (int r = b.Row + 1; r < b.EndRow; ++r) {
    for (int c = b.Col; c <= b.LastCol; ++c) {
      const std::string text = Cell(cx, r, c)->Formula();
      if (text.size() > 2 && text[0] == '*' && text[1] == '=')
        starred.push_back({r - 1, c, text.substr(1)});
    }
  }
  try {
    Area(cx, b.EndRow, b.Col, b.EndRow, b.LastCol)->Delete(am::xlShiftUp);
  } catch (const am::Error& e) {
    throw Error(SheetCellName(cx, b.Row, b.Col) + ": the block " + StartTag(cx, b) +
                " cuts a merged range below it (" + e.what() + ")");
  }
  FollowStarredFormulas(cx, b.Col, b.LastCol, b.EndRow + 1, -1, run.FCopyLastRow);
  Area(cx, b.Row, b.Col, b.Row, b.LastCol)->Delete(am::xlShiftUp);
  // The block's own rows are written per copy below; this moves what stands under it.
  FollowStarredFormulas(cx, b.Col, b.LastCol, b.EndRow, -1, run.FCopyLastRow);
  const int top = b.Row;
  if (n == 0 || height == 0) {
    if (height > 0) {
      Area(cx, top, b.Col, top + height - 1, b.LastCol)->Delete(am::xlShiftUp);
      FollowStarredFormulas(cx, b.Col, b.LastCol, top + height, -height, run.FCopyLastRow);
    }
    return -(height + 2);
  }
  if (n >= 2) {
    // Room for every copy at once, growing the ranges that end on the block's last row.
    const am::RangePtr room = Area(cx, top + height, b.Col, top + n * height - 1, b.LastCol);
    room->InsertGrowing(am::xlShiftDown);
    FollowStarredFormulas(cx, b.Col, b.LastCol, top + height, (n - 1) * height, run.FCopyLastRow);
    Area(cx, top, b.Col, top + height - 1, b.LastCol)->Copy(room);
    for (int i = 0; i < height; ++i) {
      if (const std::optional<double> h = heights[static_cast<std::size_t>(i)]) {
        for (int k = 1; k < n; ++k)
          Cell(cx, top + k * height + i, 1)->EntireRow()->SetRowHeight(*h);
      }
    }
  }
  for (const TStarred& s : starred) {
    for (int k = 0; k < n; ++k) {
      Cell(cx, s.Row + k * height, s.Col)
          ->SetFormula(Variant("*" + ShiftedRows(s.Formula, k * height - 1)));
    }
  }

  const std::unique_ptr<MemoryDataset> part = EmptyLike(*ds);
  std::vector<int> filled(static_cast<std::size_t>(n), height);
  for (int k = n - 1; k >= 0; --k) {
    part->EmptyDataSet();
    for (const std::vector<Variant>& record : copies.Records[static_cast<std::size_t>(k)])
      part->AppendRecord(record);
    part->First();
    // The block's template rows as they stood: inner blocks are found from them.
    TRecordBlock local = b;
    local.Row = at.Row;
    local.EndRow = at.EndRow;
    local.Inner = at.Inner;
    filled[static_cast<std::size_t>(k)] =
        FillCopy(cx, run, scope, local, scan, *part, top + k * height);
  }
  if (b.PageBreak) {
    int row = top;
    for (int k = 0; k + 1 < n; ++k) {
      row += filled[static_cast<std::size_t>(k)];
      Cell(cx, row, 1)->EntireRow()->SetPageBreak(am::xlPageBreakManual);
    }
  }
  int total = 0;
  for (int h : filled)
    total += h;
  return total - (height + 2);
}

} // namespace

void ParseRecordBlocks(TSheetContext& cx, TRunState& run, Dataset& ds, const std::string& name) {
  if (!ds.Active())
    return;
  cx.SheetTmpl->Activate();
  const std::vector<TRecordBlock> blocks = ScanRecordBlocks(cx, 1, LastUsedRow(cx));
  // The dataset by its name also when the component's list does not hold it (a query's
  // result).
  const TScope scope{nullptr, name, &ds};
  // Bottom up: a block written out moves only what lies below it.
  for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) {
    if (b->DSName == name)
      ExpandBlock(cx, run, &scope, *b, 0);
  }
}

void ParseRecordBlocksFromList(TSheetContext& cx, TRunState& run) {
  cx.SheetTmpl->Activate();
  std::vector<TRecordBlock> blocks = ScanRecordBlocks(cx, 1, LastUsedRow(cx));
  if (blocks.empty())
    return;
  for (const TRecordBlock& b : blocks)
    CheckFields(cx, nullptr, b);
  for (const TNamedDataset& item : cx.DataSetList) {
    if (item.DataSet != nullptr)
      ParseRecordBlocks(cx, run, *item.DataSet, item.DSName);
  }
}

} // namespace tabulon::tmpl
