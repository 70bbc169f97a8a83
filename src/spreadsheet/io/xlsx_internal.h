// Shared between the package reader and writer of the file layer.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <pugixml.hpp>

#include "spreadsheet/io/package.h"
#include "spreadsheet/io/package_limits.h"
#include "spreadsheet/model/workbook.h"
#include "tabulon/data/format_settings.h"

namespace tabulon::spreadsheet::io {

/// English Metric Units per point in drawings.
inline constexpr double kEmuPerPoint = 12700.0;

/// The point, from the sheet's top-left corner, of a drawing marker (<xdr:from>, <xdr:to>)
/// over the sheet's rows and columns as they are now.
std::pair<double, double> MarkerPoints(const model::Worksheet& sheet, pugi::xml_node marker);

/// Reads a workbook package into a new model workbook named after the file.
std::unique_ptr<model::Workbook> LoadXlsx(Package package, const std::string& path,
                                          const FormatSettings& settings,
                                          const PackageLimits& limits);
/// Writes a workbook (loaded from a package or blank) to `path` in format 51 or 52.
void SaveXlsx(model::Workbook& book, const std::string& path, int fileFormat);
/// Reads a BIFF stream into a new one-sheet workbook.
std::unique_ptr<model::Workbook> LoadBiffStream(const std::string& bytes, const std::string& path,
                                                const FormatSettings& settings);

} // namespace tabulon::spreadsheet::io
