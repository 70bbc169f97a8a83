// The portable form of a cell format: one formatting record (xf) of a package's styles
// part with its font, fill and border written inside it instead of referred to by index,
// prefix-free and with sorted attributes, so that equal formats of two packages read the
// same and a workbook without the part can carry the format to another.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include <pugixml.hpp>

namespace tabulon::spreadsheet::io {

/// The portable form of the cellXfs record `xf` of the styles part whose root element is
/// `styles`; empty when the part has no such record. The number format stays out (the
/// model holds it); the named cell style (xfId) stays in, so that a format finds its own
/// record again, and is dropped where the format is added to another part.
std::string PortableXf(pugi::xml_node styles, std::int32_t xf);

/// Adds portable formats to a styles part: each becomes a new cellXfs record whose font,
/// fill and border join the part's tables, an entry equal to one there taking its index.
class PortableXfWriter {
public:
  /// `prefix` is the namespace prefix of the part's elements ("" or "x:").
  PortableXfWriter(pugi::xml_node styles, std::string prefix);
  /// Appends the record to `cellXfs` with the number format `numFmtId`.
  pugi::xml_node Append(pugi::xml_node cellXfs, const std::string& portable, std::int64_t numFmtId);

private:
  struct Table {
    pugi::xml_node Node;
    std::unordered_map<std::string, std::uint32_t> Index;
    std::uint32_t Count = 0;
  };
  std::uint32_t IndexOf(const char* table, pugi::xml_node entry);

  pugi::xml_node FStyles;
  std::string FPrefix;
  std::unordered_map<std::string, Table> FTables;
};

} // namespace tabulon::spreadsheet::io
