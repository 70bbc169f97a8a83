// The package parts an .xls workbook becomes before the package reader takes it: the
// styles from the FONT, FORMAT, XF, STYLE and PALETTE records, the workbook part with
// its sheets and defined names, each sheet's layout, validations, conditional formats
// and hyperlinks, the external link parts, and the relationships and content types that
// tie them together. The cells are not written here; they go into the model directly.
#include "spreadsheet/io/xls_package_parts.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "spreadsheet/io/xlsx_internal.h"

namespace tabulon::spreadsheet::io::xls {

namespace {

// Writes the workbook as the XML texts of a spreadsheet package and returns them as pairs of part
// name and content. XlsPackageParts drives the work, gathering relationships and content types
// while it goes through the sheets and external links. StylesXml has to run before SheetXml,
// because it fills book.CellXfOf, through which column formats find their new numbers. Parts refer
// to one another by ids built from the same counters in different functions, so a change to the
// numbering in one place has to be made in the other too.
constexpr const char* kHorizontal[] = {"general", "left",    "center",           "right",
                                       "fill",    "justify", "centerContinuous", "distributed"};
constexpr const char* kVertical[] = {"top", "center", "bottom", "justify", "distributed"};

std::string FontXml(const XlsBook& book, const Font& f) {
  std::string xml;
  xml += "<font>";
  if (f.Bold)
    xml += "<b/>";
  if (f.Italic)
    xml += "<i/>";
  if (f.Strike)
    xml += "<strike/>";
  // Codes 1 and 0x21 give the same single underline and 2 and 0x22 the same double one; other
  // codes give none.
  if (f.Underline == 1 || f.Underline == 0x21)
    xml += "<u/>";
  if (f.Underline == 2 || f.Underline == 0x22)
    xml += "<u val=\"double\"/>";
  if (f.Script == 1)
    xml += "<vertAlign val=\"superscript\"/>";
  if (f.Script == 2)
    xml += "<vertAlign val=\"subscript\"/>";
  xml += "<sz val=\"" + Num(f.Height) + "\"/>";
  // These two colour numbers name no colour of the palette, so the font is written without a
  // colour element and keeps the default.
  if (f.Color != 0x7FFF && f.Color != 64)
    xml += "<color " + book.Color(f.Color) + "/>";
  xml += "<name val=\"" + Attr(f.Name) + "\"/>";
  if (f.Family > 0 && f.Family < 6)
    xml += "<family val=\"" + std::to_string(f.Family) + "\"/>";
  if (f.CharSet != 0)
    xml += "<charset val=\"" + std::to_string(f.CharSet) + "\"/>";
  xml += "</font>";
  return xml;
}

// The fills and borders of the cell formats, each written once and numbered in the order
// first used; the first two fills and the first border are the ones the format requires.
struct StyleLists {
  // The maps and the lists are seeded alike because Intern takes the length of a list as the next
  // id: the first fill of the workbook's own gets 2 and the first border of its own gets 1.
  std::map<std::string, int> FillIds{{"<fill><patternFill patternType=\"none\"/></fill>", 0},
                                     {"<fill><patternFill patternType=\"gray125\"/></fill>", 1}};
  std::vector<std::string> Fills{"<fill><patternFill patternType=\"none\"/></fill>",
                                 "<fill><patternFill patternType=\"gray125\"/></fill>"};
  std::map<std::string, int> BorderIds{
      {"<border><left/><right/><top/><bottom/><diagonal/></border>", 0}};
  std::vector<std::string> Borders{"<border><left/><right/><top/><bottom/><diagonal/></border>"};

