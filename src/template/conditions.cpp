// Conditional blocks: the start, else and end markers found by the spreadsheet's Find, the
// condition read from the start cell's displayed text, and the deletions bottom up so that
// every range taken before them still addresses the right cells.
#include "template/conditions.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include "tabulon/automation/constants.h"
#include "tabulon/util/strings.h"
#include "template/sheet_context.h"
#include "template/tags.h"
#include "template/warnings.h"

namespace tabulon::tmpl {

namespace {

// The last column of a sheet: the search for %THEN reaches one column past the used
// area, but not past the sheet.
constexpr int MaxSheetColumns = 16384;

// A whole number with an optional sign; anything else (1.5, YES, an empty text, a number
// too large for 32 bits) counts as 0.
int WholeNumberOr0(std::string_view text) {
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty())
    return 0;
  return value;
}

// The rows of a block: entire rows in whole-row mode, else the cells of the block columns.
struct TBlock {
  TSheetContext& cx;
  int FirstCol;
  int LastCol;
  bool WholeRows;

  automation::RangePtr Rows(int first, int last) const {
    const automation::RangePtr cells = cx.SheetTmpl->Cells();
    if (WholeRows)
      return cx.SheetTmpl->Range(cells->Item(first, 1), cells->Item(last, 1))->EntireRow();
    return cx.SheetTmpl->Range(cells->Item(first, FirstCol), cells->Item(last, LastCol));
  }
  void Delete(int first, int last) const {
    if (WholeRows)
      Rows(first, last)->Delete();
    else
      Rows(first, last)->Delete(automation::xlShiftUp);
    FollowStarredFormulas(cx, WholeRows ? 1 : FirstCol, WholeRows ? MaxSheetColumns : LastCol,
                          last + 1, first - last - 1);
  }
  // The row of the first cell below `fromRow` (inclusive) in the block columns that holds
  // the marker; the used area is read afresh.
  std::optional<int> FindMarker(const std::string& marker, int fromRow) const {
    int lastCol = 0;
    int lastRow = 0;
    GetBottomRightCell(cx, lastCol, lastRow);
    if (fromRow > lastRow)
      return std::nullopt;
    const automation::RangePtr cells = cx.SheetTmpl->Cells();
    const automation::RangePtr area =
        cx.SheetTmpl->Range(cells->Item(fromRow, FirstCol), cells->Item(lastRow, LastCol));
    int col = 0;
    int row = 0;
    if (!FindInRange(cx, marker, area, col, row))
      return std::nullopt;
    return row;
  }
};

} // namespace

void ParseConditions(TSheetContext& cx) {
  int col = 0;
  int row = 0;
  // Every block removes its start cell, so the search ends.
  while (FindInWholeDoc(cx, "%IF", col, row))
    ParseConditionAt(cx, col, row);
}

int ParseConditionAt(TSheetContext& cx, int Col, int Row) {
  const std::string shown = UpperCase(cx.SheetTmpl->Cells()->Item(Row, Col)->Text());
  const std::size_t p = Utf8Pos("%IF", shown);
  // Past the three marker characters and one separator.
  std::string condition = Trimmed(Utf8Copy(shown, static_cast<std::ptrdiff_t>(p) + 4));

  int lastCol = 0;
  int lastRow = 0;
  GetBottomRightCell(cx, lastCol, lastRow);
  TBlock block{cx, Col, lastCol, false};
  if (const std::size_t then = Utf8Pos("%THEN", condition); then > 0) {
    condition = Trimmed(Utf8Copy(condition, 1, static_cast<std::ptrdiff_t>(then) - 1));
    block.LastCol = Col;
  } else {
    GetBottomRightCell(cx, lastCol, lastRow);
    const automation::RangePtr cells = cx.SheetTmpl->Cells();
    const automation::RangePtr rest =
        cx.SheetTmpl->Range(cells->Item(Row, std::min(Col + 1, MaxSheetColumns)),
                            cells->Item(Row, std::min(lastCol + 1, MaxSheetColumns)));
    int thenCol = 0;
    int thenRow = 0;
    if (FindInRange(cx, "%THEN", rest, thenCol, thenRow)) {
      block.LastCol = thenCol;
    } else if (Col == 1) {
      block.WholeRows = true;
      block.LastCol = lastCol;
    } else {
      block.LastCol = lastCol;
    }
  }
  const bool holds = WholeNumberOr0(condition) > 0;
  if (!holds && WholeNumberOr0(condition) == 0 && condition != "0" && condition != "+0" &&
      condition != "-0") {
    // Most often a value that was never set: the author meant a number here.
    cx.Alert(SheetCellName(cx, Row, Col) + ": the %IF shows no number (" +
             (condition.empty() ? std::string("it is empty") : "\"" + condition + "\"") +
             "), so its else rows are kept");
  }

  // The start row goes, the rows below moving up by one, and the else and end markers
  // are found below it. The markers are looked for first, one row further down, so that
  // the start row can go in the same deletions as the rest: the cells and references
  // come out the same, and on a long sheet every deletion costs a pass over the rows
  // below it.
  const std::optional<int> elseRow = block.FindMarker("%ELSE", Row + 1);
  const std::optional<int> endRow =
      elseRow ? block.FindMarker("%ENDIF", *elseRow + 1) : std::nullopt;
  if (!endRow) {
    // The author sees every row of the block in the report and may not notice why.
    cx.Alert(SheetCellName(cx, Row, Col) + ": the %IF has no " +
             (elseRow ? "%ENDIF below its %ELSE" : std::string("%ELSE below it")) +
             " in its columns, so only its own row was removed and the rows of both groups " +
             "stay");
    block.Delete(Row, Row);
    return 1;
  }
  const bool thenRows = *elseRow > Row + 1;
  const bool elseRows = *endRow - *elseRow - 1 > 0;

  // Bottom up: each deletion lies below everything still to be deleted, so the rows of
  // the later ones have not moved. A group that ends right above the one deleted before
  // it goes in the same deletion.
  std::vector<std::pair<int, int>> groups{{*endRow, *endRow}};
  if (holds && elseRows)
    groups.push_back({*elseRow + 1, *endRow - 1});
  groups.push_back({*elseRow, *elseRow});
  if (!holds && thenRows)
    groups.push_back({Row + 1, *elseRow - 1});
  groups.push_back({Row, Row});
  int removed = 0;
  for (const auto& [first, last] : groups)
    removed += last - first + 1;
  std::pair<int, int> pending = groups.front();
  for (std::size_t i = 1; i < groups.size(); ++i) {
    if (groups[i].second + 1 == pending.first) {
      pending.first = groups[i].first;
    } else {
      block.Delete(pending.first, pending.second);
      pending = groups[i];
    }
  }
  block.Delete(pending.first, pending.second);
  return removed;
}

} // namespace tabulon::tmpl
