// Exact bytes of the worksheet writer's records, its order rules and states, and the
// conversion of text into the file's code page.
#include "tabulon/biff/excel_file.h"

#include "biff_test_util.h"

#include <gtest/gtest.h>

#include "support/expect_throw.h"
#include <cstring>
#include <functional>
#include <string>

namespace tabulon {
namespace {

using test::Hex;
using test::ReadBytes;
using test::ToHex;
using test::TTempDir;

// The frame of each file: 8 bytes of BOF and 4 of EOF. The blanks at the ends only keep joined
// texts readable, as Hex skips them.
const std::string kBof = "09 08 04 00 02 00 10 00 ";
const std::string kEof = " 0A 00 00 00";
const TxlCellBorder kAllBorders{xlbLeft, xlbRight, xlbTop, xlbBottom};

using TActions = std::function<void(TExcelFile&)>;

// The whole file that `actions` write between OpenFile and CloseFile.
std::vector<std::uint8_t> WrittenBytes(const TActions& actions, int codePage = 1252) {
  TTempDir dir;
  const auto path = dir / "out.xls";
  TExcelFile xl(codePage);
  EXPECT_TRUE(xl.OpenFile(path));
  actions(xl);
  // The file must be closed before it is read, since records may still be in the writer's buffer.
  // An action may already have closed it; the second call then adds nothing.
  xl.CloseFile();
  return ReadBytes(path);
}

// Bytes of the records `actions` write, without BOF and EOF.
std::vector<std::uint8_t> RecordBytes(const TActions& actions, int codePage = 1252) {
  auto bytes = WrittenBytes(actions, codePage);
  // This check does not stop the function, and the fatal form cannot be used where a value is
  // returned. The test below it therefore keeps the iterators inside the bytes when the file is
  // too short.
  EXPECT_GE(bytes.size(), 12u);
  if (bytes.size() < 12)
    return {};
  return {bytes.begin() + 8, bytes.end() - 4};
}

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

struct TBytesCase {
  const char* Name;
  TActions Actions;
  std::string Expected; // the whole file
};

// The write calls count rows and columns from 1 and the file from 0, low byte first: 1.5 at row 2,
// column 3 gives 01 00 02 00, then three attribute bytes with the borders in the last, then the
// double, ending in F8 3F. A column width is stored in 256ths of a character, so 10 becomes 2560,
// or 00 0A.
TEST(BiffExcelFileTest, WritesExactRecordBytes) {
  const TBytesCase cases[] = {
      {"empty file", [](TExcelFile&) {}, kBof + kEof},
      {"one blank at A1", [](TExcelFile& x) { x.WriteString(1, 1, " "); },
       kBof + "04 00 09 00 00 00 00 00 00 00 00 01 20" + kEof},
      {"empty text", [](TExcelFile& x) { x.WriteString(1, 1, ""); },
       kBof + "04 00 08 00 00 00 00 00 00 00 00 00" + kEof},
      {"number 1.5 at row 2 column 3", [](TExcelFile& x) { x.WriteFloat(2, 3, 1.5); },
       kBof + "03 00 0F 00 01 00 02 00 00 00 00 00 00 00 00 00 00 F8 3F" + kEof},
      {"number with four borders", [](TExcelFile& x) { x.WriteFloat(1, 1, 0.0, kAllBorders); },
       kBof + "03 00 0F 00 00 00 00 00 00 00 78 00 00 00 00 00 00 00 00" + kEof},
      {"integer with left border", [](TExcelFile& x) { x.WriteInt(1, 2, 7, xlbLeft); },
       kBof + "02 00 09 00 00 00 01 00 00 00 08 07 00" + kEof},
      {"integer 65535 with right and bottom",
       [](TExcelFile& x) {
         // The integer field is an unsigned word, so 65535 is its largest value. Right is 0x10 and
         // bottom 0x40, which add up to the attribute 0x50.
         x.WriteInt(3, 1, 65535, {xlbRight, xlbBottom});
       },
       kBof + "02 00 09 00 02 00 00 00 00 00 50 FF FF" + kEof},
      {"label with top border", [](TExcelFile& x) { x.WriteString(1, 1, "ab", xlbTop); },
       kBof + "04 00 0A 00 00 00 00 00 00 00 20 02 61 62" + kEof},
      {"last row and column of the record", [](TExcelFile& x) { x.WriteString(65536, 65536, "z"); },
       kBof + "04 00 09 00 FF FF FF FF 00 00 00 01 7A" + kEof},
      {"column widths 1 to 3, 10 characters", [](TExcelFile& x) { x.WriteColWidth(1, 3, 10); },
       kBof + "24 00 04 00 00 02 00 0A" + kEof},
      {"column width 255 of the last column", [](TExcelFile& x) { x.WriteColWidth(256, 256, 255); },
       kBof + "24 00 04 00 FF FF 00 FF" + kEof},
      {"font", [](TExcelFile& x) { x.WriteFont("Arial", 200); },
       kBof + "31 00 0A 00 C8 00 00 00 05 41 72 69 61 6C" + kEof},
      {"format", [](TExcelFile& x) { x.WriteFormat("0.00"); },
       kBof + "1E 00 05 00 04 30 2E 30 30" + kEof},
      {"format count", [](TExcelFile& x) { x.WriteFormatCount(3); },
       kBof + "1F 00 01 00 03" + kEof},
      {"code page record through the raw write",
       [](TExcelFile& x) { x.WriteBytesDirect(TxlCodePage{.cv1 = 1251}.Bytes()); },
       kBof + "42 00 02 00 E3 04" + kEof},
      {"empty shared-string table", [](TExcelFile& x) { x.WritePreparedStrings(); },
       kBof + "FC 00 08 00 00 00 00 00 00 00 00 00" + kEof},
      {"two equal shared strings are not merged",
       [](TExcelFile& x) {
         // AddString counts positions from 0, unlike the write calls, and only queues the cell.
         // WritePreparedStrings then writes the table and one LABELSST record per cell. The
         // table's body is 8 bytes of counts and twice 5 bytes (length word, option byte, "ab"),
         // hence 12 in hex.
         x.AddString(0, 0, "ab");
         x.AddString(2, 1, "ab");
         x.WritePreparedStrings();
       },
       kBof +
           "FC 00 12 00 02 00 00 00 02 00 00 00 02 00 00 61 62 02 00 00 61 62 "
           "FD 00 0A 00 00 00 00 00 00 00 00 00 00 00 "
           "FD 00 0A 00 02 00 01 00 00 00 01 00 00 00" +
           kEof},
      {"integer after number is accepted",
       [](TExcelFile& x) {
         // Only text and integer records close the way for some later records; a number does not,
         // so an integer may follow it.
         x.WriteFloat(1, 1, 1.5);
         x.WriteInt(1, 2, 1);
       },
       kBof +
           "03 00 0F 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F8 3F "
           "02 00 09 00 00 00 01 00 00 00 00 01 00" +
           kEof},
      {"closing twice writes one EOF", [](TExcelFile& x) { x.CloseFile(); }, kBof + kEof},
      {"formula", [](TExcelFile& x) { x.WriteFormula(1, 1, "=1+2"); },
       kBof +
           "06 00 1D 00 00 00 00 00 00 00 00 00 00 00 00 00 08 40 02 00 00 00 00 00 07 00 "
           "1E 01 00 1E 02 00 03" +
           kEof},
      {"16-bit text with CR LF and a lone CR",
       [](TExcelFile& x) { x.WriteStringU(1, 1, u"a\r\nb\rc"); },
       kBof + "04 00 0D 00 00 00 00 00 00 00 00 05 61 0A 62 0A 63" + kEof},
  };
  for (const auto& c : cases) {
    // The expected text goes through Hex and back so that its spacing cannot cause a difference,
    // and a failure prints both files as hex.
    EXPECT_EQ(ToHex(WrittenBytes(c.Actions)), ToHex(Hex(c.Expected))) << c.Name;
  }
}

// Each border has a bit of its own and a set combines them: 08, 10, 20 and 40 together give 78.
TEST(BiffExcelFileTest, BorderSetsGiveTheirAttributeBytes) {
  EXPECT_EQ(TxlCellBorder{}.AttributeByte(), 0x00);
  EXPECT_EQ(TxlCellBorder{xlbLeft}.AttributeByte(), 0x08);
  EXPECT_EQ(TxlCellBorder{xlbRight}.AttributeByte(), 0x10);
  EXPECT_EQ(TxlCellBorder{xlbTop}.AttributeByte(), 0x20);
  EXPECT_EQ(TxlCellBorder{xlbBottom}.AttributeByte(), 0x40);
  EXPECT_EQ(kAllBorders.AttributeByte(), 0x78);
  EXPECT_TRUE(kAllBorders.Contains(xlbTop));
  EXPECT_FALSE(TxlCellBorder{xlbLeft}.Contains(xlbTop));
}

// The refusal names the "String." record even where an integer was the record written before, so
// this one text serves the width cases after integers too.
const char* const kColWidthAfterString =
    "Can`t write \"ColWidth\" record after the \"String.\" record!";
const char* const kIntAfterString = "Can`t write \"Int\" record after the \"String.\" record!";

// Before brings the writer into the state in which Violation has to be refused with Message.
struct TOrderCase {
  const char* Name;
  TActions Before;
  TActions Violation;
  const char* Message;
};

// After a refused write the file holds exactly what it held before, and the writer
// goes on writing.
TEST(BiffExcelFileTest, RefusesWritesOutOfOrderAndKeepsItsState) {
  const TOrderCase cases[] = {
      {"width after a text", [](TExcelFile& x) { x.WriteString(1, 1, "a"); },
       [](TExcelFile& x) { x.WriteColWidth(1, 1, 5); }, kColWidthAfterString},
      {"width after an integer", [](TExcelFile& x) { x.WriteInt(1, 1, 5); },
       [](TExcelFile& x) { x.WriteColWidth(1, 1, 5); }, kColWidthAfterString},
      {"width after a 16-bit text", [](TExcelFile& x) { x.WriteStringU(1, 1, u"a"); },
       [](TExcelFile& x) { x.WriteColWidth(1, 1, 5); }, kColWidthAfterString},
      {"integer after a text", [](TExcelFile& x) { x.WriteString(1, 1, "a"); },
       [](TExcelFile& x) { x.WriteInt(1, 2, 5); }, kIntAfterString},
      {"integer after a 16-bit text", [](TExcelFile& x) { x.WriteStringU(1, 1, u"a"); },
       [](TExcelFile& x) { x.WriteInt(1, 2, 5); }, kIntAfterString},
  };
  for (const auto& c : cases) {
    // The reference file comes from the same writes without the refused one, so a single stray
    // byte of the refused record would show.
    const auto expected = WrittenBytes([&](TExcelFile& x) {
      c.Before(x);
      x.WriteFloat(9, 9, 2.0);
    });
    const auto actual = WrittenBytes([&](TExcelFile& x) {
      c.Before(x);
      EXPECT_THROW_MSG(c.Violation(x), BiffError, c.Message) << c.Name;
      EXPECT_TRUE(x.IsOpen()) << c.Name;
      // A write after the refusal proves that the writer is still usable and that its output goes
      // on at the right place.
      x.WriteFloat(9, 9, 2.0);
    });
    EXPECT_EQ(ToHex(actual), ToHex(expected)) << c.Name;
  }
}

TEST(BiffExcelFileTest, WritesThatDoNotBreakTheOrderAreAccepted) {
  const TActions accepted[] = {
      [](TExcelFile& x) {
        // A formula does not count as a text or an integer: widths and integers may still follow
        // it.
        x.WriteFormula(1, 1, "=1");
        x.WriteColWidth(1, 1, 5);
        x.WriteInt(1, 2, 1);
      },
      [](TExcelFile& x) {
        // Numbers, fonts, formats and shared strings also leave the way open for a column width,
        // even though the shared strings put texts into cells.
        x.WriteFloat(1, 1, 1);
        x.WriteFont("Arial", 0);
        x.WriteFormat("0");
        x.WriteFormatCount(1);
        x.AddString(0, 0, "a");
        x.WritePreparedStrings();
        x.WriteColWidth(1, 1, 5);
      },
      [](TExcelFile& x) {
        // After a text only integers and widths are refused; numbers, further texts and formulas
        // may follow in turn.
        x.WriteInt(1, 1, 1);
        x.WriteString(1, 2, "a");
        x.WriteFloat(1, 3, 1);
        x.WriteString(1, 4, "b");
        x.WriteFormula(1, 5, "=1");
      },
  };
  for (const auto& actions : accepted)
    EXPECT_NO_THROW(WrittenBytes(actions));
}

TEST(BiffExcelFileTest, EveryWriteNeedsAnOpenFile) {
  // AddString is missing from this list because it only fills the queue; the end of the test
  // covers it.
  const TActions writes[] = {
      [](TExcelFile& x) { x.WriteFloat(1, 1, 1); },
      [](TExcelFile& x) { x.WriteString(1, 1, "a"); },
      [](TExcelFile& x) { x.WriteStringU(1, 1, u"a"); },
      [](TExcelFile& x) { x.WriteInt(1, 1, 1); },
      [](TExcelFile& x) { x.WriteColWidth(1, 1, 1); },
      [](TExcelFile& x) { x.WriteFormat("0"); },
      [](TExcelFile& x) { x.WriteFormatCount(1); },
      [](TExcelFile& x) { x.WriteFont("Arial", 0); },
      [](TExcelFile& x) { x.WriteBytesDirect(TxlCodePage{.cv1 = 1252}.Bytes()); },
      [](TExcelFile& x) { x.WritePreparedStrings(); },
      [](TExcelFile& x) { x.WriteFormula(1, 1, "=1"); },
      // The open-file check comes before every other check.
      [](TExcelFile& x) { x.WriteFloat(0, 0, 1); },
      [](TExcelFile& x) { x.WriteFormula(1, 1, "=FOO()"); },
  };
  TTempDir dir;
  for (const auto& write : writes) {
    // Two states have to give the same error: a writer that has not opened a file yet, and one
    // whose file is closed again.
    TExcelFile fresh(1252);
    EXPECT_THROW_MSG(write(fresh), BiffError, "File is not opened!");
    TExcelFile closed(1252);
    closed.OpenFile(dir / "closed.xls");
    closed.CloseFile();
    EXPECT_THROW_MSG(write(closed), BiffError, "File is not opened!");
    // The late write must not reach the finished file, which still holds only BOF and EOF.
    EXPECT_EQ(ToHex(ReadBytes(dir / "closed.xls")), ToHex(Hex(kBof + kEof)));
  }
  TExcelFile closed(1252);
  // Queuing needs no open file, and closing a writer that has none is accepted silently.
  EXPECT_TRUE(closed.AddString(0, 0, "queued without a file"));
  EXPECT_EQ(closed.StringCells().size(), 1u);
  EXPECT_NO_THROW(closed.CloseFile());
}

struct TRangeCase {
  const char* Name;
  TActions Write;
  const char* Message;
};

// The file stores positions in 16 bits counted from 0, so row 65537 would become 65536 and wrap to
// the first row without the check. Write calls accept 1 to 65536, AddString accepts 0 to 65535,
// and column widths end at column 256 because their column fields are single bytes.
TEST(BiffExcelFileTest, PositionsOutsideTheRecordFieldsAreErrorsNotWrappedNumbers) {
  const TRangeCase cases[] = {
      {"row 0", [](TExcelFile& x) { x.WriteFloat(0, 1, 1); }, "Row 0 is out of range 1 to 65536"},
      {"column 0", [](TExcelFile& x) { x.WriteString(1, 0, "a"); },
       "Column 0 is out of range 1 to 65536"},
      {"row 65537", [](TExcelFile& x) { x.WriteInt(65537, 1, 1); },
       "Row 65537 is out of range 1 to 65536"},
      {"column 65537 of a 16-bit text", [](TExcelFile& x) { x.WriteStringU(1, 65537, u"a"); },
       "Column 65537 is out of range 1 to 65536"},
      {"negative row of a formula", [](TExcelFile& x) { x.WriteFormula(-1, 1, "=1"); },
       "Row -1 is out of range 1 to 65536"},
      {"shared-string row 65536", [](TExcelFile& x) { x.AddString(65536, 0, "a"); },
       "Row 65536 is out of range 0 to 65535"},
      {"shared-string column -1", [](TExcelFile& x) { x.AddString(0, -1, "a"); },
       "Column -1 is out of range 0 to 65535"},
      {"width column 0", [](TExcelFile& x) { x.WriteColWidth(0, 3, 10); },
       "Column 0 is out of range 1 to 256"},
      {"width column 257", [](TExcelFile& x) { x.WriteColWidth(1, 257, 10); },
       "Column 257 is out of range 1 to 256"},
      {"width 256 characters", [](TExcelFile& x) { x.WriteColWidth(1, 1, 256); },
       "Column width 256 is out of range 0 to 255"},
  };
  for (const auto& c : cases) {
    const auto bytes = WrittenBytes([&](TExcelFile& x) {
      EXPECT_THROW_MSG(c.Write(x), BiffError, c.Message) << c.Name;
      // Writes the queue after the refusal: a cell that AddString had kept in spite of its error
      // would appear here as a count other than zero.
      x.WritePreparedStrings();
    });
    // Nothing of the refused write reaches the file, not even a queued cell.
    EXPECT_EQ(ToHex(bytes), ToHex(Hex(kBof + "FC 00 08 00 00 00 00 00 00 00 00 00" + kEof)))
        << c.Name;
  }
}

TEST(BiffExcelFileTest, OpeningAgainResetsTheWriter) {
  TTempDir dir;
  TExcelFile xl(1252);
  xl.OpenFile(dir / "first.xls");
  xl.WriteInt(1, 1, 1);
  xl.WriteString(1, 2, "a");
  xl.AddString(0, 0, "queued");
  // Opens the second file while the first is still open. This drops the queued cell and the order
  // flags, which the following writes depend on.
  xl.OpenFile(dir / "second.xls");
  EXPECT_TRUE(xl.StringCells().empty());
  xl.WriteColWidth(1, 1, 2); // the flags of the first file are gone
  xl.WriteInt(2, 1, 2);
  // The empty table in the second file confirms that the cell queued for the first one is not
  // carried over.
  xl.WritePreparedStrings();
  xl.CloseFile();
  // The first file is closed without its EOF record.
  EXPECT_EQ(ToHex(ReadBytes(dir / "first.xls")),
            ToHex(Hex(kBof + "02 00 09 00 00 00 00 00 00 00 00 01 00 "
                             "04 00 09 00 00 00 01 00 00 00 00 01 61")));
  EXPECT_EQ(ToHex(ReadBytes(dir / "second.xls")),
            ToHex(Hex(kBof +
                      "24 00 04 00 00 00 00 02 02 00 09 00 01 00 00 00 00 00 00 02 00 "
                      "FC 00 08 00 00 00 00 00 00 00 00 00" +
                      kEof)));
}

// Writing the table does not empty the queue, so a second call repeats the same records. Only
// opening a file again clears it in these tests.
TEST(BiffExcelFileTest, SharedStringQueueStaysAfterWriting) {
  const auto bytes = RecordBytes([](TExcelFile& x) {
    x.AddString(4, 2, "x");
    x.WritePreparedStrings();
    EXPECT_EQ(x.StringCells().size(), 1u);
    x.WritePreparedStrings();
  });
  // One cell: the body is 8 bytes of counts, the 3-byte string header and "x", 12 or 0C in all.
  // The LABELSST record carries row 4 and column 2 as they were given, then index 0.
  const std::string once = "FC 00 0C 00 01 00 00 00 01 00 00 00 01 00 00 78 "
                           "FD 00 0A 00 04 00 02 00 00 00 00 00 00 00";
  EXPECT_EQ(ToHex(bytes), ToHex(Hex(once + " " + once)));
}

TEST(BiffExcelFileTest, DestroyingAnOpenWriterClosesTheFileWithEof) {
  TTempDir dir;
  {
    // The inner block ends the writer's life without CloseFile, so the destructor has to write the
    // buffered record and the EOF before the file is read.
    TExcelFile xl(1252);
    xl.OpenFile(dir / "left-open.xls");
    xl.WriteFloat(1, 1, 1.5);
  }
  EXPECT_EQ(ToHex(ReadBytes(dir / "left-open.xls")),
            ToHex(Hex(kBof + "03 00 0F 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F8 3F" + kEof)));
}

// Output leaves the memory buffer in blocks; no record may be lost or torn at a block's
// edge.
TEST(BiffExcelFileTest, LongFilesKeepEveryRecordAcrossBufferFlushes) {
  constexpr int kRecords = 120000; // about 2.3 MB of NUMBER records
  const auto bytes = WrittenBytes([](TExcelFile& x) {
    // Fills column 1 down to row 65536 and goes on in column 2: i = 65536 gives row 1, column 2.
    // Each position and value differs from the others, so a lost or repeated record cannot go
    // unnoticed.
    for (int i = 0; i < kRecords; ++i)
      x.WriteFloat(i % 65536 + 1, i / 65536 + 1, i * 0.5);
  });
  // The 12 bytes are BOF and EOF, and each NUMBER record takes 4 bytes of header and 15 of body.
  // The check stops the test on a wrong size, as the loop below reads at computed offsets.
  ASSERT_EQ(bytes.size(), 12u + 19u * kRecords);
  for (int i = 0; i < kRecords; ++i) {
    // Skips the 8 bytes of BOF. Within a record the row is at offset 4, the column at 6, the
    // attributes at 8 to 10 and the double at 11.
    const std::size_t at = 8 + 19 * static_cast<std::size_t>(i);
    double value;
    std::memcpy(&value, bytes.data() + at + 11, 8);
    ASSERT_EQ(bytes[at], 0x03) << i;
    ASSERT_EQ(bytes[at + 4] | (bytes[at + 5] << 8), i % 65536) << i;
    ASSERT_EQ(bytes[at + 6] | (bytes[at + 7] << 8), i / 65536) << i;
    ASSERT_EQ(value, i * 0.5) << i;
  }
  EXPECT_EQ(ToHex({bytes.end() - 4, bytes.end()}), "0A 00 00 00");
}

TEST(BiffExcelFileTest, FileSystemErrorsNameTheFileAndLeaveTheWriterClosed) {
  TTempDir dir;
  TExcelFile xl(1252);
  // The parent folder does not exist, and the writer does not create it.
  const auto path = dir / "missing" / "out.xls";
  EXPECT_THROW_MSG(xl.OpenFile(path), BiffError,
                   "Cannot create file \"" + path.string() + "\": No such file or directory");
  EXPECT_FALSE(xl.IsOpen());
  // A failed open must leave the writer in the same state as one without a file, so writes are
  // refused.
  EXPECT_THROW(xl.WriteFloat(1, 1, 1), BiffError);

  // /dev/full accepts the open and fails every write: the failure surfaces at the
  // latest when the file is closed, and the writer ends closed.
  if (std::filesystem::exists("/dev/full")) {
    TExcelFile full(1252);
    full.OpenFile("/dev/full");
    full.WriteFloat(1, 1, 1);
    // The single small record can wait in memory until the close, so closing must report the write
    // error and not swallow it.
    EXPECT_THROW_MSG(full.CloseFile(), BiffError,
                     "Cannot write file \"/dev/full\": No space left on device");
    EXPECT_FALSE(full.IsOpen());
  }
}

struct TTextCase {
  const char* Name;
  int CodePage;
  std::string Text;
  std::string ExpectedLabelBytes; // length byte and text bytes
};

// A label takes at most 246 bytes (F6) and is cut at a whole character. In CP932, "a" and 122
// two-byte characters make 245 bytes, F5; another character would need 247. A character that the
// code page lacks becomes a question mark, 3F.
TEST(BiffExcelFileTest, TextIsWrittenInTheCodePageAndCutWithoutSplittingCharacters) {
  const std::string ja = "\xE6\x97\xA5"; // U+65E5, two bytes in CP932
  const std::string eAcute = "\xC3\xA9";
  const TTextCase cases[] = {
      {"CP1251", 1251, "Привет, мир", "0B CF F0 E8 E2 E5 F2 2C 20 EC E8 F0"},
      {"CP1252", 1252, "Café € ÿ", "08 43 61 66 E9 20 80 20 FF"},
      {"not in CP1252", 1252, "aЯb", "03 61 3F 62"},
      {"not in CP1251", 1251, "a日b", "03 61 3F 62"},
      {"CP932", 932, ja + "a", "03 93 FA 61"},
      {"300 single-byte characters", 1252, std::string(300, 'x'), "F6 " + Repeat("78 ", 246)},
      {"246 double-byte bytes", 932, Repeat(ja, 200), "F6 " + Repeat("93 FA ", 123)},
      {"the cut never splits a double-byte character", 932, "a" + Repeat(ja, 200),
       "F5 61 " + Repeat("93 FA ", 122)},
      {"UTF-8 as the code page", 65001, "a" + Repeat(eAcute, 200),
       "F5 61 " + Repeat("C3 A9 ", 122)},
  };
  for (const auto& c : cases) {
    const auto bytes = RecordBytes([&](TExcelFile& x) { x.WriteString(1, 1, c.Text); }, c.CodePage);
    // Stops the test before the iterator below could pass the end of a missing record.
    ASSERT_GE(bytes.size(), 11u) << c.Name;
    // The length byte stands at offset 11, after 4 bytes of header, 4 of position and 3 of
    // attributes.
    const std::vector<std::uint8_t> label(bytes.begin() + 11, bytes.end());
    EXPECT_EQ(ToHex(label), ToHex(Hex(c.ExpectedLabelBytes))) << c.Name;
    // The body length in the header must agree with the length byte after the cut, or a reader
    // would lose its place in the file.
    EXPECT_EQ(bytes[2] | (bytes[3] << 8), 8 + bytes[11]) << c.Name; // body length
  }
}

TEST(BiffExcelFileTest, SixteenBitTextIsCutToCharactersThenToBytes) {
  // 300 characters are cut to 246, which take one byte each in CP1251. The body is then 8 + 246 =
  // 254 bytes, FE.
  std::u16string wide(300, u'Ж');
  auto bytes = RecordBytes([&](TExcelFile& x) { x.WriteStringU(1, 1, wide); }, 1251);
  EXPECT_EQ(ToHex(bytes), ToHex(Hex("04 00 FE 00 00 00 00 00 00 00 00 F6 " + Repeat("C6 ", 246))));
  // A surrogate pair is one character; a lone surrogate is replaced.
  bytes = RecordBytes([&](TExcelFile& x) { x.WriteStringU(1, 1, u"a\U0001F600\xD800z"); }, 65001);
  // The pair takes 4 bytes in UTF-8 and the replacement character EF BF BD takes 3; with "a" and
  // "z" that makes 9, and the body is 17 bytes, 11 in hex.
  EXPECT_EQ(ToHex(bytes),
            ToHex(Hex("04 00 11 00 00 00 00 00 00 00 00 09 61 F0 9F 98 80 EF BF BD 7A")));
}

TEST(BiffExcelFileTest, FontNamesAndFormatTextsAreCutTo255Bytes) {
  const auto bytes = RecordBytes([](TExcelFile& x) {
    x.WriteFont(std::string(300, 'f'), 0);
    x.WriteFormat(std::string(300, '0'));
  });
  // The length byte allows 255 here, more than the 246 of a cell's text. The bodies are 5 + 255 =
  // 260 (04 01) for the font and 1 + 255 = 256 (00 01) for the format.
  EXPECT_EQ(ToHex(bytes), ToHex(Hex("31 00 04 01 00 00 00 00 FF " + Repeat("66 ", 255) +
                                    "1E 00 00 01 FF " + Repeat("30 ", 255))));
}

TEST(BiffExcelFileTest, CodePageDefaultsToTheSystemsAndCanBeSet) {
  // The system's code page may come back as 0, for which the writer falls back to 1252. The test
  // computes the same choice so that it passes whatever the machine's setting is.
  const int system = GetSystemCodePage();
  EXPECT_EQ(TExcelFile().CodePage(), system != 0 ? system : 1252);
  EXPECT_EQ(TExcelFile(0).CodePage(), TExcelFile().CodePage());
  TExcelFile xl(1251);
  EXPECT_EQ(xl.CodePage(), 1251);
  // An unsupported number is refused before it replaces the current one, so the writer can go on
  // with CP1251.
  EXPECT_THROW(xl.SetCodePage(12345), Error);
  EXPECT_EQ(xl.CodePage(), 1251); // a refused code page changes nothing
  // The code page applies to the texts written after it is set.
  const auto bytes = RecordBytes([](TExcelFile& x) {
    x.WriteString(1, 1, "é");
    x.SetCodePage(65001);
    x.WriteString(1, 2, "é");
  });
  // The same letter takes one byte, E9, under CP1252 and two, C3 A9, after the change; the first
  // record stays as it was written.
  EXPECT_EQ(ToHex(bytes), ToHex(Hex("04 00 09 00 00 00 00 00 00 00 00 01 E9 "
                                    "04 00 0A 00 00 00 01 00 00 00 00 02 C3 A9")));
}

// Joins the SST and its CONTINUE records the way a BIFF8 reader does and checks the rules
// the split has to keep.
std::vector<std::string> ReadSharedStrings(const std::vector<std::uint8_t>& records) {
  struct TRecord {
    std::uint16_t Number;
    std::vector<std::uint8_t> Body;
  };
  std::vector<TRecord> list;
  for (std::size_t p = 0; p + 4 <= records.size();) {
    const std::size_t len = records[p + 2] | (records[p + 3] << 8);
    EXPECT_LE(len, kBiffMaxRecordBody);
    list.push_back({static_cast<std::uint16_t>(records[p] | (records[p + 1] << 8)),
                    {records.begin() + p + 4, records.begin() + p + 4 + len}});
    p += 4 + len;
  }
  std::vector<std::string> out;
  if (list.empty() || list[0].Number != rt::kSst) {
    ADD_FAILURE() << "no SST record first";
    return out;
  }
  std::size_t r = 0, pos = 8;
  const auto& head = list[0].Body;
  const std::uint32_t count = head[0] | (head[1] << 8) | (head[2] << 16) | (head[3] << 24);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (pos == list[r].Body.size()) {
      ++r;
      pos = 0;
      EXPECT_EQ(list.at(r).Number, rt::kContinue);
    }
    const auto* body = &list[r].Body;
    EXPECT_LE(pos + 3, body->size()) << "string header split";
    const std::size_t cch = (*body)[pos] | ((*body)[pos + 1] << 8);
    EXPECT_EQ((*body)[pos + 2], 0x00);
    pos += 3;
    std::string s;
    while (s.size() < cch) {
      if (pos == body->size()) {
        ++r;
        EXPECT_EQ(list.at(r).Number, rt::kContinue);
        body = &list[r].Body;
        EXPECT_EQ((*body)[0], 0x00) << "option byte of a continued string";
        pos = 1;
      }
      const std::size_t take = std::min(cch - s.size(), body->size() - pos);
      s.append(body->begin() + pos, body->begin() + pos + take);
      pos += take;
    }
    out.push_back(s);
  }
  EXPECT_EQ(pos, list[r].Body.size());
  for (std::size_t k = r + 1; k < list.size(); ++k)
    EXPECT_EQ(list[k].Number, rt::kLabelSst);
  EXPECT_EQ(list.size() - r - 1, count) << "one LABELSST per cell";
  return out;
}

TEST(BiffExcelFileTest, LargeSharedStringTablesGoOnInContinueRecords) {
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i)
    texts.push_back("text " + std::to_string(i * 7919));
  // Longer than two full record bodies, so this text is continued more than once. The empty text
  // after it checks a header that no characters follow.
  texts.push_back(std::string(20000, 'L'));
  texts.push_back("");
  const auto bytes = RecordBytes([&](TExcelFile& x) {
    for (std::size_t i = 0; i < texts.size(); ++i)
      x.AddString(static_cast<int>(i), 0, texts[i]);
    x.WritePreparedStrings();
  });
  EXPECT_EQ(ReadSharedStrings(bytes), texts);
}

