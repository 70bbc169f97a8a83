// The file layer as the report engine reaches it, through the object model: a template
// added as a new workbook, filled, saved in both Open XML formats; text boxes added,
// changed and deleted; and a worksheet stream opened as the dataset sheet.
#include <gtest/gtest.h>

#include <cstdlib>

#include "spreadsheet/app/embedded.h"
#include "spreadsheet/io/io_test_util.h"
#include "spreadsheet/io/package.h"
#include "tabulon/automation/automation.h"
#include "tabulon/automation/constants.h"

namespace tabulon::spreadsheet::io {
namespace {

using test::Fixture;
using test::HaveOpenpyxl;
using test::Quote;
using test::TempDir;

TEST(IoThroughAppTest, TemplateAddedFilledAndSaved) {
  TempDir dir;
  automation::ApplicationPtr app = app::CreateEmbeddedApplication(FormatSettings{});
  automation::WorkbookPtr book = app->Workbooks()->Add(Fixture("poi/45431.xlsm"));
  EXPECT_EQ(book->Name(), "45431");
  EXPECT_EQ(book->FileFormat(), 52);
  automation::WorksheetPtr sheet = book->Worksheets()->Item(1);
  sheet->Cells()->Item(1, 1)->SetValue(Variant(std::string("filled")));
  sheet->Cells()->Item(2, 1)->SetValue(Variant(41.5));
  sheet->Cells()->Item(3, 1)->SetFormula("=A2+0.5");
  std::string xlsm = dir.File("report.xlsm");
  book->SaveAs(xlsm, 52);
  EXPECT_EQ(book->FullName(), xlsm);
  EXPECT_TRUE(Package::FromFile(xlsm).HasPart("xl/vbaProject.bin"));
  std::string xlsx = dir.File("report.xlsx");
  book->SaveAs(xlsx, 51);
  EXPECT_FALSE(Package::FromFile(xlsx).HasPart("xl/vbaProject.bin"));

  automation::WorkbookPtr reopened = app->Workbooks()->Open(xlsx);
  automation::WorksheetPtr again = reopened->Worksheets()->Item(1);
  EXPECT_EQ(again->Cells()->Item(1, 1)->Value(), Variant(std::string("filled")));
  EXPECT_EQ(again->Cells()->Item(3, 1)->Value(), Variant(42.0)); // the value computed on save
  EXPECT_EQ(reopened->FileFormat(), 51);
  EXPECT_TRUE(reopened->Saved());
}

// openpyxl loads the package, then each sheet's drawing is found through the sheet's
// relationships and parsed with openpyxl's typed drawing classes (which reject what
// they do not know); one line per shape: id, name, text box flag, start cell, paragraphs.
const char* const kDrawingDump = R"PY(
import sys, zipfile, openpyxl
from openpyxl.xml.functions import fromstring
from openpyxl.packaging.relationship import get_rels_path, get_dependents
from openpyxl.drawing.spreadsheet_drawing import SpreadsheetDrawing
path = sys.argv[1]
wb = openpyxl.load_workbook(path)
archive = zipfile.ZipFile(path)
types = archive.read("[Content_Types].xml").decode()
out = []
for name in sorted(n for n in archive.namelist() if n.startswith("xl/worksheets/sheet")):
    rels = get_rels_path(name)
    if rels not in archive.namelist():
        continue
    for rel in get_dependents(archive, rels).Relationship:
        if not rel.Type.endswith("/drawing"):
            continue
        target = rel.target.lstrip("/")
        if ('PartName="/%s" ContentType="application/vnd.openxmlformats-officedocument.drawing+xml"' % target) not in types:
            out.append("no content type for " + target)
        drawing = SpreadsheetDrawing.from_tree(fromstring(archive.read(target)))
        ids = []
        for anchor in drawing.twoCellAnchor + drawing.oneCellAnchor:
            item = anchor.sp or anchor.pic
            meta = anchor.sp.nvSpPr if anchor.sp else anchor.pic.nvPicPr
            ids.append(meta.cNvPr.id)
            line = "%s %s" % (meta.cNvPr.id, meta.cNvPr.name)
            if anchor.sp:
                line += " txBox=%s" % anchor.sp.nvSpPr.cNvSpPr.txBox
                line += " " + "|".join("".join(r.t for r in (p.r or [])) for p in anchor.sp.txBody.p)
            line += " from %d,%d" % (anchor._from.col, anchor._from.row)
            out.append(line)
        if len(set(ids)) != len(ids):
            out.append("duplicate ids")
with open(path + ".txt", "w") as f:
    f.write("\n".join(out) + "\n")
)PY";

struct NewTextBoxCase {
  const char* Template; // empty: a blank workbook
  int ShapesBefore;
  const char* OpenpyxlSees;
};

// A new text box holds two lines and a name; the sheet may have no drawing yet (blank,
// or only the comments' legacy drawing, before which the new one must stand) or one
// with a shape in it already.
const NewTextBoxCase kNewTextBoxCases[] = {
    {"", 0, "2 Totals txBox=1 First line|Second line & more from 1,3\n"},
    {"libxlsxwriter/comment01.xlsx", 0,
     "2 Totals txBox=1 First line|Second line & more from 1,3\n"},
    {"poi/WithTextBox.xlsx", 1,
     "2 TextBox 1 txBox=1 Line 1|Line 2|Line 3 from 2,1\n"
     "4 Totals txBox=1 First line|Second line & more from 1,3\n"},
    {"libxlsxwriter/image01.xlsx", 1,
     "2 Picture 1 from 4,8\n"
     "4 Totals txBox=1 First line|Second line & more from 1,3\n"},
};

void SaveWithNewTextBox(const automation::ApplicationPtr& app, const NewTextBoxCase& c,
                        const std::string& path) {
  automation::WorkbookPtr book =
      *c.Template ? app->Workbooks()->Add(Fixture(c.Template)) : app->Workbooks()->Add();
  automation::WorksheetPtr sheet = book->Worksheets()->Item(1);
  ASSERT_EQ(sheet->Shapes()->Count(), c.ShapesBefore);
  // Column B, row 4 on the default grid (64 x 15 points per cell), 5 points in.
  automation::ShapePtr box =
      sheet->Shapes()->AddTextbox(automation::msoTextOrientationHorizontal, 69, 50, 150, 40);
  box->SetName("Totals");
  box->Characters()->SetText("First line\nSecond line & more");
  book->SaveAs(path, 51);
}

TEST(IoThroughAppTest, NewTextBoxIsSavedWithItsNameAndText) {
  for (const NewTextBoxCase& c : kNewTextBoxCases) {
    SCOPED_TRACE(*c.Template ? c.Template : "blank");
    TempDir dir;
    automation::ApplicationPtr app = app::CreateEmbeddedApplication(FormatSettings{});
    std::string path = dir.File("boxed.xlsx");
    SaveWithNewTextBox(app, c, path);

    automation::ShapesPtr shapes = app->Workbooks()->Open(path)->Worksheets()->Item(1)->Shapes();
    ASSERT_EQ(shapes->Count(), c.ShapesBefore + 1);
    automation::ShapePtr box = shapes->Item("Totals");
    EXPECT_EQ(box->Type(), automation::msoTextBox);
    EXPECT_EQ(box->Characters()->Text(), "First line\nSecond line & more");
    EXPECT_NEAR(box->Left(), 69, 0.01);
    EXPECT_NEAR(box->Top(), 50, 0.01);
    EXPECT_NEAR(box->Width(), 150, 0.01);
    EXPECT_NEAR(box->Height(), 40, 0.01);

    std::string sheetXml = Package::FromFile(path).ReadPart("xl/worksheets/sheet1.xml");
    std::size_t drawing = sheetXml.find("<drawing ");
    ASSERT_NE(drawing, std::string::npos) << sheetXml;
    EXPECT_LT(sheetXml.find("</sheetData>"), drawing) << sheetXml;
    if (std::size_t margins = sheetXml.find("<pageMargins"); margins != std::string::npos) {
      EXPECT_LT(margins, drawing) << sheetXml;
    }
    if (std::size_t legacy = sheetXml.find("<legacyDrawing"); legacy != std::string::npos) {
      EXPECT_LT(drawing, legacy) << sheetXml;
    }
  }
}

TEST(IoThroughAppTest, OpenpyxlReadsNewTextBoxes) {
  if (!HaveOpenpyxl()) {
    GTEST_SKIP() << "/usr/bin/python3 with openpyxl is not installed";
  }
  for (const NewTextBoxCase& c : kNewTextBoxCases) {
    SCOPED_TRACE(*c.Template ? c.Template : "blank");
    TempDir dir;
    std::string path = dir.File("boxed.xlsx");
    SaveWithNewTextBox(app::CreateEmbeddedApplication(FormatSettings{}), c, path);
    test::WriteFileBytes(dir.File("dump.py"), kDrawingDump);
    ASSERT_EQ(std::system(("/usr/bin/python3 " + Quote(dir.File("dump.py")) + " " + Quote(path) +
                           " 2>" + Quote(dir.File("err.txt")))
                              .c_str()),
              0)
        << test::ReadFileBytes(dir.File("err.txt"));
    EXPECT_EQ(test::ReadFileBytes(path + ".txt"), c.OpenpyxlSees);
  }
}

// Renames, new text and deletion through the object model reach the file, for a text box
// the template had and for one this program wrote in an earlier save.
TEST(IoThroughAppTest, TextBoxChangesAndDeletionsAreSaved) {
  TempDir dir;
  automation::ApplicationPtr app = app::CreateEmbeddedApplication(FormatSettings{});
  automation::WorkbookPtr book = app->Workbooks()->Add(Fixture("poi/WithTextBox.xlsx"));
  automation::ShapesPtr shapes = book->Worksheets()->Item(1)->Shapes();
  automation::ShapePtr old = shapes->Item("TextBox 1");
  old->SetName("Header");
  old->Characters()->SetText("Q1\nQ2");
  automation::ShapePtr added =
      shapes->AddTextbox(automation::msoTextOrientationHorizontal, 10, 100, 80, 30);
  added->SetName("Note");
  added->Characters()->SetText("draft");
  std::string first = dir.File("first.xlsx");
  book->SaveAs(first, 51);

  added->SetName("Footer");
  added->Characters()->SetText("final\nsigned");
  old->Delete();
  std::string second = dir.File("second.xlsx");
  book->SaveAs(second, 51);

  automation::ShapesPtr firstShapes =
      app->Workbooks()->Open(first)->Worksheets()->Item(1)->Shapes();
  ASSERT_EQ(firstShapes->Count(), 2);
  EXPECT_EQ(firstShapes->Item("Header")->Characters()->Text(), "Q1\nQ2");
  EXPECT_EQ(firstShapes->Item("Note")->Characters()->Text(), "draft");

  automation::ShapesPtr secondShapes =
      app->Workbooks()->Open(second)->Worksheets()->Item(1)->Shapes();
  ASSERT_EQ(secondShapes->Count(), 1);
  EXPECT_EQ(secondShapes->Item(1)->Name(), "Footer");
  EXPECT_EQ(secondShapes->Item(1)->Characters()->Text(), "final\nsigned");
  std::string drawing = Package::FromFile(second).ReadPart("xl/drawings/drawing1.xml");
  EXPECT_EQ(drawing.find("Header"), std::string::npos) << drawing;
  EXPECT_EQ(drawing.find("Note"), std::string::npos) << drawing;
  EXPECT_EQ(drawing.find("draft"), std::string::npos) << drawing;
}

TEST(IoThroughAppTest, WorksheetStreamOpensAsTheDatasetSheet) {
  TempDir dir;
  std::string path = dir.File("tabul_1.xls");
  // BOF, CODEPAGE 1251, LABEL "Мир" at A1, NUMBER 2.5 at B1, EOF.
  std::string stream("\x09\x08\x04\x00\x02\x00\x10\x00"
                     "\x42\x00\x02\x00\xE3\x04"
                     "\x04\x00\x0B\x00\x00\x00\x00\x00\x00\x00\x00\x03\xCC\xE8\xF0"
                     "\x03\x00\x0F\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x04\x40"
                     "\x0A\x00\x00\x00",
                     8 + 6 + 15 + 19 + 4);
  test::WriteFileBytes(path, stream);
  automation::ApplicationPtr app = app::CreateEmbeddedApplication(FormatSettings{});
  automation::WorkbookPtr book = app->Workbooks()->Open(path);
  automation::WorksheetPtr sheet = book->Worksheets()->Item(1);
  EXPECT_EQ(book->Worksheets()->Count(), 1);
  EXPECT_EQ(sheet->Cells()->Item(1, 1)->Value(), Variant(std::string("\xD0\x9C\xD0\xB8\xD1\x80")));
  EXPECT_EQ(sheet->Cells()->Item(1, 2)->Value(), Variant(2.5));
}

} // namespace
} // namespace tabulon::spreadsheet::io

