// The values that saved workbooks store for their formulas: what the evaluator computes
// must be what LibreOffice computes when it recalculates the same file, and a formula
// beyond the evaluator is stored without a value (the workbook asks the reading
// application to recalculate) while a true error keeps its error. LibreOffice and
// openpyxl are the independent readers; their checks skip where they are missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "spreadsheet/app/embedded.h"
#include "spreadsheet/io/io_test_util.h"
#include "spreadsheet/io/package.h"
#include "tabulon/automation/automation.h"

namespace tabulon::spreadsheet::app {
namespace {

namespace am = tabulon::automation;
namespace fs = std::filesystem;

using io::test::ReadFileBytes;
using io::test::TempDir;

std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

// The <c> element of the first cell of a row in a sheet's XML, or "" when there is none.
std::string FirstCellXml(const std::string& sheetXml, int row) {
  const std::size_t rowAt = sheetXml.find("<row r=\"" + std::to_string(row) + "\"");
  const std::size_t at = rowAt == std::string::npos ? rowAt : sheetXml.find("<c", rowAt);
  if (at == std::string::npos)
    return {};
  const std::size_t close = sheetXml.find("</c>", at);
  const std::size_t empty = sheetXml.find("/>", at);
  const std::size_t end = std::min(close == std::string::npos ? close : close + 4,
                                   empty == std::string::npos ? empty : empty + 2);
  return sheetXml.substr(at, end - at);
}

TEST(FormulaValuesTest, FormulasBeyondTheEvaluatorAreSavedWithoutAValue) {
  TempDir dir;
  am::ApplicationPtr app = CreateEmbeddedApplication(FormatSettings{});
  am::WorkbookPtr book = app->Workbooks()->Add();
  am::WorksheetPtr sheet = book->Worksheets()->Item(1);
  const char* const formulas[] = {
      "=NOSUCHFUNC(1)",             // A1: unknown to this engine
      "=A1*2",                      // A2: reads an unknown value
      "=1/0",                       // A3: a true error
      "=_xlfn.CONCAT(\"a\",\"b\")", // A4: a newer function as files spell it
      "=CONCAT(1,2)",               // A5: the same, typed without the prefix
      "=IFERROR(NOSUCHFUNC(),0)",   // A6: unknown, whatever IFERROR would make of #NAME?
  };
  for (int i = 0; i < 6; ++i)
    sheet->Cells()->Item(i + 1, 1)->SetFormula(Variant(std::string(formulas[i])));
  EXPECT_EQ(sheet->Cells()->Item(1, 1)->Text(), "");
  EXPECT_EQ(sheet->Cells()->Item(3, 1)->Text(), "#DIV/0!");
  EXPECT_EQ(sheet->Cells()->Item(5, 1)->Formula(), "=CONCAT(1,2)");
  const std::string path = dir.File("values.xlsx");
  book->SaveAs(path, 51);

  const std::string xml = io::Package::FromFile(path).ReadPart("xl/worksheets/sheet1.xml");
  const struct {
    int Row;
    const char* Formula; // the <f> element's text
    const char* Value;   // the <v> element's text, or null for none
  } expected[] = {
      {1, "NOSUCHFUNC(1)", nullptr},  {2, "A1*2", nullptr},
      {3, "1/0", "#DIV/0!"},          {4, "_xlfn.CONCAT(\"a\",\"b\")", "ab"},
      {5, "_xlfn.CONCAT(1,2)", "12"}, {6, "IFERROR(NOSUCHFUNC(),0)", nullptr},
  };
  for (const auto& e : expected) {
    const std::string cell = FirstCellXml(xml, e.Row);
    ASSERT_FALSE(cell.empty()) << e.Row << " in " << xml;
    EXPECT_NE(cell.find(std::string("<f>") + e.Formula + "</f>"), std::string::npos) << cell;
    if (e.Value) {
      EXPECT_NE(cell.find(std::string("<v>") + e.Value + "</v>"), std::string::npos) << cell;
    } else {
      EXPECT_EQ(cell.find("<v>"), std::string::npos) << cell;
      EXPECT_EQ(cell.find(" t=\""), std::string::npos) << cell;
    }
  }

  if (std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "/usr/bin/python3 with openpyxl is not installed";
  // openpyxl reads each formula, and as stored values nothing where none was stored.
  std::ofstream(dir.File("read.py")) << R"PY(
import sys, openpyxl
formulas = openpyxl.load_workbook(sys.argv[1]).active
values = openpyxl.load_workbook(sys.argv[1], data_only=True).active
for row in range(1, 7):
    print("%s %r" % (formulas.cell(row, 1).value, values.cell(row, 1).value))
)PY";
  const std::string out = dir.File("read.txt");
  ASSERT_EQ(std::system(("/usr/bin/python3 " + Quote(dir.File("read.py")) + " " + Quote(path) +
                         " >" + Quote(out) + " 2>&1")
                            .c_str()),
            0)
      << ReadFileBytes(out);
  EXPECT_EQ(ReadFileBytes(out), "=NOSUCHFUNC(1) None\n"
                                "=A1*2 None\n"
                                "=1/0 '#DIV/0!'\n"
                                "=_xlfn.CONCAT(\"a\",\"b\") 'ab'\n"
                                "=_xlfn.CONCAT(1,2) '12'\n"
                                "=IFERROR(NOSUCHFUNC(),0) None\n");
}

// Formulas of report templates over a small table (A1:A5 numbers, B1:B5 names, C1:C5
// dates) and two more sheets (A1 is 100 and 1000): one per row of column E. Left out
// where LibreOffice 7.4 differs from the spreadsheet application: XLOOKUP, which it does
// not know, WEEKNUM at the end of a year (it answers 1 for 2024-12-31 where the
// application counts week 53), and numeric texts typed as arguments of MEDIAN and STDEV,
// which it refuses where the application counts them; the evaluator's tests hold those.
const char* const kFormulas[] = {
    "=HYPERLINK(\"http://example.org\",\"site\")",
    "=HYPERLINK(\"http://example.org\")",
    "=_xlfn.CONCAT(B1:B3,\"-\",A1)",
    "=_xlfn.TEXTJOIN(\", \",TRUE,B1:B5)",
    "=_xlfn.TEXTJOIN(\"-\",FALSE,A1,G1,A2)",
    "=_xlfn.IFS(A1>1,\"a\",A2>1,\"b\")",
    "=_xlfn.IFS(A1>9,1)",
    "=_xlfn.SWITCH(A3,1,\"one\",3,\"three\",\"other\")",
    "=_xlfn.SWITCH(A4,1,\"one\",3,\"three\",\"other\")",
    "=_xlfn.MAXIFS(A1:A5,B1:B5,\"a*\")",
    "=_xlfn.MINIFS(A1:A5,B1:B5,\"<>apple\")",
    "=AVERAGEIFS(A1:A5,A1:A5,\">1\",A1:A5,\"<5\")",
    "=EDATE(C1,1)",
    "=EDATE(C2,-1)",
    "=EOMONTH(C1,0)",
    "=EOMONTH(C1,-13)",
    "=EOMONTH(C3,1)",
    "=NETWORKDAYS(C4,C5)",
    "=NETWORKDAYS(C4,C5,C4)",
    "=NETWORKDAYS(C5,C4)",
    "=WEEKNUM(C1)",
    "=WEEKNUM(C1,2)",
    "=_xlfn.ISOWEEKNUM(C1)",
    "=_xlfn.ISOWEEKNUM(C4)",
    "=DATEDIF(C2,C1,\"Y\")",
    "=DATEDIF(C2,C1,\"M\")",
    "=DATEDIF(C2,C1,\"D\")",
    "=DATEDIF(C2,C1,\"YM\")",
    "=DATEDIF(C2,C1,\"YD\")",
    "=DATEDIF(C2,C1,\"MD\")",
    "=DATEDIF(C1,C2,\"D\")",
    "=LARGE(A1:A5,2)",
    "=LARGE(A1:A5,1.5)", // the position's fraction is cut off
    "=SMALL(A1:A5,2)",
    "=LARGE(A1:A5,6)",
    "=RANK(3,A1:A5)",
    "=RANK(3,A1:A5,1)",
    "=_xlfn.RANK.EQ(5,A1:A5)",
    "=RANK(9,A1:A5)",
    "=MEDIAN(A1:A4)",
    "=MEDIAN(A1:A5,100)",
    "=STDEV(A1:A5)",
    "=_xlfn.STDEV.S(A1:A5)",
    "=VAR(A1:A5)",
    "=_xlfn.VAR.S(A1:A4)",
    "=LOG10(1000)",
    "=FIXED(1234.567)",
    "=FIXED(1234.567,1,TRUE)",
    "=FIXED(1234.567,-2)",
    "=DATEVALUE(\"2024-01-15\")",
    "=DATEVALUE(\"1/15/2024\")",
    "=TIMEVALUE(\"18:00\")",
    "=TIMEVALUE(\"6:30 PM\")",
    "=INDIRECT(\"A3\")",
    "=INDIRECT(\"B\"&A2)",
    "=INDIRECT(\"Second!A1\")",
    "=INDIRECT(\"R2C1\",FALSE)",
    "=SUM(INDIRECT(\"A1:A5\"))",
    "=OFFSET(A1,2,0)",
    "=SUM(OFFSET(A1,1,0,3,1))",
    "=SUM(OFFSET(Second!A1,0,0,1,1))",
    "=SUM(Sheet1:Third!A1)",
    "=SUM(Second:Third!A1)",
    "=1/0",
    "=DATEVALUE(\"10:30\")",
    "=DATEVALUE(\"15-Jan-2024\")",
    "=DATEVALUE(\"January 15, 2024\")",
    "=DATEVALUE(\"Jan 2024\")",
    "=\"2024-01-15\"+1",
    "=HYPERLINK(1/0,\"x\")",
    "=HYPERLINK(\"x\",A9)",
    "=RANK(2,A1:A6)",
    "=_xlfn.SWITCH(G1,0,\"zero\",\"other\")",
    "=_xlfn.TEXTJOIN(B1:B2,TRUE,A1:A4)",
    "=NETWORKDAYS(C2,C1,C1:C5)",
    "=EDATE(C3,1)",
    "=EDATE(C3,13)",
    "=SUM(OFFSET(A5,0,0,-3,1))",
    "=SUM(OFFSET(A1,0,0,2,-1))",
    "=INDIRECT(\"R[-1]C[-4]\",FALSE)",
    "=DATEDIF(C3,C4,\"MD\")",
    "=DATEDIF(C3,C4,\"YD\")",
    "=FIXED(-1234.5,0)",
    "=FIXED(0.5,0)",
    "=LARGE({3,1,2},1)",
    "=_xlfn.MAXIFS(A1:A5,C1:C5,\">\"&C1)",
    "=AVERAGEIFS(A1:A5,B1:B5,\"*e*\",A1:A5,\"<>3\")",
    "=_xlfn.IFS(B1=\"APPLE\",\"same\")",
    "=WEEKNUM(C3,11)",
    "=WEEKNUM(C2,21)",
    "=_xlfn.ISOWEEKNUM(C5)",
    "=TIMEVALUE(\"1/15/2024 6:00\")",
    "=_xlfn.CONCAT(A1:B2)",
    "=_xlfn.IFNA(_xlfn.SWITCH(9,1,2),\"none\")",
    "=EOMONTH(C2,-1)",
    "=INDIRECT(\"Second!A1:A1\")+INDIRECT(\"'Third'!A1\")",
    "=SUM(Sheet1:Second!A1:A2)",
    "=COUNT(Sheet1:Third!A1:A5)",
    // Beyond the evaluator: stored without a value, which LibreOffice computes.
    "=ROMAN(4)",
};

bool HaveSoffice() {
  return std::system("command -v soffice >/dev/null 2>&1") == 0;
}

// A LibreOffice profile whose Open XML loading recalculates (mode 0) or never does (1).
void WriteProfile(const std::string& folder, int recalcMode) {
  fs::create_directories(folder + "/user");
  std::ofstream(folder + "/user/registrymodifications.xcu")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
         "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
         "<item oor:path=\"/org.openoffice.Office.Calc/Formula/Load\">"
         "<prop oor:name=\"OOXMLRecalcMode\" oor:op=\"fuse\"><value>"
      << recalcMode << "</value></prop></item>\n</oor:items>\n";
}

// The first sheet as LibreOffice shows it after opening the file with that profile.
std::vector<std::string> LibreOfficeRows(const TempDir& dir, const std::string& path,
                                         const std::string& name, int recalcMode) {
  const std::string profile = dir.File("profile-" + name);
  WriteProfile(profile, recalcMode);
  const std::string outdir = dir.File("csv-" + name);
  const std::string log = dir.File(name + ".log");
  const std::string command = "cd " + Quote(dir.File("")) +
                              " && soffice -env:UserInstallation=file://" + profile +
                              " --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,"
                              "1,,1033,false,true,false,false,false,-1' --outdir " +
                              Quote(outdir) + " " + Quote(path) + " >" + Quote(log) + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadFileBytes(log);
  std::vector<std::string> rows;
  std::stringstream lines(
      ReadFileBytes(outdir + "/" + fs::path(path).stem().string() + "-Sheet1.csv"));
  for (std::string line; std::getline(lines, line);)
    rows.push_back(line);
  return rows;
}

TEST(FormulaValuesTest, CachedValuesAgreeWithLibreOfficeRecalculation) {
  if (!HaveSoffice())
    GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  TempDir dir;
  am::ApplicationPtr app = CreateEmbeddedApplication(FormatSettings{});
  am::WorkbookPtr book = app->Workbooks()->Add();
  am::WorksheetPtr sheet = book->Worksheets()->Item(1);
  am::WorksheetPtr second = book->Worksheets()->Add();
  second->SetName("Second");
  am::WorksheetPtr third = book->Worksheets()->Add();
  third->SetName("Third");
  second->Cells()->Item(1, 1)->SetValue(Variant(100.0));
  third->Cells()->Item(1, 1)->SetValue(Variant(1000.0));
  const char* const names[] = {"apple", "Banana", "cherry", "apple pie", "date"};
  // 2024-01-15, 2020-02-20, 2024-01-31, 2024-03-01 (a Friday), 2024-12-31
  const double dates[] = {45306, 43881, 45322, 45352, 45657};
  for (int r = 1; r <= 5; ++r) {
    sheet->Cells()->Item(r, 1)->SetValue(Variant(static_cast<double>(r)));
    sheet->Cells()->Item(r, 2)->SetValue(Variant(std::string(names[r - 1])));
    sheet->Cells()->Item(r, 3)->SetValue(Variant(dates[r - 1]));
  }
  int row = 1;
  for (const char* formula : kFormulas)
    sheet->Cells()->Item(row++, 5)->SetFormula(Variant(std::string(formula)));
  const std::string path = dir.File("formulas.xlsx");
  book->SaveAs(path, 51);

  // The same file shown with the values we stored, and recalculated by LibreOffice.
  const std::vector<std::string> stored = LibreOfficeRows(dir, path, "stored", 1);
  const std::vector<std::string> computed = LibreOfficeRows(dir, path, "computed", 0);
  ASSERT_EQ(stored.size(), computed.size());
  ASSERT_GE(stored.size(), std::size(kFormulas));
  for (std::size_t i = 0; i < std::size(kFormulas); ++i)
    EXPECT_EQ(stored[i], computed[i]) << kFormulas[i];
  EXPECT_EQ(stored[std::size(kFormulas) - 1], ",,,,IV");
}

} // namespace
} // namespace tabulon::spreadsheet::app
