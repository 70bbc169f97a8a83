// The spreadsheet object model as the report engine drives it: pure abstract classes that
// mirror the members of the spreadsheet application's automation objects. Nothing here
// depends on a backend; the embedded spreadsheet and any other backend implement it.
//
// Conventions, the same for every class:
// - A property P is read with P() and written with SetP(value).
// - References are std::shared_ptr; an empty pointer is an empty reference (the object
//   model's Nothing). A reference stays usable after its object is gone from the document
//   only as far as reading it raises automation::Error instead of misbehaving.
// - Rows, columns and indexes count from 1. Optional arguments are std::optional; an empty
//   optional is an omitted argument and takes the object model's default.
// - Every refused call raises automation::Error (error.h) naming what and where.
// - The objects belong to one application and are used from one thread.
#pragma once

#include "tabulon/util/export.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tabulon/automation/error.h"
#include "tabulon/data/variant.h"

namespace tabulon::automation {

/// A cell value or an argument as it crosses the object model.
using Variant = tabulon::Variant;

class Object;
class Application;
class Workbooks;
class Workbook;
class Worksheets;
class Worksheet;
class Range;
class Shapes;
class Shape;
class Characters;
class Window;
class PivotTables;
class PivotTable;
class PivotFields;
class PivotField;
class PivotItems;
class PivotItem;
class WorksheetFunction;

using ObjectPtr = std::shared_ptr<Object>;
using ApplicationPtr = std::shared_ptr<Application>;
using WorkbooksPtr = std::shared_ptr<Workbooks>;
using WorkbookPtr = std::shared_ptr<Workbook>;
using WorksheetsPtr = std::shared_ptr<Worksheets>;
using WorksheetPtr = std::shared_ptr<Worksheet>;
using RangePtr = std::shared_ptr<Range>;
using ShapesPtr = std::shared_ptr<Shapes>;
using ShapePtr = std::shared_ptr<Shape>;
using CharactersPtr = std::shared_ptr<Characters>;
using WindowPtr = std::shared_ptr<Window>;
using PivotTablesPtr = std::shared_ptr<PivotTables>;
using PivotTablePtr = std::shared_ptr<PivotTable>;
using PivotFieldsPtr = std::shared_ptr<PivotFields>;
using PivotFieldPtr = std::shared_ptr<PivotField>;
using PivotItemsPtr = std::shared_ptr<PivotItems>;
using PivotItemPtr = std::shared_ptr<PivotItem>;
using WorksheetFunctionPtr = std::shared_ptr<WorksheetFunction>;

/// A macro the host registers with an application: called by Application::Run with the
/// arguments given there; its result is Run's result.
using Macro = std::function<Variant(const std::vector<Variant>& args)>;

/// The common base of every object of the model, so that Selection can answer a range or a
/// shape. Cast with std::dynamic_pointer_cast.
class TABULON_API Object {
public:
  virtual ~Object() = default;
  /// The application the object belongs to (the object model's Application property; the
  /// name cannot be a member of class Application in C++).
  virtual ApplicationPtr GetApplication() const = 0;
};

/// The application: its workbooks, its window, its switches and regional codes.
class TABULON_API Application : public Object {
public:
  virtual bool Visible() const = 0;
  /// Showing the application shows its workbooks to the user.
  virtual void SetVisible(bool value) = 0;
  virtual bool ScreenUpdating() const = 0;
  virtual void SetScreenUpdating(bool value) = 0;
  virtual bool DisplayAlerts() const = 0;
  virtual void SetDisplayAlerts(bool value) = 0;
  /// The version text, "16.0" for the embedded application.
  virtual std::string Version() const = 0;
  /// A regional code or separator by its index (xlDateSeparator ... xlSecondCode and more).
  virtual Variant International(int index) const = 0;
  virtual std::string DefaultFilePath() const = 0;
  virtual void SetDefaultFilePath(const std::string& value) = 0;
  virtual WorkbooksPtr Workbooks() = 0;
  /// The active workbook, empty when none is open.
  virtual WorkbookPtr ActiveWorkbook() = 0;
  /// The active sheet of the active workbook, empty when none is open.
  virtual WorksheetPtr ActiveSheet() = 0;
  /// What was selected last: a Range or a Shape; empty when nothing is.
  virtual ObjectPtr Selection() = 0;
  /// True while a copied range waits to be pasted.
  virtual bool CutCopyMode() const = 0;
  /// Writing false ends copy mode (forgets the copied range).
  virtual void SetCutCopyMode(bool value) = 0;
  /// Runs a macro registered with RegisterMacro; an unknown name raises Error.
  virtual Variant Run(const std::string& macro, const std::vector<Variant>& args = {}) = 0;
  virtual WindowPtr ActiveWindow() = 0;
  virtual int WindowState() const = 0;
  virtual void SetWindowState(int value) = 0;
  /// Closes every workbook without saving and releases everything; later calls on the
  /// application's objects raise Error.
  virtual void Quit() = 0;

