// The round trip .xls -> our .xlsx -> openpyxl gives the values LibreOffice reads from the
// .xls itself (its own conversion to CSV, every sheet, in one soffice call); and SaveAs
// 56 writes an .xls through LibreOffice that reads back with the same cells.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "spreadsheet/io/io_test_util.h"
#include "spreadsheet/io/workbook_dump.h"
#include "spreadsheet/ops/calc.h"

namespace tabulon::spreadsheet::io {
namespace {

namespace fs = std::filesystem;
using test::Quote;
using test::TempDir;

// Checks the .xls support against LibreOffice itself, run as the external program soffice. In the
// first test each .xls file goes two ways: through our reader, a recalculation and an .xlsx, and
// through soffice into CSV. A tab-separated job list pairs the two results for a Python script,
// whose output must be empty but for a newline. The second test saves an .xls through soffice and
// compares the cell values from before the save with those of the reopened file. The last hides
// soffice by changing PATH and checks the error. Tests that need the tools are skipped where these
// are missing.
bool HaveTools() {
  return (std::system("command -v soffice >/dev/null 2>&1") == 0) &&
         std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") == 0;
}

// The files compared: the fixtures and corpus files of the 97-2003 application with
// formulas, shared formulas, dates, names, styles, merges and several sheets.
std::vector<std::string> ComparedFiles() {
  std::vector<std::string> files = {
      std::string(TABULON_SOURCE_DIR) + "/tests/fixtures/io/xls/template.xls",
      std::string(TABULON_SOURCE_DIR) + "/tests/fixtures/io/xls/xlwt_cells.xls"};
  const fs::path corpus = TABULON_CORPUS_DIR;
  for (const char* name :
       {"poi/spreadsheet/SimpleWithFormula.xls", "poi/spreadsheet/SimpleMultiCell.xls",
        "poi/spreadsheet/testArraysAndTables.xls", "poi/spreadsheet/testNames.xls",
        "poi/spreadsheet/WithHyperlink.xls", "poi/spreadsheet/DateFormats.xls",
        "poi/spreadsheet/externalFunctionExample.xls", "poi/spreadsheet/44891.xls",

        "calamine/xls_formula.xls", "calamine/date.xls", "calamine/sst_continue.xls",
        "calamine/merge_cells.xls", "calamine/issues.xls", "calamine/any_sheets.xls"}) {
    // A corpus file that is absent is left out silently, so without a corpus the comparison still
    // runs on the two fixtures.
    if (fs::exists(corpus / name)) {
      files.push_back((corpus / name).string());
    }
  }
  // The walk also meets the files named above, so a file can be in the list twice; the numbered
  // base names of the test keep such copies apart.
  if (std::getenv("TABULON_XLS_COMPARE_ALL") && fs::is_directory(corpus)) {
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
      if (entry.path().extension() == ".xls") {
        files.push_back(entry.path().string());
      }
    }
  }
  return files;
}

TEST(XlsLibreOfficeTest, OurXlsxHoldsTheValuesLibreOfficeReadsFromTheXls) {
  if (!HaveTools()) {
    GTEST_SKIP() << "LibreOffice (soffice) or /usr/bin/python3 with openpyxl is not installed";
  }
  TempDir dir;
  std::ofstream jobs(dir.File("jobs.tsv"));
  std::vector<std::string> inputs;
  int n = 0;
  for (const std::string& file : ComparedFiles()) {
    std::unique_ptr<model::Workbook> book;
    try {
      book = OpenWorkbook(file);
    } catch (const FileError&) {
      continue; // what the reader refuses is the corpus test's matter
    }
    // The number rises only for files that opened, and it keeps equal file names from different
    // folders from overwriting each other: the first two become f0 and f1.
    std::string base = "f" + std::to_string(n++);
    ops::CalculateWorkbook(*book); // what the file's writer left uncalculated
    SaveWorkbook(*book, dir.File(base + ".xlsx"), 51);
    // soffice derives its CSV names from the input's name, so the copy must carry the same base as
    // the csv/ prefix in the job list.
    fs::copy_file(file, dir.File(base + ".xls"));
    inputs.push_back(dir.File(base + ".xls"));
    jobs << fs::path(file).filename().string() << "\t" << dir.File(base + ".xlsx") << "\t"
         << dir.File("csv/" + base) << "\n";
  }
  // Closing flushes the buffered lines; otherwise the script, a separate process, could read a
  // list that is cut short.
  jobs.close();
  // The cd makes the relative --outdir csv land where the job list expects it. A profile inside
  // the temporary directory keeps the run apart from a LibreOffice the user has open. The closing
  // -1 of the filter options asks for every sheet.
  std::string command = "cd " + Quote(dir.Path().string()) +
                        " && soffice -env:UserInstallation=file://" + dir.File("profile") +
                        " --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,"
                        "1033,false,true,false,false,false,-1' --outdir csv";
  for (const std::string& input : inputs) {
    command += " " + Quote(input);
  }
  command += " >" + Quote(dir.File("soffice.log")) + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << test::ReadFileBytes(dir.File("soffice.log"));
  std::string compare =
      "/usr/bin/python3 " +
      Quote(std::string(TABULON_SOURCE_DIR) + "/tests/spreadsheet/io/xls_compare_csv.py") + " " +
      Quote(dir.File("jobs.tsv")) + " >" + Quote(dir.File("diff.txt")) + " 2>&1";
  ASSERT_EQ(std::system(compare.c_str()), 0) << test::ReadFileBytes(dir.File("diff.txt"));
  // Error output goes to the same file, so even a Python warning fails the test although the
  // script exits with 0.
  EXPECT_EQ(test::ReadFileBytes(dir.File("diff.txt")), "\n");
}

// The cells' values of a dump (a formula's result), without formats and layout, which
// LibreOffice writes in its own way (a format's escapes, TRUE as a formula).
std::string CellValues(const std::string& dump) {
  std::istringstream in(dump);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    // Sheet lines are kept, so a cell that ends up on another sheet still makes a difference.
    if (line.rfind("sheet ", 0) == 0) {
      out += line + "\n";
      continue;
    }
    // The search runs from the end because a text value may itself contain " [".
    std::size_t format = line.rfind(" [");
    // Cell lines have a capital column letter after two spaces; the view, row, col and merge lines
    // begin in lower case and drop out here.
    if (line.size() < 4 || line[0] != ' ' || !std::isupper(static_cast<unsigned char>(line[2])) ||
        format == std::string::npos || line.find(" blank [") != std::string::npos) {
      continue;
    }
    // For "  A1 123 [General]" the space is at 4 and the format at 8, so the value is the 3
    // characters from 5: "123".
    std::size_t space = line.find(' ', 2);
    std::string value = line.substr(space + 1, format - space - 1);
    if (value.rfind("formula ", 0) == 0) {
      // Keeps what follows the first " = ": "formula =A2*2 = 0.2" becomes "0.2".
      value = value.substr(value.find(" = ") + 3);
    }
    out += line.substr(2, space - 2) + " " + value + "\n";
  }
  return out;
}

