// The package layer: hostile and broken zips fail with messages that name what was
// wrong, parts survive a save byte for byte unless replaced, and relationship targets
// resolve inside the package.
#include <gtest/gtest.h>

#include <zip.h>

#include "spreadsheet/io/io_error.h"
#include "spreadsheet/io/io_test_util.h"
#include "spreadsheet/io/package.h"
#include "spreadsheet/io/workbook_io.h"
#include "spreadsheet/io/xml_part.h"
#include "support/expect_throw.h"

namespace tabulon::spreadsheet::io {
namespace {

using test::Fixture;
using test::TempDir;

// Turns the outcome of opening a package into a string, so the tests can compare whole messages
// with EXPECT_EQ. Only FileError is caught: an exception of another type escapes and fails the
// calling test. A file that opens gives "(no error)", which shows up in the failure output instead
// of an empty string.
std::string OpenError(const std::string& path, const PackageLimits& limits = {}) {
  try {
    Package::FromFile(path, limits);
  } catch (const FileError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(IoPackageTest, BrokenFilesFailWithTheirCause) {
  struct Case {
    std::string File;
    std::string Expected; // message after the file's path
  };
  // Three different ways to be refused: a readable zip without the content types part, a file the
  // zip library itself rejects (its own words follow "broken zip file:"), and a file that gets the
  // plain "not a zip file" message with no library text.
  const Case cases[] = {
      {"poi/invalid.xlsx", ": [Content_Types].xml is missing: the file is not a workbook package"},
      {"poi/clusterfuzz-testcase-minimized-POIXSSFFuzzer-5089447305609216.xlsx",
       ": broken zip file: Not a zip archive"},
      {"libxlsxwriter/LICENSE.txt", ": not a zip file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenError(Fixture(c.File)), Fixture(c.File) + c.Expected) << c.File;
  }
  // Faults inside one part are reported under the part's name, without the file's path, unlike the
  // cases above. Both parts here are relationship parts that opening the package already reads, so
  // FromFile alone is enough to provoke the errors.
  EXPECT_EQ(OpenError(Fixture("calamine/issue252.xlsx")),
            "xl/_rels/workbook.xml.rels: cannot be read: CRC error");
  EXPECT_EQ(OpenError(Fixture("poi/PackageRelsHasEntities.ooxml")),
            "_rels/.rels: line 2: document type declarations are not allowed");
  EXPECT_EQ(OpenError("/nonexistent/x.xlsx"), "File /nonexistent/x.xlsx not found");
}

// Both ways in (a package alone, a workbook of either format) check the file itself the
// same way before reading a byte of it.
TEST(IoPackageTest, FileChecksComeBeforeReading) {
  TempDir dir;
  const std::string big = dir.File("big.xls");
  // The content is neither a zip nor a workbook, so getting the size message for it, and not one
  // about its format, shows that the size is checked first.
  test::WriteFileBytes(big, std::string(2048, 'x'));
  PackageLimits small;
  // One byte less than the file's 2048, the smallest excess possible. MaxTotalSize, the limit on
  // the inflated total, thus also bounds the file on disk.
  small.MaxTotalSize = 2047;
  struct Case {
    std::string Path;
    PackageLimits Limits;
    std::string Expected;
  };
  // A directory exists as a path but counts as not found, because it is no file to read.
  const Case cases[] = {
      {dir.File("missing.xlsx"), {}, "File " + dir.File("missing.xlsx") + " not found"},
      {dir.Path().string(), {}, "File " + dir.Path().string() + " not found"},
      {big, small,
       big + ": file size exceeds the limit of 2047 bytes (raise it with "
             "PackageLimits::MaxTotalSize)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenError(c.Path, c.Limits), c.Expected) << c.Path;
    EXPECT_THROW_MSG(OpenWorkbook(c.Path, {}, c.Limits), FileError, c.Expected) << c.Path;
  }
  // A limit equal to the size lets the file through: the bound is inclusive, so 2048 passes where
  // 2047 failed.
  small.MaxTotalSize = 2048;
  EXPECT_EQ(ReadFileUnderLimits(big, small), std::string(2048, 'x'));
}

TEST(IoPackageTest, CompoundDocumentIsNamed) {
  TempDir dir;
  std::string path = dir.File("enc.xlsx");
  // Only the 8 leading bytes identify the format; the 504 zeros fill the file up to 512 bytes and
  // hold no usable structure. The message therefore has to come from the signature, before any
  // attempt to parse the contents.
  test::WriteFileBytes(path,
                       std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'));
  EXPECT_EQ(OpenError(path),
            path + ": a compound document (an encrypted or a legacy workbook), not a zip package");
}

TEST(IoPackageTest, LimitsAreNamedInTheirMessages) {
  TempDir dir;
  auto entries = test::MinimalPackage("<worksheet/>");
  // Four MiB of zeros deflate to a few KiB, far beyond a ratio of 100 to 1, while the archive on
  // disk stays small. One entry can so trip each of the limits below, depending on which are
  // raised or lowered.
  std::string bomb(4 * 1024 * 1024, '\0');
  entries.emplace_back("xl/media/bomb.bin", bomb);
  std::string path = dir.File("bomb.xlsx");
  test::WriteZip(path, entries);

  // Left at its defaults: the 100 in the expected message is the default ratio, so changing that
  // default means changing this text.
  PackageLimits ratio;
  EXPECT_EQ(OpenError(path, ratio), "xl/media/bomb.bin: inflate ratio exceeds the limit of 100 "
                                    "(raise it with PackageLimits::MaxInflateRatio)");

  PackageLimits entrySize;
  // The entry still breaks the default ratio as well, so this expectation also fixes the order:
  // the size of an entry is reported before its ratio.
  entrySize.MaxEntrySize = 1024 * 1024;
  EXPECT_EQ(OpenError(path, entrySize),
            "xl/media/bomb.bin: uncompressed size exceeds the limit of 1048576 bytes "
            "(raise it with PackageLimits::MaxEntrySize)");

  PackageLimits total;
  // The ratio has to be lifted here, or the bomb would be refused for it and the total never
  // reported. The total belongs to no single entry, so its message starts with the file's path.
  total.MaxInflateRatio = 1u << 30;
  total.MaxTotalSize = 3 * 1024 * 1024;
  EXPECT_EQ(OpenError(path, total),
            path + ": total uncompressed size exceeds the limit of 3145728 bytes "
                   "(raise it with PackageLimits::MaxTotalSize)");

  PackageLimits count;
  // The ratio stays at its default, yet the count is what gets reported: too many entries are
  // refused ahead of the bomb's own faults.
  count.MaxEntries = 5;
  EXPECT_EQ(OpenError(path, count),
            path +
                ": entry count exceeds the limit of 5 (raise it with PackageLimits::MaxEntries)");

  PackageLimits generous;
  // With the ratio alone lifted, the other defaults admit the 4 MiB entry, and it must inflate to
  // its full length.
  generous.MaxInflateRatio = 1u << 30;
  EXPECT_EQ(Package::FromFile(path, generous).ReadPart("xl/media/bomb.bin").size(), bomb.size());
}

TEST(IoPackageTest, DefaultsHoldTheLargestSheetAtARealisticWidth) {
  // The last row of a sheet with 16 styled cells, as the spreadsheet applications write
  // them: texts from the shared strings, numbers, dates, formulas and empty styled cells.
  std::string row = "<row r=\"1048576\" spans=\"1:16\" x14ac:dyDescent=\"0.25\">";
  // The last row has the longest cell references, so its length times the row count is an upper
  // estimate for a sheet of such rows. The text indexes fit the same sheet: four texts in each of
  // 1048576 rows make 4194304 strings, the last four numbered 4194300 to 4194303.
  const char* const cells[] = {
      "<c r=\"A1048576\" s=\"12\" t=\"s\"><v>4194300</v></c>",
      "<c r=\"B1048576\" s=\"12\" t=\"s\"><v>4194301</v></c>",
      "<c r=\"C1048576\" s=\"12\" t=\"s\"><v>4194302</v></c>",
      "<c r=\"D1048576\" s=\"12\" t=\"s\"><v>4194303</v></c>",
      "<c r=\"E1048576\" s=\"3\"><v>123456.78900000001</v></c>",
      "<c r=\"F1048576\" s=\"3\"><v>0.33333333333333331</v></c>",
      "<c r=\"G1048576\" s=\"4\"><v>1048575</v></c>",
      "<c r=\"H1048576\" s=\"4\"><v>-98765.432100000005</v></c>",
      "<c r=\"I1048576\" s=\"3\"><v>42</v></c>",
      "<c r=\"J1048576\" s=\"3\"><v>7.5</v></c>",
      "<c r=\"K1048576\" s=\"5\"><v>45292.541666666664</v></c>",
      "<c r=\"L1048576\" s=\"5\"><v>45293</v></c>",
      "<c r=\"M1048576\" s=\"6\"><f>E1048576*F1048576</f><v>41152.262999999999</v></c>",
      "<c r=\"N1048576\" s=\"6\"><f>SUM(E1048576:J1048576)</f><v>1172265.8</v></c>",
      "<c r=\"O1048576\" s=\"7\"/>",
      "<c r=\"P1048576\" s=\"7\"/>",
  };
  for (const char* cell : cells) {
    row += cell;
  }
  row += "</row>";
  // Each row's four texts its own, in the shared strings.
  const std::uint64_t texts =
      4 * std::string("<si><t>Customer 1048576, Springfield</t></si>").size();
  const std::uint64_t rows = 1048576;
  const PackageLimits limits;
  // The sheet is one zip entry and the shared strings another, so the entry limit is held against
  // the sheet's rows alone and the total against both together. The cell limit must reach 1048576
  // * 16 = 16777216.
  EXPECT_GE(limits.MaxEntrySize, rows * row.size());
  EXPECT_GE(limits.MaxTotalSize, rows * (row.size() + texts));
  EXPECT_GE(limits.MaxCellsPerSheet, rows * 16);
}

TEST(IoPackageTest, EntityBombPartIsRefusedBeforeParsing) {
  // Opening must succeed: the shared strings are not parsed by FromFile, and an exception here
  // would fail the test. The refusal belongs to LoadXmlPart, which gets the raw bytes and the part
  // name to put in its message.
  Package package = Package::FromFile(Fixture("poi/poc-xmlbomb.xlsx"));
  pugi::xml_document doc;
  EXPECT_THROW_MSG(
      LoadXmlPart(doc, "xl/sharedStrings.xml", package.ReadPart("xl/sharedStrings.xml")), FileError,
      "xl/sharedStrings.xml: line 2: document type declarations are not allowed");
}

TEST(IoPackageTest, XmlErrorsNameThePartAndLine) {
  pugi::xml_document doc;
  EXPECT_THROW_MSG(LoadXmlPart(doc, "xl/workbook.xml",
                               "<?xml version=\"1.0\"?>\n<workbook>\n<sheets>\n</workbook>"),
                   FileError, "xl/workbook.xml: line 4: Start-end tags mismatch");
}

TEST(IoPackageTest, DuplicatePartNamesAreRefused) {
  TempDir dir;
  auto entries = test::MinimalPackage("<worksheet/>");
  // Differs from the workbook part only in letter case: part names are compared without regard to
  // case, though zip entry names may differ by it. The message quotes the spelling of the
  // offending entry.
  entries.emplace_back("XL/Workbook.xml", "<workbook/>");
  std::string path = dir.File("dup.xlsx");
  test::WriteZip(path, entries);
  EXPECT_EQ(OpenError(path), path + ": duplicate part name XL/Workbook.xml");
}

TEST(IoPackageTest, SaveReplacesOnlyChangedParts) {
  TempDir dir;
  Package package = Package::FromFile(Fixture("poi/49156.xlsx"));
  EXPECT_EQ(package.MainPart(), "xl/workbook.xml");
  package.WritePart("xl/calcChain.xml", "<calcChain/>");
  package.RemovePart("xl/printerSettings/printerSettings1.bin");
  package.WritePart("xl/extra/note.xml", "<note/>", "application/xml+note");
  std::string out = dir.File("out.xlsx");
  package.SaveAs(out);

  // Checks go through a second package read from the saved file, so they see what was written and
  // not the pending changes held by the first one.
  Package reread = Package::FromFile(out);
  EXPECT_EQ(reread.ReadPart("xl/calcChain.xml"), "<calcChain/>");
  EXPECT_FALSE(reread.HasPart("xl/printerSettings/printerSettings1.bin"));
  EXPECT_EQ(reread.ReadPart("xl/extra/note.xml"), "<note/>");
  EXPECT_EQ(reread.ContentType("xl/extra/note.xml"), "application/xml+note");

  // Untouched entries are copied raw: the same compressed size and checksum.
  int err = 0;
  zip_t* before = zip_open(Fixture("poi/49156.xlsx").c_str(), ZIP_RDONLY, &err);
  zip_t* after = zip_open(out.c_str(), ZIP_RDONLY, &err);
  // Stops the test when either archive failed to open, since zip_stat below must not get a null
  // handle.
  ASSERT_TRUE(before && after);
  for (const char* name : {"xl/worksheets/sheet1.xml", "xl/styles.xml", "xl/media/image1.wmf"}) {
    zip_stat_t a, b;
    ASSERT_EQ(zip_stat(before, name, 0, &a), 0);
    ASSERT_EQ(zip_stat(after, name, 0, &b), 0);
    // An equal checksum shows the same content, but a recompressed entry would have that too; the
    // equal compressed size is what points to the stream having been copied.
    EXPECT_EQ(a.crc, b.crc) << name;
    EXPECT_EQ(a.comp_size, b.comp_size) << name;
    // The first package is read after its own save, so SaveAs must leave it usable.
    EXPECT_EQ(reread.ReadPart(name), package.ReadPart(name)) << name;
  }
  // Closes the archive without writing anything back, which suits handles opened only to read.
  zip_discard(before);
  zip_discard(after);
}

TEST(IoPackageTest, NewRelationshipsAndContentTypes) {
  TempDir dir;
  std::string path = dir.File("min.xlsx");
  test::WriteZip(path, test::MinimalPackage("<worksheet/>"));
  Package package = Package::FromFile(path);
  std::string id = package.AddRelationship("xl/worksheets/sheet1.xml",
                                           std::string(ooxml::kRelPrefix) + "drawing",
                                           "../drawings/drawing1.xml");
  // The sheet has no relationships yet, so numbering starts at 1.
  EXPECT_EQ(id, "rId1");
  package.EnsureDefaultContentType("png", "image/png");
  package.SaveAs(path);
  // The save above went over the very file the package was opened from, so untouched entries had
  // to be read from it before it was replaced.
  Package reread = Package::FromFile(path);
  auto rels = reread.Relationships("xl/worksheets/sheet1.xml");
  ASSERT_EQ(rels.size(), 1u);
  EXPECT_EQ(rels[0].Target, "../drawings/drawing1.xml");
  // No such part exists in the package: the type is derived from the extension alone, and PNG
  // matches the default registered for png.
  EXPECT_EQ(reread.ContentType("xl/media/x.PNG"), "image/png");
  EXPECT_EQ(reread.ContentType("xl/worksheets/sheet1.xml"),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml");
}

TEST(IoPackageTest, TargetsResolveInsideThePackage) {
  struct Case {
    const char* Source;
    const char* Target;
    const char* Part;
  };
  // A target starting with a slash counts from the package root, others from the source's folder;
  // an empty source stands for the package itself. Surplus parent steps stop at the root, so the
  // fifth case ends at etc/passwd within the package. In the last, from xl/a, the dot changes
  // nothing, c is entered and left again, and d.xml gives xl/a/d.xml.
  const Case cases[] = {
      {"xl/workbook.xml", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"xl/drawings/drawing1.xml", "../media/image1.png", "xl/media/image1.png"},
      {"xl/workbook.xml", "/xl/styles.xml", "xl/styles.xml"},
      {"", "xl/workbook.xml", "xl/workbook.xml"},
      {"xl/workbook.xml", "../../../../etc/passwd", "etc/passwd"},
      {"xl/a/b.xml", "./c/../d.xml", "xl/a/d.xml"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Package::ResolveTarget(c.Source, c.Target), c.Part) << c.Target;
  }
  // The way back from ResolveTarget: given a source and a part, the shortest relative path. From
  // xl/drawings the shared folder is xl, hence one step up; from xl itself none is needed.
  EXPECT_EQ(Package::RelativeTarget("xl/drawings/drawing1.xml", "xl/media/image1.png"),
            "../media/image1.png");
  EXPECT_EQ(Package::RelativeTarget("xl/workbook.xml", "xl/worksheets/sheet2.xml"),
            "worksheets/sheet2.xml");
  // The relationships of a part live in a _rels folder beside it, under its file name plus .rels.
  // With an empty source both folder and name are empty, which leaves _rels/.rels.
  EXPECT_EQ(Package::RelsPartName("xl/workbook.xml"), "xl/_rels/workbook.xml.rels");
  EXPECT_EQ(Package::RelsPartName(""), "_rels/.rels");
}

// Templates made by some libraries name every part from the package root; readers that
// take targets as relative to the source's folder find nothing there, so a save writes
// each internal target relative, changed relationships or not.
TEST(IoPackageTest, AbsoluteTargetsAreSavedRelativeToTheirSource) {
  auto rels = [](const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
           "relationships\">" +
           body + "</Relationships>";
  };
  auto rel = [](const std::string& id, const std::string& type, const std::string& target,
                const std::string& extra = "") {
    return "<Relationship Id=\"" + id + "\" Type=\"" + std::string(ooxml::kRelPrefix) + type +
           "\" Target=\"" + target + "\"" + extra + "/>";
  };
  auto parts = test::MinimalPackage("<worksheet/>");
  // The entries are bound by reference and overwritten in place; appending second ones under the
  // same names would make the package fail as having duplicate parts.
  for (auto& [name, bytes] : parts) {
    if (name == "_rels/.rels") {
      bytes = rels(rel("rId1", "officeDocument", "/xl/workbook.xml"));
    } else if (name == "xl/_rels/workbook.xml.rels") {
      // Mixes an absolute and a relative target in one part, so rewriting the first must leave the
      // second as it is.
      bytes = rels(rel("rId1", "worksheet", "/xl/worksheets/sheet1.xml") +
                   rel("rId2", "styles", "styles.xml"));
    }
  }
  const std::string external = " TargetMode=\"External\"";
  // The hyperlink starts with a slash like the internal targets, but it is external: it names a
  // file outside the package and must come through the save unchanged.
  parts.emplace_back("xl/worksheets/_rels/sheet1.xml.rels",
                     rels(rel("rId1", "drawing", "/xl/drawings/drawing1.xml") +
                          rel("rId2", "hyperlink", "/srv/share/book.xlsx", external)));
  parts.emplace_back("xl/drawings/drawing1.xml", "<xdr:wsDr/>");
  parts.emplace_back("xl/drawings/_rels/drawing1.xml.rels",
                     rels(rel("rId1", "image", "/xl/media/image1.png")));
  parts.emplace_back("xl/media/image1.png", "png");
  const std::string relativeOnly = rels(rel("rId1", "image", "../media/image1.png"));
  parts.emplace_back("xl/drawings/_rels/drawing2.xml.rels", relativeOnly);

  TempDir dir;
  std::string in = dir.File("absolute.xlsx");
  test::WriteZip(in, parts);
  Package package = Package::FromFile(in);
  // A part whose relationships change goes out from its DOM: its older targets too.
  package.AddRelationship("xl/drawings/drawing1.xml", std::string(ooxml::kRelPrefix) + "image",
                          "../media/image2.png");
  std::string out = dir.File("relative.xlsx");
  package.SaveAs(out);

  Package reread = Package::FromFile(out);
  EXPECT_EQ(reread.MainPart(), "xl/workbook.xml");
  struct Case {
    const char* Source;
    const char* Id;
    const char* Target;
    bool External;
  };
  // The rId2 of drawing1.xml is the relationship added before the save, numbered after the
  // existing rId1. Its neighbour rId1 had an absolute target in a part whose relationships
  // changed; the sheet's rId1 had one in a part that did not change.
  const Case cases[] = {
      {"", "rId1", "xl/workbook.xml", false},
      {"xl/workbook.xml", "rId1", "worksheets/sheet1.xml", false},
      {"xl/workbook.xml", "rId2", "styles.xml", false},
      {"xl/worksheets/sheet1.xml", "rId1", "../drawings/drawing1.xml", false},
      {"xl/worksheets/sheet1.xml", "rId2", "/srv/share/book.xlsx", true},
      {"xl/drawings/drawing1.xml", "rId1", "../media/image1.png", false},
      {"xl/drawings/drawing1.xml", "rId2", "../media/image2.png", false},
  };
  for (const Case& c : cases) {
    const Relationship* after = reread.FindRelationship(c.Source, c.Id);
    const Relationship* before = package.FindRelationship(c.Source, c.Id);
    // A missing relationship comes back as a null pointer, so both must be checked before they are
    // used.
    ASSERT_TRUE(after && before) << c.Source << " " << c.Id;
    EXPECT_EQ(after->Target, c.Target) << c.Source << " " << c.Id;
    EXPECT_EQ(after->External, c.External) << c.Source << " " << c.Id;
    // Only internal targets name parts. For these the text may change but not the part meant:
    // /xl/media/image1.png and ../media/image1.png, seen from xl/drawings/drawing1.xml, both
    // resolve to xl/media/image1.png.
    if (!c.External) {
      EXPECT_EQ(Package::ResolveTarget(c.Source, after->Target),
                Package::ResolveTarget(c.Source, before->Target))
          << c.Source << " " << c.Id;
    }
  }
  // Relationships that are relative already are copied as they came.
  EXPECT_EQ(reread.ReadPart("xl/drawings/_rels/drawing2.xml.rels"), relativeOnly);
  int err = 0;
  zip_t* before = zip_open(in.c_str(), ZIP_RDONLY, &err);
  zip_t* after = zip_open(out.c_str(), ZIP_RDONLY, &err);
  ASSERT_TRUE(before && after);
  zip_stat_t a, b;
  ASSERT_EQ(zip_stat(before, "xl/drawings/_rels/drawing2.xml.rels", 0, &a), 0);
  ASSERT_EQ(zip_stat(after, "xl/drawings/_rels/drawing2.xml.rels", 0, &b), 0);
  EXPECT_EQ(a.comp_size, b.comp_size);
  // Equal bytes alone would not tell a copied entry from one written anew with the same text; the
  // kept modification time does.
  EXPECT_EQ(a.mtime, b.mtime);
  zip_discard(before);
  zip_discard(after);
}

} // namespace
} // namespace tabulon::spreadsheet::io
