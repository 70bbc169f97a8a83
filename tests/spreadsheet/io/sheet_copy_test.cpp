// A worksheet copied and removed through the object model, saved, and read back by this
// reader and by openpyxl: the copy carries its own drawing, comments and tables under
// part names of its own, a removed sheet leaves nothing behind that names it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "spreadsheet/app/embedded.h"
#include "spreadsheet/io/io_test_util.h"
#include "spreadsheet/io/package.h"
#include "support/corpus.h"
#include "support/expect_throw.h"
#include "tabulon/automation/automation.h"

namespace tabulon::spreadsheet::io {
namespace {

using test::HaveOpenpyxl;
using test::Quote;
using test::TempDir;

// Joins the path without checking that the file exists, so each test first probes for one corpus
// file and skips if it is absent.
std::string Corpus(const std::string& name) {
  return (testing::CorpusDir() / "libxlsxwriter-excel-made" / name).string();
}

// The texts of a sheet's used cells, row by row.
std::string CellTexts(const automation::WorksheetPtr& sheet) {
  const automation::RangePtr used = sheet->UsedRange();
  std::string out;
  // Items count from 1. The bar after each text keeps cell boundaries in the result: cells 1 and
  // 23 give "1|23|", while 12 and 3 give "12|3|".
  for (long long i = 1; i <= used->Count(); ++i)
    out += used->Item(static_cast<int>(i))->Formula() + "|";
  return out;
}

// What openpyxl sees of each sheet: its comments, images, hyperlinks and tables.
constexpr const char* kDump = R"(import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
with open(sys.argv[1] + ".txt", "w") as out:
    for ws in wb.worksheets:
        comments = [c.comment.text for row in ws.iter_rows() for c in row if c.comment]
        links = [c.hyperlink.target for row in ws.iter_rows() for c in row if c.hyperlink]
        out.write("%s comments=%r images=%d links=%r tables=%r\n" % (
            ws.title, comments, len(ws._images), links, sorted(ws.tables.keys())))
)";

struct CopyCase {
  const char* File;
  // Compared byte for byte with the dump: one line per sheet in workbook order, lists in Python's
  // repr form. Null leaves out the openpyxl step for that file; the other checks still run.
  const char* OpenpyxlSees;
};
// Table names must be unique within a workbook, so the copy of Table1 is expected as Table1_1,
// whereas comments and images read the same on both sheets.
const CopyCase kCopyCases[] = {
    {"comment01.xlsx", "Sheet1 comments=['Some text'] images=0 links=[] tables=[]\n"
                       "Copy comments=['Some text'] images=0 links=[] tables=[]\n"},
    {"image01.xlsx", "Sheet1 comments=[] images=1 links=[] tables=[]\n"
                     "Copy comments=[] images=1 links=[] tables=[]\n"},
    {"hyperlink02.xlsx", nullptr},
    {"table01.xlsx", "Sheet1 comments=[] images=0 links=[] tables=['Table1']\n"
                     "Copy comments=[] images=0 links=[] tables=['Table1_1']\n"},
};

TEST(SheetCopyTest, ACopyCarriesItsPartsAndReadsAsItsSource) {
  if (!std::filesystem::exists(Corpus("comment01.xlsx")))
    GTEST_SKIP() << testing::HowToGiveCorpus();
  for (const CopyCase& c : kCopyCases) {
    SCOPED_TRACE(c.File);
    // A fresh directory for each case, as every case writes the same file names.
    TempDir dir;
    automation::ApplicationPtr app = app::CreateEmbeddedApplication(FormatSettings{});
    automation::WorkbookPtr book = app->Workbooks()->Open(Corpus(c.File));
    automation::WorksheetPtr source = book->Worksheets()->Item(1);
    automation::WorksheetPtr copy = source->Copy("Copy");
    // Indexes count from 1, so the copy of sheet 1 lands directly after it.
    EXPECT_EQ(copy->Index(), 2);
    const std::string path = dir.File("copied.xlsx");
    book->SaveAs(path, 51);

    automation::WorkbookPtr back = app->Workbooks()->Open(path);
    // Stops here on a wrong count, because the checks below fetch sheet 2.
    ASSERT_EQ(back->Worksheets()->Count(), 2);
    EXPECT_EQ(back->Worksheets()->Item(2)->Name(), "Copy");
    // Both sides come from the reopened file, so source and copy have gone through the same save
    // and load.
    EXPECT_EQ(CellTexts(back->Worksheets()->Item(2)), CellTexts(back->Worksheets()->Item(1)));
    EXPECT_EQ(back->Worksheets()->Item(2)->Shapes()->Count(),
              back->Worksheets()->Item(1)->Shapes()->Count());

    // No part of the copy is one of its source's.
    const Package pkg = Package::FromFile(path);
    // Lists the parts a sheet must own alone. External targets are not parts of the package, and
    // images and printer settings may be shared by both sheets. Targets are resolved against the
    // sheet's part, so "../drawings/drawing1.xml" becomes "xl/drawings/drawing1.xml", the full
    // form HasPart takes.
    auto targets = [&](const std::string& part) {
      std::vector<std::string> out;
      for (const Relationship& rel : pkg.Relationships(part)) {
        const bool shared = rel.External || rel.Type.ends_with("/image") ||
                            rel.Type.ends_with("/hyperlink") ||
                            rel.Type.ends_with("/printerSettings");
        if (!shared)
          out.push_back(Package::ResolveTarget(part, rel.Target));
      }
      return out;
    };
    const auto first = targets("xl/worksheets/sheet1.xml");
    // Each part the copy owns must exist in the package and be absent from the source's list.
    for (const std::string& part : targets("xl/worksheets/sheet2.xml")) {
      EXPECT_TRUE(pkg.HasPart(part)) << part;
      EXPECT_EQ(std::find(first.begin(), first.end(), part), first.end()) << part;
    }

    if (c.OpenpyxlSees != nullptr && HaveOpenpyxl()) {
      test::WriteFileBytes(dir.File("dump.py"), kDump);
      // The script writes its result beside the workbook, as copied.xlsx.txt. Its stderr goes to
      // err.txt, which is shown if the run fails, and the assert stops before a missing result is
      // compared.
      ASSERT_EQ(std::system(("/usr/bin/python3 " + Quote(dir.File("dump.py")) + " " + Quote(path) +
                             " 2>" + Quote(dir.File("err.txt")))
                                .c_str()),
                0)
          << test::ReadFileBytes(dir.File("err.txt"));
      EXPECT_EQ(test::ReadFileBytes(path + ".txt"), c.OpenpyxlSees);
    }
  }
}

TEST(SheetCopyTest, ARemovedSheetLeavesNothingThatNamesIt) {
  if (!std::filesystem::exists(Corpus("image01.xlsx")))
    GTEST_SKIP() << testing::HowToGiveCorpus();
  TempDir dir;
  automation::ApplicationPtr app = app::CreateEmbeddedApplication(FormatSettings{});
  automation::WorkbookPtr book = app->Workbooks()->Open(Corpus("image01.xlsx"));
  automation::WorksheetPtr source = book->Worksheets()->Item(1);
  // The copy has to come before the delete, since a workbook refuses to lose its last sheet.
  source->Copy("Kept");
  source->Delete();
  // The pointer outlives the sheet: a call through it throws, and the message still gives the old
  // name.
  EXPECT_THROW_MSG(source->Name(), automation::Error,
                   "Worksheet.Name: the sheet \"Sheet1\" was deleted");
  // Item 1 is now "Kept", the only sheet left.
  EXPECT_THROW_MSG(book->Worksheets()->Item(1)->Delete(), automation::Error,
                   "Worksheet.Delete: A workbook must keep at least one sheet (workbook \"" +
                       book->Name() + "\")");
  const std::string path = dir.File("removed.xlsx");
  book->SaveAs(path, 51);
  const Package pkg = Package::FromFile(path);
  // The names sheet1.xml and drawing1.xml belonged to the removed sheet. The copy keeps its own
  // part names and is not renumbered into the gap.
  EXPECT_FALSE(pkg.HasPart("xl/worksheets/sheet1.xml"));
  EXPECT_FALSE(pkg.HasPart("xl/drawings/drawing1.xml"));
  // Searches the raw XML, so a leftover mention anywhere in the workbook part fails, not just one
  // in the sheet list.
  EXPECT_EQ(pkg.ReadPart("xl/workbook.xml").find("Sheet1"), std::string::npos);
  automation::WorkbookPtr back = app->Workbooks()->Open(path);
  ASSERT_EQ(back->Worksheets()->Count(), 1);
  EXPECT_EQ(back->Worksheets()->Item(1)->Name(), "Kept");
  // The copy's picture must survive although the source's drawing part is gone.
  EXPECT_EQ(back->Worksheets()->Item(1)->Shapes()->Count(), 1);
}

} // namespace
} // namespace tabulon::spreadsheet::io