  // Returns the position of the text in the list, adding it if it is new. The length offered to
  // emplace is used only when the key was absent, so a second format with the same fill gets the
  // id of the first and the list does not grow.
  static int Intern(std::map<std::string, int>& ids, std::vector<std::string>& list,
                    const std::string& xml) {
    auto [it, added] = ids.emplace(xml, static_cast<int>(list.size()));
    if (added) {
      list.push_back(xml);
    }
    return it->second;
  }
  std::string XfXml(const XlsBook& book, const Xf& x, int xfId);
};

// The result is always a position in book.Fonts: with six fonts, 5 becomes 4, and 9 becomes 8 and
// is then clamped to 5. The list must not be empty, or the upper bound of the clamp would be -1;
// StylesXml sees to that before it calls XfXml.
int FontId(const XlsBook& book, int ifnt) {
  int id = ifnt >= 4 ? ifnt - 1 : ifnt; // the font numbers of XF records skip 4
  return std::clamp(id, 0, static_cast<int>(book.Fonts.size()) - 1);
}

// An <xf> of cellStyleXfs (xfId below 0) or of cellXfs, the latter applying all it has.
std::string StyleLists::XfXml(const XlsBook& book, const Xf& x, int xfId) {
  std::string fill;
  // Pattern 0 and numbers without a name leave the text empty, which selects fill 0, the required
  // empty one, further down.
  if (x.Pattern > 0 && x.Pattern < 19) {
    fill = std::string("<fill><patternFill patternType=\"") + kFillPatterns[x.Pattern] +
           "\"><fgColor " + book.Color(x.PatternFore) + "/><bgColor " + book.Color(x.PatternBack) +
           "/></patternFill></fill>";
  }
  // One side of the border. A style outside 1 to 13 gives the bare element, the form that the
  // seeded border uses for its sides.
  auto side = [&](const char* name, int style, int color) {
    if (style <= 0 || style > 13) {
      return std::string("<") + name + "/>";
    }
    return std::string("<") + name + " style=\"" + kBorderStyles[style] + "\"><color " +
           book.Color(color) + "/></" + name + ">";
  };
  // For a format without any border this builds the same text as the seeded entry, character for
  // character, so Intern returns 0. Changing the spelling in one of the two places would add a
  // second empty border.
  std::string border = "<border>" + side("left", x.BorderLeft, x.ColorLeft) +
                       side("right", x.BorderRight, x.ColorRight) +
                       side("top", x.BorderTop, x.ColorTop) +
                       side("bottom", x.BorderBottom, x.ColorBottom) + "<diagonal/></border>";
  int fillId = fill.empty() ? 0 : Intern(FillIds, Fills, fill);
  int borderId = Intern(BorderIds, Borders, border);
  std::string xml = "<xf numFmtId=\"" + std::to_string(x.Format) + "\" fontId=\"" +
                    std::to_string(FontId(book, x.Font)) + "\" fillId=\"" + std::to_string(fillId) +
                    "\" borderId=\"" + std::to_string(borderId) + "\"";
  // Only cell formats name a parent style. The apply flags say that the cell's own settings count,
  // not those of the style.
  if (xfId >= 0) {
    xml += " xfId=\"" + std::to_string(xfId) +
           "\" applyNumberFormat=\"1\" applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\" "
           "applyAlignment=\"1\" applyProtection=\"1\"";
  }
  xml += ">";
  std::string align;
  if (x.Horizontal > 0)
    align += std::string(" horizontal=\"") + kHorizontal[x.Horizontal] + "\"";
  // Bottom, number 2, is the default of the format and is left out; numbers from 5 up have no name
  // in the table.
  if (x.Vertical != 2 && x.Vertical < 5)
    align += std::string(" vertical=\"") + kVertical[x.Vertical] + "\"";
  if (x.Wrap)
    align += " wrapText=\"1\"";
  if (x.Shrink)
    align += " shrinkToFit=\"1\"";
  if (x.Indent > 0)
    align += " indent=\"" + std::to_string(x.Indent) + "\"";
  // Angles run from 1 to 180, and 255, tested separately below, stands for stacked letters. Other
  // values are dropped and the text stays level.
  if (x.Rotation > 0 && x.Rotation <= 180)
    align += " textRotation=\"" + std::to_string(x.Rotation) + "\"";
  if (x.Rotation == 255)
    align += " textRotation=\"255\"";
  if (!align.empty())
    xml += "<alignment" + align + "/>";
  // Locked and not hidden is the default, so the element is written only for a format that departs
  // from it, and then with both values.
  if (!x.Locked || x.Hidden) {
    xml += std::string("<protection locked=\"") + (x.Locked ? "1" : "0") + "\" hidden=\"" +
           (x.Hidden ? "1" : "0") + "\"/>";
  }
  return xml + "</xf>";
}

// The named styles of the STYLE records whose XFs are style XFs, each name once.
std::string CellStylesXml(const XlsBook& book, const std::vector<int>& styleIndex, int& count) {
  static const char* const kBuiltinStyles[] = {
      "Normal",  "RowLevel_", "ColLevel_",    "Comma",     "Currency",
      "Percent", "Comma [0]", "Currency [0]", "Hyperlink", "Followed Hyperlink"};
  std::string cellStyles;
  count = 0;
  std::set<std::string> styleNames;
  for (const auto& [xf, builtin, level, name] : book.StyleRecords) {
    if (xf < 0 || static_cast<std::size_t>(xf) >= book.Xfs.size() ||
        styleIndex[static_cast<std::size_t>(xf)] < 0) {
      continue;
    }
    // Built-in numbers 0 to 9 take the name from the table, whatever name the record has; all
    // others use the record's own.
    std::string n = builtin >= 0 && builtin < 10 ? kBuiltinStyles[builtin] : name;
    // The outline styles have one style per level, and levels are stored from 0: level 0 of number
    // 1 is named RowLevel_1, while iLevel below keeps the 0.
    if (builtin == 1 || builtin == 2) {
      n += std::to_string(level + 1);
    }
    // insert reports false for a name already present, so the first record with a name wins and
    // later ones are dropped.
    if (n.empty() || !styleNames.insert(n).second) {
      continue;
    }
    cellStyles += "<cellStyle name=\"" + Attr(n) + "\" xfId=\"" +
                  std::to_string(styleIndex[static_cast<std::size_t>(xf)]) + "\"";
    if (builtin >= 0) {
      cellStyles += " builtinId=\"" + std::to_string(builtin) + "\"";
      if (builtin == 1 || builtin == 2) {
        cellStyles += " iLevel=\"" + std::to_string(level) + "\"";
      }
    }
    cellStyles += "/>";
    ++count;
  }
  // The style list must not be empty. Position 0 exists in any case, because StylesXml writes at
  // least one style format.
  if (count == 0) {
    cellStyles = "<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>";
    count = 1;
  }
  return cellStyles;
}

// The palette, where the PALETTE record changed it.
std::string ColorsXml(const XlsBook& book) {
  std::string xml;
  if (!std::equal(book.Palette.begin(), book.Palette.end(), kDefaultPalette.begin())) {
    xml += "<colors><indexedColors>";
    // Entries 0 to 7 are fixed colours that the PALETTE record cannot change, and they equal the
    // first eight of the default palette. The record's colours start at entry 8: entry 8 is
    // Palette[0] and entry 63 is Palette[55]. All 64 are written, because a colour is found by its
    // position.
    for (int i = 0; i < 64; ++i) {
      std::uint32_t rgb = i < 8    ? kDefaultPalette[static_cast<std::size_t>(i)]
                          : i < 64 ? book.Palette[static_cast<std::size_t>(i - 8)]
                                   : 0;
      char b[16];
      std::snprintf(b, sizeof b, "%06X", rgb);
      xml += std::string("<rgbColor rgb=\"FF") + b + "\"/>";
    }
    xml += "</indexedColors></colors>";
  }
  return xml;
}

// Besides returning the text this changes the book: it adds a font if there is none, and it fills
// CellXfOf, which SheetXml reads.
std::string StylesXml(XlsBook& book) {
  std::string numFmts;
  int numFmtCount = 0;
  for (const auto& [id, code] : book.Formats) {
    numFmts +=
        "<numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" + Attr(code) + "\"/>";
    ++numFmtCount;
  }
  // Every format names a font, so there has to be one for number 0, and FontId needs a list that
  // is not empty.
  if (book.Fonts.empty()) {
    book.Fonts.emplace_back();
  }
  std::string fonts;
  for (const Font& f : book.Fonts) {
    fonts += FontXml(book, f);
  }
  StyleLists lists;
  // Style XFs become cellStyleXfs, cell XFs cellXfs, each numbered in its own list.
  std::vector<int> styleIndex(book.Xfs.size(), -1);
  std::string styleXfs, cellXfs;
  int styleCount = 0, cellCount = 0;
  // Style formats get their numbers in a pass of their own, because a cell format may name a
  // parent that stands after it. For the records style, cell, style, cell, styleIndex becomes 0,
  // -1, 1, -1, and the last cell format with parent 2 gets xfId 1.
  for (std::size_t i = 0; i < book.Xfs.size(); ++i) {
    if (book.Xfs[i].Style) {
      styleIndex[i] = styleCount++;
      styleXfs += lists.XfXml(book, book.Xfs[i], -1);
    }
  }
  // With no style format in the book a default one is written, so that the xfId 0 used as a
  // fallback below refers to something.
  if (styleCount == 0) {
    styleXfs = lists.XfXml(book, Xf{}, -1);
    styleCount = 1;
  }
  // In the example above CellXfOf ends as 0, 0, 0, 1. Style formats keep the 0 set here, so a cell
  // that names one by mistake gets the first cell format.
  book.CellXfOf.assign(book.Xfs.size(), 0);
  for (std::size_t i = 0; i < book.Xfs.size(); ++i) {
    if (!book.Xfs[i].Style) {
      int parent = book.Xfs[i].Parent;
      // A parent that is out of range, or is itself a cell format, is replaced by style 0.
      int xfId = parent >= 0 && static_cast<std::size_t>(parent) < book.Xfs.size() &&
                         styleIndex[static_cast<std::size_t>(parent)] >= 0
                     ? styleIndex[static_cast<std::size_t>(parent)]
                     : 0;
      book.CellXfOf[i] = static_cast<std::uint32_t>(cellCount++);
      cellXfs += lists.XfXml(book, book.Xfs[i], xfId);
    }
  }
  if (cellCount == 0) {
    cellXfs = lists.XfXml(book, Xf{}, 0);
    cellCount = 1;
  }
  int cellStyleCount = 0;
  std::string cellStyles = CellStylesXml(book, styleIndex, cellStyleCount);
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  if (numFmtCount > 0) {
    xml += "<numFmts count=\"" + std::to_string(numFmtCount) + "\">" + numFmts + "</numFmts>";
  }
  xml += "<fonts count=\"" + std::to_string(book.Fonts.size()) + "\">" + fonts + "</fonts>";
  // Fills and borders can be written only now, as each call of XfXml may have added to them. Their
  // order is their numbering, so the lists must not be sorted or thinned out.
  xml += "<fills count=\"" + std::to_string(lists.Fills.size()) + "\">";
  for (const std::string& f : lists.Fills)
    xml += f;
  xml += "</fills><borders count=\"" + std::to_string(lists.Borders.size()) + "\">";
  for (const std::string& b : lists.Borders)
    xml += b;
  xml += "</borders><cellStyleXfs count=\"" + std::to_string(styleCount) + "\">" + styleXfs +
         "</cellStyleXfs><cellXfs count=\"" + std::to_string(cellCount) + "\">" + cellXfs +
         "</cellXfs><cellStyles count=\"" + std::to_string(cellStyleCount) + "\">" + cellStyles +
         "</cellStyles>";
  xml += "<dxfs count=\"" + std::to_string(book.Dxfs.size()) + "\">";
  for (const std::string& d : book.Dxfs)
    xml += d;
  xml += "</dxfs>";
  xml += ColorsXml(book);
  return xml + "</styleSheet>";
}

std::string WorkbookXml(XlsBook& book) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
  xml += book.Date1904 ? "<workbookPr date1904=\"1\"/>" : "<workbookPr/>";
  int active = 0;
  // ActiveTab counts all sheets of the file, while activeTab counts only those in the model. With
  // model indexes 0, -1, 1 and ActiveTab 2, the result is 1. If the active sheet is not in the
  // model, the first one is shown.
  for (const SheetInfo& s : book.Sheets) {
    if (s.ModelIndex >= 0 && &s - book.Sheets.data() == book.ActiveTab) {
      active = s.ModelIndex;
    }
  }
  xml +=
      "<bookViews><workbookView activeTab=\"" + std::to_string(active) + "\"/></bookViews><sheets>";
  for (const SheetInfo& s : book.Sheets) {
    if (s.ModelIndex < 0) {
      continue;
    }
    xml +=
        "<sheet name=\"" + Attr(s.Name) + "\" sheetId=\"" + std::to_string(s.ModelIndex + 1) + "\"";
    if (s.Visibility == 1)
      xml += " state=\"hidden\"";
    if (s.Visibility == 2)
      xml += " state=\"veryHidden\"";
    // XlsPackageParts gives the relationship rId1 to the first entry of its sheet list, rId2 to
    // the second and so on, so that list has to be in the order of ModelIndex.
    xml += " r:id=\"rId" + std::to_string(s.ModelIndex + 1) + "\"/>";
  }
  xml += "</sheets>";
  if (book.LinkCount > 0) {
    xml += "<externalReferences>";
    // The ids match those AddExternalLink writes from SupBook::Link, so the links have to be
    // numbered from 1 to LinkCount without gaps.
    for (int n = 1; n <= book.LinkCount; ++n) {
      xml += "<externalReference r:id=\"rIdL" + std::to_string(n) + "\"/>";
    }
    xml += "</externalReferences>";
  }
  std::string names;
  // Keyed by scope and name, with -1 for the whole workbook: a name may occur once there and once
  // more in each sheet.
  std::set<std::pair<int, std::string>> seen;
  for (const NameInfo& n : book.Names) {
    if (n.Name.empty() || n.Function) {
      continue;
    }
    int local = -1;
    // Sheet counts from 1, and 0 means the whole workbook. A name that belongs to a sheet left out
    // of the model is dropped with it.
    if (n.Sheet > 0) {
      if (static_cast<std::size_t>(n.Sheet) > book.Sheets.size() ||
          book.Sheets[static_cast<std::size_t>(n.Sheet - 1)].ModelIndex < 0) {
        continue;
      }
      local = book.Sheets[static_cast<std::size_t>(n.Sheet - 1)].ModelIndex;
    }
    // A defined name has no cell of its own, so its relative references are counted from A1.
    std::optional<std::string> text = book.Decompile(n.Rgce, n.Extra, CellAddress{1, 1});
    if (!text || !seen.emplace(local, n.Name).second) {
      if (!text) {
        book.Warn("defined names with references outside the workbook");
      }
      continue;
    }
    names += "<definedName name=\"" + Attr(n.Name) + "\"";
    if (local >= 0)
      names += " localSheetId=\"" + std::to_string(local) + "\"";
    if (n.Hidden)
      names += " hidden=\"1\"";
    names += ">" + Text(*text) + "</definedName>";
  }
  if (!names.empty()) {
    xml += "<definedNames>" + names + "</definedNames>";
  }
  // Asks whoever opens the package to calculate all formulas on loading instead of relying on
  // stored results.
  return xml + "<calcPr calcId=\"0\" fullCalcOnLoad=\"1\"/></workbook>";
}

// The order of the elements, from the views through columns, cells, merges and conditional formats
// to validations and hyperlinks, is fixed by the file format. A new element has to go in at its
// proper place, not at the end.
std::string SheetXml(const XlsBook& book, const SheetData& sheet) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
  xml += "<sheetViews><sheetView workbookViewId=\"0\"";
  if (!sheet.ShowGrid)
    xml += " showGridLines=\"0\"";
  if (sheet.Selected)
    xml += " tabSelected=\"1\"";
  xml += ">";
  if (sheet.Frozen && (sheet.FrozenRows > 0 || sheet.FrozenCols > 0)) {
    // At least one row and one column stay outside the frozen part, so there is always a cell left
    // for the scrolling pane to start with.
    int rows = std::min(sheet.FrozenRows, kMaxRows - 1);
    int cols = std::min(sheet.FrozenCols, kMaxColumns - 1);
    std::string pane = rows > 0 && cols > 0 ? "bottomRight" : rows > 0 ? "bottomLeft" : "topRight";
    xml += "<pane";
    if (cols > 0)
      xml += " xSplit=\"" + std::to_string(cols) + "\"";
    if (rows > 0)
      xml += " ySplit=\"" + std::to_string(rows) + "\"";
    // The scrolling pane cannot begin inside the frozen part. With two frozen rows, no frozen
    // columns and a stored position of 0, 0, top is 2 and left is 0, which gives row 3, column 1.
    int top = std::max(sheet.TopRow, rows);
    int left = std::max(sheet.LeftCol, cols);
    xml += " topLeftCell=\"" +
           FormatA1(
               CellAddress{std::min(top, kMaxRows - 1) + 1, std::min(left, kMaxColumns - 1) + 1}) +
           "\" activePane=\"" + pane + "\" state=\"frozen\"/>";
  }
  xml += "</sheetView></sheetViews>";
  xml += "<sheetFormatPr";
  if (sheet.BaseColWidth >= 0)
    xml += " baseColWidth=\"" + std::to_string(std::min(sheet.BaseColWidth, 255)) + "\"";
  if (sheet.DefaultColWidth > 0)
    xml += " defaultColWidth=\"" + Num(sheet.DefaultColWidth) + "\"";
  xml += " defaultRowHeight=\"" + Num(sheet.DefaultRowHeight > 0 ? sheet.DefaultRowHeight : 12.75) +
         "\"/>";
  if (!sheet.Cols.empty()) {
    xml += "<cols>";
    for (const ColInfo& c : sheet.Cols) {
      // Columns are stored from 0 and written from 1. The limits are inclusive on both sides, so
      // First 2 and Last 4 become 3 to 5.
      xml += "<col min=\"" + std::to_string(c.First + 1) + "\" max=\"" +
             std::to_string(c.Last + 1) + "\" width=\"" + Num(c.Width) + "\" customWidth=\"1\"";
      // c.Xf is the number of the XF record and has to be translated into that of the cell format.
      // Format 0 is the default and needs no attribute.
      if (c.Xf >= 0 && static_cast<std::size_t>(c.Xf) < book.CellXfOf.size() &&
          book.CellXfOf[static_cast<std::size_t>(c.Xf)] != 0) {
        xml += " style=\"" + std::to_string(book.CellXfOf[static_cast<std::size_t>(c.Xf)]) + "\"";
      }
      if (c.Hidden)
        xml += " hidden=\"1\"";
      xml += "/>";
    }
    xml += "</cols>";
  }
  // The element is required even when it holds nothing.
  xml += "<sheetData/>";
  if (!sheet.Merges.empty()) {
    xml += "<mergeCells count=\"" + std::to_string(sheet.Merges.size()) + "\">";
    for (const std::string& m : sheet.Merges)
      xml += "<mergeCell ref=\"" + m + "\"/>";
    xml += "</mergeCells>";
  }
  // The conditional formats, like the validations and hyperlinks below, arrive as finished XML and
  // are inserted without further escaping.
  xml += sheet.CondFormats;
  if (sheet.ValidationCount > 0) {
    xml += "<dataValidations count=\"" + std::to_string(sheet.ValidationCount) + "\">" +
           sheet.Validations + "</dataValidations>";
  }
  if (!sheet.Hyperlinks.empty()) {
    xml += "<hyperlinks>" + sheet.Hyperlinks + "</hyperlinks>";
  }
  return xml + "</worksheet>";
}

