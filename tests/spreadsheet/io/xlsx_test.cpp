// Reading workbook packages into the model and writing them back: what the model gets
// from real files, that a save without changes keeps everything it read, the formats of
// SaveAs, and hostile packages.
#include <gtest/gtest.h>

#include "spreadsheet/formula/cell_address.h"
#include "spreadsheet/formula/formula.h"
#include "spreadsheet/io/io_error.h"
#include "spreadsheet/io/io_test_util.h"
#include "spreadsheet/io/package.h"
#include "spreadsheet/io/workbook_dump.h"
#include "spreadsheet/io/workbook_io.h"
#include "support/expect_throw.h"

namespace tabulon::spreadsheet::io {
namespace {

using test::DumpWorkbook;
using test::Fixture;
using test::OpenError;
using test::TempDir;

// Exercises the package reader and writer from end to end, mostly by opening a file, saving it and
// opening the result again. What the model holds is compared as a text dump or field by field,
// while what the model does not show, such as charts, content types and rich text runs, is looked
// up in the parts of the saved package. Inputs are fixture files or small packages zipped on the
// spot in a temporary directory. Several tests save repeatedly to one path, so a package read from
// it reflects the latest save only. This list feeds the test that compares dumps.
const char* const kRoundTripFiles[] = {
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
    "poi/45431.xlsm",
    "calamine/issue_174.xlsx",
    "poi/59021.xlsx",
    "poi/InlineString.xlsx",
    "poi/64420.xlsm",
    "calamine/issue_530.xlsx",
    "calamine/date_iso.xlsx",
};

TEST(IoXlsxReadTest, ModelGetsWhatTheFileHolds) {
  auto simple = OpenWorkbook(Fixture("libxlsxwriter/simple01.xlsx"));
  EXPECT_EQ(simple->Name(), "simple01.xlsx");
  EXPECT_EQ(simple->FileFormat(), 51);
  EXPECT_TRUE(simple->Saved());
  // The dump shows the number format in brackets after each value, and a view line even for a
  // sheet without frozen panes.
  EXPECT_EQ(DumpWorkbook(*simple), "sheet Sheet1\n  A1 \"Hello\" [General]\n  A2 123 [General]\n"
                                   "  view frozen 0,0 active A1\n");

  auto merged = OpenWorkbook(Fixture("libxlsxwriter/merge_range01.xlsx"));
  ASSERT_EQ(merged->Sheet(0).MergedCells().size(), 1u);
  EXPECT_EQ(FormatA1(merged->Sheet(0).MergedCells()[0]), "B2:D2");

  auto panes = OpenWorkbook(Fixture("libxlsxwriter/panes01.xlsx"));
  // Sheets are indexed from 0 here, so this is the sixth sheet of the file.
  EXPECT_EQ(panes->Sheet(5).View().FrozenRows, 3);
  EXPECT_EQ(panes->Sheet(5).View().FrozenCols, 6);

  auto image = OpenWorkbook(Fixture("libxlsxwriter/image01.xlsx"));
  ASSERT_EQ(image->Sheet(0).Shapes().size(), 1u);
  const model::Shape& picture = *image->Sheet(0).Shapes()[0];
  EXPECT_EQ(picture.Name, "Picture 1");
  EXPECT_EQ(picture.What, model::Shape::Kind::Picture);
  EXPECT_EQ(picture.Format, PictureFormat::Png);
  EXPECT_DOUBLE_EQ(picture.Left, 192); // column C
  // Eight rows of 15 points lie above row 9: 8 * 15 = 120.
  EXPECT_DOUBLE_EQ(picture.Top, 120);  // row 9

  auto pivots = OpenWorkbook(Fixture("poi/ExcelPivotTableSample.xlsx"));
  ASSERT_EQ(pivots->Sheet(1).PivotTables().size(), 1u);
  const model::PivotTable& pivot = *pivots->Sheet(1).PivotTables()[0];
  EXPECT_EQ(pivot.Name, "PivotTable1");
  EXPECT_EQ(pivot.SourceSheet, "Tabelle1");
  // Three columns give the three fields checked below; the four rows are a heading row and three
  // rows of data.
  EXPECT_EQ(FormatA1(pivot.SourceRect), "A1:C4");
  ASSERT_EQ(pivot.Fields.size(), 3u);
  EXPECT_EQ(pivot.Fields[0].Name, "Field1");
  ASSERT_EQ(pivot.Fields[0].Items.size(), 3u);
  EXPECT_EQ(pivot.Fields[0].Items[2].Name, "c");

  auto dates = OpenWorkbook(Fixture("calamine/date_iso.xlsx"));
  // Cell addresses are row, then column, both from 1, so this is A1. The ISO date becomes a serial
  // day number: 44197 is 1 January 2021.
  EXPECT_DOUBLE_EQ(dates->Sheet(0).StoredValue(*dates->Sheet(0).FindCell({1, 1})).GetNumber(),
                   44197);
  // A time without a date is a fraction of a day: 10:10:10 is 36610 seconds, and 36610 / 86400 is
  // about 0.4237. The fraction has no exact binary form, hence the tolerance.
  EXPECT_NEAR(dates->Sheet(0).StoredValue(*dates->Sheet(0).FindCell({3, 1})).GetNumber(),
              (10 * 3600 + 10 * 60 + 10) / 86400.0, 1e-12);

  auto names = OpenWorkbook(Fixture("libxlsxwriter/defined_name01.xlsx"));
  ASSERT_EQ(names->Names().size(), 10u);
  // The fixed index pins the order of the names as well as their content. LocalSheet is the
  // sheet's index from 0, so 2 stands for the third sheet.
  EXPECT_EQ(names->Names()[5].Name, "Bar");
  EXPECT_EQ(names->Names()[5].Formula, "'Sheet 3'!$A$1");
  EXPECT_EQ(names->Names()[5].LocalSheet, 2);
}

// Opening keeps the file's own format, while adding from a file makes a new book that has no path
// and is named without the extension. A template (54) then turns into a plain workbook (51), but a
// macro workbook stays 52.
TEST(IoXlsxReadTest, FormatsOfOpenAndAdd) {
  struct Case {
    const char* File;
    int OpenFormat;
    int AddFormat;
    const char* AddName;
  };
  const Case cases[] = {
      {"libxlsxwriter/simple01.xlsx", 51, 51, "simple01"},
      {"poi/45431.xlsm", 52, 52, "45431"},
      {"poi/test.xltx", 54, 51, "test"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenWorkbook(Fixture(c.File))->FileFormat(), c.OpenFormat) << c.File;
    auto added = AddWorkbookFromTemplate(Fixture(c.File));
    EXPECT_EQ(added->FileFormat(), c.AddFormat) << c.File;
    EXPECT_EQ(added->Name(), c.AddName) << c.File;
    EXPECT_EQ(added->Path(), "") << c.File;
  }
}

TEST(IoXlsxReadTest, HostileWorkbooksFailCleanly) {
  // The document type declaration is refused as such, so the entities it defines are never
  // expanded. The message names the part and the line inside it.
  EXPECT_EQ(OpenError(Fixture("poi/poc-xmlbomb.xlsx")),
            "xl/sharedStrings.xml: line 2: document type declarations are not allowed");
  EXPECT_EQ(OpenError(Fixture("poi/PackageRelsHasEntities.ooxml")),
            "_rels/.rels: line 2: document type declarations are not allowed");
  // Only the limit makes this file fail: the same fixture opens with the default limits further
  // down.
  PackageLimits few;
  few.MaxCellsPerSheet = 1000;
  EXPECT_EQ(OpenError(Fixture("calamine/issue_174.xlsx"), few),
            "xl/worksheets/sheet1.xml: line 1113: cell count exceeds the limit of 1000 "
            "(raise it with PackageLimits::MaxCellsPerSheet)");

  TempDir dir;
  struct Case {
    const char* Sheet;
    const char* Message;
  };
  const Case cases[] = {
      {"<worksheet><sheetData><row r=\"1048577\"/></sheetData></worksheet>",
       "xl/worksheets/sheet1.xml: line 1: row 1048577 is outside the sheet"},
      {"<worksheet><sheetData><row r=\"1\"><c r=\"XFE1\"/></row></sheetData></worksheet>",
       "xl/worksheets/sheet1.xml: line 1: invalid cell reference \"XFE1\""},
      {"<worksheet><sheetData><row r=\"1\"><c t=\"s\"><v>7</v></c></row></sheetData></worksheet>",
       "xl/worksheets/sheet1.xml: line 1: shared string index \"7\" is out of range"},
      {"<worksheet><sheetData><row r=\"1\"><c></row></sheetData></worksheet>",
       "xl/worksheets/sheet1.xml: line 1: mismatched tag"},
      {"<!DOCTYPE w [<!ENTITY a \"b\">]><worksheet/>",
       "xl/worksheets/sheet1.xml: line 1: document type declarations are not allowed"},
  };
  for (const Case& c : cases) {
    std::string path = dir.File("hostile.xlsx");
    test::WriteZip(path, test::MinimalPackage(c.Sheet));
    EXPECT_EQ(OpenError(path), c.Message) << c.Sheet;
  }
  // A sheet name the application refuses marks a damaged file, not a failed call.
  auto badName = test::MinimalPackage("<worksheet><sheetData/></worksheet>");
  for (auto& [name, xml] : badName) {
    if (name == "xl/workbook.xml") {
      // 13 is the length of name="Sheet1" with its quotes. The text must occur in the minimal
      // package's workbook part; if it did not, find would return npos and replace would throw.
      xml.replace(xml.find("name=\"Sheet1\""), 13, "name=\"a/b\"");
    }
  }
  const std::string badNamePath = dir.File("bad-name.xlsx");
  test::WriteZip(badNamePath, badName);
  EXPECT_EQ(OpenError(badNamePath),
            "xl/workbook.xml: Sheet name \"a/b\" contains one of the characters : \\ / ? * [ ]");

  // Thousands of column records over the whole sheet are read and written in one sweep.
  std::string cols = "<worksheet><cols>";
  // Applied column by column, these records would mean 20000 * 16384, or about 328 million, width
  // settings, so a reader or writer that expands them one by one shows up here as a very slow
  // test.
  for (int i = 0; i < 20000; ++i) {
    cols += "<col min=\"1\" max=\"16384\" width=\"9\"/>";
  }
  cols += "</cols><sheetData/></worksheet>";
  std::string path = dir.File("cols.xlsx");
  test::WriteZip(path, test::MinimalPackage(cols));
  auto wideCols = OpenWorkbook(path);
  // The last column is asked for, which shows that the width reaches the sheet's right edge.
  EXPECT_DOUBLE_EQ(wideCols->Sheet(0).ColumnWidth(16384), 9);
  // There is no check on the result; the test only needs the save to finish without throwing.
  SaveWorkbook(*wideCols, dir.File("cols-out.xlsx"), 51);

  // A declared whole-sheet dimension sizes nothing: the file opens with what it holds.
  auto wide = OpenWorkbook(Fixture("calamine/issue_174.xlsx"));
  EXPECT_LT(wide->Sheet(0).RowCount(), 100000);
  // Without a content types part there is no part to blame, so the message starts with the path of
  // the file instead.
  EXPECT_EQ(OpenError(Fixture("poi/invalid.xlsx")),
            Fixture("poi/invalid.xlsx") +
                ": [Content_Types].xml is missing: the file is not a workbook package");
}

TEST(IoXlsxRoundTripTest, SaveWithoutChangeKeepsWhatWasRead) {
  TempDir dir;
  for (const char* f : kRoundTripFiles) {
    auto book = OpenWorkbook(Fixture(f));
    // The dump is taken before the save, so it describes what was read and would not hide a change
    // that saving makes to the book.
    std::string before = DumpWorkbook(*book);
    std::string out = dir.File("out.xlsx");
    // The .xlsm fixtures are saved as 51 too. That works here because the dumps are compared and
    // not the parts, and a macro project does not survive this format.
    SaveWorkbook(*book, out, 51);
    auto reread = OpenWorkbook(out);
    EXPECT_EQ(DumpWorkbook(*reread), before) << f;
    // The book now belongs to the new file and counts as saved, just as after SaveAs in the
    // application.
    EXPECT_EQ(book->Path(), out);
    EXPECT_EQ(book->Name(), "out.xlsx");
    EXPECT_TRUE(book->Saved());
  }
}

TEST(IoXlsxRoundTripTest, UnmodelledPartsAndRichTextSurvive) {
  TempDir dir;
  Package original = Package::FromFile(Fixture("poi/123233_charts.xlsx"));
  auto book = OpenWorkbook(Fixture("poi/123233_charts.xlsx"));
  std::string out = dir.File("charts.xlsx");
  SaveWorkbook(*book, out, 51);
  Package saved = Package::FromFile(out);
  for (const std::string& part : original.PartNames()) {
    // The search for "worksheets/" also matches the sheets' relationship parts under
    // worksheets/_rels, so these are not compared either.
    if (part.find("worksheets/") != std::string::npos || part == "xl/workbook.xml" ||
        part == "xl/sharedStrings.xml") {
      continue; // re-emitted
    }
    ASSERT_TRUE(saved.HasPart(part)) << part;
    // Parts that are not written anew must come back byte for byte, which covers the charts that
    // the model does not hold.
    EXPECT_EQ(saved.ReadPart(part), original.ReadPart(part)) << part;
  }
  // This flag makes the application recalculate all formulas when it opens the file.
  EXPECT_NE(saved.ReadPart("xl/workbook.xml").find("fullCalcOnLoad=\"1\""), std::string::npos);

  auto rich = OpenWorkbook(Fixture("libxlsxwriter/rich_string01.xlsx"));
  // Overwrites the charts file; from here on the path holds the rich text workbook.
  SaveWorkbook(*rich, out, 51);
  std::string sst = Package::FromFile(out).ReadPart("xl/sharedStrings.xml");
  EXPECT_NE(sst.find("<r><rPr><b/><sz val=\"11\"/>"), std::string::npos) << sst;
  // A changed cell loses the runs of the text it no longer holds.
  rich->Sheet(0).SetText({3, 1}, "plain");
  SaveWorkbook(*rich, out, 51);
  sst = Package::FromFile(out).ReadPart("xl/sharedStrings.xml");
  // No run properties may be left in the whole part, so this check relies on A3 being the only
  // formatted text of the fixture.
  EXPECT_EQ(sst.find("<rPr>"), std::string::npos) << sst;
  EXPECT_NE(sst.find("<t>plain</t>"), std::string::npos) << sst;
}

// A drawing in the default namespace, as some libraries write one, leaves with the "xdr:"
// prefix of the applications' drawings (readers match the prefixed names), and what
// stands in another namespace inside it stays as it was.
TEST(IoXlsxRoundTripTest, UnprefixedDrawingsGetTheApplicationsPrefix) {
  // Serves both as the namespace of r:id in the sheet and as the stem of the relationship type,
  // which must agree with what the reader looks for.
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  auto parts = test::MinimalPackage(
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"" +
      rel + "\"><sheetData/><drawing r:id=\"rId1\"/></worksheet>");
  // The target starts with a slash, so it is resolved from the root of the package and not from
  // the sheet's folder.
  parts.emplace_back("xl/worksheets/_rels/sheet1.xml.rels",
                     "<Relationships "
                     "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" Type=\"" +
                         rel + "/drawing\" Target=\"/xl/drawings/drawing1.xml\"/></Relationships>");
  // The extLst declares a default namespace of its own, which ext and item inherit. These three
  // are the elements that must stay without a prefix.
  parts.emplace_back(
      "xl/drawings/drawing1.xml",
      "<wsDr xmlns=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\">"
      "<twoCellAnchor><from><col>1</col><colOff>0</colOff><row>1</row><rowOff>0</rowOff></from>"
      "<to><col>3</col><colOff>0</colOff><row>4</row><rowOff>0</rowOff></to>"
      "<sp><nvSpPr><cNvPr id=\"2\" name=\"Box\"/><cNvSpPr/></nvSpPr><spPr/>"
      "<extLst xmlns=\"urn:other\"><ext><item/></ext></extLst></sp><clientData/>"
      "</twoCellAnchor></wsDr>");
  TempDir dir;
  const std::string in = dir.File("unprefixed.xlsx");
  test::WriteZip(in, parts);
  auto book = OpenWorkbook(in);
  const std::string out = dir.File("prefixed.xlsx");
  SaveWorkbook(*book, out, 51);
  // The text is compared in full: the old default namespace declaration stays next to the new
  // xmlns:xdr, and a CR LF follows the XML declaration.
  EXPECT_EQ(Package::FromFile(out).ReadPart("xl/drawings/drawing1.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
            "<xdr:wsDr xmlns=\"http://schemas.openxmlformats.org/drawingml/2006/"
            "spreadsheetDrawing\" xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/"
            "spreadsheetDrawing\"><xdr:twoCellAnchor><xdr:from><xdr:col>1</xdr:col>"
            "<xdr:colOff>0</xdr:colOff><xdr:row>1</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>"
            "<xdr:to><xdr:col>3</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>4</xdr:row>"
            "<xdr:rowOff>0</xdr:rowOff></xdr:to><xdr:sp><xdr:nvSpPr><xdr:cNvPr id=\"2\" "
            "name=\"Box\"/><xdr:cNvSpPr/></xdr:nvSpPr><xdr:spPr/><extLst xmlns=\"urn:other\">"
            "<ext><item/></ext></extLst></xdr:sp><xdr:clientData/></xdr:twoCellAnchor>"
            "</xdr:wsDr>");
  auto reread = OpenWorkbook(out);
  // Finding the shape again shows that the renamed elements are still understood and that the
  // sheet still leads to the drawing.
  ASSERT_EQ(reread->Sheet(0).Shapes().size(), 1u);
  EXPECT_EQ(reread->Sheet(0).Shapes()[0]->Name, "Box");
}

TEST(IoXlsxRoundTripTest, TextBoxesAndNewPictures) {
  TempDir dir;
  std::string out = dir.File("shapes.xlsx");
  auto book = OpenWorkbook(Fixture("poi/WithTextBox.xlsx"));
  ASSERT_EQ(book->Sheet(0).Shapes().size(), 1u);
  // This is a reference to the book's own shape, so the assignments further down edit the workbook
  // directly.
  model::Shape& box = *book->Sheet(0).Shapes()[0];
  EXPECT_EQ(box.What, model::Shape::Kind::TextBox);
  EXPECT_EQ(box.Name, "TextBox 1");
  EXPECT_EQ(box.Text, "Line 1\nLine 2\nLine 3");

  // Untouched, the drawing leaves as it came.
  SaveWorkbook(*book, out, 51);
  EXPECT_EQ(
      Package::FromFile(out).ReadPart("xl/drawings/drawing1.xml"),
      Package::FromFile(Fixture("poi/WithTextBox.xlsx")).ReadPart("xl/drawings/drawing1.xml"));

  box.Text = "Total: 42\nsecond";
  box.Name = "Summary";
  model::Shape picture;
  picture.What = model::Shape::Kind::Picture;
  picture.Name = "Logo";
  // The id comes from the sheet, so that it does not collide with that of the text box already
  // there.
  picture.Id = book->Sheet(0).NextShapeId();
  // Borrows the bytes of a real PNG from another fixture.
  const std::string png =
      Package::FromFile(Fixture("libxlsxwriter/image01.xlsx")).ReadPart("xl/media/image1.png");
  picture.Image.assign(png.begin(), png.end());
  picture.Format = PictureFormat::Png;
  picture.Left = 48;
  picture.Top = 30;
  picture.Width = 24;
  picture.Height = 24;
  // The sheet receives a copy, which leaves the local picture free to be added to a second
  // workbook below.
  book->Sheet(0).Shapes().push_back(std::make_shared<model::Shape>(picture));
  SaveWorkbook(*book, out, 51);

  auto reread = OpenWorkbook(out);
  ASSERT_EQ(reread->Sheet(0).Shapes().size(), 2u);
  const model::Shape& text = *reread->Sheet(0).Shapes()[0];
  EXPECT_EQ(text.Name, "Summary");
  EXPECT_EQ(text.Text, "Total: 42\nsecond");
  const model::Shape& logo = *reread->Sheet(0).Shapes()[1];
  EXPECT_EQ(logo.Name, "Logo");
  EXPECT_EQ(logo.Image.size(), png.size());
  // Position and size are stored in the drawing's anchor and computed back on reading, so they are
  // compared within a hundredth and not exactly.
  EXPECT_NEAR(logo.Left, 48, 0.01);
  EXPECT_NEAR(logo.Top, 30, 0.01);
  EXPECT_NEAR(logo.Width, 24, 0.01);
  // The first run's formatting carries over to the new text.
  std::string drawing = Package::FromFile(out).ReadPart("xl/drawings/drawing1.xml");
  EXPECT_NE(drawing.find("<a:p><a:pPr algn=\"l\"/><a:r><a:rPr lang=\"en-GB\" sz=\"1100\">"),
            std::string::npos)
      << drawing;

  // A sheet without a drawing gets one for a new picture.
  auto plain = OpenWorkbook(Fixture("libxlsxwriter/simple01.xlsx"));
  // The picture keeps the id it got from the other workbook; this sheet has no shapes yet that it
  // could clash with.
  plain->Sheet(0).Shapes().push_back(std::make_shared<model::Shape>(picture));
  SaveWorkbook(*plain, out, 51);
  auto withPicture = OpenWorkbook(out);
  ASSERT_EQ(withPicture->Sheet(0).Shapes().size(), 1u);
  EXPECT_EQ(withPicture->Sheet(0).Shapes()[0]->Format, PictureFormat::Png);
  // The new image part needs a declared content type, or applications would not accept the
  // package.
  EXPECT_EQ(Package::FromFile(out).ContentType("xl/media/image1.png"), "image/png");
}

// Each line break of a new text box's text starts a paragraph; paragraphs read back
// joined by LF.
TEST(IoXlsxRoundTripTest, NewTextBoxLineBreaks) {
  struct Case {
    const char* Text;
    const char* ReadBack;
    int Paragraphs;
  };
  // The number of paragraphs is the number of breaks plus one, with CR LF counting as a single
  // break. "x\n\ny" has two breaks and so three paragraphs, the middle one empty; a break at the
  // end opens an empty last paragraph, and empty text still has one. The last case adds markup
  // characters and UTF-8 beyond ASCII.
  const Case cases[] = {
      {"one line", "one line", 1},
      {"a\r\nb", "a\nb", 2},
      {"a\rb", "a\nb", 2},
      {"x\n\ny", "x\n\ny", 3},
      {"end\n", "end\n", 2},
      {"", "", 1},
      {"<tag> & \"q\"\n\xD0\x9C\xD0\xB8\xD1\x80", "<tag> & \"q\"\n\xD0\x9C\xD0\xB8\xD1\x80", 2},
  };
  TempDir dir;
  std::string out = dir.File("box.xlsx");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    auto book = NewBlankWorkbook("Book1");
    auto box = std::make_shared<model::Shape>();
    box->Id = book->Sheet(0).NextShapeId();
    box->Name = "Box";
    box->Text = c.Text;
    box->Width = 100;
    box->Height = 30;
    book->Sheet(0).Shapes().push_back(box);
    SaveWorkbook(*book, out, 51);
    auto reread = OpenWorkbook(out);
    ASSERT_EQ(reread->Sheet(0).Shapes().size(), 1u);
    EXPECT_EQ(reread->Sheet(0).Shapes()[0]->Text, c.ReadBack);
    std::string drawing = Package::FromFile(out).ReadPart("xl/drawings/drawing1.xml");
    int paragraphs = 0;
    for (std::size_t at = drawing.find("<a:p>"); at != std::string::npos;
         at = drawing.find("<a:p>", at + 1)) {
      ++paragraphs;
    }
    // An empty paragraph may be written as a self-closing element, which the first loop does not
    // match, so both forms are added up. Neither search string matches <a:pPr>.
    for (std::size_t at = drawing.find("<a:p/>"); at != std::string::npos;
         at = drawing.find("<a:p/>", at + 1)) {
      ++paragraphs;
    }
    EXPECT_EQ(paragraphs, c.Paragraphs) << drawing;
  }
}

// A sheet that names a drawing the package lacks gets a new one for a new text box, and
// its <drawing> element points there instead of carrying two ids.
TEST(IoXlsxRoundTripTest, NewTextBoxReplacesAMissingDrawing) {
  TempDir dir;
  std::string in = dir.File("in.xlsx");
  test::WriteZip(
      in, test::MinimalPackage(
              "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
              "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
              "<sheetData/><drawing r:id=\"rId7\"/></worksheet>"));
  auto book = OpenWorkbook(in);
  auto box = std::make_shared<model::Shape>();
  box->Id = book->Sheet(0).NextShapeId();
  box->Name = "Box";
  box->Text = "kept";
  book->Sheet(0).Shapes().push_back(box);
  std::string out = dir.File("out.xlsx");
  SaveWorkbook(*book, out, 51);
  // An element with the same attribute twice is not well-formed XML, so a <drawing> carrying both
  // ids would already fail to open here.
  auto reread = OpenWorkbook(out);
  ASSERT_EQ(reread->Sheet(0).Shapes().size(), 1u);
  EXPECT_EQ(reread->Sheet(0).Shapes()[0]->Text, "kept");
}

TEST(IoXlsxRoundTripTest, SaveAsFormats) {
  TempDir dir;
  const std::string xlsxType = std::string(ooxml::kMainXlsx);
  const std::string xlsmType = std::string(ooxml::kMainXlsm);

  auto macro = OpenWorkbook(Fixture("poi/45431.xlsm"));
  // Format 52 keeps the macro project and the macro content type.
  SaveWorkbook(*macro, dir.File("keep.xlsm"), 52);
  Package kept = Package::FromFile(dir.File("keep.xlsm"));
  EXPECT_TRUE(kept.HasPart("xl/vbaProject.bin"));
  EXPECT_EQ(kept.ContentType("xl/workbook.xml"), xlsmType);
  EXPECT_EQ(macro->FileFormat(), 52);

  // The same open book is saved once more as 51: the macro project must disappear from the output,
  // and the workbook part must declare the plain type.
  SaveWorkbook(*macro, dir.File("drop.xlsx"), 51);
  Package dropped = Package::FromFile(dir.File("drop.xlsx"));
  EXPECT_FALSE(dropped.HasPart("xl/vbaProject.bin"));
  EXPECT_EQ(dropped.ContentType("xl/workbook.xml"), xlsxType);
  // The relationship has to go together with the part, or it would point to something that is not
  // in the package.
  for (const Relationship& rel : dropped.Relationships("xl/workbook.xml")) {
    EXPECT_EQ(rel.Type.find("vbaProject"), std::string::npos);
  }

  auto fromTemplate = AddWorkbookFromTemplate(Fixture("poi/test.xltx"));
  // No format is given, so the book's own is used, which is 51 for a workbook added from a
  // template.
  SaveWorkbook(*fromTemplate, dir.File("book.xlsx"));
  EXPECT_EQ(Package::FromFile(dir.File("book.xlsx")).ContentType("xl/workbook.xml"), xlsxType);
  EXPECT_EQ(fromTemplate->FileFormat(), 51);
  EXPECT_EQ(fromTemplate->Name(), "book.xlsx");

  // Opened, not added, this template has format 54 of its own; the explicit 52 overrides that.
  auto opened = OpenWorkbook(Fixture("poi/test.xltx"));
  SaveWorkbook(*opened, dir.File("up.xltx"), 52);
  // The content type follows the format number and not the extension: a file named .xltx is
  // written here as a macro workbook.
  EXPECT_EQ(Package::FromFile(dir.File("up.xltx")).ContentType("xl/workbook.xml"), xlsmType);

  EXPECT_THROW_MSG(SaveWorkbook(*opened, dir.File("old.csv"), 6), FileError,
                   "SaveAs: file format 6 is not supported (51 .xlsx, 52 .xlsm, 56 .xls, 57 .pdf "
                   "and 60 .ods are)");
}

TEST(IoXlsxRoundTripTest, ChangesAreWritten) {
  TempDir dir;
  auto book = NewBlankWorkbook("Book1");
  model::Worksheet& sheet = book->Sheet(0);
  // Three things could get lost in this text: the outer spaces, which XML readers may trim, the
  // markup characters, and the literal _x000D_, which the file format reads as an escaped carriage
  // return unless it is escaped itself.
  sheet.SetText({1, 1}, " padded & <escaped> _x000D_ ");
  sheet.SetNumber({2, 1}, 0.1);
  sheet.SetNumber({2, 2}, 1e300);
  sheet.SetBoolean({3, 1}, true);
  sheet.SetError({3, 2}, CellError::Div0);
  sheet.SetFormulaWithValue({4, 1}, formula::Parse("=A2*2", {4, 1}), Variant(0.2));
  sheet.SetFormula({4, 2}, formula::Parse("=A2+1", {4, 2}));
  sheet.SetStyle({2, 1}, book->Styles().WithNumberFormat(model::kDefaultStyle, "0.000%"));
  sheet.SetRowHeight(2, 30);
  sheet.SetColumnWidth(3, 20);
  // The rectangle is top row, left column, bottom row, right column: 5, 1, 5, 3 is A5:C5.
  sheet.MergedCells().push_back({5, 1, 5, 3});
  sheet.View().FrozenRows = 1;
  sheet.View().TopLeftCell = {2, 1};
  // Without a local sheet the name belongs to the whole workbook.
  book->Names().push_back({"Total", "Sheet1!$A$2", std::nullopt});
  book->AddSheet("Second").SetText({1, 1}, "two");
  std::string out = dir.File("new.xlsx");
  // The stale formula of B4 is written without a value; A4 keeps its known one.
  book->Sheet(0).FormulaPool()[book->Sheet(0).FindCell({4, 1})->Index].Generation =
      book->CalcGeneration();
  SaveWorkbook(*book, out, 51);
  auto reread = OpenWorkbook(out);
  // Numbers are dumped with 17 significant digits, enough to tell any two doubles apart, so 0.1
  // appears as 0.10000000000000001 and a loss in the last bit would be seen.
  EXPECT_EQ(DumpWorkbook(*reread), "sheet Sheet1\n"
                                   "  A1 \" padded & <escaped> _x000D_ \" [General]\n"
                                   "  row 2 height 30\n"
                                   "  A2 0.10000000000000001 [0.000%]\n"
                                   "  B2 1.0000000000000001e+300 [General]\n"
                                   "  A3 TRUE [General]\n"
                                   "  B3 #DIV/0! [General]\n"
                                   "  A4 formula =A2*2 = 0.20000000000000001 [General]\n"
                                   "  B4 formula =A2+1 = (none) [General]\n"
                                   "  col 3 width 20\n"
                                   "  merge A5:C5\n"
                                   "  view frozen 1,0 active A1\n"
                                   "sheet Second\n"
                                   "  A1 \"two\" [General]\n"
                                   "  view frozen 0,0 active A1\n"
                                   "name Total = Sheet1!$A$2\n");
}

// The references of every <c> and <row> of a part, in file order.
std::vector<std::string> References(const std::string& xml, const std::string& element) {
  std::vector<std::string> refs;
  const std::string open = "<" + element;
  for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
    const char next = xml[at + open.size()];
    // The character after the name must end it, so that a search for "c" skips <cols> and one for
    // "row" skips <rowBreaks>.
    if (next != ' ' && next != '>' && next != '/') {
      continue; // <cols>, <col>, <rowBreaks>...
    }
    const std::size_t end = xml.find('>', at);
    // The next r attribute may belong to a later element. It counts only if it comes before this
    // tag's closing bracket; otherwise the element is reported as "(none)", which no expected list
    // contains.
    const std::size_t r = xml.find(" r=\"", at);
    // In <c r="B2"> the attribute is found at 2, its value starts at 6 and the closing quote is at
    // 8, so the length is 8 - 2 - 4 = 2.
    refs.push_back(r < end ? xml.substr(r + 4, xml.find('"', r + 4) - r - 4) : "(none)");
  }
  return refs;
}

TEST(IoXlsxRoundTripTest, EveryCellAndRowCarriesItsReference) {
  // Neighbouring cells, gaps, and a sheet big enough to be written in blocks on several
  // threads: every cell names itself.
  for (const int rows : {3, 9000}) {
    SCOPED_TRACE(rows);
    TempDir dir;
    auto book = NewBlankWorkbook("Book1");
    model::Worksheet& sheet = book->Sheet(0);
    std::vector<std::string> cells, rowRefs;
    // The step is 2 once and then 1, giving rows 1, 3, 4 and so on: row 2 is a gap. With 3 rows
    // only 1 and 3 are filled.
    for (int r = 1; r <= rows; r += (r == 1 ? 2 : 1)) {
      rowRefs.push_back(std::to_string(r));
      // Three neighbours, a gap before E, the two-letter column AA and the last column XFD. The
      // largest product, 9000 * 16384, still fits an int.
      for (const int col : {1, 2, 3, 5, 27, 16384}) {
        sheet.SetNumber({r, col}, r * col);
        cells.push_back(FormatA1(CellAddress{r, col}));
      }
    }
    // B1 and C1 already hold numbers, so changing their content adds no reference to the expected
    // list.
    sheet.SetText({1, 2}, "text");
    sheet.SetFormula({1, 3}, formula::Parse("=A1*2", {1, 3}));
    sheet.SetStyle({1, 4}, book->Styles().WithNumberFormat(model::kDefaultStyle, "0.00"));
    // D1 has a style but no value and must be written all the same. It follows A1, B1 and C1 in
    // the first row, hence position 3.
    cells.insert(cells.begin() + 3, "D1");
    std::string out = dir.File("refs.xlsx");
    SaveWorkbook(*book, out, 51);
    const std::string xml = Package::FromFile(out).ReadPart("xl/worksheets/sheet1.xml");
    // Comparing whole lists catches a missing, doubled or misplaced cell, for instance where two
    // blocks meet.
    EXPECT_EQ(References(xml, "c"), cells);
    EXPECT_EQ(References(xml, "row"), rowRefs);
  }
}

} // namespace
} // namespace tabulon::spreadsheet::io
