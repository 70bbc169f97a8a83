// Fuzzes the XML readers of the workbook package: the input is split into the workbook,
// styles, shared-strings and worksheet parts of an otherwise well-formed package, so
// that mutations reach the parsers instead of dying at the zip checksum. A package
// either loads or raises FileError; a loaded workbook calculates and displays its cells.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "spreadsheet/io/io_error.h"
#include "spreadsheet/io/package.h"
#include "spreadsheet/io/xlsx_internal.h"
#include "workbook_walk.h"

namespace io = tabulon::spreadsheet::io;
namespace model = tabulon::spreadsheet::model;

namespace {

// The four Override names, with their leading slash removed, are the keys of the fuzzed parts
// given to FromParts below. Renaming a part means changing it here, in the relationships that
// target it and in that list.
constexpr const char* kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
    R"(<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>)"
    R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(</Types>)";

constexpr const char* kPackageRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";

// Targets are relative to the xl folder of the source part, so "worksheets/sheet1.xml" means
// xl/worksheets/sheet1.xml. The ids are fixed while the workbook XML is fuzzed: a sheet element
// there has to carry rId1 to refer to the worksheet part.
constexpr const char* kWorkbookRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
    R"(</Relationships>)";

io::PackageLimits FuzzLimits() {
  io::PackageLimits limits;
  // Only the cell count is set here; the other limits keep their defaults, unlike in the shared
  // tabulon::fuzz::FuzzLimits.
  limits.MaxCellsPerSheet = 1'000'000;
  return limits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // A string ends at a backslash followed by any byte other than a backslash, and both bytes are
  // dropped; a doubled backslash stands for one. From ab\xcd the workbook gets "ab" and the styles
  // start at "cd". The maximum of `size` never cuts a part short.
  std::string workbook = in.ConsumeRandomLengthString(size);
  std::string styles = in.ConsumeRandomLengthString(size);
  std::string strings = in.ConsumeRandomLengthString(size);
  // The worksheet takes what is left byte for byte, backslashes included, and is empty when the
  // earlier parts used up the input.
  std::string sheet = in.ConsumeRemainingBytesAsString();
  const std::string path = "/fuzz/parts.xlsx";
  static const io::PackageLimits kLimits = FuzzLimits();
  std::unique_ptr<model::Workbook> book;
  try {
    // Building the package sits inside the try as well, so a FileError raised while the parts are
    // put together counts as a refusal like one from the load.
    io::Package package = io::Package::FromParts({{"[Content_Types].xml", kContentTypes},
                                                  {"_rels/.rels", kPackageRels},
                                                  {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                                                  {"xl/workbook.xml", std::move(workbook)},
                                                  {"xl/styles.xml", std::move(styles)},
                                                  {"xl/sharedStrings.xml", std::move(strings)},
                                                  {"xl/worksheets/sheet1.xml", std::move(sheet)}},
                                                 path);
    book = io::LoadXlsx(std::move(package), path, {}, kLimits);
  } catch (const io::FileError&) {
    // Only FileError is an accepted refusal. Any other exception leaves the function and the
    // fuzzer reports it as a crash.
    return 0;
  }
  // Outside the try on purpose of the contract: once a workbook has loaded, an exception from
  // calculating or displaying it is a finding, FileError included.
  tabulon::fuzz::CalculateAndDisplay(*book);
  return 0;
}
