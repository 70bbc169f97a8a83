// Hostile .xls files fail with a clear error naming the file, the stream and the
// record, in bounded time and memory: a sector chain that loops, records that run past
// the stream, counts that lie, a CONTINUE without a record, a drawing container whose
// length lies, a password to open, an older BIFF version.
#include <gtest/gtest.h>

#include <chrono>

#include "spreadsheet/io/io_test_util.h"
#include "spreadsheet/io/xls_test_util.h"

namespace tabulon::spreadsheet::io {
namespace {

using test::Bof;
using test::Eof;
using test::Rec;
using test::TempDir;
using test::U16;
using test::U32;

std::string Label(unsigned row, unsigned col, unsigned sst) {
  return Rec(0x00FD, U16(row) + U16(col) + U16(15) + U32(sst));
}

std::string Sst(unsigned claimed, const std::vector<std::string>& texts) {
  std::string body = U32(claimed) + U32(claimed);
  for (const std::string& t : texts) {
    body += U16(static_cast<unsigned>(t.size())) + std::string(1, '\0') + t;
  }
  return Rec(0x00FC, body);
}

// A drawing container (version 0xF) of the given type claiming `length` bytes.
std::string Container(unsigned type, unsigned length, const std::string& body) {
  return U16(0x000F) + U16(type) + U32(length) + body;
}

// Makes the sector chain of the compound file's first large stream loop back on itself.
std::string LoopedChain(std::string file) {
  auto get32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(file[at])) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(file[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(file[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(file[at + 3])) << 24;
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      file[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
  };
  const std::size_t sector = 512;
  std::uint32_t fatSector = get32(0x4C);
  std::uint32_t dirSector = get32(0x30);
  // The directory's second entry is the stream; its first sector starts the chain.
  std::size_t entry = (dirSector + 1) * sector + 128;
  std::uint32_t first = get32(entry + 0x74);
  std::size_t fat = (fatSector + 1) * sector;
  put32(fat + (first + 1) * 4, first); // the second sector points back to the first
  return file;
}

TEST(XlsHostileTest, DamagedFilesFailWithTheStreamAndTheRecord) {
  TempDir dir;
  const std::string globals = Rec(0x0042, U16(1200));
  const std::string big(6000, 'x');
  std::string longSheet;
  for (int i = 0; i < 200; ++i) {
    longSheet +=
        Rec(0x0203, U16(static_cast<unsigned>(i)) + U16(0) + U16(15) + std::string(8, '\0'));
  }
  struct Case {
    const char* What;
    std::string File;
    std::string Message; // after "<path>"
  };
  const Case cases[] = {
      {"a record past the stream's end",
       test::CompoundFileWith(test::WorkbookStream(globals, U16(0x0203) + U16(500) + "ab")),
       ": stream Workbook: record 0x0203 at offset 68 is cut short"},
      {"a CONTINUE without a record before it",
       test::CompoundFileWith(test::WorkbookStream(globals, Rec(0x003C, "abc"))),
       ": stream Workbook: record 0x003C at offset 68 continues no record"},
      {"a shared string beyond the table",
       test::CompoundFileWith(test::WorkbookStream(globals + Sst(1, {"one"}), Label(0, 0, 7))),
       ": stream Workbook: record 0x00FD at offset 86: refers to shared string 7 of 1"},
      {"a drawing container whose length lies",
       test::CompoundFileWith(test::WorkbookStream(
           globals,
           Rec(0x00EC, Container(0xF002, 16, Container(0xF003, 8, Container(0xF004, 900, "")))))),
       ": stream Workbook: record 0x00EC at offset 68 (drawing byte 16): drawing record 0xF004 "
       "claims 900 bytes, 0 are left"},
      {"a password to open",
       test::CompoundFileWith(test::WorkbookStream(Rec(0x002F, U16(0)) + globals, "")),
       ": the workbook is protected with a password to open (FILEPASS record); remove the "
       "password in the spreadsheet application and save it again"},
      {"an Excel 5.0 workbook",
       test::CompoundFileWith(Rec(0x0809, U16(0x0500) + U16(5) + U32(0)) + Eof(), "Book"),
       ": stream Book: BIFF version 0x0500 is not supported (only the 97-2003 format, BIFF8, "
       "is read)"},
      {"no workbook stream", test::CompoundFileWith("hello", "Other"),
       ": the compound file holds no workbook stream (Workbook or Book)"},
      {"a sheet offset past the stream",
       test::CompoundFileWith(
           Bof(5) + Rec(0x0085, U32(99999) + U16(0) + std::string("\x01\x00", 2) + "S") + Eof()),
       ": stream Workbook: sheet \"S\" begins past the end of the stream"},
      {"a sector chain that loops",
       LoopedChain(test::CompoundFileWith(test::WorkbookStream(globals, longSheet) + big)),
       ": stream Workbook cannot be read (its sector chain is broken)"},
      {"a header cut short", test::CompoundFileWith("x").substr(0, 300),
       ": not a valid compound file ("},
  };
  for (const Case& c : cases) {
    std::string path = dir.File("bad.xls");
    test::WriteFileBytes(path, c.File);
    const auto start = std::chrono::steady_clock::now();
    std::string message = test::OpenError(path);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.What;
    EXPECT_EQ(message.substr(0, path.size() + c.Message.size()), path + c.Message) << c.What;
  }
}

TEST(XlsHostileTest, CountsThatLieReserveNothing) {
  // An SST claiming 2^31 strings holds one: the claim sizes nothing, the string is read.
  TempDir dir;
  std::string path = dir.File("claims.xls");
  test::WriteFileBytes(path, test::CompoundFileWith(
                                 test::WorkbookStream(Sst(0x80000000u, {"only"}), Label(0, 0, 0))));
  auto book = OpenWorkbook(path);
  EXPECT_EQ(test::DumpWorkbook(*book),
            "sheet Sheet1\n  A1 \"only\" [General]\n  view frozen 0,0 active A1\n");
}

} // namespace
} // namespace tabulon::spreadsheet::io
