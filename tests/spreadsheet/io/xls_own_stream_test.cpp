// The streams TExcelFile writes open in the embedded application with everything they
// hold: a shared-string table that goes on in CONTINUE records, formulas with their
// cached results, and every other record kind the writer has.
#include <gtest/gtest.h>

#include "spreadsheet/app/embedded.h"
#include "spreadsheet/io/io_test_util.h"
#include "tabulon/automation/automation.h"
#include "tabulon/biff/excel_file.h"

namespace tabulon::spreadsheet::io {
namespace {

using test::TempDir;

// Writes one workbook through TExcelFile, closes it when the inner block ends, and only then opens
// the same path in the embedded application. The cells are checked through the automation objects,
// so the stream must be readable as well as written. The second test feeds the reader a hand-made
// stream with a misplaced record.
TEST(XlsOwnStreamTest, EveryRecordKindOpensThroughWorkbooksOpen) {
  TempDir dir;
  std::string path = dir.File("all.xls");
  {
    TExcelFile file(1251);
    ASSERT_TRUE(file.OpenFile(path));
    const std::uint8_t codePage[] = {0x42, 0x00, 0x02, 0x00, 0xE3, 0x04}; // CODEPAGE 1251
    file.WriteBytesDirect(codePage);
    file.WriteFont("Arial", 200);
    file.WriteFormatCount(2);
    file.WriteFormat("General");
    file.WriteFormat("0.00");
    file.WriteColWidth(1, 2, 20);
    file.WriteInt(1, 1, 7);
    file.WriteFloat(1, 2, 2.5);
    file.WriteString(2, 1, "Привет");
    file.WriteFormula(3, 1, "=A1*2+B1");
    file.WriteFormula(3, 2, "=SUM(A1:B1)");
    file.WriteFormula(4, 1, "=IF(A1>5,\"big\",\"small\")");
    // The texts total over 200,000 characters, more than a record's 16-bit length can count, so
    // the table must be split. AddString counts rows and columns from 0, unlike the Write calls
    // above: i = 817 goes in as (91, 7) and is read below as cell(92, 8).
    for (int i = 0; i < 10000; ++i) {
      file.AddString(10 + i / 10, i % 10, "shared text number " + std::to_string(i));
    }
    file.WritePreparedStrings();
    file.CloseFile();
  }
  automation::ApplicationPtr app = app::CreateEmbeddedApplication(FormatSettings{});
  automation::WorkbookPtr book = app->Workbooks()->Open(path);
  automation::WorksheetPtr sheet = book->Worksheets()->Item(1);
  auto cell = [&](int row, int col) { return sheet->Cells()->Item(row, col); };
  EXPECT_EQ(cell(1, 1)->Value(), Variant(7.0));
  EXPECT_EQ(cell(1, 2)->Value(), Variant(2.5));
  EXPECT_EQ(cell(2, 1)->Value(), Variant(std::string("Привет")));
  EXPECT_EQ(cell(3, 1)->Formula(), "=A1*2+B1");
  EXPECT_EQ(cell(3, 2)->Formula(), "=SUM(A1:B1)");
  EXPECT_EQ(cell(3, 2)->Value(), Variant(9.5));
  EXPECT_EQ(cell(4, 1)->Formula(), "=IF(A1>5,\"big\",\"small\")");
  EXPECT_EQ(cell(4, 1)->Value(), Variant(std::string("big")));
  for (int i : {0, 1, 817, 818, 5000, 9999}) {
    EXPECT_EQ(cell(11 + i / 10, 1 + i % 10)->Value(),
              Variant("shared text number " + std::to_string(i)))
        << i;
  }
}

TEST(XlsOwnStreamTest, ContinueWithoutARecordBeforeItIsAnError) {
  TempDir dir;
  std::string path = dir.File("bad.xls");
  // The BOF record takes 4 bytes of header and 4 of body, which puts the CONTINUE at offset 8; a
  // BOF does not count as a record to continue. The explicit length 17 is needed because the bytes
  // contain zeros, at which a plain C string would end.
  test::WriteFileBytes(path, std::string("\x09\x08\x04\x00\x02\x00\x10\x00"
                                         "\x3C\x00\x01\x00\x00"
                                         "\x0A\x00\x00\x00",
                                         17));
  try {
    OpenWorkbook(path);
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()), path + ": record 0x003C at offset 8 continues no record");
  }
}

} // namespace
} // namespace tabulon::spreadsheet::io
