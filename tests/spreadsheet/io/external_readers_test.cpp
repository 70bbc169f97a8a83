// Files written by the file layer read back by independent readers: openpyxl and
// LibreOffice must see in a template saved without change what they see in the
// template itself, and in a changed workbook what was changed. Skipped where a reader
// is not installed.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "spreadsheet/io/io_test_util.h"
#include "spreadsheet/io/workbook_io.h"

namespace tabulon::spreadsheet::io {
namespace {

using test::Fixture;
using test::HaveOpenpyxl;
using test::HaveSoffice;
using test::Quote;
using test::TempDir;

// Paths are relative to the folder that Fixture() prepends. Both comparison tests walk this list
// in order and name their copies by position (in0, out0, then in1, out1), so an entry added here
// is checked by openpyxl and by LibreOffice, and has to be readable by both.
const char* const kFiles[] = {
    "libxlsxwriter/simple01.xlsx",
    "libxlsxwriter/merge_range01.xlsx",
    "libxlsxwriter/defined_name01.xlsx",
    "libxlsxwriter/panes01.xlsx",
    "libxlsxwriter/rich_string01.xlsx",
    "libxlsxwriter/image01.xlsx",
    "libxlsxwriter/table01.xlsx",
    "libxlsxwriter/autofilter01.xlsx",
    "libxlsxwriter/cond_format01.xlsx",
    "libxlsxwriter/data_validation01.xlsx",
    "libxlsxwriter/hyperlink01.xlsx",
    "poi/ExcelPivotTableSample.xlsx",
    "poi/123233_charts.xlsx",
    "poi/49156.xlsx",
    "libxlsxwriter/comment01.xlsx",
    "poi/WithTextBox.xlsx",
    // Writers' quirks: a prefixed main namespace, rich inline strings with a prefix of
    // the sheet's, a macro sheet that refers to shared strings by position.
    "poi/59021.xlsx",
    "poi/InlineString.xlsx",
    "poi/64420.xlsm",
};

// What openpyxl reads of a workbook, one line per fact.
const char* const kOpenpyxlDump = R"PY(
import sys, openpyxl
for path in sys.argv[1:]:
    out = []
    wb = openpyxl.load_workbook(path)
    for name, dest in wb.defined_names.items() if hasattr(wb.defined_names, 'items') else []:
        out.append("name %s %s" % (name, dest.attr_text))
    for dn in getattr(wb.defined_names, 'definedName', []):
        out.append("name %s %s %s" % (dn.name, dn.localSheetId, dn.attr_text))
    for ws in wb.worksheets:
        out.append("sheet %s freeze %s filter %s" % (ws.title, ws.freeze_panes, ws.auto_filter.ref))
        for row in ws.iter_rows():
            for c in row:
                if c.value is not None or c.has_style:
                    out.append("  %s %r %s %s" % (c.coordinate, c.value, c.data_type, c.number_format))
        for m in sorted(str(r) for r in ws.merged_cells.ranges):
            out.append("  merge %s" % m)
        for key, dim in sorted(ws.column_dimensions.items()):
            if dim.customWidth:
                out.append("  col %s %s-%s %.4f" % (key, dim.min, dim.max, dim.width))
        for key, dim in sorted(ws.row_dimensions.items()):
            if dim.customHeight:
                out.append("  row %s %.2f" % (key, dim.height))
        for cf in ws.conditional_formatting:
            out.append("  cf %s %d" % (cf.sqref, len(cf.rules)))
        for dv in ws.data_validations.dataValidation:
            out.append("  dv %s %s %s" % (dv.sqref, dv.type, dv.formula1))
        for h in ws._hyperlinks:
            out.append("  link %s %s" % (h.ref, h.target))
        for t in ws.tables.values():
            out.append("  table %s %s" % (t.name, t.ref))
        out.append("  charts %d" % len(ws._charts))
        for p in ws._pivots:
            out.append("  pivot %s %s %s" % (p.name, p.cache.cacheSource.worksheetSource.ref if p.cache.cacheSource.worksheetSource else None, len(p.cache.cacheFields)))
    with open(path + ".openpyxl.txt", "w") as f:
        f.write("\n".join(out) + "\n")
)PY";

TEST(IoExternalReadersTest, OpenpyxlSeesTheSameWorkbook) {
  if (!HaveOpenpyxl()) {
    GTEST_SKIP() << "/usr/bin/python3 with openpyxl is not installed";
  }
  TempDir dir;
  // The script's path goes into the command before the script itself exists. That works because
  // the command runs once, after the loop, with every original and saved file as an argument.
  std::string command = "/usr/bin/python3 " + Quote(dir.File("dump.py"));
  std::vector<std::pair<std::string, std::string>> pairs;
  int n = 0;
  for (const char* f : kFiles) {
    // A running number names the copies, so the subfolder in the fixture's path and its own
    // extension play no part: the .xlsm entry is also copied under an .xlsx name.
    std::string original = dir.File("in" + std::to_string(n) + ".xlsx");
    std::string saved = dir.File("out" + std::to_string(n) + ".xlsx");
    ++n;
    // The dump script writes its result beside the file it reads, as path plus ".openpyxl.txt".
    // Reading a copy keeps those results out of the fixture folder and inside the folder that
    // TempDir removes.
    std::filesystem::copy_file(Fixture(f), original);
    auto book = OpenWorkbook(Fixture(f));
    SaveWorkbook(*book, saved, 51);
    pairs.emplace_back(original, saved);
    command += " " + Quote(original) + " " + Quote(saved);
  }
  test::WriteFileBytes(dir.File("dump.py"), kOpenpyxlDump);
  // This must stop the test rather than just record a failure: ReadFileBytes gives an empty string
  // for a file that isn't there, so if the script died early, two missing dumps would compare as
  // equal below. The script's error output becomes the failure message.
  ASSERT_EQ(std::system((command + " 2>" + Quote(dir.File("err.txt"))).c_str()), 0)
      << test::ReadFileBytes(dir.File("err.txt"));
  // Pairs were appended in the order of kFiles, so index i also names the fixture in the message.
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(test::ReadFileBytes(pairs[i].second + ".openpyxl.txt"),
              test::ReadFileBytes(pairs[i].first + ".openpyxl.txt"))
        << kFiles[i];
  }
}

