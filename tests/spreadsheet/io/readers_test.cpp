// Reports read back by the readers people open them with: a table report with every
// table feature through openpyxl, LibreOffice and the npm readers (exceljs whole and
// streamed, xlsx-populate, SheetJS), each printing the cells in one form
// (tests/readers/read_cells.*); and what a template carries of its texts and formulas
// beyond their values (blanks around texts, the dynamic-array mark, phonetic runs)
// surviving a fill. Skipped where a reader is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "spreadsheet/io/io_test_util.h"
#include "spreadsheet/io/package.h"
#include "spreadsheet/io/workbook_io.h"
#include "tabulon/automation/constants.h"
#include "tabulon/automation/factory.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/report/tabulon.h"

namespace tabulon::spreadsheet::io {
namespace {

namespace am = automation;
using test::HaveOpenpyxl;
using test::HaveSoffice;
using test::Quote;
using test::TempDir;

const std::string kReadersSource = std::string(TABULON_SOURCE_DIR) + "/tests/readers";
const std::string kNodeModules = std::string(TABULON_BINARY_DIR) + "/tests/readers/node_modules";

bool HaveNodeReaders() {
  return std::system("command -v node >/dev/null 2>&1") == 0 &&
         std::filesystem::exists(kNodeModules + "/exceljs") &&
         std::filesystem::exists(kNodeModules + "/xlsx-populate") &&
         std::filesystem::exists(kNodeModules + "/xlsx");
}

// Runs a command; its standard output, or the failure with its standard error.
std::string RunCommand(const TempDir& dir, const std::string& command, bool& ok) {
  const std::string out = dir.File("run.out");
  const std::string err = dir.File("run.err");
  ok = std::system((command + " >" + Quote(out) + " 2>" + Quote(err)).c_str()) == 0;
  return ok ? test::ReadFileBytes(out) : command + " failed:\n" + test::ReadFileBytes(err);
}

// Gives the header row of the table template a bold font, a fill and a border, and the
// field columns B4 and D4 a bold font (D4 keeping its money format), as an author's
// template has them; the object model sets number formats only, so the style records
// are written into the package.
void AddFontsFillsAndBorders(const std::string& path) {
  Package package = Package::FromFile(path);
  std::string styles = package.ReadPart("xl/styles.xml");
  auto insertBefore = [&](const std::string& end, const std::string& what) {
    const std::size_t at = styles.find(end);
    ASSERT_NE(at, std::string::npos) << end;
    styles.insert(at, what);
  };
  const std::size_t xfsBegin = styles.find("<cellXfs");
  std::size_t xfs = 0;
  for (std::size_t at = styles.find("<xf ", xfsBegin); at < styles.find("</cellXfs>");
       at = styles.find("<xf ", at + 1)) {
    ++xfs;
  }
  insertBefore("</fonts>", "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family "
                           "val=\"2\"/></font>");
  insertBefore("</fills>", "<fill><patternFill patternType=\"solid\"><fgColor "
                           "rgb=\"FFCCFFCC\"/><bgColor indexed=\"64\"/></patternFill></fill>");
  insertBefore("</borders>", "<border><left/><right/><top/><bottom style=\"thin\"><color "
                             "auto=\"1\"/></bottom><diagonal/></border>");
  insertBefore("</cellXfs>",
               "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"1\" xfId=\"0\" "
               "applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\"/>"
               "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
               "applyFont=\"1\"/>"
               "<xf numFmtId=\"4\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
               "applyFont=\"1\" applyNumberFormat=\"1\"/>");
  std::string sheet = package.ReadPart("xl/worksheets/sheet1.xml");
  auto setStyle = [&](const std::string& ref, std::size_t xf) {
    const std::string open = "<c r=\"" + ref + "\"";
    const std::size_t at = sheet.find(open);
    ASSERT_NE(at, std::string::npos) << ref;
    const std::size_t end = sheet.find('>', at);
    if (const std::size_t old = sheet.find(" s=\"", at); old < end) {
      sheet.erase(old, sheet.find('"', old + 4) + 1 - old);
    }
    sheet.insert(at + open.size(), " s=\"" + std::to_string(xf) + "\"");
  };
  for (const char* ref : {"A2", "B2", "C2", "D2", "E2", "F2", "G2"}) {
    setStyle(ref, xfs);
  }
  setStyle("B4", xfs + 1);
  setStyle("D4", xfs + 2);
  package.WritePart("xl/styles.xml", styles);
  package.WritePart("xl/worksheets/sheet1.xml", sheet);
  package.SaveAs(path + ".styled");
  std::filesystem::rename(path + ".styled", path);
}

// The report's template: a title with a custom tag, a styled header, the table tag row,
// a template row of field columns (a bold name, a bold money price, a date), a
// constant, a starred formula with a format of its own, the total row below with
// formulas that grow, and a merged note under it.
void MakeTableTemplate(const std::string& path) {
  am::ApplicationPtr app = am::CreateOleObject("Excel.Application");
  am::WorkbookPtr book = app->Workbooks()->Add();
  am::WorksheetPtr s = book->Worksheets()->Item(1);
  auto put = [&](const char* address, const char* text) {
    s->Range(address)->SetFormula(Variant(text));
  };
  put("A1", "Orders of <#CUSTOMER>");
  put("A2", "No");
  put("B2", "Item");
  put("C2", "Qty");
  put("D2", "Price");
  put("E2", "Amount");
  put("F2", "Day");
  put("G2", "Unit");
  put("A3", "<#table:ORDERS>");
  put("G3", "<#/table>");
  put("A4", "NO");
  put("B4", "NAME");
  put("C4", "QTY");
  put("D4", "PRICE");
  s->Range("D4")->SetNumberFormat("#,##0.00");
  put("E4", "*=C3*D3");
  s->Range("E4")->SetNumberFormat("0.0");
  put("F4", "DAY");
  s->Range("F4")->SetNumberFormat("yyyy-mm-dd");
  put("G4", "pcs");
  put("A5", "Total");
  put("C5", "=SUM(C4:C4)");
  put("E5", "=SUM(E4:E4)");
  put("B7", "Thank you, <#CUSTOMER>");
  s->Range("B7:D7")->Merge();
  book->SaveAs(path, am::xlOpenXMLWorkbook);
  book->Close(false);
  app->Quit();
  AddFontsFillsAndBorders(path);
}

std::unique_ptr<MemoryDataset> Orders(int n) {
  auto ds = std::make_unique<MemoryDataset>();
  ds->SetFormatSettings(FormatSettings{});
  ds->AddField("NO", ftInteger);
  ds->AddField("NAME", ftString, 40);
  ds->AddField("QTY", ftInteger);
  ds->AddField("PRICE", ftFloat);
  ds->AddField("DAY", ftDate);
  ds->Open();
  for (int i = 1; i <= n; ++i) {
    const std::string day = std::to_string(1 + (i - 1) % 28);
    ds->AppendRecord({i, "item " + std::to_string(i), i * 2, 1.5,
                      "2024-03-" + (day.size() < 2 ? "0" + day : day)});
  }
  ds->First();
  return ds;
}

// Fills `templ` with the custom value CUSTOMER and the dataset ORDERS into `report`.
void Fill(const TempDir& dir, const std::string& templ, const std::string& report, Dataset* orders,
          const std::string& customer) {
  TTabulon t;
  t.SetKeepServiceExcelInstanceInMemory(false);
  t.SetTemporaryPath(dir.Path().string());
  t.SetFilename(templ);
  t.CustTagValues().Add("CUSTOMER=" + customer);
  if (orders) {
    TKdDSItem& item = t.DataSetList().Add();
    item.SetDSName("ORDERS");
    item.SetDataset(orders);
  }
  t.Parse();
  t.SaveDoc(report);
  t.Reset();
}

// What every reader must see of the report of three orders.
const char* const kThreeOrders = R"(sheet 1
A1 s "Orders of Smith"
A2 s "No"
B2 s "Item"
C2 s "Qty"
D2 s "Price"
E2 s "Amount"
F2 s "Day"
G2 s "Unit"
A3 n 1
B3 s "item 1"
C3 n 2
D3 n 1.5
E3 f C3*D3 n 3
F3 n 45352
G3 s "pcs"
A4 n 2
B4 s "item 2"
C4 n 4
D4 n 1.5
E4 f C4*D4 n 6
F4 n 45353
G4 s "pcs"
A5 n 3
B5 s "item 3"
C5 n 6
D5 n 1.5
E5 f C5*D5 n 9
F5 n 45354
G5 s "pcs"
A6 s "Total"
C6 f SUM(C3:C5) n 12
E6 f SUM(E3:E5) n 18
B8 s "Thank you, Smith"
merge B8:D8
)";

// The lines of a dump without its merges (the streaming reader keeps none).
std::string WithoutMerges(const std::string& dump) {
  std::string out;
  std::size_t at = 0;
  while (at < dump.size()) {
    std::size_t end = dump.find('\n', at);
    end = end == std::string::npos ? dump.size() : end + 1;
    if (dump.compare(at, 6, "merge ") != 0) {
      out.append(dump, at, end - at);
    }
    at = end;
  }
  return out;
}

// The first line where two dumps differ, both ways; "" when they are the same. Big dumps
// are compared so, not printed whole.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) {
    ++at;
  }
  if (at == a.size() && at == b.size()) {
    return "";
  }
  const std::size_t newline = at == 0 ? std::string::npos : a.rfind('\n', at - 1);
  const std::size_t line = newline == std::string::npos ? 0 : newline + 1;
  auto lineOf = [&](const std::string& s) { return s.substr(line, s.find('\n', line) - line); };
  return "\"" + lineOf(a) + "\" against \"" + lineOf(b) + "\"";
}

