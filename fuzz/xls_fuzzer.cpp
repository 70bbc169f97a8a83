// Fuzzes the .xls reader. An input that begins with the compound-file signature is read
// as a whole file (container and all); any other input is taken as the workbook stream
// itself, so that mutations reach the BIFF8 records, the formula decompiler and the
// drawing layer without first having to rebuild a valid container. A file either loads
// or raises FileError; a loaded workbook calculates and displays its cells.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "spreadsheet/io/compound_file.h"
#include "spreadsheet/io/io_error.h"
#include "spreadsheet/io/xls_reader.h"
#include "workbook_walk.h"

namespace io = tabulon::spreadsheet::io;
namespace model = tabulon::spreadsheet::model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = "/fuzz/input.xls";
  static const io::PackageLimits kLimits = tabulon::fuzz::FuzzLimits();
  std::unique_ptr<model::Workbook> book;
  try {
    book = io::IsCompoundFile(bytes) ? io::LoadXls(bytes, path, {}, kLimits)
                                     : io::LoadXlsWorkbookStream(bytes, path, {}, kLimits);
  } catch (const io::FileError&) {
    return 0;
  }
  tabulon::fuzz::CalculateAndDisplay(*book);
  return 0;
}
