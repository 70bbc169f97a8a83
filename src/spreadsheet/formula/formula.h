// The formula engine of the embedded spreadsheet: parsed formulas, their A1 text,
// copying and filling, and their adjustment when cells are deleted or inserted.
//
// How it fits together
// - Parse("=SUM(A1:B2)*2") turns formula text (the leading "=" is optional) into a
//   Formula, or raises FormulaError naming what is wrong and where. Print(formula, cell)
//   gives the text back as the spreadsheet shows it: the user's spacing, strings and
//   sheet names are kept; known function names, references, TRUE/FALSE and error values
//   are upper-cased; numbers are written in their shortest form. Newer functions keep
//   their "_xlfn." prefix as written (_xlfn.CONCAT). PrintBody gives the text as files
//   store it: the same without "=", the prefix added where the text left it out.
// - A Formula stores relative references as offsets from the cell that holds it, the
//   R1C1 idea, so one Formula is valid in every cell of a column filled down: fill and
//   copy hand the same object on (Shift only checks that no reference leaves the sheet).
//   Consequently a Formula means nothing without its cell: print and evaluate it at the
//   cell that holds it, and call Adjust for every formula whenever cells move.
// - Copies are cheap (two shared pointers). A Formula is immutable; operations that
//   change it return a new one, or the same one (SameAs) when nothing changed, so callers
//   can skip writes.
// - SheetChange describes a deletion or insertion of cells on one sheet. MoveCell says
//   where a cell goes; Adjust rewrites a formula for it: references to moved cells follow
//   them, ranges shrink or grow, references to deleted cells become #REF!. AdjustRange
//   does the same for plain ranges (merged cells, conditional formats, anchors) and
//   AdjustFormulaText for texts such as defined names and chart series.
// - Evaluation is in evaluator.h.
//
// Positions in messages count characters (code points) from 1, the "=" included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/formula/cell_address.h"
#include "tabulon/util/error.h"

namespace tabulon::spreadsheet::formula {

namespace detail {
struct Program;
struct RefList;
struct Access;
} // namespace detail

/// A formula text that does not parse. what() is
/// `Invalid formula "<text>": <reason> at position <n>`.
class FormulaError : public Error {
public:
  FormulaError(std::string text, std::string reason, std::size_t position);
  /// What is wrong, e.g. "missing closing parenthesis".
  const std::string& Reason() const { return FReason; }
  /// 1-based character position in the formula text.
  std::size_t Position() const { return FPosition; }

private:
  std::string FReason;
  std::size_t FPosition;
};

/// A parsed formula; see the top of this file.
class Formula {
public:
  /// No formula at all (IsNull).
  Formula() = default;
  /// A text kept verbatim because it could not be parsed (e.g. read from a file): it
  /// prints as given, has no value the evaluator knows (Null) and is never adjusted.
  static Formula Unparsed(std::string text);

  bool IsNull() const { return FProgram == nullptr; }
  bool IsUnparsed() const;
  /// True when both share one representation (a cheap "unchanged" test).
  bool SameAs(const Formula& other) const {
    return FProgram == other.FProgram && FRefs == other.FRefs;
  }
  /// Calls TODAY, NOW, INDIRECT or OFFSET: its value may change without any cell it
  /// names changing.
  bool IsVolatile() const;
  /// Calls SUBTOTAL (other SUBTOTALs skip its cell).
  bool HasSubtotal() const;
  /// Calls a function this engine does not know (its value is unknown: Null).
  bool HasUnknownFunction() const;
  /// Refers to a sheet by name (Sheet2!A1); formulas without one follow only changes
  /// of their own sheet.
  bool HasSheetReferences() const;

