// What a saved report shows of each cell's format, read from its package as another
// reader reads it: font (bold, italic, underline, strike, colour), fill, border,
// horizontal alignment and wrap, in one compact text per cell; the merged ranges of each
// sheet; and which stored cells are blank or hold an empty text (the object model shows
// neither). The golden-case dump adds these to its cell lines.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "spreadsheet/io/package.h"
#include "spreadsheet/numfmt/number_format.h"

namespace tabulon::testing {

struct TReportCell {
  /// "blank", "text" (an empty text) or "value" (anything the object model shows).
  std::string Kind;
  /// "{b i color=C00000 fill=FFFF00 border=thin h=center wrap}", empty for no format.
  std::string Format;
  /// The number-format code of the cell's record ("General" when it has none).
  std::string NumberFormat = "General";
};

struct TReportSheet {
  std::string Name;
  std::map<std::pair<int, int>, TReportCell> Cells; // (row, column)
  std::vector<std::string> Merges;
};

namespace report_formats {

inline std::string_view Local(const char* name) {
  const std::string_view n = name;
  const std::size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

inline pugi::xml_node Child(pugi::xml_node parent, std::string_view local) {
  for (pugi::xml_node c : parent.children()) {
    if (c.type() == pugi::node_element && Local(c.name()) == local)
      return c;
  }
  return {};
}

inline std::vector<pugi::xml_node> Elements(pugi::xml_node parent) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c : parent.children()) {
    if (c.type() == pugi::node_element)
      out.push_back(c);
  }
  return out;
}

inline std::string Colour(pugi::xml_node color) {
  if (!color)
    return {};
  if (const char* rgb = color.attribute("rgb").value(); *rgb) {
    const std::string s = rgb;
    return s.size() == 8 ? s.substr(2) : s;
  }
  if (color.attribute("theme"))
    return std::string("theme") + color.attribute("theme").value();
  if (color.attribute("indexed"))
    return std::string("indexed") + color.attribute("indexed").value();
  return {};
}

// A flag element such as <b/> or <b val="1"/>; val="0" switches it off.
inline bool On(pugi::xml_node font, std::string_view local) {
  const pugi::xml_node n = Child(font, local);
  if (!n)
    return false;
  const std::string_view v = n.attribute("val").value();
  return v != "0" && v != "false" && v != "none";
}

inline std::string FontText(pugi::xml_node font) {
  std::string out;
  for (const char* flag : {"b", "i", "u", "strike"}) {
    if (On(font, flag))
      out += std::string(" ") + flag;
  }
  // The default text colour says nothing.
  const std::string colour = Colour(Child(font, "color"));
  if (!colour.empty() && colour != "theme1" && colour != "000000")
    out += " color=" + colour;
  return out;
}

inline std::string FillText(pugi::xml_node fill) {
  const pugi::xml_node pattern = Child(fill, "patternFill");
  if (!pattern)
    return Child(fill, "gradientFill") ? " fill=gradient" : "";
  const std::string type = pattern.attribute("patternType").value();
  if (type.empty() || type == "none" || type == "gray125")
    return {};
  const std::string colour = Colour(Child(pattern, "fgColor"));
  return " fill=" + (type == "solid" ? colour : type + ":" + colour);
}

inline std::string BorderText(pugi::xml_node border) {
  std::string sides[4];
  const char* const names[4] = {"left", "right", "top", "bottom"};
  bool any = false;
  for (int i = 0; i < 4; ++i) {
    sides[i] = Child(border, names[i]).attribute("style").value();
    any = any || !sides[i].empty();
  }
  if (!any)
    return {};
  if (sides[0] == sides[1] && sides[1] == sides[2] && sides[2] == sides[3])
    return " border=" + sides[0];
  std::string out = " border=";
  for (int i = 0; i < 4; ++i)
    out += std::string(i ? "," : "") + names[i][0] + ":" + (sides[i].empty() ? "-" : sides[i]);
  return out;
}

struct TXfText {
  std::string Format;
  std::string NumberFormat;
};

inline std::vector<TXfText> XfTexts(const std::string& stylesXml) {
  pugi::xml_document doc;
  doc.load_string(stylesXml.c_str());
  const pugi::xml_node root = doc.document_element();
  const auto fonts = Elements(Child(root, "fonts"));
  const auto fills = Elements(Child(root, "fills"));
  const auto borders = Elements(Child(root, "borders"));
  auto nth = [](const std::vector<pugi::xml_node>& v, long long i) {
    return i >= 0 && i < static_cast<long long>(v.size()) ? v[static_cast<std::size_t>(i)]
                                                          : pugi::xml_node();
  };
  std::map<long long, std::string> codes;
  for (pugi::xml_node f : Elements(Child(root, "numFmts")))
    codes[f.attribute("numFmtId").as_llong()] = f.attribute("formatCode").value();
  std::vector<TXfText> texts;
  for (pugi::xml_node xf : Elements(Child(root, "cellXfs"))) {
    const long long id = xf.attribute("numFmtId").as_llong();
    std::string code =
        codes.count(id) ? codes[id] : spreadsheet::BuiltinFormatCode(static_cast<int>(id));
    std::string out = FontText(nth(fonts, xf.attribute("fontId").as_llong())) +
                      FillText(nth(fills, xf.attribute("fillId").as_llong())) +
                      BorderText(nth(borders, xf.attribute("borderId").as_llong()));
    const pugi::xml_node align = Child(xf, "alignment");
    const std::string h = align.attribute("horizontal").value();
    if (!h.empty() && h != "general")
      out += " h=" + h;
    if (align.attribute("wrapText").as_bool())
      out += " wrap";
    texts.push_back(
        {out.empty() ? out : "{" + out.substr(1) + "}", code.empty() ? "General" : code});
  }
  return texts;
}

// "B12" -> (12, 2); (0, 0) when it is no reference.
inline std::pair<int, int> CellRef(std::string_view ref) {
  int col = 0, row = 0;
  std::size_t i = 0;
  for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z'; ++i)
    col = col * 26 + (ref[i] - 'A' + 1);
  for (; i < ref.size() && ref[i] >= '0' && ref[i] <= '9'; ++i)
    row = row * 10 + (ref[i] - '0');
  return {row, col};
}

} // namespace report_formats

