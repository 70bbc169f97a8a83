// One worksheet of the embedded spreadsheet: its cells in rows, the formula pool, row
// heights and column widths, merged ranges, shapes, pivot tables and the sheet view.
//
// Storage: a dense vector of rows up to the last row that has anything (cells or a
// height); each row keeps its populated cells sorted by column. Texts live in the
// workbook's string pool, formulas in this sheet's pool (a free list reuses slots).
// Every change through the setters bumps the workbook's calculation generation, which
// makes formula values stale, and marks the workbook unsaved.
//
// The last cell (what SpecialCells(xlCellTypeLastCell) answers) is a high-water mark, as
// the spreadsheet application keeps it: it grows with every write, does not shrink when
// cells are cleared or deleted, and is recomputed only by RecomputeLastCell (UsedRange).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "spreadsheet/formula/cell_address.h"
#include "spreadsheet/formula/formula.h"
#include "spreadsheet/model/cell.h"
#include "spreadsheet/model/drawing.h"
#include "spreadsheet/model/pivot.h"
#include "spreadsheet/model/string_pool.h"
#include "tabulon/data/variant.h"

namespace tabulon::spreadsheet::model {

class Workbook;

/// A formula and what the model knows about it.
struct FormulaSlot {
  formula::Formula Formula;
  /// The computed value, valid when Generation equals the workbook's.
  Variant Value;
  std::uint64_t Generation = 0;
  /// The printed formula text, cached for searching while TextValid (apart, so that a
  /// column of formulas nobody searches costs no text per cell).
  std::unique_ptr<std::string> Text;
  /// TextCharMask of Text.
  std::uint64_t TextMask = 0;
  bool TextValid = false;
  bool InProgress = false;
};

/// Every character a reference can print, whichever cell its formula stands in: column
/// letters, row digits, "$", ":", and "#REF!" for a relative reference pushed off the
/// sheet (a TextCharMask). A formula's text changes only within these when cells move.
constexpr std::uint64_t ReferenceCharMask() {
  std::uint64_t mask = 0;
  for (char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789$:#!")) {
    mask |= std::uint64_t{1} << (static_cast<unsigned char>(c) & 63);
  }
  return mask;
}

/// A row's search mask when nothing is known of its cells: every search looks at them.
inline constexpr std::uint64_t kUnknownSearchMask = ~std::uint64_t{0};

/// One row's cells and layout.
struct Row {
  std::vector<Cell> Cells;
  /// Height in points; below 0 the sheet's standard height.
  float Height = -1.0f;
  std::uint8_t Flags = 0;

  static constexpr std::uint8_t kHidden = 1;
  bool Empty() const { return Cells.empty() && Height < 0 && Flags == 0; }
};

struct ColumnInfo {
  /// Width in characters of the default font; below 0 the sheet's standard width.
  double Width = -1.0;
  bool Hidden = false;
};

/// Selection, active cell and frozen panes.
struct SheetView {
  CellAddress ActiveCell{1, 1};
  CellRect Selection{1, 1, 1, 1};
  /// Rows above and columns left of the frozen panes; 0 and 0 when nothing is frozen.
  std::int32_t FrozenRows = 0;
  std::int32_t FrozenCols = 0;
  /// The first row and column shown in the scrolling pane.
  CellAddress TopLeftCell{1, 1};
};

class Worksheet {
public:
  Worksheet(Workbook& book, std::string name);
  Worksheet(const Worksheet&) = delete;
  Worksheet& operator=(const Worksheet&) = delete;

  Workbook& Book() const { return *FBook; }
  const std::string& Name() const { return FName; }
  /// Renames without checking; Workbook::RenameSheet checks and adjusts references.
  void SetNameUnchecked(std::string name);
  /// The name upper-cased code point by code point: what sheet names are compared by.
  const std::u32string& NameKey() const { return FNameKey; }
  /// 0-based position in the workbook's tab order; -1 once removed from it.
  int Index() const;
  /// Removed from its workbook (Workbook::RemoveSheet).
  bool Removed() const { return FRemoved; }

