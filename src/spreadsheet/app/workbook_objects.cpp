// Workbook, worksheet collection and worksheet objects.
#include <filesystem>

#include "spreadsheet/app/embedded.h"
#include "spreadsheet/app/file_support.h"
#include "spreadsheet/app/objects.h"
#include "spreadsheet/ops/cell_content.h"

namespace tabulon::spreadsheet::app {
namespace {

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
  const auto colon = plain.find(':');
  const std::string a = plain.substr(0, colon);
  const std::string b = colon == std::string::npos ? a : plain.substr(colon + 1);
  auto rowOf = [](const std::string& s) -> std::optional<std::int32_t> {
    if (s.empty() || s.size() > 7 || s.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    const auto v = static_cast<std::int32_t>(std::stol(s));
    return v >= 1 && v <= kMaxRows ? std::optional(v) : std::nullopt;
  };
  if (colon == std::string::npos) {
    return std::nullopt;
  }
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
      : S(std::move(state)), B(std::move(book)), W(&sheet) {}
  am::ApplicationPtr GetApplication() const override { return S->App(); }
  std::string Name() const override {
    Check("Worksheet.Name");
    return W->Name();
  }
  void SetName(const std::string& value) override {
    Check("Worksheet.Name");
    try {
      B->RenameSheet(W->Index(), value);
    } catch (const am::Error&) {
      throw;
    } catch (const Error& e) {
      throw am::Error(std::string("Worksheet.Name: ") + e.what());
    }
  }
  int Index() const override {
    Check("Worksheet.Index");
    return W->Index() + 1;
  }
  am::WorkbookPtr Parent() override {
    Check("Worksheet.Parent");
    return MakeWorkbook(S, B);
  }
  void Activate() override {
    Check("Worksheet.Activate");
    S->Active = B;
    B->SetActiveSheet(W->Index());
  }
  void Select() override { Activate(); }
  am::RangePtr Cells() override {
    Check("Worksheet.Cells");
    return MakeRange(S, B, *W, {1, 1, kMaxRows, kMaxColumns});
  }
  am::RangePtr Range(const am::RangePtr& first, const am::RangePtr& last) override {
    Check("Worksheet.Range");
    const RangeTarget a = TargetOf(first, "Worksheet.Range");
    const RangeTarget b = last ? TargetOf(last, "Worksheet.Range") : a;
    if (a.Sheet != W || b.Sheet != W) {
      throw am::Error("Worksheet.Range: the corner cells must lie on the sheet \"" + W->Name() +
                      "\"");
    }
    const CellRect r{std::min(a.Rect.Row1, b.Rect.Row1), std::min(a.Rect.Col1, b.Rect.Col1),
                     std::max(a.Rect.Row2, b.Rect.Row2), std::max(a.Rect.Col2, b.Rect.Col2)};
    return MakeRange(S, B, *W, r);
  }
  am::RangePtr Range(const std::string& address) override {
    Check("Worksheet.Range");
    const auto rect = ParseAddress(address);
    if (!rect) {
      throw am::Error("Worksheet.Range: \"" + address + "\" is not a cell address (sheet \"" +
                      W->Name() + "\")");
    }
    return MakeRange(S, B, *W, *rect);
  }
  am::RangePtr Rows() override {
    Check("Worksheet.Rows");
    return MakeRange(S, B, *W, {1, 1, kMaxRows, kMaxColumns}, RangeView::Rows);
  }
  am::RangePtr Columns() override {
    Check("Worksheet.Columns");
    return MakeRange(S, B, *W, {1, 1, kMaxRows, kMaxColumns}, RangeView::Columns);
  }
  am::RangePtr UsedRange() override {
    Check("Worksheet.UsedRange");
    W->RecomputeLastCell();
    const auto used = W->UsedRect();
    return MakeRange(S, B, *W, used ? *used : CellRect{1, 1, 1, 1});
  }
  am::ShapesPtr Shapes() override {
    Check("Worksheet.Shapes");
    return MakeShapes(S, B, *W);
  }
  am::PivotTablesPtr PivotTables() override {
    Check("Worksheet.PivotTables");
    return MakePivotTables(S, B, *W);
  }
  double StandardHeight() const override { return W->StandardHeight(); }
  double StandardWidth() const override { return W->StandardWidth(); }

private:
  void Check(const char* member) const { S->CheckBook(*B, member); }
  StatePtr S;
  BookPtr B;
  model::Worksheet* W;
};

class WorksheetsImpl : public am::Worksheets {
public:
  WorksheetsImpl(StatePtr state, BookPtr book) : S(std::move(state)), B(std::move(book)) {}
  am::ApplicationPtr GetApplication() const override { return S->App(); }
  int Count() const override {
    S->CheckBook(*B, "Worksheets.Count");
    return B->SheetCount();
  }
  am::WorksheetPtr Item(int index) override {
    S->CheckBook(*B, "Worksheets.Item");
    if (index < 1 || index > B->SheetCount()) {
      throw am::Error("Worksheets.Item: workbook \"" + B->Name() + "\" has no sheet " +
                      std::to_string(index) + " (it has " + std::to_string(B->SheetCount()) + ")");
    }
    return MakeWorksheet(S, B, B->Sheet(index - 1));
  }
  am::WorksheetPtr Item(const std::string& name) override {
    S->CheckBook(*B, "Worksheets.Item");
    const auto index = B->FindSheet(name);
    if (!index) {
      throw am::Error("Worksheets.Item: workbook \"" + B->Name() + "\" has no sheet named \"" +
                      name + "\"");
    }
    return MakeWorksheet(S, B, B->Sheet(*index));
  }
  am::WorksheetPtr Add() override {
    S->CheckBook(*B, "Worksheets.Add");
    model::Worksheet& sheet = B->AddSheet();
    B->SetActiveSheet(sheet.Index());
    return MakeWorksheet(S, B, sheet);
  }

private:
  StatePtr S;
  BookPtr B;
};

class WorkbookImpl : public am::Workbook {
public:
  const BookPtr& Model() const { return B; }
  WorkbookImpl(StatePtr state, BookPtr book) : S(std::move(state)), B(std::move(book)) {}
  am::ApplicationPtr GetApplication() const override { return S->App(); }
  std::string Name() const override {
    S->CheckBook(*B, "Workbook.Name");
    return B->Name();
  }
  std::string FullName() const override {
    S->CheckBook(*B, "Workbook.FullName");
    return B->Path().empty() ? B->Name() : B->Path();
  }
  am::WorksheetsPtr Worksheets() override {
    S->CheckBook(*B, "Workbook.Worksheets");
    return std::make_shared<WorksheetsImpl>(S, B);
  }
  am::WorksheetPtr ActiveSheet() override {
    S->CheckBook(*B, "Workbook.ActiveSheet");
    return MakeWorksheet(S, B, B->Sheet(B->ActiveSheet()));
  }
  void Activate() override {
    S->CheckBook(*B, "Workbook.Activate");
    S->Active = B;
  }
  int FileFormat() const override {
    S->CheckBook(*B, "Workbook.FileFormat");
    return B->FileFormat();
  }
  void SaveAs(const std::string& filename, std::optional<int> fileFormat,
              const std::optional<std::string>& password,
              const std::optional<std::string>& writeResPassword, std::optional<bool>,
              std::optional<bool>, std::optional<int>, std::optional<int>,
              std::optional<bool>) override {
    S->CheckBook(*B, "Workbook.SaveAs");
    if ((password && !password->empty()) || (writeResPassword && !writeResPassword->empty())) {
      throw am::Error("Workbook.SaveAs: password-protected files are not supported (\"" + filename +
                      "\")");
    }
    const int format = fileFormat.value_or(B->FileFormat());
    SaveWorkbookFile(*B, filename, format);
    if (format == am::xlPDF) {
      return; // an export: the workbook keeps its file
    }
    B->SetPath(filename);
    B->SetName(std::filesystem::path(filename).filename().string());
    B->SetFileFormat(format);
    B->SetSaved(true);
  }
  void Save() override {
    S->CheckBook(*B, "Workbook.Save");
    if (B->Path().empty()) {
      SaveAs((std::filesystem::path(S->DefaultFilePath) / (B->Name() + ".xlsx")).string(),
             am::xlOpenXMLWorkbook, {}, {}, {}, {}, {}, {}, {});
      return;
    }
    SaveWorkbookFile(*B, B->Path(), B->FileFormat());
    B->SetSaved(true);
  }
  bool Saved() const override {
    S->CheckBook(*B, "Workbook.Saved");
    return B->Saved();
  }
  void SetSaved(bool value) override {
    S->CheckBook(*B, "Workbook.Saved");
    B->SetSaved(value);
  }
  void Close(std::optional<bool> saveChanges, const std::optional<std::string>& filename) override {
    S->CheckBook(*B, "Workbook.Close");
    if (saveChanges.value_or(false)) {
      if (filename) {
        SaveAs(*filename, {}, {}, {}, {}, {}, {}, {}, {});
      } else {
        Save();
      }
    }
    S->Forget(*B);
    auto& books = S->Books;
    books.erase(std::remove(books.begin(), books.end(), B), books.end());
    if (S->Active == B) {
      S->Active = books.empty() ? nullptr : books.back();
    }
  }
  void PrintOut(std::optional<int> from, std::optional<int> to, std::optional<int> copies,
                std::optional<bool>, const std::optional<std::string>& activePrinter) override {
    S->CheckBook(*B, "Workbook.PrintOut");
    if (copies && *copies < 1) {
      throw am::Error("Workbook.PrintOut: the number of copies must be at least 1 (" +
                      std::to_string(*copies) + ")");
    }
    PrintWorkbookFile(*B, from, to, copies.value_or(1), activePrinter);
  }

private:
  StatePtr S;
  BookPtr B;
};

} // namespace

std::shared_ptr<model::Workbook> ModelOf(const am::WorkbookPtr& workbook) {
  const auto* impl = dynamic_cast<const WorkbookImpl*>(workbook.get());
  return impl != nullptr ? impl->Model() : nullptr;
}

am::WorkbookPtr MakeWorkbook(const StatePtr& state, const BookPtr& book) {
  return std::make_shared<WorkbookImpl>(state, book);
}

am::WorksheetPtr MakeWorksheet(const StatePtr& state, const BookPtr& book,
                               model::Worksheet& sheet) {
  return std::make_shared<WorksheetImpl>(state, book, sheet);
}

} // namespace tabulon::spreadsheet::app
