// Reading an Open XML workbook package into the model: workbook, styles, shared strings,
// worksheets, drawings, pivot tables; the rest stays in the package untouched.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "spreadsheet/io/io_error.h"
#include "spreadsheet/io/sheet_reader.h"
#include "spreadsheet/io/workbook_io.h"
#include "spreadsheet/io/xlsx_file_data.h"
#include "spreadsheet/io/xlsx_internal.h"
#include "spreadsheet/io/xml_part.h"
#include "spreadsheet/numfmt/number_format.h"
#include "tabulon/data/picture.h"
#include "tabulon/util/strings.h"

namespace tabulon::spreadsheet::io {

namespace {

// Builds a model workbook from an opened package and keeps beside it the XML that the model does
// not cover. LoadXlsx drives the work: styles and shared strings come first because cells refer to
// them by index, then the worksheets one by one with their layout, drawing, tables, comments and
// pivot tables, and last the defined names and the active tab. Layout goes before drawings, since
// anchor positions are computed from column widths and row heights. Parts are found through
// relationships, by id or by type, and a missing target gives an empty result that the callers
// skip.
double Number(const char* text, double fallback = 0) {
  double value = fallback;
  if (text && *text) {
    auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
    // from_chars does not depend on the locale, so the decimal point is a dot everywhere. It stops
    // at the first character that does not fit: "12.5pt" gives 12.5.
    if (ec != std::errc()) {
      // An error covers both text that is no number and a number out of range; either way the
      // fallback is returned.
      value = fallback;
    }
  }
  return value;
}

// Parses like Number, but for whole numbers: null, empty, unparsable and overflowing text give the
// fallback, and "12.7" gives 12 because parsing stops at the dot.
std::int64_t Integer(const char* text, std::int64_t fallback = 0) {
  std::int64_t value = fallback;
  if (text && *text) {
    auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
    if (ec != std::errc()) {
      value = fallback;
    }
  }
  return value;
}

// Turns the cell formats of the styles part into model styles, one for each cellXfs element and in
// file order, because cells name their style by its position in that list. Number formats and font
// sizes are collected first, as the formats refer to them by id and by position.
void ReadStyles(WorkbookPackage& file, model::Workbook& book) {
  std::vector<model::CellStyle> styles;
  if (file.HasStyles) {
    pugi::xml_node root = file.StylesDoc.document_element();
    std::map<std::int64_t, std::string> custom;
    for (pugi::xml_node fmt : ChildByLocalName(root, "numFmts").children()) {
      custom[fmt.attribute("numFmtId").as_llong()] = fmt.attribute("formatCode").value();
    }
    std::vector<double> fontSizes;
    for (pugi::xml_node font : ChildByLocalName(root, "fonts").children()) {
      // Comments and other non-element nodes must not take a place in the list, or every later
      // fontId would point one font too far.
      if (font.type() != pugi::node_element) {
        continue;
      }
      pugi::xml_node sz = ChildByLocalName(font, "sz");
      // A font without a size still gets an entry, of 11 points, so that positions keep matching
      // fontId.
      fontSizes.push_back(sz ? Number(sz.attribute("val").value(), 11.0) : 11.0);
    }
    std::int32_t index = 0;
    for (pugi::xml_node xf : ChildByLocalName(root, "cellXfs").children()) {
      if (xf.type() != pugi::node_element) {
        continue;
      }
      model::CellStyle style;
      std::int64_t id = xf.attribute("numFmtId").as_llong();
      // A code defined in the file wins over the built-in one of the same id; if neither gives a
      // text, the format is General.
      auto it = custom.find(id);
      style.NumberFormat =
          it != custom.end() ? it->second : BuiltinFormatCode(static_cast<int>(id));
      if (style.NumberFormat.empty()) {
        style.NumberFormat = "General";
      }
      std::int64_t font = xf.attribute("fontId").as_llong();
      // A fontId outside the list is ignored and the style keeps the size it was constructed with.
      if (font >= 0 && static_cast<std::size_t>(font) < fontSizes.size()) {
        style.FontSize = fontSizes[static_cast<std::size_t>(font)];
      }
      style.WrapText = ChildByLocalName(xf, "alignment").attribute("wrapText").as_bool();
      // The position in the file stays with the style. It advances in step with
      // FileXfNumberFormats, so FileXf is also the index of the style's entry there.
      style.FileXf = index++;
      file.FileXfNumberFormats.push_back(style.NumberFormat);
      styles.push_back(style);
    }
  }
  // The model gets at least one style even if the package has no styles part or an empty list.
  // This default is not counted in FileXfCount, which covers only formats that the file itself
  // has.
  if (styles.empty()) {
    styles.emplace_back();
  }
  file.FileXfCount = static_cast<std::uint32_t>(file.FileXfNumberFormats.size());
  book.Styles().Assign(std::move(styles));
}

// Finds the relationship id by the ending ":id", so that it works whatever prefix the file binds
// to the relationships namespace. An attribute named plain "id" does not match; without a match
// the result is empty.
std::string RelId(pugi::xml_node node) {
  for (pugi::xml_attribute attr : node.attributes()) {
    std::string_view name = attr.name();
    if (name.size() > 3 && name.substr(name.size() - 3) == ":id") {
      return attr.value();
    }
  }
  return {};
}

// Resolves a relationship id to a part name. An unknown id and an external target both give an
// empty string, which callers treat as "no such part".
std::string TargetOf(const Package& pkg, const std::string& source, const std::string& id) {
  const Relationship* rel = pkg.FindRelationship(source, id);
  return rel && !rel->External ? Package::ResolveTarget(source, rel->Target) : std::string();
}

// Lists the internal targets of one kind, comparing only the last segment of the relationship
// type. The character before the match must be a slash, so "chart" matches a type ending in
// "/chart" but not one ending in "/mychart". What stands before that segment does not matter.
std::vector<std::string> TargetsOfType(const Package& pkg, const std::string& source,
                                       std::string_view typeSuffix) {
  std::vector<std::string> out;
  for (const Relationship& rel : pkg.Relationships(source)) {
    std::string_view type = rel.Type;
    if (!rel.External && type.size() > typeSuffix.size() &&
        type.substr(type.size() - typeSuffix.size()) == typeSuffix &&
        type[type.size() - typeSuffix.size() - 1] == '/') {
      out.push_back(Package::ResolveTarget(source, rel.Target));
    }
  }
  return out;
}

// Returns null for an empty name or an absent part, so the result of TargetOf can be passed in
// unchecked.
std::unique_ptr<DomPart> LoadDom(const Package& pkg, const std::string& part) {
  if (part.empty() || !pkg.HasPart(part)) {
    return nullptr;
  }
  auto dom = std::make_unique<DomPart>();
  dom->Name = part;
  // The document has an allocation of its own, so moving the DomPart into a vector or map later
  // leaves node handles into it valid.
  dom->Doc = std::make_unique<pugi::xml_document>();
  LoadXmlPart(*dom->Doc, part, pkg.ReadPart(part));
  return dom;
}

// Reads default sizes, columns, the view and merged cells from the XML that ReadWorksheet left in
// file.Doc, so it must run after it. It must also run before ReadDrawing, which measures anchors
// over these column widths.
void ReadSheetLayout(model::Worksheet& sheet, SheetPackage& file) {
  pugi::xml_node root = file.Doc.document_element();
  if (pugi::xml_node format = ChildByLocalName(root, "sheetFormatPr")) {
    if (pugi::xml_attribute h = format.attribute("defaultRowHeight")) {
      sheet.SetStandardHeight(Number(h.value(), 15.0));
    }
    if (pugi::xml_attribute w = format.attribute("defaultColWidth")) {
      // baseColWidth counts only when defaultColWidth is absent. A base of 8 gives 8 + 5/7, about
      // 8.71.
      sheet.SetStandardWidth(Number(w.value(), 8.43));
    } else if (pugi::xml_attribute b = format.attribute("baseColWidth")) {
      // The default width is the base width plus the cell padding of 5 pixels.
      sheet.SetStandardWidth(Number(b.value(), 8.0) + 5.0 / 7.0);
    }
  }
  // Column records in order of their first column; a column that several (broken)
  // records claim takes the first, so that each column is visited once.
  struct ColRecord {
    std::int64_t Min, Max;
    pugi::xml_node Node;
  };
  std::vector<ColRecord> records;
  for (pugi::xml_node col : ChildByLocalName(root, "cols").children()) {
    if (col.type() != pugi::node_element) {
      continue;
    }
    std::int64_t min =
        std::clamp<std::int64_t>(Integer(col.attribute("min").value(), 1), 1, kMaxColumns);
    // max is clamped from below by min, so a reversed record such as min 5, max 2 covers just
    // column 5. The upper clamp bounds the resize below.
    std::int64_t max =
        std::clamp<std::int64_t>(Integer(col.attribute("max").value(), min), min, kMaxColumns);
    records.push_back({min, max, col});
  }
  // A stable sort keeps file order among records with the same first column, which decides which
  // of them wins.
  std::stable_sort(records.begin(), records.end(),
                   [](const ColRecord& a, const ColRecord& b) { return a.Min < b.Min; });
  // The last column claimed so far. With records 1-5 and 3-8, the first sets 1 to 5 and leaves
  // filled at 5; the second then starts at max(3, 6) = 6 and sets 6 to 8.
  std::int64_t filled = 0;
  for (const ColRecord& record : records) {
    pugi::xml_attribute width = record.Node.attribute("width");
    bool hidden = record.Node.attribute("hidden").as_bool();
    std::int64_t from = std::max(record.Min, filled + 1);
    if ((!width && !hidden) || from > record.Max) {
      // A record that has neither a width nor the hidden flag still claims its columns, so a later
      // overlapping record cannot set them.
      filled = std::max(filled, record.Max);
      continue;
    }
    auto& columns = sheet.Columns();
    // The list grows only as far as the last column that has something to say; column c is stored
    // at index c - 1.
    if (columns.size() < static_cast<std::size_t>(record.Max)) {
      columns.resize(static_cast<std::size_t>(record.Max));
    }
    for (std::int64_t c = from; c <= record.Max; ++c) {
      model::ColumnInfo& info = columns[static_cast<std::size_t>(c - 1)];
      if (width) {
        info.Width = Number(width.value(), -1);
      }
      info.Hidden = hidden;
    }
    filled = record.Max;
  }
  pugi::xml_node view = ChildByLocalName(ChildByLocalName(root, "sheetViews"), "sheetView");
  if (view) {
    model::SheetView& v = sheet.View();
    pugi::xml_node pane = ChildByLocalName(view, "pane");
    // The selection elements are matched against this pane below; topLeft stands in when no pane
    // names an active one.
    std::string activePane = "topLeft";
    if (pane) {
      std::string_view state = pane.attribute("state").value();
      // Only frozen panes count here: xSplit and ySplit are then numbers of columns and rows. In a
      // pane that is merely split they are distances, which must not end up in FrozenCols and
      // FrozenRows.
      if (state == "frozen" || state == "frozenSplit") {
        // The clamp to one less than the sheet's size leaves at least one column and one row
        // unfrozen.
        v.FrozenCols = static_cast<std::int32_t>(
            std::clamp<double>(Number(pane.attribute("xSplit").value()), 0, kMaxColumns - 1));
        v.FrozenRows = static_cast<std::int32_t>(
            std::clamp<double>(Number(pane.attribute("ySplit").value()), 0, kMaxRows - 1));
        if (auto top = ParseA1(pane.attribute("topLeftCell").value())) {
          v.TopLeftCell = top->Cell;
        }
      }
      if (pane.attribute("activePane")) {
        activePane = pane.attribute("activePane").value();
      }
    } else if (auto top = ParseA1(view.attribute("topLeftCell").value())) {
      v.TopLeftCell = top->Cell;
    }
    pugi::xml_node chosen;
    for (pugi::xml_node sel : view.children()) {
      if (LocalName(sel.name()) != "selection") {
        continue;
      }
      std::string pane = sel.attribute("pane") ? sel.attribute("pane").value() : "topLeft";
      // The first selection is a fallback, and one for the active pane replaces it. With
      // selections for topRight, bottomLeft and bottomRight and bottomRight active, the third is
      // taken.
      if (!chosen || pane == activePane) {
        chosen = sel;
      }
    }
    if (chosen) {
      if (auto active = ParseA1(chosen.attribute("activeCell").value())) {
        v.ActiveCell = active->Cell;
      }
      std::string sqref = chosen.attribute("sqref").value();
      // sqref may list several areas separated by spaces; the model takes the first, so "A1:B2 D4"
      // selects A1:B2. If it does not parse, the selection shrinks to the active cell, which
      // therefore has to be set before.
      if (auto rect = ParseA1Rect(sqref.substr(0, sqref.find(' ')))) {
        v.Selection = *rect;
      } else {
        v.Selection = CellRect::Of(v.ActiveCell);
      }
    }
  }
  for (pugi::xml_node merge : ChildByLocalName(root, "mergeCells").children()) {
    if (auto rect = ParseA1Rect(merge.attribute("ref").value())) {
      sheet.MergedCells().push_back(*rect);
    }
  }
}

// Flattens a text body to plain text: paragraphs are joined by a line feed, runs and fields add
// their text, and a line break adds a line feed too. Paragraphs "A", "" and "B" give "A\n\nB",
// with nothing after the last one.
std::string TextOfTxBody(pugi::xml_node txBody) {
  std::string text;
  bool first = true;
  for (pugi::xml_node p : txBody.children()) {
    if (LocalName(p.name()) != "p") {
      continue;
    }
    if (!first) {
      text += '\n';
    }
    first = false;
    for (pugi::xml_node r : p.children()) {
      std::string_view local = LocalName(r.name());
      if (local == "r" || local == "fld") {
        text += ChildByLocalName(r, "t").text().get();
      } else if (local == "br") {
        text += '\n';
      }
    }
  }
  return text;
}

// How an anchor follows its cells: a two-cell anchor moves and sizes with them unless its
// editAs says otherwise, a one-cell anchor moves, an absolute one stays.
formula::Placement AnchorPlacement(pugi::xml_node anchor) {
  // The order of the tests matters: editAs "absolute" is honoured only on a two-cell anchor, while
  // a one-cell anchor moves whatever its editAs says.
  const std::string_view kind = LocalName(anchor.name());
  const std::string_view editAs = anchor.attribute("editAs").value();
  if (kind == "absoluteAnchor" || (kind == "twoCellAnchor" && editAs == "absolute")) {
    return formula::Placement::FreeFloating;
  }
  if (kind == "oneCellAnchor" || editAs == "oneCell") {
    return formula::Placement::Move;
  }
  return formula::Placement::MoveAndSize;
}

// Reads the anchors of one drawing part. Charts go to the workbook's list, text shapes and
// pictures to the sheet's shapes, and other content stays only in the drawing's XML. Each modelled
// shape keeps a handle to its anchor node, so file.Drawing must live as long as the shape's file
// data.
void ReadDrawing(const Package& pkg, WorkbookPackage& book, model::Worksheet& sheet,
                 SheetPackage& file, const std::string& drawingPart) {
  file.Drawing = LoadDom(pkg, drawingPart);
  if (!file.Drawing) {
    return;
  }
  pugi::xml_node root = file.Drawing->Doc->document_element();
  for (pugi::xml_node anchor : root.children()) {
    std::string_view kind = LocalName(anchor.name());
    if (kind != "twoCellAnchor" && kind != "oneCellAnchor" && kind != "absoluteAnchor") {
      continue;
    }
    double left = 0, top = 0, width = 0, height = 0;
    if (kind == "absoluteAnchor") {
      pugi::xml_node pos = ChildByLocalName(anchor, "pos");
      // Positions in the file are in EMU and the model's in points: 914400 / 12700 = 72 points,
      // one inch.
      left = Number(pos.attribute("x").value()) / kEmuPerPoint;
      top = Number(pos.attribute("y").value()) / kEmuPerPoint;
    } else {
      std::tie(left, top) = MarkerPoints(sheet, ChildByLocalName(anchor, "from"));
    }
    if (kind == "twoCellAnchor") {
      auto [right, bottom] = MarkerPoints(sheet, ChildByLocalName(anchor, "to"));
      // An end marker before the start marker gives a size of zero, not a negative one.
      width = std::max(0.0, right - left);
      height = std::max(0.0, bottom - top);
    } else {
      pugi::xml_node ext = ChildByLocalName(anchor, "ext");
      width = Number(ext.attribute("cx").value()) / kEmuPerPoint;
      height = Number(ext.attribute("cy").value()) / kEmuPerPoint;
    }
    for (pugi::xml_node item : anchor.children()) {
      std::string_view local = LocalName(item.name());
      if (local == "graphicFrame") {
        pugi::xml_node chart = ChildByLocalName(
            ChildByLocalName(ChildByLocalName(item, "graphic"), "graphicData"), "chart");
        std::string chartPart = chart ? TargetOf(pkg, drawingPart, RelId(chart)) : "";
        if (auto dom = LoadDom(pkg, chartPart)) {
          // The chart remembers the sheet by its name, so a renamed sheet has to be renamed here
          // too; SheetReferencesRenamed does that.
          book.Charts.push_back({std::move(*dom), sheet.Name(), std::nullopt, false});
        }
        continue;
      }
      if (local != "sp" && local != "pic") {
        continue;
      }
      // The non-visual properties, which hold the name and the id, sit under a different element
      // in shapes and in pictures.
      pugi::xml_node nv = ChildByLocalName(item, local == "sp" ? "nvSpPr" : "nvPicPr");
      pugi::xml_node cNvPr = ChildByLocalName(nv, "cNvPr");
      auto shape = std::make_shared<model::Shape>();
      shape->Name = cNvPr.attribute("name").value();
      std::int64_t id = Integer(cNvPr.attribute("id").value());
      shape->Left = left;
      shape->Top = top;
      shape->Width = width;
      shape->Height = height;
      shape->Placement = AnchorPlacement(anchor);
      if (local == "sp") {
        shape->What = model::Shape::Kind::TextBox;
        shape->Text = TextOfTxBody(ChildByLocalName(item, "txBody"));
      } else {
        shape->What = model::Shape::Kind::Picture;
        pugi::xml_node blip = ChildByLocalName(ChildByLocalName(item, "blipFill"), "blip");
        std::string embed;
        for (pugi::xml_attribute attr : blip.attributes()) {
          std::string_view name = attr.name();
          // As in RelId, only the ending is compared, so any prefix for the relationships
          // namespace will do.
          if (name.size() >= 6 && name.substr(name.size() - 6) == ":embed") {
            embed = attr.value();
          }
        }
        std::string media = TargetOf(pkg, drawingPart, embed);
        // A picture whose media part is external or absent still becomes a shape with its name and
        // place, but with an empty Image.
        if (!media.empty() && pkg.HasPart(media)) {
          const std::string& bytes = pkg.ReadPart(media);
          shape->Image.assign(bytes.begin(), bytes.end());
          const ImageInfo info = ReadImageInfo(shape->Image.data(), shape->Image.size());
          shape->Format = info.Format;
          // Pixels become points through the image's own resolution: 192 pixels at 96 dots per
          // inch are 192 * 72 / 96 = 144 points.
          shape->OriginalWidth = info.Width * 72.0 / info.DpiX;
          shape->OriginalHeight = info.Height * 72.0 / info.DpiY;
        }
      }
      // The model numbers new shapes after the highest id; hostile ids beyond any real
      // drawing are not followed.
      if (id > 0 && id < 1'000'000) {
        // The calls are made for their effect on the sheet's counter. A shape whose id lies below
        // the numbers already given out keeps its id and uses up one number. The limit above also
        // bounds this loop.
        while (sheet.NextShapeId() < static_cast<std::uint32_t>(id)) {
        }
        shape->Id = static_cast<std::uint32_t>(id);
      } else {
        shape->Id = sheet.NextShapeId();
      }
      // Place, text and name as read are stored apart from the shape, so they still show the
      // file's state after the shape is edited.
      auto data = std::make_shared<ShapeFileData>();
      data->Anchor = anchor;
      data->Left = left;
      data->Top = top;
      data->Width = width;
      data->Height = height;
      data->Text = shape->Text;
      data->Name = shape->Name;
      shape->FileData = data;
      file.ShapeAnchors.push_back(anchor);
      sheet.Shapes().push_back(std::move(shape));
      // One anchor yields at most one shape, so that an anchor node never stands for two entries
      // in ShapeAnchors.
      break;
    }
  }
}

// Gives the text that stands for a shared item of a pivot cache. Missing and boolean items need
// words of their own; other kinds are shown by their "v" attribute as written in the file.
std::string CacheItemName(pugi::xml_node item) {
  std::string_view kind = LocalName(item.name());
  if (kind == "m") {
    return "(blank)";
  }
  if (kind == "b") {
    return item.attribute("v").as_bool() ? "TRUE" : "FALSE";
  }
  return item.attribute("v").value();
}

// Models the pivot tables related to one sheet. Fields, items and source range come from the cache
// definition, not from the table part; without a cache the pivot has only a name and its part
// names.
void ReadPivotTables(const Package& pkg, WorkbookPackage& book, model::Worksheet& sheet,
                     const std::string& sheetPart) {
  for (const std::string& tablePart : TargetsOfType(pkg, sheetPart, "pivotTable")) {
    std::unique_ptr<DomPart> table = LoadDom(pkg, tablePart);
    if (!table) {
      continue;
    }
    auto caches = TargetsOfType(pkg, tablePart, "pivotCacheDefinition");
    std::string cachePart = caches.empty() ? "" : caches.front();
    // Several pivot tables may share a cache definition, so it is loaded once and kept under its
    // part name.
    if (!book.PivotCaches.count(cachePart)) {
      if (auto cache = LoadDom(pkg, cachePart)) {
        book.PivotCaches.emplace(cachePart, std::move(*cache));
      }
    }
    auto pivot = std::make_shared<model::PivotTable>();
    pivot->Name = table->Doc->document_element().attribute("name").value();
    auto cacheIt = book.PivotCaches.find(cachePart);
    if (cacheIt != book.PivotCaches.end()) {
      pugi::xml_node root = cacheIt->second.Doc->document_element();
      pugi::xml_node source =
          ChildByLocalName(ChildByLocalName(root, "cacheSource"), "worksheetSource");
      pivot->SourceSheet = source.attribute("sheet").value();
      // A source with a range but no sheet name is taken to lie on the sheet that holds the pivot
      // table.
      if (pivot->SourceSheet.empty() && source.attribute("ref")) {
        pivot->SourceSheet = sheet.Name();
      }
      if (auto rect = ParseA1Rect(source.attribute("ref").value())) {
        pivot->SourceRect = *rect;
      }
      pivot->RefreshOnLoad = root.attribute("refreshOnLoad").as_bool();
      for (pugi::xml_node field : ChildByLocalName(root, "cacheFields").children()) {
        if (field.type() != pugi::node_element) {
          continue;
        }
        model::PivotField out;
        out.Name = field.attribute("name").value();
        for (pugi::xml_node item : ChildByLocalName(field, "sharedItems").children()) {
          if (item.type() == pugi::node_element) {
            out.Items.push_back({CacheItemName(item), false});
          }
        }
        pivot->Fields.push_back(std::move(out));
      }
    }
    auto data = std::make_shared<PivotFileData>();
    data->TablePart = tablePart;
    data->CachePart = cachePart;
    pivot->FileData = data;
    sheet.AddPivotTable(std::move(pivot));
    // The table's XML is moved away here, so everything needed from it, such as the name, has to
    // be read earlier.
    book.PivotTables.emplace(tablePart, std::move(*table));
  }
}

// Maps the content type of the main part to a file format number. Zero means none of the four
// workbook types, which LoadXlsx turns into an error.
int FormatOfMainType(const std::string& type) {
  if (type == ooxml::kMainXlsx) {
    return file_format::kXlsx;
  }
  if (type == ooxml::kMainXlsm) {
    return file_format::kXlsm;
  }
  if (type == ooxml::kMainXltx) {
    return file_format::kXltx;
  }
  if (type == ooxml::kMainXltm) {
    return file_format::kXltm;
  }
  return 0;
}

} // namespace

// Markers count columns and rows from 0 and the sheet counts from 1, hence the + 1. A marker with
// col 2 and colOff 127000 lies at ColumnLeft(3) + 10 points. Missing children read as 0, and
// positions beyond the sheet are clamped to its last column or row.
std::pair<double, double> MarkerPoints(const model::Worksheet& sheet, pugi::xml_node marker) {
  auto child = [&](const char* name) {
    return Integer(ChildByLocalName(marker, name).text().get());
  };
  std::int64_t col = std::clamp<std::int64_t>(child("col"), 0, kMaxColumns - 1);
  std::int64_t row = std::clamp<std::int64_t>(child("row"), 0, kMaxRows - 1);
  double x = sheet.ColumnLeft(static_cast<std::int32_t>(col + 1)) +
             static_cast<double>(child("colOff")) / kEmuPerPoint;
  double y = sheet.RowTop(static_cast<std::int32_t>(row + 1)) +
             static_cast<double>(child("rowOff")) / kEmuPerPoint;
  return {x, y};
}

// Throws FileError if the main part is no workbook, if two sheets share a part, if the model
// refuses a sheet name or if no worksheet is left. The package is moved into the WorkbookPackage
// first, so all later reads go through the instance that the workbook will own.
std::unique_ptr<model::Workbook> LoadXlsx(Package package, const std::string& path,
                                          const FormatSettings& settings,
                                          const PackageLimits& limits) {
  auto file = std::make_unique<WorkbookPackage>();
  file->Pkg = std::move(package);
  Package& pkg = file->Pkg;
  file->MainPart = pkg.MainPart();
  int format = FormatOfMainType(pkg.ContentType(file->MainPart));
  if (format == 0) {
    throw FileError(path + ": not a workbook (the main part is of type \"" +
                    pkg.ContentType(file->MainPart) + "\")");
  }
  auto book =
      std::make_unique<model::Workbook>(std::filesystem::path(path).filename().string(), settings);
  book->SetFileFormat(format);
  book->SetPath(path);
  LoadXmlPart(file->WorkbookDoc, file->MainPart, pkg.ReadPart(file->MainPart));
  file->HasMacros = !TargetsOfType(pkg, file->MainPart, "vbaProject").empty();

  auto styles = TargetsOfType(pkg, file->MainPart, "styles");
  if (!styles.empty() && pkg.HasPart(styles.front())) {
    file->StylesPart = styles.front();
    LoadXmlPart(file->StylesDoc, file->StylesPart, pkg.ReadPart(file->StylesPart));
    file->HasStyles = true;
  }
  // Runs even without a styles part, so that the style list is never empty. It has to come before
  // the sheets, because ReadWorksheet is given the number of styles.
  ReadStyles(*file, *book);

  SharedStrings strings;
  auto sst = TargetsOfType(pkg, file->MainPart, "sharedStrings");
  if (!sst.empty() && pkg.HasPart(sst.front())) {
    file->SharedStringsPart = sst.front();
    strings =
        ReadSharedStrings(sst.front(), pkg.ReadPart(sst.front()), book->Strings(), file->RichTexts);
  }

  pugi::xml_node root = file->WorkbookDoc.document_element();
  // File sheet positions (chart sheets count) to model sheet indexes, for local names.
  std::vector<int> modelIndexOfFileSheet;
  std::unordered_map<std::string, std::string> sheetOfPart; // lower-case part -> sheet name
  for (pugi::xml_node sheetNode : ChildByLocalName(root, "sheets").children()) {
    if (sheetNode.type() != pugi::node_element) {
      continue;
    }
    std::string part = TargetOf(pkg, file->MainPart, RelId(sheetNode));
    std::string type = part.empty() ? "" : pkg.ContentType(part);
    // Chart sheets and other kinds fail the content type test. They get -1 instead of being left
    // out, because later indexes count every sheet of the file.
    if (part.empty() || !pkg.HasPart(part) || type.find("worksheet+xml") == std::string::npos) {
      modelIndexOfFileSheet.push_back(-1);
      continue;
    }
    // Part names in a package are compared without regard to case, so two spellings of one name
    // are the same part.
    const std::string lowerPart = AsciiLowerCase(part);
    auto [other, fresh] = sheetOfPart.emplace(lowerPart, sheetNode.attribute("name").value());
    if (!fresh) {
      // Both would be written back from one model sheet each into the one part.
      throw FileError(file->MainPart + ": the sheets \"" + other->second + "\" and \"" +
                      sheetNode.attribute("name").value() + "\" both use the worksheet part " +
                      part);
    }
    model::Worksheet* added = nullptr;
    try {
      added = &book->AddSheet(sheetNode.attribute("name").value());
    } catch (const tabulon::Error& e) {
      // A name the application would refuse (a duplicate, a forbidden character) means
      // the file is damaged; say so in terms of the file.
      throw FileError(file->MainPart + ": " + e.what());
    }
    model::Worksheet& sheet = *added;
    modelIndexOfFileSheet.push_back(sheet.Index());
    auto sheetFile = std::make_shared<SheetPackage>();
    // A part that can be streamed is parsed piece by piece; otherwise its whole content is read at
    // once.
    if (XmlPull::Source source = pkg.StreamPart(part)) {
      ReadWorksheet(part, source, sheet, *sheetFile, strings, file->RichTexts,
                    book->Styles().Size(), limits);
    } else {
      ReadWorksheet(part, pkg.ReadPart(part), sheet, *sheetFile, strings, file->RichTexts,
                    book->Styles().Size(), limits);
    }
    // The sheet is written anew from the model: its XML need not stay in memory.
    pkg.ReleasePart(part);
    sheet.FileData() = sheetFile;
    ReadSheetLayout(sheet, *sheetFile);
    pugi::xml_node drawing = ChildByLocalName(sheetFile->Doc.document_element(), "drawing");
    if (drawing) {
      ReadDrawing(pkg, *file, sheet, *sheetFile, TargetOf(pkg, part, RelId(drawing)));
    }
    for (const std::string& tablePart : TargetsOfType(pkg, part, "table")) {
      if (auto dom = LoadDom(pkg, tablePart)) {
        sheetFile->Tables.push_back(std::move(*dom));
      }
    }
    auto comments = TargetsOfType(pkg, part, "comments");
    if (!comments.empty()) {
      // One comments part is read per sheet. Its VML drawing, which holds the comment boxes, is
      // kept as raw text and not as a DOM.
      sheetFile->Comments = LoadDom(pkg, comments.front());
      pugi::xml_node legacy = ChildByLocalName(sheetFile->Doc.document_element(), "legacyDrawing");
      std::string vml = legacy ? TargetOf(pkg, part, RelId(legacy)) : "";
      if (!vml.empty() && pkg.HasPart(vml)) {
        sheetFile->VmlPart = vml;
        sheetFile->VmlText = pkg.ReadPart(vml);
      }
    }
    ReadPivotTables(pkg, *file, sheet, part);
  }
  if (book->SheetCount() == 0) {
    throw FileError(path + ": the workbook has no worksheet");
  }
  for (const Relationship& rel : pkg.Relationships(file->MainPart)) {
    std::string_view type = rel.Type;
    if (type.find("xlMacrosheet") != std::string_view::npos ||
        type.find("dialogsheet") != std::string_view::npos ||
        type.find("xlIntlMacrosheet") != std::string_view::npos) {
      // Sheets of these kinds are not modelled, but their cells can refer to shared strings by
      // position in the file's table. The mapping from those positions to the model's pool is kept
      // for them alone.
      file->KeptSstPool = strings.PoolIndex;
      file->KeptSstRich = strings.Rich;
      break;
    }
  }

  for (pugi::xml_node name : ChildByLocalName(root, "definedNames").children()) {
    if (name.type() != pugi::node_element) {
      continue;
    }
    model::DefinedName defined;
    defined.Name = name.attribute("name").value();
    defined.Formula = name.text().get();
    if (pugi::xml_attribute local = name.attribute("localSheetId")) {
      // A value that is not a number reads as 0 or, without the attribute, the name is global to
      // the workbook; positions outside the list are skipped below.
      std::int64_t index = local.as_llong(-1);
      if (index < 0 || static_cast<std::size_t>(index) >= modelIndexOfFileSheet.size() ||
          modelIndexOfFileSheet[static_cast<std::size_t>(index)] < 0) {
        continue; // a name of a chart sheet or of no sheet: kept in the file, not modelled
      }
      defined.LocalSheet = modelIndexOfFileSheet[static_cast<std::size_t>(index)];
    }
    book->Names().push_back(std::move(defined));
  }
  pugi::xml_node view = ChildByLocalName(ChildByLocalName(root, "bookViews"), "workbookView");
  std::int64_t activeTab = view.attribute("activeTab").as_llong(0);
  // If the active tab is a chart sheet or out of range, the workbook's own choice of active sheet
  // stands.
  if (activeTab >= 0 && static_cast<std::size_t>(activeTab) < modelIndexOfFileSheet.size() &&
      modelIndexOfFileSheet[static_cast<std::size_t>(activeTab)] >= 0) {
    book->SetActiveSheet(modelIndexOfFileSheet[static_cast<std::size_t>(activeTab)]);
  }

  // Cached formula results are what the file's writer computed: valid until a change.
  for (int s = 0; s < book->SheetCount(); ++s) {
    for (model::FormulaSlot& slot : book->Sheet(s).FormulaPool()) {
      // A formula without a cached result is not stamped, so it is not passed off as calculated.
      if (!slot.Value.IsEmpty()) {
        slot.Generation = book->CalcGeneration();
      }
    }
  }
  // The pointer is taken before ownership moves to the workbook. The package becomes an observer
  // only now, so it is not told of the sheets added above, and the workbook is marked saved last
  // because loading is not a change by the user.
  WorkbookPackage* raw = file.get();
  book->FileData() = std::move(file);
  book->AddObserver(raw);
  book->SetSaved(true);
  return book;
}

// Gives null for a sheet that has no package data, such as one added after loading, so callers
// have to check. The cast is unchecked: nothing but a SheetPackage may be stored in a worksheet's
// FileData.
SheetPackage* SheetFile(model::Worksheet& sheet) {
  return static_cast<SheetPackage*>(sheet.FileData().get());
}

} // namespace tabulon::spreadsheet::io
