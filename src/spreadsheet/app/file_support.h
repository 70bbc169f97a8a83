// The single point where the embedded application reaches files: opening, saving,
// showing and printing workbooks. The application objects call only these functions;
// the file layer provides their bodies, so the model never depends on it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "spreadsheet/io/package_limits.h"
#include "spreadsheet/model/workbook.h"

namespace tabulon::spreadsheet::app {

/// A workbook read from a file (.xlsx, .xlsm, .xltx, BIFF); raises automation::Error.
std::unique_ptr<model::Workbook> LoadWorkbookFile(const std::string& path,
                                                  const FormatSettings& settings,
                                                  const io::PackageLimits& limits = {});
/// A new, unsaved workbook built on a file (Workbooks.Add with a template), named after
/// the file's base name.
std::unique_ptr<model::Workbook> LoadTemplateFile(const std::string& path,
                                                  const FormatSettings& settings,
                                                  const io::PackageLimits& limits = {});
/// Writes a workbook in a file format of the object model (51, 52, ...).
void SaveWorkbookFile(model::Workbook& book, const std::string& path, int fileFormat);
/// Shows a workbook to the user (a file in the temporary folder opened by the viewer).
void ShowWorkbookFile(model::Workbook& book);
/// Prints a workbook.
void PrintWorkbookFile(model::Workbook& book, std::optional<int> from, std::optional<int> to,
                       int copies, const std::optional<std::string>& printer);

} // namespace tabulon::spreadsheet::app