// The overrides of [Content_Types].xml beyond the workbook and styles parts.
using ContentTypes = std::vector<std::pair<std::string, std::string>>;

// The part of a link to another workbook: its sheet and defined names, and where it is.
void AddExternalLink(const SupBook& book, ContentTypes& types, std::string& bookRels,
                     PackageParts& parts) {
  const std::string n = std::to_string(book.Link);
  const std::string part = "xl/externalLinks/externalLink" + n + ".xml";
  // Content types name a part with a leading slash, the list of parts without one, and the
  // relationship target below is relative to the xl folder, where the workbook part is.
  types.emplace_back(
      "/" + part, "application/vnd.openxmlformats-officedocument.spreadsheetml.externalLink+xml");
  bookRels += "<Relationship Id=\"rIdL" + n +
              "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
              "externalLink\" Target=\"externalLinks/externalLink" +
              n + ".xml\"/>";
  // rId1 is looked up in the relationships of this part alone, written at the end of the function,
  // so it does not clash with the rId1 of the first worksheet.
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                    "<externalLink xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                    "main\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                    "relationships\"><externalBook r:id=\"rId1\">";
  if (!book.Sheets.empty()) {
    xml += "<sheetNames>";
    for (const std::string& sheet : book.Sheets) {
      xml += "<sheetName val=\"" + Attr(sheet) + "\"/>";
    }
    xml += "</sheetNames>";
  }
  if (!book.ExternNames.empty()) {
    xml += "<definedNames>";
    for (const std::string& name : book.ExternNames) {
      xml += "<definedName name=\"" + Attr(name) + "\"/>";
    }
    xml += "</definedNames>";
  }
  parts.emplace_back(part, xml + "</externalBook></externalLink>");
  parts.emplace_back(
      "xl/externalLinks/_rels/externalLink" + n + ".xml.rels",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
      "relationships/externalLinkPath\" Target=\"" +
          Attr(book.Target) + "\" TargetMode=\"External\"/></Relationships>");
}

} // namespace

