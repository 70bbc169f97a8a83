// File access of the embedded application through the file layer.
#include "spreadsheet/app/file_support.h"
#include "spreadsheet/io/workbook_io.h"
#include "spreadsheet/ops/calc.h"

namespace tabulon::spreadsheet::app {

std::unique_ptr<model::Workbook> LoadWorkbookFile(const std::string& path,
                                                  const FormatSettings& settings,
                                                  const io::PackageLimits& limits) {
  return io::OpenWorkbook(path, settings, limits);
}

std::unique_ptr<model::Workbook> LoadTemplateFile(const std::string& path,
                                                  const FormatSettings& settings,
                                                  const io::PackageLimits& limits) {
  return io::AddWorkbookFromTemplate(path, settings, limits);
}

void SaveWorkbookFile(model::Workbook& book, const std::string& path, int fileFormat) {
  // Saved files carry the formulas' values.
  ops::CalculateWorkbook(book);
  io::SaveWorkbook(book, path, fileFormat);
}

void ShowWorkbookFile(model::Workbook& book) {
  ops::CalculateWorkbook(book);
  io::ShowWorkbook(book);
}

void PrintWorkbookFile(model::Workbook& book, std::optional<int>, std::optional<int>, int copies,
                       const std::optional<std::string>& printer) {
  ops::CalculateWorkbook(book);
  io::PrintWorkbook(book, copies, printer.value_or(std::string()));
}

} // namespace tabulon::spreadsheet::app