  /// Same tokens and references (not merely the same cell text).
  friend bool operator==(const Formula& a, const Formula& b);

private:
  friend struct detail::Access;
  Formula(std::shared_ptr<const detail::Program> program,
          std::shared_ptr<const detail::RefList> refs)
      : FProgram(std::move(program)), FRefs(std::move(refs)) {}
  std::shared_ptr<const detail::Program> FProgram;
  std::shared_ptr<const detail::RefList> FRefs;
};

/// Parses formula text written in cell `at` (relative references are taken relative to
/// it); a leading "=" is optional. Raises FormulaError.
Formula Parse(std::string_view text, CellAddress at = {});
/// The formula's text in cell `at`, beginning with "=" (nothing for a null formula;
/// an unparsed one as stored).
std::string Print(const Formula& formula, CellAddress at);
/// The formula's text as a file stores it: as Print without the leading "=", every newer
/// function's name prefixed (cells, defined names, chart series).
std::string PrintBody(const Formula& formula, CellAddress at);

/// The formula of cell `from` copied or filled to cell `to`: relative references move
/// with it, absolute ones stay, and those that would leave the sheet become #REF!.
/// Returns `formula` itself (SameAs) when no reference leaves the sheet.
Formula Shift(const Formula& formula, CellAddress from, CellAddress to);

/// Cells deleted or inserted on one sheet. Whole rows are a rectangle over every column,
/// whole columns one over every row.
struct SheetChange {
  enum class Kind {
    DeleteShiftUp,    // Rect deleted; cells below it, in its columns, move up
    DeleteShiftLeft,  // Rect deleted; cells right of it, in its rows, move left
    InsertShiftDown,  // Rect inserted; cells from Rect.Row1 down, in its columns, move down
    InsertShiftRight, // Rect inserted; cells from Rect.Col1 right, in its rows, move right
  };
  Kind What = Kind::DeleteShiftUp;
  std::string Sheet; ///< name of the changed sheet (compared case-insensitively)
  CellRect Rect;
  /// For an insertion: ranges (not single-cell references) that end on the row above the
  /// inserted cells (the column left of them), within their columns (rows), grow to cover
  /// them, as the references to a table grow when rows are added at its end. Formulas in
  /// that row (column) itself keep their references, so that a row of formulas filled
  /// down afterwards keeps its shape.
  bool GrowRangesEndingBefore = false;

  static SheetChange DeleteCellsShiftUp(std::string sheet, CellRect rect);
  static SheetChange DeleteCellsShiftLeft(std::string sheet, CellRect rect);
  static SheetChange InsertCellsShiftDown(std::string sheet, CellRect rect);
  static SheetChange InsertCellsShiftRight(std::string sheet, CellRect rect);
  static SheetChange DeleteRows(std::string sheet, std::int32_t row1, std::int32_t row2);
  static SheetChange DeleteColumns(std::string sheet, std::int32_t col1, std::int32_t col2);
  /// `count` empty rows before row `row`.
  static SheetChange InsertRows(std::string sheet, std::int32_t row, std::int32_t count);
  /// `count` empty columns before column `col`.
  static SheetChange InsertColumns(std::string sheet, std::int32_t col, std::int32_t count);