  /// Host extension: makes a macro callable through Run under the given name (compared
  /// without regard to case); an empty function removes the name.
  virtual void RegisterMacro(const std::string& name, Macro macro) = 0;
  /// Host extension: hears the alerts that ask nothing (what an opened file held that
  /// the application did not read), one text each; an empty function stops them. Alerts
  /// reach the handler whatever DisplayAlerts says: it is the host's own channel.
  virtual void SetAlertHandler(std::function<void(const std::string&)> handler) { (void)handler; }
  /// Host extension: the most bytes a file opened from now on may unpack to, in all and in
  /// one part, and the most parts it may hold; 0 keeps the application's default.
  virtual void SetFileLimits(std::uint64_t maxSize, std::uint64_t maxEntries) {
    (void)maxSize;
    (void)maxEntries;
  }
  /// The worksheet functions, called as from a cell. A backend without them raises.
  virtual WorksheetFunctionPtr WorksheetFunction() {
    throw Error("Application.WorksheetFunction is not supported by this spreadsheet");
  }
};

/// The open workbooks of an application.
class TABULON_API Workbooks : public Object {
public:
  virtual int Count() const = 0;
  /// The workbook at a 1-based position in the order of opening.
  virtual WorkbookPtr Item(int index) = 0;
  /// A workbook by its name.
  virtual WorkbookPtr Item(const std::string& name) = 0;
  /// A new blank workbook, or, with a path, a new unsaved workbook built on that file and
  /// named after its base name.
  virtual WorkbookPtr Add(const std::optional<std::string>& templatePath = std::nullopt) = 0;
  /// Opens a file and returns its workbook.
  virtual WorkbookPtr Open(const std::string& path) = 0;
  /// Closes every workbook.
  virtual void Close() = 0;
};

/// One workbook.
class TABULON_API Workbook : public Object {
public:
  virtual std::string Name() const = 0;
  /// The full path of the file the workbook was opened from or saved to; empty if none.
  virtual std::string FullName() const = 0;
  virtual WorksheetsPtr Worksheets() = 0;
  virtual WorksheetPtr ActiveSheet() = 0;
  virtual void Activate() = 0;
  /// The file format number of the workbook (xlOpenXMLWorkbook, ...).
  virtual int FileFormat() const = 0;
  virtual void SaveAs(const std::string& filename, std::optional<int> fileFormat = std::nullopt,
                      const std::optional<std::string>& password = std::nullopt,
                      const std::optional<std::string>& writeResPassword = std::nullopt,
                      std::optional<bool> readOnlyRecommended = std::nullopt,
                      std::optional<bool> createBackup = std::nullopt,
                      std::optional<int> accessMode = std::nullopt,
                      std::optional<int> conflictResolution = std::nullopt,
                      std::optional<bool> addToMru = std::nullopt) = 0;
  virtual void Save() = 0;
  virtual bool Saved() const = 0;
  /// Whether closing would ask to save: true says there is nothing to save.
  virtual void SetSaved(bool value) = 0;
  virtual void Close(std::optional<bool> saveChanges = std::nullopt,
                     const std::optional<std::string>& filename = std::nullopt) = 0;
  virtual void PrintOut(std::optional<int> from = std::nullopt,
                        std::optional<int> to = std::nullopt,
                        std::optional<int> copies = std::nullopt,
                        std::optional<bool> preview = std::nullopt,
                        const std::optional<std::string>& activePrinter = std::nullopt) = 0;
};

/// The worksheets of a workbook in tab order.
class TABULON_API Worksheets : public Object {
public:
  virtual int Count() const = 0;
  virtual WorksheetPtr Item(int index) = 0;
  /// A sheet by its name (compared without regard to case).
  virtual WorksheetPtr Item(const std::string& name) = 0;
  /// A new worksheet after the last one (the object model's Add(After:=last)).
  virtual WorksheetPtr Add() = 0;
};

/// One worksheet.
class TABULON_API Worksheet : public Object {
public:
  virtual std::string Name() const = 0;
  virtual void SetName(const std::string& value) = 0;
  /// The 1-based tab position.
  virtual int Index() const = 0;
  virtual WorkbookPtr Parent() = 0;
  virtual void Activate() = 0;
  virtual void Select() = 0;
  /// Every cell of the sheet.
  virtual RangePtr Cells() = 0;
  /// The rectangle spanned by two cells (or ranges).
  virtual RangePtr Range(const RangePtr& first, const RangePtr& last) = 0;
  /// A range by its A1 address ("B2", "A1:C3", "2:4", "B:D").
  virtual RangePtr Range(const std::string& address) = 0;
  /// Every row of the sheet; Item(i) is row i.
  virtual RangePtr Rows() = 0;
  /// Every column of the sheet; Item(i) is column i.
  virtual RangePtr Columns() = 0;
  /// The used area; reading it also makes the sheet recompute its last cell.
  virtual RangePtr UsedRange() = 0;
  virtual ShapesPtr Shapes() = 0;
  virtual PivotTablesPtr PivotTables() = 0;
  virtual double StandardHeight() const = 0;
  virtual double StandardWidth() const = 0;
  /// A full copy of the sheet placed right after it and named `name` (the object model's
  /// Copy(After:=this sheet) followed by naming the new sheet, in one step, so that what
  /// the copy refers to on itself names the copy from the start). Returns the copy.
  virtual WorksheetPtr Copy(const std::string& name) = 0;
  /// Removes the sheet from its workbook; a workbook's last sheet cannot go.
  virtual void Delete() = 0;
};

/// A rectangle of cells, also as a collection of its rows or columns (Rows, Columns).
class TABULON_API Range : public Object {
public:
  virtual WorksheetPtr Worksheet() = 0;
  /// The A1 address with absolute markers ("$A$1:$B$2").
  virtual std::string Address() const = 0;

