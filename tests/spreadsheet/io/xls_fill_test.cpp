// An .xls template filled end to end: by the command (tabulon fill TEMPLATE.xls -o
// OUT.xlsx, and -o OUT.xls where LibreOffice is installed), by the component with
// TemplateFormatUpgrade, and what an .xls holds that is not read reaching the host as one
// alert (the command's warning).
#include <gtest/gtest.h>

#include <filesystem>

#include "spreadsheet/app/embedded.h"
#include "spreadsheet/io/compound_file.h"
#include "spreadsheet/io/io_test_util.h"
#include "spreadsheet/io/xls_test_util.h"
#include "support/run_program.h"
#include "tabulon/automation/automation.h"
#include "tabulon/report/tabulon.h"
#include <cstdlib>

namespace tabulon::spreadsheet::io {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const std::string kTemplate =
    std::string(TABULON_SOURCE_DIR) + "/tests/fixtures/io/xls/template.xls";

struct Result {
  // Stays -1 when the command could not be started, and is -1 too when a signal ended it, so
  // neither can pass for exit status 0.
  int Status = -1;
  std::string Err;
};

Result RunCli(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TABULON_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string err = dir.File("stderr.txt");
  Result result;
  result.Status = tabulon::testing::RunProgram(argv, "", err);
  result.Err = test::ReadFileBytes(err);
  return result;
}

// What a filled report must show: the tags filled in cells of both sheets, formulas and
// their values, the merge, the picture and the note kept, the DATAPOOL box read and gone.
void CheckReport(const std::string& path) {
  automation::ApplicationPtr app = app::CreateEmbeddedApplication(FormatSettings{});
  automation::WorkbookPtr book = app->Workbooks()->Open(path);
  automation::WorksheetPtr report = book->Worksheets()->Item(1);
  auto cell = [&](int row, int col) { return report->Cells()->Item(row, col); };
  // The template's cell reads "Dear <#NAME>,", and the command was given NAME=Smith.
  EXPECT_EQ(cell(1, 1)->Value(), Variant(std::string("Dear Smith,")));
  EXPECT_EQ(cell(12, 1)->Value(), Variant(std::string("Custom Oslo and Smith")));
  // The formula and its value are checked separately: the range has to cover the filled rows 4 to
  // 8, and the result has to be calculated as well.
  EXPECT_EQ(cell(9, 4)->Formula(), "=SUM(D4:D8)");
  EXPECT_EQ(cell(9, 4)->Value(), Variant(550.5));
  EXPECT_EQ(cell(10, 2)->Formula(), "=Data!B2*2");
  EXPECT_EQ(cell(10, 3)->Value(), Variant(std::string("high")));
  // Text() is the value as the cell's number format shows it, so this line also covers the date
  // format.
  EXPECT_EQ(cell(11, 1)->Text(), "2024-01-01");
  EXPECT_TRUE(cell(1, 1)->MergeCells());
  std::vector<std::string> shapes;
  for (int i = 1; i <= report->Shapes()->Count(); ++i) {
    shapes.push_back(report->Shapes()->Item(i)->Name());
  }
  // The template starts with three shapes, as the last test counts. The exact list shows that two
  // are left, in this order.
  EXPECT_EQ(shapes, (std::vector<std::string>{"Image 1", "Note"}));
  EXPECT_EQ(book->Worksheets()->Item(2)->Cells()->Item(3, 1)->Value(),
            Variant(std::string("Smith again")));
}

TEST(XlsFillTest, TheCommandFillsAnXlsTemplate) {
  TempDir dir;
  std::string out = dir.File("report.xlsx");
  Result r =
      RunCli(dir, {"fill", kTemplate, "-o", out, "--set", "NAME=Smith", "--set", "CITY=Oslo"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  // An .xlsx is a zip archive, and those begin with "PK".
  EXPECT_EQ(test::ReadFileBytes(out).substr(0, 2), "PK");
  CheckReport(out);
  // The skip comes only after the .xlsx half has been checked, so a machine without LibreOffice
  // still tests that part.
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "LibreOffice (soffice) is not installed: -o OUT.xls not tried";
  }
  std::string xls = dir.File("report.xls");
  r = RunCli(dir, {"fill", kTemplate, "-o", xls, "--set", "NAME=Smith", "--set", "CITY=Oslo"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(IsCompoundFile(test::ReadFileBytes(xls)));
  CheckReport(xls);
}

TEST(XlsFillTest, WhatIsNotReadIsOneWarning) {
  TempDir dir;
  std::string path = dir.File("macros.xls");
  // The compound file holds a _VBA_PROJECT_CUR entry besides the Workbook stream. The workbook
  // itself can be read, so opening succeeds and the entry is merely reported.
  test::WriteFileBytes(
      path, test::CompoundFileWith(test::WorkbookStream({}, {}), "Workbook", "_VBA_PROJECT_CUR"));
  // The application's alert channel hears it whatever DisplayAlerts says.
  automation::ApplicationPtr app = app::CreateEmbeddedApplication(FormatSettings{});
  std::vector<std::string> alerts;
  app->SetAlertHandler([&](const std::string& text) { alerts.push_back(text); });
  app->SetDisplayAlerts(false);
  app->Workbooks()->Open(path);
  // Comparing the whole vector checks the number of alerts along with the text: a second alert
  // would fail here.
  EXPECT_EQ(alerts,
            std::vector<std::string>{"macros.xls: not read from the .xls file: VBA project"});

  Result r = RunCli(dir, {"fill", path, "-o", dir.File("out.xlsx")});
  EXPECT_EQ(r.Status, 0) << r.Err;
  // The command puts its own prefix before the same text, and a warning leaves the exit status at
  // 0.
  EXPECT_EQ(r.Err, "tabulon: warning: macros.xls: not read from the .xls file: VBA project\n");
}

TEST(XlsFillTest, TemplateFormatUpgradeTurnsTheXlsIntoAMacroWorkbook) {
  TempDir dir;
  // Without the upgrade the book stays an .xls (56); with it the same template opens as a macro
  // workbook (52). The contents checked below must not depend on the choice.
  for (bool upgrade : {false, true}) {
    TTabulon report;
    report.SetKeepServiceExcelInstanceInMemory(false);
    report.SetTemporaryPath(dir.Path().string());
    report.SetFilename(kTemplate);
    report.SetTemplateFormatUpgrade(upgrade);
    report.OpenTemplate();
    EXPECT_EQ(report.WorkBookTmpl->FileFormat(), upgrade ? 52 : 56);
    // OpenTemplate only loads the template, so the tag is still there unfilled.
    EXPECT_EQ(report.SheetTmpl->Cells()->Item(1, 1)->Value(),
              Variant(std::string("Dear <#NAME>,")));
    EXPECT_EQ(report.SheetTmpl->Shapes()->Count(), 3);
    // WorkBookTmpl and SheetTmpl are used only before this call.
    report.Reset();
  }
}

} // namespace
} // namespace tabulon::spreadsheet::io
