// The tabulon command run as a user runs it: a real template in, a report out, read back
// with openpyxl; and every kind of bad input giving one line on stderr, the right exit
// status, no output and no temporary file left.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/run_program.h"

// Runs the tabulon executable as a child process and judges it by what a user could observe: exit
// status, stdout, stderr and the files on disk. The fixture gives each test a scratch folder that
// also holds the child's data folder, so listing that folder after a run shows stray files.
// Settings reach the child through this process's own environment and resource limits, which a
// test changes just before a run and puts back after it. Reports are read back with short Python
// scripts, LibreOffice or npm readers, and several tests skip when such a tool is absent.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// What one finished child left behind. Status starts at -1, which no exit status can be, since
// those run from 0 to 255; a Result that was never filled therefore matches none of the statuses
// the tests expect.
struct Result {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Reads the whole file byte for byte, so zip and PDF content survives. A file that cannot be
// opened gives "", the same as an empty one, so a caller must compare with non-empty text or check
// existence when the difference matters.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// GoogleTest builds a new Cli for each test, so Dir lives for one test. The environment variables
// belong to the whole process, though, and a test that sets one has to restore it, or later tests
// would inherit it.
class Cli : public ::testing::Test {
protected:
  void SetUp() override {
    // The pid keeps test programs running at the same time apart, and the test name keeps the
    // tests of one program apart: pid 4711 running HelpAndVersion gets
    // tabulon-cli-4711-HelpAndVersion.
    Dir = fs::temp_directory_path() /
          ("tabulon-cli-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Pids are reused, so a killed earlier run may have left a folder of this very name; its files
    // would show up in Leftovers.
    fs::remove_all(Dir);
    fs::create_directories(Dir / "data");
    // Replaces whatever mode the umask gave with 0700.
    fs::permissions(Dir, fs::perms::owner_all);
    // The command keeps its temporary copies in the local data folder.
    ::setenv("XDG_DATA_HOME", (Dir / "data").c_str(), 1);
  }
  // GoogleTest calls this after a failed ASSERT or a skip in the test body too, so the scratch
  // folder goes in those cases as well.
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(Dir);
  }

