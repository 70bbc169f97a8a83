// Finding tags in the cells of the template sheet and replacing them, through the
// spreadsheet's own Find and Replace; cutting delimited tags out of cells and texts.
#include <algorithm>

#include "tabulon/automation/constants.h"
#include "tabulon/report/tabulon.h"
#include "tabulon/util/strings.h"

namespace tabulon {

namespace {

// The spreadsheet accepts replacement texts of limited length; longer values go in by
// pieces of this many characters, each but the last followed by a marker.
constexpr std::ptrdiff_t ReplacePieceLength = 220;

int Len(std::string_view s) {
  return static_cast<int>(Utf8Length(s));
}

} // namespace

void TTabulon::GetBottomRightCell(int& LastCol, int& LastRow) {
  const automation::RangePtr last =
      SheetTmpl->Cells()->SpecialCells(automation::xlCellTypeLastCell);
  LastCol = last->Column();
  LastRow = last->Row();
}

bool TTabulon::FindInRange(const std::string& Tag, const automation::RangePtr& Range, int& Col,
                           int& Row) {
  Range->Select();
  try {
    const automation::RangePtr found =
        Range->Find(Variant(Tag), nullptr, automation::xlFormulas, automation::xlPart,
                    automation::xlByRows, automation::xlNext, false);
    if (IsReallyEmpty(found))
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

bool TTabulon::FindInWholeDoc(const std::string& Tag, int& Col, int& Row) {
  SheetTmpl->Activate();
  int lastCol = 0;
  int lastRow = 0;
  GetBottomRightCell(lastCol, lastRow);
  const automation::RangePtr cells = SheetTmpl->Cells();
  const automation::RangePtr area =
      SheetTmpl->Range(cells->Item(1, 1), cells->Item(lastRow + 1, lastCol + 1));
  return FindInRange(Tag, area, Col, Row);
}

bool TTabulon::FindInCell2(const std::string& OpenText, const std::string& CloseText, int Col,
                           int Row, std::string& InnerText, int& TagPos, int& InnerLength) {
  const automation::RangePtr cell = SheetTmpl->Cells()->Item(Row, Col);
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

bool TTabulon::FindInRange2(const automation::RangePtr& Range, const std::string& OpenText,
                            const std::string& CloseText, int& Col, int& Row,
                            std::string& InnerText, int& TagPos, int& InnerLength) {
  if (!FindInRange(OpenText, Range, Col, Row))
    return false;
  return FindInCell2(OpenText, CloseText, Col, Row, InnerText, TagPos, InnerLength);
}

bool TTabulon::FindInWholeDoc2(const std::string& OpenText, const std::string& CloseText, int& Col,
                               int& Row, std::string& InnerText, int& TagPos, int& InnerLength) {
  SheetTmpl->Activate();
  return FindInRange2(SheetTmpl->Cells(), OpenText, CloseText, Col, Row, InnerText, TagPos,
                      InnerLength);
}

void TTabulon::ReplaceInRange(const std::string& Tag, const std::string& Value, bool SinglePiece,
                              const automation::RangePtr& Range) noexcept {
  try {
    const automation::RangePtr cells = Range->Cells();
    const auto replace = [&cells](const std::string& what, const std::string& with) {
      cells->Replace(what, with, automation::xlPart, automation::xlByRows, false);
    };
    if (SinglePiece) {
      replace(Tag, Value);
      return;
    }
    // The marker stands where the rest of the value still has to go.
    const std::string marker = "(xltmp" + std::to_string(TickCount()) + ")";
    std::string rest = Value;
    const auto nextPiece = [&rest, &marker] {
      std::string piece = Utf8Copy(rest, 1, ReplacePieceLength);
      rest = Utf8Copy(rest, ReplacePieceLength + 1);
      if (!rest.empty())
        piece += marker;
      return piece;
    };
    replace(Tag, nextPiece());
    while (!rest.empty())
      replace(marker, nextPiece());
  } catch (...) {
    // A value the spreadsheet refuses leaves the tag where it was.
  }
}

void TTabulon::ReplaceInWholeDoc(const std::string& Tag, const std::string& Value,
                                 bool SinglePiece) {
  SheetTmpl->Activate();
  ReplaceInRange(Tag, Value, SinglePiece, SheetTmpl->Cells());
}

bool TTabulon::ExtractTag(const std::string& S, const std::string& OpenText,
                          const std::string& CloseText, std::string& TextBefore,
                          std::string& TextAfter, std::string& InnerText) {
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

std::string TTabulon::CleanText(std::string_view S) {
  return WideStringReplace(WideStringReplace(S, "\r\n", "\n"), "\r", "\n");
}

std::string TTabulon::CleanTextW(std::string_view S) {
  return CleanText(S);
}

} // namespace tabulon
