// The application, its workbooks and windows, and the backend registration.
#include <algorithm>
#include <filesystem>

#include <unicode/uchar.h>

#include "spreadsheet/app/embedded.h"
#include "spreadsheet/app/file_support.h"
#include "spreadsheet/app/objects.h"
#include "tabulon/automation/factory.h"

namespace tabulon::spreadsheet::app {
namespace {

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(u_toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

class ApplicationImpl : public am::Application {
public:
  explicit ApplicationImpl(StatePtr state) : S(std::move(state)) {}
  AppState& State() { return *S; }

  am::ApplicationPtr GetApplication() const override { return S->App(); }
  bool Visible() const override {
    S->CheckAlive("Application.Visible");
    return S->Visible;
  }
  void SetVisible(bool value) override {
    S->CheckAlive("Application.Visible");
    if (value && !S->Visible) {
      for (const BookPtr& book : S->Books) {
        ShowWorkbookFile(*book);
      }
    }
    S->Visible = value;
  }
  bool ScreenUpdating() const override {
    S->CheckAlive("Application.ScreenUpdating");
    return S->ScreenUpdating;
  }
  void SetScreenUpdating(bool value) override {
    S->CheckAlive("Application.ScreenUpdating");
    S->ScreenUpdating = value;
  }
  bool DisplayAlerts() const override {
    S->CheckAlive("Application.DisplayAlerts");
    return S->DisplayAlerts;
  }
  void SetDisplayAlerts(bool value) override {
    S->CheckAlive("Application.DisplayAlerts");
    S->DisplayAlerts = value;
  }
  std::string Version() const override {
    S->CheckAlive("Application.Version");
    return "16.0";
  }
  am::Variant International(int index) const override {
    S->CheckAlive("Application.International");
    const FormatSettings& fs = S->Settings;
    switch (index) {
    case am::xlCountryCode: return 1;
    case am::xlDecimalSeparator: return fs.DecimalSeparator;
    case am::xlThousandsSeparator: return fs.ThousandSeparator;
    case am::xlListSeparator: return fs.DecimalSeparator == "," ? ";" : ",";
    case am::xlDateSeparator: return fs.DateSeparator;
    case am::xlTimeSeparator: return fs.TimeSeparator;
    case am::xlYearCode: return "y";
    case am::xlMonthCode: return "m";
    case am::xlDayCode: return "d";
    case am::xlHourCode: return "h";
    case am::xlMinuteCode: return "m";
    case am::xlSecondCode: return "s";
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
    S->CheckAlive("Application.DefaultFilePath");
    return S->DefaultFilePath;
  }
  void SetDefaultFilePath(const std::string& value) override {
    S->CheckAlive("Application.DefaultFilePath");
    std::error_code ec;
    if (!std::filesystem::is_directory(value, ec)) {
      throw am::Error("Application.DefaultFilePath: \"" + value + "\" is not a folder");
    }
    S->DefaultFilePath = value;
  }
  am::WorkbooksPtr Workbooks() override;
  am::WorkbookPtr ActiveWorkbook() override {
    S->CheckAlive("Application.ActiveWorkbook");
    return S->Active ? MakeWorkbook(S, S->Active) : nullptr;
  }
  am::WorksheetPtr ActiveSheet() override {
    S->CheckAlive("Application.ActiveSheet");
    if (!S->Active || S->Active->SheetCount() == 0) {
      return nullptr;
    }
    return MakeWorksheet(S, S->Active, S->Active->Sheet(S->Active->ActiveSheet()));
  }
  am::ObjectPtr Selection() override {
    S->CheckAlive("Application.Selection");
    if (!S->Selection) {
      return nullptr;
    }
    const AppState::Selected& s = *S->Selection;
    if (s.Shape) {
      return MakeShape(S, s.Book, *s.Sheet, s.Shape);
    }
    return MakeRange(S, s.Book, *s.Sheet, s.Rect);
  }
  bool CutCopyMode() const override {
    S->CheckAlive("Application.CutCopyMode");
    return S->Clipboard.has_value();
  }
  void SetCutCopyMode(bool value) override {
    S->CheckAlive("Application.CutCopyMode");
    if (!value) {
      S->Clipboard.reset();
    }
  }
  am::Variant Run(const std::string& macro, const std::vector<am::Variant>& args) override {
    S->CheckAlive("Application.Run");
    // "Book1!Macro" and "'Book 1'!Module.Macro" name the macro after the "!".
    std::string name = macro;
    if (const auto bang = name.rfind('!'); bang != std::string::npos) {
      name = name.substr(bang + 1);
    }
    auto it = S->Macros.find(UpperAscii(name));
    if (it == S->Macros.end()) {
      throw am::Error("Cannot run the macro '" + macro +
                      "'. The macro may not be available in this workbook or all macros may "
                      "be disabled.");
    }
    const am::Macro fn = it->second;
    return fn(args);
  }
  am::WindowPtr ActiveWindow() override {
    S->CheckAlive("Application.ActiveWindow");
    return S->Active ? MakeWindow(S, S->Active) : nullptr;
  }
  int WindowState() const override {
    S->CheckAlive("Application.WindowState");
    return S->WindowState;
  }
  void SetWindowState(int value) override {
    S->CheckAlive("Application.WindowState");
    if (value != am::xlMaximized && value != am::xlMinimized && value != am::xlNormal) {
      throw am::Error("Application.WindowState: " + std::to_string(value) +
                      " is not a window state");
    }
    S->WindowState = value;
  }
  void Quit() override {
    if (S->Quit) {
      return;
    }
    S->Selection.reset();
    S->Clipboard.reset();
    S->Books.clear();
    S->Active.reset();
    S->Macros.clear();
    S->Quit = true;
  }
  void RegisterMacro(const std::string& name, am::Macro macro) override {
    S->CheckAlive("Application.RegisterMacro");
    if (macro) {
      S->Macros[UpperAscii(name)] = std::move(macro);
    } else {
      S->Macros.erase(UpperAscii(name));
    }
  }
  void SetAlertHandler(std::function<void(const std::string&)> handler) override {
    S->OnAlert = std::move(handler);
  }

private:
  StatePtr S;
};

class WorkbooksImpl : public am::Workbooks {
public:
  explicit WorkbooksImpl(StatePtr state) : S(std::move(state)) {}
  am::ApplicationPtr GetApplication() const override { return S->App(); }
  int Count() const override {
    S->CheckAlive("Workbooks.Count");
    return static_cast<int>(S->Books.size());
  }
  am::WorkbookPtr Item(int index) override {
    S->CheckAlive("Workbooks.Item");
    if (index < 1 || index > Count()) {
      throw am::Error("Workbooks.Item: there is no workbook " + std::to_string(index) + " (" +
                      std::to_string(Count()) + " open)");
    }
    return MakeWorkbook(S, S->Books[static_cast<std::size_t>(index - 1)]);
  }
  am::WorkbookPtr Item(const std::string& name) override {
    S->CheckAlive("Workbooks.Item");
    for (const BookPtr& book : S->Books) {
      if (UpperAscii(book->Name()) == UpperAscii(name)) {
        return MakeWorkbook(S, book);
      }
    }
    throw am::Error("Workbooks.Item: there is no workbook named \"" + name + "\"");
  }
  am::WorkbookPtr Add(const std::optional<std::string>& templatePath) override {
    S->CheckAlive("Workbooks.Add");
    BookPtr book;
    if (templatePath) {
      book = LoadTemplateFile(*templatePath, S->Settings, S->FileLimits);
      Alert(*book);
    } else {
      book = std::make_shared<model::Workbook>("Book" + std::to_string(S->NextBookNumber++),
                                               S->Settings);
      book->AddSheet();
      book->SetSaved(true);
    }
    return Adopt(book);
  }
  am::WorkbookPtr Open(const std::string& path) override {
    S->CheckAlive("Workbooks.Open");
    BookPtr book = LoadWorkbookFile(path, S->Settings, S->FileLimits);
    Alert(*book);
    return Adopt(book);
  }
  void Close() override {
    S->CheckAlive("Workbooks.Close");
    for (const BookPtr& book : S->Books) {
      S->Forget(*book);
    }
    S->Books.clear();
    S->Active.reset();
  }

private:
  void Alert(const model::Workbook& book) {
    if (!book.LoadWarning().empty() && S->OnAlert) {
      S->OnAlert(book.LoadWarning());
    }
  }
  am::WorkbookPtr Adopt(const BookPtr& book) {
    if (book->SheetCount() == 0) {
      throw am::Error("Workbooks: the workbook \"" + book->Name() + "\" has no worksheet");
    }
    S->Books.push_back(book);
    S->Active = book;
    return MakeWorkbook(S, book);
  }
  StatePtr S;
};

am::WorkbooksPtr ApplicationImpl::Workbooks() {
  S->CheckAlive("Application.Workbooks");
  return std::make_shared<WorkbooksImpl>(S);
}

class WindowImpl : public am::Window {
public:
  WindowImpl(StatePtr state, BookPtr book) : S(std::move(state)), B(std::move(book)) {}
  am::ApplicationPtr GetApplication() const override { return S->App(); }
  int WindowState() const override {
    S->CheckBook(*B, "Window.WindowState");
    auto it = S->WindowStates.find(B.get());
    return it != S->WindowStates.end() ? it->second : am::xlNormal;
  }
  void SetWindowState(int value) override {
    S->CheckBook(*B, "Window.WindowState");
    if (value != am::xlMaximized && value != am::xlMinimized && value != am::xlNormal) {
      throw am::Error("Window.WindowState: " + std::to_string(value) + " is not a window state");
    }
    S->WindowStates[B.get()] = value;
  }
  bool FreezePanes() const override {
    const model::SheetView& v = View();
    return v.FrozenRows > 0 || v.FrozenCols > 0;
  }
  void SetFreezePanes(bool value) override {
    model::SheetView& v = View();
    if (value) {
      v.FrozenRows = v.ActiveCell.Row - 1;
      v.FrozenCols = v.ActiveCell.Col - 1;
      v.TopLeftCell = v.ActiveCell;
    } else {
      v.FrozenRows = 0;
      v.FrozenCols = 0;
    }
    B->SetSaved(false);
  }
  int SplitRow() const override { return View().FrozenRows; }
  int SplitColumn() const override { return View().FrozenCols; }

private:
  model::SheetView& View() const {
    S->CheckBook(*B, "Window.FreezePanes");
    return B->Sheet(B->ActiveSheet()).View();
  }
  StatePtr S;
  BookPtr B;
};

} // namespace

void AppState::CheckAlive(const char* member) const {
  if (Quit) {
    throw am::Error(std::string(member) + ": the application has quit");
  }
}

bool AppState::IsOpen(const model::Workbook& book) const {
  return std::any_of(Books.begin(), Books.end(),
                     [&](const BookPtr& b) { return b.get() == &book; });
}

void AppState::CheckBook(const model::Workbook& book, const char* member) const {
  CheckAlive(member);
  if (!IsOpen(book)) {
    throw am::Error(std::string(member) + ": the workbook \"" + book.Name() + "\" is closed");
  }
}

void AppState::Forget(const model::Workbook& book) {
  if (Clipboard && Clipboard->Book.get() == &book) {
    Clipboard.reset();
  }
  if (Selection && Selection->Book.get() == &book) {
    Selection.reset();
  }
  WindowStates.erase(&book);
}

void CheckActiveSheet(const AppState& state, const model::Worksheet& sheet, const char* member) {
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
  state->Self = app;
  return app;
}

am::ApplicationPtr CreateEmbeddedApplication() {
  return CreateEmbeddedApplication(FormatSettings::FromLocale());
}

bool SetFileLimits(const am::ApplicationPtr& app, const io::PackageLimits& limits) {
  auto* impl = dynamic_cast<ApplicationImpl*>(app.get());
  if (!impl) {
    return false;
  }
  impl->State().FileLimits = limits;
  return true;
}

void RegisterEmbeddedBackend() {
  am::RegisterBackend(kEmbeddedBackendName, [] { return CreateEmbeddedApplication(); });
}

namespace {
// Registers the backend when the library (or a test's objects) is loaded.
[[maybe_unused]] const bool kRegistered = (RegisterEmbeddedBackend(), true);
} // namespace

} // namespace tabulon::spreadsheet::app