  // Runs a program without a shell; stdout and stderr go to files.
  Result Run(const std::vector<std::string>& args) {
    // The capture files have fixed names inside Dir, so runs must follow one another; two at once
    // would write to the same files. They are read and deleted before Run returns, which is why
    // Leftovers never has to expect them. A watcher of Dir does see them come and go.
    const std::string out = (Dir / "stdout").string();
    const std::string err = (Dir / "stderr").string();
    Result r;
    r.Status = tabulon::testing::RunProgram(args, out, err);
    r.Out = ReadFile(out);
    r.Err = ReadFile(err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  // Takes the arguments by value because it puts the program's path in front. Callers start with
  // the command word, such as "fill", and never with the program itself.
  Result Tabulon(std::vector<std::string> args) {
    args.insert(args.begin(), TABULON_CLI_PATH);
    return Run(args);
  }

  // The path lies in the source tree, outside Dir, so a fixture never counts as a leftover. Tests
  // that lock a template or try to write over it copy it into Dir first.
  static std::string Fixture(const std::string& name) {
    return std::string(TABULON_SOURCE_DIR) + "/tests/fixtures/report/" + name;
  }

  // Everything left in the scratch folder apart from the given names.
  std::vector<std::string> Leftovers(const std::vector<std::string>& expected) {
    // Walks all subfolders and returns paths relative to Dir. With r.xlsx and data/x.tmp present
    // and only "r.xlsx" expected, the result is {"data/x.tmp"}. An expected name that does not
    // exist is not reported, so a test that needs the file must check for it separately. Directory
    // order is unspecified, so sort before comparing more than one name.
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(Dir)) {
      // Folders are passed over, even empty ones a run forgot; a test that cares about those has
      // to look for them itself. A FIFO is no directory, so it is listed.
      if (e.is_directory())
        continue;
      const std::string rel = fs::relative(e.path(), Dir).string();
      if (std::find(expected.begin(), expected.end(), rel) == expected.end())
        found.push_back(rel);
    }
    return found;
  }

  // Python has to exist before the shell is asked to import the module. system() returns 0 only
  // when the command ran and exited with 0, so an interpreter without openpyxl gives false as
  // well.
  static bool HaveOpenpyxl() {
    return fs::exists("/usr/bin/python3") &&
           std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") == 0;
  }

public:
  // Run is protected, which suffices for the test bodies because TEST_F derives their classes from
  // Cli. SharedStrings is a free function and needs this public way in.
  Result RunPublic(const std::vector<std::string>& args) { return Run(args); }

protected:
  fs::path Dir;
};

// Fills one template from a values file and the command line together, then reads cells, a font
// and the sheet order back with openpyxl, a reader independent of the program under test.
TEST_F(Cli, FillsATemplateThatReadsBackFilled) {
  if (!HaveOpenpyxl())
    GTEST_SKIP() << "/usr/bin/python3 with openpyxl is not installed";
  const fs::path values = Dir / "values.txt";
  // A backslash at the end of a line continues the value on the next one, so ADDRESS holds two
  // lines joined by a newline, as A3 shows below. The last line has no "=" and must be passed over
  // without an error or a message.
  std::ofstream(values) << "NAME=Mrs Müller\nADDRESS=Hauptstraße 1\\\n10115 Berlin\n"
                           "AMOUNT=12.50\nnot a name value line\n";
  const fs::path out = Dir / "report.xlsx";
  // AMOUNT comes twice: 12.50 from the file and 99 from --set, which stands later on the command
  // line and wins, so A5 must read "Total 99 EUR".
  const Result r = Tabulon({"fill", Fixture("tags.xlsx"), "-o", out.string(), "--values",
                            values.string(), "--set", "AMOUNT=99"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // The tags left are listed, in reading order.
  EXPECT_EQ(r.Err, "tabulon: warning: tag left: Letter!A6 <#UNKNOWN>\n"
                   "tabulon: warning: tag left: Second!A4 <#table:ORDERS>\n");
  ASSERT_TRUE(fs::exists(out));
  // This check has to come before read.py is written into Dir, because the script would count as a
  // leftover.
  EXPECT_EQ(Leftovers({"values.txt", "report.xlsx"}), std::vector<std::string>{});

  // repr() shows the type along with the value: a number prints as 42, text in quotes, an empty
  // cell as None, and a line break inside a cell as a backslash and n, which keeps one cell on one
  // output line.
  const std::string script = "import sys, openpyxl\n"
                             "wb = openpyxl.load_workbook(sys.argv[1])\n"
                             "print('|'.join(wb.sheetnames))\n"
                             "ws = wb['Letter']\n"
                             "for ref in ('A1', 'A2', 'A3', 'A4', 'A5', 'A6', 'B1', 'B2', 'C1'):\n"
                             "    print(ref + '=' + repr(ws[ref].value))\n"
                             "print('bold=' + str(ws['A1'].font.b))\n"
                             "print('S8=' + repr(wb['S8']['A1'].value))\n"
                             "print('S9=' + repr(wb['S9']['A1'].value))\n";
  const fs::path py = Dir / "read.py";
  std::ofstream(py) << script;
  const Result read = Run({"/usr/bin/python3", py.string(), out.string()});
  ASSERT_EQ(read.Status, 0) << read.Err;
  // The workbook is loaded with formulas rather than stored results, hence '=B1*2' for B2. S8 is
  // filled while S9 keeps its NAME tag, so the text pins both a sheet that is processed and one
  // that is left as it was.
  EXPECT_EQ(read.Out, "Letter|Second|Empty|S4|S5|S6|S7|S8|S9|S10|Data\n"
                      "A1='Dear Mrs Müller,'\n"
                      "A2='Mrs Müller and Mrs Müller again'\n"
                      "A3='Hauptstraße 1\\n10115 Berlin'\n"
                      "A4='Address: Hauptstraße 1\\n10115 Berlin'\n"
                      "A5='Total 99 EUR'\n"
                      "A6='Untouched <#UNKNOWN> tag'\n"
                      "B1=42\n"
                      "B2='=B1*2'\n"
                      "C1=None\n"
                      "bold=True\n"
                      "S8='Sheet 8: Mrs Müller'\n"
                      "S9='Sheet 9: <#NAME>'\n");
}

// The first line where two dumps differ, both ways; "" when they are the same.
std::string FirstDifference(const std::string& a, const std::string& b) {
  // Both dumps are read line by line in step, so a missing final newline makes no difference,
  // while an extra line does.
  std::istringstream as(a), bs(b);
  std::string la, lb;
  while (true) {
    const bool ha = static_cast<bool>(std::getline(as, la));
    const bool hb = static_cast<bool>(std::getline(bs, lb));
    // Both streams ended on the same step with no difference found before, so the dumps are equal.
    // This must be tested first, because the next condition is also true when both have ended.
    if (!ha && !hb) {
      return "";
    }
    // A dump that ends early counts as a difference and is shown as (end). Comparing x, y with x
    // alone gives "y" against "(end)", which is easier to read in a failure than two full dumps.
    if (!ha || !hb || la != lb) {
      return "\"" + (ha ? la : "(end)") + "\" against \"" + (hb ? lb : "(end)") + "\"";
    }
  }
}

// What an ExcelJS reader should print of a file openpyxl printed `dump` of: the streaming
// reader keeps no merges, and both read a formula whose stored value is 0 as having none
// (ExcelJS copies only the truthy parts of a cell's model): the reader's ways, not the
// file's.
std::string AsExceljsReads(const std::string& dump, bool streamed) {
  std::istringstream in(dump);
  std::string out, line;
  while (std::getline(in, line)) {
    // Only the streaming reader loses merges, so the line is dropped for that mode alone; the
    // plain ExcelJS reader must still report it.
    if (streamed && line.rfind("merge ", 0) == 0) {
      continue;
    }
    const std::string zero = " n 0";
    // Only a formula line that ends in exactly " n 0" changes: "E4 f D4*2 n 0" becomes "E4 f D4*2
    // -". "D4 n 0" has no formula and stays, and "E5 f D5*2 n 10" stays because its last four
    // characters are "n 10". The length check keeps the subtraction from wrapping below zero on a
    // short line.
    if (line.find(" f ") != std::string::npos && line.size() > zero.size() &&
        line.compare(line.size() - zero.size(), zero.size(), zero) == 0) {
      line.replace(line.size() - zero.size(), zero.size(), " -");
    }
    out += line + "\n";
  }
  return out;
}

// A template made by a library rather than a spreadsheet application (openpyxl: absolute
// relationship targets, a drawing in the default namespace) with a picture and a chart
// below a table: the report reads the same in the npm readers as in openpyxl.
TEST_F(Cli, ReportOfALibrarysTemplateReadsTheSameInEveryReader) {
  // Pillow draws the test picture in the script, and openpyxl needs it to handle images, so
  // openpyxl alone is not enough here.
  if (!HaveOpenpyxl() || std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "/usr/bin/python3 with openpyxl and Pillow is not installed";
  const fs::path templ = Dir / "template.xlsx";
  const fs::path make = Dir / "make.py";
  // Row 3 holds the table's tags and row 4 its field row. The tag row goes away in the fill, so
  // the first record lands in row 3; that is why the formula in row 4 refers to D3 and not to D4.
  // The total, the merged cells, the picture and the chart lie below the table and must move with
  // it.
  std::ofstream(make) << "import sys, openpyxl\n"
                         "from openpyxl.chart import BarChart, Reference\n"
                         "from openpyxl.drawing.image import Image\n"
                         "from PIL import Image as PilImage\n"
                         "wb = openpyxl.Workbook()\n"
                         "ws = wb.active\n"
                         "ws['A1'] = 'Orders'\n"
                         "for col, text in zip('BCDE', ['No', 'Name', 'Qty', 'Twice']):\n"
                         "    ws[col + '2'] = text\n"
                         "ws['B3'] = '<#table:ORDERS>'\n"
                         "ws['E3'] = '<#/table>'\n"
                         "for col, text in zip('BCDE', ['NO', 'NAME', 'QTY', '*=D3*2']):\n"
                         "    ws[col + '4'] = text\n"
                         "ws['D5'] = 'Total'\n"
                         "ws['E5'] = '=SUM(E4:E4)'\n"
                         "ws.merge_cells('B6:C6')\n"
                         "ws['B6'] = 'Signed:'\n"
                         "PilImage.new('RGB', (40, 30), (20, 90, 200)).save(sys.argv[2])\n"
                         "ws.add_image(Image(sys.argv[2]), 'B8')\n"
                         "chart = BarChart()\n"
                         "chart.add_data(Reference(ws, min_col=5, min_row=4, max_row=4))\n"
                         "ws.add_chart(chart, 'E8')\n"
                         "wb.save(sys.argv[1])\n";
  const Result made =
      Run({"/usr/bin/python3", make.string(), templ.string(), (Dir / "picture.png").string()});
  ASSERT_EQ(made.Status, 0) << made.Err;
  const fs::path orders = Dir / "orders.csv";
  // Three records replace the template's two table rows, so everything below moves down by one:
  // the total from row 5 to 6, the merge from 6 to 7, the picture and chart from 8 to 9. QTY 0 for
  // Ink yields a formula whose stored result is 0, the case AsExceljsReads has to adjust.
  std::ofstream(orders) << "NO,NAME,QTY\n1,Pen,3\n2,Ink,0\n3,Pad,5\n";
  const fs::path report = Dir / "report.xlsx";
  const Result filled = Tabulon({"fill", templ.string(), "-o", report.string(), "-q", "--dataset",
                                 "ORDERS=" + orders.string()});
  ASSERT_EQ(filled.Status, 0) << filled.Err;

  // Every internal target is relative to its source's folder, and the drawing's
  // elements carry the prefix the applications write.
  const fs::path parts = Dir / "parts.py";
  // Prints each relationship target, then the first element name of the drawing after the XML
  // declaration, then the rows of pictures and charts. openpyxl counts anchor rows from 0, so 1 is
  // added to give sheet rows. The same script runs on template and report.
  std::ofstream(parts) << "import sys, re, zipfile\n"
                          "z = zipfile.ZipFile(sys.argv[1])\n"
                          "for name in sorted(n for n in z.namelist() if n.endswith('.rels')):\n"
                          "    for target in re.findall(r'Target=\"([^\"]*)\"', "
                          "z.read(name).decode()):\n"
                          "        print(name, target)\n"
                          "print(re.search(r'<[^?][^ >]*', "
                          "z.read('xl/drawings/drawing1.xml').decode()).group(0))\n"
                          "import openpyxl\n"
                          "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                          "print('picture', [i.anchor._from.row + 1 for i in ws._images])\n"
                          "print('chart', [c.anchor._from.row + 1 for c in ws._charts])\n";
  // The template has what the report must not: absolute targets, an unprefixed drawing.
  const Result inTemplate = Run({"/usr/bin/python3", parts.string(), templ.string()});
  ASSERT_EQ(inTemplate.Status, 0) << inTemplate.Err;
  // These two checks guard the test's own premise: if openpyxl began to write relative targets or
  // a prefixed drawing, the comparison of the report below would still pass but prove nothing.
  EXPECT_NE(inTemplate.Out.find("xl/worksheets/_rels/sheet1.xml.rels /xl/drawings/drawing1.xml\n"),
            std::string::npos)
      << inTemplate.Out;
  EXPECT_NE(inTemplate.Out.find("\n<wsDr\n"), std::string::npos) << inTemplate.Out;
  const Result listed = Run({"/usr/bin/python3", parts.string(), report.string()});
  ASSERT_EQ(listed.Status, 0) << listed.Err;
  // The list is compared whole, so an extra relationship, a lost one or a changed order fails too.
  // Picture and chart print as 9, one below the row 8 they were anchored to in the template.
  EXPECT_EQ(listed.Out, "_rels/.rels xl/workbook.xml\n"
                        "_rels/.rels docProps/core.xml\n"
                        "_rels/.rels docProps/app.xml\n"
                        "xl/_rels/workbook.xml.rels worksheets/sheet1.xml\n"
                        "xl/_rels/workbook.xml.rels styles.xml\n"
                        "xl/_rels/workbook.xml.rels theme/theme1.xml\n"
                        "xl/_rels/workbook.xml.rels sharedStrings.xml\n"
                        "xl/drawings/_rels/drawing1.xml.rels ../charts/chart1.xml\n"
                        "xl/drawings/_rels/drawing1.xml.rels ../media/image1.png\n"
                        "xl/worksheets/_rels/sheet1.xml.rels ../drawings/drawing1.xml\n"
                        "<xdr:wsDr\n"
                        "picture [9]\n"
                        "chart [9]\n");

  const std::string readers = std::string(TABULON_SOURCE_DIR) + "/tests/readers";
  // This dump serves twice: it is compared with the literal text here and then is the reference
  // for the npm readers, so a mismatch there is a difference between readers and not a wrong
  // expectation.
  const Result want = Run({"/usr/bin/python3", readers + "/read_cells.py", report.string()});
  ASSERT_EQ(want.Status, 0) << want.Err;
  // A formula whose stored value is 0 is in the report on purpose (E4).
  EXPECT_EQ(want.Out, "sheet 1\n"
                      "A1 s \"Orders\"\n"
                      "B2 s \"No\"\n"
                      "C2 s \"Name\"\n"
                      "D2 s \"Qty\"\n"
                      "E2 s \"Twice\"\n"
                      "B3 n 1\n"
                      "C3 s \"Pen\"\n"
                      "D3 n 3\n"
                      "E3 f D3*2 n 6\n"
                      "B4 n 2\n"
                      "C4 s \"Ink\"\n"
                      "D4 n 0\n"
                      "E4 f D4*2 n 0\n"
                      "B5 n 3\n"
                      "C5 s \"Pad\"\n"
                      "D5 n 5\n"
                      "E5 f D5*2 n 10\n"
                      "D6 s \"Total\"\n"
                      "E6 f SUM(E3:E5) n 16\n"
                      "B7 s \"Signed:\"\n"
                      "merge B7:C7\n");
  const std::string modules = std::string(TABULON_BINARY_DIR) + "/tests/readers/node_modules";
  // The skip comes after the Python checks on purpose: they have already run and can still fail
  // the test on a machine without node. Four readers need only three modules, because exceljs
  // serves both the plain and the streaming mode.
  if (std::system("command -v node >/dev/null 2>&1") != 0 || !fs::exists(modules + "/exceljs") ||
      !fs::exists(modules + "/xlsx-populate") || !fs::exists(modules + "/xlsx")) {
    GTEST_SKIP() << "node with the npm readers of tests/readers (which ./build.sh test installs) "
                    "is not installed";
  }
  for (const std::string reader : {"exceljs", "exceljs-stream", "xlsx-populate", "xlsx"}) {
    // env sets NODE_PATH for this one child and finds node on the PATH, so the test process's own
    // environment stays as it is.
    const Result got = Run({"/usr/bin/env", "NODE_PATH=" + modules, "node",
                            readers + "/read_cells.js", reader, report.string()});
    ASSERT_EQ(got.Status, 0) << reader << ": " << got.Err;
    // rfind with position 0 tests for a prefix, so both "exceljs" and "exceljs-stream" get the
    // adjusted expectation. The other two readers must match openpyxl's dump exactly.
    const std::string expected = reader.rfind("exceljs", 0) == 0
                                     ? AsExceljsReads(want.Out, reader == "exceljs-stream")
                                     : want.Out;
    EXPECT_EQ(FirstDifference(got.Out, expected), "") << reader;
  }
}

// Opens a report in a full spreadsheet application and exports it as one CSV file per sheet, named
// after the report and the sheet, so the test can tell a filled sheet, an untouched one and a
// pivot table apart.
TEST_F(Cli, ReportOpensInLibreOffice) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  }
  const fs::path out = Dir / "report.xlsx";
  const Result r =
      Tabulon({"fill", Fixture("tags.xlsx"), "-o", out.string(), "--set", "NAME=Smith"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const fs::path csv = Dir / "csv";
  // The shell finds soffice on the PATH. The separate UserInstallation keeps the conversion away
  // from the user's own profile, whose settings or running instance could change the result, and
  // it disappears with Dir.
  const Result lo =
      Run({"/bin/sh", "-c",
           "soffice -env:UserInstallation=file://" + (Dir / "profile").string() +
               " --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,"
               "false,true,true,false,false,-1' --outdir '" +
               csv.string() + "' '" + out.string() + "'"});
  ASSERT_EQ(lo.Status, 0) << lo.Err;
  // Every sheet is there, filled where it was processed and as it was elsewhere.
  EXPECT_EQ(ReadFile(csv / "report-Letter.csv").rfind("\"Dear Smith,\",42,<#>\n", 0), 0u)
      << ReadFile(csv / "report-Letter.csv");
  EXPECT_EQ(ReadFile(csv / "report-S8.csv"), "Sheet 8: Smith\n");
  EXPECT_EQ(ReadFile(csv / "report-S9.csv"), "Sheet 9: <#NAME>\n");
  const std::string second = ReadFile(csv / "report-Second.csv");
  EXPECT_NE(second.find("Second sheet for Smith"), std::string::npos) << second;
  EXPECT_NE(second.find("Berlin,10"), std::string::npos) << "the pivot table is kept: " << second;
  EXPECT_EQ(second.find("<#table:"), std::string::npos)
      << "the pivot item of the table tag is hidden: " << second;
  EXPECT_TRUE(fs::exists(csv / "report-Data.csv"));
}

// Each case spoils one thing on an otherwise usable command line. After every run the output must
// be absent and the scratch folder unchanged, so an error path that forgets to clean up is caught
// at the case that caused it.
TEST_F(Cli, BadInputGivesOneLineAndNoOutput) {
  // The output's folder exists, so a report that fails to appear there was not written because of
  // the fault under test and not for want of a folder. The case with "nowhere" covers that fault
  // by itself.
  const fs::path out = Dir / "out" / "report.xlsx";
  fs::create_directories(out.parent_path());
  const fs::path values = Dir / "values.txt";
  std::ofstream(values) << "NAME=x\n";
  const fs::path dataFile = Dir / "data-file";
  std::ofstream(dataFile) << "not a folder";
  // A compound file header before a directory of zeros: the reader library also
  // complains on stderr, which must not reach the user.
  const fs::path brokenXls = Dir / "broken.xls";
  // The first 512 bytes of a real .xls are its compound file header, enough to be taken for one
  // before reading fails further on. The padding is built with a count because a literal would end
  // at its first zero byte.
  std::ofstream(brokenXls, std::ios::binary)
      << ReadFile(std::string(TABULON_SOURCE_DIR) + "/demo/files/test.xls").substr(0, 512)
      << std::string(3000, '\0');
  struct Case {
    std::vector<std::string> args;
    // 1 stands for a fill that failed on its input, 2 for a command line that cannot be carried
    // out, such as a fill without -o or an unknown command.
    int status;
    std::string err; // the whole stderr, or its start when it ends in "..."
    const char* dataHome = nullptr;
  } cases[] = {
      {{"fill", "missing.xlsx", "-o", out.string()},
       1,
       "tabulon: Template missing.xlsx not found!\n"},
      {{"fill", Fixture("not_a_workbook.xlsx"), "-o", out.string()},
       1,
       "tabulon: " + Fixture("not_a_workbook.xlsx") + ": ..."},
      {{"fill", brokenXls.string(), "-o", out.string()},
       1,
       "tabulon: " + brokenXls.string() + ": not a valid compound file ..."},
      {{"fill", Fixture("tags.xlsx"), "-o", (Dir / "nowhere" / "r.xlsx").string()},
       1,
       "tabulon: ..."},
      {{"fill", Fixture("tags.xlsx"), "-o", out.string(), "--values", (Dir / "none.txt").string()},
       1,
       "tabulon: Values file " + (Dir / "none.txt").string() +
           " cannot be read: No such file or directory\n"},
      {{"fill", Fixture("tags.xlsx"), "-o", out.string(), "--temp", dataFile.string()},
       1,
       "tabulon: Temporary folder " + dataFile.string() + "/ cannot be used: Not a directory\n"},
      {{"fill", Fixture("tags.xlsx")}, 2, "tabulon: fill needs -o OUTPUT\n"},
      {{"bogus"}, 2, "tabulon: unknown command 'bogus' (try tabulon --help)\n"},
  };
  for (const Case& c : cases) {
    if (c.dataHome != nullptr)
      ::setenv("XDG_DATA_HOME", c.dataHome, 1);
    const Result r = Tabulon(c.args);
    ::setenv("XDG_DATA_HOME", (Dir / "data").c_str(), 1);
    EXPECT_EQ(r.Status, c.status) << c.args[1] << ": " << r.Err;
    // An expectation ending in "..." fixes only the start of the message, for texts whose tail
    // comes from a library or the system. "tabulon: ..." thus accepts any text after "tabulon: ",
    // but exactly one newline, so a second line on stderr still fails. The size test keeps the
    // subtraction from wrapping.
    if (c.err.size() > 3 && c.err.compare(c.err.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(r.Err.rfind(c.err.substr(0, c.err.size() - 3), 0), 0u) << r.Err;
      EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    } else {
      EXPECT_EQ(r.Err, c.err);
    }
    EXPECT_EQ(r.Out, "");
    EXPECT_FALSE(fs::exists(out)) << c.args[1];
    // Checked inside the loop so that the failure names the case whose run left a file. The three
    // names are the inputs made above.
    EXPECT_EQ(Leftovers({"values.txt", "data-file", "broken.xls"}), std::vector<std::string>{})
        << c.args[1];
  }
}

// The report's shared strings, checked by Python's XML parser (which refuses what is not
// well-formed), one per line; "BAD XML" when the parser refuses the part.
std::string SharedStrings(Cli& cli, const fs::path& report);

// Tries outputs that would destroy something: the template under several names, a device, a FIFO,
// a folder, and a name the program itself would later delete. Each is refused with status 1 and a
// message giving the reason.
TEST_F(Cli, OutputsThatMustNotBeReplacedAreRefused) {
  const fs::path templ = Dir / "t.xlsx";
  // The template is a copy because the test asks the program to write over it; should the refusal
  // fail, the fixture in the source tree stays whole.
  fs::copy_file(Fixture("tags.xlsx"), templ);
  const std::string original = ReadFile(templ);
  fs::create_directories(Dir / "sub");
  // A hard link is a second name for the same file, so comparing path texts would not reveal that
  // the output is the template.
  fs::create_hard_link(templ, Dir / "link.xlsx");
  const fs::path fifo = Dir / "fifo.xlsx";
  // Opening a FIFO for writing normally blocks until a reader comes, and there is none. A program
  // that opened its output before looking at its type would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string itself = ": it is the template " + templ.string() + " itself\n";
  const std::string notFile = ": it is not a regular file (tabulon replaces only files; use -o - "
                              "to write to standard output)\n";
  // Pairs of output path and full message. The sub/../t.xlsx case names the template by another
  // spelling, and the message must repeat the path as the user gave it, not a tidied form.
  const std::pair<std::string, std::string> cases[] = {
      {templ.string(), "tabulon: Cannot write " + templ.string() + itself},
      {(Dir / "sub" / ".." / "t.xlsx").string(),
       "tabulon: Cannot write " + (Dir / "sub" / ".." / "t.xlsx").string() + itself},
      {(Dir / "link.xlsx").string(),
       "tabulon: Cannot write " + (Dir / "link.xlsx").string() + itself},
      {"/dev/null", "tabulon: Cannot write /dev/null" + notFile},
      {fifo.string(), "tabulon: Cannot write " + fifo.string() + notFile},
      {(Dir / "sub").string(),
       "tabulon: Cannot write " + (Dir / "sub").string() + ": it is a folder\n"},
      // A report under a partial's name would be deleted by a later run in its folder.
      {(Dir / ".r.xlsx.tabulon-99999999-0.xlsx").string(),
       "tabulon: Cannot write " + (Dir / ".r.xlsx.tabulon-99999999-0.xlsx").string() +
           ": the name has the form of tabulon's partial files (.NAME.tabulon-PID-N...), which "
           "a later run deletes\n"},
  };
  for (const auto& [output, message] : cases) {
    const Result r = Tabulon({"fill", templ.string(), "-o", output, "-q"});
    EXPECT_EQ(r.Status, 1) << output;
    EXPECT_EQ(r.Err, message);
  }
  // Compares the bytes as well, since a refusal with the right message would be worth little if
  // the file had already been touched.
  EXPECT_EQ(ReadFile(templ), original);
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  // Renaming a finished report over /dev/null, possible when the tests run as root, would turn the
  // device into a plain file; this shows it is still a character device.
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(Leftovers({"t.xlsx", "link.xlsx", "fifo.xlsx"}), std::vector<std::string>{});
}

// Covers how the output format is chosen: an extension that is not written is refused, --format
// beats the extension, and "-" sends the report to standard output.
TEST_F(Cli, OutputFormatsAndStandardOutput) {
  const std::string refused = ": the extension .EXT is not a format tabulon writes; tabulon "
                              "writes .xlsx, .xlsm, .pdf, .ods, .xls (--format overrides the "
                              "extension)\n";
  for (const char* ext : {"csv", "txt"}) {
    const fs::path out = Dir / (std::string("r.") + ext);
    const Result r = Tabulon({"fill", Fixture("tags.xlsx"), "-o", out.string(), "-q"});
    std::string message = refused;
    // Puts the tried extension into the message's placeholder. The search is case-sensitive, so it
    // finds the capital EXT and not the word "extension" that follows later.
    message.replace(message.find("EXT"), 3, ext);
    EXPECT_EQ(r.Status, 2) << ext;
    EXPECT_EQ(r.Err, "tabulon: cannot write " + out.string() + message);
    EXPECT_FALSE(fs::exists(out));
  }
  const fs::path named = Dir / "r.pdf";
  EXPECT_EQ(Tabulon({"fill", Fixture("tags.xlsx"), "-o", named.string(), "--format", "xlsx", "-q"})
                .Status,
            0);
  // "PK" is how a zip file starts, and an .xlsx is a zip, so the file named r.pdf really holds a
  // workbook.
  EXPECT_EQ(ReadFile(named).substr(0, 2), "PK");

  const Result r = Tabulon({"fill", Fixture("tags.xlsx"), "-o", "-", "--set", "NAME=Out", "-q"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out.substr(0, 2), "PK");
  // SharedStrings takes a path, so the captured bytes go back to a file first. If anything but the
  // report had been printed to stdout, the workbook would not start with "PK" or not open.
  const fs::path piped = Dir / "piped.xlsx";
  std::ofstream(piped, std::ios::binary) << r.Out;
  EXPECT_NE(SharedStrings(*this, piped).find("Dear Out,"), std::string::npos);
  EXPECT_EQ(Leftovers({"r.pdf", "piped.xlsx"}), std::vector<std::string>{});
}

// Templates and values that exist but cannot be used: folders, a FIFO, bytes that are no UTF-8, a
// broken part, a file without read permission. Each must give a message that says which file or
// value is at fault.
TEST_F(Cli, TemplatesAndValuesThatCannotBeRead) {
  const fs::path fifo = Dir / "fifo.xlsx";
  // As a template, a FIFO without a writer would block an ordinary open for reading, so the file
  // type has to be checked first for this run to end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path out = Dir / "r.xlsx";
  // The byte 0xFF cannot occur anywhere in UTF-8, so the value is refused by itself, whatever the
  // template holds.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"fill", Dir.string(), "-o", out.string()},
       "tabulon: Template " + Dir.string() + " is a folder\n"},
      {{"fill", fifo.string(), "-o", out.string()},
       "tabulon: Template " + fifo.string() + " is not a regular file\n"},
      {{"fill", Fixture("tags.xlsx"), "-o", out.string(), "--values", Dir.string()},
       "tabulon: Values file " + Dir.string() + " cannot be read: it is a folder\n"},
      {{"fill", Fixture("tags.xlsx"), "-o", out.string(), "--set", "NAME=a\xff"},
       "tabulon: --set NAME: invalid UTF-8 byte 0xFF in the value of NAME\n"},
  };
  for (const auto& [args, message] : cases) {
    const Result r = Tabulon(args);
    EXPECT_EQ(r.Status, 1) << args[1];
    EXPECT_EQ(r.Err, message);
    EXPECT_FALSE(fs::exists(out));
  }
  // A damaged part: the message names the template and the part.
  const fs::path damaged = Dir / "damaged.xlsx";
  const fs::path py = Dir / "damage.py";
  // Copies the workbook entry by entry and swaps a single sheet part for XML that breaks off
  // inside a tag. Every other part stays valid, so the message can only be about that one.
  std::ofstream(py) << "import sys, zipfile\n"
                       "src = zipfile.ZipFile(sys.argv[1])\n"
                       "with zipfile.ZipFile(sys.argv[2], 'w') as out:\n"
                       "    for item in src.infolist():\n"
                       "        data = src.read(item.filename)\n"
                       "        if item.filename == 'xl/worksheets/sheet1.xml':\n"
                       "            data = b'<worksheet><sheetData><row'\n"
                       "        out.writestr(item, data)\n";
  ASSERT_EQ(Run({"/usr/bin/python3", py.string(), Fixture("tags.xlsx"), damaged.string()}).Status,
            0);
  const Result bad = Tabulon({"fill", damaged.string(), "-o", out.string()});
  EXPECT_EQ(bad.Status, 1);
  // Only the start is fixed: program, template and part. What follows describes the parse error
  // and is left open.
  EXPECT_EQ(bad.Err.rfind("tabulon: " + damaged.string() + ": xl/worksheets/sheet1.xml: ", 0), 0u)
      << bad.Err;
  EXPECT_FALSE(fs::exists(out));
  // Root reads a file whatever its mode, so the permission case would prove nothing there and is
  // left out.
  if (::geteuid() != 0) {
    const fs::path locked = Dir / "locked.xlsx";
    fs::copy_file(Fixture("tags.xlsx"), locked);
    fs::permissions(locked, fs::perms::none);
    const Result r = Tabulon({"fill", locked.string(), "-o", out.string()});
    EXPECT_EQ(r.Err,
              "tabulon: Template " + locked.string() + " cannot be read: Permission denied\n");
  }
}

// Texts XML cannot hold reach the report as escapes: Python's parser reads it.
TEST_F(Cli, CodePointsXmlCannotHoldAreEscaped) {
  const fs::path out = Dir / "r.xlsx";
  // The three bytes are the UTF-8 form of U+FFFE, which XML 1.0 excludes just as it excludes
  // U+0001. The literal is split before "b" because a hex escape takes every hex digit after it,
  // and b is one.
  const Result r = Tabulon({"fill", Fixture("tags.xlsx"), "-o", out.string(), "-q", "--set",
                            "NAME=a\xef\xbf\xbe"
                            "b\x01"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // The part is well-formed and holds the format's escapes.
  EXPECT_NE(SharedStrings(*this, out).find("Dear a_xFFFE_b_x0001_,\n"), std::string::npos)
      << SharedStrings(*this, out);
}

// Two limits are tried from both sides: --max-size on unpacked bytes and --max-entries on the
// number of parts. A limit that is hit must name the option that raises it and leave no report.
TEST_F(Cli, MaxSizeLimitsWhatATemplateMayUnpackTo) {
  const fs::path out = Dir / "r.xlsx";
  // The suffix K means 1024, so 1K appears as 1024 bytes in the message.
  const Result small =
      Tabulon({"fill", Fixture("tags.xlsx"), "-o", out.string(), "--max-size", "1K"});
  EXPECT_EQ(small.Status, 1);
  EXPECT_NE(small.Err.find("1024 bytes (raise it with --max-size)"), std::string::npos)
      << small.Err;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(
      Tabulon({"fill", Fixture("tags.xlsx"), "-o", out.string(), "--max-size", "64M", "-q"}).Status,
      0);
  // Each successful run's report is removed, because the later check that no output exists would
  // otherwise find the old file.
  fs::remove(out);
  // Above the default too: the option sets the limit, it does not only lower it.
  EXPECT_EQ(
      Tabulon({"fill", Fixture("tags.xlsx"), "-o", out.string(), "--max-size", "8G", "-q"}).Status,
      0);
  fs::remove(out);
  const Result entries =
      Tabulon({"fill", Fixture("tags.xlsx"), "-o", out.string(), "--max-entries", "3"});
  EXPECT_EQ(entries.Status, 1);
  EXPECT_NE(entries.Err.find(": entry count exceeds the limit of 3 (raise it with --max-entries)"),
            std::string::npos)
      << entries.Err;
  EXPECT_FALSE(fs::exists(out));
  const std::string xls = std::string(TABULON_SOURCE_DIR) + "/tests/fixtures/io/xls/template.xls";
  // The same option also counts the entries of a compound file, so an old .xls is limited as a zip
  // workbook is, with a message of its own wording.
  const Result streams = Tabulon({"fill", xls, "-o", out.string(), "--max-entries", "2"});
  EXPECT_EQ(streams.Status, 1);
  EXPECT_EQ(streams.Err, "tabulon: " + xls +
                             ": the compound file holds more than 2 entries (raise it with "
                             "--max-entries)\n");
}

// Follows the choice of the temporary folder when the preferred ones are unusable. Falling back
// must be silent and must not change the outcome; an explicit --temp is used as given.
TEST_F(Cli, TemporaryFolderFallsBack) {
  // A plain file stands where a folder is wanted. A path below it, such as a-file/data, can never
  // be created, and unlike a folder without permissions this holds for root too.
  const fs::path file = Dir / "a-file";
  std::ofstream(file) << "x";
  fs::create_directories(Dir / "tmp");
  const fs::path out = Dir / "r.xlsx";
  // No usable home folder: $TMPDIR serves; a TMPDIR that is a file: /tmp serves.
  for (const fs::path& tmp : {Dir / "tmp", file}) {
    ::setenv("XDG_DATA_HOME", (file / "data").c_str(), 1);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const Result r = Tabulon({"fill", Fixture("tags.xlsx"), "-o", out.string(), "-q"});
    ::unsetenv("TMPDIR");
    ::setenv("XDG_DATA_HOME", (Dir / "data").c_str(), 1);
    EXPECT_EQ(r.Status, 0) << tmp << ": " << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_TRUE(fs::exists(out));
    fs::remove(out);
  }
  // The folder given to --temp does not exist yet and must be created. It stays after the run, but
  // empty, as the last check shows.
  const Result r = Tabulon({"fill", Fixture("tags.xlsx"), "-o", out.string(), "-q", "--temp",
                            (Dir / "chosen").string()});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(fs::is_directory(Dir / "chosen"));
  EXPECT_EQ(Leftovers({"a-file", "r.xlsx"}), std::vector<std::string>{});
}

// What fills but not as the author meant: one line each, naming the cell; --quiet says
// nothing and --strict fails without writing the report.
TEST_F(Cli, WarningsForTemplatesThatFillButNotAsMeant) {
  std::ofstream(Dir / "orders.csv") << "NO,AMOUNT\n1,10.5\n2,20\n";
  const std::string orders = "ORDERS=" + (Dir / "orders.csv").string();
  // One template with its extra arguments and the single warning expected, without the "tabulon:
  // warning: " that the loop puts in front. The member Fixture holds a file name, which the loop
  // hands to the function of the same name.
  struct Case {
    const char* Fixture;
    std::vector<std::string> Args;
    std::string Line;
  };
  // Each row must give exactly one warning, which is why some carry arguments that look unrelated.
  // warn_if.xlsx comes twice: without FLAG its condition has no number, and with FLAG=1 that
  // warning is gone and the dataset no tag uses is reported instead.
  const Case cases[] = {
      {"warn_bare_name.xlsx",
       {"--dataset", orders},
       "Orders!B4: AMOUNTT is no field of the table's dataset (closest: AMOUNT); it is copied "
       "down as text"},
      {"warn_own_row.xlsx",
       {"--dataset", orders},
       "Orders!C5: the formula *=B5*1.19 refers to its own row 5; the tag row above goes first, "
       "so each record reads row 5 of the report, the next record (refer to row 4)"},
      {"warn_if.xlsx",
       {},
       "Orders!A1: the %IF shows no number (\"<#FLAG>\"), so its else rows "
       "are kept"},
      {"warn_if_open.xlsx",
       {},
       "Orders!A1: the %IF has no %ENDIF below its %ELSE in its columns, so only its own row "
       "was removed and the rows of both groups stay"},
      {"warn_if.xlsx",
       {"--set", "FLAG=1", "--dataset", orders},
       "the dataset ORDERS is used by no tag of the template"},
      {"warn_pool.xlsx",
       {},
       "Orders: 1 block of the data pool did not run: no database answers the template's "
       "queries"},
      {"warn_pool_open.xlsx",
       {"--db", (Dir / "none.db").string()},
       "Orders: the data pool's block <DS:ORDERS> has no </DS>; it and the blocks after it did "
       "not run"},
  };
  // Creates an empty file, so --db names something that exists and the run gets as far as the
  // unclosed block.
  std::ofstream(Dir / "none.db");
  // 10.5 reads as a number and the quoted "1.234,50" does not, so the column changes from float to
  // text at the file's third line. The header has a field AMOUNTT, so the template's usual
  // complaint about that name does not appear and the one warning is about the data.
  std::ofstream(Dir / "comma.csv") << "NO,AMOUNTT,AMOUNT\n1,10.5,1\n2,\"1.234,50\",2\n";
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({"warn_bare_name.xlsx",
                 {"--dataset", "ORDERS=" + (Dir / "comma.csv").string()},
                 (Dir / "comma.csv").string() +
                     ", line 3: the field AMOUNTT is read as text from '1.234,50' on (the values "
                     "before read as float)"});
  // Three runs per case with the same arguments: plain, --quiet and --strict. The output is
  // removed after the first two, so the last check really shows that the strict run wrote nothing.
  for (const auto& c : all) {
    const fs::path out = Dir / "r.xlsx";
    std::vector<std::string> args = {"fill", Fixture(c.Fixture), "-o", out.string()};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const Result r = Tabulon(args);
    EXPECT_EQ(r.Status, 0) << c.Fixture << ": " << r.Err;
    EXPECT_EQ(r.Err, "tabulon: warning: " + c.Line + "\n") << c.Fixture;
    fs::remove(out);

    args.push_back("--quiet");
    const Result quiet = Tabulon(args);
    EXPECT_EQ(quiet.Status, 0) << c.Fixture;
    EXPECT_EQ(quiet.Err, "") << c.Fixture;
    fs::remove(out);

    // Replaces the --quiet added before, so the strict run does print its warning.
    args.back() = "--strict";
    const Result strict = Tabulon(args);
    EXPECT_EQ(strict.Status, 1) << c.Fixture;
    // The warning appears twice by design: once as it is found and once inside the error that ends
    // the run.
    EXPECT_EQ(strict.Err, "tabulon: warning: " + c.Line +
                              "\ntabulon: the report has 1 warning "
                              "(strict): " +
                              c.Line + "\n")
        << c.Fixture;
    EXPECT_FALSE(fs::exists(out)) << c.Fixture;
  }
}

// check lists what a fill would give, as text and as one JSON document that a script
// reads; its exit status says whether the fill would succeed.
TEST_F(Cli, CheckDescribesTheTemplate) {
  if (!fs::exists("/usr/bin/python3"))
    GTEST_SKIP() << "/usr/bin/python3 is not installed";
  std::ofstream(Dir / "orders.csv") << "NO,AMOUNT\n1,10.5\n2,20\n";
  const std::string example = std::string(TABULON_SOURCE_DIR) + "/examples/invoice/";
  const fs::path read = Dir / "read.py";
  // The document's members and every tag's, as docs/check.md gives them.
  std::ofstream(read)
      << "import json, sys\n"
         "d = json.load(sys.stdin)\n"
         "assert set(d) == {'template', 'ok', 'sheets', 'datasets', 'values', 'warnings', "
         "'errors'}, d\n"
         "kinds = {'value', 'field', 'aggregate', 'table', 'table end', 'condition', 'split', "
         "'pool block'}\n"
         "for s in d['sheets']:\n"
         "    for t in s['tags']:\n"
         "        assert t['kind'] in kinds and t['cell'] and t['text'], t\n"
         "print(d['ok'], '|'.join(s['name'] + ':' + ','.join(t['cell'] + ' ' + t['kind'] for t "
         "in s['tags']) for s in d['sheets']), d['datasets'], d['values'], len(d['warnings']), "
         "d['errors'])\n";
  // Runs check with --json and returns the script's one-line digest of the document. The caller's
  // list must begin with the template, since "check" goes in front of it. The script also asserts
  // the members and tag kinds, so a document of the wrong shape fails here before any text is
  // compared.
  const auto checked = [&](std::vector<std::string> args, int status) {
    args.insert(args.begin(), "check");
    args.push_back("--json");
    const Result r = Tabulon(args);
    EXPECT_EQ(r.Status, status) << r.Err;
    // With --json even a failing check says nothing on stderr; its errors are in the document,
    // where a script finds them.
    EXPECT_EQ(r.Err, "");
    // The document goes through a file because the script reads its stdin, which the shell
    // redirects. The unnamed stream is closed at the end of this statement, so the text is
    // complete before Python starts.
    std::ofstream(Dir / "doc.json") << r.Out;
    const Result parsed =
        Run({"/bin/sh", "-c",
             "/usr/bin/python3 '" + read.string() + "' < '" + (Dir / "doc.json").string() + "'"});
    EXPECT_EQ(parsed.Status, 0) << parsed.Err << r.Out;
    return parsed.Out;
  };
  // Letter lists A6 twice because that cell holds two tags, each with an entry of its own. The
  // five bracketed or numbered parts after the sheets are datasets, values, the count of warnings
  // and the errors.
  EXPECT_EQ(checked({example + "invoice.xlsx", "--values", example + "values.txt"}, 0),
            "True Invoice:A1 value,C1 value,A4 value,A5 value,A8 table,A13 value,A14 value,"
            "DATAPOOL pool block|Letter:A1 value,A2 value,A4 value,A6 value,A6 value,A9 value [] "
            "['INVOICE_NO', 'DATE', 'CUSTOMER', 'ADDRESS', 'TERMS', 'CONTACT', 'SENDER'] 2 []\n");
  EXPECT_EQ(checked({Fixture("warn_bare_name.xlsx"), "--dataset",
                     "ORDERS=" + (Dir / "orders.csv").string()},
                    0),
            "True Orders:A3 table,A6 aggregate ['ORDERS'] [] 1 []\n");
  // With --strict the one warning is still counted as a warning and is also the reason for the
  // error, so ok turns False and the status 1.
  EXPECT_EQ(checked({Fixture("warn_if.xlsx"), "--strict"}, 1),
            "False Orders:A1 value,A1 condition [] ['FLAG'] 1 ['the report has 1 warning "
            "(strict): Orders!A1: the %IF shows no number (\"<#FLAG>\"), so its else rows are "
            "kept']\n");
  // "False " is six characters long; the rest of the digest holds an error text that is not pinned
  // here.
  EXPECT_EQ(checked({Fixture("not_a_workbook.xlsx")}, 1).substr(0, 6), "False ");

  // The example of docs/check.md is what the command gives for its template.
  const Result documented = Tabulon({"check", Fixture("warn_bare_name.xlsx"), "--dataset",
                                     "ORDERS=" + (Dir / "orders.csv").string(), "--json"});
  std::ofstream(Dir / "doc.json") << documented.Out;
  // Takes the first JSON block of the document and compares it as data, so spacing and member
  // order do not matter. The template's path is dropped from both sides because it differs by
  // machine.
  std::ofstream(Dir / "docs.py")
      << "import json, sys\n"
         "text = open(sys.argv[1]).read()\n"
         "doc = json.loads(text.split('```json\\n')[1].split('```')[0])\n"
         "got = json.load(open(sys.argv[2]))\n"
         "doc.pop('template'); got.pop('template')\n"
         "assert doc == got, (doc, got)\n";
  const Result same =
      Run({"/usr/bin/python3", (Dir / "docs.py").string(),
           std::string(TABULON_SOURCE_DIR) + "/docs/check.md", (Dir / "doc.json").string()});
  EXPECT_EQ(same.Status, 0) << same.Err;
  fs::remove(Dir / "docs.py");

  // No dataset is given here, so ORDERS is listed as needed and its tag as left over. Neither is
  // an error: the verdict is still that a fill would succeed, and the status is 0.
  const Result text = Tabulon({"check", Fixture("warn_own_row.xlsx")});
  EXPECT_EQ(text.Status, 0);
  EXPECT_EQ(text.Out, "Sheet Orders\n"
                      "  A4  table  <#table:ORDERS>  (template row 5)\n"
                      "      columns: A5 NO, B5 AMOUNT, C5 *=B5*1.19\n"
                      "Datasets needed: ORDERS\n"
                      "Custom values needed: none\n"
                      "warning: tag left: Orders!A4 <#table:ORDERS>\n"
                      "A fill would succeed.\n");
  // Without a template the command line is incomplete, hence status 2 rather than the 1 of a
  // failed check.
  EXPECT_EQ(Tabulon({"check"}).Status, 2);
  EXPECT_EQ(Tabulon({"check", Fixture("warn_if.xlsx"), "-o", "x.xlsx"}).Err,
            "tabulon: check writes no file; use fill -o OUTPUT\n");
  EXPECT_EQ(Leftovers({"orders.csv", "read.py", "doc.json"}), std::vector<std::string>{});
}

// Follows the same leftover tags through the ways of treating them: reported by default, silenced
// with --quiet, blanked with remove, and fatal with error.
TEST_F(Cli, WarningsForValuesAndTagsLeft) {
  const fs::path out = Dir / "r.xlsx";
  // Values that match no tag are named first, in the order given, then the tags left in reading
  // order. NAME is used, so it causes no line.
  const Result r = Tabulon({"fill", Fixture("tags.xlsx"), "-o", out.string(), "--set", "NAME=x",
                            "--set", "NOSUCH=1", "--set", "ZIP=2"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "tabulon: warning: the custom value NOSUCH matches no tag\n"
                   "tabulon: warning: the custom value ZIP matches no tag\n"
                   "tabulon: warning: tag left: Letter!A3 <##ADDRESS>\n"
                   "tabulon: warning: tag left: Letter!A4 <#ADDRESS>\n"
                   "tabulon: warning: tag left: Letter!A5 <#amount>\n"
                   "tabulon: warning: tag left: Letter!A6 <#UNKNOWN>\n"
                   "tabulon: warning: tag left: Second!A4 <#table:ORDERS>\n");
  const Result quiet =
      Tabulon({"fill", Fixture("tags.xlsx"), "-o", out.string(), "--set", "NOSUCH=1", "--quiet"});
  EXPECT_EQ(quiet.Status, 0);
  EXPECT_EQ(quiet.Err, "");
  fs::remove(out);
  // With remove there is nothing left to warn about, so stderr stays empty even without --quiet.
  const Result removed = Tabulon({"fill", Fixture("tags.xlsx"), "-o", out.string(), "--set",
                                  "NAME=x", "--unresolved", "remove"});
  EXPECT_EQ(removed.Status, 0);
  EXPECT_EQ(removed.Err, "");
  // Two spaces stand between the words: the tag's text became empty while the blanks on both sides
  // of it stayed.
  EXPECT_NE(SharedStrings(*this, out).find("Untouched  tag\n"), std::string::npos);
  fs::remove(out);
  // The message counts all five tags of the first run but names only three before the "...", so a
  // template with many tags still gives one short line.
  const Result error = Tabulon({"fill", Fixture("tags.xlsx"), "-o", out.string(), "--set", "NAME=x",
                                "--unresolved", "error"});
  EXPECT_EQ(error.Status, 1);
  EXPECT_EQ(error.Err, "tabulon: 5 tags were left unresolved: Letter!A3 <##ADDRESS>, Letter!A4 "
                       "<#ADDRESS>, Letter!A5 <#amount>, ...\n");
  EXPECT_FALSE(fs::exists(out));
}

// NOWDATE is a custom value of its own, filled after the given ones.
TEST_F(Cli, NowDateAndTimeUnlessGiven) {
  const fs::path out = Dir / "r.xlsx";
  // The value of NAME itself contains tags. They disappear only if the date and time are filled
  // after NAME has been put into the cell, which is the order this run depends on.
  ASSERT_EQ(Tabulon({"fill", Fixture("tags.xlsx"), "-o", out.string(), "-q", "--set",
                     "NAME=<#NOWDATE>|<#NOWTIME>"})
                .Status,
            0);
  const std::string strings = SharedStrings(*this, out);
  // The text of date and time depends on the locale here, so the test only asks that the tags are
  // gone.
  EXPECT_EQ(strings.find("<#NOWDATE>"), std::string::npos) << strings;
  EXPECT_EQ(strings.find("<#NOWTIME>"), std::string::npos) << strings;
  // A locale without a date form of its own gives ISO dates.
  ::setenv("LC_ALL", "C", 1);
  ASSERT_EQ(
      Tabulon({"fill", Fixture("tags.xlsx"), "-o", out.string(), "-q", "--set", "NAME=<#NOWDATE>"})
          .Status,
      0);
  ::unsetenv("LC_ALL");
  const std::time_t now = std::time(nullptr);
  std::tm today{};
  ::localtime_r(&now, &today);
  // Four digits, two dashes and twice two digits make ten characters, which fit with the closing
  // zero.
  char iso[16];
  std::strftime(iso, sizeof iso, "%Y-%m-%d", &today);
  EXPECT_NE(SharedStrings(*this, out).find(std::string("Dear ") + iso + ","), std::string::npos);
  // A NOWDATE given by the user takes the place of the built-in one.
  ASSERT_EQ(Tabulon({"fill", Fixture("tags.xlsx"), "-o", out.string(), "-q", "--set",
                     "NAME=<#NOWDATE>", "--set", "NOWDATE=today"})
                .Status,
            0);
  EXPECT_NE(SharedStrings(*this, out).find("Dear today,"), std::string::npos);
}

// A run killed while saving leaves a partial named after its pid; the next run in that
// folder removes it once that process is gone, and leaves a live run's partial alone.
TEST_F(Cli, PartialsOfEndedRunsAreRemoved) {
  // Forking a child that ends at once yields a pid that certainly belonged to a process and no
  // longer does. _exit skips the test program's exit handlers in the child, and waitpid is needed
  // because an unreaped child still counts as an existing process.
  pid_t gone = ::fork();
  if (gone == 0)
    ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone);
  // This process runs for the whole test, so its pid stands for a run that is still alive.
  const std::string live = std::to_string(::getpid());
  // The first five names are partials of the ended process, with various suffixes and one for
  // another output, and must go. The last three must stay: one belongs to a live pid, one lacks
  // the leading dot, and one has "x" where the pid belongs.
  for (const std::string& name :
       {".r.xlsx.tabulon-" + dead + "-0.xlsx", ".r.xlsx.tabulon-" + dead + "-0.xlsx.Ab12Cd",
        ".r.xlsx.tabulon-" + dead + "-0.xlsx.tabulon-SvMTT8",
        ".r.xlsx.tabulon-" + dead + "-0.xlsx.tabulon-SvMTT8.8vmxsk",
        ".other.xlsx.tabulon-" + dead + "-3.xlsx", ".r.xlsx.tabulon-" + live + "-0.xlsx",
        "r.xlsx.tabulon-" + dead + "-0.xlsx", std::string(".notes.tabulon-x-1")})
    std::ofstream(Dir / name) << "partial";
  const Result r = Tabulon({"fill", Fixture("tags.xlsx"), "-o", (Dir / "r.xlsx").string(), "-q"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  // Sorted because a folder is listed in no fixed order; the expected names below are already in
  // sorted order.
  std::vector<std::string> left = Leftovers({"r.xlsx"});
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{".notes.tabulon-x-1", ".r.xlsx.tabulon-" + live + "-0.xlsx",
                                      "r.xlsx.tabulon-" + dead + "-0.xlsx"}));
}

// A fill writes one hidden partial file beside the output and renames it into place: the
// folder sees one file created and one moved to the output's name, nothing else.
TEST_F(Cli, AFillWritesOnePartialFileAndRenamesIt) {
  // Non-blocking, so that the read loop further down ends once the queue is empty instead of
  // waiting for events that will not come.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch has to be in place before the run. It covers Dir itself and not its subfolders, so
  // what happens in the data folder is not seen.
  ASSERT_GE(::inotify_add_watch(watch, Dir.c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO), 0);
  const Result r = Tabulon({"fill", Fixture("tags.xlsx"), "-o", (Dir / "r.xlsx").string(), "-q"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  std::vector<std::string> created;
  std::vector<std::string> moved;
  // Aligned because the bytes are read through an inotify_event pointer.
  alignas(inotify_event) char buffer[1 << 16];
  // One read returns as many whole events as fit. The child has ended by now, so everything it did
  // is already queued, and an empty queue gives -1, which stops the loop.
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      // The name is padded with zero bytes and len counts the padding, so the string is built up
      // to the first zero.
      const std::string name = event->len > 0 ? event->name : "";
      // Run creates its stdout and stderr files in the same folder, so events for other names are
      // ignored.
      if (name.find("tabulon-") != std::string::npos || name == "r.xlsx") {
        if (event->mask & IN_CREATE)
          created.push_back(name);
        else
          moved.push_back(name);
      }
      // Events have no fixed size: the next one starts after the header plus the padded name.
      p += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  ASSERT_EQ(created.size(), 1u) << ::testing::PrintToString(created);
  EXPECT_EQ(created[0].rfind(".r.xlsx.tabulon-", 0), 0u) << created[0];
  // A rename within one folder reports two moves, the old name and then the new. A program that
  // wrote r.xlsx directly would fail here, as it would show up as created and not as moved.
  EXPECT_EQ(moved, (std::vector<std::string>{created[0], "r.xlsx"}));
  EXPECT_EQ(Leftovers({"r.xlsx"}), std::vector<std::string>{});
}

// The component's temporary files (dataset sheets, the report for standard output) have
// no owner in their names; a run keeps them in a folder named after its pid, removed
// with the run, and a killed run's folder goes with the next run.
TEST_F(Cli, TemporaryFilesOfEndedRunsAreRemoved) {
  pid_t gone = ::fork();
  if (gone == 0)
    ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const fs::path temp = Dir / "temp";
  // One folder is named after a process that has ended and one after this live process; only the
  // first may be removed by the run.
  const fs::path stale = temp / ("tabulon-cli-" + std::to_string(gone));
  const fs::path live = temp / ("tabulon-cli-" + std::to_string(::getpid()));
  fs::create_directories(stale);
  fs::create_directories(live);
  // Sets the folder to 0700 exactly, dropping what the umask allowed others.
  fs::permissions(temp, fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(stale / "tabul_123.xls") << "sheet";
  std::ofstream(live / "tabul_456.xls") << "sheet";
  std::ofstream(Dir / "d.csv") << "ID,NAME\n1,Smith\n";
  // Standard output together with a dataset makes the run need both kinds of temporary file, so an
  // empty result is not just a run that had nothing to store.
  const Result r =
      Tabulon({"fill", Fixture("tags.xlsx"), "-o", "-", "-q", "--temp", temp.string(), "--set",
               "NAME=<#ORDERS.NAME>", "--dataset", "orders=" + (Dir / "d.csv").string()});
  EXPECT_EQ(r.Status, 0) << r.Err;
  std::vector<std::string> left;
  // Walks the folder itself instead of calling Leftovers, because an empty folder left by the run
  // must count as well.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(temp))
    left.push_back(fs::relative(entry.path(), temp).string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{live.filename().string(),
                                            (live.filename() / "tabul_456.xls").string()}));
}

// A file size limit (ulimit -f) is a failed write to report, not a signal that ends the
// run with its partial and temporary files in place.
TEST_F(Cli, FileSizeLimitIsAnErrorThatLeavesNothing) {
  const fs::path out = Dir / "r.xlsx";
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // Only the soft limit is lowered. The hard one stays, so the old value can be set again without
  // special rights.
  small.rlim_cur = 2048;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The child inherits the limit, which also covers the file its stderr goes to, so the message
  // has to fit in 2048 bytes. Exceeding the limit raises SIGXFSZ, which by default ends the
  // process; status 1 and a message show the program turned it into an error.
  const Result r = Tabulon({"fill", Fixture("tags.xlsx"), "-o", out.string(), "-q"});
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_EQ(r.Err.rfind("tabulon: ", 0), 0u) << r.Err;
  // "File too large" is the system's text for EFBIG, the error a write gets at the limit once the
  // signal is not fatal.
  EXPECT_NE(r.Err.find("File too large"), std::string::npos) << r.Err;
  EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
  EXPECT_EQ(Leftovers({}), std::vector<std::string>{});
}

// An invoice workbook with a sheet per customer from CSV files: the golden case's template
// and data, the report read back by openpyxl with the case's own check; a tab-name tag
// of a dataset not given is refused and writes nothing.
TEST_F(Cli, ASheetPerCustomerFromCsv) {
  if (!HaveOpenpyxl())
    GTEST_SKIP() << "/usr/bin/python3 with openpyxl is needed to make the template";
  const std::string folder = std::string(TABULON_SOURCE_DIR) + "/tests/cases/sheets_per_record/";
  const fs::path templ = Dir / "invoices.xlsx";
  const Result made = Run({"/usr/bin/python3", folder + "template.py", templ.string()});
  ASSERT_EQ(made.Status, 0) << made.Err;
  const fs::path report = Dir / "invoices-report.xlsx";
  const Result filled =
      Tabulon({"fill", templ.string(), "-o", report.string(), "-q", "--dataset",
               "CUST=" + folder + "CUST.csv", "--dataset", "LINES=" + folder + "LINES.csv"});
  ASSERT_EQ(filled.Status, 0) << filled.Err;
  // check.py judges the report and answers with its exit status; its output is shown only if that
  // is not 0.
  const Result checked = Run({"/usr/bin/python3", folder + "check.py", report.string()});
  EXPECT_EQ(checked.Status, 0) << checked.Out << checked.Err;

  const fs::path refused = Dir / "refused.xlsx";
  // LINES is given and CUST is not, so the sheet name has a tag that nothing can fill. A new
  // output name is used because the first report already exists.
  const Result missing = Tabulon({"fill", templ.string(), "-o", refused.string(), "-q", "--dataset",
                                  "LINES=" + folder + "LINES.csv"});
  EXPECT_EQ(missing.Status, 1);
  EXPECT_NE(missing.Err.find("Sheet \"Invoice <#CUST.NAME>\": the tag <#CUST.NAME> in the "
                             "sheet's name needs the dataset CUST, which is not given"),
            std::string::npos)
      << missing.Err;
  EXPECT_FALSE(fs::exists(refused));
}

// Datasets from CSV and JSON files: one that fills, then files and options with one fault each,
// whose messages must lead the user to the file, the line and the column.
TEST_F(Cli, DatasetsFromFiles) {
  std::ofstream(Dir / "d.csv") << "ID,NAME\n1,Smith\n";
  std::ofstream(Dir / "bad.csv") << "ID:integer\n1\nx\n";
  std::ofstream(Dir / "empty.json") << "";
  fs::create_directories(Dir / "pics");
  std::ofstream(Dir / "folder.csv") << "P:picture\npics\n";
  std::ofstream(Dir / "up.csv") << "P:picture\n../x.png\n";
  const fs::path out = Dir / "r.xlsx";
  // The custom value puts a field tag into the sheet; the dataset step fills it.
  const Result filled = Tabulon({"fill", Fixture("tags.xlsx"), "-o", out.string(), "-q", "--set",
                                 "NAME=<#ORDERS.NAME> no. <#orders.ID>", "--dataset",
                                 "orders=" + (Dir / "d.csv").string()});
  EXPECT_EQ(filled.Status, 0) << filled.Err;
  EXPECT_NE(SharedStrings(*this, out).find("Smith no. 1"), std::string::npos)
      << SharedStrings(*this, out);
  fs::remove(out);
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--dataset", "o=" + (Dir / "bad.csv").string()},
       "tabulon: " + (Dir / "bad.csv").string() +
           ", line 3, column 1: 'x' does not read as integer (field ID)\n"},
      {{"--dataset", "o=" + (Dir / "d.csv").string(), "--dataset", "O=" + (Dir / "d.csv").string()},
       "tabulon: the dataset name O is given twice\n"},
      {{"--dataset", "o=" + (Dir / "none.json").string()},
       "tabulon: " + (Dir / "none.json").string() + " cannot be read: No such file or directory\n"},
      {{"--dataset", "o=" + (Dir / "empty.json").string()},
       "tabulon: " + (Dir / "empty.json").string() +
           ", line 1, column 1: the file does not parse as JSON: Empty: no JSON found\n"},
      {{"--dataset", "o=" + (Dir / "d.csv").string(), "--max-fields", "1"},
       "tabulon: " + (Dir / "d.csv").string() +
           ", line 1, column 2: the dataset has more than 1 fields, the limit (MaxFields; "
           "--max-fields raises it)\n"},
      {{"--dataset", "o=" + (Dir / "folder.csv").string()},
       "tabulon: " + (Dir / "folder.csv").string() + ", line 2, column 1: record 1, field P: '" +
           (Dir / "pics").string() + "' is a folder, not a picture file\n"},
      {{"--dataset", "o=" + (Dir / "up.csv").string()},
       "tabulon: " + (Dir / "up.csv").string() +
           ", line 2, column 1: record 1, field P: the picture path '../x.png' leads outside the "
           "folder " +
           Dir.string() + " (--picture-root names the folder pictures may come from)\n"},
  };
  for (const auto& [extra, message] : cases) {
    std::vector<std::string> args = {"fill", Fixture("tags.xlsx"), "-o", out.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const Result r = Tabulon(args);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, message);
    EXPECT_FALSE(fs::exists(out));
  }
  // Faulty option values are quoted back to the user, which shows what the program took as the
  // value.
  EXPECT_EQ(Tabulon({"fill", Fixture("tags.xlsx"), "-o", out.string(), "--dataset", "o"}).Err,
            "tabulon: --dataset needs NAME=FILE, got 'o'\n");
  EXPECT_EQ(Tabulon({"fill", Fixture("tags.xlsx"), "-o", out.string(), "--picture-root",
                     (Dir / "none").string()})
                .Err,
            "tabulon: --picture-root needs a folder, got '" + (Dir / "none").string() + "'\n");
  EXPECT_EQ(
      Tabulon({"fill", Fixture("tags.xlsx"), "-o", out.string(), "--max-picture-size", "0"}).Err,
      "tabulon: --max-picture-size needs a size above 0, got '0'\n");
  EXPECT_EQ(Tabulon({"fill", Fixture("tags.xlsx"), "-o", out.string(), "--max-fields", "x"}).Err,
            "tabulon: --max-fields needs a number from 1 to 100000000, got 'x'\n");
}

// Reads CSV in regional forms: semicolons or tabs, decimal commas, and day-first or month-first
// dates. openpyxl then shows whether cells became real numbers and dates or stayed text.
TEST_F(Cli, CsvAsPeopleWriteIt) {
  if (!HaveOpenpyxl())
    GTEST_SKIP() << "/usr/bin/python3 with openpyxl is not installed";
  const fs::path templ = Dir / "t.xlsx";
  const fs::path make = Dir / "make.py";
  // The tags stand outside any table, so the sheet shows the first record only; the second row of
  // the data must not appear in the result.
  std::ofstream(make) << "import sys, openpyxl\n"
                         "wb = openpyxl.Workbook()\n"
                         "ws = wb.active\n"
                         "ws['A1'] = '<#D.NAME>'\n"
                         "ws['B1'] = '<#D.AMOUNT>'\n"
                         "ws['C1'] = '<#D.WHEN>'\n"
                         "ws['D1'] = '<#D.N>'\n"
                         "wb.save(sys.argv[1])\n";
  ASSERT_EQ(Run({"/usr/bin/python3", make.string(), templ.string()}).Status, 0);
  // Semicolons found from the header, decimal commas and day-first dates as asked.
  std::ofstream(Dir / "d.csv") << "NAME;AMOUNT;WHEN;N\nMüller, Anna;1.234,50;14.03.2024;7\n"
                                  "Łukasz;10,5;1.2.2024;8\n";
  const fs::path out = Dir / "r.xlsx";
  const fs::path read = Dir / "read.py";
  std::ofstream(read) << "import sys, openpyxl\n"
                         "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                         "print(repr([ws[c].value for c in ('A1', 'B1', 'C1', 'D1')]))\n";
  // With --decimal-comma the dot groups thousands, so 1.234,50 is read as 1234.5. The comma in the
  // unquoted name does no harm because the semicolon was found to be the separator.
  const Result r =
      Tabulon({"fill", templ.string(), "-o", out.string(), "--decimal-comma", "--date-format",
               "dd.mm.yyyy", "--dataset", "D=" + (Dir / "d.csv").string()});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Run({"/usr/bin/python3", read.string(), out.string()}).Out,
            "['Müller, Anna', 1234.5, datetime.datetime(2024, 3, 14, 0, 0), 7]\n");
  // Tabs given by name; month-first dates; the same file read through another option
  // set is read again, not taken from the one before.
  std::ofstream(Dir / "d.csv") << "NAME\tAMOUNT\tWHEN\tN\nx\t2,25\t03/14/2024\t1\n";
  const Result tab = Tabulon({"fill", templ.string(), "-o", out.string(), "--csv-delimiter", "tab",
                              "--decimal-comma", "--date-format", "mm/dd/yyyy", "--dataset",
                              "D=" + (Dir / "d.csv").string()});
  ASSERT_EQ(tab.Status, 0) << tab.Err;
  EXPECT_EQ(Run({"/usr/bin/python3", read.string(), out.string()}).Out,
            "['x', 2.25, datetime.datetime(2024, 3, 14, 0, 0), 1]\n");
  // A record that does not split as its header names the separator used.
  std::ofstream(Dir / "e.csv") << "A;B\n1;2;3\n";
  // The header A;B has two fields and the record three. The message names the separator because a
  // wrong guess of it is a common cause. The other two cases are refused for the option's value
  // alone.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--dataset", "D=" + (Dir / "e.csv").string()},
       "tabulon: " + (Dir / "e.csv").string() +
           ", line 2, column 1: the record has 3 fields, the header 2 (fields separated by "
           "semicolons)\n"},
      {{"--csv-delimiter", "ab"},
       "tabulon: --csv-delimiter needs one character other than a quote or a line end, got "
       "'ab'\n"},
      {{"--date-format", "dd.mm"},
       "tabulon: --date-format: the date format 'dd.mm' must name the day (dd), the month (mm) "
       "and the year (yyyy) once each\n"},
  };
  for (const auto& [extra, message] : cases) {
    std::vector<std::string> args = {"fill", templ.string(), "-o", (Dir / "x.xlsx").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const Result bad = Tabulon(args);
    // Data faults and option faults share this list, so the test asks only for a status other than
    // 0; the exact message tells them apart.
    EXPECT_NE(bad.Status, 0);
    EXPECT_EQ(bad.Err, message);
  }
}

std::string SharedStrings(Cli& cli, const fs::path& report);

// An OpenDocument template is read through LibreOffice; without it the message names the
// formats that are read.
TEST_F(Cli, OpenDocumentTemplatesGoThroughLibreOffice) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  fs::copy_file(Fixture("tags.xlsx"), Dir / "tags.xlsx");
  // The cd makes LibreOffice write tags.ods into Dir, and the separate profile keeps the user's
  // own out of it.
  const std::string convert = "cd '" + Dir.string() + "' && soffice -env:UserInstallation=file://" +
                              (Dir / "profile").string() +
                              " --headless --convert-to ods tags.xlsx >/dev/null 2>&1";
  ASSERT_EQ(std::system(convert.c_str()), 0);
  // The profile holds many files that Leftovers would otherwise list.
  fs::remove_all(Dir / "profile");
  const fs::path out = Dir / "r.xlsx";
  const Result r =
      Tabulon({"fill", (Dir / "tags.ods").string(), "-o", out.string(), "-q", "--set", "NAME=Ann"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(SharedStrings(*this, out).find("Dear Ann,"), std::string::npos);
  EXPECT_EQ(Leftovers({"tags.xlsx", "tags.ods", "r.xlsx"}), std::vector<std::string>{});
  ::setenv("TABULON_SOFFICE", (Dir / "no-soffice").c_str(), 1);
  // TABULON_SOFFICE names a path that does not exist, so the program cannot start LibreOffice
  // although it is installed here.
  const Result none =
      Tabulon({"fill", (Dir / "tags.ods").string(), "-o", (Dir / "x.xlsx").string()});
  ::unsetenv("TABULON_SOFFICE");
  EXPECT_EQ(none.Status, 1);
  // The start and the end of the message are fixed; the reason between them is left open.
  EXPECT_EQ(
      none.Err.rfind("tabulon: Template " + (Dir / "tags.ods").string() +
                         " is an OpenDocument spreadsheet, which is read through LibreOffice: ",
                     0),
      0u)
      << none.Err;
  EXPECT_NE(none.Err.find("; templates of the formats .xlsx, .xlsm, .xltx, .xltm and .xls are read "
                          "without it\n"),
            std::string::npos)
      << none.Err;
  EXPECT_FALSE(fs::exists(Dir / "x.xlsx"));
}

// Works in the report's own folder and deletes its script afterwards, so a test may call it before
// Leftovers. All text runs of one string are joined, so text split by formatting is still found in
// one piece. When parsing fails the script prints BAD XML and exits with 0, and the caller's
// search for its text fails with that output.
std::string SharedStrings(Cli& cli, const fs::path& report) {
  const fs::path py = report.parent_path() / "strings.py";
  std::ofstream(py)
      << "import sys, zipfile, xml.dom.minidom\n"
         "data = zipfile.ZipFile(sys.argv[1]).read('xl/sharedStrings.xml')\n"
         "try:\n"
         "    doc = xml.dom.minidom.parseString(data)\n"
         "except Exception as e:\n"
         "    print('BAD XML', e); sys.exit(0)\n"
         "for si in doc.getElementsByTagName('si'):\n"
         "    text = ''.join(t.firstChild.data for t in si.getElementsByTagName('t') "
         "if t.firstChild)\n"
         "    sys.stdout.buffer.write(text.encode('utf-8', 'surrogatepass') + b'\\n')\n";
  const std::string text = cli.RunPublic({"/usr/bin/python3", py.string(), report.string()}).Out;
  fs::remove(py);
  return text;
}

// A small script takes the viewer's place and notes the file it was handed, so the test needs no
// desktop.
TEST_F(Cli, PreviewHandsTheFilledWorkbookToTheViewer) {
  const fs::path record = Dir / "viewer-record";
  const fs::path viewer = Dir / "viewer.sh";
  // Appends its first argument to the record file, so the record exists only after the viewer has
  // really been started.
  std::ofstream(viewer) << "#!/bin/sh\necho \"$1\" >> '" << record.string() << "'\n";
  fs::permissions(viewer, fs::perms::owner_all);
  ::setenv("TABULON_VIEWER", viewer.c_str(), 1);
  // The shown file goes to the scratch folder, not to the system's temporary folder.
  const char* oldTmp = std::getenv("TMPDIR");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::string savedTmp = oldTmp != nullptr ? oldTmp : "";
  ::setenv("TMPDIR", Dir.c_str(), 1);
  const Result r = Tabulon({"preview", Fixture("tags.xlsx"), "--set", "NAME=Smith"});
  ::unsetenv("TABULON_VIEWER");
  if (oldTmp != nullptr) {
    ::setenv("TMPDIR", savedTmp.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_EQ(r.Status, 0) << r.Err;
  // The command may return before the viewer has done its work, so the test polls for the record:
  // 50 waits of 0.1 s, about five seconds at most.
  for (int i = 0; i < 50 && !fs::exists(record); ++i)
    ::usleep(100000);
  const std::string shown = ReadFile(record);
  EXPECT_NE(shown.find(".xlsx"), std::string::npos) << shown;
}

// A viewer that cannot start: the message says what to do, and no copy stays behind.
TEST_F(Cli, PreviewWithoutAViewer) {
  fs::create_directories(Dir / "tmp");
  // With an empty folder as the whole PATH, xdg-open cannot be found even where it is installed.
  fs::create_directories(Dir / "empty-bin");
  ::setenv("TMPDIR", (Dir / "tmp").c_str(), 1);
  ::setenv("TABULON_VIEWER", "", 1);
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (Dir / "empty-bin").c_str(), 1);
  const Result r = Tabulon({"preview", Fixture("tags.xlsx"), "-q"});
  ::setenv("PATH", path.c_str(), 1);
  ::unsetenv("TABULON_VIEWER");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "tabulon: no viewer could be started: set TABULON_VIEWER or install xdg-open\n");
  EXPECT_EQ(Leftovers({}), std::vector<std::string>{});
}

// Help and version go to stdout with status 0. The help text is checked for each option and phrase
// a user needs, so an option dropped from it is noticed.
TEST_F(Cli, HelpAndVersion) {
  const Result help = Tabulon({"--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_EQ(help.Out.rfind("Usage:\n  tabulon fill TEMPLATE -o OUTPUT", 0), 0u) << help.Out;
  const Result version = Tabulon({"--version"});
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out, "Tabulon 2.1 (https://tabulon.dev)\n");
  // The help of fill documents every form it takes.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"fill", "--help"}, {"help", "fill"}, {"fill", "t.xlsx", "-h"}}) {
    // All three spellings must give the same help. In the last one -h follows a template that does
    // not exist, so help has to win before any file is opened.
    const Result fill = Tabulon(args);
    EXPECT_EQ(fill.Status, 0);
    for (const char* form :
         {"-o, --output OUTPUT", "\"-\" writes it to standard output", "--format FORMAT",
          "--set NAME=VALUE", "--values FILE", "\"#\"", "later wins", "--dataset NAME=FILE",
          "picture", "--unresolved", "--temp DIR", "$TMPDIR", "--max-size SIZE", "--quiet",
          "NOWDATE", "Exit status", "pdf, ods, xls"})
      EXPECT_NE(fill.Out.find(form), std::string::npos) << form;
  }
}

} // namespace

// One report per row of a parameters file, by several workers: each report holds its own
// row's values, a row that fails is named and the others are written, and nothing but
// the reports is left behind.
TEST_F(Cli, BatchWritesOneReportPerRowAndNamesTheFailures) {
  if (!HaveOpenpyxl())
    GTEST_SKIP() << "/usr/bin/python3 with openpyxl is not installed";
  std::ofstream params(Dir / "params.csv");
  params << "NAME,DIR,AMOUNT\n";
  // Every amount is ten times the row number, so a report that mixed up two rows' values would
  // show it: row 3 must read Total 30 and row 40 Total 400.
  for (int i = 1; i <= 40; ++i)
    params << "Customer " << i << ",out," << i * 10 << "\n";
  // Closing writes out the buffer; without it the command could read a file that is cut short.
  params.close();
  // Row 17's output is a folder, which fill refuses.
  fs::create_directories(Dir / "out" / "Customer 17.xlsx");
  // {DIR} and {NAME} are replaced by the row's columns, so row 3 goes to out/Customer 3.xlsx.
  const Result r = Tabulon({"batch", Fixture("tags.xlsx"), "--each", (Dir / "params.csv").string(),
                            "-o", (Dir / "{DIR}/{NAME}.xlsx").string(), "--jobs", "4", "--quiet"});
  // One failure among 40 is enough for status 1, although the other 39 reports are written.
  EXPECT_EQ(r.Status, 1);
  // Rows are counted from 1 without the header, so row 17 is the record of Customer 17.
  EXPECT_NE(r.Err.find("batch: row 17 (" + (Dir / "out/Customer 17.xlsx").string() + "): "),
            std::string::npos)
      << r.Err;
  EXPECT_NE(r.Err.find("batch: 39 done, 1 failed in "), std::string::npos) << r.Err;

  std::vector<std::string> expected = {"params.csv"};
  for (int i = 1; i <= 40; ++i) {
    // The path of row 17 is a folder, which Leftovers does not list, so it is not expected here.
    if (i != 17)
      expected.push_back("out/Customer " + std::to_string(i) + ".xlsx");
  }
  EXPECT_EQ(Leftovers(expected), std::vector<std::string>{});

  const fs::path py = Dir / "read.py";
  std::ofstream(py) << "import sys, glob, os, openpyxl\n"
                       "for f in sorted(glob.glob(os.path.join(sys.argv[1], '*.xlsx'))):\n"
                       "    ws = openpyxl.load_workbook(f)['Letter']\n"
                       "    print(os.path.basename(f), ws['A1'].value, ws['A5'].value)\n";
  // The folder's name also matches *.xlsx, and openpyxl would fail on it.
  fs::remove(Dir / "out" / "Customer 17.xlsx");
  const Result read = Run({"/usr/bin/python3", py.string(), (Dir / "out").string()});
  ASSERT_EQ(read.Status, 0) << read.Err;
  EXPECT_NE(read.Out.find("Customer 3.xlsx Dear Customer 3, Total 30 EUR\n"), std::string::npos)
      << read.Out;
  EXPECT_NE(read.Out.find("Customer 40.xlsx Dear Customer 40, Total 400 EUR\n"), std::string::npos)
      << read.Out;
  fs::remove(py);
}

// Faults of the plan stop the batch before any report is written; --fail-fast stops it
// at the first failed report; --rows takes a slice.
TEST_F(Cli, BatchRefusesABadPlanAndStopsWhenAsked) {
  // The first and third rows give the same name, so the later report would replace the earlier
  // one; both row numbers are named and nothing is written.
  std::ofstream(Dir / "twice.csv") << "NAME\na\nb\na\n";
  Result r = Tabulon({"batch", Fixture("tags.xlsx"), "--each", (Dir / "twice.csv").string(), "-o",
                      (Dir / "{NAME}.xlsx").string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "tabulon: rows 1 and 3 would both write " + (Dir / "a.xlsx").string() + "\n");
  // The first row is fine and the second would climb out of the folder. The listing after it shows
  // that not even the good row was run.
  std::ofstream(Dir / "escape.csv") << "NAME\nok\n../../etc/x\n";
  r = Tabulon({"batch", Fixture("tags.xlsx"), "--each", (Dir / "escape.csv").string(), "-o",
               (Dir / "{NAME}.xlsx").string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("row 2: the value of NAME holds a folder separator"), std::string::npos);
  EXPECT_EQ(Leftovers({"twice.csv", "escape.csv"}), std::vector<std::string>{});

  // An output folder that cannot be used is said once, before the first report.
  std::ofstream(Dir / "stop.csv") << "NAME,DIR\na,out\nb,missing\nc,out\nd,missing\n";
  fs::create_directories(Dir / "out");
  // Two of the four rows go to the folder that does not exist. The message counts them together,
  // and a.xlsx is absent although its own folder is usable.
  r = Tabulon({"batch", Fixture("tags.xlsx"), "--each", (Dir / "stop.csv").string(), "-o",
               (Dir / "{DIR}/{NAME}.xlsx").string(), "--quiet"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "tabulon: batch: the output folder " + (Dir / "missing").string() +
                       " cannot be used: No such file or directory (2 reports would go there)\n");
  EXPECT_FALSE(fs::exists(Dir / "out" / "a.xlsx"));

  std::ofstream(Dir / "stop.csv") << "NAME,DIR\na,out\nb,out\nc,out\nd,out\n";
  fs::create_directories(Dir / "out" / "b.xlsx");
  // One worker makes the order certain: a is written, b fails on the folder in its place, and c
  // and d are never started, which gives 1 done, 1 failed, 2 not run.
  r = Tabulon({"batch", Fixture("tags.xlsx"), "--each", (Dir / "stop.csv").string(), "-o",
               (Dir / "{DIR}/{NAME}.xlsx").string(), "--jobs", "1", "--fail-fast", "--quiet"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("batch: 1 done, 1 failed, 2 not run in "), std::string::npos) << r.Err;

  // The slice includes both ends, and {#} is the row's number in the file and not in the slice, so
  // rows 3 and 4 become c-3 and d-4.
  r = Tabulon({"batch", Fixture("tags.xlsx"), "--each", (Dir / "stop.csv").string(), "-o",
               (Dir / "{NAME}-{#}.xlsx").string(), "--rows", "3:4", "--quiet"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(fs::exists(Dir / "c-3.xlsx") && fs::exists(Dir / "d-4.xlsx"));
  EXPECT_FALSE(fs::exists(Dir / "a-1.xlsx"));
}

// PDF reports of a batch go through the office program a group at a time; each is a PDF
// under its own name, with no intermediate file left.
TEST_F(Cli, BatchConvertsReportsToPdfInGroups) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  std::ofstream(Dir / "p.csv") << "NAME\nAlpha\nBeta\nGamma\n";
  ::setenv("TMPDIR", Dir.c_str(), 1);
  // One job lets the same worker handle all three rows. TMPDIR points to Dir so that scratch
  // folders a worker forgets would be visible to the checks below.
  const Result r =
      Tabulon({"batch", Fixture("tags.xlsx"), "--each", (Dir / "p.csv").string(), "-o",
               (Dir / "{NAME}.pdf").string(), "--format", "pdf", "--jobs", "1", "--quiet"});
  ::unsetenv("TMPDIR");
  ASSERT_EQ(r.Status, 0) << r.Err;
  for (const char* name : {"Alpha.pdf", "Beta.pdf", "Gamma.pdf"})
    EXPECT_EQ(ReadFile(Dir / name).substr(0, 5), "%PDF-") << name;
  EXPECT_EQ(Leftovers({"p.csv", "Alpha.pdf", "Beta.pdf", "Gamma.pdf"}), std::vector<std::string>{});
  // The workers' scratch folders (Leftovers looks at files only) go too.
  for (const fs::directory_entry& entry : fs::directory_iterator(Dir))
    EXPECT_NE(entry.path().filename().string().rfind("tabulon-batch-", 0), 0u) << entry.path();
}

// A PDF report keeps the template's page setup (landscape A4, title rows repeated on
// every page, the footer) and the table grown over a dataset runs over the pages:
// LibreOffice renders it, poppler's tools read the pages back.
TEST_F(Cli, FillWritesAPdfWithTheTemplatesPageSetup) {
  if (!HaveOpenpyxl() || std::system("command -v soffice >/dev/null 2>&1") != 0 ||
      std::system("command -v pdftotext >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs openpyxl, LibreOffice (soffice) and poppler-utils";
  const fs::path templ = Dir / "lines.xlsx";
  const fs::path py = Dir / "make.py";
  // The table tag is in row 2 and its field row in row 3, below the header that is to repeat on
  // every page.
  std::ofstream(py)
      << "import sys, openpyxl\n"
         "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Lines'\n"
         "ws['A1'], ws['B1'] = 'Item', 'Amount'\n"
         "ws['A2'] = '<#table:LINES>'\n"
         "ws['A3'], ws['B3'] = 'ITEM', 'AMOUNT'\n"
         "ws.page_setup.orientation = 'landscape'\n"
         "ws.page_setup.paperSize = ws.PAPERSIZE_A4\n"
         "ws.print_title_rows = '1:1'\n"
         "ws.oddFooter.center.text = 'Page &P of &N'\n"
         "wb.save(sys.argv[1])\n"
         // The title rows as spreadsheet applications write them, absolute:
         // LibreOffice ignores openpyxl's '1:1'.
         "import zipfile\n"
         "z = zipfile.ZipFile(sys.argv[1]); parts = {i: z.read(i) for i in z.namelist()}\n"
         "z.close()\n"
         "parts['xl/workbook.xml'] = parts['xl/workbook.xml'].replace(b'!1:1<', "
         "b'!$1:$1<')\n"
         "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
         "[z.writestr(n, d) for n, d in parts.items()]; z.close()\n";
  ASSERT_EQ(Run({"/usr/bin/python3", py.string(), templ.string()}).Status, 0);
  std::ofstream csv(Dir / "lines.csv");
  // The type is given in the header because the values look mixed: row 1 is written as 1.5 and row
  // 2 as 3.
  csv << "ITEM,AMOUNT:float\n";
  for (int i = 1; i <= 120; ++i)
    csv << "Line " << i << "," << i * 1.5 << "\n";
  csv.close();
  const fs::path pdf = Dir / "lines.pdf";
  ::setenv("TMPDIR", Dir.c_str(), 1);
  const Result r = Tabulon({"fill", templ.string(), "-o", pdf.string(), "--dataset",
                            "LINES=" + (Dir / "lines.csv").string(), "-q"});
  ::unsetenv("TMPDIR");
  ASSERT_EQ(r.Status, 0) << r.Err;
  ASSERT_EQ(ReadFile(pdf).substr(0, 5), "%PDF-");

  const Result info = Run({"/usr/bin/pdfinfo", pdf.string()});
  ASSERT_EQ(info.Status, 0) << info.Err;
  const std::size_t at = info.Out.find("Pages:");
  ASSERT_NE(at, std::string::npos);
  // Six is the length of "Pages:"; stoi skips the blanks after it and stops at the end of the
  // number.
  const int pages = std::stoi(info.Out.substr(at + 6));
  ASSERT_GE(pages, 2) << "120 rows fit on one landscape page?";
  // A4 is 297 by 210 mm, which at 72 points to the inch is about 842 by 595. The longer side comes
  // first only when the page is landscape.
  EXPECT_NE(info.Out.find("841.89 x 595.3"), std::string::npos) << "not landscape A4: " << info.Out;
  // First and last page are the same number, so the text of one page is returned.
  auto page = [&](int n) {
    return Run({"/usr/bin/pdftotext", "-layout", "-f", std::to_string(n), "-l", std::to_string(n),
                pdf.string(), "-"})
        .Out;
  };
  const std::string last = page(pages);
  EXPECT_NE(last.find("Line 120"), std::string::npos) << last;
  // The last record stands on the last page alone, so the table really runs across the pages.
  EXPECT_EQ(page(pages - 1).find("Line 120"), std::string::npos);
  EXPECT_NE(page(1).find("Line 1 "), std::string::npos);
  for (int n = 1; n <= pages; ++n) {
    const std::string text = page(n);
    EXPECT_NE(text.find("Item"), std::string::npos) << "no title row on page " << n;
    EXPECT_NE(text.find("Page " + std::to_string(n) + " of " + std::to_string(pages)),
              std::string::npos)
        << "no footer on page " << n;
  }
  // The first page as a picture, as a reader would see it.
  ASSERT_EQ(Run({"/usr/bin/pdftoppm", "-png", "-r", "40", "-f", "1", "-l", "1", pdf.string(),
                 (Dir / "page").string()})
                .Status,
            0);
  // pdftoppm pads the page number to the width of the page count, so ten or more pages give
  // page-01.png.
  EXPECT_TRUE(fs::exists(Dir / "page-1.png") || fs::exists(Dir / "page-01.png"));
}

// A batch whose parent is killed stops: its workers go with it instead of filling on.
TEST_F(Cli, BatchWorkersEndWithTheirParent) {
  std::ofstream params(Dir / "many.csv");
  params << "NAME\n";
  // Far more rows than can be filled before the kill; a batch that had already finished would
  // prove nothing about its workers.
  for (int i = 1; i <= 3000; ++i)
    params << "n" << i << "\n";
  params.close();
  fs::create_directories(Dir / "out");
  const std::string pattern = (Dir / "out/{NAME}.xlsx").string();
  std::vector<std::string> args = {TABULON_CLI_PATH,
                                   "batch",
                                   Fixture("tags.xlsx"),
                                   "--each",
                                   (Dir / "many.csv").string(),
                                   "-o",
                                   pattern,
                                   "--jobs",
                                   "2",
                                   "--quiet"};
  // These pointers refer into the strings of args, which must therefore stay unchanged until the
  // spawn. The closing null pointer marks the end of the list.
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t parent = 0;
  // Spawned directly instead of through Run, which waits for the program to end, whereas this test
  // needs the pid while the batch is working.
  ASSERT_EQ(posix_spawn(&parent, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  auto written = [&] {
    return std::distance(fs::directory_iterator(Dir / "out"), fs::directory_iterator{});
  };
  const auto start = std::chrono::steady_clock::now();
  // Polls every 20 ms until five entries are there, so the kill hits workers in the middle of
  // their work; after 30 seconds it gives up and the next check fails.
  while (written() < 5 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
    ::usleep(20000);
  ASSERT_GE(written(), 5) << "the batch wrote nothing";
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  ::usleep(500000);
  // SIGKILL cannot be caught, so the parent has no chance to stop its workers and they must notice
  // its end themselves. They get half a second for that before the count is taken, and a second
  // later it must not have grown.
  const auto afterKill = written();
  ::usleep(1000000);
  EXPECT_EQ(written(), afterKill) << "workers went on after their parent was killed";
  // A count that stands still because all 3000 reports were finished would pass the check above,
  // so that case is ruled out here.
  EXPECT_LT(afterKill, 3000);
}