TEST(BiffExcelFileTest, ContinueSplitsKeepTheBiff8Rules) {
  // 8213 bytes fill the SST body to 8224 exactly; the rest goes on after an option byte.
  auto bytes = RecordBytes([](TExcelFile& x) {
    x.AddString(0, 0, std::string(8300, 'x'));
    x.WritePreparedStrings();
  });
  // The second record starts at 4 + 8224 = 8228. It has 4 bytes of header and a body of 88: the
  // option byte and the 8300 - 8213 = 87 characters left.
  ASSERT_GE(bytes.size(), 8228u + 4 + 88);
  EXPECT_EQ(ToHex({bytes.begin(), bytes.begin() + 15}),
            "FC 00 20 20 01 00 00 00 01 00 00 00 6C 20 00");
  EXPECT_EQ(ToHex({bytes.begin() + 8228, bytes.begin() + 8228 + 6}), "3C 00 58 00 00 78");

  // A string header that would leave no room for a character moves to the next record
  // whole, without an option byte.
  bytes = RecordBytes([](TExcelFile& x) {
    // The counts, the header and the characters take 8 + 3 + 8211 = 8222 bytes, 201E in hex. The 2
    // bytes left under the limit of 8224 cannot hold the next 3-byte header.
    x.AddString(0, 0, std::string(8211, 'x'));
    x.AddString(1, 0, "abc");
    x.WritePreparedStrings();
  });
  ASSERT_GE(bytes.size(), 8226u + 10);
  EXPECT_EQ(ToHex({bytes.begin(), bytes.begin() + 4}), "FC 00 1E 20");
  // The new record starts at 4 + 8222 = 8226, and its 6-byte body is the header of "abc" and its
  // three letters.
  EXPECT_EQ(ToHex({bytes.begin() + 8226, bytes.begin() + 8226 + 10}),
            "3C 00 06 00 03 00 00 61 62 63");

  // In a double-byte code page the split falls between characters.
  std::string ja;
  for (int i = 0; i < 5000; ++i)
    ja += "\xE6\x97\xA5";
  bytes = RecordBytes(
      [&](TExcelFile& x) {
        x.AddString(0, 0, ja);
        x.WritePreparedStrings();
      },
      932);
  // The room for characters is 8213 bytes, an odd number. Only 8212 are used, so the body is 8223
  // bytes long, 201F in hex.
  EXPECT_EQ(ToHex({bytes.begin(), bytes.begin() + 4}), "FC 00 1F 20");
  ASSERT_GE(bytes.size(), 8227u + 7);
  // Shows the last two characters of the first record and the start of the next. Of the 10000
  // bytes 1788 remain, and with the option byte the second body has 1789, 06FD in hex.
  EXPECT_EQ(ToHex({bytes.begin() + 8223, bytes.begin() + 8227 + 7}),
            "93 FA 93 FA 3C 00 FD 06 00 93 FA");
  std::string expected;
  for (int i = 0; i < 5000; ++i)
    expected += "\x93\xFA";
  // The reader joins raw bytes, so the result is compared with the CP932 form of the text and not
  // with its UTF-8 source.
  EXPECT_EQ(ReadSharedStrings(bytes), std::vector<std::string>{expected});
}

TEST(BiffExcelFileTest, SharedStringLongerThanItsLengthFieldIsRefusedBeforeWriting) {
  const auto bytes = RecordBytes([](TExcelFile& x) {
    x.AddString(0, 0, "fine");
    // The length word of a shared string ends at 65535. Queuing the text still succeeds; the check
    // comes when the table is written.
    x.AddString(3, 1, std::string(70000, 'y'));
    EXPECT_THROW_MSG(x.WritePreparedStrings(), BiffError,
                     "Shared string at row 3, column 1 takes 70000 bytes, more than the limit of "
                     "65535");
  });
  // Not even the valid first string may be written: the lengths have to be checked before the
  // first byte of the table goes out.
  EXPECT_TRUE(bytes.empty()) << ToHex(bytes);
}

} // namespace
} // namespace tabulon
