// The application, its workbooks and windows, and the backend registration.
#include <algorithm>
#include <filesystem>

#include "spreadsheet/app/embedded.h"
#include "spreadsheet/app/file_support.h"
#include "spreadsheet/app/objects.h"
#include "tabulon/automation/factory.h"
#include "tabulon/util/strings.h"

namespace tabulon::spreadsheet::app {
namespace {

// Every handle on one application shares a single AppState through FState, so a change made
// through one is seen by the others. Most members call CheckAlive first and raise once Quit has
// run; Quit, SetAlertHandler and SetFileLimits make no such check.
class ApplicationImpl : public am::Application {
public:
  explicit ApplicationImpl(StatePtr state) : FState(std::move(state)) {}
  // Lets the free SetFileLimits below reach the shared state behind an application pointer.
  AppState& State() { return *FState; }

  am::ApplicationPtr GetApplication() const override { return FState->App(); }
  // Raises after Quit, and ServiceInstanceGone depends on that: the refused question is its sign
  // that an instance is gone.
  bool Visible() const override {
    FState->CheckAlive("Application.Visible");
    return FState->Visible;
  }
  void SetVisible(bool value) override {
    FState->CheckAlive("Application.Visible");
    // Only the step from hidden to visible shows the files; setting true again does nothing more.
    // The flag changes after the loop, so a book that raises leaves the application recorded as
    // hidden.
    if (value && !FState->Visible) {
      for (const BookPtr& book : FState->Books) {
        ShowWorkbookFile(*book);
      }
    }
    FState->Visible = value;
  }
  bool ScreenUpdating() const override {
    FState->CheckAlive("Application.ScreenUpdating");
    return FState->ScreenUpdating;
  }
  void SetScreenUpdating(bool value) override {
    FState->CheckAlive("Application.ScreenUpdating");
    FState->ScreenUpdating = value;
  }
  bool DisplayAlerts() const override {
    FState->CheckAlive("Application.DisplayAlerts");
    return FState->DisplayAlerts;
  }
  void SetDisplayAlerts(bool value) override {
    FState->CheckAlive("Application.DisplayAlerts");
    FState->DisplayAlerts = value;
  }
  // GetExcelMainVer reads the digits before the dot, here 16, which makes the component pick .xlsx
  // temporary names (12 or more) and drop its references on closing (above 8). Without a dot it
  // would record -1.
  std::string Version() const override {
    FState->CheckAlive("Application.Version");
    return "16.0";
  }
  am::Variant International(int index) const override {
    FState->CheckAlive("Application.International");
    const FormatSettings& fs = FState->Settings;
    switch (index) {
    case am::xlCountryCode: return 1;
    case am::xlDecimalSeparator: return fs.DecimalSeparator;
    case am::xlThousandsSeparator: return fs.ThousandSeparator;
    // The list separator must differ from the decimal one: with a decimal comma, "1,5" in a list
    // would read as two items, so the semicolon is used.
    case am::xlListSeparator: return fs.DecimalSeparator == "," ? ";" : ",";
    case am::xlDateSeparator: return fs.DateSeparator;
    case am::xlTimeSeparator: return fs.TimeSeparator;
    case am::xlYearCode: return "y";
    case am::xlMonthCode: return "m";
    case am::xlDayCode: return "d";
    case am::xlHourCode: return "h";
    case am::xlMinuteCode: return "m";
    case am::xlSecondCode: return "s";
    // The order follows from where each letter first appears: "m/d/yyyy" gives 0, "dd.mm.yyyy"
    // gives 1 and "yyyy-mm-dd" gives 2. A letter that is missing has position npos, the largest
    // value, and so counts as last.
    case am::xlDateOrder: {
      const std::string& f = fs.ShortDateFormat;
      const auto d = f.find_first_of("dD");
      const auto m = f.find_first_of("mM");
      const auto y = f.find_first_of("yY");
      if (y < m && y < d) {
        return 2;
      }
      return d < m ? 1 : 0;
    }
    default:
      throw am::Error("Application.International: index " + std::to_string(index) +
                      " is not supported");
    }
  }
  std::string DefaultFilePath() const override {
    FState->CheckAlive("Application.DefaultFilePath");
    return FState->DefaultFilePath;
  }
  void SetDefaultFilePath(const std::string& value) override {
    FState->CheckAlive("Application.DefaultFilePath");
    std::error_code ec;
    // The error_code overload turns a path that cannot be examined into false, so the caller gets
    // an automation error and not a filesystem exception. The old folder stays in force.
    if (!std::filesystem::is_directory(value, ec)) {
      throw am::Error("Application.DefaultFilePath: \"" + value + "\" is not a folder");
    }
    FState->DefaultFilePath = value;
  }
  am::WorkbooksPtr Workbooks() override;
  am::WorkbookPtr ActiveWorkbook() override {
    FState->CheckAlive("Application.ActiveWorkbook");
    return FState->Active ? MakeWorkbook(FState, FState->Active) : nullptr;
  }
  // Empty when no workbook is active or the active one has no sheet, so callers must test the
  // result.
  am::WorksheetPtr ActiveSheet() override {
    FState->CheckAlive("Application.ActiveSheet");
    if (!FState->Active || FState->Active->SheetCount() == 0) {
      return nullptr;
    }
    return MakeWorksheet(FState, FState->Active,
                         FState->Active->Sheet(FState->Active->ActiveSheet()));
  }
  // The result is a shape or a range: a selected shape wins, and the cell rectangle is used only
  // without one. Empty when nothing is selected.
  am::ObjectPtr Selection() override {
    FState->CheckAlive("Application.Selection");
    if (!FState->Selection) {
      return nullptr;
    }
    const AppState::Selected& s = *FState->Selection;
    if (s.Shape) {
      return MakeShape(FState, s.Book, *s.Sheet, s.Shape);
    }
    return MakeRange(FState, s.Book, *s.Sheet, s.Rect);
  }
  bool CutCopyMode() const override {
    FState->CheckAlive("Application.CutCopyMode");
    return FState->Clipboard.has_value();
  }
  void SetCutCopyMode(bool value) override {
    FState->CheckAlive("Application.CutCopyMode");
    // Only false has an effect, emptying the clipboard; true cannot start a copy, since there is
    // no source to record.
    if (!value) {
      FState->Clipboard.reset();
    }
  }
  am::Variant Run(const std::string& macro, const std::vector<am::Variant>& args) override {
    FState->CheckAlive("Application.Run");
    // "Book1!Macro" and "'Book 1'!Module.Macro" name the macro after the "!".
    std::string name = macro;
    // The last "!" decides, so one inside a quoted workbook name does no harm: "'A!B'!Go" looks up
    // "Go".
    if (const auto bang = name.rfind('!'); bang != std::string::npos) {
      name = name.substr(bang + 1);
    }
    auto it = FState->Macros.find(AsciiUpperCase(name));
    if (it == FState->Macros.end()) {
      throw am::Error("Cannot run the macro '" + macro +
                      "'. The macro may not be available in this workbook or all macros may "
                      "be disabled.");
    }
    // The function is copied out of the map because a macro may replace or remove itself, or call
    // Quit, which clears the map; a call through the map entry would then run a destroyed
    // function.
    const am::Macro fn = it->second;
    return fn(args);
  }
  am::WindowPtr ActiveWindow() override {
    FState->CheckAlive("Application.ActiveWindow");
    return FState->Active ? MakeWindow(FState, FState->Active) : nullptr;
  }
  int WindowState() const override {
    FState->CheckAlive("Application.WindowState");
    return FState->WindowState;
  }
  void SetWindowState(int value) override {
    FState->CheckAlive("Application.WindowState");
    if (value != am::xlMaximized && value != am::xlMinimized && value != am::xlNormal) {
      throw am::Error("Application.WindowState: " + std::to_string(value) +
                      " is not a window state");
    }
    FState->WindowState = value;
  }
  // A second call does nothing. The state itself lives on while handles hold it, so handles kept
  // by callers stay valid pointers and raise through CheckAlive instead.
  void Quit() override {
    if (FState->Quit) {
      return;
    }
    FState->Selection.reset();
    FState->Clipboard.reset();
    FState->Books.clear();
    FState->Active.reset();
    FState->Macros.clear();
    FState->Quit = true;
  }
  void RegisterMacro(const std::string& name, am::Macro macro) override {
    FState->CheckAlive("Application.RegisterMacro");
    // An empty function unregisters the name, and a name already present is replaced. Run folds
    // names to upper case in the same way, so both sides must keep using the same folding.
    if (macro) {
      FState->Macros[AsciiUpperCase(name)] = std::move(macro);
    } else {
      FState->Macros.erase(AsciiUpperCase(name));
    }
  }
  // No alive check, so a handler can still be dropped after Quit. That matters because
  // OpenTemplate's handler captures the component, which the state may outlive.
  void SetAlertHandler(std::function<void(const std::string&)> handler) override {
    FState->OnAlert = std::move(handler);
  }
  // Zero restores the default for that value alone, and maxSize caps both the whole package and
  // each entry. For example, (1000, 0) sets both sizes to 1000 and the entry count to its default;
  // (0, 0) resets all three, as OpenTemplate does when it ends.
  void SetFileLimits(std::uint64_t maxSize, std::uint64_t maxEntries) override {
    const io::PackageLimits defaults;
    io::PackageLimits& limits = FState->FileLimits;
    limits.MaxTotalSize = maxSize > 0 ? maxSize : defaults.MaxTotalSize;
    limits.MaxEntrySize = maxSize > 0 ? maxSize : defaults.MaxEntrySize;
    limits.MaxEntries = maxEntries > 0 ? maxEntries : defaults.MaxEntries;
  }
  am::WorksheetFunctionPtr WorksheetFunction() override {
    FState->CheckAlive("Application.WorksheetFunction");
    return MakeWorksheetFunction(FState);
  }

private:
  StatePtr FState;
};

// Add and Open share one path: load the book, pass on its load warning, then Adopt it. A load that
// raises therefore leaves the open books and the active one as they were.
class WorkbooksImpl : public am::Workbooks {
public:
  explicit WorkbooksImpl(StatePtr state) : FState(std::move(state)) {}
  am::ApplicationPtr GetApplication() const override { return FState->App(); }
  int Count() const override {
    FState->CheckAlive("Workbooks.Count");
    return static_cast<int>(FState->Books.size());
  }
  am::WorkbookPtr Item(int index) override {
    FState->CheckAlive("Workbooks.Item");
    // Indexes count from 1, while the vector counts from 0: with two books open, Item(2) reads
    // Books[1], and 0 or 3 raises.
    if (index < 1 || index > Count()) {
      throw am::Error("Workbooks.Item: there is no workbook " + std::to_string(index) + " (" +
                      std::to_string(Count()) + " open)");
    }
    return MakeWorkbook(FState, FState->Books[static_cast<std::size_t>(index - 1)]);
  }
  am::WorkbookPtr Item(const std::string& name) override {
    FState->CheckAlive("Workbooks.Item");
    for (const BookPtr& book : FState->Books) {
      // Case is ignored, and if two books share a name the one earlier in the list is returned.
      if (AsciiUpperCase(book->Name()) == AsciiUpperCase(name)) {
        return MakeWorkbook(FState, book);
      }
    }
    throw am::Error("Workbooks.Item: there is no workbook named \"" + name + "\"");
  }
  am::WorkbookPtr Add(const std::optional<std::string>& templatePath) override {
    FState->CheckAlive("Workbooks.Add");
    BookPtr book;
    if (templatePath) {
      // The limits are read from the state at this moment, so SetFileLimits has to come before
      // Add, as in OpenTemplate.
      book = OwnBook(LoadTemplateFile(*templatePath, FState->Settings, FState->FileLimits));
      Alert(*book);
    } else {
      // Close does not turn the counter back, so a blank workbook made after another was closed
      // still gets a new number.
      book = OwnBook(std::make_unique<model::Workbook>(
          "Book" + std::to_string(FState->NextBookNumber++), FState->Settings));
      book->AddSheet();
      // Set after AddSheet, so that a fresh workbook nobody has edited counts as saved.
      book->SetSaved(true);
    }
    return Adopt(book);
  }
  am::WorkbookPtr Open(const std::string& path) override {
    FState->CheckAlive("Workbooks.Open");
    BookPtr book = OwnBook(LoadWorkbookFile(path, FState->Settings, FState->FileLimits));
    Alert(*book);
    return Adopt(book);
  }
  // Closes all books without saving or asking. Forget runs first, while the books are still
  // listed; it leaves Books itself alone, so the loop stays valid.
  void Close() override {
    FState->CheckAlive("Workbooks.Close");
    for (const BookPtr& book : FState->Books) {
      FState->Forget(*book);
    }
    FState->Books.clear();
    FState->Active.reset();
  }

private:
  // Runs before Adopt, so the handler does not yet find the new book among the open ones, and a
  // handler that raises keeps it from being added.
  void Alert(const model::Workbook& book) {
    if (!book.LoadWarning().empty() && FState->OnAlert) {
      FState->OnAlert(book.LoadWarning());
    }
  }
  am::WorkbookPtr Adopt(const BookPtr& book) {
    // Checked before the list is touched: a refused book neither joins it nor becomes active.
    if (book->SheetCount() == 0) {
      throw am::Error("Workbooks: the workbook \"" + book->Name() + "\" has no worksheet");
    }
    FState->Books.push_back(book);
    FState->Active = book;
    return MakeWorkbook(FState, book);
  }
  StatePtr FState;
};

// Defined here because make_shared needs the complete WorkbooksImpl.
am::WorkbooksPtr ApplicationImpl::Workbooks() {
  FState->CheckAlive("Application.Workbooks");
  return std::make_shared<WorkbooksImpl>(FState);
}

// A window keeps nothing of its own: its state lies in AppState under the book's address, and its
// panes in the view of the book's active sheet. Two windows on one book therefore agree.
class WindowImpl : public am::Window {
public:
  WindowImpl(StatePtr state, BookPtr book) : FState(std::move(state)), FBook(std::move(book)) {}
  am::ApplicationPtr GetApplication() const override { return FState->App(); }
  int WindowState() const override {
    FState->CheckBook(*FBook, "Window.WindowState");
    auto it = FState->WindowStates.find(FBook.get());
    return it != FState->WindowStates.end() ? it->second : am::xlNormal;
  }
  void SetWindowState(int value) override {
    FState->CheckBook(*FBook, "Window.WindowState");
    if (value != am::xlMaximized && value != am::xlMinimized && value != am::xlNormal) {
      throw am::Error("Window.WindowState: " + std::to_string(value) + " is not a window state");
    }
    FState->WindowStates[FBook.get()] = value;
  }
  bool FreezePanes() const override {
    const model::SheetView& v = View();
    return v.FrozenRows > 0 || v.FrozenCols > 0;
  }
  void SetFreezePanes(bool value) override {
    model::SheetView& v = View();
    // Freezes what lies above and left of the active cell: at row 5, column 3, four rows and two
    // columns. At row 1, column 1 both counts are 0, so FreezePanes still answers false.
    if (value) {
      v.FrozenRows = v.ActiveCell.Row - 1;
      v.FrozenCols = v.ActiveCell.Col - 1;
      v.TopLeftCell = v.ActiveCell;
    } else {
      v.FrozenRows = 0;
      v.FrozenCols = 0;
    }
    FBook->SetSaved(false);
  }
  int SplitRow() const override { return View().FrozenRows; }
  int SplitColumn() const override { return View().FrozenCols; }

private:
  // The active sheet is looked up at each call, so the same window answers for another sheet once
  // that one is activated.
  model::SheetView& View() const {
    FState->CheckBook(*FBook, "Window.FreezePanes");
    return FBook->Sheet(FBook->ActiveSheet()).View();
  }
  StatePtr FState;
  BookPtr FBook;
};

} // namespace

void AppState::CheckAlive(const char* member) const {
  if (Quit) {
    throw am::Error(std::string(member) + ": the application has quit");
  }
}

// Compares addresses, not names, so a closed book is not mistaken for an open one of the same
// name.
bool AppState::IsOpen(const model::Workbook& book) const {
  return std::any_of(Books.begin(), Books.end(),
                     [&](const BookPtr& b) { return b.get() == &book; });
}

void AppState::CheckBook(const model::Workbook& book, const char* member) const {
  // Asked first because Quit empties Books: otherwise a call after Quit would report a closed
  // workbook instead of an application that has quit.
  CheckAlive(member);
  if (!IsOpen(book)) {
    throw am::Error(std::string(member) + ": the workbook \"" + book.Name() + "\" is closed");
  }
}

// Drops what the state remembers about a book that is closing. Taking it out of Books and Active
// is left to the caller, as Workbooks.Close does.
void AppState::Forget(const model::Workbook& book) {
  if (Clipboard && Clipboard->Book.get() == &book) {
    Clipboard.reset();
  }
  if (Selection && Selection->Book.get() == &book) {
    Selection.reset();
  }
  // The key is a bare address; a stale entry could be inherited by a later book allocated at the
  // same place.
  WindowStates.erase(&book);
}

void CheckActiveSheet(const AppState& state, const model::Worksheet& sheet, const char* member) {
  // Both must hold: the sheet's workbook is the active one, and the sheet is the active one within
  // it. With no active workbook the first test already fails.
  if (state.Active.get() != &sheet.Book() || sheet.Book().ActiveSheet() != sheet.Index()) {
    throw am::Error(std::string(member) + ": the sheet \"" + sheet.Name() + "\" of \"" +
                    sheet.Book().Name() + "\" is not the active sheet");
  }
}

am::WindowPtr MakeWindow(const StatePtr& state, const BookPtr& book) {
  return std::make_shared<WindowImpl>(state, book);
}

am::ApplicationPtr CreateEmbeddedApplication(const FormatSettings& settings) {
  auto state = std::make_shared<AppState>();
  state->Settings = settings;
  // Only a default: a TMPDIR that is missing or not a folder must not stop the start.
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  state->DefaultFilePath =
      !ec && std::filesystem::is_directory(temp, ec) ? temp.string() : std::string("/tmp");
  auto app = std::make_shared<ApplicationImpl>(state);
  // The application needs the state to be built, so the link back can only be set afterwards.
  state->Self = app;
  return app;
}

am::ApplicationPtr CreateEmbeddedApplication() {
  return CreateEmbeddedApplication(FormatSettings::FromLocale());
}

// Returns false for an empty pointer or an application of another backend. Unlike the member of
// the same name, it stores the limits as given, without replacing zeros by defaults.
bool SetFileLimits(const am::ApplicationPtr& app, const io::PackageLimits& limits) {
  auto* impl = dynamic_cast<ApplicationImpl*>(app.get());
  if (!impl) {
    return false;
  }
  impl->State().FileLimits = limits;
  return true;
}

void RegisterEmbeddedBackend() {
  // Each call of the factory builds a new application with its own state, and takes the locale's
  // format settings then, not at registration.
  am::RegisterBackend(kEmbeddedBackendName, [] { return CreateEmbeddedApplication(); });
}

namespace {
// Registers the backend when the library (or a test's objects) is loaded.
[[maybe_unused]] const bool kRegistered = (RegisterEmbeddedBackend(), true);
} // namespace

} // namespace tabulon::spreadsheet::app
