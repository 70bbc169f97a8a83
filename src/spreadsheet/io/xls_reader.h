// Reading .xls workbooks: the BIFF8 workbook stream of a compound file into the model,
// by way of a workbook package built in memory for what the package reader already
// keeps (styles, sheet layout, validations, conditional formats, hyperlinks, names),
// with the cells and shapes put into the model directly.
#pragma once

#include <memory>
#include <string>

#include "spreadsheet/io/package_limits.h"
#include "spreadsheet/model/workbook.h"
#include "tabulon/data/format_settings.h"

namespace tabulon::spreadsheet::io {

/// Reads the .xls workbook in `bytes` (a compound file). The workbook reports format
/// 56; what it held that is not read (VBA, charts, pivot tables, form controls,
/// comments) is named in the workbook's load warning. Raises FileError naming the file,
/// the stream and the record for what cannot be read, and for a workbook with a
/// password to open.
std::unique_ptr<model::Workbook> LoadXls(const std::string& bytes, const std::string& path,
                                         const FormatSettings& settings,
                                         const PackageLimits& limits);

/// LoadXls for the workbook stream alone, without its container (the fuzzer's way in).
std::unique_ptr<model::Workbook> LoadXlsWorkbookStream(const std::string& stream,
                                                       const std::string& path,
                                                       const FormatSettings& settings,
                                                       const PackageLimits& limits);

} // namespace tabulon::spreadsheet::io
