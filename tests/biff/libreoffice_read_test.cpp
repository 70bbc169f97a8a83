// Reads files of the worksheet writer back with LibreOffice, an independent reader, and
// compares every value. Skipped where LibreOffice is not installed.
#include "tabulon/automation/automation.h"
#include "tabulon/biff/excel_file.h"

#include "biff_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tabulon {
namespace {

using TGrid = std::vector<std::vector<std::string>>;

bool HasProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path)
    return false;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && ::access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

// Comma-separated values with double-quoted fields, as LibreOffice writes them.
TGrid ParseCsv(const std::string& text) {
  TGrid grid;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\n') {
      row.push_back(field);
      field.clear();
      grid.push_back(row);
      row.clear();
    } else if (c != '\r') {
      field += c;
    }
  }
  if (!field.empty() || !row.empty()) {
    row.push_back(field);
    grid.push_back(row);
  }
  return grid;
}

std::string Cell(const TGrid& grid, std::size_t row, std::size_t col) {
  if (row >= grid.size() || col >= grid[row].size())
    return {};
  return grid[row][col];
}

TEST(BiffLibreOfficeTest, LibreOfficeReadsEveryValueBack) {
  if (!HasProgram("soffice"))
    GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  test::TTempDir dir;

  // Cyrillic texts in CP1251, with the code-page record that tells the reader so.
  {
    TExcelFile xl(1251);
    xl.OpenFile(dir / "cyrillic.xls");
    xl.WriteBytesDirect(TxlCodePage{.cv1 = 1251}.Bytes());
    xl.WriteFont("Arial", 0);
    xl.WriteColWidth(1, 3, 12);
    xl.WriteInt(1, 1, 42);
    xl.WriteFloat(1, 2, 1.5);
    xl.WriteFloat(1, 3, -12345.678, {xlbLeft, xlbBottom});
    xl.WriteString(2, 1, "Привет, мир");
    xl.WriteString(2, 2, "Ёлка \"в лесу\"");
    xl.WriteStringU(2, 3, u"Юникод");
    xl.AddString(2, 0, "общий");
    xl.AddString(2, 2, "shared");
    xl.WritePreparedStrings();
    xl.WriteString(4, 3, std::string(300, 'x'));
    xl.WriteFormula(5, 1, "=\"Ёлка\"&\"-\"&LEN(\"мир\")");
    xl.CloseFile();
  }
  // Western texts in CP1252; the second file also checks the last row of the record.
  {
    TExcelFile xl(1252);
    xl.OpenFile(dir / "western.xls");
    xl.WriteBytesDirect(TxlCodePage{.cv1 = 1252}.Bytes());
    xl.WriteFont("Arial", 0);
    xl.WriteFloat(1, 1, 0.25);
    xl.WriteString(1, 2, "Café");
    xl.WriteString(1, 3, "Größe 5 €");
    xl.WriteFloat(3, 1, 1000000);
    xl.WriteString(3, 2, "naïve façade");
    xl.CloseFile();
  }

  // The reader calculates every formula from its parsed expression; a cached result alone
  // would not show that the expression is read.
  const std::pair<const char*, const char*> formulas[] = {
      {"=1+2", "3"},
      {"=A1*$B$1", "200"},
      {"=$A1+B$1", "30"},
      {"=SUM(A1:B1)", "30"},
      {"=$C$300*2", "14"},
      {"=-2^2", "4"},
      {"=IF(A1>=10,\"big\",\"small\")", "big"},
      {"=ROUND(PI(),2)", "3.14"},
      {"=\"a\"&\"b\"\"c\"", "ab\"c"},
      {"=MAX(COUNT(A1:B1),MIN(1),AVERAGE(2))", "2"},
      {"=MOD(LEN(\"abcde\"),ABS(INT(SQRT(9))))", "2"},
      {"=(1.5)%", "0.015"},
      {"=70000/7", "10000"},
      // A logical result shows as a number in a cell of the default format.
      {"=AND(A1<B1,NOT(FALSE))", "1"},
      {"=1/0", "#DIV/0!"},
  };
  {
    TExcelFile xl(1252);
    xl.OpenFile(dir / "formulas.xls");
    xl.WriteFloat(1, 1, 10);
    xl.WriteFloat(1, 2, 20);
    xl.WriteFloat(300, 3, 7);
    int row = 2;
    for (const auto& [formula, value] : formulas)
      xl.WriteFormula(row++, 1, formula);
    xl.CloseFile();
  }

  const std::string profile = "file://" + (dir / "profile").string();
  const std::string command =
      "cd '" + dir.Path().string() + "' && soffice -env:UserInstallation=" + profile +
      " --headless --convert-to "
      "'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1'"
      " --outdir out cyrillic.xls western.xls formulas.xls >soffice.log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << test::ReadText(dir / "soffice.log");

  const TGrid cyrillic = ParseCsv(test::ReadText(dir / "out" / "cyrillic-Sheet1.csv"));
  const TGrid western = ParseCsv(test::ReadText(dir / "out" / "western-Sheet1.csv"));
  const std::map<std::pair<int, int>, std::string> expectedCyrillic = {
      {{0, 0}, "42"},
      {{0, 1}, "1.5"},
      {{0, 2}, "-12345.678"},
      {{1, 0}, "Привет, мир"},
      {{1, 1}, "Ёлка \"в лесу\""},
      {{1, 2}, "Юникод"},
      {{3, 2}, std::string(246, 'x')},
      {{4, 0}, "Ёлка-3"},
  };
  for (const auto& [pos, value] : expectedCyrillic) {
    EXPECT_EQ(Cell(cyrillic, pos.first, pos.second), value)
        << "cyrillic row " << pos.first + 1 << " column " << pos.second + 1;
  }
  // LibreOffice reads no shared-string records from a bare stream, so it cannot witness
  // them; the embedded spreadsheet, which opens these files as the dataset sheet, must
  // give every one of them back.
  {
    auto app = automation::CreateOleObject("Excel.Application");
    auto sheet = app->Workbooks()->Open((dir / "cyrillic.xls").string())->ActiveSheet();
    EXPECT_EQ(sheet->Range("A3")->Text(), "общий");
    EXPECT_EQ(sheet->Range("C3")->Text(), "shared");
    EXPECT_EQ(sheet->Range("A2")->Text(), "Привет, мир");
    app->Quit();
  }

  const std::map<std::pair<int, int>, std::string> expectedWestern = {
      {{0, 0}, "0.25"},    {{0, 1}, "Café"},         {{0, 2}, "Größe 5 €"},
      {{2, 0}, "1000000"}, {{2, 1}, "naïve façade"},
  };
  for (const auto& [pos, value] : expectedWestern) {
    EXPECT_EQ(Cell(western, pos.first, pos.second), value)
        << "western row " << pos.first + 1 << " column " << pos.second + 1;
  }

  const TGrid formulaGrid = ParseCsv(test::ReadText(dir / "out" / "formulas-Sheet1.csv"));
  for (std::size_t i = 0; i < std::size(formulas); ++i) {
    EXPECT_EQ(Cell(formulaGrid, i + 1, 0), formulas[i].second) << formulas[i].first;
  }
}

} // namespace
} // namespace tabulon
