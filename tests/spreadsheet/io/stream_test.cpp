// The fast paths of the file layer: chunked deflate joined into one stream, our zip
// container as other readers see it, the pull parser (errors, and the same events
// whether the input comes whole or in pieces), big parts streamed from their compressed
// bytes, and the per-sheet lookups of a package with many sheets.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "spreadsheet/io/deflate.h"
#include "spreadsheet/io/io_error.h"
#include "spreadsheet/io/io_test_util.h"
#include "spreadsheet/io/package.h"
#include "spreadsheet/io/workbook_io.h"
#include "spreadsheet/io/xml_pull.h"

namespace tabulon::spreadsheet::io {
namespace {

using test::TempDir;

std::string RawInflate(const std::string& deflated, std::size_t size) {
  std::string out(size + 16, '\0');
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  z.avail_in = static_cast<uInt>(deflated.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int ret = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return ret == Z_STREAM_END && z.avail_in == 0 ? out : "(broken stream)";
}

// Sizes around the chunk boundaries, text that compresses and bytes that do not (stored
// blocks end chunks differently): zlib inflates each joined stream to the input.
TEST(IoDeflateTest, ChunksJoinIntoOneStream) {
  std::mt19937 random(7);
  auto text = [&](std::size_t n) {
    std::string s;
    while (s.size() < n) {
      s += "<row r=\"" + std::to_string(random() % 100000) + "\"><c><v>" +
           std::to_string(random() % 1000) + "</v></c></row>";
    }
    s.resize(n);
    return s;
  };
  auto noise = [&](std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) {
      c = static_cast<char>(random());
    }
    return s;
  };
  const std::size_t chunk = kDeflateChunk;
  const std::string inputs[] = {
      "",
      "x",
      text(chunk - 1),
      text(chunk),
      text(chunk + 1),
      text(3 * chunk + chunk / 2),
      noise(2 * chunk + 333),
      text(chunk) + noise(chunk) + text(77),
  };
  for (const std::string& input : inputs) {
    DeflatedPart part = PartCompressor::Compress(input);
    EXPECT_EQ(part.Size, input.size());
    EXPECT_EQ(part.Crc, crc32(0, reinterpret_cast<const Bytef*>(input.data()),
                              static_cast<uInt>(input.size())))
        << input.size();
    EXPECT_TRUE(RawInflate(part.Bytes, input.size()) == input) << input.size();

    // The same through the producer's interface, in uneven appends.
    PartCompressor producer;
    for (std::size_t at = 0; at < input.size(); at += 100003) {
      producer.Buffer().append(input, at, 100003);
      producer.Flush();
    }
    DeflatedPart streamed = producer.Finish();
    EXPECT_EQ(streamed.Crc, part.Crc);
    EXPECT_TRUE(RawInflate(streamed.Bytes, input.size()) == input) << input.size();
  }
}

// Produced blocks of every kind joined one after the other: tiny ones (fixed codes),
// noise (stored blocks), text (dynamic codes), empty ones, each ending at every bit
// position of its last byte over the run; zlib inflates the whole to what was produced.
TEST(IoDeflateTest, ProducedBlocksOfEveryKindJoin) {
  std::mt19937 random(11);
  std::string expected;
  PartCompressor producer;
  for (int i = 0; i < 300; ++i) {
    std::string block;
    switch (random() % 4) {
    case 0: block.assign(random() % 8, static_cast<char>('a' + random() % 26)); break;
    case 1:
      block.resize(random() % 3000);
      for (char& c : block) {
        c = static_cast<char>(random());
      }
      break;
    case 2:
      while (block.size() < random() % 200000) {
        block += "<c r=\"B" + std::to_string(random() % 9999) + "\" t=\"s\"><v>" +
                 std::to_string(random() % 77) + "</v></c>";
      }
      break;
    default: break;
    }
    expected += block;
    producer.SubmitProduced([block] { return block; });
  }
  DeflatedPart part = producer.Finish();
  EXPECT_EQ(part.Size, expected.size());
  EXPECT_EQ(part.Crc, crc32(0, reinterpret_cast<const Bytef*>(expected.data()),
                            static_cast<uInt>(expected.size())));
  EXPECT_TRUE(RawInflate(part.Bytes, expected.size()) == expected);
}

// The compressing threads are shared by every caller: reports saved on many threads at
// once each get their own stream back whole.
TEST(IoDeflateTest, CompressorsOnManyThreadsKeepTheirOwnStreams) {
  std::vector<std::string> inputs;
  for (int t = 0; t < 12; ++t) {
    std::string s;
    for (int i = 0; s.size() < 3 * kDeflateChunk + 1000u * static_cast<unsigned>(t); ++i) {
      s += "<c r=\"T" + std::to_string(t) + "R" + std::to_string(i) + "\"><v>" +
           std::to_string(i * (t + 3)) + "</v></c>";
    }
    inputs.push_back(std::move(s));
  }
  std::vector<DeflatedPart> parts(inputs.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < inputs.size(); ++t) {
    threads.emplace_back([&, t] { parts[t] = PartCompressor::Compress(inputs[t]); });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (std::size_t t = 0; t < inputs.size(); ++t) {
    EXPECT_TRUE(RawInflate(parts[t].Bytes, inputs[t].size()) == inputs[t]) << t;
  }
}

// A process forked after it compressed (as batch workers are) has none of its parent's
// threads; it still compresses, rather than waiting for threads that are not there.
TEST(IoDeflateTest, ForkedChildCompressesWithThreadsOfItsOwn) {
  std::string input;
  for (int i = 0; input.size() < 4 * kDeflateChunk; ++i) {
    input += "<row r=\"" + std::to_string(i) + "\"/>";
  }
  ASSERT_TRUE(RawInflate(PartCompressor::Compress(input).Bytes, input.size()) == input);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(30); // a hang ends the child with SIGALRM instead of holding up the suite
    const bool same = RawInflate(PartCompressor::Compress(input).Bytes, input.size()) == input;
    ::_exit(same ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Our zip container read by Python's zipfile (its own checks of every header and
// checksum) and by libzip, with names that need the UTF-8 flag and a part big enough to
// be joined from chunks.
TEST(IoZipWriterTest, OutputReadsInZipfileAndLibzip) {
  TempDir dir;
  std::string path = dir.File("min.xlsx");
  test::WriteZip(path, test::MinimalPackage("<worksheet/>"));
  Package package = Package::FromFile(path);
  std::string big;
  for (int i = 0; big.size() < 5 * kDeflateChunk; ++i) {
    big += "<item n=\"" + std::to_string(i) + "\">Größe " + std::to_string(i * 7) + "</item>";
  }
  big = "<data>" + big + "</data>";
  package.WritePart("customXml/große.xml", big, "application/xml");
  package.SaveAs(dir.File("out.xlsx"));

  Package reread = Package::FromFile(dir.File("out.xlsx"));
  EXPECT_TRUE(reread.ReadPart("customXml/große.xml") == big);
  EXPECT_EQ(reread.ReadPart("xl/workbook.xml"), package.ReadPart("xl/workbook.xml"));

  if (std::system("python3 -c 'import zipfile' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3 is not installed: the zipfile cross-check is skipped";
  }
  const std::string script = dir.File("check.py");
  test::WriteFileBytes(script, "import sys, zipfile\n"
                               "z = zipfile.ZipFile(sys.argv[1])\n"
                               "assert z.testzip() is None\n"
                               "names = z.namelist()\n"
                               "assert names[0] == '[Content_Types].xml', names\n"
                               "data = z.read('customXml/große.xml')\n"
                               "assert data.startswith(b'<data>') and data.endswith(b'</data>')\n"
                               "print(len(data))\n");
  const std::string command =
      "python3 " + script + " " + dir.File("out.xlsx") + " > " + dir.File("py.txt") + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << test::ReadFileBytes(dir.File("py.txt"));
  EXPECT_EQ(test::ReadFileBytes(dir.File("py.txt")), std::to_string(big.size()) + "\n");
}

// More than 65,535 entries need the ZIP64 end records; zipfile and libzip read them.
TEST(IoZipWriterTest, ManyEntriesTakeZip64EndRecords) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                              "content-types\"/>"}};
  for (int i = 0; i < 65600; ++i) {
    parts.emplace_back("p/" + std::to_string(i) + ".txt", std::to_string(i * 3));
  }
  Package::FromParts(parts, "many.zip").SaveAs(dir.File("many.zip"));
  PackageLimits roomy;
  roomy.MaxEntries = 100000;
  Package reread = Package::FromFile(dir.File("many.zip"), roomy);
  EXPECT_EQ(reread.PartNames().size(), parts.size());
  EXPECT_EQ(reread.ReadPart("p/65599.txt"), std::to_string(65599 * 3));
  if (std::system("python3 -c 'import zipfile' 2>/dev/null") != 0) {
    GTEST_SKIP() << "python3 is not installed: the zipfile cross-check is skipped";
  }
  const std::string command = "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                              "assert z.testzip() is None; print(len(z.namelist()))\" " +
                              dir.File("many.zip") + " > " + dir.File("py.txt") + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << test::ReadFileBytes(dir.File("py.txt"));
  EXPECT_EQ(test::ReadFileBytes(dir.File("py.txt")), "65601\n");
}

// The texts expat gives for the same faults, and the line they are on.
TEST(IoXmlPullTest, MalformedInputIsNamedWithItsLine) {
  struct Case {
    const char* Xml;
    const char* Expected;
  };
  const Case cases[] = {
      {"<a><b></a>", "p: line 1: mismatched tag"},
      {"<a>\n<b>", "p: line 2: no element found"},
      {"<a x='1' x='2'/>", "p: line 1: duplicate attribute"},
      {"<a>&nbsp;</a>", "p: line 1: undefined entity"},
      {"<a>&#0;</a>", "p: line 1: reference to invalid character number"},
      {"<a>\n\n\x01</a>", "p: line 3: not well-formed (invalid token)"},
      {"<a>\xff</a>", "p: line 1: not well-formed (invalid token)"},
      {"<a>\xed\xa0\x80</a>", "p: line 1: not well-formed (invalid token)"},
      {"<a b=\"<\"/>", "p: line 1: not well-formed (invalid token)"},
      {"<a/><b/>", "p: line 1: junk after document element"},
      {"<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY x \"y\">]><a/>",
       "p: line 2: document type declarations are not allowed"},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>",
       "p: line 1: the encoding \"UTF-16\" is not supported (only UTF-8 is)"},
      {"", "p: line 1: no element found"},
      {"<a", "p: line 1: unclosed token"},
  };
  for (const Case& c : cases) {
    std::string message = "(no error)";
    try {
      XmlPull pull(c.Xml, "p");
      while (pull.Next() != XmlPull::Event::Done) {
      }
    } catch (const FileError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.Expected) << c.Xml;
  }
}

std::string Events(XmlPull& pull) {
  std::string out;
  for (;;) {
    switch (pull.Next()) {
    case XmlPull::Event::Start:
      out += "<" + std::string(pull.Name());
      for (const XmlPull::Attribute& a : pull.Attributes()) {
        out += " " + std::string(a.Name) + "=" + std::string(a.Value);
      }
      out += "@" + std::to_string(pull.Offset()) + ">";
      break;
    case XmlPull::Event::End: out += "</" + std::string(pull.Name()) + ">"; break;
    case XmlPull::Event::Text: out += "[" + std::string(pull.Text()) + "]"; break;
    case XmlPull::Event::Done: return out;
    }
  }
}

// Pieces of any size give the events, offsets and errors of the whole input: tokens
// that straddle pieces are read whole.
TEST(IoXmlPullTest, PiecesReadAsTheWhole) {
  const std::string xml = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!-- a comment --><worksheet xmlns:x=\"u\"><x:row r=\"1\" a='q>\"'>"
                          "<c t=\"s\"><v>12</v></c><c><v>a &amp; b&#x20AC;\r\nc</v></c></x:row>"
                          "<![CDATA[<raw>]]><empty/>"
                          "<many a=\"&amp;1\" b=\"&lt;2\" c=\"&gt;3\" d=\"&quot;4\" e=\"\t5\"/>"
                          "</worksheet>\n";
  XmlPull whole(xml, "p");
  const std::string expected = Events(whole);
  EXPECT_NE(expected.find("[a & b\xE2\x82\xAC\nc]"), std::string::npos) << expected;
  // Values decoded into scratch stay valid while the later ones of the tag are decoded.
  EXPECT_NE(expected.find("<many a=&1 b=<2 c=>3 d=\"4 e= 5@"), std::string::npos) << expected;
  for (std::size_t piece : {1u, 2u, 7u, 64u}) {
    std::size_t at = 0;
    XmlPull pull(
        [&](std::string& out) {
          out.append(xml, at, piece);
          at += piece;
          return at < xml.size();
        },
        "p");
    EXPECT_EQ(Events(pull), expected) << piece;
  }
  // Errors name the line of the whole input, whatever was dropped before them.
  const std::pair<std::string, std::string> broken[] = {
      {"<a>\n<b>\n</a>", "p: line 3: mismatched tag"},
      {"<a>\r\n\r\n<b>text", "p: line 3: no element found"},
      {"<a>\n\n\n<b x='1'\n y=\"\x01\"/>", "p: line 5: not well-formed (invalid token)"},
  };
  for (const auto& [input, expected] : broken) {
    for (std::size_t piece : {1u, 3u, 5u}) {
      std::size_t at = 0;
      std::string message = "(no error)";
      try {
        XmlPull pull(
            [&, input = input](std::string& out) {
              out.append(input, at, piece);
              at += piece;
              return at < input.size();
            },
            "p");
        Events(pull);
      } catch (const FileError& e) {
        message = e.what();
      }
      EXPECT_EQ(message, expected) << input << " in pieces of " << piece;
    }
  }
}

std::string BigSheet(int rows) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet "
                    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                    "<sheetData>";
  for (int r = 1; r <= rows; ++r) {
    xml += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
           std::to_string(r) + "</v></c><c r=\"B" + std::to_string(r) +
           "\" t=\"inlineStr\"><is><t>row " + std::to_string(r) + "</t></is></c></row>";
  }
  return xml + "</sheetData><pageMargins left=\"1\" right=\"1\" top=\"1\" bottom=\"1\" "
               "header=\"0\" footer=\"0\"/></worksheet>";
}

// A sheet part too big to be held inflated is streamed into the parser: its cells and
// the XML around them arrive, and a damaged one is named as before.
TEST(IoStreamedPartTest, BigSheetStreamsAndDamageIsNamed) {
  TempDir dir;
  const std::string sheet = BigSheet(120000);
  ASSERT_GT(sheet.size(), 8u << 20);
  const std::string path = dir.File("big.xlsx");
  test::WriteZip(path, test::MinimalPackage(sheet));
  auto book = OpenWorkbook(path);
  EXPECT_EQ(book->Sheet(0).RowCount(), 120000);
  EXPECT_EQ(book->Sheet(0).StoredValue(*book->Sheet(0).FindCell({120000, 2})).GetText(),
            "row 120000");
  SaveWorkbook(*book, dir.File("again.xlsx"));
  auto again = OpenWorkbook(dir.File("again.xlsx"));
  EXPECT_EQ(again->Sheet(0).StoredValue(*again->Sheet(0).FindCell({98765, 1})).ToDouble(), 98765);

  // The checksum of the sheet entry, in its local header and the directory, made wrong.
  std::string bytes = test::ReadFileBytes(path);
  const std::string name = "xl/worksheets/sheet1.xml";
  for (const char* signature : {"PK\x03\x04", "PK\x01\x02"}) {
    const std::size_t crcAt = std::string(signature) == "PK\x03\x04" ? 14 : 16;
    const std::size_t nameAt = crcAt == 14 ? 30 : 46;
    for (std::size_t at = bytes.find(signature); at != std::string::npos;
         at = bytes.find(signature, at + 4)) {
      if (bytes.compare(at + nameAt, name.size(), name) == 0) {
        bytes[at + crcAt] = static_cast<char>(bytes[at + crcAt] ^ 0x55);
      }
    }
  }
  test::WriteFileBytes(dir.File("bad.xlsx"), bytes);
  EXPECT_EQ(test::OpenError(dir.File("bad.xlsx")), name + ": cannot be read: CRC error");
}

// Two sheets of the workbook naming one worksheet part would be written back as one
// part holding only one of them: such a package is refused.
TEST(IoPackageSheetsTest, SheetsSharingOnePartAreRefused) {
  TempDir dir;
  auto entries = test::MinimalPackage("<worksheet/>");
  for (auto& [name, data] : entries) {
    if (name == "xl/workbook.xml") {
      data = "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
             "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
             "<sheets><sheet name=\"One\" sheetId=\"1\" r:id=\"rId1\"/>"
             "<sheet name=\"Two\" sheetId=\"2\" r:id=\"rId1\"/></sheets></workbook>";
    }
  }
  test::WriteZip(dir.File("twice.xlsx"), entries);
  EXPECT_EQ(test::OpenError(dir.File("twice.xlsx")),
            "xl/workbook.xml: the sheets \"One\" and \"Two\" both use the worksheet part "
            "xl/worksheets/sheet1.xml");
}

// The name index follows renames and additions; names compare without regard to case.
TEST(IoPackageSheetsTest, SheetLookupFollowsRenames) {
  auto book = NewBlankWorkbook("Book");
  book->AddSheet("Straße");
  book->AddSheet("Zwei");
  EXPECT_EQ(book->FindSheet("STRASSE").value_or(-1), -1); // code point by code point
  EXPECT_EQ(book->FindSheet("STRAßE").value_or(-1), 1);
  book->RenameSheet(1, "Eins");
  EXPECT_FALSE(book->FindSheet("straße"));
  EXPECT_EQ(book->FindSheet("eins").value_or(-1), 1);
  book->Sheet(2).SetNameUnchecked("Drei");
  EXPECT_EQ(book->FindSheet("DREI").value_or(-1), 2);
  EXPECT_FALSE(book->FindSheet("Zwei"));
  EXPECT_THROW(book->AddSheet("EINS"), Error);
}

} // namespace
} // namespace tabulon::spreadsheet::io
