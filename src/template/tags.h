// Finding tag texts in the cells of the current sheet and putting values in their place,
// through the spreadsheet's own Find and Replace; cutting delimited tags out of cells and
// texts. Every other template module works through these. Includes nothing from report/
// or spreadsheet/.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tabulon/automation/object_model.h"

namespace tabulon::tmpl {

struct TSheetContext;

/// The longest text a cell holds, in characters.
inline constexpr int MaxCellTextLength = 32767;

/// The column and row of the sheet's last used cell.
void GetBottomRightCell(TSheetContext& cx, int& LastCol, int& LastRow);
/// True and the position of the first cell of the range holding the tag text (the range's
/// top-left cell is looked at last); a failed search is false, a failed Select raises.
bool FindInRange(TSheetContext& cx, const std::string& Tag, const automation::RangePtr& Range,
                 int& Col, int& Row);
/// The cells (row, column) of the range whose entered text holds `what`, in the order
/// successive searches meet them (by rows, the range's top-left cell last).
std::vector<std::pair<int, int>> CellsHolding(const automation::RangePtr& range,
                                              const std::string& what);
/// After the cells of columns col1 to col2 from row `fromRow` down moved by `delta` rows
/// (now standing from row fromRow + delta), the starred formulas among them, which are
/// texts no move adjusts, are written as they would read had they moved as formulas: their
/// references to the moved cells follow them. Only rows up to `lastRow` (as numbered
/// before the move; 0 for the sheet's last) are looked at.
void FollowStarredFormulas(TSheetContext& cx, int col1, int col2, int fromRow, int delta,
                           int lastRow = 0);
/// FindInRange over the used area of the sheet, one row and column beyond.
bool FindInWholeDoc(TSheetContext& cx, const std::string& Tag, int& Col, int& Row);
/// True when the cell holds OpenText followed by CloseText; the cell is rewritten without
/// the two delimiters (also without OpenText when CloseText is missing).
bool FindInCell2(TSheetContext& cx, const std::string& OpenText, const std::string& CloseText,
                 int Col, int Row, std::string& InnerText, int& TagPos, int& InnerLength);
/// FindInRange for OpenText, then FindInCell2 on the found cell.
bool FindInRange2(TSheetContext& cx, const automation::RangePtr& Range, const std::string& OpenText,
                  const std::string& CloseText, int& Col, int& Row, std::string& InnerText,
                  int& TagPos, int& InnerLength);
/// FindInRange2 over all cells of the sheet.
bool FindInWholeDoc2(TSheetContext& cx, const std::string& OpenText, const std::string& CloseText,
                     int& Col, int& Row, std::string& InnerText, int& TagPos, int& InnerLength);
/// Replaces every occurrence of the tag text in the range's cells by the value, in
/// 220-character pieces unless SinglePiece. Never raises: a value the spreadsheet refuses
/// leaves the tag where it was, and the refusal goes to the context's alert.
void ReplaceInRange(TSheetContext& cx, const std::string& Tag, const std::string& Value,
                    bool SinglePiece, const automation::RangePtr& Range) noexcept;
/// ReplaceInRange over all cells of the sheet.
void ReplaceInWholeDoc(TSheetContext& cx, const std::string& Tag, const std::string& Value,
                       bool SinglePiece);
/// True when OpenText occurs in S and CloseText follows it; cuts S around them.
bool ExtractTag(const std::string& S, const std::string& OpenText, const std::string& CloseText,
                std::string& TextBefore, std::string& TextAfter, std::string& InnerText);
/// The text with every CR LF and every lone CR turned into LF.
std::string CleanText(std::string_view S);

} // namespace tabulon::tmpl
