// Copies of a worksheet's package parts for Workbook::CopySheet: the worksheet XML around
// the cells (page setup, print options, conditional formats, validations, hyperlinks),
// its drawing with the charts in it, comments and tables, each under a part name of its
// own; and the removal of a sheet's parts. Charts of a copy name the copy.
#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <unordered_map>

#include "spreadsheet/formula/formula.h"
#include "spreadsheet/io/xlsx_file_data.h"
#include "spreadsheet/io/xml_part.h"
#include "tabulon/util/strings.h"

namespace tabulon::spreadsheet::io {
namespace {

// Keeps the package in step when a sheet is copied, removed or renamed in the model. A copy clones
// the loaded XML of the sheet, its drawing, charts, comments and tables, reserves a free name for
// each new part, and rebuilds the relationships. Since the new relationships may get other ids,
// each cloned document then has its ids replaced through a map from old to new. Shapes are tied to
// the cloned anchors, and the workbook's sheet list gets a new entry. Removal undoes this for one
// sheet, while parts that other sheets may share stay.
std::string_view LocalNameOf(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// A relationship type's last segment ("drawing", "chart", "comments", "vmlDrawing").
std::string_view KindOf(const Relationship& rel) {
  std::string_view type = rel.Type;
  // Without a slash rfind gives npos, and npos + 1 is 0, so the whole type is returned. The view
  // points into rel and must not outlive it.
  return type.substr(type.rfind('/') + 1);
}

// The part name `folder/stemN.ext` with the first N no part has, counted on from the
// last one given out, so that many copies stay linear.
std::string FreePart(Package& pkg, std::map<std::string, int>& next, const std::string& stem,
                     const std::string& ext) {
  // The counter belongs to the stem. If sheet1 to sheet3 exist, the first call gives sheet4 and
  // stores 5. The counter never goes back, so the number of a part that was given out and then
  // removed is not used again.
  int& n = next[stem];
  n = std::max(n, 1);
  while (pkg.HasPart(stem + std::to_string(n) + ext)) {
    ++n;
  }
  return stem + std::to_string(n++) + ext;
}

// The extension with the dot of a part name.
std::string ExtensionOf(const std::string& part) {
  const auto slash = part.rfind('/');
  const auto dot = part.rfind('.');
  // A dot before the last slash belongs to a folder name: "xl/a.b/part" has no extension.
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? ""
                                                                                 : part.substr(dot);
}

// The stem of a part name without its number and extension ("xl/drawings/drawing").
std::string StemOf(const std::string& part) {
  std::string stem = part.substr(0, part.size() - ExtensionOf(part).size());
  // "xl/drawings/drawing12.xml" gives "xl/drawings/drawing". The cast is needed because isdigit is
  // undefined for negative char values.
  while (!stem.empty() && std::isdigit(static_cast<unsigned char>(stem.back()))) {
    stem.pop_back();
  }
  return stem;
}

// Relationship ids of a copied part's XML are those of the copy's relationships part.
void RenameRelIds(pugi::xml_node root, const std::unordered_map<std::string, std::string>& ids) {
  if (ids.empty()) {
    return;
  }
  // Checks every attribute with a prefix, since ids occur under several names, such as r:id and
  // r:embed. Namespace declarations also contain a colon and are left out. traverse visits the
  // nodes below root but not root itself.
  struct Walker : pugi::xml_tree_walker {
    const std::unordered_map<std::string, std::string>* Ids;
    bool for_each(pugi::xml_node& node) override {
      for (pugi::xml_attribute a : node.attributes()) {
        const std::string_view name = a.name();
        if (name.find(':') == std::string_view::npos || name.substr(0, 6) == "xmlns:") {
          continue;
        }
        // Each value is looked up once in the full map, so ids that trade places come out right:
        // with rId1 to rId2 and rId2 to rId1, no value is replaced twice.
        if (auto it = Ids->find(a.value()); it != Ids->end()) {
          a.set_value(it->second.c_str());
        }
      }
      return true;
    }
  } walker;
  walker.Ids = &ids;
  root.traverse(walker);
}

// Formula texts of a part (chart series, rule formulas) that name `from` name `to`.
bool RenameFormulaTexts(pugi::xml_node root, const std::string& from, const std::string& to) {
  struct Walker : pugi::xml_tree_walker {
    const std::string* From;
    const std::string* To;
    bool Changed = false;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() != pugi::node_element) {
        return true;
      }
      const std::string_view local = LocalNameOf(node.name());
      if (local == "f" || local == "formula" || local == "formula1" || local == "formula2") {
        if (pugi::xml_node text = node.first_child(); text && text.type() == pugi::node_pcdata) {
          const std::string before = text.value();
          // Without an exclamation mark the formula names no sheet, so the rename is skipped.
          if (before.find('!') != std::string::npos) {
            const std::string after = formula::RenameSheetInText(before, *From, *To);
            if (after != before) {
              text.set_value(after.c_str());
              Changed = true;
            }
          }
        }
      }
      return true;
    }
  } walker;
  walker.From = &from;
  walker.To = &to;
  root.traverse(walker);
  return walker.Changed;
}

// Makes a deep copy. Node handles into the original do not refer to the copy, which is why
// SheetCopied has to map anchors from one tree to the other.
std::unique_ptr<pugi::xml_document> CloneDoc(const pugi::xml_document& doc) {
  auto copy = std::make_unique<pugi::xml_document>();
  copy->reset(doc);
  return copy;
}

} // namespace

