// The file layer as the application objects use it: opening a workbook file into the
// model (Workbooks.Open, Workbooks.Add with a template), saving it (SaveAs), and showing
// and printing it. This header must not depend on the application objects.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "spreadsheet/io/package_limits.h"
#include "spreadsheet/model/workbook.h"
#include "tabulon/data/format_settings.h"

namespace tabulon::spreadsheet::io {

/// The object model's file-format numbers the file layer knows.
namespace file_format {
inline constexpr int kBiffStream = 56; ///< what a BIFF stream reports (xlExcel8)
inline constexpr int kXls = 56;        ///< xlExcel8: an .xls workbook
inline constexpr int kXlsx = 51;       ///< xlOpenXMLWorkbook
inline constexpr int kXlsm = 52;       ///< xlOpenXMLWorkbookMacroEnabled
inline constexpr int kXltm = 53;       ///< xlOpenXMLTemplateMacroEnabled
inline constexpr int kXltx = 54;       ///< xlOpenXMLTemplate
inline constexpr int kPdf = 57;        ///< xlTypePDF: written through LibreOffice
inline constexpr int kOds = 60;        ///< xlOpenDocumentSpreadsheet: through LibreOffice
} // namespace file_format

/// True when the bytes begin with a BOF record: Workbooks.Open reads them as a BIFF
/// stream.
bool IsBiffStream(const std::string& bytes);

/// Workbooks.Open: reads .xlsx, .xlsm, .xltx, .xltm, .xls or a BIFF stream (chosen by
/// the file's first bytes, not its name). The workbook is named after the file name
/// ("Report.xlsx"), has the file's path and format, and is saved. Raises FileError.
std::unique_ptr<model::Workbook> OpenWorkbook(const std::string& path,
                                              const FormatSettings& settings = {},
                                              const PackageLimits& limits = {});

/// Workbooks.Add(path): a new, unsaved workbook built on the file: named after the
/// file's base name ("Report"), no path; a template becomes a workbook (.xltx gives 51,
/// .xltm 52). The file is not needed afterwards.
std::unique_ptr<model::Workbook> AddWorkbookFromTemplate(const std::string& path,
                                                         const FormatSettings& settings = {},
                                                         const PackageLimits& limits = {});

/// Workbooks.Add(): a blank workbook with one sheet "Sheet1", format 51.
std::unique_ptr<model::Workbook> NewBlankWorkbook(const std::string& name,
                                                  const FormatSettings& settings = {});

/// Workbook.SaveAs: writes the workbook to `path` in `fileFormat` (51 or 52; 56 .xls, 57
/// PDF and 60 .ods through LibreOffice; omitted: the workbook's own format, a template's
/// or a BIFF stream's becoming 51 or 52 by its macros). Formula values are written when
/// up to date (call ops::CalculateWorkbook first); stale ones are written without a
/// cached value. Afterwards the workbook has the new path, name and format and is saved
/// (a PDF is an export: the workbook stays as it was). Raises FileError, for an
/// unsupported format "SaveAs: file format N is not supported (51 .xlsx, 52 .xlsm, 56
/// .xls, 57 .pdf and 60 .ods are)".
void SaveWorkbook(model::Workbook& book, const std::string& path,
                  std::optional<int> fileFormat = std::nullopt);

/// Application.Visible := true for a workbook: writes it to "<name>.xlsx" (.xlsm for a
/// macro workbook; "<name>1.xlsx", ... when taken) in the user's own folder
/// "tabulon-<uid>" of the temporary folder, created exclusively, and opens that with the
/// viewer: the command in TABULON_VIEWER (split at blanks, the file appended as its own
/// argument, run without a shell) or xdg-open. The workbook itself is not changed.
/// Returns the written path; raises FileError when the viewer cannot be run.
std::string ShowWorkbook(model::Workbook& book);

/// Workbook.PrintOut(copies, printer): converts a copy to PDF with LibreOffice (soffice)
/// and prints it with lp (lpr where lp is missing) on `printer` (empty: the default).
/// Raises FileError naming what is missing or what failed.
void PrintWorkbook(model::Workbook& book, int copies, const std::string& printer);

} // namespace tabulon::spreadsheet::io