  // --- Cells -----------------------------------------------------------------------
  /// The cell, or null when nothing is stored there.
  const Cell* FindCell(CellAddress at) const;
  Cell* FindCell(CellAddress at);
  /// The stored value: a formula cell gives its last computed value (stale or not).
  Variant StoredValue(const Cell& cell) const;
  std::string_view TextOf(const Cell& cell) const;
  FormulaSlot& FormulaOf(const Cell& cell) { return FFormulas[cell.Index]; }
  const FormulaSlot& FormulaOf(const Cell& cell) const { return FFormulas[cell.Index]; }
  std::uint32_t StyleAt(CellAddress at) const;

  void SetNumber(CellAddress at, double value);
  void SetBoolean(CellAddress at, bool value);
  void SetError(CellAddress at, CellError value);
  void SetText(CellAddress at, std::string_view text, bool quotePrefix = false);
  void SetFormula(CellAddress at, formula::Formula value);
  /// A formula cell with a known value (the file layer's cached result).
  void SetFormulaWithValue(CellAddress at, formula::Formula value, Variant cached);
  /// Removes the content, keeping the style.
  void ClearContent(CellAddress at);
  /// Removes content and style.
  void EraseCell(CellAddress at);
  void SetStyle(CellAddress at, std::uint32_t style);
  /// Stores a cell as given, replacing what was there (ops that copy cells). A Text or
  /// Formula payload must be an index valid in this workbook and sheet.
  void PutCell(std::int32_t row, const Cell& cell);

  // --- Rows and extents -----------------------------------------------------------
  /// The number of row slots (the last row with storage); rows beyond have nothing.
  std::int32_t RowCount() const {
    SettleConst();
    return static_cast<std::int32_t>(FRows.size());
  }
  const Row* RowAt(std::int32_t row) const;
  /// The row's storage, created when missing; its search mask becomes unknown, since the
  /// caller is about to change it.
  Row& RowRef(std::int32_t row);
  /// Direct access for the operations that move cells in bulk.
  std::vector<Row>& Rows() {
    Settle();
    return FRows;
  }
  const std::vector<Row>& Rows() const {
    SettleConst();
    return FRows;
  }
  /// Asks the processor to load a row's cells. Each row's cells are a heap block of their
  /// own, so a pass down a column waits on memory once per row; a loop over many rows
  /// asks for a row some rows ahead of the one it works on. Only a hint: it reads the
  /// rows as stored, a recorded removal not carried out.
  void PrefetchRow(std::int32_t row) const {
    const auto i = static_cast<std::size_t>(row - 1);
    if (i < FRows.size()) {
      const std::vector<Cell>& cells = FRows[i].Cells;
      __builtin_prefetch(cells.data());
      // A row of a table spans a second cache line from its fifth cell.
      if (cells.size() > 4) {
        __builtin_prefetch(cells.data() + 4);
      }
    }
  }
  /// How far ahead of its row a loop asks for one.
  static constexpr std::int32_t kPrefetchRows = 64;
  /// Drops empty rows at the end.
  void TrimRows();
  /// Makes room in each row, before a bulk load, for the cells about to go there:
  /// `perRow[i]` cells in row i + 1.
  void ReserveRows(const std::vector<std::uint32_t>& perRow);
  /// As ReserveRows, counting the cells: `rowOf` gives each cell's 0-based row.
  template <typename Cells, typename RowOf> void ReserveRowsFor(const Cells& cells, RowOf rowOf) {
    std::vector<std::uint32_t> perRow;
    for (const auto& cell : cells) {
      const std::size_t row = rowOf(cell);
      if (row >= perRow.size()) {
        perRow.resize(row + 1);
      }
      ++perRow[row];
    }
    ReserveRows(perRow);
  }

  // --- Removing rows of some columns ------------------------------------------------
  // Deleting cells with a shift up moves the cells of the columns below; on a long sheet
  // that is a pass over every row below. The removal is recorded and carried out when
  // the rows are next read, so that further removals in the same columns before then
  // (a conditional block removes two groups of rows, one call each) share one pass.

