// Cross-check of displayed text against LibreOffice's "as shown" CSV export of a workbook
// that openpyxl writes with the same values and format codes. Only cases on which
// LibreOffice agrees with the spreadsheet are listed: it differs on General's 11-character
// limit, dates before March 1900, negative times and time rounding, which the main tests
// pin down. Skips when soffice or openpyxl is missing.
#include "spreadsheet/numfmt/number_format.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tabulon::spreadsheet {
namespace {

namespace fs = std::filesystem;

// Compares FormatValue with the text LibreOffice shows for the same values and codes. SetUp looks
// for the tools and makes a scratch directory; the test then writes the cases to a TSV file, has
// Python turn them into a workbook, has soffice export that as CSV, and compares line by line.
// Position ties it all together: case i is worksheet row i + 1 and CSV line i. TearDown deletes
// the directory.
bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  // Building a string stream from a null pointer is undefined, so an unset PATH is read as empty
  // and nothing is found.
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && fs::exists(fs::path(dir) / program)) {
      return true;
    }
  }
  return false;
}

struct Shown {
  Variant Value;
  const char* Code;
};

const Shown kCases[] = {
    {1234.567, "0.00"},
    {2.675, "0.00"},
    {-1234.567, "#,##0.00"},
    {1234567.0, "#,##0,"},
    {1234567.0, "0.0,,\"M\""},
    {5.0, "0,000"},
    {1234567890123456789.0, "0"},
    {12.5, ".00"},
    {1.5, "???.???"},
    {0.256, "0.00%"},
    {12345.0, "0.00E+00"},
    {0.00012345, "0.00E-00"},
    {12345.0, "00.0E+0"},
    {123456.0, "##0.0E+0"},
    {0.00012345, "##0.0E+0"},
    {1.5, "# ?/?"},
    {-1.5, "# ?/?"},
    {0.5, "# ?/?"},
    {0.0, "# ?/?"},
    {3.14159265358979, "# ?\?/??"},
    {3.14159265358979, "# ??\?/???"},
    {1.3, "# ?\?/16"},
    {1.5, "?/?"},
    {5.5, "0/4"},
    {123456789.0, "000-00-0000"},
    {-5.0, "\"$\"0.00"},
    {5.0, "0 \"kg\""},
    {5.0, "[$€-407] #,##0.00"},
    {-1.5, "\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)"},
    {1234.5, "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"?\?_);_(@_)"},
    {-1234.5, "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"?\?_);_(@_)"},
    {0.0, "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"?\?_);_(@_)"},
    {"abc", "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"?\?_);_(@_)"},
    {0.0, "0;-0;\"zero\""},
    {-0.4, "0;-0;\"zero\""},
    {-1.0, "0;;"},
    {"hello", "0;0;0;\"<\"@\">\""},
    {"hello", "0.00;@"},
    {-2.0, "0.00;@"},
    {-5.0, "[<1000]0;[<1000000]0.0,\"K\";0.0,,\"M\""},
    {25000.0, "[<1000]0;[<1000000]0.0,\"K\";0.0,,\"M\""},
    {5e6, "[<1000]0;[<1000000]0.0,\"K\";0.0,,\"M\""},
    {-2.0, "[<0]\"neg \"0;0"},
    {-2.0, "[<-1]0;[>1]0;0"},
    {-200.0, "[>100]0;[<-100]\"low \"0;0"},
    {50.0, "[>100]0.00"},
    {45356.0, "m/d/yyyy"},
    {45356.0, "dddd, mmmm d, yyyy"},
    {45356.0, "d-mmm-yy"},
    {45356.0, "mmmmm"},
    {45356.5, "yyyy-mm-dd hh:mm:ss"},
    {45356.75, "h:mm AM/PM"},
    {0.25, "h:mm a/p"},
    {0.5 + 1.5 / 86400, "hh:mm:ss.00"},
    {65.0 / 86400, "m:ss"},
    {1.5, "[h]:mm:ss"},
    {1.5, "[m]:ss"},
    {1.5, "[s]"},
    {0.1, "[hh]:mm"},
};

