// DOM loading and saving of package parts with DTDs refused.
#include "spreadsheet/io/xml_part.h"
#include "spreadsheet/io/xml_writer.h"

#include <algorithm>
#include <cstring>

#include "spreadsheet/io/io_error.h"

namespace tabulon::spreadsheet::io {

namespace {

// Keeps <t xml:space="preserve"> </t> and the part's own declaration; the default flags
// would drop both.
constexpr unsigned kLoadFlags = pugi::parse_default | pugi::parse_ws_pcdata_single |
                                pugi::parse_declaration | pugi::parse_doctype;

std::string DoctypeMessage(std::string_view partName, std::size_t line) {
  return std::string(partName) + ": line " + std::to_string(line) +
         ": document type declarations are not allowed";
}

// UTF-16 parts hide "<!DOCTYPE" from a byte search; the DOM check after parsing still
// catches them.
bool IsUtf16(std::string_view bytes) {
  return bytes.size() >= 2 &&
         ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
}

} // namespace

std::size_t LineOfOffset(std::string_view bytes, std::size_t offset) {
  offset = std::min(offset, bytes.size());
  return 1 + static_cast<std::size_t>(std::count(bytes.begin(), bytes.begin() + offset, '\n'));
}

void RejectDoctype(std::string_view partName, std::string_view bytes) {
  std::size_t pos = bytes.find("<!DOCTYPE");
  if (pos != std::string_view::npos) {
    throw FileError(DoctypeMessage(partName, LineOfOffset(bytes, pos)));
  }
}

void LoadXmlPart(pugi::xml_document& doc, std::string_view partName, std::string_view bytes) {
  if (!IsUtf16(bytes)) {
    RejectDoctype(partName, bytes);
  }
  pugi::xml_parse_result result = doc.load_buffer(bytes.data(), bytes.size(), kLoadFlags);
  if (!result) {
    std::size_t offset = result.offset < 0 ? 0 : static_cast<std::size_t>(result.offset);
    throw FileError(std::string(partName) + ": line " +
                    std::to_string(IsUtf16(bytes) ? 1 : LineOfOffset(bytes, offset)) + ": " +
                    result.description());
  }
  for (pugi::xml_node node : doc.children()) {
    if (node.type() == pugi::node_doctype) {
      throw FileError(DoctypeMessage(partName, 1));
    }
  }
  if (!doc.document_element()) {
    throw FileError(std::string(partName) + ": line 1: no root element");
  }
}

std::string SaveXmlPart(const pugi::xml_document& doc) {
  struct Writer : pugi::xml_writer {
    std::string Out;
    void write(const void* data, size_t size) override {
      Out.append(static_cast<const char*>(data), size);
    }
  } writer;
  bool hasDeclaration = doc.first_child().type() == pugi::node_declaration;
  unsigned flags = pugi::format_raw | pugi::format_no_declaration;
  if (!hasDeclaration) {
    writer.Out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
  }
  doc.save(writer, "", flags, pugi::encoding_utf8);
  MakeXmlSafe(writer.Out);
  return std::move(writer.Out);
}

std::string_view LocalName(const char* qualifiedName) {
  const char* colon = std::strchr(qualifiedName, ':');
  return colon ? std::string_view(colon + 1) : std::string_view(qualifiedName);
}

std::string PrefixOf(const char* qualifiedName) {
  const char* colon = std::strchr(qualifiedName, ':');
  return colon ? std::string(qualifiedName, colon + 1) : std::string();
}

pugi::xml_node ChildByLocalName(pugi::xml_node parent, std::string_view localName) {
  for (pugi::xml_node child : parent.children()) {
    if (child.type() == pugi::node_element && LocalName(child.name()) == localName) {
      return child;
    }
  }
  return {};
}

} // namespace tabulon::spreadsheet::io