  /// Removes rows first to last of columns col1 to col2, the cells below moving up. The
  /// formulas of the removed cells are released at once.
  void RemoveBandRows(std::int32_t col1, std::int32_t col2, std::int32_t first, std::int32_t last);
  /// Carries out a recorded removal. Every reader of the rows does so; code that reads
  /// the sheet from several threads calls this first.
  void Settle() {
    if (FPending) {
      ApplyPendingBand();
    }
  }
  // --- Search index -----------------------------------------------------------------
  // Each row has a search mask: a TextCharMask that holds every character of the entered
  // text of each of its cells (more is allowed), so that Find skips a row whose mask
  // lacks a character of the search text. The masks sit in one array beside the rows, so
  // that a search over many rows reads 8 bytes per row. A mask is kUnknownSearchMask
  // until a search works it out; RowRef resets it, since its caller is about to change
  // the row, and the operations that move rows or cells say so through the calls below.

  /// The mask of a row (1-based) as known now; kUnknownSearchMask when it is not.
  std::uint64_t KnownSearchMask(std::int32_t row) const {
    SettleConst();
    const auto i = static_cast<std::size_t>(row - 1);
    return i < FSearchMasks.size() && FSearchMasks.size() == FRows.size() ? FSearchMasks[i]
                                                                          : kUnknownSearchMask;
  }
  /// The mask of a row, worked out from its cells when unknown; it stays unknown while a
  /// formula of the row has never been printed.
  std::uint64_t SearchMaskOf(std::int32_t row);
  /// The first row from `first` to `last` whose mask has every bit of `required` (or is
  /// unknown and cannot be worked out); last + 1 when there is none.
  std::int32_t NextSearchCandidate(std::int32_t first, std::int32_t last, std::uint64_t required);
  /// The row's cells changed in bulk: its mask is to be worked out again.
  void RefreshSearchMask(std::int32_t row);
  /// Cells were put into the row (whatever was taken out): a known mask takes their
  /// characters in, and stays a superset of the row's.
  void WidenSearchMask(std::int32_t row, const Cell* cells, std::size_t count) {
    Settle();
    const auto i = static_cast<std::size_t>(row - 1);
    if (i >= FSearchMasks.size() || FSearchMasks.size() != FRows.size()) {
      return;
    }
    std::uint64_t mask = FSearchMasks[i];
    for (std::size_t c = 0; c < count && mask != kUnknownSearchMask; ++c) {
      mask |= CellSearchMask(cells[c], row);
    }
    FSearchMasks[i] = mask;
    if (const std::size_t block = i / kRowsPerBlock; block < FBlockMasks.size()) {
      FBlockMasks[block] |= mask;
    }
  }
  /// The characters a cell can show as its entered text (a TextCharMask).
  std::uint64_t CellSearchMask(const Cell& cell, std::int32_t row) {
    switch (cell.Kind) {
    case CellKind::Blank: return 0;
    case CellKind::Number: return kNumberMask;
    case CellKind::Boolean: return kBooleanMask;
    case CellKind::Error: return kErrorMask;
    case CellKind::Text:
      return FStrings->Mask(cell.Index) | ((cell.Flags & Cell::kQuotePrefix) ? kQuoteMask : 0);
    case CellKind::Formula: return FormulaSearchMask(cell, row);
    }
    return kUnknownSearchMask;
  }
  /// `count` rows from `first` were removed from (erased) or added to (inserted) the row
  /// vector; the masks follow them.
  void SearchRowsErased(std::int32_t first, std::int32_t count);
  void SearchRowsInserted(std::int32_t first, std::int32_t count);
  /// Every row's mask becomes unknown (formula texts changed beyond references, as when
  /// a sheet is renamed).
  void ForgetSearchMasks();

  // --- Row properties in structural changes ------------------------------------------
  // A shift of cells up or down within some columns takes the properties of a row
  // (height, hidden, and what the file layer keeps: outline level, row style, a page
  // break before it) along with its cells when the shifted columns hold every cell of
  // the row: the shift then moves the row as the spreadsheet moves whole rows. A row
  // with cells outside the columns keeps its properties, and a row moved onto it leaves
  // its own behind. Cells outside the shifted columns never move, so these answers are
  // the same before and after the change.

