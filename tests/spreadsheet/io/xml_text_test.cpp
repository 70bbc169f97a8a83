// Every writer of text keeps its part well-formed XML whatever text reached the model:
// characters XML 1.0 cannot hold are written as _xHHHH_ escapes and read back as they
// were; bytes that are no UTF-8 become U+FFFD. Each part is checked by xmllint.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <pugixml.hpp>

#include "spreadsheet/io/io_test_util.h"
#include "spreadsheet/io/package.h"
#include "spreadsheet/io/workbook_io.h"
#include "spreadsheet/io/xml_part.h"
#include "spreadsheet/model/drawing.h"
#include "spreadsheet/model/workbook.h"
#include "spreadsheet/model/worksheet.h"

namespace tabulon::spreadsheet::io {
namespace {

using test::TempDir;

struct Text {
  const char* Written;
  /// What a cell reads back (the cell reader decodes the escapes).
  const char* ReadBack;
  /// What the file holds for a sheet name or a text box, which our reader keeps as
  /// written.
  const char* InFile;
};

// U+FFFE, U+FFFF, a lone surrogate, controls, a literal escape and stray bytes.
const Text kTexts[] = {
    {"a\xEF\xBF\xBE"
     "b",
     "a\xEF\xBF\xBE"
     "b",
     "a_xFFFE_b"},
    {"\xEF\xBF\xBF", "\xEF\xBF\xBF", "_xFFFF_"},
    {"lone \xED\xA0\x80 surrogate", "lone \xED\xA0\x80 surrogate", "lone _xD800_ surrogate"},
    {"ctl\x01\x1F end", "ctl\x01\x1F end", "ctl_x0001__x001F_ end"},
    {"_x0041_ literal", "_x0041_ literal", "_x0041_ literal"},
    {"\xFF\xFE bad \xC3", "\xEF\xBF\xBD\xEF\xBF\xBD bad \xEF\xBF\xBD",
     "\xEF\xBF\xBD\xEF\xBF\xBD bad \xEF\xBF\xBD"},
    {"plain & <ok> \xC3\xA4", "plain & <ok> \xC3\xA4", "plain & <ok> \xC3\xA4"},
};

bool HaveXmllint() {
  return std::system("command -v xmllint >/dev/null 2>&1") == 0;
}

// Every XML part of the package passes xmllint's well-formedness check.
void ExpectWellFormed(const std::string& packagePath, const TempDir& dir) {
  const Package pkg = Package::FromFile(packagePath);
  int checked = 0;
  for (const std::string& part : pkg.PartNames()) {
    if (!part.ends_with(".xml") && !part.ends_with(".rels"))
      continue;
    const std::string file = dir.File("part.xml");
    test::WriteFileBytes(file, pkg.ReadPart(part));
    EXPECT_EQ(std::system(("xmllint --noout '" + file + "' 2>/dev/null").c_str()), 0) << part;
    ++checked;
  }
  EXPECT_GT(checked, 3);
}

TEST(XmlText, EveryWriterOfTextWritesWellFormedParts) {
  if (!HaveXmllint())
    GTEST_SKIP() << "xmllint is not installed";
  TempDir dir;
  for (const Text& t : kTexts) {
    SCOPED_TRACE(t.Written);
    auto book = NewBlankWorkbook("Book1");
    model::Worksheet& sheet = book->Sheet(0);
    sheet.SetNameUnchecked(std::string("S ") + t.Written);
    sheet.SetText({1, 1}, t.Written);
    sheet.SetText({2, 1}, std::string("second ") + t.Written);
    auto box = std::make_shared<model::Shape>();
    box->Id = sheet.NextShapeId();
    box->Name = std::string("Box ") + t.Written;
    box->Text = t.Written;
    box->Width = 100;
    box->Height = 30;
    sheet.Shapes().push_back(box);
    book->Names().push_back({std::string("N") + t.Written, "$A$1", std::nullopt});
    const std::string out = dir.File("text.xlsx");
    SaveWorkbook(*book, out, 51);
    ExpectWellFormed(out, dir);

    auto reread = OpenWorkbook(out);
    model::Worksheet& back = reread->Sheet(0);
    EXPECT_EQ(back.Name(), std::string("S ") + t.InFile);
    ASSERT_NE(back.FindCell({1, 1}), nullptr);
    EXPECT_EQ(back.TextOf(*back.FindCell({1, 1})), t.ReadBack);
    ASSERT_EQ(back.Shapes().size(), 1u);
    EXPECT_EQ(back.Shapes()[0]->Text, t.InFile);
  }
}

// Parts written through a DOM (comments, the workbook part, relationships) pass the same
// rewrite when they are saved.
TEST(XmlText, DomPartsAreMadeSafeWhenSaved) {
  for (const Text& t : kTexts) {
    SCOPED_TRACE(t.Written);
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("comments");
    pugi::xml_node text = root.append_child("t");
    text.append_child(pugi::node_pcdata).set_value(t.Written);
    root.append_attribute("author").set_value(t.Written);
    const std::string saved = SaveXmlPart(doc);
    pugi::xml_document back;
    ASSERT_NO_THROW(LoadXmlPart(back, "xl/comments1.xml", saved)) << saved;
  }
}

} // namespace
} // namespace tabulon::spreadsheet::io