TEST(IoReadersTest, ATableReportReadsTheSameInEveryReader) {
  TempDir dir;
  const std::string templ = dir.File("orders.xlsx");
  MakeTableTemplate(templ);
  const std::string report = dir.File("report.xlsx");
  auto orders = Orders(3);
  Fill(dir, templ, report, orders.get(), "Smith");
  // A big table is written in blocks on several threads: its cells too must read back.
  const std::string big = dir.File("big.xlsx");
  auto many = Orders(4500);
  Fill(dir, templ, big, many.get(), "Jones");

  int readers = 0;
  bool ok = false;
  std::map<std::string, std::string> bigDumps;
  if (HaveOpenpyxl()) {
    ++readers;
    const std::string command =
        "/usr/bin/python3 " + Quote(kReadersSource + "/read_cells.py") + " ";
    EXPECT_EQ(RunCommand(dir, command + Quote(report), ok), kThreeOrders) << "openpyxl";
    bigDumps["openpyxl"] = RunCommand(dir, command + Quote(big), ok);
  }
  if (HaveNodeReaders()) {
    for (const char* reader : {"exceljs", "exceljs-stream", "xlsx-populate", "xlsx"}) {
      ++readers;
      const std::string command = "NODE_PATH=" + Quote(kNodeModules) + " node " +
                                  Quote(kReadersSource + "/read_cells.js") + " " + reader + " ";
      const std::string dump = RunCommand(dir, command + Quote(report), ok);
      const bool streamed = std::string(reader) == "exceljs-stream";
      EXPECT_EQ(dump, streamed ? WithoutMerges(kThreeOrders) : kThreeOrders) << reader;
      bigDumps[reader] = RunCommand(dir, command + Quote(big), ok);
      if (streamed) {
        bigDumps[reader] = WithoutMerges(bigDumps[reader]);
      }
    }
  }
  // The big report: every reader sees what openpyxl (or the first reader) sees, down to
  // the last record and the total below it.
  if (!bigDumps.empty()) {
    const auto& [firstName, first] = *bigDumps.begin();
    EXPECT_NE(first.find("A4502 n 4500\n"), std::string::npos) << first.substr(0, 2000);
    EXPECT_NE(first.find("E4503 f SUM(E3:E4502) n "), std::string::npos);
    for (const auto& [name, dump] : bigDumps) {
      EXPECT_EQ(FirstDifference(WithoutMerges(dump), WithoutMerges(first)), "")
          << name << " against " << firstName;
    }
  }

  // Its zip checked on its own: every entry's stream inflates to its size and CRC, the
  // big sheet's joined from blocks compressed apart.
  if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
    ++readers;
    const std::string tested = RunCommand(dir, "unzip -tq " + Quote(big), ok);
    EXPECT_TRUE(ok) << tested;
    EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
  }

  if (HaveSoffice()) {
    ++readers;
    const std::string csvDir = (dir.Path() / "csv").string();
    const std::string soffice =
        "soffice -env:UserInstallation=file://" + (dir.Path() / "profile").string() +
        " --headless --convert-to "
        "'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1'"
        " --outdir " +
        Quote(csvDir) + " " + Quote(report);
    RunCommand(dir, soffice, ok);
    ASSERT_TRUE(ok) << soffice;
    EXPECT_EQ(test::ReadFileBytes(csvDir + "/report-Sheet1.csv"),
              "Orders of Smith,,,,,,\n"
              "No,Item,Qty,Price,Amount,Day,Unit\n"
              "1,item 1,2,1.50,3.0,2024-03-01,pcs\n"
              "2,item 2,4,1.50,6.0,2024-03-02,pcs\n"
              "3,item 3,6,1.50,9.0,2024-03-03,pcs\n"
              "Total,,12,,18,,\n"
              ",,,,,,\n"
              ",\"Thank you, Smith\",,,,,\n");
  }
  if (!HaveNodeReaders()) {
    std::printf("the npm readers are not installed (node, and npm ci of tests/readers into "
                "the build folder, which ./build.sh test does): not tried\n");
  }
  if (readers == 0) {
    GTEST_SKIP() << "no reader installed (openpyxl, soffice, or node with the npm readers of "
                    "tests/readers, which ./build.sh test installs)";
  }
}