// The position of a sheet in the list decides its part name and its relationship id, in both loops
// below. The book is changed on the way: its format numbers are filled in and warnings may be
// added.
PackageParts XlsPackageParts(XlsBook& book, const std::vector<SheetData>& sheets) {
  PackageParts parts;
  ContentTypes types;
  std::string bookRels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::string part = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
    types.emplace_back("/" + part,
                       "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml");
    bookRels +=
        "<Relationship Id=\"rId" + std::to_string(i + 1) +
        "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet" +
        std::to_string(i + 1) + ".xml\"/>";
  }
  // Only entries with a link number above 0 become parts of their own.
  for (const SupBook& link : book.SupBooks) {
    if (link.Link > 0) {
      AddExternalLink(link, types, bookRels, parts);
    }
  }
  // The ids of sheets, links and styles share one list and are kept apart by their prefixes rId,
  // rIdL and rIdS.
  bookRels += "<Relationship Id=\"rIdS\" "
              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
              "Target=\"styles.xml\"/></Relationships>";
  // Styles first: the sheets refer to cell XFs by their new numbers (the conditional
  // formats' dxfs were collected while the sheets were read).
  std::string styles = StylesXml(book);
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::string part = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
    parts.emplace_back(part, SheetXml(book, sheets[i]));
    if (!sheets[i].ExternalLinks.empty()) {
      std::string rels =
          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
      // The first external link becomes rIdH1, the second rIdH2. The hyperlink elements in the
      // sheet's XML have to use the same numbering.
      for (std::size_t k = 0; k < sheets[i].ExternalLinks.size(); ++k) {
        rels += "<Relationship Id=\"rIdH" + std::to_string(k + 1) +
                "\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                "hyperlink\" "
                "Target=\"" +
                Attr(sheets[i].ExternalLinks[k].second) + "\" TargetMode=\"External\"/>";
      }
      parts.emplace_back("xl/worksheets/_rels/sheet" + std::to_string(i + 1) + ".xml.rels",
                         rels + "</Relationships>");
    }
  }
  parts.emplace_back("xl/styles.xml", styles);
  parts.emplace_back("xl/workbook.xml", WorkbookXml(book));
  parts.emplace_back("xl/_rels/workbook.xml.rels", bookRels);
  // The entry point of the package: a reader starts here, finds the workbook part and reaches all
  // other parts from its relationships.
  parts.emplace_back(
      "_rels/.rels",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"xl/workbook.xml\"/></Relationships>");
  parts.emplace_back("[Content_Types].xml", NewContentTypesXml(types));
  return parts;
}

} // namespace tabulon::spreadsheet::io::xls
