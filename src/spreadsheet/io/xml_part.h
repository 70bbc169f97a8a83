// Loading and saving the XML parts of a package as DOMs, with the checks outside input
// needs: a document type declaration is refused (no DTD, no entity of its own), and an
// error names the part and the line where parsing stopped.
#pragma once

#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace tabulon::spreadsheet::io {

/// Parses one part. Raises FileError "<part>: line N: <what is wrong>"; a DTD gives
/// "<part>: line N: document type declarations are not allowed".
void LoadXmlPart(pugi::xml_document& doc, std::string_view partName, std::string_view bytes);
/// The part's text as pugixml writes it without re-indenting, with its own declaration.
std::string SaveXmlPart(const pugi::xml_document& doc);
/// Raises the DTD error when the bytes hold "<!DOCTYPE" (before any parser sees them).
void RejectDoctype(std::string_view partName, std::string_view bytes);
/// The 1-based line of a byte offset.
std::size_t LineOfOffset(std::string_view bytes, std::size_t offset);

/// An element's name without its namespace prefix ("x:row" -> "row").
std::string_view LocalName(const char* qualifiedName);
/// The first child element with that local name, or an empty node.
pugi::xml_node ChildByLocalName(pugi::xml_node parent, std::string_view localName);
/// The prefix of a qualified name with its colon ("x:" of "x:row"), empty when none.
std::string PrefixOf(const char* qualifiedName);

} // namespace tabulon::spreadsheet::io
