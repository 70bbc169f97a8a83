// .xls workbooks written by other programs (LibreOffice, xlwt, the corpus's files of the
// 97-2003 application) read into the model as their golden dumps say; hostile files
// fail with a clear error naming the stream and the record, in bounded time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "spreadsheet/io/io_test_util.h"
#include "spreadsheet/io/package.h"
#include "spreadsheet/io/workbook_io.h"
#include "spreadsheet/io/xls_test_util.h"
#include "support/corpus.h"

namespace tabulon::spreadsheet::io {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string XlsFixture(const std::string& name) {
  return std::string(TABULON_SOURCE_DIR) + "/tests/fixtures/io/xls/" + name;
}

// Each file's dump is kept in tests/fixtures/io/xls/golden/<name>.txt; with
// TABULON_UPDATE_GOLDEN set the dumps are written instead of compared.
void CheckGolden(const std::string& path, const std::string& golden) {
  auto book = OpenWorkbook(path);
  std::string dump = test::XlsDump(*book);
  std::string goldenPath = XlsFixture("golden/" + golden + ".txt");
  if (std::getenv("TABULON_UPDATE_GOLDEN")) {
    fs::create_directories(fs::path(goldenPath).parent_path());
    test::WriteFileBytes(goldenPath, dump);
    return;
  }
  EXPECT_EQ(dump, test::ReadFileBytes(goldenPath)) << path;
}

TEST(XlsReaderTest, FilesOfOtherWritersReadAsTheirGoldenDumps) {
  CheckGolden(XlsFixture("template.xls"), "template");
  CheckGolden(XlsFixture("xlwt_cells.xls"), "xlwt_cells");
}

TEST(XlsReaderTest, CorpusFilesOfTheSpreadsheetApplicationReadAsTheirGoldenDumps) {
  const fs::path corpus = testing::CorpusDir();
  if (!fs::is_directory(corpus)) {
    GTEST_SKIP() << testing::HowToGiveCorpus();
  }
  for (const char* name :
       {"poi/spreadsheet/SimpleWithFormula.xls", "poi/spreadsheet/SimpleMultiCell.xls",
        "poi/spreadsheet/testArraysAndTables.xls", "poi/spreadsheet/WithHyperlink.xls",
        "poi/spreadsheet/SharedFormulaTest.xls", "poi/spreadsheet/DateFormats.xls",
        "poi/spreadsheet/ConditionalFormattingSamples.xls", "poi/spreadsheet/dvEmpty.xls",
        "poi/spreadsheet/dg-text.xls", "poi/spreadsheet/SimpleWithImages.xls",
        "poi/spreadsheet/testNames.xls", "poi/spreadsheet/externalFunctionExample.xls",
        "calamine/xls_formula.xls", "calamine/picture.xls",
        // FORMULA records numbered as in BIFF4; shared formulas whose SHRFMLA record
        // follows a cell other than its range's first
        "poi/spreadsheet/WrongFormulaRecordType.xls", "poi/spreadsheet/ex47747-sharedFormula.xls",
        // references into other workbooks
        "poi/spreadsheet/27364.xls", "poi/spreadsheet/multibookFormulaA.xls"}) {
    if (!fs::exists(corpus / name)) {
      ADD_FAILURE() << "missing from the corpus: " << name;
      continue;
    }
    CheckGolden((corpus / name).string(), fs::path(name).stem().string());
  }
}

// A reference into another workbook keeps its formula ("[1]Sheet1!$A$1"), and the
// workbook it names is an external link of the saved package, as in a workbook of today.
TEST(XlsReaderTest, ReferencesIntoOtherWorkbooksBecomeExternalLinks) {
  const fs::path file = testing::CorpusDir() / "poi/spreadsheet/27364.xls";
  if (!fs::exists(file)) {
    GTEST_SKIP() << testing::HowToGiveCorpus();
  }
  auto book = OpenWorkbook(file.string());
  TempDir dir;
  const std::string saved = dir.File("links.xlsx");
  SaveWorkbook(*book, saved, std::nullopt);
  const Package package = Package::FromFile(saved);
  ASSERT_TRUE(package.HasPart("xl/externalLinks/externalLink1.xml"));
  EXPECT_NE(package.ReadPart("xl/externalLinks/externalLink1.xml")
                .find("<sheetNames><sheetName val=\"Sheet1\"/><sheetName val=\"Sheet2\"/>"),
            std::string::npos);
  const std::vector<Relationship> links =
      package.Relationships("xl/externalLinks/externalLink1.xml");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].Target, "link_sub.xls");
  EXPECT_TRUE(links[0].External);
  EXPECT_NE(package.ReadPart("xl/workbook.xml").find("<externalReferences>"), std::string::npos);
  auto reopened = OpenWorkbook(saved);
  EXPECT_NE(test::XlsDump(*reopened).find("A1 formula =[1]Sheet1!$A$1 = 100"), std::string::npos);
}

TEST(XlsReaderTest, RichTextRunsBecomeRunsOfTheSharedString) {
  auto book = OpenWorkbook(XlsFixture("xlwt_cells.xls"));
  auto* file = static_cast<SheetPackage*>(book->Sheet(0).FileData().get());
  auto* package = dynamic_cast<WorkbookPackage*>(book->FileData().get());
  ASSERT_TRUE(file && package);
  auto extra = file->Extras.find({8, 1});
  ASSERT_NE(extra, file->Extras.end());
  ASSERT_GE(extra->second.RichIndex, 0);
  EXPECT_EQ(package->RichTexts[static_cast<std::size_t>(extra->second.RichIndex)],
            "<r><t xml:space=\"preserve\">plain and </t></r><r><rPr><rFont val=\"Arial\"/><b/>"
            "<sz val=\"10\"/></rPr><t xml:space=\"preserve\">bold</t></r><r><rPr><rFont "
            "val=\"Arial\"/><sz val=\"10\"/></rPr><t xml:space=\"preserve\"> again</t></r>");
}

// A developer's look at one file: TABULON_XLS_DUMP=<path> prints its dump.
TEST(XlsReaderTest, DumpOfTheFileInTheEnvironment) {
  const char* path = std::getenv("TABULON_XLS_DUMP");
  if (!path) {
    GTEST_SKIP() << "set TABULON_XLS_DUMP to a file to see its dump";
  }
  auto book = OpenWorkbook(path);
  if (!std::getenv("TABULON_XLS_OPEN_ONLY")) { // for profiling the reader alone
    std::cout << test::XlsDump(*book);
  }
}

} // namespace
} // namespace tabulon::spreadsheet::io