  /// Whether the row has a cell outside columns col1 to col2. Reads the rows as stored:
  /// a recorded removal moves only cells of its own columns.
  bool RowHasCellsOutside(std::int32_t row, std::int32_t col1, std::int32_t col2) const;
  /// Where the change takes the properties of row `row` (numbered as before it): the
  /// row itself when they stay, none when they go (the row is deleted, pushed off the
  /// sheet, or moved onto a row that keeps its own).
  std::optional<std::int32_t> RowPropertiesTarget(const formula::SheetChange& change,
                                                  std::int32_t row) const;
  /// The change as a drawing object over rows top to bottom follows it: a shift within
  /// some columns that holds every cell of the object's rows from the shift down moves
  /// those rows as whole rows would, with their properties, and so moves the object as
  /// whole rows do; else the change itself, which moves only what lies wholly inside the
  /// columns.
  formula::SheetChange ChangeForObjectRows(const formula::SheetChange& change, std::int32_t top,
                                           std::int32_t bottom) const;
  /// Moves the heights and hidden marks of a shift within some columns as
  /// RowPropertiesTarget says; rows left behind take the standard height. Whole rows
  /// carry theirs with them already.
  void MoveRowProperties(const formula::SheetChange& change);

  /// The last cell as the application reports it (see the top of this file); (1, 1) for
  /// an empty sheet.
  CellAddress LastCell() const { return FLastCell; }
  /// Sets the last cell to the exact bottom-right of the cells that hold content or a
  /// style other than the default.
  void RecomputeLastCell();
  /// Widens the last cell to include a cell.
  void ExtendLastCell(CellAddress at);
  /// The exact rectangle of used cells (content or style); none for an empty sheet.
  std::optional<CellRect> UsedRect() const;

  // --- Formula pool ---------------------------------------------------------------
  std::uint32_t AllocFormula(formula::Formula value);
  void FreeFormula(std::uint32_t index);
  /// The number of formula cells of the sheet.
  std::size_t FormulaCount() const { return FFormulas.size() - FFreeFormulas.size(); }
  /// False while no formula that names a sheet was ever put on the sheet (adjusting a
  /// formula never adds a sheet name): a change of another sheet leaves this one alone.
  bool MayReferToSheets() const { return FMayReferToSheets; }
  /// Every formula text cache becomes invalid (cells moved).
  void InvalidateFormulaTexts();
  std::vector<FormulaSlot>& FormulaPool() { return FFormulas; }

  // --- Layout -----------------------------------------------------------------------
  double StandardHeight() const { return FStandardHeight; }
  void SetStandardHeight(double points) { FStandardHeight = points; }
  double StandardWidth() const { return FStandardWidth; }
  void SetStandardWidth(double characters) { FStandardWidth = characters; }
  double RowHeight(std::int32_t row) const;
  /// As RowHeight, without carrying out a recorded removal (which moves cells, never
  /// heights).
  double RowHeightAsStored(std::int32_t row) const;
  bool RowHasCustomHeight(std::int32_t row) const;
  /// A height below 0 goes back to the standard height.
  void SetRowHeight(std::int32_t row, double points);
  double ColumnWidth(std::int32_t col) const;
  void SetColumnWidth(std::int32_t col, double characters);
  std::vector<ColumnInfo>& Columns() { return FColumns; }
  /// A column width in characters as points (the default font's digit is 7 pixels).
  static double WidthToPoints(double characters);
  /// Distance in points from the sheet's top edge to the top of the row.
  double RowTop(std::int32_t row) const;
  /// Distance in points from the sheet's left edge to the left of the column.
  double ColumnLeft(std::int32_t col) const;
  /// The cell under a point (for shape anchors).
  CellAddress CellAtPoint(double left, double top) const;

  // --- Everything else the sheet holds ----------------------------------------------
  std::vector<CellRect>& MergedCells() { return FMerged; }
  std::vector<std::shared_ptr<Shape>>& Shapes() { return FShapes; }
  /// The id a new shape gets.
  std::uint32_t NextShapeId() { return ++FLastShapeId; }
  const std::vector<std::shared_ptr<PivotTable>>& PivotTables() const { return FPivots; }
  /// Adds a pivot table to the sheet; the workbook then looks for pivot sources when its
  /// structure changes.
  void AddPivotTable(std::shared_ptr<PivotTable> pivot);
  SheetView& View() { return FView; }
  const SheetView& View() const { return FView; }
  /// The file layer's state for this sheet (parts and XML the model does not hold).
  std::shared_ptr<void>& FileData() { return FFileData; }

