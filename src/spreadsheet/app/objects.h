// The embedded application's object-model classes and the state they share. Every
// object holds the application state; an object whose application has quit, or whose
// workbook is closed, raises automation::Error on use.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "spreadsheet/io/package_limits.h"
#include "spreadsheet/model/workbook.h"
#include "tabulon/automation/constants.h"
#include "tabulon/automation/object_model.h"

namespace tabulon::spreadsheet::app {

namespace am = tabulon::automation;

/// What the objects of one application share.
struct AppState {
  std::weak_ptr<am::Application> Self;
  FormatSettings Settings;
  bool Quit = false;
  bool Visible = false;
  bool ScreenUpdating = true;
  bool DisplayAlerts = true;
  std::string DefaultFilePath;
  /// The limits workbook files are opened under (SetFileLimits).
  io::PackageLimits FileLimits;
  int WindowState = am::xlNormal;
  std::vector<std::shared_ptr<model::Workbook>> Books;
  std::shared_ptr<model::Workbook> Active;
  std::map<const model::Workbook*, int> WindowStates;
  // What was selected last, held as model references: an object here would hold the
  // state that holds it.
  struct Selected {
    std::shared_ptr<model::Workbook> Book;
    model::Worksheet* Sheet = nullptr;
    CellRect Rect;
    std::shared_ptr<model::Shape> Shape;
  };
  std::optional<Selected> Selection;
  struct Clip {
    std::shared_ptr<model::Workbook> Book;
    model::Worksheet* Sheet = nullptr;
    CellRect Rect;
  };
  std::optional<Clip> Clipboard;
  std::map<std::string, am::Macro> Macros;
  std::function<void(const std::string&)> OnAlert;
  int NextBookNumber = 1;
  // Find and Replace remember their last options, as the application does.
  int FindLookIn = am::xlFormulas;
  int FindLookAt = am::xlPart;
  int FindOrder = am::xlByRows;
  bool FindMatchCase = false;

  /// Raises when the application has quit.
  void CheckAlive(const char* member) const;
  /// Raises when the application has quit or the workbook is closed.
  void CheckBook(const model::Workbook& book, const char* member) const;
  bool IsOpen(const model::Workbook& book) const;
  am::ApplicationPtr App() const { return Self.lock(); }
  /// Forgets a workbook's selection and clipboard when it closes.
  void Forget(const model::Workbook& book);
};

using StatePtr = std::shared_ptr<AppState>;
using BookPtr = std::shared_ptr<model::Workbook>;
/// A workbook as the application's objects share it. A large one gives the memory it
/// freed back to the system when the last of them lets it go: a report fills its tables
/// from one workbook per block of records, and the heap would keep the pages of each.
BookPtr OwnBook(std::unique_ptr<model::Workbook> book);

/// Makes the objects the others hand out.
am::WorkbookPtr MakeWorkbook(const StatePtr& state, const BookPtr& book);
am::WorksheetPtr MakeWorksheet(const StatePtr& state, const BookPtr& book, model::Worksheet& sheet);
/// How a range counts its members.
enum class RangeView { Cells, Rows, Columns };
am::RangePtr MakeRange(const StatePtr& state, const BookPtr& book, model::Worksheet& sheet,
                       const CellRect& rect, RangeView view = RangeView::Cells);
am::ShapesPtr MakeShapes(const StatePtr& state, const BookPtr& book, model::Worksheet& sheet);
am::ShapePtr MakeShape(const StatePtr& state, const BookPtr& book, model::Worksheet& sheet,
                       const std::shared_ptr<model::Shape>& shape);
am::PivotTablesPtr MakePivotTables(const StatePtr& state, const BookPtr& book,
                                   model::Worksheet& sheet);
am::WindowPtr MakeWindow(const StatePtr& state, const BookPtr& book);
am::WorksheetFunctionPtr MakeWorksheetFunction(const StatePtr& state);

/// The model behind a range of this application; raises for a foreign object.
struct RangeTarget {
  BookPtr Book;
  model::Worksheet* Sheet = nullptr;
  CellRect Rect;
};
RangeTarget TargetOf(const am::RangePtr& range, const char* member);

/// Raises unless the sheet is the active sheet of the active workbook (Select needs it).
void CheckActiveSheet(const AppState& state, const model::Worksheet& sheet, const char* member);

} // namespace tabulon::spreadsheet::app
