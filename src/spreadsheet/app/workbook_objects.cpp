// Workbook, worksheet collection and worksheet objects.
#include <filesystem>

#include "spreadsheet/app/embedded.h"
#include "spreadsheet/app/file_support.h"
#include "spreadsheet/app/objects.h"
#include "spreadsheet/ops/cell_content.h"

namespace tabulon::spreadsheet::app {
namespace {

// Implements the object model's workbook, sheet collection and sheet as light handles over the
// model. A handle shares the application state and the book, so two handles on one book see each
// other's changes, and a sheet handle adds a plain pointer to its model sheet. As a rule a member
// first checks that the book, and for a sheet handle the sheet too, is still there, then works on
// the model and wraps any result in a new handle. Sheet positions count from 1 outside and from 0
// in the model. The factories at the end create the handles, as the classes are local here.
std::optional<CellRect> ParseAddress(std::string_view text) {
  if (auto rect = ParseA1Rect(text)) {
    return rect;
  }
  // Whole rows "2:4" and whole columns "B:D", with or without "$".
  std::string plain;
  for (char c : text) {
    if (c != '$') {
      plain += c;
    }
  }
  // Without a colon, substr(0, npos) takes the whole text into `a`.
  const auto colon = plain.find(':');
  const std::string a = plain.substr(0, colon);
  const std::string b = colon == std::string::npos ? a : plain.substr(colon + 1);
  auto rowOf = [](const std::string& s) -> std::optional<std::int32_t> {
    // At most 7 digits are let through, so neither stol nor the cast to 32 bits can overflow
    // before the range test.
    if (s.empty() || s.size() > 7 || s.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    const auto v = static_cast<std::int32_t>(std::stol(s));
    return v >= 1 && v <= kMaxRows ? std::optional(v) : std::nullopt;
  };
  if (colon == std::string::npos) {
    return std::nullopt;
  }
  // Both sides must be rows. The ends may come in either order: "4:2" gives rows 2 to 4 across all
  // columns. A mix such as "2:B" fails here and as columns, and ends as no address.
  if (const auto r1 = rowOf(a), r2 = rowOf(b); r1 && r2) {
    return CellRect{std::min(*r1, *r2), 1, std::max(*r1, *r2), kMaxColumns};
  }
  if (const auto c1 = ColumnFromLetters(a), c2 = ColumnFromLetters(b); c1 && c2) {
    return CellRect{1, std::min(*c1, *c2), kMaxRows, std::max(*c1, *c2)};
  }
  return std::nullopt;
}

class WorksheetImpl : public am::Worksheet {
public:
  WorksheetImpl(StatePtr state, BookPtr book, model::Worksheet& sheet)
      : FState(std::move(state)), FBook(std::move(book)), FSheet(&sheet) {}
  am::ApplicationPtr GetApplication() const override { return FState->App(); }
  std::string Name() const override {
    Check("Worksheet.Name");
    return FSheet->Name();
  }
  void SetName(const std::string& value) override {
    Check("Worksheet.Name");
    // Copied before the rename, because the references are looked up by the old name afterwards.
    const std::string old = FSheet->Name();
    // Errors already in the object model's form pass unchanged; other library errors are turned
    // into that form, with the member's name in front.
    try {
      FBook->RenameSheet(FSheet->Index(), value);
    } catch (const am::Error&) {
      throw;
    } catch (const Error& e) {
      throw am::Error(std::string("Worksheet.Name: ") + e.what());
    }
    // As in the application, whatever named the sheet follows it to its new name.
    if (old != value) {
      // Reached only when the rename succeeded, so a refused name leaves the references as they
      // were.
      FBook->RenameSheetReferences(old, value);
    }
  }
  int Index() const override {
    Check("Worksheet.Index");
    return FSheet->Index() + 1;
  }
  am::WorkbookPtr Parent() override {
    Check("Worksheet.Parent");
    return MakeWorkbook(FState, FBook);
  }
  void Activate() override {
    Check("Worksheet.Activate");
    // Both levels are set: the book becomes the application's active one, and the sheet the active
    // one within it.
    FState->Active = FBook;
    FBook->SetActiveSheet(FSheet->Index());
  }
  void Select() override { Activate(); }
  am::RangePtr Cells() override {
    Check("Worksheet.Cells");
    return MakeRange(FState, FBook, *FSheet, {1, 1, kMaxRows, kMaxColumns});
  }
  am::RangePtr Range(const am::RangePtr& first, const am::RangePtr& last) override {
    Check("Worksheet.Range");
    const RangeTarget a = TargetOf(first, "Worksheet.Range");
    // With no second corner the range is just the first one's rectangle.
    const RangeTarget b = last ? TargetOf(last, "Worksheet.Range") : a;
    // Sheets are compared by identity, not by name, so a sheet of the same name in another book is
    // refused.
    if (a.Sheet != FSheet || b.Sheet != FSheet) {
      throw am::Error("Worksheet.Range: the corner cells must lie on the sheet \"" +
                      FSheet->Name() + "\"");
    }
    // The smallest rectangle around both arguments, whichever way round they are given: C5 and A2
    // give rows 2 to 5, columns 1 to 3.
    const CellRect r{std::min(a.Rect.Row1, b.Rect.Row1), std::min(a.Rect.Col1, b.Rect.Col1),
                     std::max(a.Rect.Row2, b.Rect.Row2), std::max(a.Rect.Col2, b.Rect.Col2)};
    return MakeRange(FState, FBook, *FSheet, r);
  }
  am::RangePtr Range(const std::string& address) override {
    Check("Worksheet.Range");
    const auto rect = ParseAddress(address);
    if (!rect) {
      throw am::Error("Worksheet.Range: \"" + address + "\" is not a cell address (sheet \"" +
                      FSheet->Name() + "\")");
    }
    return MakeRange(FState, FBook, *FSheet, *rect);
  }
  am::RangePtr Rows() override {
    Check("Worksheet.Rows");
    // The same cells as Cells(); only the view passed along differs.
    return MakeRange(FState, FBook, *FSheet, {1, 1, kMaxRows, kMaxColumns}, RangeView::Rows);
  }
  am::RangePtr Columns() override {
    Check("Worksheet.Columns");
    return MakeRange(FState, FBook, *FSheet, {1, 1, kMaxRows, kMaxColumns}, RangeView::Columns);
  }
  am::RangePtr UsedRange() override {
    Check("Worksheet.UsedRange");
    // The last cell is worked out anew before the used rectangle is read. A sheet with no used
    // rectangle gives A1, so the caller still gets a range.
    FSheet->RecomputeLastCell();
    const auto used = FSheet->UsedRect();
    return MakeRange(FState, FBook, *FSheet, used ? *used : CellRect{1, 1, 1, 1});
  }
  am::ShapesPtr Shapes() override {
    Check("Worksheet.Shapes");
    return MakeShapes(FState, FBook, *FSheet);
  }
  am::PivotTablesPtr PivotTables() override {
    Check("Worksheet.PivotTables");
    return MakePivotTables(FState, FBook, *FSheet);
  }
  double StandardHeight() const override { return FSheet->StandardHeight(); }
  double StandardWidth() const override { return FSheet->StandardWidth(); }
  am::WorksheetPtr Copy(const std::string& name) override {
    Check("Worksheet.Copy");
    try {
      return MakeWorksheet(FState, FBook, FBook->CopySheet(FSheet->Index(), name));
    } catch (const am::Error&) {
      throw;
    } catch (const Error& e) {
      throw am::Error(std::string("Worksheet.Copy: ") + e.what());
    }
  }
  void Delete() override {
    Check("Worksheet.Delete");
    try {
      FBook->RemoveSheet(FSheet->Index());
    } catch (const am::Error&) {
      throw;
    } catch (const Error& e) {
      throw am::Error(std::string("Worksheet.Delete: ") + e.what());
    }
  }

private:
  // `member` opens the error text. The book is tested before the sheet, so a failure of the book
  // is the one reported when both apply.
  void Check(const char* member) const {
    FState->CheckBook(*FBook, member);
    if (FSheet->Removed()) {
      throw am::Error(std::string(member) + ": the sheet \"" + FSheet->Name() + "\" was deleted");
    }
  }
  StatePtr FState;
  BookPtr FBook;
  // Not owned. Check reads Removed() and Name() through it even after a deletion, so the model
  // must keep a removed sheet's object alive as long as handles may point to it.
  model::Worksheet* FSheet;
};

class WorksheetsImpl : public am::Worksheets {
public:
  WorksheetsImpl(StatePtr state, BookPtr book) : FState(std::move(state)), FBook(std::move(book)) {}
  am::ApplicationPtr GetApplication() const override { return FState->App(); }
  int Count() const override {
    FState->CheckBook(*FBook, "Worksheets.Count");
    return FBook->SheetCount();
  }
  am::WorksheetPtr Item(int index) override {
    FState->CheckBook(*FBook, "Worksheets.Item");
    if (index < 1 || index > FBook->SheetCount()) {
      throw am::Error("Worksheets.Item: workbook \"" + FBook->Name() + "\" has no sheet " +
                      std::to_string(index) + " (it has " + std::to_string(FBook->SheetCount()) +
                      ")");
    }
    // Item(3) is the model's sheet 2.
    return MakeWorksheet(FState, FBook, FBook->Sheet(index - 1));
  }
  am::WorksheetPtr Item(const std::string& name) override {
    FState->CheckBook(*FBook, "Worksheets.Item");
    const auto index = FBook->FindSheet(name);
    if (!index) {
      throw am::Error("Worksheets.Item: workbook \"" + FBook->Name() + "\" has no sheet named \"" +
                      name + "\"");
    }
    // FindSheet already answers with the model's index, so nothing is subtracted here.
    return MakeWorksheet(FState, FBook, FBook->Sheet(*index));
  }
  am::WorksheetPtr Add() override {
    FState->CheckBook(*FBook, "Worksheets.Add");
    model::Worksheet& sheet = FBook->AddSheet();
    // The new sheet becomes the active one of its book; which book is active in the application
    // does not change.
    FBook->SetActiveSheet(sheet.Index());
    return MakeWorksheet(FState, FBook, sheet);
  }

private:
  StatePtr FState;
  BookPtr FBook;
};

class WorkbookImpl : public am::Workbook {
public:
  const BookPtr& Model() const { return FBook; }
  WorkbookImpl(StatePtr state, BookPtr book) : FState(std::move(state)), FBook(std::move(book)) {}
  am::ApplicationPtr GetApplication() const override { return FState->App(); }
  std::string Name() const override {
    FState->CheckBook(*FBook, "Workbook.Name");
    return FBook->Name();
  }
  std::string FullName() const override {
    FState->CheckBook(*FBook, "Workbook.FullName");
    // A book that has no file yet has an empty path and answers with its name alone.
    return FBook->Path().empty() ? FBook->Name() : FBook->Path();
  }
  am::WorksheetsPtr Worksheets() override {
    FState->CheckBook(*FBook, "Workbook.Worksheets");
    return std::make_shared<WorksheetsImpl>(FState, FBook);
  }
  am::WorksheetPtr ActiveSheet() override {
    FState->CheckBook(*FBook, "Workbook.ActiveSheet");
    return MakeWorksheet(FState, FBook, FBook->Sheet(FBook->ActiveSheet()));
  }
  void Activate() override {
    FState->CheckBook(*FBook, "Workbook.Activate");
    FState->Active = FBook;
  }
  int FileFormat() const override {
    FState->CheckBook(*FBook, "Workbook.FileFormat");
    return FBook->FileFormat();
  }
  void SaveAs(const std::string& filename, std::optional<int> fileFormat,
              const std::optional<std::string>& password,
              const std::optional<std::string>& writeResPassword, std::optional<bool>,
              std::optional<bool>, std::optional<int>, std::optional<int>,
              std::optional<bool>) override {
    FState->CheckBook(*FBook, "Workbook.SaveAs");
    // An empty password counts as none. The refusal comes before anything is written.
    if ((password && !password->empty()) || (writeResPassword && !writeResPassword->empty())) {
      throw am::Error("Workbook.SaveAs: password-protected files are not supported (\"" + filename +
                      "\")");
    }
    const int format = fileFormat.value_or(FBook->FileFormat());
    // Written before the book's fields change: if this throws, the book keeps its old path, name,
    // format and saved mark.
    SaveWorkbookFile(*FBook, filename, format);
    if (format == am::xlPDF) {
      return; // an export: the workbook keeps its file
    }
    FBook->SetPath(filename);
    // The name is the last part of the path: "out/a.xlsx" gives "a.xlsx".
    FBook->SetName(std::filesystem::path(filename).filename().string());
    FBook->SetFileFormat(format);
    FBook->SetSaved(true);
  }
  void Save() override {
    FState->CheckBook(*FBook, "Workbook.Save");
    if (FBook->Path().empty()) {
      // A first save goes to the default folder under the book's name, so "Book1" becomes
      // "Book1.xlsx", with the format fixed to match that ending. SaveAs records the path, and the
      // next Save writes straight to it.
      SaveAs((std::filesystem::path(FState->DefaultFilePath) / (FBook->Name() + ".xlsx")).string(),
             am::xlOpenXMLWorkbook, {}, {}, {}, {}, {}, {}, {});
      return;
    }
    SaveWorkbookFile(*FBook, FBook->Path(), FBook->FileFormat());
    FBook->SetSaved(true);
  }
  bool Saved() const override {
    FState->CheckBook(*FBook, "Workbook.Saved");
    return FBook->Saved();
  }
  void SetSaved(bool value) override {
    FState->CheckBook(*FBook, "Workbook.Saved");
    FBook->SetSaved(value);
  }
  void Close(std::optional<bool> saveChanges, const std::optional<std::string>& filename) override {
    FState->CheckBook(*FBook, "Workbook.Close");
    // Without `saveChanges` nothing is saved, and `filename` counts only when saving. A save that
    // throws leaves the book open, since it is taken off the list only afterwards.
    if (saveChanges.value_or(false)) {
      if (filename) {
        SaveAs(*filename, {}, {}, {}, {}, {}, {}, {}, {});
      } else {
        Save();
      }
    }
    FState->Forget(*FBook);
    auto& books = FState->Books;
    // This handle still holds the book, so the model outlives its removal from the list and the
    // comparison below remains valid.
    books.erase(std::remove(books.begin(), books.end(), FBook), books.end());
    if (FState->Active == FBook) {
      // The last book left in the list takes over, or none when the list is empty.
      FState->Active = books.empty() ? nullptr : books.back();
    }
  }
  void PrintOut(std::optional<int> from, std::optional<int> to, std::optional<int> copies,
                std::optional<bool>, const std::optional<std::string>& activePrinter) override {
    FState->CheckBook(*FBook, "Workbook.PrintOut");
    // A missing count means one copy; 0 or less is refused.
    if (copies && *copies < 1) {
      throw am::Error("Workbook.PrintOut: the number of copies must be at least 1 (" +
                      std::to_string(*copies) + ")");
    }
    PrintWorkbookFile(*FBook, from, to, copies.value_or(1), activePrinter);
  }

private:
  StatePtr FState;
  BookPtr FBook;
};

} // namespace

std::shared_ptr<model::Workbook> ModelOf(const am::WorkbookPtr& workbook) {
  // Gives null for a null workbook and for one of another implementation, since dynamic_cast
  // yields null in both cases.
  const auto* impl = dynamic_cast<const WorkbookImpl*>(workbook.get());
  return impl != nullptr ? impl->Model() : nullptr;
}

am::WorkbookPtr MakeWorkbook(const StatePtr& state, const BookPtr& book) {
  // Each call makes a new handle, so two handles on one book differ as pointers; compare their
  // models through ModelOf instead.
  return std::make_shared<WorkbookImpl>(state, book);
}

am::WorksheetPtr MakeWorksheet(const StatePtr& state, const BookPtr& book,
                               model::Worksheet& sheet) {
  // The handle keeps the address of `sheet`, which must therefore belong to `book` and not be a
  // temporary.
  return std::make_shared<WorksheetImpl>(state, book, sheet);
}

} // namespace tabulon::spreadsheet::app
