// A table report whose template holds, below the table, what follows the moved cells: a
// totals row under a pivot's source, a hidden row, a page break, a picture, a print area,
// and on another sheet a conditional format that refers into the table. Filled with 0,
// 1, 2 and 50 records through the component, saved, and read back by openpyxl: each
// object sits where the same insertion made by hand in the spreadsheet puts it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "spreadsheet/io/io_test_util.h"
#include "spreadsheet/io/package.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/report/tabulon.h"

namespace tabulon::spreadsheet::io {
namespace {

using test::TempDir;

// Namespace of the spreadsheet parts, used by Ns() and directly by the pivot table definition,
// which has no r: attributes.
const char* const kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Serves two purposes: it is the namespace behind the r: prefix, and with "/" and a short type
// such as "drawing" added it forms the relationship types in Relationships().
const char* const kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string Ns() {
  return std::string("xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel + "\"";
}

// Ids follow the position in the list: the first target becomes rId1, the second rId2. The parts
// refer to these ids literally, so reordering a list means changing the r:id values in the part
// that owns it. Types and targets go into the XML unescaped.
std::string Relationships(const std::vector<std::pair<std::string, std::string>>& targets) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                    "<Relationships "
                    "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  int id = 1;
  for (const auto& [type, target] : targets) {
    xml += "<Relationship Id=\"rId" + std::to_string(id++) + "\" Type=\"" + kRel + "/" + type +
           "\" Target=\"" + target + "\"/>";
  }
  return xml + "</Relationships>";
}

// Builds a cell with an inline string, which spares the package a shared strings part. The text is
// inserted as it stands, so callers escape it themselves: "&lt;#table:SALES&gt;" is read as
// <#table:SALES>.
std::string Text(const char* cell, const char* text) {
  return std::string("<c r=\"") + cell + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

// The template: on Report, headers in row 2, the table tag row 3 (B:D), the template
// row 4, totals in row 5, a hidden row 6, a page break before row 8 and a picture on
// B8:B9; the pivot on Rules reads B2:C4, and a rule on Rules compares with the amounts.
void WriteTemplate(const std::string& path) {
  // Common start of the spreadsheet content types. The drawing part has a type outside this family
  // and is written out in full.
  const std::string ct = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  std::vector<std::pair<std::string, std::string>> entries;
  // The part names in the overrides must match the entry names added below, apart from the leading
  // slash. The .rels files and the picture need no override, since the defaults by extension cover
  // them.
  entries.emplace_back(
      "[Content_Types].xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Default Extension=\"png\" ContentType=\"image/png\"/>"
      "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" +
          ct + "sheet.main+xml\"/><Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" +
          ct + "worksheet+xml\"/><Override PartName=\"/xl/worksheets/sheet2.xml\" ContentType=\"" +
          ct +
          "worksheet+xml\"/><Override PartName=\"/xl/drawings/drawing1.xml\" "
          "ContentType=\"application/vnd.openxmlformats-officedocument.drawing+xml\"/>"
          "<Override PartName=\"/xl/pivotTables/pivotTable1.xml\" ContentType=\"" +
          ct +
          "pivotTable+xml\"/><Override PartName=\"/xl/pivotCache/pivotCacheDefinition1.xml\" "
          "ContentType=\"" +
          ct + "pivotCacheDefinition+xml\"/></Types>");
  entries.emplace_back("_rels/.rels", Relationships({{"officeDocument", "xl/workbook.xml"}}));
  // localSheetId counts sheets from 0, so 0 is Report, although its sheetId is 1. The print area
  // ends at row 10, below the picture, so its last row has to move with the records while its
  // first row, above the table, stays. The cacheId 1 is what the pivot table definition uses to
  // find its cache.
  entries.emplace_back(
      "xl/workbook.xml",
      "<workbook " + Ns() +
          "><sheets><sheet name=\"Report\" sheetId=\"1\" r:id=\"rId1\"/>"
          "<sheet name=\"Rules\" sheetId=\"2\" r:id=\"rId2\"/></sheets>"
          "<definedNames><definedName name=\"_xlnm.Print_Area\" localSheetId=\"0\">"
          "Report!$B$2:$D$10</definedName></definedNames>"
          "<pivotCaches><pivotCache cacheId=\"1\" r:id=\"rId3\"/></pivotCaches></workbook>");
  // The order matters: these become rId1 to rId3, which the workbook part uses for Report, Rules
  // and the pivot cache.
  entries.emplace_back(
      "xl/_rels/workbook.xml.rels",
      Relationships({{"worksheet", "worksheets/sheet1.xml"},
                     {"worksheet", "worksheets/sheet2.xml"},
                     {"pivotCacheDefinition", "pivotCache/pivotCacheDefinition1.xml"}}));
  // The total sums only C4:C4, the template row, so a wider range in the report can only come from
  // the fill. A break with id 7 lies after row 7, which makes row 8 the first of the next page.
  // Rows 1 and 7 hold nothing and are left out of the XML.
  entries.emplace_back(
      "xl/worksheets/sheet1.xml",
      "<worksheet " + Ns() + "><sheetData><row r=\"2\">" + Text("B2", "Region") +
          Text("C2", "Amount") + "</row><row r=\"3\">" + Text("B3", "&lt;#table:SALES&gt;") +
          Text("D3", "&lt;#/table&gt;") + "</row><row r=\"4\">" + Text("B4", "REGION") +
          Text("C4", "AMOUNT") + "</row><row r=\"5\">" + Text("B5", "Total") +
          "<c r=\"C5\"><f>SUM(C4:C4)</f></c></row><row r=\"6\" hidden=\"1\">" +
          Text("B6", "hidden note") + "</row><row r=\"8\">" + Text("B8", "next page") +
          "</row></sheetData>"
          "<rowBreaks count=\"1\" manualBreakCount=\"1\"><brk id=\"7\" max=\"16383\" "
          "man=\"1\"/></rowBreaks><drawing r:id=\"rId1\"/></worksheet>");
  entries.emplace_back("xl/worksheets/_rels/sheet1.xml.rels",
                       Relationships({{"drawing", "../drawings/drawing1.xml"}}));
  // Anchor markers count rows and columns from 0: from column 1, row 7 is cell B8. The end marker,
  // column 2, row 9 with zero offsets, is the top left corner of C10, so the picture covers
  // exactly B8:B9.
  entries.emplace_back(
      "xl/drawings/drawing1.xml",
      "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/"
      "spreadsheetDrawing\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:r=\"" +
          std::string(kRel) +
          "\"><xdr:twoCellAnchor editAs=\"oneCell\"><xdr:from><xdr:col>1</xdr:col>"
          "<xdr:colOff>0</xdr:colOff><xdr:row>7</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>"
          "<xdr:to><xdr:col>2</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>9</xdr:row>"
          "<xdr:rowOff>0</xdr:rowOff></xdr:to><xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"2\" "
          "name=\"Picture 1\"/><xdr:cNvPicPr/></xdr:nvPicPr><xdr:blipFill><a:blip "
          "r:embed=\"rId1\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill><xdr:spPr>"
          "<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"609600\" cy=\"381000\"/></a:xfrm>"
          "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic>"
          "<xdr:clientData/></xdr:twoCellAnchor></xdr:wsDr>");
  entries.emplace_back("xl/drawings/_rels/drawing1.xml.rels",
                       Relationships({{"image", "../media/image1.png"}}));
  // The picture's bytes come from a fixture file, the one part of the template that isn't built in
  // this function.
  entries.emplace_back("xl/media/image1.png",
                       test::ReadFileBytes(test::Fixture("generated/square.png")));
  // The rule sits on another sheet and names the amounts as a one-row range, $C$4:$C$4. It
  // therefore tests both that references from other sheets are adjusted and that a range of a
  // single row grows with the records.
  entries.emplace_back("xl/worksheets/sheet2.xml",
                       "<worksheet " + Ns() +
                           "><sheetData><row r=\"1\"><c r=\"A1\"><v>5</v></c></row></sheetData>"
                           "<conditionalFormatting sqref=\"A1\"><cfRule type=\"expression\" "
                           "priority=\"1\"><formula>A1=MAX(Report!$C$4:$C$4)</formula></cfRule>"
                           "</conditionalFormatting></worksheet>");
  entries.emplace_back("xl/worksheets/_rels/sheet2.xml.rels",
                       Relationships({{"pivotTable", "../pivotTables/pivotTable1.xml"}}));
  // The pivot table stands on Rules at D3:E4, away from the rows that move, so only its source has
  // to change. Field 0, Region, is the row axis, and field 1, Amount, is summed.
  entries.emplace_back(
      "xl/pivotTables/pivotTable1.xml",
      "<pivotTableDefinition xmlns=\"" + std::string(kMain) +
          "\" name=\"PivotTable1\" cacheId=\"1\" dataCaption=\"Values\" "
          "applyNumberFormats=\"0\" applyBorderFormats=\"0\" applyFontFormats=\"0\" "
          "applyPatternFormats=\"0\" applyAlignmentFormats=\"0\" applyWidthHeightFormats=\"1\" "
          "updatedVersion=\"6\" minRefreshableVersion=\"3\" createdVersion=\"6\" "
          "outline=\"1\" outlineData=\"1\"><location ref=\"D3:E4\" firstHeaderRow=\"1\" "
          "firstDataRow=\"1\" firstDataCol=\"1\"/><pivotFields count=\"2\"><pivotField "
          "axis=\"axisRow\" showAll=\"0\"><items count=\"1\"><item t=\"default\"/></items>"
          "</pivotField><pivotField dataField=\"1\" showAll=\"0\"/></pivotFields>"
          "<rowFields count=\"1\"><field x=\"0\"/></rowFields><rowItems count=\"1\"><i "
          "t=\"grand\"><x/></i></rowItems><colItems count=\"1\"><i/></colItems>"
          "<dataFields count=\"1\"><dataField name=\"Sum of Amount\" fld=\"1\" baseField=\"0\" "
          "baseItem=\"0\"/></dataFields></pivotTableDefinition>");
  entries.emplace_back(
      "xl/pivotTables/_rels/pivotTable1.xml.rels",
      Relationships({{"pivotCacheDefinition", "../pivotCache/pivotCacheDefinition1.xml"}}));
  // The source B2:C4 takes in the header row, the tag row and the template row. The cache holds no
  // records and asks to be refreshed on load, so the template needs no records part to go with it.
  // The two cache fields stand in the order of the source columns B and C.
  entries.emplace_back("xl/pivotCache/pivotCacheDefinition1.xml",
                       "<pivotCacheDefinition " + Ns() +
                           " refreshOnLoad=\"1\" recordCount=\"0\"><cacheSource "
                           "type=\"worksheet\"><worksheetSource ref=\"B2:C4\" sheet=\"Report\"/>"
                           "</cacheSource><cacheFields count=\"2\"><cacheField name=\"Region\" "
                           "numFmtId=\"0\"><sharedItems/></cacheField><cacheField "
                           "name=\"Amount\" numFmtId=\"0\"><sharedItems containsBlank=\"1\"/>"
                           "</cacheField></cacheFields></pivotCacheDefinition>");
  test::WriteZip(path, entries);
}

// Importing the module, rather than looking for the interpreter, makes the test skip both when
// python3 is absent and when only openpyxl is.
bool HaveOpenpyxl() {
  return std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") == 0;
}

// What openpyxl reads of the saved report, one "key: value" line each.
std::map<std::string, std::string> ReadBack(const TempDir& dir, const std::string& report) {
  const std::string script = dir.File("read.py");
  // The stream is a temporary object, destroyed at the end of this statement, so the script is
  // flushed and closed before python starts. openpyxl counts an anchor's row and column from 0,
  // hence the 1 added to the row and the column 1 printed as B. Break ids are printed unchanged.
  std::ofstream(script)
      << "import sys, openpyxl\n"
         "wb = openpyxl.load_workbook(sys.argv[1])\n"
         "ws, rules = wb['Report'], wb['Rules']\n"
         "pic = ws._images[0].anchor._from\n"
         "print('picture:', 'B' if pic.col == 1 else pic.col, pic.row + 1)\n"
         "print('breaks:', ' '.join(str(b.id) for b in ws.row_breaks.brk))\n"
         "print('hidden:', ' '.join(str(r) for r, d in sorted(ws.row_dimensions.items())"
         " if d.hidden))\n"
         "print('totals:', ws['C%d' % max(r for r in range(1, 100) if ws['B%d' % r].value == "
         "'Total')].value)\n"
         "print('total row:', [r for r in range(1, 100) if ws['B%d' % r].value == 'Total'][0])\n"
         "print('pivot source:', rules._pivots[0].cache.cacheSource.worksheetSource.ref)\n"
         "print('rule:', ' '.join(f for cf in rules.conditional_formatting for r in cf.rules"
         " for f in r.formula))\n"
         "print('print area:', ws.print_area)\n";
  // Error output goes into the same file as the results, so a python traceback appears in the
  // failure message.
  const std::string out = dir.File("read.txt");
  const std::string command = "/usr/bin/python3 " + script + " " + report + " >" + out + " 2>&1";
  // An ASSERT can't be used in a function that returns a value. After a failure the lines that
  // were printed are still parsed, and a missing key reads as an empty string in the caller's
  // comparisons.
  EXPECT_EQ(std::system(command.c_str()), 0) << test::ReadFileBytes(out);
  std::map<std::string, std::string> values;
  std::istringstream in(test::ReadFileBytes(out));
  for (std::string line; std::getline(in, line);) {
    // The split is at the first colon followed by a space, so colons inside a value stay: "pivot
    // source: B2:C52" gives the value "B2:C52".
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) {
      values[line.substr(0, colon)] = line.substr(colon + 2);
    } else if (line.size() > 1 && line.back() == ':') {
      // A line that ends in its colon is kept as a key with an empty value.
      values[line.substr(0, line.size() - 1)] = "";
    }
  }
  return values;
}

// LibreOffice opens the report of 50 records and, saving it as its own, places each
// object as the report did.
void CheckThroughLibreOffice(const TempDir& dir, const std::string& report) {
  // Returns quietly instead of skipping, so the openpyxl checks of the calling test still count on
  // a machine without LibreOffice.
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
    return;
  }
  // The converted file keeps the name of its input, so it needs a folder of its own in order not
  // to collide with the report.
  const std::string out = dir.File("office");
  const std::string command = "soffice -env:UserInstallation=file://" + dir.File("profile") +
                              " --headless --convert-to xlsx --outdir '" + out + "' '" + report +
                              "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The file name and the row numbers below are fixed for 50 records, where everything under the
  // table moves down by 48 rows. The function can't be called for another count as it stands.
  Package saved = Package::FromFile(out + "/report50.xlsx");
  // The picture started at zero-based row 7, and 7 + 48 = 55, which is row 56 on the sheet.
  EXPECT_NE(saved.ReadPart("xl/drawings/drawing1.xml")
                .find("<xdr:from><xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>55</"
                      "xdr:row>"),
            std::string::npos);
  const std::string sheet = saved.ReadPart("xl/worksheets/sheet1.xml");
  // The break moves from 7 to 7 + 48 = 55, just above the picture's row 56, as in the template.
  EXPECT_NE(sheet.find("<brk id=\"55\""), std::string::npos);
  const std::size_t row = sheet.find("<row r=\"54\"");
  // Has to stop here when the row isn't found, because substr below throws for a start of npos.
  ASSERT_NE(row, std::string::npos);
  // Only the opening tag of row 54 (6 + 48) is searched, up to its ">", so a hidden row further
  // down can't satisfy the check. LibreOffice writes the attribute as "true" where the template
  // has "1".
  EXPECT_NE(sheet.substr(row, sheet.find('>', row) - row).find("hidden=\"true\""),
            std::string::npos);
  // The header stays in row 2 and the 50 records fill rows 3 to 52, so the source ends at C52.
  EXPECT_NE(saved.ReadPart("xl/pivotCache/pivotCacheDefinition1.xml")
                .find("<worksheetSource ref=\"B2:C52\" sheet=\"Report\"/>"),
            std::string::npos);
  EXPECT_NE(saved.ReadPart("xl/worksheets/sheet2.xml").find("MAX(Report!$C$3:$C$52)"),
            std::string::npos);
}

TEST(MovedObjectsFill, EveryObjectBelowTheTableFollowsTheRecords) {
  if (!HaveOpenpyxl()) {
    GTEST_SKIP() << "python3 with openpyxl is needed to read the reports back";
  }
  TempDir dir;
  const std::string templ = dir.File("template.xlsx");
  WriteTemplate(templ);
  // The counts cover the separate cases: no record and one record, where no row is added, two, the
  // first count that adds one, and 50 for a large move.
  for (int n : {0, 1, 2, 50}) {
    SCOPED_TRACE(n);
    MemoryDataset ds;
    // The field names are the texts of the template cells B4 and C4, which is what links a column
    // to its data.
    ds.AddField("REGION", ftString, 20);
    ds.AddField("AMOUNT", ftFloat);
    ds.Open();
    for (int i = 1; i <= n; ++i) {
      ds.AppendRecord({"region " + std::to_string(i), 10.0 * i});
    }
    // Returns to the first record after the appends, so the fill starts from the beginning of the
    // data.
    ds.First();
    // Declared after the dataset, so it is destroyed before it. The component is given only a
    // pointer to ds, which therefore has to outlive it.
    TTabulon t;
    t.SetKeepServiceExcelInstanceInMemory(false);
    t.SetTemporaryPath(dir.Path().string() + "/");
    t.SetFilename(templ);
    TKdDSItem& item = t.DataSetList().Add();
    // The name must match the one in the template's tag, <#table:SALES>.
    item.SetDSName("SALES");
    item.SetDataset(&ds);
    t.Parse();
    const std::string report = dir.File("report" + std::to_string(n) + ".xlsx");
    t.SaveDoc(report);

    // The tag row goes; the data rows start on row 3; what was below row 4 moves by the
    // rows the records add beyond the first.
    const int down = (n >= 2 ? n - 1 : 0) - 1;
    // For 0 and 1 records down is -1 and the last data row is 3: even an empty table is expected
    // to leave one row. For 2 records the removed tag row and the added row cancel out, giving 0
    // and row 4. For 50 it is 49 - 1 = 48 and row 52.
    const int last = 4 + down; // the last data row
    std::map<std::string, std::string> got = ReadBack(dir, report);
    EXPECT_EQ(got["total row"], std::to_string(5 + down));
    EXPECT_EQ(got["hidden"], std::to_string(6 + down));
    // A break id names the row above the break, so it shifts by the same number as the rows: with
    // 50 records 7 becomes 55.
    EXPECT_EQ(got["breaks"], std::to_string(7 + down));
    EXPECT_EQ(got["picture"], "B " + std::to_string(8 + down));
    // The end of the range follows the last data row while the header in row 2 stays. Without
    // records this gives B2:C3.
    EXPECT_EQ(got["pivot source"], "B2:C" + std::to_string(last));
    EXPECT_EQ(got["rule"], "A1=MAX(Report!$C$3:$C$" + std::to_string(last) + ")");
    // The start moves up to row 3 with the removed tag row and the end follows the last record:
    // C4:C4 becomes C3:C3 for one record and C3:C52 for 50.
    EXPECT_EQ(got["totals"], "=SUM(C3:C" + std::to_string(last) + ")");
    // Only the bottom edge moves, for example from row 10 to row 58 with 50 records.
    EXPECT_EQ(got["print area"], "['$B$2:$D$" + std::to_string(10 + down) + "']");
    if (n == 50) {
      CheckThroughLibreOffice(dir, report);
    }
  }
}

} // namespace
} // namespace tabulon::spreadsheet::io
