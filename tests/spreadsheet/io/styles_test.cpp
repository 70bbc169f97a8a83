// Formats between workbooks: a format pasted into another workbook keeps all of itself
// (font, fill, border, alignment, protection, number format), equal formats share one
// record there, and a format that comes back is the original record again.
#include <gtest/gtest.h>

#include "spreadsheet/io/io_test_util.h"
#include "spreadsheet/io/package.h"
#include "spreadsheet/io/workbook_io.h"
#include "spreadsheet/io/xlsx_file_data.h"
#include "spreadsheet/ops/copy_fill.h"

namespace tabulon::spreadsheet::io {
namespace {

using test::TempDir;

constexpr const char* kStyles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\">"
    "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"#,##0.000\"/></numFmts>"
    "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
    "<font><b/><i/><sz val=\"11\"/><color rgb=\"FFC00000\"/><name val=\"Calibri\"/></font>"
    "</fonts>"
    "<fills count=\"3\"><fill><patternFill/></fill><fill><patternFill patternType=\"gray125\"/>"
    "</fill><fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFFFF00\"/></patternFill>"
    "</fill></fills>"
    "<borders count=\"2\"><border><left/><right/><top/><bottom/><diagonal/></border>"
    "<border><left style=\"thin\"/><right style=\"thin\"/><top style=\"thin\"/>"
    "<bottom style=\"thin\"/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
    "</cellStyleXfs>"
    "<cellXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"164\" fontId=\"1\" fillId=\"2\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" "
    "applyFill=\"1\" applyBorder=\"1\" applyAlignment=\"1\" applyProtection=\"1\">"
    "<alignment horizontal=\"center\" wrapText=\"1\"/><protection locked=\"0\"/></xf>"
    "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" "
    "x14ac:extra=\"1\"><x14ac:more/></xf>"
    "</cellXfs></styleSheet>";

// A one-sheet package whose A1 has the full format (xf 1) and A2 a bold font (xf 2).
std::string StyledFile(const TempDir& dir) {
  auto parts = test::MinimalPackage(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<sheetData><row r=\"1\"><c r=\"A1\" s=\"1\"><v>5</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" s=\"2\"><v>6</v></c></row></sheetData></worksheet>");
  for (auto& [name, bytes] : parts) {
    if (name == "xl/_rels/workbook.xml.rels") {
      bytes.insert(bytes.rfind("</Relationships>"),
                   "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/"
                   "officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>");
    }
  }
  parts.emplace_back("xl/styles.xml", kStyles);
  const std::string path = dir.File("styled.xlsx");
  test::WriteZip(path, parts);
  return path;
}

WorkbookPackage& FileOf(model::Workbook& book) {
  return dynamic_cast<WorkbookPackage&>(*book.FileData());
}

TEST(IoStylesTest, AFormatPastedIntoAnotherWorkbookKeepsAllOfItself) {
  TempDir dir;
  auto source = OpenWorkbook(StyledFile(dir));
  model::Worksheet& from = source->Sheet(0);
  const std::uint32_t full = from.StyleAt({1, 1});
  const std::uint32_t bold = from.StyleAt({2, 1});

  // Into a workbook that has no file yet, as the dataset sheet is, fifty rows at once.
  auto scratch = NewBlankWorkbook("Scratch");
  model::Worksheet& mid = scratch->Sheet(0);
  mid.SetNumber({1, 1}, 1);
  ops::CopyCells(from, {1, 1, 1, 1}, mid, {1, 1, 50, 1}, ops::PasteWhat::Formats);
  ops::CopyCells(from, {2, 1, 2, 1}, mid, {1, 2, 50, 2}, ops::PasteWhat::Formats);
  for (int r = 1; r <= 50; ++r) {
    ASSERT_EQ(mid.StyleAt({r, 1}), mid.StyleAt({1, 1})) << r;
    ASSERT_EQ(mid.StyleAt({r, 2}), mid.StyleAt({1, 2})) << r;
  }
  EXPECT_EQ(scratch->Styles().Get(mid.StyleAt({1, 1})).NumberFormat, "#,##0.000");
  EXPECT_TRUE(scratch->Styles().Get(mid.StyleAt({1, 1})).WrapText);

  // Saved, the scratch workbook has one record per format, with everything of it.
  const std::string saved = dir.File("scratch.xlsx");
  SaveWorkbook(*scratch, saved, 51);
  auto reread = OpenWorkbook(saved);
  WorkbookPackage& rereadFile = FileOf(*reread);
  const model::CellStyle& a1 = reread->Styles().Get(reread->Sheet(0).StyleAt({1, 1}));
  const model::CellStyle& b1 = reread->Styles().Get(reread->Sheet(0).StyleAt({1, 2}));
  EXPECT_EQ(rereadFile.FileXfCount, 3u); // the default and the two pasted
  EXPECT_EQ(a1.NumberFormat, "#,##0.000");
  EXPECT_EQ(rereadFile.PortableFormat(a1.FileXf), FileOf(*source).PortableFormat(1));
  EXPECT_EQ(rereadFile.PortableFormat(b1.FileXf), FileOf(*source).PortableFormat(2));
  EXPECT_NE(FileOf(*source).PortableFormat(1).find("<protection locked=\"0\"/>"),
            std::string::npos);
  // What belongs to other namespaces stays in its own file.
  EXPECT_EQ(FileOf(*source).PortableFormat(2).find("x14ac"), std::string::npos);

  // Back in the first workbook the formats are its own records again.
  ops::CopyCells(mid, {1, 1, 3, 2}, from, {5, 1, 7, 2}, ops::PasteWhat::All);
  EXPECT_EQ(from.StyleAt({5, 1}), full);
  EXPECT_EQ(from.StyleAt({7, 2}), bold);
  const std::uint32_t styles = source->Styles().Size();
  ops::CopyCells(reread->Sheet(0), {1, 1, 1, 2}, from, {8, 1, 8, 2}, ops::PasteWhat::Formats);
  EXPECT_EQ(from.StyleAt({8, 1}), full);
  EXPECT_EQ(from.StyleAt({8, 2}), bold);
  EXPECT_EQ(source->Styles().Size(), styles);
}

} // namespace
} // namespace tabulon::spreadsheet::io