// A template, as a spreadsheet application writes one, whose texts and formulas carry
// more than their values: shared and inline texts with blanks around them, a text in
// Kanji with its reading (phonetic runs and properties), a formula whose stored text
// result has blanks around it, and a dynamic-array formula (its cm mark and the
// metadata part that mark refers to) below a table that moves it down.
void MakeMarkedTemplate(const std::string& path) {
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string type = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  test::WriteZip(
      path,
      {{"[Content_Types].xml",
        decl +
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" "
            "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" +
            type + "sheet.main+xml\"/><Override PartName=\"/xl/worksheets/sheet1.xml\" " +
            "ContentType=\"" + type +
            "worksheet+xml\"/><Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" + type +
            "sharedStrings+xml\"/><Override PartName=\"/xl/metadata.xml\" ContentType=\"" + type +
            "sheetMetadata+xml\"/></Types>"},
       {"_rels/.rels", decl +
                           "<Relationships "
                           "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                           "<Relationship Id=\"rId1\" Type=\"" +
                           rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
       {"xl/workbook.xml",
        decl + "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + rel +
            "\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        decl +
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" Type=\"" +
            rel +
            "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
            rel +
            "/sharedStrings\" Target=\"sharedStrings.xml\"/><Relationship Id=\"rId3\" Type=\"" +
            rel + "/sheetMetadata\" Target=\"metadata.xml\"/></Relationships>"},
       {"xl/sharedStrings.xml",
        decl + "<sst xmlns=\"" + main +
            "\" count=\"5\" uniqueCount=\"5\">"
            "<si><t>&lt;#NAME&gt;</t></si>"
            "<si><t xml:space=\"preserve\">  padded  </t></si>"
            "<si><t>\xE6\x9D\xB1\xE4\xBA\xAC</t><rPh sb=\"0\" eb=\"2\"><t>\xE3\x83\x88\xE3\x82\xA6"
            "\xE3\x82\xAD\xE3\x83\xA7\xE3\x82\xA6</t></rPh><phoneticPr fontId=\"0\" "
            "type=\"noConversion\"/></si>"
            "<si><t>&lt;#table:ITEMS&gt;</t></si>"
            "<si><t>NO</t></si></sst>"},
       {"xl/worksheets/sheet1.xml",
        decl + "<worksheet xmlns=\"" + main + "\" xmlns:r=\"" + rel +
            "\"><sheetData>"
            "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"
            "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c></row>"
            "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>2</v></c></row>"
            "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> inline "
            "</t></is></c></row>"
            "<row r=\"5\"><c r=\"A5\" t=\"str\"><f>\"  x  \"&amp;\"\"</f><v "
            "xml:space=\"preserve\">  x  </v></c></row>"
            "<row r=\"7\"><c r=\"A7\" t=\"s\"><v>3</v></c></row>"
            "<row r=\"8\"><c r=\"A8\" t=\"s\"><v>4</v></c></row>"
            "<row r=\"10\"><c r=\"A10\" cm=\"1\"><f t=\"array\" ref=\"A10:A11\">B10:B11*2</f>"
            "<v>2</v></c><c r=\"B10\"><v>1</v></c></row>"
            "<row r=\"11\"><c r=\"A11\"><v>4</v></c><c r=\"B11\"><v>2</v></c></row>"
            "</sheetData><phoneticPr fontId=\"0\" type=\"noConversion\"/></worksheet>"},
       {"xl/metadata.xml",
        decl + "<metadata xmlns=\"" + main +
            "\" xmlns:xda=\"http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray\">"
            "<metadataTypes count=\"1\"><metadataType name=\"XLDAPR\" "
            "minSupportedVersion=\"120000\" copy=\"1\" pasteAll=\"1\" pasteValues=\"1\" "
            "merge=\"1\" splitFirst=\"1\" rowColShift=\"1\" clearFormats=\"1\" "
            "clearComments=\"1\" assign=\"1\" coerce=\"1\" cellMeta=\"1\"/></metadataTypes>"
            "<futureMetadata name=\"XLDAPR\" count=\"1\"><bk><extLst><ext "
            "uri=\"{bdbb8cdc-fa1e-496e-a857-3c3f30c029c3}\"><xda:dynamicArrayProperties "
            "fDynamic=\"1\" fCollapsed=\"0\"/></ext></extLst></bk></futureMetadata>"
            "<cellMetadata count=\"1\"><bk><rc t=\"1\" v=\"0\"/></bk></cellMetadata></metadata>"}});
}

TEST(IoReadersTest, BlanksPhoneticRunsAndDynamicArraysSurviveAFill) {
  TempDir dir;
  const std::string templ = dir.File("marked.xlsx");
  MakeMarkedTemplate(templ);
  auto items = std::make_unique<MemoryDataset>();
  items->SetFormatSettings(FormatSettings{});
  items->AddField("NO", ftInteger);
  items->Open();
  for (int i = 1; i <= 3; ++i) {
    items->AppendRecord({i});
  }
  items->First();
  const std::string report = dir.File("report.xlsx");
  {
    TTabulon t;
    t.SetKeepServiceExcelInstanceInMemory(false);
    t.SetTemporaryPath(dir.Path().string());
    t.SetFilename(templ);
    t.CustTagValues().Add("NAME= Smith ");
    TKdDSItem& item = t.DataSetList().Add();
    item.SetDSName("ITEMS");
    item.SetDataset(items.get());
    t.Parse();
    t.SaveDoc(report);
    t.Reset();
  }

  // The file: blanks kept where they are, the reading of the Kanji with it, the dynamic
  // array moved with the table (anchor and range) and its metadata part kept.
  Package saved = Package::FromFile(report);
  const std::string sst = saved.ReadPart("xl/sharedStrings.xml");
  for (const char* item :
       {"<t xml:space=\"preserve\"> Smith </t>", "<t xml:space=\"preserve\">  padded  </t>",
        "<t xml:space=\"preserve\"> inline </t>",
        "<rPh sb=\"0\" eb=\"2\"><t>\xE3\x83\x88\xE3\x82\xA6\xE3\x82\xAD\xE3\x83"
        "\xA7\xE3\x82\xA6</t></rPh><phoneticPr fontId=\"0\" "
        "type=\"noConversion\"/>"}) {
    EXPECT_NE(sst.find(item), std::string::npos) << item << "\n" << sst;
  }
  const std::string sheet = saved.ReadPart("xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("<v xml:space=\"preserve\">  x  </v>"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<c r=\"A11\" cm=\"1\"><f t=\"array\" ref=\"A11:A12\">B11:B12*2</f>"),
            std::string::npos)
      << sheet;
  EXPECT_NE(sheet.find("<phoneticPr fontId=\"0\" type=\"noConversion\"/>"), std::string::npos);
  ASSERT_TRUE(saved.HasPart("xl/metadata.xml"));
  EXPECT_EQ(saved.ReadPart("xl/metadata.xml"),
            Package::FromFile(templ).ReadPart("xl/metadata.xml"));
  bool metadataRel = false;
  for (const Relationship& r : saved.Relationships("xl/workbook.xml")) {
    metadataRel = metadataRel || r.Target == "metadata.xml";
  }
  EXPECT_TRUE(metadataRel);

  // The readers see the blanks.
  const std::string texts = "sheet 1\n"
                            "A1 s \" Smith \"\n"
                            "A2 s \"  padded  \"\n"
                            "A3 s \"\xE6\x9D\xB1\xE4\xBA\xAC\"\n"
                            "A4 s \" inline \"\n"
                            "A5 f \"  x  \"&\"\" s \"  x  \"\n";
  bool ok = false;
  if (HaveOpenpyxl()) {
    const std::string dump = RunCommand(
        dir, "/usr/bin/python3 " + Quote(kReadersSource + "/read_cells.py") + " " + Quote(report),
        ok);
    EXPECT_EQ(dump.substr(0, texts.size()), texts) << dump;
  }
  if (HaveSoffice()) {
    const std::string csvDir = (dir.Path() / "csv").string();
    RunCommand(dir,
               "soffice -env:UserInstallation=file://" + (dir.Path() / "profile").string() +
                   " --headless --convert-to "
                   "'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1'"
                   " --outdir " +
                   Quote(csvDir) + " " + Quote(report),
               ok);
    ASSERT_TRUE(ok);
    const std::string csv = test::ReadFileBytes(csvDir + "/report-Sheet1.csv");
    EXPECT_EQ(csv.substr(0, csv.find("\n1,")),
              " Smith ,\n  padded  ,\n\xE6\x9D\xB1\xE4\xBA\xAC,\n inline ,\n  x  ,\n,")
        << csv;
  }
}

} // namespace
} // namespace tabulon::spreadsheet::io
