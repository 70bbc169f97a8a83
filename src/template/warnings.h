// What the template steps tell the user through the context's alert about a template that
// fills but not as its author meant: the words the warnings share and the small readings
// of cell texts they rest on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tabulon {
class Dataset;
} // namespace tabulon

namespace tabulon::tmpl {

struct TSheetContext;

/// "Orders!C4": the sheet of the context and the cell, without the dollar signs.
std::string SheetCellName(TSheetContext& cx, int Row, int Col);
/// True for a text of letters, digits and '_' only (ASCII), beginning with a letter or
/// '_': the form of a field name written into a template row.
bool IsBareName(std::string_view text);
/// Up to three of `names` closest to `name` (fewest letters to change, any case), the
/// closest first; none of them further than half the name's length.
std::vector<std::string> ClosestNames(std::string_view name, const std::vector<std::string>& names);
/// Alerts a template cell `s` at `cellName` that is a bare name but no field of `ds`, with
/// the fields closest to it: "Orders!C4: AMOUNTT is no field of the table's dataset
/// (closest: AMOUNT); it is copied down as text". `what` names the block ("the table's"),
/// `copied` says how the text goes ("copied down"). A word in small letters far from every
/// field is a label the author means to copy, and is not alerted. True when `s` is a bare
/// name that is no field (alerted or not).
bool WarnNoField(TSheetContext& cx, const Dataset& ds, const std::string& s,
                 const std::string& cellName, const std::string& what, const std::string& copied);
/// The rows of the A1 references (D5, $D$5, D5:E6) in a formula text, outside its quoted
/// texts and sheet names, in the order they stand.
std::vector<int> ReferencedRows(std::string_view formula);
/// The columns of the same references (A is 1), in the same order.
std::vector<int> ReferencedColumns(std::string_view formula);
/// The formula text with the relative rows of its A1 references moved by `delta`, as a
/// formula copied that many rows down reads; a row moved above the first reads #REF!.
std::string ShiftedRows(std::string_view formula, int delta);
/// The formula text with the rows of its references to columns col1 to col2, rows
/// `fromRow` and below, moved by `delta`: as a formula reads once those cells moved.
std::string MovedRows(std::string_view formula, int col1, int col2, int fromRow, int delta);

} // namespace tabulon::tmpl
