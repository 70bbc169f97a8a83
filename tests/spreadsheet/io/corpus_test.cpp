// Hostile and real workbook files: generated zip bombs, escaping entry names, entity
// bombs and damaged packages fail cleanly or open harmlessly; a save that fails leaves
// the destination as it was; and every workbook package of the shared corpus either
// survives open, save and reopen with the same model (and, where openpyxl is installed,
// the same cell values and formulas as openpyxl reads them) or fails with the error its
// row in corpus_expectations.tsv names.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "spreadsheet/io/io_error.h"
#include "spreadsheet/io/io_test_util.h"
#include "spreadsheet/io/package.h"
#include "spreadsheet/io/workbook_dump.h"
#include "spreadsheet/io/workbook_io.h"
#include "support/corpus.h"

namespace tabulon::spreadsheet::io {
namespace {

namespace fs = std::filesystem;
using test::Fixture;
using test::HaveOpenpyxl;
using test::OpenError;
using test::Quote;
using test::TempDir;

// Lists files and folders alike, relative to the folder. Directory iteration has no defined order,
// so the names are sorted to make two listings comparable with ==.
std::vector<std::string> FolderListing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Overwrites the uncompressed size a zip declares for `entry`, in its local header and
// in the central directory, so that the directory lies about what the entry inflates to.
void DeclareSize(std::string& zip, const std::string& entry, std::uint32_t size) {
  // Writes the size as four bytes, lowest first, over what is there: 100 becomes 64 00 00 00. The
  // zip keeps its length, so no offset in it moves.
  auto put = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) {
      zip[at + static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
    }
  };
  // Looks at each "PK" and acts only on the two header signatures with the wanted name behind
  // them. In a local header the uncompressed size sits at byte 22 and the name at 30; in a central
  // directory record they sit at 24 and 46. The name is compared over the length of `entry` only,
  // so a longer name that starts with it would match too.
  for (std::size_t pos = 0; (pos = zip.find("PK", pos)) != std::string::npos; pos += 2) {
    if (zip.compare(pos, 4, "PK\x03\x04") == 0 && zip.compare(pos + 30, entry.size(), entry) == 0) {
      put(pos + 22);
    } else if (zip.compare(pos, 4, "PK\x01\x02") == 0 &&
               zip.compare(pos + 46, entry.size(), entry) == 0) {
      put(pos + 24);
    }
  }
}

// The archive is built on disk and removed again, so the test's folder holds no trace of it and
// the same name can serve the next call.
std::string ZipBytes(const TempDir& dir,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string path = dir.File("build.zip");
  test::WriteZip(path, entries);
  std::string bytes = test::ReadFileBytes(path);
  fs::remove(path);
  return bytes;
}

// Takes the entries by value, so the caller's list stays as it was and one base package can serve
// many cases. A part that exists is replaced in its place, which keeps the order of entries; a new
// one goes to the end.
std::vector<std::pair<std::string, std::string>>
WithPart(std::vector<std::pair<std::string, std::string>> entries, const std::string& name,
         const std::string& bytes) {
  for (auto& [n, b] : entries) {
    if (n == name) {
      b = bytes;
      return entries;
    }
  }
  entries.emplace_back(name, bytes);
  return entries;
}

// Each level refers ten times to the one below, so lol1 stands for 10 copies of "lol" and lol9 for
// 10^9, about 3 GB of text from a declaration of under a kilobyte. The parts that use it are
// expected to fail at the declaration, before any expansion.
const char kLaughs[] =
    "<!DOCTYPE lolz [<!ENTITY lol \"lol\">"
    "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
    "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
    "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
    "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
    "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
    "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
    "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
    "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
    "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">]>";

