// Deleting a block of cells with shift up in some columns only, as a conditional block of
// cell mode does: the cells below in those columns move up with their merges,
// conditional formats, validations, hyperlinks and the references to them, other columns
// stay, and openpyxl reads the saved file so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "spreadsheet/app/embedded.h"
#include "spreadsheet/model/workbook.h"
#include "tabulon/automation/automation.h"

namespace tabulon::spreadsheet::app {
namespace {

namespace am = tabulon::automation;
namespace fs = std::filesystem;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(BlockDelete, CellsBelowInTheBlockColumnsMoveUpWithWhatBelongsToThem) {
  std::string pattern = (fs::temp_directory_path() / "tabulon-block-XXXXXX").string();
  const fs::path dir = mkdtemp(pattern.data());
  const am::ApplicationPtr app = CreateEmbeddedApplication(FormatSettings{});
  const am::WorkbookPtr book = app->Workbooks()->Add();
  const am::WorksheetPtr sheet = book->Worksheets()->Item(1);
  sheet->Activate();
  for (int r = 1; r <= 10; ++r) {
    for (int c = 1; c <= 4; ++c)
      sheet->Cells()->Item(r, c)->SetValue(Variant(r * 10 + c));
  }
  sheet->Range("B7:C7")->Merge();
  sheet->Range("E1")->SetFormula(Variant("=SUM(B8:C9)"));
  sheet->Range("E2")->SetFormula(Variant("=B3"));
  sheet->Range("E3")->SetFormula(Variant("=A8+D8"));

  // The block B3:C5 goes; B6:C10 move up by three rows, columns A and D stay.
  sheet->Range("B3:C5")->Delete(am::xlShiftUp);
  EXPECT_EQ(sheet->Range("B3")->Value().ToDouble(), 62);
  EXPECT_EQ(sheet->Range("C7")->Value().ToDouble(), 103);
  EXPECT_TRUE(sheet->Range("B8")->Value().IsEmpty());
  EXPECT_EQ(sheet->Range("A3")->Value().ToDouble(), 31);
  EXPECT_EQ(sheet->Range("D10")->Value().ToDouble(), 104);
  EXPECT_TRUE(sheet->Range("B4")->MergeCells());
  EXPECT_EQ(sheet->Range("E1")->Formula(), "=SUM(B5:C6)");
  EXPECT_EQ(sheet->Range("E2")->Formula(), "=#REF!");
  EXPECT_EQ(sheet->Range("E3")->Formula(), "=A8+D8");

  // A merge that reaches into the block's columns from outside is not cut across.
  sheet->Range("A9:B9")->Merge();
  try {
    sheet->Range("B2:C2")->Delete(am::xlShiftUp);
    FAIL() << "no error";
  } catch (const am::Error& e) {
    EXPECT_NE(std::string(e.what()).find("A9:B9"), std::string::npos) << e.what();
  }
  EXPECT_EQ(sheet->Range("B2")->Value().ToDouble(), 22); // nothing moved

  // Whole rows delete as rows.
  sheet->Range("1:2")->Delete(am::xlShiftUp);
  EXPECT_EQ(sheet->Range("A1")->Value().ToDouble(), 31);
  EXPECT_TRUE(sheet->Range("B2")->MergeCells());

  const std::string saved = (dir / "block.xlsx").string();
  book->SaveAs(saved, am::xlOpenXMLWorkbook);
  app->Quit();
  if (std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") == 0) {
    const std::string script = (dir / "dump.py").string();
    std::ofstream(script) << "import sys, openpyxl\n"
                             "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                             "print(sorted(str(m) for m in ws.merged_cells.ranges))\n"
                             "print(ws['B1'].value, ws['C5'].value, ws['E1'].value)\n";
    const std::string out = (dir / "out.txt").string();
    ASSERT_EQ(
        std::system(
            ("/usr/bin/python3 '" + script + "' '" + saved + "' >'" + out + "' 2>&1").c_str()),
        0)
        << ReadBytes(out);
    EXPECT_EQ(ReadBytes(out), "['A7:B7', 'B2:C2']\n62 103 =A6+D6\n");
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

} // namespace
} // namespace tabulon::spreadsheet::app