TEST(IoExternalReadersTest, OpenpyxlReadsAChangedWorkbook) {
  if (!HaveOpenpyxl()) {
    GTEST_SKIP() << "/usr/bin/python3 with openpyxl is not installed";
  }
  TempDir dir;
  auto book = AddWorkbookFromTemplate(Fixture("libxlsxwriter/merge_range01.xlsx"));
  model::Worksheet& sheet = book->Sheet(0);
  // Cell positions are {row, column} counted from 1, so {1, 2} is B1 in the expected dump.
  sheet.SetText({1, 1}, "Total");
  sheet.SetNumber({1, 2}, 1234.5);
  // The new style is derived from the one B1 already has, so only the number format differs from
  // it.
  sheet.SetStyle({1, 2}, book->Styles().WithNumberFormat(sheet.StyleAt({1, 2}), "#,##0.00"));
  sheet.SetFormula({1, 3}, formula::Parse("=B1*2", {1, 3}));
  // The order is top, left, bottom, right: {4, 1, 5, 2} is read back as A4:B5. It is added to the
  // B2:D2 merge that the template brings along.
  sheet.MergedCells().push_back({4, 1, 5, 2});
  // The two view settings have to agree: with 2 rows frozen, the lower pane starts at row 3, hence
  // the top left cell {3, 1}. The dump shows it as "freeze A3".
  sheet.View().FrozenRows = 2;
  sheet.View().TopLeftCell = {3, 1};
  sheet.SetColumnWidth(5, 30);
  // With std::nullopt the name belongs to no single sheet, which the dump prints as None between
  // the name and its reference.
  book->Names().push_back({"Amount", "Sheet1!$B$1", std::nullopt});
  std::string out = dir.File("changed.xlsx");
  SaveWorkbook(*book, out, 51);
  test::WriteFileBytes(dir.File("dump.py"), kOpenpyxlDump);
  ASSERT_EQ(
      std::system(("/usr/bin/python3 " + Quote(dir.File("dump.py")) + " " + Quote(out)).c_str()),
      0);
  // The dump lists cells row by row, then merges sorted as text, which is why the added A4:B5
  // comes before the template's B2:D2. B2 'Foo' is template content that has to survive the
  // changes.
  EXPECT_EQ(test::ReadFileBytes(out + ".openpyxl.txt"), "name Amount None Sheet1!$B$1\n"
                                                        "sheet Sheet1 freeze A3 filter None\n"
                                                        "  A1 'Total' s General\n"
                                                        "  B1 1234.5 n #,##0.00\n"
                                                        "  C1 '=B1*2' f General\n"
                                                        "  B2 'Foo' s General\n"
                                                        "  merge A4:B5\n"
                                                        "  merge B2:D2\n"
                                                        "  col E 5-5 30.0000\n"
                                                        "  charts 0\n");
}

