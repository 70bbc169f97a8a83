// Opening, adding and saving workbooks: the entry points of the file layer.
#include "spreadsheet/io/workbook_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "spreadsheet/io/compound_file.h"
#include "spreadsheet/io/io_error.h"
#include "spreadsheet/io/package.h"
#include "spreadsheet/io/xls_reader.h"
#include "spreadsheet/io/xlsx_file_data.h"
#include "spreadsheet/io/xlsx_internal.h"
#include "tabulon/util/office_convert.h"
#include "tabulon/util/process_folders.h"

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
  // Reads the first two bytes low byte first: 09 08 gives 0x0809. The casts to unsigned char keep
  // bytes from 0x80 up from turning negative.
  unsigned id = static_cast<unsigned char>(bytes[0]) | static_cast<unsigned char>(bytes[1]) << 8;
  return id == 0x0809 || id == 0x0409 || id == 0x0209 || id == 0x0009;
}

namespace {

void SaveThroughOffice(model::Workbook& book, const std::string& path, int format) {
  // Ods is what remains after the two tests; SaveWorkbook calls this for kXls, kPdf and kOds
  // alone.
  const OfficeFormat target = format == file_format::kXls   ? OfficeFormat::Xls
                              : format == file_format::kPdf ? OfficeFormat::Pdf
                                                            : OfficeFormat::Ods;
  // Refuses a directory before the costly conversion starts. A path that does not exist yet
  // passes, since stat then fails.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw FileError(path + ": cannot be written: Is a directory");
  const std::string scratch = MakeScratchFolder("tabulon-saveas");
  if (scratch.empty())
    throw FileError("SaveAs: cannot create a scratch folder: " + std::string(std::strerror(errno)));
  // Removes the scratch folder, with the package copy and the converted file in it, on return and
  // on a throw alike. Errors are ignored because a destructor must not throw.
  struct Cleanup {
    std::string Folder;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(Folder, ignored);
    }
  } cleanup{scratch};
  auto* file = dynamic_cast<WorkbookPackage*>(book.FileData().get());
  // Unlike WriteCopy for the viewer, this keeps the macros of a package even when the workbook's
  // format is kXlsx.
  bool macros = book.FileFormat() == file_format::kXlsm || (file && file->HasMacros);
  std::string copy = scratch + (macros ? "/book.xlsm" : "/book.xlsx");
  SaveXlsx(book, copy, macros ? file_format::kXlsm : file_format::kXlsx);
  std::vector<std::filesystem::path> converted;
  try {
    // Turns OfficeError into FileError, the one error type the callers of SaveWorkbook are told to
    // expect.
    converted = ConvertWithOffice({copy}, target, scratch, DefaultOfficeTimeout());
  } catch (const OfficeError& e) {
    throw FileError(std::string("SaveAs: ") + e.what());
  }
  // Beside the target first, then renamed over it: the target is whole or untouched.
  const std::string bytes = ReadFileUnderLimits(converted.front().string(), PackageLimits{});
  WriteFileSafely(path, [&](int fd) {
    // write may take fewer bytes than asked, so the loop goes on from done: after 4096 of 10000
    // bytes the next call offers 5904. An interrupted call is repeated; a throw here leaves
    // through WriteFileSafely.
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        throw FileError(path + ": cannot be written: " + std::strerror(errno));
      done += static_cast<std::size_t>(n);
    }
  });
}

} // namespace

std::unique_ptr<model::Workbook>
OpenWorkbook(const std::string& path, const FormatSettings& settings, const PackageLimits& limits) {
  std::string bytes = ReadFileUnderLimits(path, limits);
  std::unique_ptr<model::Workbook> book;
  // The order matters: the last branch takes what begins with "PK", and also bytes with the
  // compound file signature that IsCompoundFile did not accept. Files too short for either
  // signature, an empty one included, end in the error.
  if (IsBiffStream(bytes)) {
    book = LoadBiffStream(bytes, path, settings);
  } else if (IsCompoundFile(bytes)) {
    book = LoadXls(bytes, path, settings, limits);
  } else if (bytes.compare(0, 2, "PK") != 0 && bytes.compare(0, 4, "\xD0\xCF\x11\xE0") != 0) {
    throw FileError(path +
                    ": not a workbook file (neither a workbook package nor a worksheet stream)");
  } else {
    // bytes is moved away here, so it must not be used after this branch.
    book = LoadXlsx(Package::FromBytes(std::move(bytes), path, limits), path, settings, limits);
  }
  book->SetSaved(true);
  return book;
}

std::unique_ptr<model::Workbook> AddWorkbookFromTemplate(const std::string& path,
                                                         const FormatSettings& settings,
                                                         const PackageLimits& limits) {
  std::unique_ptr<model::Workbook> book = OpenWorkbook(path, settings, limits);
  // OpenWorkbook named the workbook after the whole file name; here "Report.xltx" becomes
  // "Report". The empty path cuts the tie to the template, so that the new workbook does not claim
  // its file.
  book->SetName(std::filesystem::path(path).stem().string());
  book->SetPath({});
  // Other formats stay as they were loaded: a workbook built on an .xls file still reports 56
  // until it is saved.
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
  // Adds the first sheet, so that a blank workbook does not start without one.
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
    // Without a given format the result is 51 or 52: 53 gives 52, 54 without macros gives 51, and
    // 56 gives 52 with macros and 51 without. A workbook of format 51 stays 51 even if its package
    // has macros. A format the caller gives is not adjusted.
    if (format == file_format::kXltm || (format != file_format::kXlsx && file && file->HasMacros)) {
      format = file_format::kXlsm;
    } else if (format != file_format::kXlsm) {
      format = file_format::kXlsx;
    }
  }
  if (format == file_format::kXls || format == file_format::kPdf || format == file_format::kOds) {
    SaveThroughOffice(book, path, format);
    // Returns before the path, name, format and saved state are set, so unsaved changes still
    // count as unsaved after an export.
    if (format == file_format::kPdf) {
      return;
    }
  } else if (format != file_format::kXlsx && format != file_format::kXlsm) {
    throw FileError("SaveAs: file format " + std::to_string(format) +
                    " is not supported (51 .xlsx, 52 .xlsm, 56 .xls, 57 .pdf and 60 .ods are)");
  } else {
    SaveXlsx(book, path, format);
  }
  // Reached after the file has been written: a save that throws leaves the workbook with its old
  // path, name and format.
  book.SetPath(path);
  book.SetName(std::filesystem::path(path).filename().string());
  book.SetFileFormat(format);
  book.SetSaved(true);
}

} // namespace tabulon::spreadsheet::io
