// Finding tags in the cells of the current sheet and replacing them, through the
// spreadsheet's own Find and Replace; cutting delimited tags out of cells and texts.
#include "template/tags.h"

#include <algorithm>
#include <exception>

#include "tabulon/automation/constants.h"
#include "tabulon/util/strings.h"
#include "template/sheet_context.h"
#include "template/warnings.h"
#include "util/utf8.h"

namespace tabulon::tmpl {

namespace {

// Values longer than this go in by pieces of this many characters, each but the last
// followed by a marker that the next piece replaces.
constexpr int ReplacePieceLength = 220;

int Len(std::string_view s) {
  return static_cast<int>(Utf8Length(s));
}

int CountUpper(std::string_view needle, std::string_view haystack) {
  const std::string upperNeedle = UpperCase(needle);
  const std::string upperHaystack = UpperCase(haystack);
  const std::size_t needleLength = Utf8Length(needle);
  int count = 0;
  for (std::size_t at = Utf8Pos(upperNeedle, upperHaystack); at != 0;
       at = Utf8Pos(upperNeedle, upperHaystack, at + needleLength))
    ++count;
  return count;
}

// Whether every cell of the range holding the tag stays within the cell limit while the
// value goes in piece by piece: finally, and on the way, when the marker still stands
// behind a piece. Visits the cells that hold the tag with one Find each.
enum class TPiecesFit { NoTag, Fit, TooLong };

TPiecesFit PiecesFit(const automation::RangePtr& cells, const std::string& tag, int valueLength,
                     int markerLength) {
  const automation::RangePtr first =
      cells->Find(Variant(tag), nullptr, automation::xlFormulas, automation::xlPart,
                  automation::xlByRows, automation::xlNext, false);
  if (!first)
    return TPiecesFit::NoTag;
  const int tagLength = Len(tag);
  for (automation::RangePtr at = first; at;) {
    const std::string entered = at->Formula();
    const int occurrences = std::max(1, CountUpper(tag, entered));
    const long long longest =
        static_cast<long long>(Len(entered)) +
        static_cast<long long>(occurrences) * (valueLength - tagLength + markerLength);
    if (longest > MaxCellTextLength)
      return TPiecesFit::TooLong;
    at = cells->Find(Variant(tag), at, automation::xlFormulas, automation::xlPart,
                     automation::xlByRows, automation::xlNext, false);
    if (at && at->Row() == first->Row() && at->Column() == first->Column())
      break;
  }
  return TPiecesFit::Fit;
}

std::string ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

} // namespace

void GetBottomRightCell(TSheetContext& cx, int& LastCol, int& LastRow) {
  const automation::RangePtr last =
      cx.SheetTmpl->Cells()->SpecialCells(automation::xlCellTypeLastCell);
  LastCol = last->Column();
  LastRow = last->Row();
}

bool FindInRange(TSheetContext& /*cx*/, const std::string& Tag, const automation::RangePtr& Range,
                 int& Col, int& Row) {
  if (!Range)
    return false;
  Range->Select();
  try {
    const automation::RangePtr found =
        Range->Find(Variant(Tag), nullptr, automation::xlFormulas, automation::xlPart,
                    automation::xlByRows, automation::xlNext, false);
    if (!found)
      return false;
    const int col = found->Column();
    const int row = found->Row();
    Col = col;
    Row = row;
    return true;
  } catch (...) {
    // A failed search is a search that found nothing.
    return false;
  }
}

std::vector<std::pair<int, int>> CellsHolding(const automation::RangePtr& Range,
                                              const std::string& What) {
  std::vector<std::pair<int, int>> cells;
  const auto find = [&](const automation::RangePtr& after) {
    return Range->Find(Variant(What), after, automation::xlFormulas, automation::xlPart,
                       automation::xlByRows, automation::xlNext, false);
  };
  automation::RangePtr at = find(nullptr);
  while (at) {
    const std::pair<int, int> cell{at->Row(), at->Column()};
    if (!cells.empty() && cell == cells.front())
      break;
    cells.push_back(cell);
    at = find(at);
  }
  return cells;
}

bool FindInWholeDoc(TSheetContext& cx, const std::string& Tag, int& Col, int& Row) {
  cx.SheetTmpl->Activate();
  int lastCol = 0;
  int lastRow = 0;
  GetBottomRightCell(cx, lastCol, lastRow);
  const automation::RangePtr cells = cx.SheetTmpl->Cells();
  // One row and column beyond the used area, as far as the sheet reaches.
  const automation::RangePtr area = cx.SheetTmpl->Range(
      cells->Item(1, 1), cells->Item(std::min(lastRow + 1, 1048576), std::min(lastCol + 1, 16384)));
  return FindInRange(cx, Tag, area, Col, Row);
}

bool FindInCell2(TSheetContext& cx, const std::string& OpenText, const std::string& CloseText,
                 int Col, int Row, std::string& InnerText, int& TagPos, int& InnerLength) {
  const automation::RangePtr cell = cx.SheetTmpl->Cells()->Item(Row, Col);
  std::string s = cell->Text();
  const int pos = static_cast<int>(Utf8PosUpper(OpenText, s));
  if (pos == 0)
    return false;

  const int openLength = Len(OpenText);
  const std::string rest = Utf8Copy(s, pos + openLength);
  s = Utf8Delete(s, pos, openLength);
  bool result = false;
  if (CloseText.empty()) {
    TagPos = pos;
    InnerText.clear();
    InnerLength = openLength;
    result = true;
  } else {
    const int closePos = static_cast<int>(Utf8PosUpper(CloseText, rest));
    if (closePos >= 1) {
      TagPos = pos;
      InnerLength = closePos - 1;
      InnerText = Utf8Copy(rest, 1, InnerLength);
      s = Utf8Delete(s, pos + InnerLength, Len(CloseText));
      result = true;
    }
  }
  cell->SetValue(Variant(s));
  return result;
}

bool FindInRange2(TSheetContext& cx, const automation::RangePtr& Range, const std::string& OpenText,
                  const std::string& CloseText, int& Col, int& Row, std::string& InnerText,
                  int& TagPos, int& InnerLength) {
  if (!FindInRange(cx, OpenText, Range, Col, Row))
    return false;
  return FindInCell2(cx, OpenText, CloseText, Col, Row, InnerText, TagPos, InnerLength);
}

bool FindInWholeDoc2(TSheetContext& cx, const std::string& OpenText, const std::string& CloseText,
                     int& Col, int& Row, std::string& InnerText, int& TagPos, int& InnerLength) {
  cx.SheetTmpl->Activate();
  return FindInRange2(cx, cx.SheetTmpl->Cells(), OpenText, CloseText, Col, Row, InnerText, TagPos,
                      InnerLength);
}

void ReplaceInRange(TSheetContext& cx, const std::string& Tag, const std::string& Value,
                    bool SinglePiece, const automation::RangePtr& Range) noexcept {
  if (!Range)
    return;
  try {
    const automation::RangePtr cells = Range->Cells();
    const auto replace = [&cells](const std::string& what, const std::string& with) {
      cells->Replace(what, with, automation::xlPart, automation::xlByRows, false);
    };
    const int valueLength = Len(Value);
    if (SinglePiece || valueLength <= ReplacePieceLength) {
      replace(Tag, Value);
      return;
    }
    // The marker stands where the rest of the value still has to go.
    const std::string marker = "(xltmp" + std::to_string(cx.TickCount ? cx.TickCount() : 0) + ")";
    const TPiecesFit fit = PiecesFit(cells, Tag, valueLength, Len(marker));
    if (fit == TPiecesFit::NoTag)
      return; // nothing to replace, however long the value
    if (fit == TPiecesFit::TooLong) {
      // Pieces would stop half-way at the cell limit and leave the marker behind. One
      // replacement is all or nothing: the spreadsheet takes it whole or refuses it with
      // its own error, and the tag stays.
      replace(Tag, Value);
      return;
    }
    // Pieces are taken by offset, so that the value is walked once whatever its length.
    std::size_t at = 0;
    const auto nextPiece = [&at, &Value, &marker] {
      const std::size_t begin = at;
      for (int n = 0; n < ReplacePieceLength && at < Value.size(); ++n)
        at += utf8::UnitLength(Value, at);
      std::string piece = Value.substr(begin, at - begin);
      if (at < Value.size())
        piece += marker;
      return piece;
    };
    replace(Tag, nextPiece());
    while (at < Value.size())
      replace(marker, nextPiece());
  } catch (...) {
    // The run goes on; the user hears of the refused value.
    try {
      cx.Alert(ErrorText(std::current_exception()));
    } catch (...) {
    }
  }
}

void ReplaceInWholeDoc(TSheetContext& cx, const std::string& Tag, const std::string& Value,
                       bool SinglePiece) {
  cx.SheetTmpl->Activate();
  ReplaceInRange(cx, Tag, Value, SinglePiece, cx.SheetTmpl->Cells());
}

bool ExtractTag(const std::string& S, const std::string& OpenText, const std::string& CloseText,
                std::string& TextBefore, std::string& TextAfter, std::string& InnerText) {
  const std::string upper = UpperCase(S);
  const int openPos = static_cast<int>(Utf8Pos(UpperCase(OpenText), upper));
  if (openPos == 0)
    return false;
  const int innerStart = openPos + Len(OpenText);
  const int closePos =
      static_cast<int>(Utf8Pos(UpperCase(CloseText), upper, static_cast<std::size_t>(innerStart)));
  if (closePos == 0)
    return false;
  TextBefore = Utf8Copy(S, 1, openPos - 1);
  InnerText = Utf8Copy(S, innerStart, closePos - innerStart);
  TextAfter = Utf8Copy(S, closePos + Len(CloseText));
  return true;
}

std::string CleanText(std::string_view S) {
  return WideStringReplace(WideStringReplace(S, "\r\n", "\n"), "\r", "\n");
}

void FollowStarredFormulas(TSheetContext& cx, int col1, int col2, int fromRow, int delta,
                           int lastRow) {
  if (delta == 0)
    return;
  const int sheetLast = cx.SheetTmpl->Cells()->SpecialCells(automation::xlCellTypeLastCell)->Row();
  const int firstRow = std::max(1, fromRow + delta);
  const int endRow = lastRow > 0 ? std::min(sheetLast, lastRow + delta) : sheetLast;
  if (firstRow > endRow)
    return;
  const automation::RangePtr cells = cx.SheetTmpl->Cells();
  const automation::RangePtr area =
      cx.SheetTmpl->Range(cells->Item(firstRow, col1), cells->Item(endRow, col2));
  for (const auto& [row, col] : CellsHolding(area, "*=")) {
    const automation::RangePtr cell = cells->Item(row, col);
    const std::string text = cell->Formula();
    if (text.size() < 2 || text[0] != '*' || text[1] != '=')
      continue;
    const std::string moved =
        "*" + MovedRows(std::string_view(text).substr(1), col1, col2, fromRow, delta);
    if (moved != text)
      cell->SetFormula(Variant(moved));
  }
}

} // namespace tabulon::tmpl
