// Opening, adding and saving workbooks: the entry points of the file layer.
#include "spreadsheet/io/workbook_io.h"

#include <filesystem>

#include "spreadsheet/io/compound_file.h"
#include "spreadsheet/io/io_error.h"
#include "spreadsheet/io/office_convert.h"
#include "spreadsheet/io/package.h"
#include "spreadsheet/io/xls_reader.h"
#include "spreadsheet/io/xlsx_file_data.h"
#include "spreadsheet/io/xlsx_internal.h"

namespace tabulon::spreadsheet::io {

namespace {

// The formats LibreOffice writes for us: our own package first, in a scratch folder,
// then converted.
void SaveThroughOffice(model::Workbook& book, const std::string& path, int format);

} // namespace

bool IsBiffStream(const std::string& bytes) {
  // The BOF record of the streams our writer produces (and of BIFF2 to BIFF8 sheets).
  if (bytes.size() < 4) {
    return false;
  }
  unsigned id = static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8;
  return id == 0x0809 || id == 0x0409 || id == 0x0209 || id == 0x0009;
}

namespace {

void SaveThroughOffice(model::Workbook& book, const std::string& path, int format) {
  const OfficeTarget& target = format == file_format::kXls   ? kOfficeXls
                               : format == file_format::kPdf ? kOfficePdf
                                                             : kOfficeOds;
  if (!HaveOffice()) {
    ConvertWithOffice({}, path, target, "SaveAs"); // raises what to install
  }
  std::string scratch = MakeScratchFolder("SaveAs");
  struct Cleanup {
    std::string Folder;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(Folder, ignored);
    }
  } cleanup{scratch};
  auto* file = dynamic_cast<WorkbookPackage*>(book.FileData().get());
  bool macros = book.FileFormat() == file_format::kXlsm || (file && file->HasMacros);
  std::string copy = scratch + (macros ? "/book.xlsm" : "/book.xlsx");
  SaveXlsx(book, copy, macros ? file_format::kXlsm : file_format::kXlsx);
  ConvertWithOffice(copy, path, target, "SaveAs");
}

} // namespace

std::unique_ptr<model::Workbook>
OpenWorkbook(const std::string& path, const FormatSettings& settings, const PackageLimits& limits) {
  std::string bytes = ReadFileUnderLimits(path, limits);
  std::unique_ptr<model::Workbook> book;
  if (IsBiffStream(bytes)) {
    book = LoadBiffStream(bytes, path, settings);
  } else if (IsCompoundFile(bytes)) {
    book = LoadXls(bytes, path, settings, limits);
  } else if (bytes.compare(0, 2, "PK") != 0 && bytes.compare(0, 4, "\xD0\xCF\x11\xE0") != 0) {
    throw FileError(path +
                    ": not a workbook file (neither a workbook package nor a worksheet stream)");
  } else {
    book = LoadXlsx(Package::FromBytes(std::move(bytes), path, limits), path, settings, limits);
  }
  book->SetSaved(true);
  return book;
}

std::unique_ptr<model::Workbook> AddWorkbookFromTemplate(const std::string& path,
                                                         const FormatSettings& settings,
                                                         const PackageLimits& limits) {
  std::unique_ptr<model::Workbook> book = OpenWorkbook(path, settings, limits);
  book->SetName(std::filesystem::path(path).stem().string());
  book->SetPath({});
  switch (book->FileFormat()) {
  case file_format::kXltx: book->SetFileFormat(file_format::kXlsx); break;
  case file_format::kXltm: book->SetFileFormat(file_format::kXlsm); break;
  default: break;
  }
  book->SetSaved(true);
  return book;
}

std::unique_ptr<model::Workbook> NewBlankWorkbook(const std::string& name,
                                                  const FormatSettings& settings) {
  auto book = std::make_unique<model::Workbook>(name, settings);
  book->AddSheet();
  book->SetFileFormat(file_format::kXlsx);
  book->SetSaved(true);
  return book;
}

void SaveWorkbook(model::Workbook& book, const std::string& path, std::optional<int> fileFormat) {
  int format = fileFormat.value_or(book.FileFormat());
  if (!fileFormat) {
    // A template or a BIFF stream saved without a format becomes a workbook.
    auto* file = dynamic_cast<WorkbookPackage*>(book.FileData().get());
    if (format == file_format::kXltm || (format != file_format::kXlsx && file && file->HasMacros)) {
      format = file_format::kXlsm;
    } else if (format != file_format::kXlsm) {
      format = file_format::kXlsx;
    }
  }
  if (format == file_format::kXls || format == file_format::kPdf || format == file_format::kOds) {
    SaveThroughOffice(book, path, format);
    if (format == file_format::kPdf) {
      return;
    }
  } else if (format != file_format::kXlsx && format != file_format::kXlsm) {
    throw FileError("SaveAs: file format " + std::to_string(format) +
                    " is not supported (51 .xlsx, 52 .xlsm, 56 .xls, 57 .pdf and 60 .ods are)");
  } else {
    SaveXlsx(book, path, format);
  }
  book.SetPath(path);
  book.SetName(std::filesystem::path(path).filename().string());
  book.SetFileFormat(format);
  book.SetSaved(true);
}

} // namespace tabulon::spreadsheet::io