  bool IsDelete() const { return What == Kind::DeleteShiftUp || What == Kind::DeleteShiftLeft; }
  /// True when `sheet` names the changed sheet.
  bool IsOnSheet(std::string_view sheet) const;
};

/// Where a cell of the changed sheet goes: none when it is deleted, or when an insertion
/// pushes it off the sheet.
std::optional<CellAddress> MoveCell(const SheetChange& change, CellAddress cell);

/// A range of the changed sheet after the change: it follows moved cells, shrinks when
/// partly deleted, grows when cells are inserted inside it, and is none when wholly
/// deleted. A range that only partly spans the shifted columns (rows) stays as it is.
/// Under GrowRangesEndingBefore a range, of one cell too, that ends just before the
/// inserted cells grows over them.
std::optional<CellRect> AdjustRange(const CellRect& rect, const SheetChange& change);

/// How a drawing object follows the cells under it (the object model's placement):
/// moved and sized with them, moved only, or left where it is.
enum class Placement { MoveAndSize = 1, Move = 2, FreeFloating = 3 };

/// One corner of a drawing object: the cell it lies in and the offset into that cell
/// along each axis, in any unit.
struct AnchorCorner {
  CellAddress Cell;
  double RowOffset = 0;
  double ColOffset = 0;
};

/// The last row a drawing object covers: its bottom-right corner at offset 0 of a row
/// ends it on the row above.
inline std::int32_t LastRowOf(const AnchorCorner& from, const AnchorCorner& to) {
  return to.RowOffset == 0 && to.Cell.Row > from.Cell.Row ? to.Cell.Row - 1 : to.Cell.Row;
}

/// Moves a drawing object's corners (`to` is its bottom-right corner) as the spreadsheet
/// moves objects when cells move: an object follows a shift of some columns (rows) only
/// when it lies wholly inside them; under MoveAndSize each corner follows its cell, so
/// that cells inserted or deleted inside the object size it, and a corner whose cell is
/// deleted goes to the edge of the deletion; under Move the top-left corner follows its
/// cell and the other keeps its distance. A corner at offset 0 of a cell ends the object
/// at that cell's edge: the cell is not the object's. Ranges never grow here. True when
/// a corner moved.
bool MoveAnchor(const SheetChange& change, Placement placement, AnchorCorner& from,
                AnchorCorner& to);

/// The formula of cell `cell` on sheet `ownSheet` (its place before the change) as it must
/// read at its place after the change (MoveCell, or the same cell on another sheet). The
/// caller drops formulas of deleted cells instead. Returns `formula` itself (SameAs)
/// when nothing changed.
Formula Adjust(const Formula& formula, const SheetChange& change, std::string_view ownSheet,
               CellAddress cell);

/// Adjust for many formulas under one change: identical results of formulas that share
/// a representation (a filled column) share one result too, so the common case allocates
/// nothing. Not thread-safe; one per change.
class FormulaAdjuster {
public:
  explicit FormulaAdjuster(SheetChange change);
  ~FormulaAdjuster();
  FormulaAdjuster(const FormulaAdjuster&) = delete;
  FormulaAdjuster& operator=(const FormulaAdjuster&) = delete;

  const SheetChange& Change() const { return FChange; }
  /// As the free Adjust.
  Formula Adjust(const Formula& formula, std::string_view ownSheet, CellAddress cell);
  /// As Adjust, when the caller already knows whether the formula sits on the changed
  /// sheet (a distinct name: a string literal would convert to bool).
  Formula AdjustOnSheet(const Formula& formula, bool onChangedSheet, CellAddress cell);
  /// As AdjustOnSheet, in place; true when the formula changed. Most formulas of a sheet
  /// keep theirs, and this one copies nothing for them.
  bool AdjustInPlace(Formula& formula, bool onChangedSheet, CellAddress cell);

private:
  struct Memo;
  // The adjusted formula, or null when it reads as before.
  const Formula* Adjusted(const Formula& formula, bool onChangedSheet, CellAddress cell);
  SheetChange FChange;
  std::unique_ptr<Memo> FMemo;
};

/// Adjusts a free formula text such as a defined name or a chart series
/// ("Sheet1!$A$1:$A$10"; with or without "="): unqualified references belong to
/// `ownSheet`. A text that does not parse is returned unchanged. With `growCells`, a
/// single cell just before an insertion under GrowRangesEndingBefore grows into a range
/// too, as the values of a chart series do.
std::string AdjustFormulaText(std::string_view text, const SheetChange& change,
                              std::string_view ownSheet, bool growCells = false);

/// The formula with every reference to sheet `from` (compared without regard to case)
/// naming sheet `to` instead; the formula itself (SameAs) when it names no such sheet.
Formula RenameSheet(const Formula& formula, std::string_view from, std::string_view to);
/// RenameSheet on a free text (a defined name, a chart series, a rule's formula); a text
/// that does not parse or names no such sheet comes back unchanged.
std::string RenameSheetInText(std::string_view text, std::string_view from, std::string_view to);

/// One reference of a formula, resolved at a cell.
struct FormulaReference {
  std::string Sheet; ///< sheet name as written, unquoted; empty for the formula's own sheet
  CellRect Rect;     ///< whole rows and columns span the sheet
  bool Valid = true; ///< false for #REF!
};
/// The references of a formula in cell `at`, in text order.
std::vector<FormulaReference> References(const Formula& formula, CellAddress at);

} // namespace tabulon::spreadsheet::formula
