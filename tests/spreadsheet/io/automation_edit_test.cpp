// A report template edited through the object model alone (replace a text, delete a
// block of rows, copy a row block down, add a picture, freeze panes) and saved: what
// moved must be in its new place in the file, for our reader, openpyxl and LibreOffice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <pugixml.hpp>

#include "io_test_util.h"
#include "spreadsheet/io/package.h"
#include "spreadsheet/io/workbook_io.h"
#include "tabulon/automation/automation.h"

namespace tabulon::spreadsheet::io {
namespace {

using test::Fixture;
using test::HaveOpenpyxl;
using test::HaveSoffice;
using test::Quote;
using test::TempDir;

// The fixture's layout (made by tests/fixtures/io/generated/make_automation_edit.py):
// A1:D1 merged title with "<#CUSTOMER>", A3:D3 headers, rows 4-8 data with D = B+C,
// A9:C9 merged "Sum" with D9 = SUM(D4:D8), rows 10-12 "<#delete>" tag rows, A14:D14
// merged "Notes", rows 15-19 lines (CF on B15:B19, a list validation on C15:C19),
// a hyperlink in A21, names Totals = $D$15:$D$19 and Header = $A$3:$D$3, a picture at
// F16 and a chart at H16.
void EditThroughTheObjectModel(const std::string& source, const std::string& target,
                               const std::string& picture) {
  using namespace automation;
  ApplicationPtr app = CreateOleObject("Excel.Application");
  WorkbookPtr book = app->Workbooks()->Open(source);
  WorksheetPtr sheet = book->Worksheets()->Item(1);
  // The freeze below goes through ActiveWindow, so the sheet to be frozen has to be the active
  // one.
  sheet->Activate();

  // xlPart is needed because the tag is only a part of the title. ASSERT_TRUE returns from this
  // function alone, but a fatal failure during SetUp also keeps the test body from running.
  ASSERT_TRUE(sheet->Cells()->Replace("<#CUSTOMER>", "ACME", xlPart, xlByRows, false));
  // From here on addresses mean the shortened sheet: what stood in row 14 is now in row 11.
  sheet->Range("10:12")->Delete(xlShiftUp);
  // Seven rows go from row 3 to row 25, a distance of 22, so the sum row 9 lands in row 31.
  sheet->Range("A3:D9")->Copy(sheet->Range("A25"));
  const RangePtr place = sheet->Range("J2");
  // The two flags ask for a picture that is stored in the workbook and not linked to its file. Its
  // place is given in points, taken from the corner of J2, and the writer has to turn that back
  // into a cell anchor.
  sheet->Shapes()->AddPicture(picture, msoFalse, msoTrue, place->Left(), place->Top(), 24, 24);
  // Freezing splits above and to the left of the selected cell: A4 freezes rows 1 to 3 and no
  // column.
  sheet->Range("A4")->Select();
  app->ActiveWindow()->SetFreezePanes(true);
  // The reader test compares stored results such as 550 in D31, so the formulas are calculated
  // before the save.
  sheet->UsedRange()->Calculate();
  book->SaveAs(target, xlOpenXMLWorkbook);
  app->Quit();
}

class AutomationEditTest : public ::testing::Test {
protected:
  void SetUp() override {
    // LibreOffice names its output after this file, so the CSV test relies on the base name
    // "edited".
    Saved = Dir.File("edited.xlsx");
    EditThroughTheObjectModel(Fixture("generated/automation_edit.xlsx"), Saved,
                              Fixture("generated/square.png"));
  }
  TempDir Dir;
  std::string Saved;
};

// "from" cell of every anchor of the sheet's drawing ("F13 pic", "H13 graphicFrame").
std::vector<std::string> AnchorCells(const Package& package) {
  std::vector<std::string> cells;
  for (const std::string& name : package.PartNames()) {
    // rfind with position 0 is a test for the prefix; relationship parts are left out because they
    // hold no anchors.
    if (name.rfind("xl/drawings/drawing", 0) != 0 || name.find("_rels") != std::string::npos) {
      continue;
    }
    pugi::xml_document doc;
    const std::string& xml = package.ReadPart(name);
    EXPECT_TRUE(doc.load_buffer(xml.data(), xml.size()));
    for (pugi::xml_node anchor : doc.document_element().children()) {
      pugi::xml_node from;
      std::string kind;
      for (pugi::xml_node child : anchor.children()) {
        std::string local = child.name();
        // Drops the namespace prefix, so "xdr:pic" is compared as "pic" and the prefix chosen by
        // the writer doesn't matter.
        local = local.substr(local.find(':') == std::string::npos ? 0 : local.find(':') + 1);
        if (local == "from") {
          from = child;
        } else if (local == "pic" || local == "graphicFrame" || local == "sp") {
          kind = local;
        }
      }
      // An anchor with an absolute position has no "from" cell and so nothing to report.
      if (!from) {
        continue;
      }
      int col = 0;
      int row = 0;
      for (pugi::xml_node part : from.children()) {
        std::string local = part.name();
        local = local.substr(local.find(':') == std::string::npos ? 0 : local.find(':') + 1);
        if (local == "col") {
          col = std::atoi(part.child_value());
        } else if (local == "row") {
          row = std::atoi(part.child_value());
        }
      }
      // Anchors count rows and columns from 0, so column 9 and row 1 give J2.
      cells.push_back(FormatA1(CellAddress{row + 1, col + 1}) + " " + kind);
    }
  }
  // Sorted as text, so the result doesn't depend on the order of anchors in the file.
  std::sort(cells.begin(), cells.end());
  return cells;
}

// sqref/ref attributes of the elements of the sheet XML with the given local name.
std::vector<std::string> Refs(const pugi::xml_document& sheet, const char* element,
                              const char* attribute) {
  std::vector<std::string> refs;
  for (pugi::xpath_node node :
       sheet.select_nodes(("//*[local-name()='" + std::string(element) + "']").c_str())) {
    // An element without the attribute still adds an empty string, so it shows up in the
    // comparison. Matching by local name above makes the query independent of namespace prefixes.
    refs.emplace_back(node.node().attribute(attribute).value());
  }
  return refs;
}

TEST_F(AutomationEditTest, OurReaderFindsEverythingMoved) {
  auto book = OpenWorkbook(Saved);
  model::Worksheet& sheet = book->Sheet(0);
  // A cell that doesn't exist reads as an empty Variant, which is what A10 is expected to be.
  auto text = [&](const char* a1) {
    const model::Cell* cell = sheet.FindCell(ParseA1(a1)->Cell);
    return cell ? sheet.StoredValue(*cell) : Variant();
  };
  EXPECT_EQ(text("A1"), Variant("Quarterly report for ACME"));
  EXPECT_EQ(text("A9"), Variant("Sum"));
  EXPECT_EQ(text("D9"), Variant(550.0));
  EXPECT_EQ(text("A10"), Variant());
  EXPECT_EQ(text("A11"), Variant("Notes"));
  EXPECT_EQ(text("A12"), Variant("Line 1"));
  EXPECT_EQ(text("A18"), Variant("Website"));
  EXPECT_EQ(text("A25"), Variant("Region"));
  EXPECT_EQ(text("A26"), Variant("North"));
  // D30 is the copy of D8, and D31 below is the copy of the sum in D9, so it shows the same 550.
  EXPECT_EQ(text("D30"), Variant(190.0));
  EXPECT_EQ(text("D31"), Variant(550.0));

  std::vector<std::string> merges;
  for (const CellRect& m : sheet.MergedCells()) {
    merges.push_back(FormatA1(m));
  }
  std::sort(merges.begin(), merges.end());
  // The order is that of text: "A11:D11" comes before "A1:D1" because the digit 1 sorts before the
  // colon.
  EXPECT_EQ(merges, (std::vector<std::string>{"A11:D11", "A1:D1", "A31:C31", "A9:C9"}))
      << "A31:C31 is the copy of A9:C9 that Range.Copy must bring along";

  std::vector<std::string> names;
  for (const model::DefinedName& name : book->Names()) {
    names.push_back(name.Name + " = " + name.Formula);
  }
  std::sort(names.begin(), names.end());
  // Totals lay below the deleted rows and moves from 15:19 to 12:16; Header lies above them and
  // stays.
  EXPECT_EQ(names,
            (std::vector<std::string>{"Header = Report!$A$3:$D$3", "Totals = Report!$D$12:$D$16"}));
  EXPECT_EQ(sheet.View().FrozenRows, 3);
  EXPECT_EQ(sheet.View().FrozenCols, 0);

  // The parts are read directly here, so these checks don't rest on how OpenWorkbook interprets
  // the file.
  Package package = Package::FromFile(Saved);
  pugi::xml_document xml;
  const std::string& sheetXml = package.ReadPart("xl/worksheets/sheet1.xml");
  ASSERT_TRUE(xml.load_buffer(sheetXml.data(), sheetXml.size()));
  EXPECT_EQ(Refs(xml, "conditionalFormatting", "sqref"), std::vector<std::string>{"B12:B16"});
  EXPECT_EQ(Refs(xml, "dataValidation", "sqref"), std::vector<std::string>{"C12:C16"});
  EXPECT_EQ(Refs(xml, "hyperlink", "ref"), std::vector<std::string>{"A18"});
  EXPECT_EQ(Refs(xml, "pane", "topLeftCell"), std::vector<std::string>{"A4"});
  // The old picture and the chart move from row 16 to row 13; the added picture stays at J2, above
  // the deleted rows.
  EXPECT_EQ(AnchorCells(package),
            (std::vector<std::string>{"F13 pic", "H13 graphicFrame", "J2 pic"}));
  // The formulas of the copied block follow it; those below the deleted rows too.
  const std::string formulas = sheetXml;
  // SUM(D4:D8) was copied 22 rows down, which gives D26:D30.
  EXPECT_NE(formulas.find("<f>SUM(D26:D30)</f>"), std::string::npos);
  EXPECT_NE(formulas.find("<f>B26+C26</f>"), std::string::npos);
  // This formula was not copied: it stood in row 15 and now refers to its own new row 12.
  EXPECT_NE(formulas.find("<f>B12*2</f>"), std::string::npos);
}

TEST_F(AutomationEditTest, OpenpyxlFindsEverythingMoved) {
  if (!HaveOpenpyxl()) {
    GTEST_SKIP() << "/usr/bin/python3 with openpyxl is not installed";
  }
  // The script loads the workbook without asking for cached values, so formula cells print as
  // formulas. Names are fetched in two ways because openpyxl versions differ in how they hold
  // them. Anchors print as column and row counted from 0, so (7, 12) is H13 and (9, 1) is J2.
  test::WriteFileBytes(Dir.File("dump.py"), R"PY(
import re, sys, zipfile, openpyxl
from openpyxl.drawing.spreadsheet_drawing import SpreadsheetDrawing
from openpyxl.xml.functions import fromstring
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb["Report"]
print("freeze", ws.freeze_panes)
print("merges", sorted(str(m) for m in ws.merged_cells.ranges))
for a in ["A1", "A9", "A11", "A12", "A18", "A25", "D26", "A31", "D31"]:
    print(a, repr(ws[a].value))
print("link", [(c.coordinate, c.hyperlink.target) for row in ws.iter_rows() for c in row if c.hyperlink])
print("cf", [str(cf.sqref) for cf in ws.conditional_formatting])
print("dv", [str(dv.sqref) for dv in ws.data_validations.dataValidation])
names = getattr(wb.defined_names, "definedName", None)
if names is None:
    names = list(wb.defined_names.values())
print("names", sorted((n.name, n.attr_text) for n in names))
print("charts", [(c.anchor._from.col, c.anchor._from.row) for c in ws._charts])
# Pictures through openpyxl's drawing reader, which (unlike ws._images) needs no Pillow.
with zipfile.ZipFile(sys.argv[1]) as z:
    pics = []
    for name in sorted(n for n in z.namelist() if re.match(r"xl/drawings/drawing\d+\.xml$", n)):
        drawing = SpreadsheetDrawing.from_tree(fromstring(z.read(name)))
        for anchor in drawing.oneCellAnchor + drawing.twoCellAnchor:
            if anchor.pic is not None:
                pics.append((anchor._from.col, anchor._from.row))
print("pictures", sorted(pics))
)PY");
  std::string out = Dir.File("openpyxl.txt");
  // Error output goes to the same file, so a failing script shows its Python traceback in the
  // message of the next assertion.
  int rc = std::system(("/usr/bin/python3 " + Quote(Dir.File("dump.py")) + " " + Quote(Saved) +
                        " >" + Quote(out) + " 2>&1")
                           .c_str());
  ASSERT_EQ(rc, 0) << test::ReadFileBytes(out);
  EXPECT_EQ(test::ReadFileBytes(out),
            "freeze A4\n"
            "merges ['A11:D11', 'A1:D1', 'A31:C31', 'A9:C9']\n"
            "A1 'Quarterly report for ACME'\n"
            "A9 'Sum'\n"
            "A11 'Notes'\n"
            "A12 'Line 1'\n"
            "A18 'Website'\n"
            "A25 'Region'\n"
            "D26 '=B26+C26'\n"
            "A31 'Sum'\n"
            "D31 '=SUM(D26:D30)'\n"
            "link [('A18', 'https://example.com/report')]\n"
            "cf ['B12:B16']\n"
            "dv ['C12:C16']\n"
            "names [('Header', 'Report!$A$3:$D$3'), ('Totals', 'Report!$D$12:$D$16')]\n"
            "charts [(7, 12)]\n"
            "pictures [(5, 12), (9, 1)]\n");
}

TEST_F(AutomationEditTest, LibreOfficeShowsTheValuesInPlace) {
  if (!HaveSoffice()) {
    GTEST_SKIP() << "soffice is not installed";
  }
  std::filesystem::create_directory(Dir.Path() / "csv");
  // A profile directory of its own keeps the run apart from the user's settings and from an office
  // instance that is already open.
  std::string soffice =
      "soffice -env:UserInstallation=file://" + (Dir.Path() / "profile").string() +
      " --headless --convert-to "
      "'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false'"
      " --outdir " +
      Quote((Dir.Path() / "csv").string()) + " " + Quote(Saved) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(soffice.c_str()), 0);
  std::string csv = test::ReadFileBytes((Dir.Path() / "csv" / "edited.csv").string());
  std::vector<std::string> lines;
  // A last line without a newline is kept as well: end becomes the text size, and start then
  // passes it and ends the loop.
  for (std::size_t start = 0; start < csv.size();) {
    std::size_t end = csv.find('\n', start);
    end = end == std::string::npos ? csv.size() : end;
    lines.push_back(csv.substr(start, end - start));
    start = end + 1;
  }
  // The copied block ends in row 31, and first4 indexes the lines without a check, so a shorter
  // file must stop the test here.
  ASSERT_GE(lines.size(), 31u) << csv;
  // Columns A:D of a line; the drawings' columns beyond stay empty.
  auto first4 = [&](int row) {
    const std::string& line = lines[static_cast<std::size_t>(row - 1)];
    // Looks for the fourth comma and cuts there, so "Sum,,,550,," gives "Sum,,,550". A line with
    // fewer commas is taken whole, as cut is then npos. The scan knows no quoting, so the first
    // four fields must not contain commas.
    std::size_t cut = line.find(',');
    for (int commas = 1; commas < 4 && cut != std::string::npos; ++commas) {
      cut = line.find(',', cut + 1);
    }
    return line.substr(0, cut);
  };
  // Only the first cell of a merge holds the text; the other three columns come out empty.
  EXPECT_EQ(first4(1), "Quarterly report for ACME,,,");
  EXPECT_EQ(first4(3), "Region,Q1,Q2,Total");
  EXPECT_EQ(first4(4), "North,10,20,30");
  EXPECT_EQ(first4(6), "South,50,60,110");
  EXPECT_EQ(first4(9), "Sum,,,550");
  EXPECT_EQ(first4(11), "Notes,,,");
  // The total 50 is the 25 in column B times two, the formula B12*2 worked out by LibreOffice.
  EXPECT_EQ(first4(12), "Line 1,25,yes,50");
  EXPECT_EQ(first4(18), "Website,,,");
  EXPECT_EQ(first4(25), "Region,Q1,Q2,Total");
  EXPECT_EQ(first4(30), "Centre,90,100,190");
  EXPECT_EQ(first4(31), "Sum,,,550");
}

// The same kind of edit on a workbook that Excel itself saved: its merges below the
// deleted rows move up with them, a copied block brings its merges along, and its
// picture stays with its cells.
TEST(AutomationEditExcelMade, MergesAndPictureFollowTheirCells) {
  using namespace automation;
  const std::string source = Fixture("poi/49156.xlsx");
  TempDir dir;
  const std::string saved = dir.File("edited.xlsx");

  std::vector<CellRect> expected;
  const auto original = OpenWorkbook(source);
  for (const CellRect& m : original->Sheet(0).MergedCells()) {
    if (m.Row1 >= 10 && m.Row2 <= 12) {
      continue; // deleted with its rows
    }
    const std::int32_t up = m.Row1 > 12 ? 3 : 0;
    expected.push_back({m.Row1 - up, m.Col1, m.Row2 - up, m.Col2});
  }
  // Rows 38:40 of the file hold the merges C38:D38, C39:D39 and C40:D40; after the
  // deletion they are rows 35:37, copied to rows 120:122.
  for (std::int32_t row = 120; row <= 122; ++row) {
    expected.push_back({row, 3, row, 4});
  }
  const std::vector<std::string> anchorsBefore = AnchorCells(Package::FromFile(source, {}));
  ASSERT_EQ(anchorsBefore, (std::vector<std::string>{"J137 pic"}));

  ApplicationPtr app = CreateOleObject("Excel.Application");
  WorkbookPtr book = app->Workbooks()->Open(source);
  WorksheetPtr sheet = book->Worksheets()->Item(1);
  sheet->Activate();
  sheet->Range("10:12")->Delete(xlShiftUp);
  sheet->Range("A35:H37")->Copy(sheet->Range("A120"));
  const RangePtr place = sheet->Range("L2");
  sheet->Shapes()->AddPicture(Fixture("generated/square.png"), msoFalse, msoTrue, place->Left(),
                              place->Top(), 24, 24);
  sheet->Range("A4")->Select();
  app->ActiveWindow()->SetFreezePanes(true);
  book->SaveAs(saved, xlOpenXMLWorkbook);
  app->Quit();

  auto reread = OpenWorkbook(saved);
  std::vector<CellRect> merges = reread->Sheet(0).MergedCells();
  const auto byPosition = [](const CellRect& a, const CellRect& b) {
    return std::tie(a.Row1, a.Col1) < std::tie(b.Row1, b.Col1);
  };
  std::sort(merges.begin(), merges.end(), byPosition);
  std::sort(expected.begin(), expected.end(), byPosition);
  EXPECT_EQ(merges, expected);
  // The file's picture is anchored absolute ("don't move or size with cells"): it keeps
  // its place on the page while the rows above it go.
  EXPECT_EQ(AnchorCells(Package::FromFile(saved, {})),
            (std::vector<std::string>{"J137 pic", "L2 pic"}));
}

} // namespace
} // namespace tabulon::spreadsheet::io
