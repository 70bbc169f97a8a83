// Writing a workbook back into its package: sheets, shared strings, new cell formats,
// names, views, shapes and pivot marks are re-emitted from the model; every other part
// and attribute leaves as it came.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "spreadsheet/formula/cell_address.h"
#include "spreadsheet/io/io_error.h"
#include "spreadsheet/io/sheet_reader.h"
#include "spreadsheet/io/sheet_writer.h"
#include "spreadsheet/io/workbook_io.h"
#include "spreadsheet/io/xlsx_file_data.h"
#include "spreadsheet/io/xlsx_internal.h"
#include "spreadsheet/io/xlsx_styles.h"
#include "spreadsheet/io/xml_part.h"
#include "spreadsheet/io/xml_writer.h"
#include "spreadsheet/numfmt/number_format.h"
#include "tabulon/data/picture.h"

namespace tabulon::spreadsheet::io {

namespace {

constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kWorksheetType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
constexpr const char* kDrawingType = "application/vnd.openxmlformats-officedocument.drawing+xml";
constexpr const char* kXmlDecl =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

// The order in which the schema wants the workbook's children. EnsureChild places a new element by
// it, since strict readers reject a workbook whose children are out of order.
const char* const kWorkbookOrder[] = {"fileVersion",    "fileSharing",
                                      "workbookPr",     "workbookProtection",
                                      "bookViews",      "sheets",
                                      "functionGroups", "externalReferences",
                                      "definedNames",   "calcPr",
                                      "oleSize",        "customWorkbookViews",
                                      "pivotCaches",    "smartTagPr",
                                      "smartTagTypes",  "webPublishing",
                                      "fileRecoveryPr", "webPublishObjects",
                                      "extLst"};

template <std::size_t N> int OrderOf(const char* const (&order)[N], std::string_view local) {
  for (std::size_t i = 0; i < N; ++i) {
    if (local == order[i]) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The child `local` of `root`, created in schema order when missing.
template <std::size_t N>
pugi::xml_node EnsureChild(pugi::xml_node root, const char* const (&order)[N], const char* local,
                           const std::string& prefix) {
  if (pugi::xml_node existing = ChildByLocalName(root, local)) {
    return existing;
  }
  int mine = OrderOf(order, local);
  for (pugi::xml_node child : root.children()) {
    std::string_view name = child.type() == pugi::node_element ? LocalName(child.name()) : "";
    // In a worksheet a marker element holds the place of the cells. It must count as sheetData, or
    // an element that belongs before the cells, such as cols, would be put behind them.
    if (name == kSheetDataMarker) {
      name = "sheetData";
    }
    // An element missing from the list gives -1 and is passed over. With definedNames (8) to add
    // beside sheets (5) and calcPr (9), the walk stops at calcPr and inserts before it.
    int theirs = OrderOf(order, name);
    if (theirs > mine) {
      return root.insert_child_before((prefix + local).c_str(), child);
    }
  }
  return root.append_child((prefix + local).c_str());
}

void SetAttr(pugi::xml_node node, const char* name, const std::string& value) {
  pugi::xml_attribute attr = node.attribute(name);
  if (!attr) {
    attr = node.append_attribute(name);
  }
  attr.set_value(value.c_str());
}

std::string NumberText(double value) {
  std::string out;
  AppendNumber(out, value);
  return out;
}

// --- A blank package for workbooks that came from nothing --------------------------------

std::vector<std::pair<std::string, std::string>> BlankPackageParts() {
  // EnsurePackage loads the workbook and styles parts under the names given here, so a renamed
  // part must change in both places. There are two fills because applications reserve the first
  // two, none and gray125. The one cellXfs record is the General format that XfOf hands out as
  // index 0. The sheets element starts empty and is filled by EnsureSheetParts.
  return {
      {"[Content_Types].xml", NewContentTypesXml({})},
      {"_rels/.rels",
       std::string(kXmlDecl) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"" +
           std::string(ooxml::kRelOfficeDocument) +
           "\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", std::string(kXmlDecl) + "<workbook xmlns=\"" + kMainNs + "\" xmlns:r=\"" +
                              kRelNs +
                              "\"><bookViews><workbookView/></bookViews><sheets/><calcPr "
                              "calcId=\"191029\"/></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       std::string(kXmlDecl) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"" +
           std::string(ooxml::kRelPrefix) + "styles\" Target=\"styles.xml\"/></Relationships>"},
      {"xl/styles.xml",
       std::string(kXmlDecl) + "<styleSheet xmlns=\"" + kMainNs +
           "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family "
           "val=\"2\"/></font></fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
           "patternType=\"gray125\"/></fill></fills>"
           "<borders "
           "count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\"/></cellStyleXfs>"
           "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
           "xfId=\"0\"/></cellXfs>"
           "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
           "builtinId=\"0\"/></cellStyles>"
           "</styleSheet>"},
  };
}

// Gives a workbook that has no package one built from the blank parts; its model styles
// all become new formats.
WorkbookPackage& EnsurePackage(model::Workbook& book) {
  // The cast fails for a workbook without file data and for one whose data is of another type;
  // either gets the blank package, and the assignment below replaces what was there.
  if (auto* existing = dynamic_cast<WorkbookPackage*>(book.FileData().get())) {
    return *existing;
  }
  auto file = std::make_unique<WorkbookPackage>();
  file->Pkg = Package::FromParts(BlankPackageParts(), book.Name());
  file->MainPart = "xl/workbook.xml";
  LoadXmlPart(file->WorkbookDoc, file->MainPart, file->Pkg.ReadPart(file->MainPart));
  file->StylesPart = "xl/styles.xml";
  LoadXmlPart(file->StylesDoc, file->StylesPart, file->Pkg.ReadPart(file->StylesPart));
  file->HasStyles = true;
  // Zero, though the blank styles part has a cellXfs record: the model's styles do not come from
  // that record, so XfOf must not take a style's number for a file index.
  file->FileXfCount = 0;
  // Taken before the move empties file. The pointer stays good as long as the workbook holds the
  // package as its file data, and it serves as the observer too.
  WorkbookPackage* raw = file.get();
  book.FileData() = std::move(file);
  book.AddObserver(raw);
  return *raw;
}

// New worksheet parts for model sheets the package does not have yet.
void EnsureSheetParts(model::Workbook& book, WorkbookPackage& file) {
  pugi::xml_node root = file.WorkbookDoc.document_element();
  std::string prefix = PrefixOf(root.name());
  pugi::xml_node sheets = EnsureChild(root, kWorkbookOrder, "sheets", prefix);
  // One pass: the next free part number, the highest sheet id and the element of the
  // previous model sheet carry over from sheet to sheet.
  int n = 1;
  std::int64_t sheetId = 0;
  for (pugi::xml_node node : sheets.children()) {
    // New ids go on from the highest one present, as sheet ids must be unique but need not be
    // dense: with 1 and 7 in the file the next sheet gets 8.
    sheetId = std::max<std::int64_t>(sheetId, node.attribute("sheetId").as_llong());
  }
  auto nextElement = [&](pugi::xml_node from) {
    pugi::xml_node node = from ? from.next_sibling() : sheets.first_child();
    while (node && node.type() != pugi::node_element) {
      node = node.next_sibling();
    }
    return node;
  };
  pugi::xml_node after; // the element of sheet s - 1
  for (int s = 0; s < book.SheetCount(); ++s) {
    model::Worksheet& sheet = book.Sheet(s);
    if (SheetFile(sheet)) {
      if (pugi::xml_node next = nextElement(after)) {
        after = next;
      }
      continue;
    }
    // n is kept from sheet to sheet: the part written below takes its name at once, so the next
    // search goes on from there instead of from 1.
    while (file.Pkg.HasPart("xl/worksheets/sheet" + std::to_string(n) + ".xml")) {
      ++n;
    }
    std::string part = "xl/worksheets/sheet" + std::to_string(n) + ".xml";
    auto sheetFile = std::make_shared<SheetPackage>();
    sheetFile->PartName = part;
    sheetFile->SheetDataName = "sheetData";
    // The marker stands where sheetData belongs, and SheetDataName above says what name the cells'
    // element gets when SerializeSheet puts the cells in its place.
    std::string xml =
        std::string(kXmlDecl) + "<worksheet xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs +
        "\"><dimension ref=\"A1\"/><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>"
        "<sheetFormatPr defaultRowHeight=\"15\"/><" +
        kSheetDataMarker +
        "/><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
        "footer=\"0.3\"/></worksheet>";
    LoadXmlPart(sheetFile->Doc, part, xml);
    file.Pkg.WritePart(part, xml, kWorksheetType);
    std::string id =
        file.Pkg.AddRelationship(file.MainPart, std::string(ooxml::kRelPrefix) + "worksheet",
                                 Package::RelativeTarget(file.MainPart, part));
    // Model sheets keep file order: insert after the element of the previous sheet.
    pugi::xml_node node = after ? sheets.insert_child_after((prefix + "sheet").c_str(), after)
                                : sheets.prepend_child((prefix + "sheet").c_str());
    // Moving on to the new element keeps two new sheets in a row in model order: the second goes
    // behind the first.
    after = node;
    node.append_attribute("name") = sheet.Name().c_str();
    node.append_attribute("sheetId") = std::to_string(++sheetId).c_str();
    // The id attribute needs its prefix bound. A workbook that came without xmlns:r gets the
    // declaration with its first new sheet, and later sheets find it there.
    if (root.attribute("xmlns:r")) {
      node.append_attribute("r:id") = id.c_str();
    } else {
      root.append_attribute("xmlns:r") = kRelNs;
      node.append_attribute("r:id") = id.c_str();
    }
    // From here on SheetFile finds the sheet's package data, which SaveXlsx and WriteWorkbookXml
    // dereference without a test.
    sheet.FileData() = sheetFile;
  }
}

// --- Styles ------------------------------------------------------------------------------

class StyleWriter {
public:
  // Maps model style numbers to cellXfs positions during one save. XfOf decides once for a style
  // and caches the answer; new records go to the end of cellXfs, so positions already in use stay
  // valid. The writer holds nodes of the styles document and must not outlive it.
  StyleWriter(model::Workbook& book, WorkbookPackage& file)
      : FBook(book), FFile(file), FPrefix(PrefixOf(file.StylesDoc.document_element().name())),
        FPortable(file.StylesDoc.document_element(), FPrefix) {
    pugi::xml_node root = file.StylesDoc.document_element();
    FCellXfs = EnsureChildStyles(root, "cellXfs");
    for (pugi::xml_node xf : FCellXfs.children()) {
      if (xf.type() == pugi::node_element) {
        // A style's FileXf indexes this list, so just elements count. Records derived later stay
        // out, save for the one AddXf makes when the list is empty.
        FXfs.push_back(xf);
      }
    }
    for (pugi::xml_node fmt : ChildByLocalName(root, "numFmts").children()) {
      std::int64_t id = fmt.attribute("numFmtId").as_llong();
      // When the file has two ids for one code, the first is used. FNextCustom ends above the
      // highest id present and starts at 164, since lower ids are reserved for built-in formats.
      FCustom.emplace(fmt.attribute("formatCode").value(), id);
      FNextCustom = std::max<std::int64_t>(FNextCustom, id + 1);
    }
  }

  /// The xf of a style XfOf has seen; changes nothing.
  std::uint32_t ResolvedXf(std::uint32_t style) const { return FCache[style]; }
  std::uint32_t XfOf(std::uint32_t style) {
    if (style < FCache.size() && FCache[style] != kNone) {
      return FCache[style];
    }
    if (FCache.size() <= style) {
      FCache.resize(style + 1, kNone);
    }
    const model::CellStyle& s = FBook.Styles().Get(style);
    std::uint32_t xf;
    // The file's own record serves when the style still stands at its original place and its
    // number format was not changed. A style whose format went from General to 0.00 fails the last
    // test and gets a derived record.
    if (style < FFile.FileXfCount && s.FileXf == static_cast<std::int32_t>(style) &&
        s.NumberFormat == FFile.FileXfNumberFormats[style]) {
      xf = style;
    } else if (s.FileXf < 0 && s.Portable.empty() && s.NumberFormat == "General" &&
               (FFile.FileXfCount == 0 || FFile.FileXfNumberFormats[0] == "General")) {
      // A plain General style needs no record of its own when record 0 is General as well, be it
      // the file's first record or the blank package's. If the file's first record has another
      // format, AddXf derives one instead.
      xf = 0;
    } else {
      xf = AddXf(s);
    }
    FCache[style] = xf;
    return xf;
  }

  bool Changed() const { return FChanged; }

private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  pugi::xml_node EnsureChildStyles(pugi::xml_node root, const char* local) {
    if (pugi::xml_node node = ChildByLocalName(root, local)) {
      return node;
    }
    static const char* const kOrder[] = {"numFmts",      "fonts",   "fills",      "borders",
                                         "cellStyleXfs", "cellXfs", "cellStyles", "dxfs",
                                         "tableStyles",  "colors",  "extLst"};
    return EnsureChild(root, kOrder, local, FPrefix);
  }

  std::int64_t NumFmtId(const std::string& code) {
    // Built-in formats go by number alone. A code known from the file or added earlier in this
    // save reuses its id, so a new code gets one numFmt element however many styles use it.
    int builtin = BuiltinFormatId(code);
    if (builtin >= 0) {
      return builtin;
    }
    auto it = FCustom.find(code);
    if (it != FCustom.end()) {
      return it->second;
    }
    std::int64_t id = FNextCustom++;
    pugi::xml_node numFmts = EnsureChildStyles(FFile.StylesDoc.document_element(), "numFmts");
    pugi::xml_node fmt = numFmts.append_child((FPrefix + "numFmt").c_str());
    fmt.append_attribute("numFmtId") = static_cast<long long>(id);
    fmt.append_attribute("formatCode") = code.c_str();
    SetAttr(numFmts, "count",
            std::to_string(std::distance(numFmts.children().begin(), numFmts.children().end())));
    FCustom.emplace(code, id);
    return id;
  }

  // Builds a record in one of four ways: from the portable text of a format, as a copy of the file
  // record the style derives from, as a copy of the first record, or, when cellXfs is empty, from
  // zeros. The style's number format is then laid over whichever came out.
  std::uint32_t AddXf(const model::CellStyle& style) {
    // Equal derived styles share one record.
    std::string key = std::to_string(style.FileXf) + '\x01' + style.NumberFormat;
    if (style.FileXf < 0 && !style.Portable.empty()) {
      // The character 1 between the fields keeps neighbouring ones from running together. A
      // portable text joins the key just where it is also used to build the record.
      key += '\x01' + style.Portable;
    }
    auto found = FDerived.find(key);
    if (found != FDerived.end()) {
      return found->second;
    }
    pugi::xml_node xf;
    if (style.FileXf < 0 && !style.Portable.empty()) {
      xf = FPortable.Append(FCellXfs, style.Portable, NumFmtId(style.NumberFormat));
    } else if (style.FileXf >= 0 && static_cast<std::size_t>(style.FileXf) < FXfs.size()) {
      // The copy brings along the font, fill, border and alignment of the record, so a changed
      // number format leaves the rest of the look as it was.
      xf = FCellXfs.append_copy(FXfs[static_cast<std::size_t>(style.FileXf)]);
    } else if (!FXfs.empty()) {
      xf = FCellXfs.append_copy(FXfs.front());
    } else {
      xf = FCellXfs.append_child((FPrefix + "xf").c_str());
      for (const char* a : {"numFmtId", "fontId", "fillId", "borderId", "xfId"}) {
        xf.append_attribute(a) = "0";
      }
      FXfs.push_back(xf);
    }
    SetAttr(xf, "numFmtId", std::to_string(NumFmtId(style.NumberFormat)));
    // The flag marks the record's number format as its own rather than the named cell style's. One
    // that came with the copied record is kept.
    if (style.NumberFormat != "General" && !xf.attribute("applyNumberFormat")) {
      SetAttr(xf, "applyNumberFormat", "1");
    }
    // The new record is the last child, so its index is the child count less one: as the 13th
    // record it gets 12, and the count attribute becomes 13.
    std::uint32_t index = static_cast<std::uint32_t>(
        std::distance(FCellXfs.children().begin(), FCellXfs.children().end()) - 1);
    SetAttr(FCellXfs, "count", std::to_string(index + 1));
    FDerived.emplace(key, index);
    FChanged = true;
    return index;
  }

  model::Workbook& FBook;
  WorkbookPackage& FFile;
  // Declared before FPortable, whose constructor takes it: members are initialised in the order of
  // their declaration.
  std::string FPrefix;
  PortableXfWriter FPortable;
  pugi::xml_node FCellXfs;
  std::vector<pugi::xml_node> FXfs;
  std::map<std::string, std::int64_t> FCustom;
  std::int64_t FNextCustom = 164;
  std::vector<std::uint32_t> FCache;
  std::map<std::string, std::uint32_t> FDerived;
  bool FChanged = false;
};

// --- Shared strings ----------------------------------------------------------------------

class SharedStringWriter {
public:
  // Collects the shared strings while cells are written. Plain and Rich give a text its index on
  // first use and the same index after that, and append its entry to FOut at that moment, so the
  // order of entries and of indexes agrees. Kept entries are put in here, before a cell can ask
  // for an index.
  SharedStringWriter(const model::Workbook& book, const WorkbookPackage& file)
      : FBook(book), FFile(file) {
    // Entries others refer to by position keep it.
    for (std::size_t i = 0; i < file.KeptSstPool.size(); ++i) {
      if (file.KeptSstRich[i] >= 0) {
        Rich(file.KeptSstRich[i]);
      } else {
        Plain(file.KeptSstPool[i]);
        if (FPlain[file.KeptSstPool[i]] != FCount - 1) {
          // A repeated plain text: its position must still hold an entry.
          AppendPlain(file.KeptSstPool[i]);
          ++FCount;
        }
      }
      // Plain and Rich count a use, but a kept entry is not a cell. The use is taken back so that
      // the count attribute tells cell references.
      --FUses;
    }
  }

  /// Indexes Plain and Rich have handed out; change nothing.
  std::uint32_t ResolvedPlain(std::uint32_t poolIndex) const { return FPlain[poolIndex]; }
  std::uint32_t ResolvedRich(std::int32_t richIndex) const { return FRich.at(richIndex); }
  std::uint32_t Plain(std::uint32_t poolIndex) {
    if (FPlain.size() <= poolIndex) {
      FPlain.resize(poolIndex + 1, kNone);
    }
    // slot refers into FPlain, so nothing between here and the return may resize the vector;
    // AppendPlain just reads the pool and adds to FOut.
    std::uint32_t& slot = FPlain[poolIndex];
    if (slot == kNone) {
      slot = FCount++;
      AppendPlain(poolIndex);
    }
    ++FUses;
    return slot;
  }

  void AppendPlain(std::uint32_t poolIndex) {
    FOut += "<si><t";
    const std::string_view text = FBook.Strings().Get(poolIndex);
    // Without xml:space a reader may strip the blanks at either end of the text.
    if (HasOuterBlanks(text)) {
      FOut += " xml:space=\"preserve\"";
    }
    FOut += '>';
    AppendEscapedText(FOut, text);
    FOut += "</t></si>";
  }

  std::uint32_t Rich(std::int32_t richIndex) {
    auto it = FRich.find(richIndex);
    ++FUses;
    if (it != FRich.end()) {
      return it->second;
    }
    std::uint32_t index = FCount++;
    FRich.emplace(richIndex, index);
    FOut += "<si>";
    // The inner XML of the entry is copied as it came, with its prefixes; SstNamespaces gathers
    // their declarations for the new root.
    FOut += FFile.RichTexts[static_cast<std::size_t>(richIndex)];
    FOut += "</si>";
    return index;
  }

  std::string Part(const std::string& nsDeclarations) const {
    // count is the number of references from cells and uniqueCount the number of entries: three
    // cells sharing one text give 3 and 1.
    return std::string(kXmlDecl) + "<sst xmlns=\"" + kMainNs + "\"" + nsDeclarations + " count=\"" +
           std::to_string(FUses) + "\" uniqueCount=\"" + std::to_string(FCount) + "\">" + FOut +
           "</sst>";
  }
  bool Empty() const { return FCount == 0; }

private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  const model::Workbook& FBook;
  const WorkbookPackage& FFile;
  std::vector<std::uint32_t> FPlain;
  std::map<std::int32_t, std::uint32_t> FRich;
  std::uint32_t FCount = 0;
  std::uint64_t FUses = 0;
  std::string FOut;
};

// Namespace declarations for the prefixes that rich runs copied verbatim may use: those
// of the original sst root and of the worksheets whose inline strings were kept.
std::string SstNamespaces(model::Workbook& book, const WorkbookPackage& file) {
  // A prefix bound more than once keeps its first binding, so the shared strings root wins over
  // the worksheets, and an earlier sheet over a later one.
  std::map<std::string, std::string> decls;
  auto collect = [&](pugi::xml_node root) {
    for (pugi::xml_attribute a : root.attributes()) {
      std::string_view name = a.name();
      if (name.substr(0, 6) == "xmlns:") {
        decls.emplace(a.name(), a.value());
      }
    }
  };
  if (!file.SharedStringsPart.empty() && file.Pkg.HasPart(file.SharedStringsPart)) {
    pugi::xml_document sst;
    const std::string& bytes = file.Pkg.ReadPart(file.SharedStringsPart);
    // Only the root's declarations matter: parse the start of the part up to its root.
    std::size_t end = bytes.find('>', bytes.find("sst"));
    if (end != std::string::npos) {
      // The start tag is made into a complete empty document: the text up to the bracket loses a
      // closing slash, if it has one, and gets an empty-element ending. The entries behind it,
      // which may be many, are not parsed.
      std::string head = bytes.substr(0, end);
      if (!head.empty() && head.back() == '/') {
        head.pop_back();
      }
      head += "/>";
      if (sst.load_string(head.c_str(), pugi::parse_default)) {
        collect(sst.document_element());
      }
    }
  }
  for (int s = 0; s < book.SheetCount(); ++s) {
    if (SheetPackage* sheet = SheetFile(book.Sheet(s))) {
      collect(sheet->Doc.document_element());
    }
  }
  std::string out;
  for (const auto& [name, value] : decls) {
    out += ' ';
    out += name;
    out += "=\"";
    AppendEscapedAttribute(out, value);
    out += '"';
  }
  return out;
}

// --- Worksheets --------------------------------------------------------------------------

// One <col> record: a run of columns with the same attributes.
struct ColRecord {
  std::int64_t Min, Max;
  std::vector<std::pair<std::string, std::string>> Attrs;
  // The original record a column came from: columns of different records stay in
  // records of their own, as the file had them.
  std::int64_t Source = -1;
};
using ColAttrs = std::vector<std::pair<std::string, std::string>>;

// The <col> records of the sheet as the file has them, clamped to the sheet.
std::vector<ColRecord> ReadColRecords(pugi::xml_node cols) {
  std::vector<ColRecord> records;
  for (pugi::xml_node col : cols.children()) {
    if (col.type() != pugi::node_element) {
      continue;
    }
    ColRecord record;
    // Both ends are forced into the sheet and into order: min 0 becomes 1, and min 5 with max 3
    // becomes 5 to 5. A missing max means a single column.
    record.Min = std::clamp<std::int64_t>(col.attribute("min").as_llong(1), 1, kMaxColumns);
    record.Max = std::clamp<std::int64_t>(col.attribute("max").as_llong(record.Min), record.Min,
                                          kMaxColumns);
    for (pugi::xml_attribute a : col.attributes()) {
      std::string_view name = a.name();
      if (name != "min" && name != "max") {
        record.Attrs.emplace_back(a.name(), a.value());
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

// The record each of the first `n` columns comes from (-1: none), found in one sweep
// over the records sorted by their first column; the first claim wins, as when reading.
std::vector<std::int32_t> SourceOfColumns(const std::vector<ColRecord>& records, std::int64_t n) {
  std::vector<std::int32_t> sourceOf(static_cast<std::size_t>(n) + 1, -1);
  // Where two records start at the same column, the one that stands first in the file must win,
  // hence sorting positions with a stable sort.
  std::vector<std::size_t> order(records.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return records[a].Min < records[b].Min; });
  // filled is the last column dealt with so far. With records 1 to 5 and 3 to 8 and n = 6, the
  // first takes 1 to 5 and the second just 6; columns in a gap between records keep -1. Starting
  // past filled means that a column is assigned at most once, however much the records overlap.
  std::int64_t filled = 0;
  for (std::size_t i : order) {
    for (std::int64_t c = std::max(records[i].Min, filled + 1); c <= std::min(records[i].Max, n);
         ++c) {
      sourceOf[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(i);
    }
    filled = std::max(filled, std::min(records[i].Max, n));
  }
  return sourceOf;
}

// A null value removes the attribute. Otherwise it is replaced where it stands or added at the
// end, so the original order holds, which matters because MergeColumns compares the lists in
// order.
void SetColAttr(ColAttrs& attrs, const std::string& name, const std::string* value) {
  auto it =
      std::find_if(attrs.begin(), attrs.end(), [&](const auto& a) { return a.first == name; });
  if (value) {
    if (it != attrs.end()) {
      it->second = *value;
    } else {
      attrs.emplace_back(name, *value);
    }
  } else if (it != attrs.end()) {
    attrs.erase(it);
  }
}

// The attributes of one column: those of its original record with the model's width
// and hidden flag laid over them. An unchanged width keeps its original text.
ColAttrs ColumnAttrs(const ColRecord* record, const model::ColumnInfo& info,
                     const model::Worksheet& sheet) {
  ColAttrs attrs = record ? record->Attrs : ColAttrs{};
  const std::string one = "1";
  if (info.Width >= 0) {
    std::string width = NumberText(info.Width);
    auto old =
        std::find_if(attrs.begin(), attrs.end(), [](const auto& a) { return a.first == "width"; });
    // Compared as numbers, since the file may spell a width otherwise than NumberText does, such
    // as 9.10 for 9.1; the tolerance takes up rounding.
    bool same = old != attrs.end() &&
                std::abs(std::strtod(old->second.c_str(), nullptr) - info.Width) < 1e-9;
    if (!same) {
      SetColAttr(attrs, "width", &width);
      SetColAttr(attrs, "customWidth", &one);
    }
  } else {
    SetColAttr(attrs, "width", nullptr);
    SetColAttr(attrs, "customWidth", nullptr);
  }
  SetColAttr(attrs, "hidden", info.Hidden ? &one : nullptr);
  // Applies when a column has no width of its own but something else to record. A hidden one gets
  // hidden = 1 and the standard width; a column with nothing to record keeps an empty list, and
  // MergeColumns writes no record for it.
  if (!attrs.empty() && info.Width < 0 &&
      std::none_of(attrs.begin(), attrs.end(), [](const auto& a) { return a.first == "width"; })) {
    // A col element must carry a width; the sheet's standard one stands in.
    std::string width = NumberText(sheet.StandardWidth());
    SetColAttr(attrs, "width", &width);
  }
  return attrs;
}

// The records to write: runs of neighbouring columns with equal attributes from the
// same original record, then what original records hold beyond the model's columns.
std::vector<ColRecord> MergeColumns(model::Worksheet& sheet,
                                    const std::vector<ColRecord>& original) {
  const auto& columns = sheet.Columns();
  const std::int64_t n = static_cast<std::int64_t>(columns.size());
  const std::vector<std::int32_t> sourceOf = SourceOfColumns(original, n);
  std::vector<ColRecord> out;
  for (std::int64_t c = 1; c <= n; ++c) {
    const std::int32_t source = sourceOf[static_cast<std::size_t>(c)];
    const ColRecord* record = source < 0 ? nullptr : &original[static_cast<std::size_t>(source)];
    ColAttrs attrs = ColumnAttrs(record, columns[static_cast<std::size_t>(c - 1)], sheet);
    if (attrs.empty()) {
      continue;
    }
    // A run grows while the next column touches it, has the same attributes and comes from the
    // same record. Columns 1 to 3 of width 10 without a record become one run 1 to 3; had 3 come
    // from a record of its own, it would start a new run.
    if (!out.empty() && out.back().Max == c - 1 && out.back().Attrs == attrs &&
        out.back().Source == source) {
      out.back().Max = c;
    } else {
      out.push_back({c, c, std::move(attrs), source});
    }
  }
  for (const ColRecord& record : original) {
    // The model may hold fewer columns than a record covers: with n = 10 and a record 8 to 200,
    // the loop above deals with 8 to 10 and the rest goes out as 11 to 200 with the original
    // attributes.
    if (record.Max > n) {
      out.push_back({std::max(record.Min, n + 1), record.Max, record.Attrs, -1});
    }
  }
  return out;
}

// Replaces the <cols> element by the records (removes it when there are none).
void WriteColsElement(SheetPackage& file, pugi::xml_node cols,
                      const std::vector<ColRecord>& records) {
  pugi::xml_node root = file.Doc.document_element();
  // The schema wants at least one col inside cols, so an empty list removes the element instead of
  // emptying it.
  if (records.empty()) {
    if (cols) {
      root.remove_child(cols);
    }
    return;
  }
  if (!cols) {
    cols = EnsureChild(root, kWorksheetOrder, "cols", file.Prefix);
  }
  // records holds copies of the attribute texts, so the old elements can go before the new ones
  // are written.
  while (cols.first_child()) {
    cols.remove_child(cols.first_child());
  }
  for (const ColRecord& record : records) {
    pugi::xml_node col = cols.append_child((file.Prefix + "col").c_str());
    col.append_attribute("min") = static_cast<long long>(record.Min);
    col.append_attribute("max") = static_cast<long long>(record.Max);
    for (const auto& [name, value] : record.Attrs) {
      col.append_attribute(name.c_str()) = value.c_str();
    }
  }
}

void WriteCols(model::Worksheet& sheet, SheetPackage& file) {
  // A sheet without cols gives an empty node here; it has no children, so there are no original
  // records and WriteColsElement creates the element if the model needs it.
  pugi::xml_node cols = ChildByLocalName(file.Doc.document_element(), "cols");
  WriteColsElement(file, cols, MergeColumns(sheet, ReadColRecords(cols)));
}

void WriteSheetView(model::Worksheet& sheet, SheetPackage& file, bool active) {
  pugi::xml_node root = file.Doc.document_element();
  pugi::xml_node views = EnsureChild(root, kWorksheetOrder, "sheetViews", file.Prefix);
  pugi::xml_node view = ChildByLocalName(views, "sheetView");
  if (!view) {
    view = views.append_child((file.Prefix + "sheetView").c_str());
    view.append_attribute("workbookViewId") = "0";
  }
  // The mark must go from the other sheets: with several marked, the file would open with its
  // sheets grouped, and an edit would go to the whole group.
  if (active) {
    SetAttr(view, "tabSelected", "1");
  } else {
    view.remove_attribute("tabSelected");
  }
  const model::SheetView& v = sheet.View();
  pugi::xml_node pane = ChildByLocalName(view, "pane");
  std::string activePane = "topLeft";
  // With frozen panes the part that scrolls is the active one: frozen rows alone make it the lower
  // pane, frozen columns alone the right one.
  if (v.FrozenRows > 0 && v.FrozenCols > 0) {
    activePane = "bottomRight";
  } else if (v.FrozenRows > 0) {
    activePane = "bottomLeft";
  } else if (v.FrozenCols > 0) {
    activePane = "topRight";
  }
  bool frozen = v.FrozenRows > 0 || v.FrozenCols > 0;
  bool wasFrozen = pane && (std::string_view(pane.attribute("state").value()) == "frozen" ||
                            std::string_view(pane.attribute("state").value()) == "frozenSplit");
  std::string topLeft = FormatA1(v.TopLeftCell);
  // In a frozen pane xSplit and ySplit count columns and rows. A missing one reads as 0, which
  // matches a side that is not frozen.
  bool paneSame = wasFrozen && frozen && pane.attribute("xSplit").as_int() == v.FrozenCols &&
                  pane.attribute("ySplit").as_int() == v.FrozenRows &&
                  topLeft == pane.attribute("topLeftCell").value();
  if (!paneSame && (frozen || wasFrozen)) {
    // Frozen panes changed: the pane and its selections are written anew.
    for (pugi::xml_node child = view.first_child(); child;) {
      pugi::xml_node next = child.next_sibling();
      std::string_view local = LocalName(child.name());
      if (local == "pane" || local == "selection") {
        view.remove_child(child);
      }
      child = next;
    }
    if (frozen) {
      // The schema puts pane ahead of the selections, so it is prepended. One frozen row and no
      // frozen column gives ySplit 1, no xSplit and activePane bottomLeft.
      pane = view.prepend_child((file.Prefix + "pane").c_str());
      if (v.FrozenCols > 0) {
        pane.append_attribute("xSplit") = v.FrozenCols;
      }
      if (v.FrozenRows > 0) {
        pane.append_attribute("ySplit") = v.FrozenRows;
      }
      pane.append_attribute("topLeftCell") = topLeft.c_str();
      pane.append_attribute("activePane") = activePane.c_str();
      pane.append_attribute("state") = "frozen";
    }
  } else if (!frozen && pane) {
    // A split that is not frozen is left as the file has it, and its own active pane decides which
    // selection is updated below.
    activePane = pane.attribute("activePane") ? pane.attribute("activePane").value() : "topLeft";
  }
  if (!frozen && v.TopLeftCell != CellAddress{1, 1}) {
    SetAttr(view, "topLeftCell", topLeft);
  }
  pugi::xml_node selection;
  for (pugi::xml_node sel : view.children()) {
    if (LocalName(sel.name()) == "selection") {
      std::string pane = sel.attribute("pane") ? sel.attribute("pane").value() : "topLeft";
      // The selection of the active pane wins; failing that, the first one found stands in. A
      // selection without a pane attribute belongs to topLeft.
      if (!selection || pane == activePane) {
        selection = sel;
      }
    }
  }
  std::string activeCell = FormatA1(v.ActiveCell);
  std::string sqref = FormatA1(v.Selection);
  if (!selection) {
    // A cursor on A1 in the top left pane is what a missing selection means, so no element is
    // added for it.
    if (activeCell == "A1" && sqref == "A1" && activePane == "topLeft") {
      return;
    }
    selection = view.append_child((file.Prefix + "selection").c_str());
    if (activePane != "topLeft") {
      selection.append_attribute("pane") = activePane.c_str();
    }
  }
  if (activeCell != selection.attribute("activeCell").value() ||
      sqref != selection.attribute("sqref").value()) {
    SetAttr(selection, "activeCell", activeCell);
    SetAttr(selection, "sqref", sqref);
  }
}

void WriteMerges(model::Worksheet& sheet, SheetPackage& file) {
  pugi::xml_node root = file.Doc.document_element();
  pugi::xml_node merges = ChildByLocalName(root, "mergeCells");
  if (sheet.MergedCells().empty()) {
    if (merges) {
      root.remove_child(merges);
    }
    return;
  }
  if (!merges) {
    merges = EnsureChild(root, kWorksheetOrder, "mergeCells", file.Prefix);
  }
  // The list is written anew from the model; a mergeCell has just its ref, so nothing of the old
  // elements needs keeping.
  while (merges.first_child()) {
    merges.remove_child(merges.first_child());
  }
  for (const CellRect& rect : sheet.MergedCells()) {
    merges.append_child((file.Prefix + "mergeCell").c_str()).append_attribute("ref") =
        FormatA1(rect).c_str();
  }
  SetAttr(merges, "count", std::to_string(sheet.MergedCells().size()));
}

// --- Drawings ----------------------------------------------------------------------------

constexpr std::string_view kDrawingNs =
    "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";

// Gives the elements of a drawing that come in the drawing namespace as the default one
// (as some libraries write it: <wsDr xmlns="...">) the prefix the applications write,
// "xdr:". Both forms mean the same, but readers that match the element names as the
// applications write them (ExcelJS) find no drawing in the other and fail on the whole
// file. Returns whether anything changed.
bool PrefixDrawingElements(pugi::xml_document& doc) {
  pugi::xml_node root = doc.document_element();
  // A root that already has a prefix is left alone, so a second save finds nothing to do. A root
  // that binds xdr to some other namespace is left alone too, since the prefix would give its
  // elements another meaning.
  if (std::string_view(root.name()) != "wsDr" ||
      std::string_view(root.attribute("xmlns").value()) != kDrawingNs) {
    return false;
  }
  pugi::xml_attribute xdr = root.attribute("xmlns:xdr");
  if (xdr && std::string_view(xdr.value()) != kDrawingNs) {
    return false;
  }
  if (!xdr) {
    root.append_attribute("xmlns:xdr") = std::string(kDrawingNs).c_str();
  }
  // What an element's scope holds: the default namespace is the drawing's, and "xdr:"
  // is not bound to another. The walk is iterative: the nesting is the file's.
  struct Scope {
    bool DefaultIsDrawing = true;
    bool XdrFree = true;
  };
  struct Walker : pugi::xml_tree_walker {
    std::vector<Scope> Scopes;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() != pugi::node_element) {
        return true;
      }
      // depth() is 0 for a child of the root, so Scopes[0] stands for the root, Scopes[at] for the
      // parent and Scopes[at + 1] for the element itself. The walk visits an element before its
      // children, so the parent's entry is in place when a child is met.
      const auto at = static_cast<std::size_t>(depth());
      Scopes.resize(at + 2);
      Scope scope = Scopes[at];
      if (pugi::xml_attribute ns = node.attribute("xmlns")) {
        scope.DefaultIsDrawing = std::string_view(ns.value()) == kDrawingNs;
      }
      if (pugi::xml_attribute ns = node.attribute("xmlns:xdr")) {
        scope.XdrFree = std::string_view(ns.value()) == kDrawingNs;
      }
      Scopes[at + 1] = scope;
      // A prefixed name does not depend on the default namespace, and a plain name under another
      // default namespace is not a drawing element; neither is renamed.
      if (scope.DefaultIsDrawing && scope.XdrFree && !std::strchr(node.name(), ':')) {
        // Renaming keeps the node itself, so the anchors held in ShapeAnchors and in the shapes'
        // file data stay good.
        node.set_name(("xdr:" + std::string(node.name())).c_str());
      }
      return true;
    }
  } walker;
  // The walker does not visit the node it starts from. The root's scope is therefore entered here
  // with the defaults, which the tests above have established, and its name is changed after the
  // walk.
  walker.Scopes.resize(1);
  root.traverse(walker);
  root.set_name("xdr:wsDr");
  return true;
}

void SetMarker(pugi::xml_node marker, const model::Worksheet& sheet, double x, double y) {
  // The file counts columns and rows from 0 and the model from 1, and an offset is measured from
  // the edge of the cell the point falls in. A point 4 points into column 3 gives col 2 and colOff
  // 4 times kEmuPerPoint.
  CellAddress cell = sheet.CellAtPoint(x, y);
  auto set = [&](const char* name, long long value) {
    ChildByLocalName(marker, name).text().set(value);
  };
  set("col", cell.Col - 1);
  set("colOff", std::llround((x - sheet.ColumnLeft(cell.Col)) * kEmuPerPoint));
  set("row", cell.Row - 1);
  set("rowOff", std::llround((y - sheet.RowTop(cell.Row)) * kEmuPerPoint));
}

std::string MarkerXml(const char* name, const model::Worksheet& sheet, double x, double y) {
  // The same arithmetic as in SetMarker, for an anchor that is not yet in a document. The schema
  // wants the four elements in this order.
  CellAddress cell = sheet.CellAtPoint(x, y);
  return std::string("<xdr:") + name + "><xdr:col>" + std::to_string(cell.Col - 1) +
         "</xdr:col><xdr:colOff>" +
         std::to_string(std::llround((x - sheet.ColumnLeft(cell.Col)) * kEmuPerPoint)) +
         "</xdr:colOff><xdr:row>" + std::to_string(cell.Row - 1) + "</xdr:row><xdr:rowOff>" +
         std::to_string(std::llround((y - sheet.RowTop(cell.Row)) * kEmuPerPoint)) +
         "</xdr:rowOff></xdr:" + name + ">";
}

void MoveAnchor(pugi::xml_node anchor, const model::Worksheet& sheet, const model::Shape& shape) {
  // An absolute anchor has a point and a size, a one-cell anchor a corner cell and a size, and a
  // two-cell anchor two corner cells. Position and extent are therefore decided separately, the
  // first test picking pos or from and the second to or ext.
  std::string_view kind = LocalName(anchor.name());
  if (kind == "absoluteAnchor") {
    pugi::xml_node pos = ChildByLocalName(anchor, "pos");
    SetAttr(pos, "x", std::to_string(std::llround(shape.Left * kEmuPerPoint)));
    SetAttr(pos, "y", std::to_string(std::llround(shape.Top * kEmuPerPoint)));
  } else {
    SetMarker(ChildByLocalName(anchor, "from"), sheet, shape.Left, shape.Top);
  }
  if (kind == "twoCellAnchor") {
    SetMarker(ChildByLocalName(anchor, "to"), sheet, shape.Left + shape.Width,
              shape.Top + shape.Height);
  } else {
    pugi::xml_node ext = ChildByLocalName(anchor, "ext");
    SetAttr(ext, "cx", std::to_string(std::llround(shape.Width * kEmuPerPoint)));
    SetAttr(ext, "cy", std::to_string(std::llround(shape.Height * kEmuPerPoint)));
  }
  // The shape's own transform repeats its size; keep it in step.
  for (pugi::xml_node item : anchor.children()) {
    // Children without an spPr, such as the markers, yield empty nodes all the way down and are
    // passed over.
    pugi::xml_node spPr = ChildByLocalName(item, "spPr");
    pugi::xml_node ext = ChildByLocalName(ChildByLocalName(spPr, "xfrm"), "ext");
    if (ext) {
      SetAttr(ext, "cx", std::to_string(std::llround(shape.Width * kEmuPerPoint)));
      SetAttr(ext, "cy", std::to_string(std::llround(shape.Height * kEmuPerPoint)));
    }
  }
}

// Whether the anchor's cells still place the shape where the model has it. A shape keeps
// its points while the rows and columns under it change (a row above it moved away and
// another took the standard height): its cells are then other cells.
bool AnchorFits(pugi::xml_node anchor, const model::Worksheet& sheet, const model::Shape& shape) {
  const std::string_view kind = LocalName(anchor.name());
  if (kind != "twoCellAnchor" && kind != "oneCellAnchor") {
    // An absolute anchor does not refer to cells, so changed rows and columns cannot put it out of
    // step.
    return true;
  }
  auto near = [](std::pair<double, double> point, double x, double y) {
    // Offsets are rounded to whole units when written, so an exact comparison could find a
    // difference in an anchor just written; a hundredth of a point takes that up.
    return std::abs(point.first - x) <= 0.01 && std::abs(point.second - y) <= 0.01;
  };
  return near(MarkerPoints(sheet, ChildByLocalName(anchor, "from")), shape.Left, shape.Top) &&
         (kind != "twoCellAnchor" || near(MarkerPoints(sheet, ChildByLocalName(anchor, "to")),
                                          shape.Left + shape.Width, shape.Top + shape.Height));
}

void SetTextBoxText(pugi::xml_node anchor, const std::string& text) {
  pugi::xml_node sp = ChildByLocalName(anchor, "sp");
  pugi::xml_node txBody = ChildByLocalName(sp, "txBody");
  if (!txBody) {
    return;
  }
  std::string prefix = PrefixOf(txBody.name());
  // The first paragraph and run lend their formatting to the new text.
  pugi::xml_node firstP = ChildByLocalName(txBody, "p");
  std::string aPrefix = firstP ? PrefixOf(firstP.name()) : "a:";
  // The formatting is copied into a document of its own, because the paragraphs it comes from are
  // removed before the new ones are made.
  pugi::xml_document templ;
  pugi::xml_node pPr, rPr;
  if (firstP) {
    if (pugi::xml_node n = ChildByLocalName(firstP, "pPr")) {
      pPr = templ.append_copy(n);
    }
    if (pugi::xml_node r = ChildByLocalName(firstP, "r")) {
      if (pugi::xml_node n = ChildByLocalName(r, "rPr")) {
        rPr = templ.append_copy(n);
      }
    }
  }
  for (pugi::xml_node child = txBody.first_child(); child;) {
    pugi::xml_node next = child.next_sibling();
    if (LocalName(child.name()) == "p") {
      txBody.remove_child(child);
    }
    child = next;
  }
  // Each line break (LF, CR LF or a lone CR) starts a paragraph.
  std::size_t start = 0;
  // A paragraph is made before the test for the end, so an empty text still gives the one
  // paragraph a text body must have, and a break at the end of the text gives an empty last
  // paragraph.
  for (;;) {
    std::size_t end = text.find_first_of("\r\n", start);
    std::string line =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    pugi::xml_node p = txBody.append_child((aPrefix + "p").c_str());
    if (pPr) {
      p.append_copy(pPr);
    }
    if (!line.empty()) {
      pugi::xml_node r = p.append_child((aPrefix + "r").c_str());
      if (rPr) {
        r.append_copy(rPr);
      }
      pugi::xml_node t = r.append_child((aPrefix + "t").c_str());
      t.text().set(line.c_str());
    }
    if (end == std::string::npos) {
      break;
    }
    // CR LF counts as one break: in a, CR, LF, b the break is found at 1 and the next line starts
    // at 3. Starting at 2 would add an empty paragraph for the LF.
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
}

std::string ImageExtension(PictureFormat format) {
  switch (format) {
  case PictureFormat::Png: return "png";
  // The word also serves as the image subtype in ImageContentType, hence jpeg and not jpg.
  case PictureFormat::Jpeg: return "jpeg";
  case PictureFormat::Gif: return "gif";
  case PictureFormat::Bmp: return "bmp";
  case PictureFormat::Tiff: return "tiff";
  default: return "png";
  }
}

std::string ImageContentType(PictureFormat format) {
  return "image/" + ImageExtension(format);
}

void EnsureDrawing(WorkbookPackage& book, SheetPackage& file) {
  if (file.Drawing) {
    return;
  }
  int n = 1;
  while (book.Pkg.HasPart("xl/drawings/drawing" + std::to_string(n) + ".xml")) {
    ++n;
  }
  std::string part = "xl/drawings/drawing" + std::to_string(n) + ".xml";
  std::string xml =
      std::string(kXmlDecl) +
      "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"/>";
  file.Drawing = std::make_unique<DomPart>();
  file.Drawing->Name = part;
  file.Drawing->Doc = std::make_unique<pugi::xml_document>();
  LoadXmlPart(*file.Drawing->Doc, part, xml);
  // Written at once so that the name is taken when the next sheet looks for a free number. Shapes
  // added later set Dirty, and SaveXlsx then writes the part again with its content.
  book.Pkg.WritePart(part, xml, kDrawingType);
  std::string id =
      book.Pkg.AddRelationship(file.PartName, std::string(ooxml::kRelPrefix) + "drawing",
                               Package::RelativeTarget(file.PartName, part));
  pugi::xml_node root = file.Doc.document_element();
  pugi::xml_node drawing = EnsureChild(root, kWorksheetOrder, "drawing", file.Prefix);
  std::string relPrefix = "r";
  for (pugi::xml_attribute a : root.attributes()) {
    if (std::string_view(a.value()) == kRelNs &&
        std::string_view(a.name()).substr(0, 6) == "xmlns:") {
      // The worksheet may bind the relationships namespace to a prefix other than r, and the id
      // attribute has to use one that is bound. Failing that, r is declared below.
      relPrefix = std::string(a.name()).substr(6);
    }
  }
  if (!root.attribute(("xmlns:" + relPrefix).c_str())) {
    root.append_attribute(("xmlns:" + relPrefix).c_str()) = kRelNs;
  }
  // A <drawing> may already stand there when its part was missing from the package.
  SetAttr(drawing, (relPrefix + ":id").c_str(), id);
}

std::string ShapeTransformXml(const model::Shape& shape) {
  return "<a:xfrm><a:off x=\"" + std::to_string(std::llround(shape.Left * kEmuPerPoint)) +
         "\" y=\"" + std::to_string(std::llround(shape.Top * kEmuPerPoint)) + "\"/><a:ext cx=\"" +
         std::to_string(std::llround(shape.Width * kEmuPerPoint)) + "\" cy=\"" +
         std::to_string(std::llround(shape.Height * kEmuPerPoint)) + "\"/></a:xfrm>";
}

// How a new shape is anchored: a picture by its top-left cell and its size, so that a
// reader whose column widths differ from ours (another default font) still draws it at
// its own size; a text box by the cells of both corners.
enum class NewAnchor { OneCell, TwoCell };

// Appends a new anchor holding `item` (a pic or sp element whose cNvPr carries the
// shape's id and name) to the sheet's drawing, created when the sheet has none, and
// records it as the shape's file data.
pugi::xml_node AppendNewAnchor(WorkbookPackage& book, const model::Worksheet& sheet,
                               SheetPackage& file, model::Shape& shape, NewAnchor how,
                               const std::string& item) {
  EnsureDrawing(book, file);
  const char* element = how == NewAnchor::OneCell ? "xdr:oneCellAnchor" : "xdr:twoCellAnchor";
  const std::string corner =
      how == NewAnchor::OneCell
          ? "<xdr:ext cx=\"" + std::to_string(std::llround(shape.Width * kEmuPerPoint)) +
                "\" cy=\"" + std::to_string(std::llround(shape.Height * kEmuPerPoint)) + "\"/>"
          : MarkerXml("to", sheet, shape.Left + shape.Width, shape.Top + shape.Height);
  std::string xml =
      std::string("<") + element +
      " xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:r=\"" +
      std::string(kRelNs) + "\">" + MarkerXml("from", sheet, shape.Left, shape.Top) + corner +
      item + "<xdr:clientData/></" + element + ">";
  pugi::xml_document fragment;
  fragment.load_buffer(xml.data(), xml.size(), pugi::parse_default);
  pugi::xml_node root = file.Drawing->Doc->document_element();
  // This is a deep copy in the drawing's own document, so the anchor outlives the fragment it was
  // parsed in.
  pugi::xml_node anchor = root.append_copy(fragment.document_element());
  // Namespace declarations on the fragment root are redundant when the drawing declares
  // the same prefixes; keep them only where the drawing lacks them.
  for (const char* decl : {"xmlns:xdr", "xmlns:a", "xmlns:r"}) {
    if (root.attribute(decl) &&
        std::string_view(root.attribute(decl).value()) == anchor.attribute(decl).value()) {
      // A drawing made by EnsureDrawing declares xdr and a but not r, so an anchor added there
      // keeps xmlns:r alone.
      anchor.remove_attribute(decl);
    }
  }
  auto data = std::make_shared<ShapeFileData>();
  data->Anchor = anchor;
  // The values are recorded as written, so that WriteShapes, which compares the shape with this
  // data right after, sees no move and no new name. The entry in ShapeAnchors below lets a later
  // save remove the anchor once the shape is gone.
  data->Left = shape.Left;
  data->Top = shape.Top;
  data->Width = shape.Width;
  data->Height = shape.Height;
  data->Name = shape.Name;
  shape.FileData = data;
  file.ShapeAnchors.push_back(anchor);
  file.Drawing->Dirty = true;
  return anchor;
}

std::string NonVisualPropertiesXml(const model::Shape& shape) {
  std::string name;
  AppendEscapedAttribute(name, shape.Name);
  return "<xdr:cNvPr id=\"" + std::to_string(shape.Id + 1) + "\" name=\"" + name + "\"/>";
}

void AddPictureAnchor(WorkbookPackage& book, model::Worksheet& sheet, SheetPackage& file,
                      model::Shape& shape) {
  // Needed before the relationship below, whose source is the drawing part; the call inside
  // AppendNewAnchor then finds the drawing there and returns.
  EnsureDrawing(book, file);
  std::string ext = ImageExtension(shape.Format);
  int n = 1;
  // Free numbers are searched for per extension, so image1.png and image1.jpeg can stand side by
  // side.
  while (book.Pkg.HasPart("xl/media/image" + std::to_string(n) + "." + ext)) {
    ++n;
  }
  std::string media = "xl/media/image" + std::to_string(n) + "." + ext;
  book.Pkg.WritePart(media, std::string(shape.Image.begin(), shape.Image.end()));
  book.Pkg.EnsureDefaultContentType(ext, ImageContentType(shape.Format));
  std::string id =
      book.Pkg.AddRelationship(file.Drawing->Name, std::string(ooxml::kRelPrefix) + "image",
                               Package::RelativeTarget(file.Drawing->Name, media));
  AppendNewAnchor(
      book, sheet, file, shape, NewAnchor::OneCell,
      "<xdr:pic><xdr:nvPicPr>" + NonVisualPropertiesXml(shape) +
          "<xdr:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr></xdr:nvPicPr>"
          "<xdr:blipFill><a:blip r:embed=\"" +
          id +
          "\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill>"
          "<xdr:spPr>" +
          ShapeTransformXml(shape) +
          "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic>");
}

// A new text box: white with a thin black border, its text in paragraphs of plain runs.
// Explicit colours rather than theme ones, since a blank workbook carries no theme.
void AddTextBoxAnchor(WorkbookPackage& book, model::Worksheet& sheet, SheetPackage& file,
                      model::Shape& shape) {
  pugi::xml_node anchor = AppendNewAnchor(
      book, sheet, file, shape, NewAnchor::TwoCell,
      "<xdr:sp macro=\"\" textlink=\"\"><xdr:nvSpPr>" + NonVisualPropertiesXml(shape) +
          "<xdr:cNvSpPr txBox=\"1\"/></xdr:nvSpPr>"
          "<xdr:spPr>" +
          ShapeTransformXml(shape) +
          "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom>"
          "<a:solidFill><a:srgbClr val=\"FFFFFF\"/></a:solidFill>"
          "<a:ln w=\"9525\" cmpd=\"sng\"><a:solidFill><a:srgbClr "
          "val=\"000000\"/></a:solidFill></a:ln>"
          "</xdr:spPr>"
          "<xdr:txBody><a:bodyPr vertOverflow=\"clip\" wrap=\"square\" rtlCol=\"0\" anchor=\"t\"/>"
          "<a:lstStyle/></xdr:txBody></xdr:sp>");
  // The text body was made without a paragraph, so SetTextBoxText falls back to the a: prefix and
  // plain runs. The text is then recorded, or WriteShapes would take the box for changed and write
  // the text a second time.
  SetTextBoxText(anchor, shape.Text);
  std::static_pointer_cast<ShapeFileData>(shape.FileData)->Text = shape.Text;
}

void WriteShapes(WorkbookPackage& book, model::Worksheet& sheet, SheetPackage& file) {
  // Anchors are told apart by the address of their node. The loop collects those of living shapes;
  // at the end, entries of ShapeAnchors that are not in the set lose their element. Anchors that
  // the list does not hold are left in the drawing.
  std::set<pugi::xml_node_struct*> alive;
  for (auto& shape : sheet.Shapes()) {
    if (!shape || !shape->Alive) {
      continue;
    }
    auto data = std::static_pointer_cast<ShapeFileData>(shape->FileData);
    if (!data) {
      if (shape->What == model::Shape::Kind::Picture && !shape->Image.empty()) {
        AddPictureAnchor(book, sheet, file, *shape);
      } else if (shape->What == model::Shape::Kind::TextBox) {
        AddTextBoxAnchor(book, sheet, file, *shape);
      }
      data = std::static_pointer_cast<ShapeFileData>(shape->FileData);
      // Still without data: a kind of shape that is not written as new, or a picture without image
      // bytes.
      if (!data) {
        continue;
      }
    }
    alive.insert(data->Anchor.internal_object());
    auto differs = [](double a, double b) { return std::abs(a - b) > 0.01; };
    // The position is compared with the one last recorded, and AnchorFits adds the case where the
    // shape stayed in place while its cells moved. An anchor that passes both tests keeps its
    // original offsets to the digit.
    if (differs(shape->Left, data->Left) || differs(shape->Top, data->Top) ||
        differs(shape->Width, data->Width) || differs(shape->Height, data->Height) ||
        !AnchorFits(data->Anchor, sheet, *shape)) {
      MoveAnchor(data->Anchor, sheet, *shape);
      data->Left = shape->Left;
      data->Top = shape->Top;
      data->Width = shape->Width;
      data->Height = shape->Height;
      file.Drawing->Dirty = true;
    }
    if (shape->Name != data->Name) {
      // cNvPr stands inside the item's non-visual properties, as in sp, nvSpPr, cNvPr. Walking
      // both levels finds it whatever the kind of item, without a list of element names.
      for (pugi::xml_node item : data->Anchor.children()) {
        for (pugi::xml_node nv : item.children()) {
          if (pugi::xml_node cNvPr = ChildByLocalName(nv, "cNvPr")) {
            SetAttr(cNvPr, "name", shape->Name);
          }
        }
      }
      data->Name = shape->Name;
      file.Drawing->Dirty = true;
    }
    if (shape->What == model::Shape::Kind::TextBox && shape->Text != data->Text) {
      SetTextBoxText(data->Anchor, shape->Text);
      data->Text = shape->Text;
      file.Drawing->Dirty = true;
    }
  }
  if (!file.Drawing) {
    return;
  }
  pugi::xml_node root = file.Drawing->Doc->document_element();
  for (auto it = file.ShapeAnchors.begin(); it != file.ShapeAnchors.end();) {
    if (!alive.count(it->internal_object())) {
      root.remove_child(*it);
      // erase returns the entry that follows, so the loop advances by itself just when nothing was
      // removed.
      it = file.ShapeAnchors.erase(it);
      file.Drawing->Dirty = true;
    } else {
      ++it;
    }
  }
}

// --- Pivot tables ------------------------------------------------------------------------

void WritePivots(WorkbookPackage& book, model::Worksheet& sheet) {
  for (auto& pivot : sheet.PivotTables()) {
    auto data = std::static_pointer_cast<PivotFileData>(pivot->FileData);
    if (!data) {
      continue;
    }
    auto cache = book.PivotCaches.find(data->CachePart);
    // Several pivot tables may share a cache, so a change marks it dirty here and SaveXlsx writes
    // it once, after the sheets.
    if (cache != book.PivotCaches.end()) {
      pugi::xml_node root = cache->second.Doc->document_element();
      if (pivot->RefreshOnLoad && !root.attribute("refreshOnLoad").as_bool()) {
        SetAttr(root, "refreshOnLoad", "1");
        cache->second.Dirty = true;
      }
      pugi::xml_node source =
          ChildByLocalName(ChildByLocalName(root, "cacheSource"), "worksheetSource");
      // Without a ref the source is given in another way, such as by a name, and is left as it is.
      if (source && source.attribute("ref")) {
        std::string ref = FormatA1(pivot->SourceRect);
        if (ref != source.attribute("ref").value()) {
          SetAttr(source, "ref", ref);
          cache->second.Dirty = true;
        }
        if (!pivot->SourceSheet.empty() && source.attribute("sheet") &&
            pivot->SourceSheet != source.attribute("sheet").value()) {
          SetAttr(source, "sheet", pivot->SourceSheet);
          cache->second.Dirty = true;
        }
      }
    }
    auto table = book.PivotTables.find(data->TablePart);
    if (table == book.PivotTables.end()) {
      continue;
    }
    pugi::xml_node fields = ChildByLocalName(table->second.Doc->document_element(), "pivotFields");
    // f counts elements, which are matched with the model's fields by position; elements beyond
    // the model's fields are left alone.
    std::size_t f = 0;
    for (pugi::xml_node field : fields.children()) {
      if (field.type() != pugi::node_element) {
        continue;
      }
      if (f < pivot->Fields.size()) {
        const auto& items = pivot->Fields[f].Items;
        for (pugi::xml_node item : ChildByLocalName(field, "items").children()) {
          pugi::xml_attribute x = item.attribute("x");
          // Only data items name a cache item; t="data" is that kind written out.
          const pugi::xml_attribute type = item.attribute("t");
          if (!x || (type && std::string_view(type.value()) != "data")) {
            continue;
          }
          // x is a position in the field's items: an item with x = 2 gets h = 1 when items[2] is
          // deleted, unless it is hidden already. An x past the items is ignored.
          std::size_t k = x.as_uint();
          if (k < items.size() && items[k].Deleted && !item.attribute("h").as_bool()) {
            SetAttr(item, "h", "1");
            table->second.Dirty = true;
          }
        }
      }
      ++f;
    }
  }
}

// --- Workbook ----------------------------------------------------------------------------

void WriteWorkbookXml(model::Workbook& book, WorkbookPackage& file) {
  pugi::xml_node root = file.WorkbookDoc.document_element();
  std::string prefix = PrefixOf(root.name());
  pugi::xml_node sheets = ChildByLocalName(root, "sheets");
  // Worksheet elements in order, to map model sheets to file positions.
  std::vector<pugi::xml_node> sheetNodes;
  std::map<std::string, int> modelIndexOfPart;
  for (int s = 0; s < book.SheetCount(); ++s) {
    // Sheets must have their package data by now, which EnsureSheetParts sees to. The part name,
    // reached through the relationship id, links a sheet element to its model sheet.
    modelIndexOfPart[SheetFile(book.Sheet(s))->PartName] = s;
  }
  std::vector<int> fileIndexOfModel(static_cast<std::size_t>(book.SheetCount()), -1);
  int position = 0;
  for (pugi::xml_node node : sheets.children()) {
    if (node.type() != pugi::node_element) {
      continue;
    }
    std::string id;
    for (pugi::xml_attribute a : node.attributes()) {
      std::string_view name = a.name();
      // The prefix of the id attribute is the file's choice, so the ending is matched; sheetId has
      // no colon and does not qualify.
      if (name.size() > 3 && name.substr(name.size() - 3) == ":id") {
        id = a.value();
      }
    }
    std::string part;
    if (const Relationship* rel = file.Pkg.FindRelationship(file.MainPart, id)) {
      part = Package::ResolveTarget(file.MainPart, rel->Target);
    }
    auto it = modelIndexOfPart.find(part);
    if (it != modelIndexOfPart.end()) {
      // position counts sheets that the model does not hold as well, since localSheetId and
      // activeTab count them too. With a chart sheet first and two worksheets behind it, model
      // sheets 0 and 1 get positions 1 and 2.
      fileIndexOfModel[static_cast<std::size_t>(it->second)] = position;
      const std::string& name = book.Sheet(it->second).Name();
      if (name != node.attribute("name").value()) {
        SetAttr(node, "name", name);
      }
    }
    ++position;
  }

  // Defined names: the model's, keeping each one's other attributes; names the model
  // does not hold (those of chart sheets) stay as they are.
  pugi::xml_node names = ChildByLocalName(root, "definedNames");
  // Listed before names are added, so that an element made below is neither matched with a later
  // name nor removed as left over.
  std::vector<pugi::xml_node> old;
  for (pugi::xml_node n : names.children()) {
    if (n.type() == pugi::node_element) {
      old.push_back(n);
    }
  }
  std::set<pugi::xml_node_struct*> used;
  if (!book.Names().empty() && !names) {
    names = EnsureChild(root, kWorkbookOrder, "definedNames", prefix);
  }
  for (const model::DefinedName& name : book.Names()) {
    int fileLocal = -1;
    if (name.LocalSheet && *name.LocalSheet >= 0 && *name.LocalSheet < book.SheetCount()) {
      fileLocal = fileIndexOfModel[static_cast<std::size_t>(*name.LocalSheet)];
    }
    pugi::xml_node node;
    for (pugi::xml_node candidate : old) {
      if (used.count(candidate.internal_object())) {
        continue;
      }
      int local =
          candidate.attribute("localSheetId") ? candidate.attribute("localSheetId").as_int() : -1;
      // A name is identified by its text and scope together, with -1 for the whole workbook, so a
      // global Total and a Total local to one sheet are two names. used keeps one element from
      // serving two model names.
      if (local == fileLocal && name.Name == candidate.attribute("name").value()) {
        node = candidate;
        break;
      }
    }
    if (!node) {
      node = names.append_child((prefix + "definedName").c_str());
      node.append_attribute("name") = name.Name.c_str();
      if (fileLocal >= 0) {
        node.append_attribute("localSheetId") = fileLocal;
      }
    }
    used.insert(node.internal_object());
    if (name.Formula != node.text().get()) {
      node.text().set(name.Formula.c_str());
    }
  }
  for (pugi::xml_node n : old) {
    if (used.count(n.internal_object())) {
      continue;
    }
    int local = n.attribute("localSheetId") ? n.attribute("localSheetId").as_int() : -1;
    // A scope that is not the position of a model sheet belongs to a sheet the model does not
    // hold: with the model at positions 1 and 2, a leftover name with localSheetId 0 stays and one
    // with 2 goes.
    bool modelSheet = std::find(fileIndexOfModel.begin(), fileIndexOfModel.end(), local) !=
                      fileIndexOfModel.end();
    if (local < 0 || modelSheet) {
      names.remove_child(n); // the model dropped it
    }
  }
  if (names && !names.first_child()) {
    root.remove_child(names);
  }

  pugi::xml_node view = ChildByLocalName(ChildByLocalName(root, "bookViews"), "workbookView");
  int active = book.ActiveSheet();
  if (view && active >= 0 && active < book.SheetCount()) {
    int fileActive = fileIndexOfModel[static_cast<std::size_t>(active)];
    if (fileActive >= 0 && view.attribute("activeTab").as_int() != fileActive) {
      SetAttr(view, "activeTab", std::to_string(fileActive));
      // firstSheet is the leftmost tab in view; beyond the active tab it would scroll that one out
      // of sight. With firstSheet 5 and a new active tab 2 it becomes 2.
      if (view.attribute("firstSheet").as_int() > fileActive) {
        SetAttr(view, "firstSheet", std::to_string(fileActive));
      }
    }
  }

  // The application computes every formula anew when it opens the file.
  pugi::xml_node calc = EnsureChild(root, kWorkbookOrder, "calcPr", prefix);
  SetAttr(calc, "fullCalcOnLoad", "1");
}

void SetMainContentType(WorkbookPackage& file, int format) {
  // The content type of the main part tells macro-enabled workbooks from plain ones, and it has to
  // agree with the file's extension for applications to open it.
  std::string_view type = format == file_format::kXlsm ? ooxml::kMainXlsm : ooxml::kMainXlsx;
  if (file.Pkg.ContentType(file.MainPart) != type) {
    file.Pkg.SetContentTypeOverride(file.MainPart, type);
  }
}

void DropMacros(WorkbookPackage& file) {
  for (const Relationship& rel : file.Pkg.Relationships(file.MainPart)) {
    std::string_view type = rel.Type;
    // Just the last word of the relationship type is matched, so the namespace in front of it does
    // not matter.
    if (type.size() >= 10 && type.substr(type.size() - 10) == "vbaProject") {
      file.Pkg.RemovePart(Package::ResolveTarget(file.MainPart, rel.Target));
      file.Pkg.RemoveRelationship(file.MainPart, rel.Id);
    }
  }
  file.HasMacros = false;
}

void RemoveCalcChain(WorkbookPackage& file) {
  // The calculation chain lists formula cells; after cells moved it would be wrong, and
  // the application rebuilds it when it is missing.
  for (const Relationship& rel : file.Pkg.Relationships(file.MainPart)) {
    std::string_view type = rel.Type;
    if (type.size() >= 9 && type.substr(type.size() - 9) == "calcChain") {
      file.Pkg.RemovePart(Package::ResolveTarget(file.MainPart, rel.Target));
      file.Pkg.RemoveRelationship(file.MainPart, rel.Id);
    }
  }
}

std::string DimensionRef(const model::Worksheet& sheet) {
  std::optional<CellRect> used = sheet.UsedRect();
  return used ? FormatA1(*used) : "A1";
}

// The worksheet part, deflated while its rows are written: the DOM around the cells,
// with the cells streamed in where the marker stands.
DeflatedPart SerializeSheet(model::Worksheet& sheet, SheetPackage& file,
                            const SheetWriteContext& context) {
  pugi::xml_node root = file.Doc.document_element();
  if (pugi::xml_node dimension = ChildByLocalName(root, "dimension")) {
    SetAttr(dimension, "ref", DimensionRef(sheet));
  }
  // The DOM must be final here: a change made to it after this call would not reach the part.
  std::string xml = SaveXmlPart(file.Doc);
  // The search below is textual, so it relies on SaveXmlPart writing the empty marker in exactly
  // this form, without a blank before the slash.
  std::string marker = std::string("<") + kSheetDataMarker + "/>";
  std::size_t at = xml.find(marker);
  if (at == std::string::npos) {
    throw FileError(file.PartName + ": the worksheet lost its cell data marker");
  }
  PartCompressor out;
  // The part goes out in three pieces: what precedes the marker, the cells under the element name
  // kept in SheetDataName, and what follows the marker. WriteSheetData gets the compressor as well
  // as its buffer.
  out.Buffer().append(xml, 0, at);
  WriteSheetData(out.Buffer(), sheet, &file, context, file.SheetDataName, &out);
  out.Buffer().append(xml, at + marker.size(), std::string::npos);
  return out.Finish();
}

} // namespace

void SaveXlsx(model::Workbook& book, const std::string& path, int fileFormat) {
  // The order matters: the package must exist before sheets get parts in it, and the two writers
  // below read the styles document and the kept strings that come with it.
  WorkbookPackage& file = EnsurePackage(book);
  EnsureSheetParts(book, file);
  StyleWriter styles(book, file);
  SharedStringWriter strings(book, file);
  SheetWriteContext context;
  // The lambdas refer to styles and strings by reference, so context must not outlive this call.
  context.XfOf = [&](std::uint32_t style) { return styles.XfOf(style); };
  context.PlainString = [&](std::uint32_t pool) { return strings.Plain(pool); };
  context.RichString = [&](std::int32_t rich) { return strings.Rich(rich); };
  context.ResolvedXf = [&](std::uint32_t style) { return styles.ResolvedXf(style); };
  context.ResolvedPlain = [&](std::uint32_t pool) { return strings.ResolvedPlain(pool); };
  context.ResolvedRich = [&](std::int32_t rich) { return strings.ResolvedRich(rich); };

  // A sheet's DOM is brought up to date before SerializeSheet saves it. That includes WriteShapes,
  // because the first shape of a sheet without a drawing adds a drawing element to the worksheet.
  for (int s = 0; s < book.SheetCount(); ++s) {
    model::Worksheet& sheet = book.Sheet(s);
    SheetPackage& sheetFile = *SheetFile(sheet);
    WriteCols(sheet, sheetFile);
    WriteSheetView(sheet, sheetFile, s == book.ActiveSheet());
    WriteMerges(sheet, sheetFile);
    WriteShapes(file, sheet, sheetFile);
    WritePivots(file, sheet);
    file.Pkg.WritePartDeflated(sheetFile.PartName, SerializeSheet(sheet, sheetFile, context));
    // Checked for drawings without other changes as well; a renaming makes the drawing dirty and
    // so gets it written below.
    if (sheetFile.Drawing && PrefixDrawingElements(*sheetFile.Drawing->Doc)) {
      sheetFile.Drawing->Dirty = true;
    }
    if (sheetFile.Drawing && sheetFile.Drawing->Dirty) {
      file.Pkg.WritePart(sheetFile.Drawing->Name, SaveXmlPart(*sheetFile.Drawing->Doc));
    }
    if (sheetFile.VmlDirty) {
      file.Pkg.WritePart(sheetFile.VmlPart, sheetFile.VmlText);
    }
    if (sheetFile.Comments && sheetFile.Comments->Dirty) {
      file.Pkg.WritePart(sheetFile.Comments->Name, SaveXmlPart(*sheetFile.Comments->Doc));
    }
    for (DomPart& table : sheetFile.Tables) {
      if (table.Dirty) {
        file.Pkg.WritePart(table.Name, SaveXmlPart(*table.Doc));
      }
    }
  }
  for (ChartPart& chart : file.Charts) {
    if (chart.Part.Dirty) {
      file.Pkg.WritePart(chart.Part.Name, SaveXmlPart(*chart.Part.Doc));
    }
  }
  // Caches and tables wait until the sheet loop is over, since a pivot table on a later sheet may
  // still change a cache. Parts that are not dirty keep the bytes they came with.
  for (auto& [name, part] : file.PivotCaches) {
    if (part.Dirty) {
      file.Pkg.WritePart(name, SaveXmlPart(*part.Doc));
    }
  }
  for (auto& [name, part] : file.PivotTables) {
    if (part.Dirty) {
      file.Pkg.WritePart(name, SaveXmlPart(*part.Doc));
    }
  }

  // The strings are complete after the last sheet, as indexes are handed out while cells are
  // written. A file that had the part gets it rewritten even when no string is left, so that old
  // entries do not linger.
  if (!strings.Empty() || !file.SharedStringsPart.empty()) {
    if (file.SharedStringsPart.empty()) {
      file.SharedStringsPart = "xl/sharedStrings.xml";
      file.Pkg.AddRelationship(file.MainPart, std::string(ooxml::kRelPrefix) + "sharedStrings",
                               Package::RelativeTarget(file.MainPart, file.SharedStringsPart));
    }
    // SstNamespaces reads the root of the old part; as an argument it is evaluated before
    // WritePart replaces those bytes.
    file.Pkg.WritePart(
        file.SharedStringsPart, strings.Part(SstNamespaces(book, file)),
        "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml");
  }
  // This too has to follow the sheets, since XfOf adds records while cells are written. When none
  // was added, the part is not written again.
  if (styles.Changed()) {
    file.Pkg.WritePart(file.StylesPart, SaveXmlPart(file.StylesDoc));
  }
  WriteWorkbookXml(book, file);
  RemoveCalcChain(file);
  // A plain workbook may not carry macros, so they leave together with their relationship before
  // the main part gets the plain content type.
  if (fileFormat == file_format::kXlsx && file.HasMacros) {
    DropMacros(file);
  }
  SetMainContentType(file, fileFormat);
  // Written after WriteWorkbookXml has finished with the document. path is first used in the last
  // step, so an exception before it leaves an existing file there as it was.
  file.Pkg.WritePart(file.MainPart, SaveXmlPart(file.WorkbookDoc));
  file.Pkg.SaveAs(path);
}

} // namespace tabulon::spreadsheet::io