TEST(XlsLibreOfficeTest, SaveAsXlsWritesThroughLibreOffice) {
  if (!(std::system("command -v soffice >/dev/null 2>&1") == 0)) {
    GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  }
  TempDir dir;
  auto book =
      OpenWorkbook(std::string(TABULON_SOURCE_DIR) + "/tests/fixtures/io/xls/xlwt_cells.xls");
  ops::CalculateWorkbook(*book);
  std::string before = CellValues(test::DumpWorkbook(*book));
  std::string out = dir.File("report.xls");
  SaveWorkbook(*book, out, 56);
  // Saving also moves the open book to its new file: format, path and name follow the target.
  EXPECT_EQ(book->FileFormat(), 56);
  EXPECT_EQ(book->Path(), out);
  EXPECT_EQ(book->Name(), "report.xls");
  auto reread = OpenWorkbook(out);
  EXPECT_EQ(reread->FileFormat(), 56);
  EXPECT_EQ(CellValues(test::DumpWorkbook(*reread)), before);
  // Only the target is left: no partial file, no profile.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"report.xls"});
}

TEST(XlsLibreOfficeTest, WithoutLibreOfficeTheErrorSaysWhatToInstall) {
  TempDir dir;
  auto book = NewBlankWorkbook("Book1");
  const char* path = std::getenv("PATH");
  // A copy is needed, as setenv may invalidate the pointer that getenv returned.
  const std::string saved = path ? path : "";
  ::setenv("PATH", dir.Path().c_str(), 1);
  for (const auto& [format, ext] :
       std::vector<std::pair<int, std::string>>{{56, "xls"}, {57, "pdf"}, {60, "ods"}}) {
    try {
      SaveWorkbook(*book, dir.File("out." + ext), format);
      ADD_FAILURE() << "no error for " << format;
    } catch (const FileError& e) {
      EXPECT_EQ(std::string(e.what()), "SaveAs: writing ." + ext +
                                           " needs LibreOffice: install libreoffice-calc-nogui "
                                           "(soffice is not on the PATH)");
    }
    EXPECT_FALSE(fs::exists(dir.File("out." + ext)));
  }
  ::setenv("PATH", saved.c_str(), 1);
}

} // namespace
} // namespace tabulon::spreadsheet::io