namespace tabulon::spreadsheet::io {
namespace {

// The host sets the limits its application opens files under; both ways of opening a
// file keep to them, and the message names the setting.
TEST(IoThroughAppTest, FileLimitsAreTheApplications) {
  test::TempDir dir;
  const std::string path = dir.File("small.xlsx");
  test::WriteZip(path, test::MinimalPackage("<worksheet><sheetData><row><c><v>1</v></c></row>"
                                            "</sheetData></worksheet>"));
  automation::ApplicationPtr app = app::CreateEmbeddedApplication(FormatSettings{});
  PackageLimits tight;
  tight.MaxTotalSize = 100;
  ASSERT_TRUE(app::SetFileLimits(app, tight));
  const std::string expected =
      path +
      ": file size exceeds the limit of 100 bytes (raise it with PackageLimits::MaxTotalSize)";
  for (int way = 0; way < 2; ++way) {
    try {
      way == 0 ? app->Workbooks()->Open(path) : app->Workbooks()->Add(path);
      ADD_FAILURE() << "no error, way " << way;
    } catch (const automation::Error& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
  ASSERT_TRUE(app::SetFileLimits(app, PackageLimits{}));
  EXPECT_EQ(app->Workbooks()->Open(path)->Worksheets()->Count(), 1);
}

} // namespace
} // namespace tabulon::spreadsheet::io