// Expects the model's copy to be complete, with its name and shapes, and the shapes' FileData
// still being that of the source. On return the copy has package data of its own and shares no XML
// tree with the source.
void WorkbookPackage::SheetCopied(model::Worksheet& source, model::Worksheet& copy) {
  // Cleared before the early return, so it also holds for a source without a part.
  RuleSheetsKnown = false;
  SheetPackage* from = SheetFile(source);
  if (from == nullptr) {
    return; // a sheet that has no part yet gets one when the workbook is saved
  }
  auto to = std::make_shared<SheetPackage>();
  to->PartName = FreePart(Pkg, NextPartNumber, "xl/worksheets/sheet", ".xml");
  to->Doc.reset(from->Doc);
  to->SheetDataName = from->SheetDataName;
  to->Prefix = from->Prefix;
  to->Extras = from->Extras;
  to->RowAttributes = from->RowAttributes;
  // References of the sheet's own rules to the source become references to the copy, so that the
  // copy does not depend on the source's cells.
  RenameFormulaTexts(to->Doc.document_element(), source.Name(), copy.Name());
  // The part exists from now on, so that the next free name is another; the writer fills it.
  Pkg.WritePart(to->PartName, std::string(), Pkg.ContentType(from->PartName));

  std::unordered_map<std::string, std::string> sheetIds;
  for (const Relationship& rel : Pkg.Relationships(from->PartName)) {
    const std::string_view kind = KindOf(rel);
    if (rel.External) {
      // An external target is no part name and is taken over as written, without being resolved.
      sheetIds[rel.Id] = Pkg.AddRelationship(to->PartName, rel.Type, rel.Target);
      continue;
    }
    const std::string target = Package::ResolveTarget(from->PartName, rel.Target);
    // Unless a branch below clones the part, the copy refers to the same part as the source. That
    // is how kinds not handled here end up shared by both sheets.
    std::string newTarget = target;
    if (kind == "drawing" && from->Drawing && from->Drawing->Name == target) {
      to->Drawing = std::make_unique<DomPart>();
      to->Drawing->Name = FreePart(Pkg, NextPartNumber, StemOf(target), ExtensionOf(target));
      to->Drawing->Doc = CloneDoc(*from->Drawing->Doc);
      // The part is written empty just below to reserve its name; its content exists only in the
      // DOM, and Dirty marks it as still to be written.
      to->Drawing->Dirty = true;
      Pkg.WritePart(to->Drawing->Name, std::string(), Pkg.ContentType(target));
      std::unordered_map<std::string, std::string> drawingIds;
      for (const Relationship& inner : Pkg.Relationships(target)) {
        // Internal targets are held as full part names, so they can be compared with the chart
        // list and made relative again to the new drawing's folder.
        std::string innerTarget =
            inner.External ? inner.Target : Package::ResolveTarget(target, inner.Target);
        if (!inner.External && KindOf(inner) == "chart") {
          auto chart = std::find_if(Charts.begin(), Charts.end(),
                                    [&](const ChartPart& c) { return c.Part.Name == innerTarget; });
          // A chart that is not in the loaded list is not cloned, and the new drawing points to
          // the existing part.
          if (chart != Charts.end()) {
            ChartPart part;
            part.Part.Name =
                FreePart(Pkg, NextPartNumber, StemOf(innerTarget), ExtensionOf(innerTarget));
            part.Part.Doc = CloneDoc(*chart->Part.Doc);
            part.Part.Dirty = true;
            part.HostSheet = copy.Name();
            RenameFormulaTexts(part.Part.Doc->document_element(), source.Name(), copy.Name());
            Pkg.WritePart(part.Part.Name, std::string(), Pkg.ContentType(innerTarget));
            // The chart's own parts (style, colours) are shared: nothing writes them.
            for (const Relationship& own : Pkg.Relationships(innerTarget)) {
              // Relative targets depend on the folder of the part they start from, so they are
              // resolved from the old chart and made relative to the new one.
              const std::string ownTarget =
                  own.External
                      ? own.Target
                      : Package::RelativeTarget(part.Part.Name,
                                                Package::ResolveTarget(innerTarget, own.Target));
              const std::string id = Pkg.AddRelationship(part.Part.Name, own.Type, ownTarget);
              if (id != own.Id) {
                std::unordered_map<std::string, std::string> ids{{own.Id, id}};
                RenameRelIds(part.Part.Doc->document_element(), ids);
              }
            }
            innerTarget = part.Part.Name;
            // New charts are gathered apart and join Charts after the loop, so the list does not
            // grow while it is being searched.
            NewCharts.push_back(std::move(part));
          }
        }
        drawingIds[inner.Id] = Pkg.AddRelationship(
            to->Drawing->Name, inner.Type,
            inner.External ? inner.Target
                           : Package::RelativeTarget(to->Drawing->Name, innerTarget));
      }
      // Done once after all relationships are known, so that the complete map is applied in one
      // pass.
      RenameRelIds(to->Drawing->Doc->document_element(), drawingIds);
      newTarget = to->Drawing->Name;
    } else if (kind == "comments" && from->Comments && from->Comments->Name == target) {
      to->Comments = std::make_unique<DomPart>();
      to->Comments->Name = FreePart(Pkg, NextPartNumber, StemOf(target), ExtensionOf(target));
      to->Comments->Doc = CloneDoc(*from->Comments->Doc);
      to->Comments->Dirty = true;
      Pkg.WritePart(to->Comments->Name, std::string(), Pkg.ContentType(target));
      newTarget = to->Comments->Name;
    } else if (kind == "vmlDrawing" && target == from->VmlPart) {
      // VML is held as text, so here the part gets its full content at once.
      to->VmlPart = FreePart(Pkg, NextPartNumber, StemOf(target), ExtensionOf(target));
      to->VmlText = from->VmlText;
      to->VmlDirty = true;
      Pkg.WritePart(to->VmlPart, to->VmlText, Pkg.ContentType(target));
      for (const Relationship& inner : Pkg.Relationships(target)) {
        // VML is edited as text: its relationship ids stay, so they are added in order.
        Pkg.AddRelationship(to->VmlPart, inner.Type,
                            inner.External
                                ? inner.Target
                                : Package::RelativeTarget(
                                      to->VmlPart, Package::ResolveTarget(target, inner.Target)));
      }
      newTarget = to->VmlPart;
    } else if (kind == "table") {
      auto table = std::find_if(from->Tables.begin(), from->Tables.end(),
                                [&](const DomPart& t) { return t.Name == target; });
      if (table == from->Tables.end()) {
        // A table that was not loaded has nothing to clone, so the copy gets no relationship to
        // it.
        continue;
      }
      DomPart part;
      part.Name = FreePart(Pkg, NextPartNumber, StemOf(target), ExtensionOf(target));
      part.Doc = CloneDoc(*table->Doc);
      part.Dirty = true;
      // Table names and ids are the workbook's: the copy's get a number of their own.
      pugi::xml_node root = part.Doc->document_element();
      // The counter covers the whole workbook. The first copied table gets id 100001 and "Sales"
      // becomes "Sales_1"; the next one gets 100002 and the suffix "_2".
      const int number = ++TableCopies;
      root.attribute("id").set_value(std::to_string(100000 + number).c_str());
      for (const char* attr : {"name", "displayName"}) {
        if (pugi::xml_attribute a = root.attribute(attr)) {
          a.set_value((std::string(a.value()) + "_" + std::to_string(number)).c_str());
        }
      }
      Pkg.WritePart(part.Name, std::string(), Pkg.ContentType(target));
      newTarget = part.Name;
      to->Tables.push_back(std::move(part));
    } else if (kind == "pivotTable") {
      continue; // a pivot table stays with its own sheet
    }
    sheetIds[rel.Id] = Pkg.AddRelationship(to->PartName, rel.Type,
                                           Package::RelativeTarget(to->PartName, newTarget));
  }
  // Has to follow the loop, because the sheet's XML may use any of its relationships and the map
  // is complete only here.
  RenameRelIds(to->Doc.document_element(), sheetIds);
  for (ChartPart& chart : NewCharts) {
    Charts.push_back(std::move(chart));
  }
  NewCharts.clear();

  // The model's shapes of the copy stand for the anchors of the copied drawing, which
  // sit in the same places of its tree.
  if (to->Drawing) {
    // Keyed by the address of the source node, which identifies it within its tree. The clone has
    // the same children in the same order, and only attribute values were changed since, so
    // walking both lists in step pairs each anchor with its counterpart.
    std::unordered_map<pugi::xml_node_struct*, pugi::xml_node> anchorOf;
    pugi::xml_node a = from->Drawing->Doc->document_element().first_child();
    pugi::xml_node b = to->Drawing->Doc->document_element().first_child();
    for (; a && b; a = a.next_sibling(), b = b.next_sibling()) {
      anchorOf[a.internal_object()] = b;
    }
    for (pugi::xml_node anchor : from->ShapeAnchors) {
      if (auto it = anchorOf.find(anchor.internal_object()); it != anchorOf.end()) {
        to->ShapeAnchors.push_back(it->second);
      }
    }
    for (const auto& shape : copy.Shapes()) {
      if (auto data = std::static_pointer_cast<ShapeFileData>(shape->FileData)) {
        // The file data is shared with the source's shape, so it is duplicated before the anchor
        // changes. Setting the anchor in place would make the source's shape point into the copy's
        // drawing.
        auto copied = std::make_shared<ShapeFileData>(*data);
        auto it = anchorOf.find(data->Anchor.internal_object());
        // An anchor that is not in the source's drawing becomes a null node.
        copied->Anchor = it != anchorOf.end() ? it->second : pugi::xml_node();
        shape->FileData = copied;
      }
    }
  } else {
    for (const auto& shape : copy.Shapes()) {
      // Without a drawing of its own the copy has no anchors, and the old data would lead to the
      // source's.
      shape->FileData.reset();
    }
  }

  // The workbook lists the copy right after its source.
  pugi::xml_node root = WorkbookDoc.document_element();
  pugi::xml_node sheets;
  for (pugi::xml_node node : root.children()) {
    if (LocalNameOf(node.name()) == "sheets") {
      sheets = node;
    }
  }
  // Looked up before the new node is added, and null if the list has no entry for the source; the
  // copy then goes to the end.
  pugi::xml_node sourceNode = SheetNodeOf(from->PartName);
  std::int64_t sheetId = 0;
  for (pugi::xml_node node : sheets.children()) {
    sheetId = std::max<std::int64_t>(sheetId, node.attribute("sheetId").as_llong());
  }
  // Takes the highest of the ids in the list and of those given out before, so that the id of a
  // removed copy is not given again. With ids 1, 2 and 5 and a lower LastSheetId, the copy gets 6.
  sheetId = std::max(sheetId, LastSheetId);
  LastSheetId = sheetId + 1;
  // The new element must use the prefix of its parent to be in the same namespace: "x:sheets"
  // gives "x:", and plain "sheets" gives an empty prefix.
  const std::string prefix(
      std::string_view(sheets.name())
          .substr(0, std::string_view(sheets.name()).size() - std::string_view("sheets").size()));
  pugi::xml_node node = sourceNode
                            ? sheets.insert_child_after((prefix + "sheet").c_str(), sourceNode)
                            : sheets.append_child((prefix + "sheet").c_str());
  node.append_attribute("name") = copy.Name().c_str();
  node.append_attribute("sheetId") = std::to_string(LastSheetId).c_str();
  // The id attribute below is written with the prefix r, which has to be declared. A workbook that
  // binds this namespace to another prefix gets r in addition.
  if (!root.attribute("xmlns:r")) {
    root.append_attribute("xmlns:r") =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  }
  const std::string id = Pkg.AddRelationship(MainPart, std::string(ooxml::kRelPrefix) + "worksheet",
                                             Package::RelativeTarget(MainPart, to->PartName));
  node.append_attribute("r:id") = id.c_str();
  // Entered in the lookup at once, so that a copy of this copy or its removal finds the node
  // without a new scan.
  SheetNodes[to->PartName] = node;
  copy.FileData() = to;
}

