// The file layer as the report engine reaches it, through the object model: a template
// added as a new workbook, filled, saved in both Open XML formats, and a worksheet
// stream opened as the dataset sheet.
#include <gtest/gtest.h>

#include "spreadsheet/app/embedded.h"
#include "spreadsheet/io/io_test_util.h"
#include "spreadsheet/io/package.h"
#include "tabulon/automation/automation.h"

namespace tabulon::spreadsheet::io {
namespace {

using test::Fixture;
using test::TempDir;

TEST(IoThroughAppTest, TemplateAddedFilledAndSaved) {
  TempDir dir;
  automation::ApplicationPtr app = app::CreateEmbeddedApplication(FormatSettings{});
  automation::WorkbookPtr book = app->Workbooks()->Add(Fixture("poi/45431.xlsm"));
  EXPECT_EQ(book->Name(), "45431");
  EXPECT_EQ(book->FileFormat(), 52);
  automation::WorksheetPtr sheet = book->Worksheets()->Item(1);
  sheet->Cells()->Item(1, 1)->SetValue(Variant(std::string("filled")));
  sheet->Cells()->Item(2, 1)->SetValue(Variant(41.5));
  sheet->Cells()->Item(3, 1)->SetFormula("=A2+0.5");
  std::string xlsm = dir.File("report.xlsm");
  book->SaveAs(xlsm, 52);
  EXPECT_EQ(book->FullName(), xlsm);
  EXPECT_TRUE(Package::FromFile(xlsm).HasPart("xl/vbaProject.bin"));
  std::string xlsx = dir.File("report.xlsx");
  book->SaveAs(xlsx, 51);
  EXPECT_FALSE(Package::FromFile(xlsx).HasPart("xl/vbaProject.bin"));

  automation::WorkbookPtr reopened = app->Workbooks()->Open(xlsx);
  automation::WorksheetPtr again = reopened->Worksheets()->Item(1);
  EXPECT_EQ(again->Cells()->Item(1, 1)->Value(), Variant(std::string("filled")));
  EXPECT_EQ(again->Cells()->Item(3, 1)->Value(), Variant(42.0)); // the value computed on save
  EXPECT_EQ(reopened->FileFormat(), 51);
  EXPECT_TRUE(reopened->Saved());
}

TEST(IoThroughAppTest, WorksheetStreamOpensAsTheDatasetSheet) {
  TempDir dir;
  std::string path = dir.File("tabul_1.xls");
  // BOF, CODEPAGE 1251, LABEL "Мир" at A1, NUMBER 2.5 at B1, EOF.
  std::string stream("\x09\x08\x04\x00\x02\x00\x10\x00" "\x42\x00\x02\x00\xE3\x04"
                     "\x04\x00\x0B\x00\x00\x00\x00\x00\x00\x00\x00\x03\xCC\xE8\xF0"
                     "\x03\x00\x0F\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x04\x40"
                     "\x0A\x00\x00\x00",
                     8 + 6 + 15 + 19 + 4);
  test::WriteFileBytes(path, stream);
  automation::ApplicationPtr app = app::CreateEmbeddedApplication(FormatSettings{});
  automation::WorkbookPtr book = app->Workbooks()->Open(path);
  automation::WorksheetPtr sheet = book->Worksheets()->Item(1);
  EXPECT_EQ(book->Worksheets()->Count(), 1);
  EXPECT_EQ(sheet->Cells()->Item(1, 1)->Value(), Variant(std::string("\xD0\x9C\xD0\xB8\xD1\x80")));
  EXPECT_EQ(sheet->Cells()->Item(1, 2)->Value(), Variant(2.5));
}

} // namespace
} // namespace tabulon::spreadsheet::io
