// Fuzzes the workbook readers with arbitrary file bytes, chosen as Workbooks.Open chooses
// them: a BIFF stream by its BOF record, anything else as a workbook package. A file
// either loads or raises FileError; a loaded workbook calculates and displays its cells.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "spreadsheet/io/io_error.h"
#include "spreadsheet/io/package.h"
#include "spreadsheet/io/workbook_io.h"
#include "spreadsheet/io/xlsx_internal.h"
#include "workbook_walk.h"

namespace io = tabulon::spreadsheet::io;
namespace model = tabulon::spreadsheet::model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = "/fuzz/input.xlsx";
  static const io::PackageLimits kLimits = tabulon::fuzz::FuzzLimits();
  std::unique_ptr<model::Workbook> book;
  try {
    if (io::IsBiffStream(bytes)) {
      book = io::LoadBiffStream(bytes, path, {});
    } else {
      book =
          io::LoadXlsx(io::Package::FromBytes(std::move(bytes), path, kLimits), path, {}, kLimits);
    }
  } catch (const io::FileError&) {
    return 0;
  }
  tabulon::fuzz::CalculateAndDisplay(*book);
  return 0;
}
