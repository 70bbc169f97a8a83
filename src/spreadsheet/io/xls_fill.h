// Putting what was read of an .xls sheet into the model the package reader built.
#pragma once

#include "spreadsheet/io/xls_book.h"
#include "spreadsheet/model/workbook.h"

namespace tabulon::spreadsheet::io::xls {

/// The cells of a sheet as read, with their styles as book.CellXfOf numbers them.
void FillModel(XlsBook& xls, model::Workbook& book, model::Worksheet& sheet, SheetData& data);
/// The pictures and text boxes of a sheet, placed at their cell anchors; other shapes
/// are named in the load warning.
void AddShapes(XlsBook& xls, model::Worksheet& sheet, const SheetData& data);

} // namespace tabulon::spreadsheet::io::xls