// Writes the byte order mark FF FE and then a zero after each character, so "<" becomes 3C 00.
// This is correct UTF-16 for ASCII input only.
std::string Utf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST(IoCorpusHostileTest, BombsFailOnTheirLimitBeforeInflatingFully) {
  TempDir dir;
  const std::string sheetPart = "xl/worksheets/sheet1.xml";
  // 64 MB of blanks inside a sheet deflate to about 64 KB.
  std::string blanks = "<worksheet>" + std::string(64u << 20, ' ') + "</worksheet>";
  std::string bomb = ZipBytes(dir, test::MinimalPackage(blanks));
  blanks = {};
  // Same compressed data as the bomb; only the declared size differs, in both places where the zip
  // states it.
  std::string liar = bomb;
  DeclareSize(liar, sheetPart, 100);

  // The 10001 added entries pass the limit of 10000 by themselves, however many parts the minimal
  // package has.
  std::vector<std::pair<std::string, std::string>> many = test::MinimalPackage("<worksheet/>");
  for (int i = 0; i < 10001; ++i) {
    many.emplace_back("xl/media/m" + std::to_string(i) + ".bin", "x");
  }
  std::string manyBytes = ZipBytes(dir, many);

  struct Case {
    const char* Name;
    const std::string* Bytes;
    std::string Expected; // after "<path>" when it starts with ':', else whole
  };
  // 64 MB from about 64 KB is a ratio near 1000, ten times the limit of 100, so the first two
  // cases stop at the ratio. Those errors name the part being inflated, while the entry count
  // concerns the whole package and so names the file.
  const Case cases[] = {
      {"bomb", &bomb,
       sheetPart + ": inflate ratio exceeds the limit of 100 (raise it with "
                   "PackageLimits::MaxInflateRatio)"},
      // The directory claims 100 bytes: the inflated bytes are counted, not the claim.
      {"liar", &liar,
       sheetPart + ": inflate ratio exceeds the limit of 100 (raise it with "
                   "PackageLimits::MaxInflateRatio)"},
      {"many", &manyBytes,
       ": entry count exceeds the limit of 10000 (raise it with PackageLimits::MaxEntries)"},
  };
  for (const Case& c : cases) {
    std::string path = dir.File(std::string(c.Name) + ".xlsx");
    test::WriteFileBytes(path, *c.Bytes);
    std::string expected = c.Expected[0] == ':' ? path + c.Expected : c.Expected;
    EXPECT_EQ(OpenError(path), expected) << c.Name;
  }
  // With the ratio raised, the lying directory is found out by the inflater's own checks
  // or the entry-size limit, never believed.
  PackageLimits roomy;
  // A ratio limit of 2^30 is out of reach here, which leaves the entry size as the limit that can
  // trip: 16 << 20 is the 16777216 in the message, a quarter of what the sheet inflates to.
  roomy.MaxInflateRatio = 1u << 30;
  roomy.MaxEntrySize = 16u << 20;
  test::WriteFileBytes(dir.File("liar.xlsx"), liar);
  EXPECT_EQ(OpenError(dir.File("liar.xlsx"), roomy),
            sheetPart + ": uncompressed size exceeds the limit of 16777216 bytes (raise it with "
                        "PackageLimits::MaxEntrySize)");
}

// Entry names are keys inside the package: names that would climb out of a folder or
// start at the root open and save like any other part, and nothing is created outside
// the destination.
TEST(IoCorpusHostileTest, EscapingEntryNamesStayInsideThePackage) {
  TempDir dir;
  // Two levels deep on purpose: "../../" climbed from a/b would land in the test's own folder,
  // where the listing below would show it.
  fs::create_directories(dir.Path() / "a" / "b");
  const std::string inner = (dir.Path() / "a" / "b").string();
  // Carries the name of this run's temporary folder, so that a file left elsewhere by something
  // else is not mistaken for one of these.
  const std::string escape = "tabulon-corpus-escape-" + dir.Path().filename().string();
  // Covers relative climbs, an absolute path, backslashes, a drive letter and a climb that starts
  // inside xl. The suffixes tell which form got out if a file does turn up; the first two share
  // the bare name.
  const std::string names[] = {
      "../../" + escape,         "../../../../../../../../../../tmp/" + escape,
      "/tmp/" + escape + ".abs", "..\\..\\" + escape + ".win",
      "C:/" + escape + ".drive", "xl/../../" + escape + ".mid",
  };
  auto entries = test::MinimalPackage("<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>7</v></c>"
                                      "</row></sheetData></worksheet>");
  for (const std::string& name : names) {
    entries.emplace_back(name, "evil");
  }
  const std::string in = inner + "/in.xlsx";
  test::WriteZip(in, entries);
  auto book = OpenWorkbook(in);
  // The odd names must not disturb the ordinary content: A1, which is {1, 1} in the model's
  // one-based coordinates, still reads 7.
  EXPECT_DOUBLE_EQ(book->Sheet(0).StoredValue(*book->Sheet(0).FindCell({1, 1})).GetNumber(), 7);
  const std::string out = inner + "/out.xlsx";
  SaveWorkbook(*book, out, 51);
  auto reread = OpenWorkbook(out);
  EXPECT_EQ(test::DumpWorkbook(*reread), test::DumpWorkbook(*book));

  // The listing has to match exactly: two folders and the two workbooks, so any extra file or
  // folder under the test's directory fails here.
  EXPECT_EQ(FolderListing(dir.Path()),
            (std::vector<std::string>{"a", "a/b", "a/b/in.xlsx", "a/b/out.xlsx"}));
  // The listing above cannot see targets outside the temporary folder, so each bare name and
  // suffix is looked up in the places a resolved path could lead to: /tmp, the temporary
  // directory, the working directory and the root.
  for (const fs::path& outside :
       {fs::path("/tmp"), fs::temp_directory_path(), fs::current_path(), fs::path("/")}) {
    for (const char* suffix : {"", ".abs", ".win", ".drive", ".mid"}) {
      EXPECT_FALSE(fs::exists(outside / (escape + suffix))) << outside / (escape + suffix);
    }
  }
  // The parts themselves travel through the save unchanged, under their own names.
  Package saved = Package::FromFile(out);
  // Applies the normal form of part names before asking: backslashes become slashes and leading
  // slashes go, so "/tmp/x.abs" is looked up as "tmp/x.abs". The ".." steps are kept as plain
  // text.
  for (const std::string& name : names) {
    std::string part = name;
    std::replace(part.begin(), part.end(), '\\', '/');
    part.erase(0, part.find_first_not_of('/'));
    EXPECT_TRUE(saved.HasPart(part)) << name;
  }
}