/// The sheets of a saved .xlsx report in tab order.
inline std::vector<TReportSheet> ReadReportSheets(const std::string& path) {
  namespace rf = report_formats;
  using spreadsheet::io::Package;
  const Package pkg = Package::FromFile(path);
  const std::string main = "xl/workbook.xml";
  const std::vector<rf::TXfText> xfs = pkg.HasPart("xl/styles.xml")
                                           ? rf::XfTexts(pkg.ReadPart("xl/styles.xml"))
                                           : std::vector<rf::TXfText>();
  std::vector<bool> emptyShared;
  if (pkg.HasPart("xl/sharedStrings.xml")) {
    pugi::xml_document sst;
    sst.load_string(pkg.ReadPart("xl/sharedStrings.xml").c_str());
    for (pugi::xml_node si : rf::Elements(sst.document_element()))
      emptyShared.push_back(std::string(si.child_value()).empty() &&
                            si.select_node(".//*[local-name()='t'][text()]") == nullptr);
  }
  pugi::xml_document book;
  book.load_string(pkg.ReadPart(main).c_str());
  std::vector<TReportSheet> out;
  for (pugi::xml_node s : rf::Elements(rf::Child(book.document_element(), "sheets"))) {
    std::string id;
    for (pugi::xml_attribute a : s.attributes()) {
      if (rf::Local(a.name()) == "id")
        id = a.value();
    }
    const auto* rel = pkg.FindRelationship(main, id);
    if (rel == nullptr)
      continue;
    TReportSheet sheet;
    sheet.Name = s.attribute("name").value();
    pugi::xml_document doc;
    doc.load_string(pkg.ReadPart(Package::ResolveTarget(main, rel->Target)).c_str());
    const pugi::xml_node root = doc.document_element();
    int rowNumber = 0;
    for (pugi::xml_node row : rf::Elements(rf::Child(root, "sheetData"))) {
      rowNumber = row.attribute("r") ? row.attribute("r").as_int() : rowNumber + 1;
      int col = 0;
      for (pugi::xml_node c : rf::Elements(row)) {
        col = c.attribute("r") ? rf::CellRef(c.attribute("r").value()).second : col + 1;
        TReportCell cell;
        const std::string type = c.attribute("t").value();
        const pugi::xml_node v = rf::Child(c, "v");
        if (rf::Child(c, "f"))
          cell.Kind = "value";
        else if (type == "inlineStr")
          cell.Kind = c.select_node(".//*[local-name()='t'][text()]") ? "value" : "text";
        else if (!v)
          cell.Kind = "blank";
        else if (type == "s") {
          const int i = v.text().as_int(-1);
          cell.Kind = i >= 0 && i < static_cast<int>(emptyShared.size()) &&
                              emptyShared[static_cast<std::size_t>(i)]
                          ? "text"
                          : "value";
        } else
          cell.Kind = type == "str" && std::string(v.child_value()).empty() ? "text" : "value";
        const long long style = c.attribute("s").as_llong();
        if (style >= 0 && style < static_cast<long long>(xfs.size())) {
          cell.Format = xfs[static_cast<std::size_t>(style)].Format;
          cell.NumberFormat = xfs[static_cast<std::size_t>(style)].NumberFormat;
        }
        sheet.Cells[{rowNumber, col}] = cell;
      }
    }
    for (pugi::xml_node m : rf::Elements(rf::Child(root, "mergeCells")))
      sheet.Merges.push_back(m.attribute("ref").value());
    out.push_back(std::move(sheet));
  }
  return out;
}

} // namespace tabulon::testing
