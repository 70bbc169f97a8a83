// Portable cell formats: written from a styles part, looked up in one, added to one.
#include "spreadsheet/io/xlsx_styles.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "spreadsheet/io/xlsx_file_data.h"
#include "spreadsheet/io/xml_part.h"

namespace tabulon::spreadsheet::io {
namespace {

// The tables an xf refers into, with the attribute that holds the index.
struct Referred {
  const char* Table;
  const char* Entry;
  const char* Attribute;
};
constexpr Referred kReferred[] = {
    {"fonts", "font", "fontId"}, {"fills", "fill", "fillId"}, {"borders", "border", "borderId"}};

// These stay out of a portable xf because they hold positions in the part's own tables, which mean
// nothing in another part. The number format travels in the model, so applyNumberFormat goes too,
// and Append sets it again from the id it is given.
bool LeftOut(std::string_view attribute) {
  static constexpr std::string_view kOwn[] = {"numFmtId", "fontId", "fillId", "borderId",
                                              "applyNumberFormat"};
  return std::find(std::begin(kOwn), std::end(kOwn), attribute) != std::end(kOwn);
}

void Escaped(std::string_view text, std::string& out) {
  for (char c : text) {
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    default: out += c;
    }
  }
}

// Attributes of other namespaces (x14ac:..., xr:uid) name prefixes the other package may
// not declare: they stay behind, as do elements of other namespaces.
bool OwnAttribute(std::string_view name) {
  return name.find(':') == std::string_view::npos;
}

// Attributes are sorted because the portable text serves as a lookup key: elements that differ
// just in attribute order must give the same text. The tag is left without its closing bracket, so
// that the caller can end it as a start tag or as an empty element.
void OpenTag(pugi::xml_node node, bool xf, std::string& out) {
  out += '<';
  out += LocalName(node.name());
  std::vector<std::pair<std::string_view, std::string_view>> attributes;
  for (pugi::xml_attribute a : node.attributes()) {
    if (OwnAttribute(a.name()) && !(xf && LeftOut(a.name())))
      attributes.emplace_back(a.name(), a.value());
  }
  std::sort(attributes.begin(), attributes.end());
  for (const auto& [name, value] : attributes) {
    out += ' ';
    out += name;
    out += "=\"";
    Escaped(value, out);
    out += '"';
  }
}

// Whether a child element belongs in the portable notation: one of the part's own
// namespace, and no extension list (extLst), whose content names namespaces the other
// package may not declare.
bool Carried(pugi::xml_node parent, pugi::xml_node child) {
  return child.type() == pugi::node_element && PrefixOf(child.name()) == PrefixOf(parent.name()) &&
         LocalName(child.name()) != "extLst";
}

// An element in the portable notation.
void Canonical(pugi::xml_node node, std::string& out) {
  OpenTag(node, false, out);
  // The content is gathered first, since the form of the tag depends on what survives the filter:
  // an element whose children are all left out reads the same as one that had none. CDATA becomes
  // escaped text, so both spellings of a text give one key.
  std::string inner;
  for (pugi::xml_node child : node.children()) {
    if (Carried(node, child))
      Canonical(child, inner);
    else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      Escaped(child.value(), inner);
  }
  if (inner.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  out += inner;
  out += "</";
  out += LocalName(node.name());
  out += '>';
}

// Tables are indexed by element, so text between entries does not count: with n = 1 and the
// children text, A, B, the text is skipped, A brings n to 0 and B is returned. A negative n or one
// past the end gives an empty node, which PortableXf tests for.
pugi::xml_node NthElement(pugi::xml_node parent, std::int64_t n) {
  if (n < 0)
    return {};
  for (pugi::xml_node child : parent.children()) {
    if (child.type() == pugi::node_element && n-- == 0)
      return child;
  }
  return {};
}

// A copy of a portable element into the part, its names in the part's prefix.
pugi::xml_node CopyInto(pugi::xml_node parent, pugi::xml_node from, const std::string& prefix) {
  pugi::xml_node to = parent.append_child((prefix + from.name()).c_str());
  for (pugi::xml_attribute a : from.attributes())
    to.append_attribute(a.name()) = a.value();
  for (pugi::xml_node child : from.children()) {
    if (child.type() == pugi::node_element)
      CopyInto(to, child, prefix);
    else if (child.type() == pugi::node_pcdata)
      to.append_child(pugi::node_pcdata).set_value(child.value());
  }
  return to;
}

std::uint32_t ElementCount(pugi::xml_node parent) {
  std::uint32_t n = 0;
  for (pugi::xml_node child : parent.children())
    n += child.type() == pugi::node_element ? 1 : 0;
  return n;
}

void SetCount(pugi::xml_node node, std::uint32_t count) {
  pugi::xml_attribute a = node.attribute("count");
  if (!a)
    a = node.append_attribute("count");
  a = count;
}

} // namespace

std::string PortableXf(pugi::xml_node styles, std::int32_t xf) {
  const pugi::xml_node record = NthElement(ChildByLocalName(styles, "cellXfs"), xf);
  if (!record)
    return {};
  std::string out;
  OpenTag(record, true, out);
  out += '>';
  for (const Referred& r : kReferred) {
    // A record without the attribute reads as index 0, the table's first entry. An index past the
    // table gives no entry, and Append later turns such a gap into index 0.
    const pugi::xml_node entry =
        NthElement(ChildByLocalName(styles, r.Table), record.attribute(r.Attribute).as_llong());
    if (entry)
      Canonical(entry, out);
  }
  for (pugi::xml_node child : record.children()) {
    if (Carried(record, child))
      Canonical(child, out);
  }
  return out + "</xf>";
}

PortableXfWriter::PortableXfWriter(pugi::xml_node styles, std::string prefix)
    : FStyles(styles), FPrefix(std::move(prefix)) {}

std::uint32_t PortableXfWriter::IndexOf(const char* table, pugi::xml_node entry) {
  // A table is indexed on first use and kept up to date by the additions below; entries that other
  // code added to it afterwards would go unnoticed and make the indexes handed out wrong.
  auto [it, fresh] = FTables.try_emplace(table);
  Table& t = it->second;
  if (fresh) {
    t.Node = ChildByLocalName(FStyles, table);
    for (pugi::xml_node e : t.Node.children()) {
      if (e.type() != pugi::node_element)
        continue;
      std::string key;
      Canonical(e, key);
      // Count tracks positions, so it advances for a repeated entry too, while try_emplace keeps
      // the first position: for the entries A, A, B the index holds A at 0 and B at 2, and Count
      // ends at 3.
      t.Index.try_emplace(std::move(key), t.Count++);
    }
  }
  std::string key;
  Canonical(entry, key);
  const auto found = t.Index.find(key);
  if (found != t.Index.end())
    return found->second;
  if (!t.Node) {
    // The part's tables come before cellXfs in the order the format prescribes.
    const pugi::xml_node cellXfs = ChildByLocalName(FStyles, "cellXfs");
    t.Node = cellXfs ? FStyles.insert_child_before((FPrefix + table).c_str(), cellXfs)
                     : FStyles.append_child((FPrefix + table).c_str());
  }
  CopyInto(t.Node, entry, FPrefix);
  // Count is still the position of the entry just copied, so the element's count attribute is one
  // more; the return below hands out that position and moves on.
  SetCount(t.Node, t.Count + 1);
  t.Index.emplace(std::move(key), t.Count);
  return t.Count++;
}

pugi::xml_node PortableXfWriter::Append(pugi::xml_node cellXfs, const std::string& portable,
                                        std::int64_t numFmtId) {
  pugi::xml_document doc;
  doc.load_string(portable.c_str());
  const pugi::xml_node from = doc.document_element();
  pugi::xml_node xf = cellXfs.append_child((FPrefix + "xf").c_str());
  xf.append_attribute("numFmtId") = static_cast<long long>(numFmtId);
  for (const Referred& r : kReferred) {
    const pugi::xml_node entry = from.child(r.Entry);
    xf.append_attribute(r.Attribute) = entry ? IndexOf(r.Table, entry) : 0u;
  }
  // The named cell style is the other file's; here the format stands on the default one.
  xf.append_attribute("xfId") = 0;
  for (pugi::xml_attribute a : from.attributes()) {
    if (std::string_view(a.name()) != "xfId")
      xf.append_attribute(a.name()) = a.value();
  }
  if (numFmtId != 0)
    xf.append_attribute("applyNumberFormat") = 1;
  for (pugi::xml_node child : from.children()) {
    const std::string_view name = child.name();
    // Font, fill and border already went into the tables; what remains, such as alignment or
    // protection, belongs inside the record.
    if (name != "font" && name != "fill" && name != "border")
      CopyInto(xf, child, FPrefix);
  }
  SetCount(cellXfs, ElementCount(cellXfs));
  return xf;
}

std::string WorkbookPackage::PortableFormat(std::int32_t fileXf) {
  if (!HasStyles || fileXf < 0 || static_cast<std::uint32_t>(fileXf) >= FileXfCount)
    return {};
  if (PortableXfs.size() < FileXfCount)
    PortableXfs.resize(FileXfCount);
  auto& slot = PortableXfs[static_cast<std::size_t>(fileXf)];
  // Built on first request and kept. An empty text counts as built as well, since the slot is
  // tested for presence and not for content.
  if (!slot)
    slot = PortableXf(StylesDoc.document_element(), fileXf);
  return *slot;
}

std::int32_t WorkbookPackage::FileXfOf(const std::string& portable) {
  if (!HasStyles)
    return -1;
  if (!PortableIndexBuilt) {
    // Records that read the same go to the lowest index, as try_emplace keeps the first: if 2 and
    // 5 are equal, their text finds 2. The number format is not in the text, so records that
    // differ just in that share an entry.
    for (std::uint32_t i = 0; i < FileXfCount; ++i)
      PortableIndex.try_emplace(PortableFormat(static_cast<std::int32_t>(i)),
                                static_cast<std::int32_t>(i));
    PortableIndexBuilt = true;
  }
  const auto it = PortableIndex.find(portable);
  return it == PortableIndex.end() ? -1 : it->second;
}

} // namespace tabulon::spreadsheet::io