TEST(IoCorpusHostileTest, EntityBombsAndDamagedPartsNameThePartAndLine) {
  TempDir dir;
  const auto base = test::MinimalPackage("<worksheet><sheetData/></worksheet>");
  const std::string sheet = "xl/worksheets/sheet1.xml";
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  std::string sharedStrings =
      decl + kLaughs +
      "\n<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<si><t>&lol9;</t></si></sst>";
  // Adding the part is not enough; the loop below also adds the relationship that ties it to the
  // workbook. The insert needs the closing tag to be present, since inserting at npos throws
  // std::out_of_range.
  auto withStrings = WithPart(base, "xl/sharedStrings.xml", sharedStrings);
  for (auto& [name, bytes] : withStrings) {
    if (name == "xl/_rels/workbook.xml.rels") {
      bytes.insert(
          bytes.find("</Relationships>"),
          "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/"
          "officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>");
    }
  }
  const std::string types = base[0].second;
  const std::string utf16Sheet = Utf16Le(
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + std::string(kLaughs) +
      "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&lol9;</t></is></c>"
      "</row></sheetData></worksheet>");

  struct Case {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Entries;
    std::string Expected;
  };
  const Case cases[] = {
      {"sheet bomb",
       WithPart(base, sheet,
                decl + "\n" + kLaughs +
                    "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" "
                    "t=\"inlineStr\"><is><t>&lol9;</t></is></c></row></sheetData></worksheet>"),
       sheet + ": line 3: document type declarations are not allowed"},
      {"shared strings bomb", withStrings,
       "xl/sharedStrings.xml: line 2: document type declarations are not allowed"},
      {"content types bomb",
       WithPart(base, "[Content_Types].xml",
                types.substr(0, types.find('\n') + 1) + kLaughs +
                    types.substr(types.find('\n') + 1)),
       "[Content_Types].xml: line 2: document type declarations are not allowed"},
      {"workbook external entity",
       WithPart(base, "xl/workbook.xml",
                decl + "<!DOCTYPE w [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
                       "<workbook><sheets><sheet name=\"&x;\" sheetId=\"1\"/></sheets></workbook>"),
       "xl/workbook.xml: line 2: document type declarations are not allowed"},
      {"utf-16 sheet bomb", WithPart(base, sheet, utf16Sheet),
       sheet + ": line 1: UTF-16 worksheets are not supported"},
      {"utf-16 workbook entity",
       WithPart(
           base, "xl/workbook.xml",
           Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + std::string(kLaughs) +
                   "<workbook><sheets><sheet name=\"&lol9;\" sheetId=\"1\"/></sheets></workbook>")),
       "xl/workbook.xml: line 1: document type declarations are not allowed"},
      {"truncated sheet",
       WithPart(base, sheet,
                decl + "<worksheet><sheetData>\n<row r=\"1\"><c r=\"A1\"><v>1</v></c>\n<row"),
       sheet + ": line 4: unclosed token"},
      {"truncated workbook",
       WithPart(base, "xl/workbook.xml", decl + "<workbook>\n<sheets><sheet name=\"S\" "),
       "xl/workbook.xml: line 3: Error parsing start element tag"},
  };
  for (const Case& c : cases) {
    std::string path = dir.File("case.xlsx");
    test::WriteZip(path, c.Entries);
    EXPECT_EQ(OpenError(path), c.Expected) << c.Name;
  }

  // Damage to the zip itself: a file cut short, and a deflate stream with bytes flipped.
  std::string good = ZipBytes(dir, WithPart(base, sheet,
                                            "<worksheet><sheetData>" + std::string(5000, ' ') +
                                                "<row r=\"1\"/>" + "</sheetData></worksheet>"));
  const std::string truncated = dir.File("truncated.xlsx");
  // A zip keeps its directory at the end, so half the file has entries but nothing that lists
  // them, and the error names the file instead of a part.
  test::WriteFileBytes(truncated, good.substr(0, good.size() / 2));
  EXPECT_EQ(OpenError(truncated), truncated + ": broken zip file: Not a zip archive");

  std::string flipped = good;
  // Walks the local headers until the one whose name, at byte 30, is the sheet's. The empty
  // std::string only turns the literal into a string object.
  std::size_t header = flipped.find("PK\x03\x04" + std::string(), 0);
  while (header != std::string::npos && flipped.compare(header + 30, sheet.size(), sheet) != 0) {
    header = flipped.find("PK\x03\x04", header + 4);
  }
  ASSERT_NE(header, std::string::npos);
  // The compressed data follows the 30-byte header and the name. This holds while the local header
  // has no extra field, which would lie in between.
  std::size_t data = header + 30 + sheet.size();
  // Inverts ten bytes of the stream, from the third to the twelfth. Inverting changes every bit,
  // so each of these bytes is certain to differ from before.
  for (std::size_t i = 2; i < 12; ++i) {
    flipped[data + i] = static_cast<char>(~flipped[data + i]);
  }
  const std::string corrupt = dir.File("corrupt.xlsx");
  test::WriteFileBytes(corrupt, flipped);
  // Checks the start of the message only, since the rest is the detail of the failed read; the
  // whole text is printed if the check fails.
  EXPECT_EQ(OpenError(corrupt).rfind(sheet + ": cannot be read: ", 0), 0u) << OpenError(corrupt);
}