  /// The cell at a row and column relative to the range's top-left cell (1, 1 is that
  /// cell); it may lie outside the range.
  virtual RangePtr Item(int row, int column) = 0;
  /// One member: the index-th row of a Rows collection, column of a Columns collection,
  /// or cell (counted along the rows) of a range.
  virtual RangePtr Item(int index) = 0;
  /// The range as a collection of cells.
  virtual RangePtr Cells() = 0;
  virtual RangePtr Rows() = 0;
  virtual RangePtr Columns() = 0;
  virtual RangePtr EntireRow() = 0;
  virtual RangePtr EntireColumn() = 0;
  /// The row of the first cell.
  virtual int Row() const = 0;
  /// The column of the first cell.
  virtual int Column() const = 0;
  /// The number of members: cells, or rows of a Rows collection, or columns of Columns.
  virtual long long Count() const = 0;

  /// The first cell's value as displayed, through its number format.
  virtual std::string Text() const = 0;
  /// The first cell's value.
  virtual Variant Value() const = 0;
  /// Writes every cell of the range; a text is read as typed input (a formula when it
  /// begins with "=", a number, date, time, percentage or Boolean when it reads as one).
  virtual void SetValue(const Variant& value) = 0;
  /// The first cell's formula text, or its constant as entered.
  virtual std::string Formula() const = 0;
  /// As SetValue; for a range of several cells, relative references are shifted for each
  /// cell as if the formula had been filled from the top-left cell.
  virtual void SetFormula(const Variant& value) = 0;
  /// Host extension: writes constants, `values` holding one per cell of the range row by
  /// row, as a worksheet file's cells are read: a number stays a number and a text the
  /// text it is, never read as typed input; an empty or null value leaves its cell as it
  /// was.
  /// Formats stay. A backend without it raises.
  virtual void PutConstants(const std::vector<Variant>& values) {
    (void)values;
    throw Error("Range.PutConstants is not supported by this spreadsheet");
  }
  virtual std::string NumberFormat() const = 0;
  virtual void SetNumberFormat(const std::string& value) = 0;
  /// The number format in the regional notation.
  virtual std::string NumberFormatLocal() const = 0;
  virtual void SetNumberFormatLocal(const std::string& value) = 0;

