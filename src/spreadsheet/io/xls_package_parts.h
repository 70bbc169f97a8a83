// Writing an .xls workbook's globals and sheets, as read, as the parts of a workbook
// package for the package reader.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "spreadsheet/io/xls_book.h"

namespace tabulon::spreadsheet::io::xls {

/// (part name, bytes) of each part of the package.
using PackageParts = std::vector<std::pair<std::string, std::string>>;

/// The parts of the package of the workbook and its sheets, sheet i as
/// xl/worksheets/sheet<i + 1>.xml. Numbers the cell XFs in book.CellXfOf as the styles
/// part does, which the cells' styles then follow.
PackageParts XlsPackageParts(XlsBook& book, const std::vector<SheetData>& sheets);

} // namespace tabulon::spreadsheet::io::xls
