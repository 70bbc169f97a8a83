// BIFF worksheet streams as TExcelFile writes them open as one-sheet workbooks, with
// LABEL bytes decoded by the stream's code page; broken streams fail with their cause.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "spreadsheet/io/biff_reader.h"
#include "spreadsheet/io/io_error.h"
#include "spreadsheet/io/io_test_util.h"
#include "spreadsheet/io/workbook_dump.h"
#include "spreadsheet/io/workbook_io.h"
#include "support/expect_throw.h"

namespace tabulon::spreadsheet::io {
namespace {

using test::DumpWorkbook;
using test::TempDir;

// Puts the low byte first, so 0x0102 becomes 02 01. The two-character brace list keeps zero bytes,
// and bits above the lowest sixteen are dropped by the casts.
std::string U16(unsigned v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
// The low half goes first, so 0x00010002 becomes 02 00 01 00.
std::string U32(unsigned v) {
  return U16(v & 0xFFFF) + U16(v >> 16);
}
// The length field is computed from the body, so a record built here is consistent in itself as
// long as the body stays under 65536 bytes. Tests that want a damaged record cut or falsify the
// bytes afterwards.
std::string Record(unsigned id, const std::string& body) {
  return U16(id) + U16(static_cast<unsigned>(body.size())) + body;
}
// Row and column are zero-based. The explicit length 3 matters: without it the string would end at
// the first NUL and the three attribute bytes would be lost.
std::string Cell(unsigned row, unsigned col) {
  return U16(row) + U16(col) + std::string("\0\0\0", 3);
}

// Eight bytes in all, a four-byte header and a four-byte body, so the first record after it starts
// at offset 8; the expected error messages below count on that. The length is given because the
// literal holds NULs.
const std::string kBof("\x09\x08\x04\x00\x02\x00\x10\x00", 8);
const std::string kEof("\x0A\x00\x00\x00", 4);

// The length is a single byte, so a label can hold at most 255 bytes. They go in undecoded, in
// whatever code page the stream names.
std::string Label(unsigned row, unsigned col, const std::string& bytes) {
  return Record(0x0004, Cell(row, col) + static_cast<char>(bytes.size()) + bytes);
}
// Copies the double as it lies in memory, which matches the file's byte order on a little-endian
// host.
std::string Number(unsigned row, unsigned col, double value) {
  std::string bits(8, '\0');
  std::memcpy(bits.data(), &value, 8);
  return Record(0x0003, Cell(row, col) + bits);
}
std::string CodePage(unsigned page) {
  return Record(0x0042, U16(page));
}

std::string OpenDump(const std::string& stream, const std::string& name = "tabul_123.xls") {
  TempDir dir;
  std::string path = dir.File(name);
  test::WriteFileBytes(path, stream);
  return DumpWorkbook(*OpenWorkbook(path));
}

// Cuts the message after its first ": ", which removes the temporary path and leaves the cause.
// Only FileError is caught, so an exception of another type fails the test by itself.
std::string OpenError(const std::string& stream) {
  TempDir dir;
  std::string path = dir.File("bad.xls");
  test::WriteFileBytes(path, stream);
  try {
    OpenWorkbook(path);
  } catch (const FileError& e) {
    std::string message = e.what();
    return message.substr(message.find(": ") + 2);
  }
  return "(no error)";
}

TEST(IoBiffStreamTest, CellsAndCodePages) {
  struct Case {
    const char* What;
    std::string Records;
    std::string Dump;
  };
  const std::string view = "  view frozen 0,0 active A1\n";
  // Record positions are zero-based and the dump uses cell names: Number(1, 2, 1.5) shows up as
  // C2. In the shared strings case the first record holds two strings, each with a 16-bit length
  // and a zero flag byte; the cell at row 0, column 1 asks for index 1 and so B1 reads "äö", while
  // A5 asks for index 0. In the width case the bytes give columns 0 to 2 and the width 2560 in
  // 1/256 of a character, hence 10 for columns 1 to 3; the font and format records after it add no
  // line.
  const Case cases[] = {
      {"empty", "", "sheet tabul_123\n" + view},
      {"number", Number(1, 2, 1.5), "sheet tabul_123\n  C2 1.5 [General]\n" + view},
      {"integer", Record(0x0002, Cell(0, 0) + U16(42)),
       "sheet tabul_123\n  A1 42 [General]\n" + view},
      {"no code page: CP1252", Label(0, 0, "caf\xE9 \x80"),
       "sheet tabul_123\n  A1 \"caf\xC3\xA9 \xE2\x82\xAC\" [General]\n" + view},
      {"CP1251", CodePage(1251) + Label(0, 0, "\xCF\xF0\xE8\xE2\xE5\xF2"),
       "sheet tabul_123\n  A1 \"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\" [General]\n" +
           view},
      {"UTF-8", CodePage(65001) + Label(0, 0, "\xC3\xBC"),
       "sheet tabul_123\n  A1 \"\xC3\xBC\" [General]\n" + view},
      {"empty label", Label(2, 0, ""), "sheet tabul_123\n  A3 \"\" [General]\n" + view},
      {"shared strings",
       CodePage(1252) +
           Record(0x00FC, U32(2) + U32(2) + U16(3) + '\0' + "abc" + U16(2) + '\0' + "\xE4\xF6") +
           Record(0x00FD, U16(0) + U16(1) + U16(0) + U32(1)) +
           Record(0x00FD, U16(4) + U16(0) + U16(0) + U32(0)),
       "sheet tabul_123\n  B1 \"\xC3\xA4\xC3\xB6\" [General]\n  A5 \"abc\" [General]\n" + view},
      {"column widths and fonts",
       Record(0x0024, std::string("\x00\x02", 2) + U16(10 * 256)) +
           Record(0x0031, U16(0) + U16(0) + "\x05" + "Arial") + Record(0x001F, "\x01") +
           Record(0x001E, std::string("\x07") + "General"),
       "sheet tabul_123\n  col 1 width 10\n  col 2 width 10\n  col 3 width 10\n" + view},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenDump(kBof + c.Records + kEof), c.Dump) << c.What;
  }
}

TEST(IoBiffStreamTest, WorkbookIsNamedAfterTheFile) {
  TempDir dir;
  std::string path = dir.File("tabul_4711.xls");
  test::WriteFileBytes(path, kBof + Label(0, 0, "x") + kEof);
  auto book = OpenWorkbook(path);
  EXPECT_EQ(book->Name(), "tabul_4711.xls");
  EXPECT_EQ(book->Sheet(0).Name(), "tabul_4711");
  EXPECT_EQ(book->FileFormat(), file_format::kBiffStream);
  EXPECT_EQ(book->Path(), path);
  EXPECT_TRUE(book->Saved());

  // It can be saved as a workbook package and read back unchanged.
  std::string before = DumpWorkbook(*book);
  // No format is passed, and the save moves the open book itself from kBiffStream to 51. The dump
  // to compare with was therefore taken before this call.
  SaveWorkbook(*book, dir.File("converted.xlsx"));
  EXPECT_EQ(book->FileFormat(), 51);
  EXPECT_EQ(DumpWorkbook(*OpenWorkbook(dir.File("converted.xlsx"))), before);
}

TEST(IoBiffStreamTest, BrokenStreamsFailWithTheirCause) {
  struct Case {
    const char* What;
    std::string Stream;
    std::string Message;
  };
  // Offsets follow from the record sizes. The shared string table has a 4-byte header and an
  // 8-byte body after the 8-byte BOF, so the cell that refers to string 3 starts at 20. The cut
  // label keeps its header and only 5 of the 11 body bytes the header announces. Column 20000 is
  // zero-based in the record and reported as 20001.
  const Case cases[] = {
      {"no BOF", Label(0, 0, "x") + kEof,
       "not a workbook file (neither a workbook package nor a worksheet stream)"},
      {"record cut short", kBof + Label(0, 0, "abc").substr(0, 9),
       "record 0x0004 at offset 8 is cut short"},
      {"label shorter than its length byte",
       kBof + Record(0x0004, Cell(0, 0) + "\x05" + "ab") + kEof,
       "record 0x0004 at offset 8 is too short"},
      {"shared string out of range",
       kBof + Record(0x00FC, U32(0) + U32(0)) + Record(0x00FD, U16(0) + U16(0) + U16(0) + U32(3)) +
           kEof,
       "record 0x00FD at offset 20 refers to shared string 3 of 0"},
      {"column beyond the sheet", kBof + Number(0, 20000, 1) + kEof,
       "cell column 20001 is outside the sheet"},
      {"unknown code page", kBof + CodePage(4242) + kEof, "code page 4242 is not supported"},
      {"BIFF3", std::string("\x09\x02\x06\x00\x00\x00\x10\x00\x00\x00", 10) + kEof,
       "BIFF version 3 (BOF record 0x0209) is not supported (only the 97-2003 format, BIFF8, is "
       "read)"},
      {"BIFF4", std::string("\x09\x04\x06\x00\x00\x00\x10\x00\x00\x00", 10) + kEof,
       "BIFF version 4 (BOF record 0x0409) is not supported (only the 97-2003 format, BIFF8, is "
       "read)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenError(c.Stream), c.Message) << c.What;
  }
}

TEST(IoBiffStreamTest, NeutralReaderKeepsRecordContents) {
  EXPECT_THROW_MSG(BiffStreamReader(Label(0, 0, "x"), "x.xls"), FileError,
                   "x.xls: not a worksheet stream (no BOF record)");
  // The code page comes after a cell here: the first walk knows it before any cell.
  const std::string stream =
      kBof + Label(1, 2, "\x80") + CodePage(866) + Number(0, 0, 2.5) + Label(1, 3, "y");
  // The constructor has already walked the stream: the code page and the counts checked next are
  // there before ForEachCell runs.
  BiffStreamReader reader(stream, "x.xls");
  EXPECT_EQ(reader.Sheet().CodePage, 866);
  EXPECT_FALSE(reader.Sheet().HasEof); // a stream without EOF still gives what it holds
  // Indexed by row: row 0 holds the one number, row 1 the two labels.
  EXPECT_EQ(reader.Sheet().CellsPerRow, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(reader.Sheet().TextCells, 2u);
  std::vector<std::tuple<int, int, std::string, double>> cells;
  reader.ForEachCell(
      [&](const BiffCell& c) { cells.emplace_back(c.Row, c.Col, std::string(c.Text), c.Number); });
  using C = std::tuple<int, int, std::string, double>;
  // Cells arrive in stream order, not sorted by row, and the text is still the raw byte 0x80
  // although the code page is known. The field a cell does not use stays at "" or 0.0.
  EXPECT_EQ(cells, (std::vector<C>{{1, 2, "\x80", 0.0}, {0, 0, "", 2.5}, {1, 3, "y", 0.0}}));
}

} // namespace
} // namespace tabulon::spreadsheet::io