TEST(IoCorpusHostileTest, DuplicatePartNamesAreRefusedWithoutRegardToCase) {
  TempDir dir;
  auto base = test::MinimalPackage("<worksheet/>");
  struct Case {
    const char* Other; // a second entry beside "xl/workbook.xml"
    const char* Reported;
  };
  // The reported name is the second entry's, after its slashes are brought into normal form but
  // with its own capitals: "XL/WORKBOOK.XML" stays in capitals, while "/xl/workbook.xml" loses its
  // leading slash.
  const Case cases[] = {
      {"XL/WORKBOOK.XML", "XL/WORKBOOK.XML"},
      {"xl\\workbook.xml", "xl/workbook.xml"},
      {"/xl/workbook.xml", "xl/workbook.xml"},
      {"xl/workbook.xml", "xl/workbook.xml"}, // the same bytes twice
  };
  for (const Case& c : cases) {
    auto entries = base;
    // libzip refuses to write one name twice, so the copy is written under a stand-in
    // name of the same length and renamed in the bytes.
    std::string standIn(std::strlen(c.Other), 'q');
    entries.emplace_back(standIn, "<workbook/>");
    std::string bytes = ZipBytes(dir, entries);
    // The name occurs in the local header and again in the central directory, and both are
    // replaced. Equal length keeps the stored name lengths and offsets valid: "/xl/workbook.xml"
    // has 16 characters, so its copy was written as sixteen q's. The search can resume at the same
    // position because the new name holds no q.
    for (std::size_t pos = 0; (pos = bytes.find(standIn, pos)) != std::string::npos;) {
      bytes.replace(pos, standIn.size(), c.Other);
    }
    std::string path = dir.File("dup.xlsx");
    test::WriteFileBytes(path, bytes);
    EXPECT_EQ(OpenError(path), path + ": duplicate part name " + c.Reported) << c.Other;
  }
  // Case beyond ASCII counts as well: "É" and "é" name one part.
  auto accented = base;
  // These two names differ in their bytes, C3 89 against C3 A9, so the archive can be written
  // directly without renaming.
  accented.emplace_back("xl/media/\xC3\x89t\xC3\xA9.bin", "1");
  accented.emplace_back("xl/media/\xC3\xA9t\xC3\xA9.bin", "2");
  std::string path = dir.File("accented.xlsx");
  test::WriteZip(path, accented);
  EXPECT_EQ(OpenError(path), path + ": duplicate part name xl/media/\xC3\xA9t\xC3\xA9.bin");
}