class LibreOfficeShown : public ::testing::Test {
protected:
  void SetUp() override {
    // Skipping in SetUp also skips the test body, but TearDown still runs, with FDir empty.
    if (!OnPath("soffice")) {
      GTEST_SKIP() << "soffice is not installed";
    }
    // The import is tried with the same interpreter path that later runs the script; another
    // Python on PATH might have different packages.
    if (std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "/usr/bin/python3 with openpyxl is not installed";
    }
    std::random_device random;
    // The random suffix keeps concurrent runs out of each other's files.
    FDir = fs::temp_directory_path() / ("tabulon-numfmt-" + std::to_string(random()));
    fs::create_directories(FDir / "out");
  }
  void TearDown() override {
    if (!FDir.empty()) {
      std::error_code ignored;
      // The overload with an error code does not throw when the directory cannot be removed, so
      // cleanup cannot fail the test.
      fs::remove_all(FDir, ignored);
    }
  }
  fs::path FDir;
};

TEST_F(LibreOfficeShown, SameTextAsLibreOffice) {
  {
    // Both streams close at the end of this block, which flushes the files to disk before the
    // commands below read them.
    std::ofstream cases(FDir / "cases.tsv", std::ios::binary);
    for (const Shown& c : kCases) {
      // The one-letter prefix carries the type, so a text made of digits would still reach the
      // workbook as text.
      if (c.Value.IsText()) {
        cases << "s" << c.Value.GetText();
      } else {
        char buf[40];
        // to_chars writes the shortest digits that read back to the same double, whatever the
        // locale, so Python's float gets the identical value.
        const auto r = std::to_chars(buf, buf + sizeof buf, c.Value.ToDouble());
        cases << "n" << std::string(buf, r.ptr);
      }
      cases << '\t' << c.Code << '\n';
    }
    std::ofstream script(FDir / "make.py", std::ios::binary);
    // The script strips just the line break, because spaces at the end of a code are part of it.
    script << "import openpyxl, sys\n"
              "wb = openpyxl.Workbook(); ws = wb.active\n"
              "for i, line in enumerate(open(sys.argv[1] + '/cases.tsv', encoding='utf-8')):\n"
              "    v, code = line.rstrip('\\n').split('\\t', 1)\n"
              "    c = ws.cell(row=i + 1, column=1)\n"
              "    c.value = v[1:] if v[0] == 's' else float(v[1:])\n"
              "    c.number_format = code\n"
              "wb.save(sys.argv[1] + '/cases.xlsx')\n";
  }
  const std::string dir = FDir.string();
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + dir + "/make.py' '" + dir + "'").c_str()), 0);
  // A profile inside the scratch directory keeps the user's own LibreOffice settings out of the
  // result. Fields are separated by character 9, a tab, so shown text such as -1,234.57 needs no
  // quotes for its comma and can be compared as it stands.
  const std::string convert =
      "soffice -env:UserInstallation=file://" + dir +
      "/profile --headless --convert-to "
      "'csv:Text - txt - csv (StarCalc):9,34,76,1,,0,false,true,true,false,false,-1' --outdir '" +
      dir + "/out' '" + dir + "/cases.xlsx' >/dev/null 2>&1";
  ASSERT_EQ(std::system(convert.c_str()), 0);
  // The exported file name includes the sheet's title, and openpyxl calls its first sheet Sheet.
  std::ifstream csv(FDir / "out" / "cases-Sheet.csv", std::ios::binary);
  ASSERT_TRUE(csv.good()) << "no CSV written";
  std::vector<std::string> lines;
  for (std::string line; std::getline(csv, line);) {
    lines.push_back(line);
  }
  // Guards the indexing below and catches shifted rows; a case that shows nothing, such as -1
  // under "0;;", must still give an empty line.
  ASSERT_EQ(lines.size(), std::size(kCases));
  const FormatSettings settings;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(FormatValue(kCases[i].Value, kCases[i].Code, settings), lines[i])
        << "format \"" << kCases[i].Code << "\"";
  }
}

} // namespace
} // namespace tabulon::spreadsheet