TEST(IoExternalReadersTest, LibreOfficeShowsTheSameSheets) {
  if (!HaveSoffice()) {
    GTEST_SKIP() << "soffice is not installed";
  }
  TempDir dir;
  std::filesystem::create_directory(dir.Path() / "files");
  std::filesystem::create_directory(dir.Path() / "csv");
  std::string files;
  auto add = [&](const std::string& name) {
    files += " " + Quote((dir.Path() / "files" / name).string());
  };
  int n = 0;
  for (const char* f : kFiles) {
    // Original and saved copy share the same "f" number and differ only in the prefix, which is
    // how their CSV files are paired after the conversion.
    std::string name = "f" + std::to_string(n++);
    std::filesystem::copy_file(Fixture(f), dir.Path() / "files" / ("in_" + name + ".xlsx"));
    auto book = OpenWorkbook(Fixture(f));
    SaveWorkbook(*book, (dir.Path() / "files" / ("out_" + name + ".xlsx")).string(), 51);
    add("in_" + name + ".xlsx");
    add("out_" + name + ".xlsx");
  }
  // A changed workbook: LibreOffice shows the cached values it was given.
  auto changed = NewBlankWorkbook("Book1");
  model::Worksheet& sheet = changed->Sheet(0);
  sheet.SetNumber({1, 1}, 1264.5);
  sheet.SetStyle({1, 1}, changed->Styles().WithNumberFormat(model::kDefaultStyle, "#,##0.00"));
  // The text holds a non-ASCII letter in UTF-8, a comma and double quotes, so the CSV has to quote
  // the field and double the inner quotes.
  sheet.SetText({1, 2}, "caf\xC3\xA9, \"quoted\"");
  // The value handed over, 2529, is twice the 1264.5 in A1, so it agrees with the formula.
  sheet.SetFormulaWithValue({1, 3}, formula::Parse("=A1*2", {1, 3}), Variant(2529.0));
  sheet.SetNumber({2, 1}, 45306);
  sheet.SetStyle({2, 1}, changed->Styles().WithNumberFormat(model::kDefaultStyle, "dd.mm.yyyy"));
  // Stamps the formula slots with the workbook's current calculation generation. It runs after the
  // formula is set, since a slot added later would not be covered.
  for (model::FormulaSlot& slot : sheet.FormulaPool()) {
    slot.Generation = changed->CalcGeneration();
  }
  SaveWorkbook(*changed, (dir.Path() / "files" / "changed.xlsx").string(), 51);
  add("changed.xlsx");

  // A profile inside the temporary folder keeps the run apart from the user's own LibreOffice
  // settings. In the filter options 44 and 34 are the character codes of comma and double quote,
  // and the final -1 exports every sheet to a file of its own, named like changed-Sheet1.csv.
  std::string soffice =
      "soffice -env:UserInstallation=file://" + (dir.Path() / "profile").string() +
      " --headless --convert-to "
      "'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1'"
      " --outdir " +
      Quote((dir.Path() / "csv").string());
  ASSERT_EQ(std::system((soffice + files + " >/dev/null 2>&1").c_str()), 0);
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path() / "csv")) {
    std::string name = entry.path().filename().string();
    // The loop is driven by the originals: files starting with "out_" or "changed" are passed over
    // here.
    if (name.rfind("in_", 0) != 0) {
      continue;
    }
    // Dropping the three characters of "in_" gives the partner's name, for example
    // in_f0-Sheet1.csv and out_f0-Sheet1.csv.
    std::filesystem::path other = dir.Path() / "csv" / ("out_" + name.substr(3));
    ASSERT_TRUE(std::filesystem::exists(other)) << other;
    EXPECT_EQ(test::ReadFileBytes(other.string()), test::ReadFileBytes(entry.path().string()))
        << name;
    ++compared;
  }
  // Each workbook yields at least one CSV, and more when it has several sheets, so the count may
  // exceed n. Without this check an empty output folder would let the loop pass having compared
  // nothing.
  EXPECT_GE(compared, n);
  // Cells come out as displayed: 1264.5 becomes 1,264.50 and needs quotes because of its comma,
  // and the serial number 45306 becomes 15.01.2024. The second row ends in two commas because the
  // first row fills three columns.
  EXPECT_EQ(test::ReadFileBytes((dir.Path() / "csv" / "changed-Sheet1.csv").string()),
            "\"1,264.50\",\"caf\xC3\xA9, \"\"quoted\"\"\",2529\n15.01.2024,,\n");
}

} // namespace
} // namespace tabulon::spreadsheet::io