// Lowers the largest file this process may write, for as long as it lives; root is held
// to it too, so it fails a write where permissions would not.
class FileSizeLimit {
public:
  // The signal is ignored before the limit drops, because a write past the limit raises SIGXFSZ,
  // which by default ends the process; ignored, the write fails with EFBIG, "File too large". Only
  // the soft limit is lowered, so the destructor can raise it again without privileges. Both
  // settings hold for the whole process, not just for the calling thread.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &FSaved);
    FOldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = FSaved;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Undoes the constructor in reverse: the limit goes up first, so there is no moment when the low
  // limit meets the default signal action.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FSaved);
    signal(SIGXFSZ, FOldHandler);
  }
  // A copy would restore the saved settings a second time, possibly in the middle of another
  // object's life.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
  rlimit FSaved{};
  sighandler_t FOldHandler;
};

TEST(IoCorpusSaveTest, FailedSaveLeavesTheDestinationAsItWas) {
  TempDir dir;
  const std::string older = "an older file";
  test::WriteFileBytes(dir.File("plain.txt"), older);
  test::WriteFileBytes(dir.File("old.xlsx"), older);
  // A folder stands where the workbook should go, with a file in it, so the listing also shows
  // whether its content survives.
  fs::create_directory(dir.Path() / "taken.xlsx");
  test::WriteFileBytes(dir.File("taken.xlsx/inside.txt"), older);
  // Taken once before any attempt. Comparing with it after each failure catches a lost file as
  // well as a temporary one left behind by the save.
  const std::vector<std::string> listing = FolderListing(dir.Path());

  auto fromFile = OpenWorkbook(Fixture("poi/49156.xlsx"));
  auto fresh = NewBlankWorkbook("Book1");
  // Gives the new package enough content to pass the 4096-byte limit while it is written, and a
  // row count to check at the end.
  for (int r = 1; r <= 2000; ++r) {
    fresh->Sheet(0).SetNumber({r, 1}, r * 1.5);
  }
  struct Case {
    const char* Name;
    model::Workbook* Book;
    std::string Path;
    bool LimitFileSize;
    std::string Expected;
  };
  // Expected is compared as a prefix, so the last case leaves the system's reason open, while the
  // others spell it out.
  const Case cases[] = {
      {"parent is a file", fromFile.get(), dir.File("plain.txt") + "/out.xlsx", false,
       dir.File("plain.txt") + "/out.xlsx: cannot be written: Not a directory"},
      {"destination is a folder", fromFile.get(), dir.File("taken.xlsx"), false,
       dir.File("taken.xlsx") + ": cannot be written: Is a directory"},
      // The copy of the original package fails half-way.
      {"disk full while copying", fromFile.get(), dir.File("old.xlsx"), true,
       dir.File("old.xlsx") + ": cannot be written: File too large"},
      // A new package fails while the zip is being written.
      {"disk full while zipping", fresh.get(), dir.File("old.xlsx"), true,
       dir.File("old.xlsx") + ": cannot be written: "},
  };
  for (const Case& c : cases) {
    std::string message = "(no error)";
    {
      // The limit lives only in this inner block. It is gone before the checks below, so they and
      // any output of the test run are not held to 4096 bytes. The optional lets a case go without
      // it and builds the object in place, as it cannot be copied.
      std::optional<FileSizeLimit> limit;
      if (c.LimitFileSize) {
        limit.emplace(4096);
      }
      try {
        SaveWorkbook(*c.Book, c.Path, 51);
      } catch (const FileError& e) {
        message = e.what();
      }
    }
    // "(no error)" matches none of the expected texts, so a save that wrongly succeeds fails here
    // too.
    EXPECT_EQ(message.substr(0, c.Expected.size()), c.Expected) << c.Name;
    EXPECT_EQ(FolderListing(dir.Path()), listing) << c.Name;
    EXPECT_EQ(test::ReadFileBytes(dir.File("old.xlsx")), older) << c.Name;
    EXPECT_EQ(test::ReadFileBytes(dir.File("plain.txt")), older) << c.Name;
  }
  EXPECT_EQ(fromFile->Path(), Fixture("poi/49156.xlsx"))
      << "a failed save must not rename the book";
  // The same save without the limit replaces the older file whole.
  SaveWorkbook(*fresh, dir.File("old.xlsx"), 51);
  EXPECT_EQ(OpenWorkbook(dir.File("old.xlsx"))->Sheet(0).RowCount(), 2000);
}

// ---- The corpus -------------------------------------------------------------------

const fs::path kCorpus = tabulon::testing::CorpusDir();

