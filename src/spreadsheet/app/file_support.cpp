// File access of the embedded application until the file layer provides it: every call
// says plainly that file support is missing. Connect spreadsheet_io here.
#include "spreadsheet/app/file_support.h"

#include "tabulon/automation/error.h"

namespace tabulon::spreadsheet::app {

std::unique_ptr<model::Workbook> LoadWorkbookFile(const std::string& path, const FormatSettings&) {
  throw automation::Error("Workbooks.Open: file support is missing; cannot open \"" + path + "\"");
}

std::unique_ptr<model::Workbook> LoadTemplateFile(const std::string& path, const FormatSettings&) {
  throw automation::Error("Workbooks.Add: file support is missing; cannot open \"" + path + "\"");
}

void SaveWorkbookFile(model::Workbook& book, const std::string& path, int) {
  throw automation::Error("Workbook.SaveAs: file support is missing; cannot save \"" + book.Name() +
                          "\" as \"" + path + "\"");
}

void ShowWorkbookFile(model::Workbook& book) {
  throw automation::Error("Application.Visible: file support is missing; cannot show \"" +
                          book.Name() + "\"");
}

void PrintWorkbookFile(model::Workbook& book, std::optional<int>, std::optional<int>, int,
                       const std::optional<std::string>&) {
  throw automation::Error("Workbook.PrintOut: file support is missing; cannot print \"" +
                          book.Name() + "\"");
}

} // namespace tabulon::spreadsheet::app