  /// Takes over everything `source` (a sheet of the same workbook) holds: cells,
  /// formulas (those naming `source` name this sheet), layout, merges, shapes and view;
  /// not its pivot tables or its file-layer state, which the file layer copies itself.
  void CopyFrom(const Worksheet& source);

  /// Called by every setter: values are stale and the book is unsaved.
  void Touch();

private:
  // What each kind of cell can show as its entered text.
  static constexpr std::uint64_t kNumberMask = TextCharMask("0123456789.-+Ee%/: ");
  static constexpr std::uint64_t kBooleanMask = TextCharMask("TRUEFALSE");
  static constexpr std::uint64_t kErrorMask =
      TextCharMask("#NULL!#DIV/0!#VALUE!#REF!#NAME?#NUM!#N/A");
  static constexpr std::uint64_t kQuoteMask = TextCharMask("'");

  Cell& Slot(CellAddress at);
  std::uint64_t FormulaSearchMask(const Cell& cell, std::int32_t row);
  /// The union of the masks of a block of rows (0-based), worked out when unknown.
  std::uint64_t BlockMask(std::size_t block);
  void ForgetBlockMask(std::int32_t row);
  void ForgetBlockMasksFrom(std::int32_t row);
  // The sheet is never const itself, only the view of some readers: carrying out a
  // recorded removal from a reader changes how the cells are stored, not what they are.
  void SettleConst() const {
    if (FPending) {
      const_cast<Worksheet*>(this)->ApplyPendingBand();
    }
  }
  void ApplyPendingBand();
  void ReleasePayload(Cell& cell);

  friend class Workbook;
  Workbook* FBook;
  // Where the sheet stood when its position was last asked for: a workbook of many
  // sheets answers Index at once while no sheet moved.
  mutable int FIndexHint = -1;
  bool FRemoved = false;
  const StringPool* FStrings;
  std::string FName;
  std::u32string FNameKey;
  std::vector<Row> FRows;
  /// A removal recorded and not yet carried out: rows of columns Col1 to Col2, numbered
  /// as stored, sorted and apart.
  struct PendingBand {
    std::int32_t Col1 = 0;
    std::int32_t Col2 = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> Removed;
  };
  std::optional<PendingBand> FPending;
  /// The search masks of the rows, index for index; see KnownSearchMask.
  std::vector<std::uint64_t> FSearchMasks;
  // The union of the masks of each block of kRowsPerBlock rows, where FBlockKnown says so
  // (blocks past its end are unknown): a search skips a block whose union lacks a
  // character in one read. A row whose mask becomes unknown makes its block unknown;
  // rows that come or go make every block from theirs on unknown.
  static constexpr std::int32_t kRowsPerBlock = 64;
  std::vector<std::uint64_t> FBlockMasks;
  std::vector<std::uint8_t> FBlockKnown;
  // The character masks of the formula shapes last printed for the search masks, by
  // column: a column's formulas share a few shapes.
  struct MaskShape {
    formula::Formula Formula;
    std::uint64_t Mask = 0;
    bool Known = false;
  };
  std::array<MaskShape, 16> FMaskShapes;
  std::vector<FormulaSlot> FFormulas;
  std::vector<std::uint32_t> FFreeFormulas;
  bool FMayReferToSheets = false;
  std::vector<ColumnInfo> FColumns;
  CellAddress FLastCell{1, 1};
  double FStandardHeight = 15.0;
  double FStandardWidth = 8.43;
  std::vector<CellRect> FMerged;
  std::vector<std::shared_ptr<Shape>> FShapes;
  std::uint32_t FLastShapeId = 0;
  std::vector<std::shared_ptr<PivotTable>> FPivots;
  SheetView FView;
  std::shared_ptr<void> FFileData;
};

} // namespace tabulon::spreadsheet::model
