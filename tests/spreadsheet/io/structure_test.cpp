// Structural changes keep a package consistent: after cells are deleted, the items the
// file layer holds for the model (conditional formats, validations, hyperlinks, filters,
// tables, chart series, drawing anchors, pivot caches, rich text) follow their cells as
// the spreadsheet application moves them.
#include <gtest/gtest.h>

#include "spreadsheet/io/io_test_util.h"
#include "spreadsheet/io/package.h"
#include "spreadsheet/io/workbook_io.h"
#include "spreadsheet/ops/structure.h"

namespace tabulon::spreadsheet::io {
namespace {

using test::Fixture;
using test::TempDir;

// Checks structural edits by a round trip: a workbook is opened from a package zipped from inline
// XML or from a fixture, cells are inserted or deleted in its model, and the text of the saved
// parts is compared. Rectangles are given as top, left, bottom, right, one-based with both ends
// included, so this one is rows 2 and 3 at full width. The comparisons are literal, so attribute
// order and spacing in the written XML count. Where a test makes several edits, they act on the
// same open workbook, and later rectangles refer to the cells as the earlier edits left them.
const CellRect kRows2To3{2, 1, 3, kMaxColumns};

// Saves the workbook and returns one part of the written package.
std::string SavedPart(model::Workbook& book, const TempDir& dir, const std::string& part) {
  // The name is fixed, so a second call with the same directory replaces the first save. The tests
  // that call this name their own source packages differently, which keeps the file the workbook
  // was opened from apart from the one written here.
  std::string path = dir.File("saved.xlsx");
  SaveWorkbook(book, path, 51);
  return Package::FromFile(path).ReadPart(part);
}

// Cuts out the first stretch of text that begins with one marker and ends with the next occurrence
// of the other, both markers included. Later blocks of the same kind are not seen, so a test that
// cares about them has to search the whole text.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  std::size_t start = text.find(from);
  if (start == std::string::npos) {
    // A readable marker makes the comparison fail with the name of the absent element; passing
    // npos to substr would throw instead.
    return "(missing " + from + ")";
  }
  std::size_t end = text.find(to, start);
  // The length runs to the end of the closing marker, hence the added size. Without a closing
  // marker the rest of the text is returned, so the failure shows what was written.
  return text.substr(start, end == std::string::npos ? std::string::npos : end + to.size() - start);
}

// The items are placed on both sides of rows 2 and 3 and inside them, so one deletion shows all
// three outcomes: what lies below moves up by two, what lies above stays, and what lies wholly
// inside is dropped.
TEST(IoStructureTest, SheetItemsFollowDeletedRows) {
  TempDir dir;
  std::string source = dir.File("items.xlsx");
  test::WriteZip(
      source,
      test::MinimalPackage(
          "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
          "<cols><col min=\"2\" max=\"3\" width=\"20\" customWidth=\"1\" style=\"0\"/></cols>"
          "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
          "<row r=\"4\" outlineLevel=\"1\"><c r=\"A4\"><v>4</v></c></row>"
          "<row r=\"5\"><c r=\"A5\"><v>5</v></c></row></sheetData>"
          "<autoFilter ref=\"A4:C10\"/>"
          "<mergeCells count=\"1\"><mergeCell ref=\"A8:B8\"/></mergeCells>"
          "<conditionalFormatting sqref=\"A5:B6 D1\"><cfRule type=\"expression\" priority=\"1\">"
          "<formula>$A5&gt;$A$4</formula></cfRule></conditionalFormatting>"
          "<conditionalFormatting sqref=\"A2:B3\"><cfRule type=\"cellIs\" priority=\"2\" "
          "operator=\"equal\">"
          "<formula>1</formula></cfRule></conditionalFormatting>"
          "<dataValidations count=\"2\"><dataValidation type=\"list\" "
          "sqref=\"A5\"><formula1>$A$10:$A$12</formula1>"
          "</dataValidation><dataValidation type=\"whole\" "
          "sqref=\"C2\"><formula1>1</formula1></dataValidation>"
          "</dataValidations>"
          "<hyperlinks><hyperlink ref=\"A6\" location=\"Sheet1!A1\"/></hyperlinks>"
          "</worksheet>"));
  auto book = OpenWorkbook(source);
  ops::DeleteCells(book->Sheet(0), kRows2To3, ops::Shift::Up);
  std::string xml = SavedPart(*book, dir, "xl/worksheets/sheet1.xml");
  // Both ends lie below the deleted rows, so both lose two: 4 becomes 2 and 10 becomes 8.
  EXPECT_EQ(Between(xml, "<autoFilter", "/>"), "<autoFilter ref=\"A2:C8\"/>");
  EXPECT_EQ(Between(xml, "<mergeCells", "</mergeCells>"),
            "<mergeCells count=\"1\"><mergeCell ref=\"A6:B6\"/></mergeCells>");
  // The two areas of one sqref are handled separately: A5:B6 moves to A3:B4 while D1, above the
  // deletion, stays. In the formula the relative row of $A5 and the absolute row of $A$4 both drop
  // by two, since a structural change moves absolute references as well.
  EXPECT_EQ(Between(xml, "<conditionalFormatting", "</conditionalFormatting>"),
            "<conditionalFormatting sqref=\"A3:B4 D1\"><cfRule type=\"expression\" priority=\"1\">"
            "<formula>$A3&gt;$A$2</formula></cfRule></conditionalFormatting>");
  // The whole sheet is searched because Between returns just the first conditionalFormatting block
  // and would miss a second one left behind.
  EXPECT_EQ(xml.find("A2:B3"), std::string::npos) << "a format of deleted cells goes with them";
  // The rule on C2 sat in a deleted row, so it goes and the count must drop from 2 to 1. The
  // remaining rule moves from A5 to A3, and its list source from rows 10 to 12 to rows 8 to 10.
  EXPECT_EQ(Between(xml, "<dataValidations", "</dataValidations>"),
            "<dataValidations count=\"1\"><dataValidation type=\"list\" sqref=\"A3\">"
            "<formula1>$A$8:$A$10</formula1></dataValidation></dataValidations>");
  // The cell that carries the link moves from A6 to A4. Its target Sheet1!A1 is above the deleted
  // rows and keeps its address.
  EXPECT_EQ(Between(xml, "<hyperlinks>", "</hyperlinks>"),
            "<hyperlinks><hyperlink ref=\"A4\" location=\"Sheet1!A1\"/></hyperlinks>");
  // This is the former row 4: the outline level belongs to the row record and has to move with the
  // row number.
  EXPECT_NE(xml.find("<row r=\"2\" outlineLevel=\"1\">"), std::string::npos) << xml;

  // Whole columns: the column records move too.
  ops::DeleteCells(book->Sheet(0), {1, 1, kMaxRows, 1}, ops::Shift::Left);
  xml = SavedPart(*book, dir, "xl/worksheets/sheet1.xml");
  // The record covered columns 2 to 3, so deleting column 1 makes it 1 to 2 with its width and
  // style unchanged.
  EXPECT_EQ(Between(xml, "<cols>", "</cols>"),
            "<cols><col min=\"1\" max=\"2\" width=\"20\" customWidth=\"1\" style=\"0\"/></cols>");
  // Starts from the A2:C8 left by the first edit. The deleted column was the filter's first, so
  // the left edge stays at A and only the right edge comes in, from C to B.
  EXPECT_EQ(Between(xml, "<autoFilter", "/>"), "<autoFilter ref=\"A2:B8\"/>");
}

// A package of two sheets, Report and Rules, from their worksheet XML.
std::vector<std::pair<std::string, std::string>> TwoSheets(const std::string& report,
                                                           const std::string& rules) {
  // The second sheet is added by editing the text of the minimal package. The positions found are
  // used without a check, so this helper depends on MinimalPackage writing exactly the strings
  // searched for here.
  auto entries = test::MinimalPackage(report);
  for (auto& [name, data] : entries) {
    if (name == "[Content_Types].xml") {
      const std::string one = "<Override PartName=\"/xl/worksheets/sheet1.xml\" ";
      const std::size_t at = data.find(one);
      const std::size_t end = data.find("/>", at) + 2;
      // Copying the whole Override element carries its content type over to the second sheet; only
      // the part name has to change.
      std::string two = data.substr(at, end - at);
      two.replace(two.find("sheet1"), 6, "sheet2");
      data.insert(end, two);
    } else if (name == "xl/workbook.xml") {
      // 13 is the length of the searched text name="Sheet1", quotes included, and must change
      // along with it.
      data.replace(data.find("name=\"Sheet1\""), 13, "name=\"Report\"");
      // The id rId2 has to match the relationship added to workbook.xml.rels below, which leads to
      // the part sheet2.xml.
      data.insert(data.find("</sheets>"), "<sheet name=\"Rules\" sheetId=\"2\" r:id=\"rId2\"/>");
    } else if (name == "xl/_rels/workbook.xml.rels") {
      data.insert(data.find("</Relationships>"),
                  "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/"
                  "officeDocument/2006/relationships/worksheet\" Target=\"worksheets/"
                  "sheet2.xml\"/>");
    }
  }
  // Appended after the loop, because growing the vector inside it could invalidate the reference
  // and iterators in use.
  entries.emplace_back("xl/worksheets/sheet2.xml", rules);
  return entries;
}

// Rules on another sheet keep their own ranges; their formulas follow the moved cells of
// the changed sheet, and grow with a range that ends on the row above rows inserted to
// grow it, as formulas in cells do. The newer kinds in the extension list too.
TEST(IoStructureTest, RulesOnOtherSheetsFollowTheMovedCells) {
  TempDir dir;
  const std::string source = dir.File("rules.xlsx");
  test::WriteZip(
      source,
      TwoSheets("<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                "<sheetData><row r=\"4\"><c r=\"D4\"><v>1</v></c></row>"
                "<row r=\"5\"><c r=\"D5\"><v>2</v></c></row></sheetData></worksheet>",
                "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\" "
                "xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/main\">"
                "<sheetData><row r=\"4\"><c r=\"A4\"><v>1</v></c></row></sheetData>"
                "<conditionalFormatting sqref=\"A4:A5\"><cfRule type=\"expression\" "
                "priority=\"1\"><formula>A4=MAX(Report!$D$4:$D$4)</formula></cfRule>"
                "</conditionalFormatting>"
                "<dataValidations count=\"1\"><dataValidation type=\"whole\" sqref=\"A4\">"
                "<formula1>Report!$D$5</formula1><formula2>$A$5</formula2>"
                "</dataValidation></dataValidations>"
                "<extLst><ext uri=\"{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}\">"
                "<x14:dataValidations count=\"1\"><x14:dataValidation type=\"list\">"
                "<x14:formula1><xm:f>Report!$D$4:$D$4</xm:f></x14:formula1>"
                "<xm:sqref>A4</xm:sqref></x14:dataValidation></x14:dataValidations>"
                "</ext></extLst></worksheet>"));
  auto book = OpenWorkbook(source);
  // Inserts 49 cells at D5:D53 of Report, so the old D5 lands on D54. Row 4 is the row just above
  // the insertion, which is what lets a range ending at D4 grow.
  ops::InsertCellsGrowing(book->Sheet(0), {5, 4, 53, 4}, ops::Shift::Down);
  const std::string xml = SavedPart(*book, dir, "xl/worksheets/sheet2.xml");
  // The range D4:D4 grows to D4:D53, the last inserted row. The sqref A4:A5 and the unqualified A4
  // belong to Rules, where nothing moved, so they stay.
  EXPECT_NE(xml.find("<conditionalFormatting sqref=\"A4:A5\"><cfRule type=\"expression\" "
                     "priority=\"1\"><formula>A4=MAX(Report!$D$4:$D$53)</formula>"),
            std::string::npos)
      << xml;
  // A reference to a single cell moves rather than grows: D5 plus 49 rows is D54. The second
  // formula names no sheet, so $A$5 means Rules and is untouched.
  EXPECT_NE(xml.find("<formula1>Report!$D$54</formula1><formula2>$A$5</formula2>"),
            std::string::npos)
      << xml;
  // In the extension list the formula and the range are xm:f and xm:sqref elements instead of a
  // formula element and an attribute, but the same growth to row 53 is expected.
  EXPECT_NE(xml.find("<xm:f>Report!$D$4:$D$53</xm:f></x14:formula1><xm:sqref>A4</xm:sqref>"),
            std::string::npos)
      << xml;
}

// On the changed sheet the ranges of the extension list follow their cells, and an item
// whose cells are all deleted goes.
TEST(IoStructureTest, ExtensionRulesFollowTheirCells) {
  TempDir dir;
  const std::string source = dir.File("ext.xlsx");
  test::WriteZip(
      source,
      test::MinimalPackage(
          "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
          "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\" "
          "xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/main\">"
          "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>"
          "<extLst><ext uri=\"{78C0D931-6437-407d-A8EE-F0AAD7539E65}\">"
          "<x14:conditionalFormattings><x14:conditionalFormatting>"
          "<x14:cfRule type=\"dataBar\" id=\"{1}\"><x14:dataBar><x14:cfvo type=\"num\">"
          "<xm:f>$A$9</xm:f></x14:cfvo></x14:dataBar></x14:cfRule><xm:sqref>A5:A9</xm:sqref>"
          "</x14:conditionalFormatting><x14:conditionalFormatting><x14:cfRule type=\"dataBar\" "
          "id=\"{2}\"/><xm:sqref>A2:A3</xm:sqref></x14:conditionalFormatting>"
          "</x14:conditionalFormattings></ext></extLst></worksheet>"));
  auto book = OpenWorkbook(source);
  ops::DeleteCells(book->Sheet(0), kRows2To3, ops::Shift::Up);
  const std::string xml = SavedPart(*book, dir, "xl/worksheets/sheet1.xml");
  // The searched text runs from the first item's formula straight to the closing tag of the list.
  // It can match only if nothing follows that item, so it also proves that the item on A2:A3 is
  // gone, besides the moves from A9 to A7 and from A5:A9 to A3:A7.
  EXPECT_NE(xml.find("<xm:f>$A$7</xm:f></x14:cfvo></x14:dataBar></x14:cfRule>"
                     "<xm:sqref>A3:A7</xm:sqref></x14:conditionalFormatting>"
                     "</x14:conditionalFormattings>"),
            std::string::npos)
      << xml;
}

// Cells inserted in some columns take along the properties of each row they move whole:
// outline level, height, hidden mark and the page break before it; a row with a cell
// beside keeps its own, and deleting the cells takes them back up.
TEST(IoStructureTest, RowsMovedWholeTakeTheirPropertiesAndBreaks) {
  TempDir dir;
  const std::string source = dir.File("rows.xlsx");
  test::WriteZip(
      source,
      test::MinimalPackage(
          "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
          "<sheetData><row r=\"2\"><c r=\"B2\"><v>1</v></c></row>"
          "<row r=\"4\" outlineLevel=\"1\" ht=\"30\" customHeight=\"1\"><c r=\"B4\"><v>4</v></c>"
          "</row><row r=\"5\" hidden=\"1\"><c r=\"B5\"><v>5</v></c><c r=\"F5\"><v>5</v></c>"
          "</row><row r=\"7\" hidden=\"1\"/></sheetData>"
          "<rowBreaks count=\"2\" manualBreakCount=\"2\"><brk id=\"3\" max=\"16383\" man=\"1\"/>"
          "<brk id=\"4\" max=\"16383\" man=\"1\"/></rowBreaks></worksheet>"));
  auto book = OpenWorkbook(source);
  ops::InsertCellsGrowing(book->Sheet(0), {3, 2, 12, 4}, ops::Shift::Down); // ten rows in B:D
  std::string xml = SavedPart(*book, dir, "xl/worksheets/sheet1.xml");
  // Row 5 also has F5, outside B:D, so it is not moved whole and stays hidden in place. F5
  // directly after the row tag shows that B5 has left the row.
  EXPECT_NE(xml.find("<row r=\"5\" hidden=\"1\"><c r=\"F5\">"), std::string::npos) << xml;
  // B4 was the only cell of row 4, so the row counts as moved whole and its level and height go to
  // row 14 with the cell.
  EXPECT_NE(xml.find("<row r=\"14\" outlineLevel=\"1\" ht=\"30\" customHeight=\"1\">"
                     "<c r=\"B14\">"),
            std::string::npos)
      << xml;
  // B5 arrives here without the hidden mark, which stayed with F5 on row 5. The tag without
  // attributes is the point of the check.
  EXPECT_NE(xml.find("<row r=\"15\"><c r=\"B15\">"), std::string::npos) << xml;
  // A row without cells has nothing beside the shifted columns to hold it, so it moves whole too,
  // from 7 to 17.
  EXPECT_NE(xml.find("<row r=\"17\" hidden=\"1\"/>"), std::string::npos) << xml;
  // A break's id is the row above it, so id 3 is the break before row 4. That row moved to 14,
  // which gives id 13; the break before row 5 stays at id 4. The moved break is now the later one,
  // and the records are expected in ascending order.
  EXPECT_EQ(Between(xml, "<rowBreaks", "</rowBreaks>"),
            "<rowBreaks count=\"2\" manualBreakCount=\"2\"><brk id=\"4\" max=\"16383\" "
            "man=\"1\"/><brk id=\"13\" max=\"16383\" man=\"1\"/></rowBreaks>");

  // Deleting the same rectangle is the exact reverse of the insertion, so rows 14 and 17 return to
  // 4 and 7 with their properties, and the break at 13 returns to 3.
  ops::DeleteCells(book->Sheet(0), {3, 2, 12, 4}, ops::Shift::Up);
  xml = SavedPart(*book, dir, "xl/worksheets/sheet1.xml");
  EXPECT_NE(xml.find("<row r=\"4\" outlineLevel=\"1\" ht=\"30\" customHeight=\"1\">"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<row r=\"7\" hidden=\"1\"/>"), std::string::npos) << xml;
  EXPECT_EQ(Between(xml, "<rowBreaks", "</rowBreaks>"),
            "<rowBreaks count=\"2\" manualBreakCount=\"2\"><brk id=\"3\" max=\"16383\" "
            "man=\"1\"/><brk id=\"4\" max=\"16383\" man=\"1\"/></rowBreaks>");

  // Whole rows take their breaks along; a break whose row is deleted goes.
  ops::DeleteCells(book->Sheet(0), {4, 1, 4, kMaxColumns}, ops::Shift::Up);
  xml = SavedPart(*book, dir, "xl/worksheets/sheet1.xml");
  // The id 3 left here is not the old one: the break before row 4 went with its row, and the one
  // before row 5 moved from id 4 to id 3 as that row became row 4.
  EXPECT_EQ(Between(xml, "<rowBreaks", "</rowBreaks>"),
            "<rowBreaks count=\"1\" manualBreakCount=\"1\"><brk id=\"3\" max=\"16383\" "
            "man=\"1\"/></rowBreaks>");
}

// Anchors the file layer keeps (charts) follow inserted cells by the rules of the model's
// shapes: wholly inside the shifted columns they move, one reaching beside them stays,
// and one ending on the row above the inserted rows does not grow over them.
TEST(IoStructureTest, ChartAnchorsMoveOnlyWhollyInsideTheColumns) {
  TempDir dir;
  const std::string source = dir.File("charts.xlsx");
  // Builds one corner of an anchor, used for both the input and the expected output so that the
  // two cannot differ in form. Columns and rows are zero-based here, unlike in cell rectangles:
  // column 1, row 7 is B8.
  auto marker = [](const char* name, int col, int row, int rowOff) {
    return std::string("<xdr:") + name + "><xdr:col>" + std::to_string(col) +
           "</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>" + std::to_string(row) +
           "</xdr:row><xdr:rowOff>" + std::to_string(rowOff) + "</xdr:rowOff></xdr:" + name + ">";
  };
  // The frame refers to no chart part, so the package needs only the drawing and its relationship;
  // the test concerns the anchors alone.
  const std::string frame = "<xdr:graphicFrame macro=\"\"><xdr:nvGraphicFramePr><xdr:cNvPr "
                            "id=\"2\" name=\"Chart\"/><xdr:cNvGraphicFramePr/>"
                            "</xdr:nvGraphicFramePr></xdr:graphicFrame><xdr:clientData/>";
  auto entries = test::MinimalPackage(
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<sheetData><row r=\"2\"><c r=\"B2\"><v>1</v></c></row></sheetData>"
      "<drawing r:id=\"rId1\"/></worksheet>");
  entries.emplace_back("xl/worksheets/_rels/sheet1.xml.rels",
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                       "relationships\"><Relationship Id=\"rId1\" Type=\"http://"
                       "schemas.openxmlformats.org/officeDocument/2006/relationships/drawing\" "
                       "Target=\"../drawings/drawing1.xml\"/></Relationships>");
  // Three anchors in a fixed order: one from B8 to C10, inside B:D; one starting at the same B8
  // but 6096000 EMU wide, 640 pixels at 96 dpi, which reaches past D at default column widths; and
  // one from B1 that ends 9525 EMU into row 2.
  entries.emplace_back(
      "xl/drawings/drawing1.xml",
      "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/"
      "spreadsheetDrawing\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
      "<xdr:twoCellAnchor>" +
          marker("from", 1, 7, 0) + marker("to", 2, 9, 0) + frame +
          "</xdr:twoCellAnchor><xdr:oneCellAnchor>" + marker("from", 1, 7, 0) +
          "<xdr:ext cx=\"6096000\" cy=\"381000\"/>" + frame +
          "</xdr:oneCellAnchor><xdr:twoCellAnchor>" + marker("from", 1, 0, 0) +
          marker("to", 2, 1, 9525) + frame + "</xdr:twoCellAnchor></xdr:wsDr>");
  test::WriteZip(source, entries);
  auto book = OpenWorkbook(source);
  ops::InsertCellsGrowing(book->Sheet(0), {3, 2, 12, 4}, ops::Shift::Down); // ten rows in B:D
  const std::string drawing = SavedPart(*book, dir, "xl/drawings/drawing1.xml");
  const std::size_t second = drawing.find("<xdr:oneCellAnchor>");
  const std::size_t third = drawing.find("<xdr:twoCellAnchor>", second);
  // If either anchor is missing, third is npos, because a search that starts at npos finds
  // nothing. Stopping here keeps the substr calls below from throwing.
  ASSERT_NE(third, std::string::npos) << drawing;
  // Ten rows inserted above the anchor move both corners: 7 to 17 and 9 to 19, with columns and
  // offsets unchanged.
  EXPECT_NE(drawing.substr(0, second).find(marker("from", 1, 17, 0) + marker("to", 2, 19, 0)),
            std::string::npos)
      << drawing;
  // It starts at the same cell as the first anchor, so only its width, reaching beside the shifted
  // columns, keeps it in place.
  EXPECT_NE(drawing.substr(second, third - second).find(marker("from", 1, 7, 0)), std::string::npos)
      << drawing;
  // The lower corner lies in row 2 and the insertion begins at row 3. A cell range ending there
  // would grow, as in the rules test; a shape must not.
  EXPECT_NE(drawing.substr(third).find(marker("from", 1, 0, 0) + marker("to", 2, 1, 9525)),
            std::string::npos)
      << drawing;
}

TEST(IoStructureTest, PartialShiftMovesOnlyItsColumns) {
  TempDir dir;
  auto book = OpenWorkbook(Fixture("libxlsxwriter/data_validation01.xlsx")); // list on C2
  ops::DeleteCells(book->Sheet(0), {1, 3, 1, 3}, ops::Shift::Up);            // C1, shift up
  ops::DeleteCells(book->Sheet(0), {1, 1, 1, 1}, ops::Shift::Up);            // A1: not column C
  // The first deletion brings the list from C2 to C1. The second removes a cell in the same row
  // but in column A, so C1 must survive it.
  EXPECT_NE(SavedPart(*book, dir, "xl/worksheets/sheet1.xml").find("sqref=\"C1\""),
            std::string::npos);
}

TEST(IoStructureTest, TablesLoseDeletedColumns) {
  TempDir dir;
  auto book = OpenWorkbook(Fixture("libxlsxwriter/table01.xlsx")); // Table1 at C3:F13
  // Column D is the table's second column, so the table narrows from C:F to C:E instead of moving.
  ops::DeleteCells(book->Sheet(0), {1, 4, kMaxRows, 4}, ops::Shift::Left);
  std::string table = SavedPart(*book, dir, "xl/tables/table1.xml");
  EXPECT_NE(table.find("ref=\"C3:E13\""), std::string::npos) << table;
  EXPECT_NE(table.find("<autoFilter ref=\"C3:E13\"/>"), std::string::npos) << table;
  // The remaining columns keep their ids: 1 is followed by 3, and only the count is brought down
  // to the three columns left.
  EXPECT_NE(table.find("<tableColumns count=\"3\"><tableColumn id=\"1\" name=\"Column1\"/>"
                       "<tableColumn id=\"3\" name=\"Column3\"/>"),
            std::string::npos)
      << table;
}

TEST(IoStructureTest, ChartsFollowTheirDataAndCells) {
  TempDir dir;
  auto book = OpenWorkbook(Fixture("poi/123233_charts.xlsx"));
  ops::DeleteCells(book->Sheet(2), kRows2To3, ops::Shift::Up); // data_Page1_1_2
  ops::DeleteCells(book->Sheet(0), {1, 1, 1, kMaxColumns}, ops::Shift::Up);
  std::string path = dir.File("charts.xlsx");
  SaveWorkbook(*book, path, 51);
  Package saved = Package::FromFile(path);
  std::string chart = saved.ReadPart("xl/charts/chart2.xml");
  EXPECT_NE(chart.find("<c:f>data_Page1_1_2!A2:A4</c:f>"), std::string::npos) << chart;
  EXPECT_NE(chart.find("<c:f>data_Page1_1_2!B2:B4</c:f>"), std::string::npos);
  // This single cell is in row 1, above the deleted rows 2 and 3, so it keeps its address while
  // the deletion acts on the rows below.
  EXPECT_NE(chart.find("<c:f>data_Page1_1_2!B1</c:f>"), std::string::npos);
  std::string drawing = saved.ReadPart("xl/drawings/drawing1.xml");
  // The anchor's row is zero-based, so 0 means the first row of the sheet. The column and its
  // offset of 9525 are part of the match because removing a row must not disturb them.
  EXPECT_NE(drawing.find(
                "<xdr:from><xdr:col>0</xdr:col><xdr:colOff>9525</xdr:colOff><xdr:row>0</xdr:row>"),
            std::string::npos)
      << drawing.substr(0, 600);
}

TEST(IoStructureTest, PicturesStayWithTheirCells) {
  TempDir dir;
  auto book = OpenWorkbook(Fixture("libxlsxwriter/image01.xlsx")); // picture at E9
  ops::DeleteCells(book->Sheet(0), kRows2To3, ops::Shift::Up);
  std::string drawing = SavedPart(*book, dir, "xl/drawings/drawing1.xml");
  // E9 is column 4, row 8 when counted from zero; two deleted rows above it leave row 6. The
  // offsets inside the cell stay at 0.
  EXPECT_NE(
      drawing.find("<xdr:from><xdr:col>4</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>6</xdr:row>"
                   "<xdr:rowOff>0</xdr:rowOff></xdr:from>"),
      std::string::npos)
      << drawing;
  // The picture is removed through the model's shape list and the same workbook is saved again, so
  // the save has to drop an anchor that it wrote the time before.
  book->Sheet(0).Shapes().clear();
  drawing = SavedPart(*book, dir, "xl/drawings/drawing1.xml");
  EXPECT_EQ(drawing.find("Picture 1"), std::string::npos) << "a deleted picture leaves the drawing";
}

TEST(IoStructureTest, PivotSourcesRefreshAndItems) {
  TempDir dir;
  auto book = OpenWorkbook(Fixture("poi/ExcelPivotTableSample.xlsx"));
  ops::DeleteCells(book->Sheet(0), {3, 1, 3, kMaxColumns}, ops::Shift::Up); // a source row
  // A reference into the open workbook, so the changes made through it below are what SaveWorkbook
  // writes.
  model::PivotTable& pivot = *book->Sheet(1).PivotTables()[0];
  // The deleted row was inside the source, so the range shrinks from A1:C4 to A1:C3. This is
  // checked in the model before the file is written.
  EXPECT_EQ(FormatA1(pivot.SourceRect), "A1:C3");
  pivot.RefreshOnLoad = true;
  pivot.Fields[0].Items[2].Deleted = true;
  std::string path = dir.File("pivot.xlsx");
  SaveWorkbook(*book, path, 51);
  Package saved = Package::FromFile(path);
  std::string cache = saved.ReadPart("xl/pivotCache/pivotCacheDefinition1.xml");
  EXPECT_NE(cache.find("refreshOnLoad=\"1\""), std::string::npos);
  EXPECT_NE(cache.find("<worksheetSource ref=\"A1:C3\" sheet=\"Tabelle1\"/>"), std::string::npos)
      << cache;
  std::string table = saved.ReadPart("xl/pivotTables/pivotTable1.xml");
  // The item at index 2 gains h="1" for its Deleted flag. The middle item keeps its attributes in
  // the order h, x, while the newly marked one has h after x, and the match depends on that order.
  EXPECT_NE(table.find("<item x=\"0\"/><item h=\"1\" x=\"1\"/><item x=\"2\" h=\"1\"/>"),
            std::string::npos)
      << table;
  // Reading the saved file back shows that the flag is also taken up on opening, not just written
  // to the cache definition.
  auto reread = OpenWorkbook(path);
  EXPECT_TRUE(reread->Sheet(1).PivotTables()[0]->RefreshOnLoad);
}

TEST(IoStructureTest, CommentsFollowTheirCells) {
  TempDir dir;
  auto book = OpenWorkbook(Fixture("libxlsxwriter/comment01.xlsx")); // a note on B2
  ops::DeleteCells(book->Sheet(0), {1, 1, 1, kMaxColumns}, ops::Shift::Up);
  std::string path = dir.File("notes.xlsx");
  SaveWorkbook(*book, path, 51);
  Package saved = Package::FromFile(path);
  EXPECT_NE(saved.ReadPart("xl/comments1.xml").find("<comment ref=\"B1\""), std::string::npos);
  // A note is stored twice, as a comment with a cell address and as a VML shape with its own row
  // and anchor. Both must move, or the box would no longer belong to the cell.
  std::string vml = saved.ReadPart("xl/drawings/vmlDrawing1.vml");
  // VML counts rows from zero, so 0 is the row of B1, the same cell as in the comments part.
  EXPECT_NE(vml.find("<x:Row>0</x:Row>"), std::string::npos) << vml;
  EXPECT_NE(vml.find("<x:Anchor>2, 15, 0, 10, 4, 15, 3, 4</x:Anchor>"), std::string::npos) << vml;

  ops::DeleteCells(book->Sheet(0), {1, 1, 1, kMaxColumns}, ops::Shift::Up); // the note's row
  SaveWorkbook(*book, path, 51);
  // The package has to be read again, since the earlier object holds the first save.
  saved = Package::FromFile(path);
  // The space after the name matters: without it the search would also match the enclosing
  // comments element and its commentList, which may remain when no note is left.
  EXPECT_EQ(saved.ReadPart("xl/comments1.xml").find("<comment "), std::string::npos);
  EXPECT_EQ(saved.ReadPart("xl/drawings/vmlDrawing1.vml").find("ObjectType=\"Note\""),
            std::string::npos);
}

TEST(IoStructureTest, RichTextFollowsItsCell) {
  TempDir dir;
  auto book = OpenWorkbook(Fixture("libxlsxwriter/rich_string01.xlsx")); // A3 rich
  ops::DeleteCells(book->Sheet(0), {1, 1, 1, kMaxColumns}, ops::Shift::Up);
  std::string sst = SavedPart(*book, dir, "xl/sharedStrings.xml");
  // The row above A3 is deleted, and the string must still be written as separate runs, a plain
  // "a" followed by a bold one. Falling back to plain text would lose the run elements.
  EXPECT_NE(sst.find("<si><r><t>a</t></r><r><rPr><b/>"), std::string::npos) << sst;
}

} // namespace
} // namespace tabulon::spreadsheet::io
