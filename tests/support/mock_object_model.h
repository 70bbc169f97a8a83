// gmock stand-ins for the spreadsheet object model, for the tests of the component and of
// the template layer that must see the exact calls made or make a call fail on purpose.
#pragma once

#include <gmock/gmock.h>

#include "tabulon/automation/object_model.h"

// Inside the model's namespace so that the mocks spell its types as it does.
namespace tabulon::automation::mock {

// Lets a test script each object of the spreadsheet model on its own: every class overrides the
// methods of one interface with gmock methods and holds no workbook data. Calls travel from
// application to workbook to worksheet to range, each step handing on the pointer the test told it
// to return. Expectations have to be set before the tested code runs, and gmock checks them when
// the mock is destroyed. A call without an expectation or ON_CALL yields the default value of its
// return type, and a setter such as SetVisible does not by itself change what Visible gives.
class MockApplication : public automation::Application {
public:
  MOCK_METHOD(automation::ApplicationPtr, GetApplication, (), (const, override));
  MOCK_METHOD(bool, Visible, (), (const, override));
  MOCK_METHOD(void, SetVisible, (bool), (override));
  MOCK_METHOD(bool, ScreenUpdating, (), (const, override));
  MOCK_METHOD(void, SetScreenUpdating, (bool), (override));
  MOCK_METHOD(bool, DisplayAlerts, (), (const, override));
  MOCK_METHOD(void, SetDisplayAlerts, (bool), (override));
  MOCK_METHOD(std::string, Version, (), (const, override));
  MOCK_METHOD(Variant, International, (int), (const, override));
  MOCK_METHOD(std::string, DefaultFilePath, (), (const, override));
  MOCK_METHOD(void, SetDefaultFilePath, (const std::string&), (override));
  MOCK_METHOD(WorkbooksPtr, Workbooks, (), (override));
  MOCK_METHOD(WorkbookPtr, ActiveWorkbook, (), (override));
  MOCK_METHOD(WorksheetPtr, ActiveSheet, (), (override));
  MOCK_METHOD(ObjectPtr, Selection, (), (override));
  MOCK_METHOD(bool, CutCopyMode, (), (const, override));
  MOCK_METHOD(void, SetCutCopyMode, (bool), (override));
  // The macro's arguments arrive as one vector, so an expectation takes two matchers however many
  // values are passed; the values 1 and 2 are matched by ElementsAre(Variant(1), Variant(2)) in
  // second place.
  MOCK_METHOD(Variant, Run, (const std::string&, const std::vector<Variant>&), (override));
  // DumpWorkbook tests this pointer and leaves out the panes line when it is null. It follows the
  // pointers from Worksheets, Cells and SpecialCells unchecked, so those need an action that
  // returns a mock.
  MOCK_METHOD(WindowPtr, ActiveWindow, (), (override));
  MOCK_METHOD(int, WindowState, (), (const, override));
  MOCK_METHOD(void, SetWindowState, (int), (override));
  MOCK_METHOD(void, Quit, (), (override));
  MOCK_METHOD(void, RegisterMacro, (const std::string&, Macro), (override));
};

class MockWorkbooks : public automation::Workbooks {
public:
  MOCK_METHOD(automation::ApplicationPtr, GetApplication, (), (const, override));
  MOCK_METHOD(int, Count, (), (const, override));
  // The two Item overloads take one argument each, so a bare wildcard is ambiguous and does not
  // compile; An<int>() or a Matcher of const std::string& selects the one meant.
  MOCK_METHOD(WorkbookPtr, Item, (int), (override));
  MOCK_METHOD(WorkbookPtr, Item, (const std::string&), (override));
  // An empty string and std::nullopt are different arguments; Eq(std::nullopt) matches only the
  // call that names no file.
  MOCK_METHOD(WorkbookPtr, Add, (const std::optional<std::string>&), (override));
  MOCK_METHOD(WorkbookPtr, Open, (const std::string&), (override));
  MOCK_METHOD(void, Close, (), (override));
};

// Save, SetSaved and Saved are not connected: after Save, Saved still answers what its own action
// says, or false without one. Code that asks before and after saving needs both answers scripted
// in turn.
class MockWorkbook : public automation::Workbook {
public:
  MOCK_METHOD(automation::ApplicationPtr, GetApplication, (), (const, override));
  MOCK_METHOD(std::string, Name, (), (const, override));
  MOCK_METHOD(std::string, FullName, (), (const, override));
  MOCK_METHOD(WorksheetsPtr, Worksheets, (), (override));
  MOCK_METHOD(WorksheetPtr, ActiveSheet, (), (override));
  MOCK_METHOD(void, Activate, (), (override));
  MOCK_METHOD(int, FileFormat, (), (const, override));
  // Nine arguments, all but the first optional. An expectation gives either nine matchers or the
  // bare method name, EXPECT_CALL(book, SaveAs), which accepts any arguments; the bare form works
  // because the name is not overloaded.
  MOCK_METHOD(void, SaveAs,
              (const std::string&, std::optional<int>, const std::optional<std::string>&,
               const std::optional<std::string>&, std::optional<bool>, std::optional<bool>,
               std::optional<int>, std::optional<int>, std::optional<bool>),
              (override));
  MOCK_METHOD(void, Save, (), (override));
  MOCK_METHOD(bool, Saved, (), (const, override));
  MOCK_METHOD(void, SetSaved, (bool), (override));
  // Leaving out the first argument is not the same as passing false: Optional(false) matches a
  // call that says false and rejects one that passes std::nullopt.
  MOCK_METHOD(void, Close, (std::optional<bool>, const std::optional<std::string>&), (override));
  // The three leading integers share one type, so swapped values still compile; distinct numbers
  // in the expectation, such as 1, 2 and 3, make a swap show.
  MOCK_METHOD(void, PrintOut,
              (std::optional<int>, std::optional<int>, std::optional<int>, std::optional<bool>,
               const std::optional<std::string>&),
              (override));
};

// Count and Item have to be scripted to agree. With Count returning 2, DumpWorkbook asks for
// Item(1) and Item(2) and calls Count three times, since the loop condition reads it anew on each
// turn, so a single WillOnce is too few.
class MockWorksheets : public automation::Worksheets {
public:
  MOCK_METHOD(automation::ApplicationPtr, GetApplication, (), (const, override));
  MOCK_METHOD(int, Count, (), (const, override));
  MOCK_METHOD(WorksheetPtr, Item, (int), (override));
  MOCK_METHOD(WorksheetPtr, Item, (const std::string&), (override));
  MOCK_METHOD(WorksheetPtr, Add, (), (override));
};

// Activate and Select only record the call. If the tested code then asks the application or the
// workbook for ActiveSheet, that answer has to be scripted as well.
class MockWorksheet : public automation::Worksheet {
public:
  MOCK_METHOD(automation::ApplicationPtr, GetApplication, (), (const, override));
  MOCK_METHOD(std::string, Name, (), (const, override));
  MOCK_METHOD(void, SetName, (const std::string&), (override));
  MOCK_METHOD(int, Index, (), (const, override));
  MOCK_METHOD(WorkbookPtr, Parent, (), (override));
  MOCK_METHOD(void, Activate, (), (override));
  MOCK_METHOD(void, Select, (), (override));
  MOCK_METHOD(RangePtr, Cells, (), (override));
  // The two Range overloads differ in their number of arguments, so Range(_, _) and Range(_) each
  // pick one without a typed matcher.
  MOCK_METHOD(RangePtr, Range, (const RangePtr&, const RangePtr&), (override));
  MOCK_METHOD(RangePtr, Range, (const std::string&), (override));
  MOCK_METHOD(RangePtr, Rows, (), (override));
  MOCK_METHOD(RangePtr, Columns, (), (override));
  MOCK_METHOD(RangePtr, UsedRange, (), (override));
  MOCK_METHOD(ShapesPtr, Shapes, (), (override));
  MOCK_METHOD(PivotTablesPtr, PivotTables, (), (override));
  MOCK_METHOD(double, StandardHeight, (), (const, override));
  MOCK_METHOD(double, StandardWidth, (), (const, override));
  MOCK_METHOD(WorksheetPtr, Copy, (const std::string&), (override));
  MOCK_METHOD(void, Delete, (), (override));
};

// Cells differ only if the test scripts them apart, one mock for Item(1, 1) and another for
// Item(2, 1). When several expectations match, gmock tries the newest first, so a general Item(_,
// _) has to be set before those for particular cells, or it hides them.
class MockRange : public automation::Range {
public:
  MOCK_METHOD(automation::ApplicationPtr, GetApplication, (), (const, override));
  MOCK_METHOD(WorksheetPtr, Worksheet, (), (override));
  MOCK_METHOD(std::string, Address, (), (const, override));
  MOCK_METHOD(RangePtr, Item, (int, int), (override));
  MOCK_METHOD(RangePtr, Item, (int), (override));
  MOCK_METHOD(RangePtr, Cells, (), (override));
  MOCK_METHOD(RangePtr, Rows, (), (override));
  MOCK_METHOD(RangePtr, Columns, (), (override));
  MOCK_METHOD(RangePtr, EntireRow, (), (override));
  MOCK_METHOD(RangePtr, EntireColumn, (), (override));
  MOCK_METHOD(int, Row, (), (const, override));
  MOCK_METHOD(int, Column, (), (const, override));
  // Wider than the int counts of the collections, because cells multiply quickly: 1048576 rows by
  // 16384 columns make 17179869184, more than a 32-bit int holds.
  MOCK_METHOD(long long, Count, (), (const, override));
  MOCK_METHOD(std::string, Text, (), (const, override));
  MOCK_METHOD(Variant, Value, (), (const, override));
  MOCK_METHOD(void, SetValue, (const Variant&), (override));
  MOCK_METHOD(std::string, Formula, (), (const, override));
  // Takes a Variant although Formula returns a string, so the expected value is written as
  // Variant("=A1"); a bare literal does not convert to the matcher.
  MOCK_METHOD(void, SetFormula, (const Variant&), (override));
  MOCK_METHOD(std::string, NumberFormat, (), (const, override));
  MOCK_METHOD(void, SetNumberFormat, (const std::string&), (override));
  MOCK_METHOD(std::string, NumberFormatLocal, (), (const, override));
  MOCK_METHOD(void, SetNumberFormatLocal, (const std::string&), (override));
  MOCK_METHOD(void, Select, (), (override));
  MOCK_METHOD(void, Activate, (), (override));
  MOCK_METHOD(void, Copy, (const RangePtr&), (override));
  MOCK_METHOD(void, PasteSpecial,
              (std::optional<int>, std::optional<int>, std::optional<bool>, std::optional<bool>),
              (override));
  MOCK_METHOD(void, Clear, (), (override));
  MOCK_METHOD(void, ClearContents, (), (override));
  MOCK_METHOD(void, Delete, (std::optional<int>), (override));
  MOCK_METHOD(void, Insert, (std::optional<int>, std::optional<int>), (override));
  MOCK_METHOD(double, RowHeight, (), (const, override));
  MOCK_METHOD(void, SetRowHeight, (double), (override));
  MOCK_METHOD(double, ColumnWidth, (), (const, override));
  MOCK_METHOD(void, SetColumnWidth, (double), (override));
  MOCK_METHOD(bool, UseStandardHeight, (), (const, override));
  MOCK_METHOD(void, SetUseStandardHeight, (bool), (override));
  MOCK_METHOD(void, AutoFit, (), (override));
  MOCK_METHOD(void, AutoFill, (const RangePtr&, std::optional<int>), (override));
  // DumpWorkbook bounds its loops by Row and Column of the range returned here: Row 3 and Column 2
  // make it ask for six cells. It reads both again on every turn, so their actions must be
  // repeatable.
  MOCK_METHOD(RangePtr, SpecialCells, (int, std::optional<int>), (override));
  // Without an action the result is a default-constructed RangePtr. A test of a search that finds
  // something has to return a range, and one of a repeated search a series of results that comes
  // to an end.
  MOCK_METHOD(RangePtr, Find,
              (const Variant&, const RangePtr&, std::optional<int>, std::optional<int>,
               std::optional<int>, std::optional<int>, std::optional<bool>),
              (override));
  // Answers false unless scripted, so code that branches on the result takes its false path by
  // default.
  MOCK_METHOD(bool, Replace,
              (const std::string&, const std::string&, std::optional<int>, std::optional<int>,
               std::optional<bool>),
              (override));
  MOCK_METHOD(void, Calculate, (), (override));
  MOCK_METHOD(double, Left, (), (const, override));
  MOCK_METHOD(double, Top, (), (const, override));
  MOCK_METHOD(double, Width, (), (const, override));
  MOCK_METHOD(double, Height, (), (const, override));
  MOCK_METHOD(bool, MergeCells, (), (const, override));
  MOCK_METHOD(void, Merge, (), (override));
  MOCK_METHOD(void, UnMerge, (), (override));
};

class MockShapes : public automation::Shapes {
public:
  MOCK_METHOD(automation::ApplicationPtr, GetApplication, (), (const, override));
  MOCK_METHOD(int, Count, (), (const, override));
  MOCK_METHOD(ShapePtr, Item, (int), (override));
  MOCK_METHOD(ShapePtr, Item, (const std::string&), (override));
  // Doubles given as plain values are compared exactly. A computed size, such as 0.1 + 0.2 where
  // 0.3 is expected, matches only through DoubleEq or DoubleNear.
  MOCK_METHOD(ShapePtr, AddPicture, (const std::string&, int, int, double, double, double, double),
              (override));
  MOCK_METHOD(ShapePtr, AddTextbox, (int, double, double, double, double), (override));
};

// Setting or scaling leaves the scripted geometry alone: after SetWidth(50), Width still returns
// its own action's value. Code that reads a size, scales and reads again needs both readings
// scripted.
class MockShape : public automation::Shape {
public:
  MOCK_METHOD(automation::ApplicationPtr, GetApplication, (), (const, override));
  MOCK_METHOD(std::string, Name, (), (const, override));
  MOCK_METHOD(void, SetName, (const std::string&), (override));
  MOCK_METHOD(int, Type, (), (const, override));
  MOCK_METHOD(void, Select, (std::optional<bool>), (override));
  MOCK_METHOD(void, Delete, (), (override));
  MOCK_METHOD(double, Left, (), (const, override));
  MOCK_METHOD(void, SetLeft, (double), (override));
  MOCK_METHOD(double, Top, (), (const, override));
  MOCK_METHOD(void, SetTop, (double), (override));
  MOCK_METHOD(double, Width, (), (const, override));
  MOCK_METHOD(void, SetWidth, (double), (override));
  MOCK_METHOD(double, Height, (), (const, override));
  MOCK_METHOD(void, SetHeight, (double), (override));
  // gmock accepts ScaleHeight and ScaleWidth in either order unless the expectations are made
  // inside an InSequence scope.
  MOCK_METHOD(void, ScaleHeight, (double, std::optional<int>, std::optional<int>), (override));
  MOCK_METHOD(void, ScaleWidth, (double, std::optional<int>, std::optional<int>), (override));
  MOCK_METHOD(CharactersPtr, Characters, (std::optional<int>, std::optional<int>), (override));
  MOCK_METHOD(RangePtr, TopLeftCell, (), (override));
};

// Handed out by MockShape::Characters, so checking a shape's text takes two mocks: the shape
// returns this one, and SetText is expected here.
class MockCharacters : public automation::Characters {
public:
  MOCK_METHOD(automation::ApplicationPtr, GetApplication, (), (const, override));
  MOCK_METHOD(int, Count, (), (const, override));
  MOCK_METHOD(std::string, Text, (), (const, override));
  MOCK_METHOD(void, SetText, (const std::string&), (override));
};

// Its window state is separate from the one in MockApplication. DumpWorkbook reads SplitRow and
// SplitColumn only after FreezePanes has answered true, and the unscripted answer is false.
class MockWindow : public automation::Window {
public:
  MOCK_METHOD(automation::ApplicationPtr, GetApplication, (), (const, override));
  MOCK_METHOD(int, WindowState, (), (const, override));
  MOCK_METHOD(void, SetWindowState, (int), (override));
  MOCK_METHOD(bool, FreezePanes, (), (const, override));
  MOCK_METHOD(void, SetFreezePanes, (bool), (override));
  MOCK_METHOD(int, SplitRow, (), (const, override));
  MOCK_METHOD(int, SplitColumn, (), (const, override));
};

// Start of a chain from tables through fields to items, in which MockPivotItem::Delete is reached
// only if each link returns the next mock. Item has a single overload here, so a bare wildcard is
// enough.
class MockPivotTables : public automation::PivotTables {
public:
  MOCK_METHOD(automation::ApplicationPtr, GetApplication, (), (const, override));
  MOCK_METHOD(int, Count, (), (const, override));
  MOCK_METHOD(PivotTablePtr, Item, (int), (override));
};

class MockPivotTable : public automation::PivotTable {
public:
  MOCK_METHOD(automation::ApplicationPtr, GetApplication, (), (const, override));
  MOCK_METHOD(std::string, Name, (), (const, override));
  // False unless scripted; a test that needs a true result has to return it explicitly.
  MOCK_METHOD(bool, RefreshTable, (), (override));
  MOCK_METHOD(PivotFieldsPtr, PivotFields, (), (override));
};

class MockPivotFields : public automation::PivotFields {
public:
  MOCK_METHOD(automation::ApplicationPtr, GetApplication, (), (const, override));
  MOCK_METHOD(int, Count, (), (const, override));
  MOCK_METHOD(PivotFieldPtr, Item, (int), (override));
};

class MockPivotField : public automation::PivotField {
public:
  MOCK_METHOD(automation::ApplicationPtr, GetApplication, (), (const, override));
  MOCK_METHOD(std::string, Name, (), (const, override));
  MOCK_METHOD(PivotItemsPtr, PivotItems, (), (override));
};

// Deleting an item changes neither Count nor Item, so a test of a loop that deletes as it goes
// scripts the falling counts itself, for example 2, 1, 0.
class MockPivotItems : public automation::PivotItems {
public:
  MOCK_METHOD(automation::ApplicationPtr, GetApplication, (), (const, override));
  MOCK_METHOD(int, Count, (), (const, override));
  MOCK_METHOD(PivotItemPtr, Item, (int), (override));
};

class MockPivotItem : public automation::PivotItem {
public:
  MOCK_METHOD(automation::ApplicationPtr, GetApplication, (), (const, override));
  MOCK_METHOD(std::string, Name, (), (const, override));
  MOCK_METHOD(void, Delete, (), (override));
};

} // namespace tabulon::automation::mock