  virtual void Select() = 0;
  virtual void Activate() = 0;
  /// With a destination: copies values, formulas (relative references shifted) and formats
  /// onto it. Without: puts the range on the clipboard for PasteSpecial.
  virtual void Copy(const RangePtr& destination = nullptr) = 0;
  /// Pastes the clipboard range onto this one (repeated over it when it is a multiple).
  virtual void PasteSpecial(std::optional<int> paste = std::nullopt,
                            std::optional<int> operation = std::nullopt,
                            std::optional<bool> skipBlanks = std::nullopt,
                            std::optional<bool> transpose = std::nullopt) = 0;
  /// Removes contents and formats.
  virtual void Clear() = 0;
  /// Removes contents and keeps formats.
  virtual void ClearContents() = 0;
  /// Deletes the cells, moving the cells below up (xlShiftUp) or those to the right left
  /// (xlShiftToLeft); whole rows and columns delete as such. References elsewhere follow.
  virtual void Delete(std::optional<int> shift = std::nullopt) = 0;
  /// Inserts blank cells in the range's place, moving the cells there down (xlShiftDown)
  /// or right (xlShiftToRight).
  virtual void Insert(std::optional<int> shift = std::nullopt,
                      std::optional<int> copyOrigin = std::nullopt) = 0;
  /// Insert, and every range that ends on the row above the new cells (the column left
  /// of them) grows over them wherever it is written (formulas of every sheet, defined
  /// names, chart series, conditional formats, validations, pivot sources), as a table's
  /// references grow when rows are added at its end. A backend without it raises.
  virtual void InsertGrowing(std::optional<int> shift = std::nullopt) {
    (void)shift;
    throw Error("Range.InsertGrowing is not supported by this spreadsheet");
  }

  /// xlPageBreakManual puts a manual page break above the range's first row, xlPageBreakNone
  /// takes it away. A backend without page breaks raises.
  virtual void SetPageBreak(int value) {
    (void)value;
    throw Error("Range.PageBreak is not supported by this spreadsheet");
  }

