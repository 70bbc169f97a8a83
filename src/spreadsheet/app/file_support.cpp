// File access of the embedded application through the file layer.
#include "spreadsheet/app/file_support.h"

#include <memory>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "spreadsheet/app/objects.h"
#include "spreadsheet/io/workbook_io.h"
#include "spreadsheet/ops/calc.h"

namespace tabulon::spreadsheet::app {

namespace {

// Rows a workbook must have had for its release to be worth a pass over the heap: more
// than a worksheet stream holds, so that the chunks of a dataset sheet, which come and go
// one after another and reuse each other's memory, don't give it back each time.
constexpr std::size_t kLargeBookRows = 65537;

} // namespace

BookPtr OwnBook(std::unique_ptr<model::Workbook> book) {
  return BookPtr(book.release(), [](model::Workbook* gone) {
    std::size_t rows = 0;
    for (int s = 0; s < gone->SheetCount(); ++s) {
      rows += static_cast<std::size_t>(gone->Sheet(s).RowCount());
    }
    delete gone;
#ifdef __GLIBC__
    if (rows >= kLargeBookRows) {
      ::malloc_trim(0);
    }
#endif
  });
}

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
