// Fuzzes the worksheet reader over its pull parser: the input is the XML of one
// worksheet part, read against a small shared-string table. Every input either reads or
// raises FileError; a sheet that reads is written back by the streaming cell writer and
// must read again with the same cells, so the writer's output and the reader's notion of
// well-formed XML never part ways.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "spreadsheet/io/io_error.h"
#include "spreadsheet/io/sheet_reader.h"
#include "spreadsheet/io/sheet_writer.h"
#include "spreadsheet/io/xml_pull.h"
#include "spreadsheet/model/workbook.h"

namespace io = tabulon::spreadsheet::io;
namespace model = tabulon::spreadsheet::model;

namespace {

io::PackageLimits FuzzLimits() {
  io::PackageLimits limits;
  limits.MaxCellsPerSheet = 100'000;
  return limits;
}

// Reads `xml` into a new sheet of `book` against a shared-string table of `texts`;
// false when the reader refuses it.
bool Read(model::Workbook& book, const std::string& xml, io::SheetPackage& file,
          const std::vector<std::string>& texts) {
  io::SharedStrings strings;
  for (const std::string& text : texts) {
    strings.PoolIndex.push_back(book.Strings().Intern(text));
    strings.Rich.push_back(-1);
  }
  std::vector<std::string> rich;
  try {
    io::ReadWorksheet("xl/worksheets/sheet1.xml", xml,
                      book.AddSheet("S" + std::to_string(book.SheetCount())), file, strings, rich,
                      book.Styles().Size(), FuzzLimits());
  } catch (const io::FileError&) {
    return false;
  }
  return true;
}

std::string Cells(const model::Worksheet& sheet) {
  io::SheetWriteContext context;
  context.XfOf = [](std::uint32_t style) { return style; };
  context.PlainString = [](std::uint32_t pool) { return pool; };
  context.RichString = [](std::int32_t rich) { return static_cast<std::uint32_t>(rich); };
  std::string out;
  io::WriteSheetData(out, sheet, nullptr, context, "sheetData");
  return out;
}

// The events of a parse as text, ending with the error that stopped it.
std::string Events(io::XmlPull& pull) {
  std::string out;
  try {
    for (;;) {
      switch (pull.Next()) {
      case io::XmlPull::Event::Start:
        out += "<" + std::string(pull.Name());
        for (const io::XmlPull::Attribute& a : pull.Attributes()) {
          out += " " + std::string(a.Name) + "=" + std::string(a.Value);
        }
        out += "@" + std::to_string(pull.Offset()) + ">";
        break;
      case io::XmlPull::Event::End: out += "</" + std::string(pull.Name()) + ">"; break;
      case io::XmlPull::Event::Text: out += "[" + std::string(pull.Text()) + "]"; break;
      case io::XmlPull::Event::Done: return out;
      }
    }
  } catch (const io::FileError& e) {
    return out + "!" + e.what();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string xml(reinterpret_cast<const char*>(data), size);
  // The parser over the whole input and over the same input in pieces (of a size the
  // input's last byte chooses) must agree event for event, error for error.
  std::string whole;
  try {
    io::XmlPull pull(xml, "fuzz.xml");
    whole = Events(pull);
  } catch (const io::FileError& e) { // the declaration is read by the constructor
    whole = std::string("!") + e.what();
  }
  const std::size_t piece = size ? 1 + data[size - 1] % 64 : 1;
  std::size_t at = 0;
  std::string pieces;
  try {
    io::XmlPull pull(
        [&](std::string& out) {
          out.append(xml, at, piece);
          at += piece;
          return at < xml.size();
        },
        "fuzz.xml");
    pieces = Events(pull);
  } catch (const io::FileError& e) {
    pieces = std::string("!") + e.what();
  }
  if (pieces != whole) {
    __builtin_trap(); // the streaming parser reads differently from the whole one
  }
  model::Workbook book("Fuzz.xlsx");
  io::SheetPackage file;
  if (!Read(book, xml, file, {"alpha", "beta", "<gamma & delta>"})) {
    return 0;
  }
  // Text cells are written with their pool indexes as shared-string numbers, so the
  // second read takes the first book's pool as its table: same pool, same cells.
  std::vector<std::string> pool;
  for (std::uint32_t i = 0; i < book.Strings().Size(); ++i) {
    pool.emplace_back(book.Strings().Get(i));
  }
  const std::string once = Cells(book.Sheet(0));
  model::Workbook second("Fuzz.xlsx");
  io::SheetPackage again;
  if (!Read(second, "<worksheet>" + once + "</worksheet>", again, pool) ||
      Cells(second.Sheet(0)) != once) {
    __builtin_trap(); // the writer wrote what the reader refuses or reads differently
  }
  return 0;
}