// Finds the workbook's sheet element for a part. A miss scans the whole list and stores every
// entry, so later lookups are direct. A part that is not listed gives a null node.
pugi::xml_node WorkbookPackage::SheetNodeOf(const std::string& part) {
  if (auto it = SheetNodes.find(part); it != SheetNodes.end()) {
    return it->second;
  }
  pugi::xml_node root = WorkbookDoc.document_element();
  for (pugi::xml_node sheets : root.children()) {
    if (LocalNameOf(sheets.name()) != "sheets") {
      continue;
    }
    for (pugi::xml_node node : sheets.children()) {
      for (pugi::xml_attribute a : node.attributes()) {
        const std::string_view name = a.name();
        if (name.size() > 3 && name.substr(name.size() - 3) == ":id") {
          if (const Relationship* rel = Pkg.FindRelationship(MainPart, a.value())) {
            // emplace leaves existing entries alone, so a scan does not replace nodes that are
            // already known.
            SheetNodes.emplace(Package::ResolveTarget(MainPart, rel->Target), node);
          }
        }
      }
    }
  }
  auto it = SheetNodes.find(part);
  return it != SheetNodes.end() ? it->second : pugi::xml_node();
}

// Removes the sheet from the workbook's list, then the parts that belong to it alone. Must be
// called while the model sheet still has its file data and pivot tables, because the part names
// come from them.
void WorkbookPackage::SheetRemoving(model::Worksheet& sheet) {
  RuleSheetsKnown = false;
  SheetPackage* file = SheetFile(sheet);
  if (file == nullptr) {
    return;
  }
  // The relationship id is read from the node, so the relationship has to go before the node does.
  if (pugi::xml_node node = SheetNodeOf(file->PartName)) {
    for (pugi::xml_attribute a : node.attributes()) {
      const std::string_view name = a.name();
      if (name.size() > 3 && name.substr(name.size() - 3) == ":id") {
        Pkg.RemoveRelationship(MainPart, a.value());
      }
    }
    node.parent().remove_child(node);
  }
  // The stored handle would otherwise refer to a node that has been freed.
  SheetNodes.erase(file->PartName);
  if (file->Drawing) {
    // The charts are found through the drawing's relationships, so they are handled before the
    // drawing part is removed. Other targets, such as pictures, stay because a copied sheet's
    // drawing may use the same part.
    for (const Relationship& rel : Pkg.Relationships(file->Drawing->Name)) {
      if (!rel.External && KindOf(rel) == "chart") {
        const std::string chart = Package::ResolveTarget(file->Drawing->Name, rel.Target);
        Charts.erase(std::remove_if(Charts.begin(), Charts.end(),
                                    [&](const ChartPart& c) { return c.Part.Name == chart; }),
                     Charts.end());
        Pkg.RemovePart(chart);
      }
    }
    Pkg.RemovePart(file->Drawing->Name);
  }
  if (file->Comments) {
    Pkg.RemovePart(file->Comments->Name);
  }
  if (!file->VmlPart.empty()) {
    Pkg.RemovePart(file->VmlPart);
  }
  for (const DomPart& table : file->Tables) {
    Pkg.RemovePart(table.Name);
  }
  for (const auto& pivot : sheet.PivotTables()) {
    if (auto data = std::static_pointer_cast<PivotFileData>(pivot->FileData)) {
      // Only the table part goes. The cache definition stays, as pivot tables on other sheets may
      // be built on it.
      PivotTables.erase(data->TablePart);
      Pkg.RemovePart(data->TablePart);
    }
  }
  Pkg.RemovePart(file->PartName);
  // Comes last: `file` points into this data and is not valid afterwards. From here on SheetFile
  // returns null for the sheet.
  sheet.FileData().reset();
}

// Follows a renamed sheet through the loaded charts. A changed formula marks the chart for
// writing; a new host name does not, since it is kept outside the chart's XML. In both cases
// SheetsNamed is dropped, because it was worked out under the old name.
void WorkbookPackage::SheetReferencesRenamed(const std::string& from, const std::string& to) {
  for (ChartPart& chart : Charts) {
    if (RenameFormulaTexts(chart.Part.Doc->document_element(), from, to)) {
      chart.Part.Dirty = true;
      chart.SheetsNamed.reset();
    }
    if (SameText(chart.HostSheet, from)) {
      chart.HostSheet = to;
      chart.SheetsNamed.reset();
    }
  }
}

} // namespace tabulon::spreadsheet::io