struct Expectation {
  std::string Stage;   // open, save, reopen, openpyxl
  std::string Message; // the message, or a stable start of it
  std::string Reason;
};

// Maps a path relative to the corpus folder to its row. Fields are separated by tabs; rows with
// fewer than three are passed over, the reason is optional, and a later row for the same path
// replaces an earlier one. If the file cannot be opened the map is empty, and each failure then
// counts as unlisted.
std::map<std::string, Expectation> LoadExpectations() {
  std::map<std::string, Expectation> out;
  std::ifstream in(std::string(TABULON_SOURCE_DIR) +
                   "/tests/spreadsheet/io/corpus_expectations.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    std::vector<std::string> fields;
    std::istringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t')) {
      fields.push_back(field);
    }
    if (fields.size() >= 3) {
      out[fields[0]] = {fields[1], fields[2], fields.size() > 3 ? fields[3] : ""};
    }
  }
  return out;
}

// Returns paths relative to the corpus folder, the same form the expectation rows use as their
// key. Sorting makes the order, and with it the numbers of the saved copies, the same from run to
// run.
std::vector<std::string> CorpusWorkbooks() {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(kCorpus)) {
    std::string ext = entry.path().extension().string();
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (entry.is_regular_file() &&
        (ext == ".xlsx" || ext == ".xlsm" || ext == ".xltx" || ext == ".xls")) {
      files.push_back(fs::relative(entry.path(), kCorpus).string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Parts the model does not hold but a save must keep: drawings, charts and pivot tables.
std::string KeptParts(const std::string& path) {
  // The set sorts the names, so a save that stores parts in another order still compares equal.
  // Only names are compared; a changed content would not show here.
  std::set<std::string> kept;
  for (const std::string& part : Package::FromFile(path).PartNames()) {
    for (const char* folder : {"xl/drawings/", "xl/charts/", "xl/chartsheets/", "xl/pivotTables/",
                               "xl/pivotCache/", "xl/media/"}) {
      if (part.rfind(folder, 0) == 0) {
        kept.insert(part);
      }
    }
  }
  std::string out;
  for (const std::string& part : kept) {
    out += part + "\n";
  }
  return out;
}

struct Outcome {
  std::string Stage;   // where it failed; empty when it survived
  std::string Message; // the error, the corpus folder left out
  std::string Saved;   // the saved copy when it survived
};

// `stage` is moved on before each step, so whatever throws is reported under the step that was
// running. `n` makes the name of the saved copy unique, which lets several threads share one
// folder.
Outcome RoundTrip(const std::string& relative, const std::string& saveDir, std::size_t n) {
  Outcome outcome;
  const std::string path = (kCorpus / relative).string();
  std::string stage = "open";
  try {
    auto book = OpenWorkbook(path);
    std::string before = test::DumpWorkbook(*book);
    stage = "save";
    // Set before the save is tried, so a failed outcome can carry a path as well; callers go by
    // Stage first. Format 52 is saved as .xlsm and everything else as .xlsx, including workbooks
    // that came from an .xls file.
    outcome.Saved =
        saveDir + "/" + std::to_string(n) + (book->FileFormat() == 52 ? ".xlsm" : ".xlsx");
    SaveWorkbook(*book, outcome.Saved);
    stage = "reopen";
    auto reread = OpenWorkbook(outcome.Saved);
    // The model is compared first and the kept parts only if it agrees. An .xls source is left out
    // of the second check because KeptParts reads its file as a package.
    if (test::DumpWorkbook(*reread) != before) {
      outcome.Stage = "reopen";
      outcome.Message = "model differs after the trip:\n--- before\n" + before + "--- after\n" +
                        test::DumpWorkbook(*reread);
    } else if (fs::path(path).extension() != ".xls" &&
               KeptParts(outcome.Saved) != KeptParts(path)) {
      outcome.Stage = "reopen";
      outcome.Message = "kept parts differ:\n--- before\n" + KeptParts(path) + "--- after\n" +
                        KeptParts(outcome.Saved);
    }
    // Reached without an exception. Stage is empty here if both comparisons agreed, and "reopen"
    // if one did not.
    return outcome;
  } catch (const FileError& e) {
    outcome.Message = e.what();
  } catch (const std::exception& e) {
    // The corpus test looks for this very prefix and fails on it even when the file is listed,
    // since a broken workbook is expected to end in a FileError.
    outcome.Message = std::string("not a file error: ") + e.what();
  }
  outcome.Stage = stage;
  const std::string corpus = kCorpus.string() + "/";
  // Removes each mention of the corpus folder, so that the messages can match the listed rows
  // wherever the corpus lies. Each turn shortens the message, so the loop ends.
  for (std::size_t pos; (pos = outcome.Message.find(corpus)) != std::string::npos;) {
    outcome.Message.erase(pos, corpus.size());
  }
  return outcome;
}

// Values and formulas of every sheet as openpyxl reads them, one file per workbook,
// in a pool of processes of one interpreter run; a workbook openpyxl cannot read gives
// "ERROR <exception>".
const char* const kOpenpyxlCells = R"PY(
import sys, signal, multiprocessing, warnings, datetime
def dump(job):
    path, out = job
    warnings.simplefilter("ignore")
    def expire(*_):
        raise TimeoutError("openpyxl took too long")
    signal.signal(signal.SIGALRM, expire)
    signal.alarm(60)
    lines = []
    try:
        import openpyxl
        wb = openpyxl.load_workbook(path, read_only=True, data_only=False)
        for ws in wb.worksheets:
            lines.append("sheet %s" % ws.title)
            # The declared dimension may be a lie in either direction; read what is there.
            ws.reset_dimensions()
            for row in ws.iter_rows():
                for c in row:
                    v = getattr(c, "value", None)
                    if v is None:
                        continue
                    # "1.0" and "1", an ISO date and its serial number are one value.
                    if isinstance(v, float) and v.is_integer():
                        v = int(v)
                    if isinstance(v, datetime.datetime) and v.time() == datetime.time(0):
                        v = v.date()
                    lines.append("  %s %r" % (c.coordinate, v))
        wb.close()
    except Exception as e:
        lines = ["ERROR %s" % type(e).__name__]
    signal.alarm(0)
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")
if __name__ == "__main__":
    jobs = [l.rstrip("\n").split("\t") for l in open(sys.argv[1])]
    with multiprocessing.Pool(int(sys.argv[2])) as pool:
        pool.map(dump, jobs, chunksize=4)
)PY";

// The first lines where two dumps part, with a little context.
std::string FirstDifference(const std::string& a, const std::string& b) {
  // Compares line by line without lining the texts up again, so one inserted line makes the lines
  // after it differ as well.
  std::istringstream left(a);
  std::istringstream right(b);
  std::string l;
  std::string r;
  std::string out;
  for (int line = 1;; ++line) {
    bool moreLeft = static_cast<bool>(std::getline(left, l));
    bool moreRight = static_cast<bool>(std::getline(right, r));
    if (!moreLeft && !moreRight) {
      return out;
    }
    // The flags are compared along with the text because a side that has ended can look like a
    // blank line: "x" against "x" followed by an empty line differs only in that one of them still
    // had a line.
    if (l != r || moreLeft != moreRight) {
      out += "line " + std::to_string(line) + ":\n  original: " + (moreLeft ? l : "(end)") +
             "\n  saved:    " + (moreRight ? r : "(end)") + "\n";
      // Tested after an entry is added, so the result can run past 600 characters by the rest of
      // that entry but is not cut in the middle of it.
      if (out.size() > 600) {
        return out;
      }
    }
  }
}

TEST(IoCorpusTest, EveryWorkbookSurvivesATripOrFailsAsListed) {
  if (!fs::is_directory(kCorpus)) {
    GTEST_SKIP() << tabulon::testing::HowToGiveCorpus();
  }
  const std::vector<std::string> files = CorpusWorkbooks();
  const std::map<std::string, Expectation> expected = LoadExpectations();
  TempDir dir;
  const auto started = std::chrono::steady_clock::now();
  // Sized before the threads start, so the vector does not move and each thread writes only the
  // elements whose index it drew; no lock is needed.
  std::vector<Outcome> outcomes(files.size());
  std::atomic<std::size_t> next{0};
  // hardware_concurrency may return 0 when the number is unknown. The clamp turns that into 2 and
  // holds a 32-core machine to 8.
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      // next++ hands each index to exactly one thread. A thread stops when it draws one past the
      // end, so the counter finishes above the number of files.
      for (std::size_t i; (i = next++) < files.size();) {
        outcomes[i] = RoundTrip(files[i], dir.Path().string(), i);
      }
    });
  }
  // The threads refer to local variables of this test and must be done before any outcome is read.
  // All checks come after this, on one thread.
  for (std::thread& t : pool) {
    t.join();
  }
  const auto tripped = std::chrono::steady_clock::now();

  std::size_t survived = 0;
  std::map<std::string, std::size_t> failedAt;
  std::vector<std::size_t> compare; // survivors to read with openpyxl
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Outcome& o = outcomes[i];
    auto listed = expected.find(files[i]);
    if (o.Stage.empty()) {
      ++survived;
      compare.push_back(i);
      // A survivor may still be listed under "openpyxl", as that comparison comes later. Any other
      // row for it is out of date, and failing here keeps the table in step with the code.
      if (listed != expected.end() && listed->second.Stage != "openpyxl") {
        ADD_FAILURE() << files[i] << " now survives; remove its row from corpus_expectations.tsv";
      }
      continue;
    }
    ++failedAt[o.Stage];
    EXPECT_EQ(o.Message.rfind("not a file error", 0), std::string::npos)
        << files[i] << ": " << o.Message;
    if (listed == expected.end()) {
      // Printed in the layout of the table, path, stage and message with tabs between, so it can
      // be taken over as a row.
      ADD_FAILURE() << "unlisted failure:\n" << files[i] << "\t" << o.Stage << "\t" << o.Message;
    } else {
      EXPECT_EQ(o.Stage, listed->second.Stage) << files[i];
      // The listed message is matched as a prefix, so a row can stop before a part of the text
      // that varies.
      EXPECT_EQ(o.Message.substr(0, listed->second.Message.size()), listed->second.Message)
          << files[i];
    }
  }
  std::cout << "corpus: " << files.size() << " workbooks, " << survived << " survive the trip";
  for (const auto& [stage, count] : failedAt) {
    std::cout << ", " << count << " fail at " << stage;
  }
  std::cout << " ("
            << std::chrono::duration_cast<std::chrono::milliseconds>(tripped - started).count()
            << " ms)\n";

  // Ends the test here; the checks of the round trips above have already been made.
  if (!HaveOpenpyxl()) {
    GTEST_SKIP() << "/usr/bin/python3 with openpyxl is not installed: cells not compared";
  }
  // Two jobs for each survivor, the original and the saved copy. Both results are placed beside
  // the saved copy, whose name is unique, and nothing is written into the corpus folder.
  std::ofstream jobs(dir.File("jobs.tsv"));
  for (std::size_t i : compare) {
    jobs << (kCorpus / files[i]).string() << "\t" << outcomes[i].Saved << ".orig.txt\n";
    jobs << outcomes[i].Saved << "\t" << outcomes[i].Saved << ".saved.txt\n";
  }
  // Flushes the list to disk before the interpreter opens it.
  jobs.close();
  test::WriteFileBytes(dir.File("cells.py"), kOpenpyxlCells);
  std::string command = "/usr/bin/python3 " + Quote(dir.File("cells.py")) + " " +
                        Quote(dir.File("jobs.tsv")) + " " + std::to_string(threads) + " 2>" +
                        Quote(dir.File("err.txt"));
  const auto readStart = std::chrono::steady_clock::now();
  // A workbook openpyxl cannot read ends up as an "ERROR" line in its result and leaves the exit
  // status at 0. A non-zero status therefore means that the script itself failed, and its error
  // output is shown.
  ASSERT_EQ(std::system(command.c_str()), 0) << test::ReadFileBytes(dir.File("err.txt"));
  const auto readEnd = std::chrono::steady_clock::now();
  std::size_t same = 0;
  for (std::size_t i : compare) {
    std::string original = test::ReadFileBytes(outcomes[i].Saved + ".orig.txt");
    std::string saved = test::ReadFileBytes(outcomes[i].Saved + ".saved.txt");
    auto listed = expected.find(files[i]);
    bool known = listed != expected.end() && listed->second.Stage == "openpyxl";
    // What openpyxl cannot read in the original cannot be compared.
    if (original.rfind("ERROR ", 0) == 0 || (original == saved && !known)) {
      // `same` counts equal texts, which includes pairs where both files gave the same error. An
      // original that could not be read is skipped even if it has a row; a saved copy that fails
      // where the original was readable goes on to the checks below.
      same += original == saved;
      continue;
    }
    // A listed difference has to be there still. If both now read the same, the row is out of date
    // and the test says so.
    if (known) {
      EXPECT_NE(original, saved) << files[i] << " now reads the same; remove its row";
      continue;
    }
    ADD_FAILURE() << "openpyxl reads differently:\n"
                  << files[i] << "\topenpyxl\t\n"
                  << FirstDifference(original, saved);
  }
  std::cout << "openpyxl: " << compare.size() << " compared, " << same << " read the same ("
            << std::chrono::duration_cast<std::chrono::milliseconds>(readEnd - readStart).count()
            << " ms)\n";
}

} // namespace
} // namespace tabulon::spreadsheet::io