  /// The height of the range's rows in points (of the first row when they differ).
  virtual double RowHeight() const = 0;
  virtual void SetRowHeight(double points) = 0;
  virtual double ColumnWidth() const = 0;
  virtual void SetColumnWidth(double characters) = 0;
  virtual bool UseStandardHeight() const = 0;
  virtual void SetUseStandardHeight(bool value) = 0;
  /// Fits the heights of the range's rows to their contents.
  virtual void AutoFit() = 0;
  /// Fills the destination, which contains this range, from it.
  virtual void AutoFill(const RangePtr& destination, std::optional<int> type = std::nullopt) = 0;
  /// The cells of a kind; xlCellTypeLastCell gives the last used cell of the sheet.
  virtual RangePtr SpecialCells(int type, std::optional<int> value = std::nullopt) = 0;
  /// The first cell after `after` (the top-left cell when omitted) that matches, in the
  /// given order, wrapping round; empty when no cell matches.
  virtual RangePtr Find(const Variant& what, const RangePtr& after = nullptr,
                        std::optional<int> lookIn = std::nullopt,
                        std::optional<int> lookAt = std::nullopt,
                        std::optional<int> searchOrder = std::nullopt,
                        std::optional<int> searchDirection = std::nullopt,
                        std::optional<bool> matchCase = std::nullopt) = 0;
  /// Replaces every occurrence in every cell, formula text included; a changed cell is
  /// entered again as typed input. True when the call succeeded.
  virtual bool Replace(const std::string& what, const std::string& replacement,
                       std::optional<int> lookAt = std::nullopt,
                       std::optional<int> searchOrder = std::nullopt,
                       std::optional<bool> matchCase = std::nullopt) = 0;
  /// Recomputes the formulas of the range.
  virtual void Calculate() = 0;
  /// Distances of the range's top-left corner from the sheet's, and its size, in points.
  virtual double Left() const = 0;
  virtual double Top() const = 0;
  virtual double Width() const = 0;
  virtual double Height() const = 0;
  virtual bool MergeCells() const = 0;
  /// The merged area that holds the range's first cell; that cell alone when it is not
  /// merged. A backend without it raises.
  virtual RangePtr MergeArea() {
    throw Error("Range.MergeArea is not supported by this spreadsheet");
  }
  virtual void Merge() = 0;
  virtual void UnMerge() = 0;
};

/// The shapes of a worksheet, in the order of their creation.
class TABULON_API Shapes : public Object {
public:
  virtual int Count() const = 0;
  virtual ShapePtr Item(int index) = 0;
  /// A shape by its name (compared without regard to case).
  virtual ShapePtr Item(const std::string& name) = 0;
  /// A picture from a file (PNG, JPEG, GIF, BMP, TIFF) at the given place and size in
  /// points; a width or height below 0 takes the picture's own.
  virtual ShapePtr AddPicture(const std::string& filename, int linkToFile, int saveWithDocument,
                              double left, double top, double width, double height) = 0;
  /// An empty text box; set its text through Characters().SetText.
  virtual ShapePtr AddTextbox(int orientation, double left, double top, double width,
                              double height) = 0;
};

/// A picture or text box.
class TABULON_API Shape : public Object {
public:
  virtual std::string Name() const = 0;
  virtual void SetName(const std::string& value) = 0;
  /// msoPicture or msoTextBox.
  virtual int Type() const = 0;
  virtual void Select(std::optional<bool> replace = std::nullopt) = 0;
  virtual void Delete() = 0;
  virtual double Left() const = 0;
  virtual void SetLeft(double points) = 0;
  virtual double Top() const = 0;
  virtual void SetTop(double points) = 0;
  virtual double Width() const = 0;
  virtual void SetWidth(double points) = 0;
  virtual double Height() const = 0;
  virtual void SetHeight(double points) = 0;
  /// Scales the height by a factor, of the picture's own size when relativeToOriginalSize
  /// is msoTrue (pictures only), from the corner or middle that `scale` names.
  virtual void ScaleHeight(double factor, std::optional<int> relativeToOriginalSize = std::nullopt,
                           std::optional<int> scale = std::nullopt) = 0;
  virtual void ScaleWidth(double factor, std::optional<int> relativeToOriginalSize = std::nullopt,
                          std::optional<int> scale = std::nullopt) = 0;
  /// A run of the text box's text: `length` characters from the 1-based `start`; the whole
  /// text when both are omitted.
  virtual CharactersPtr Characters(std::optional<int> start = std::nullopt,
                                   std::optional<int> length = std::nullopt) = 0;
  /// The top-left cell under the shape.
  virtual RangePtr TopLeftCell() = 0;
};

/// A run of characters of a text box; counts are Unicode code points.
class TABULON_API Characters : public Object {
public:
  virtual int Count() const = 0;
  virtual std::string Text() const = 0;
  /// Replaces the run by the text.
  virtual void SetText(const std::string& value) = 0;
};

/// The window of the active workbook.
class TABULON_API Window : public Object {
public:
  virtual int WindowState() const = 0;
  virtual void SetWindowState(int value) = 0;
  virtual bool FreezePanes() const = 0;
  /// True freezes the panes above and left of the active sheet's selected cell.
  virtual void SetFreezePanes(bool value) = 0;
  /// The rows above and the columns left of the frozen panes (0 when none).
  virtual int SplitRow() const = 0;
  virtual int SplitColumn() const = 0;
};

/// The pivot tables of a worksheet.
class TABULON_API PivotTables : public Object {
public:
  virtual int Count() const = 0;
  virtual PivotTablePtr Item(int index) = 0;
};

class TABULON_API PivotTable : public Object {
public:
  virtual std::string Name() const = 0;
  /// Marks the cache for refresh and grows its source range to the source's extent.
  virtual bool RefreshTable() = 0;
  virtual PivotFieldsPtr PivotFields() = 0;
};

class TABULON_API PivotFields : public Object {
public:
  virtual int Count() const = 0;
  virtual PivotFieldPtr Item(int index) = 0;
};

class TABULON_API PivotField : public Object {
public:
  virtual std::string Name() const = 0;
  virtual PivotItemsPtr PivotItems() = 0;
};

class TABULON_API PivotItems : public Object {
public:
  virtual int Count() const = 0;
  virtual PivotItemPtr Item(int index) = 0;
};

class TABULON_API PivotItem : public Object {
public:
  virtual std::string Name() const = 0;
  virtual void Delete() = 0;
};

/// The worksheet functions of the application, as a cell formula calls them.
class TABULON_API WorksheetFunction : public Object {
public:
  /// TEXT: the value shown under a number-format code in the application's notation, with
  /// the regional separators; a text that reads as a number or date is shown as one. A
  /// code the application cannot read raises Error (where the cell function gives #VALUE!).
  virtual std::string Text(const Variant& arg1, const std::string& arg2) = 0;
};

} // namespace tabulon::automation
