// Keeping the package items the model does not hold consistent when cells move:
// conditional formats and validations (their formulas on every sheet), hyperlinks,
// filters, tables, comments, chart series, drawing anchors of charts and groups, column
// records, page breaks, the row attributes the model does not hold, and the cells'
// file-only details.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>

#include "spreadsheet/formula/cell_address.h"
#include "spreadsheet/io/xlsx_file_data.h"
#include "spreadsheet/io/xlsx_internal.h"
#include "spreadsheet/io/xml_part.h"
#include "tabulon/util/strings.h"

namespace tabulon::spreadsheet::io {

namespace {

using formula::SheetChange;

// True when the rectangle runs from row 1 to the last row, so whole columns move. Column records
// and column breaks belong to a full column and are moved only in that case; a shift of part of a
// column leaves them where they are.
bool IsWholeColumns(const CellRect& r) {
  return r.Row1 == 1 && r.Row2 == kMaxRows;
}

// A space-separated list of ranges after the change; none when every range is gone.
// Tokens that are not A1 ranges stay as written.
std::optional<std::string> AdjustSqref(std::string_view sqref, const SheetChange& change) {
  std::string out;
  std::istringstream in{std::string(sqref)};
  std::string token;
  bool any = false;
  // Extraction splits on any run of white space, so the result is joined by single spaces whatever
  // spacing the input had.
  while (in >> token) {
    std::optional<CellRect> rect = ParseA1Rect(token);
    std::string next;
    if (!rect) {
      // A token that cannot be read counts as a survivor, so a list holding one is never reported
      // as gone.
      next = token;
    } else if (std::optional<CellRect> moved = formula::AdjustRange(*rect, change)) {
      next = FormatA1(*moved);
    } else {
      // This range lost all its cells. If D5 is deleted from "A1:B2 D5" and A1:B2 stays put, the
      // result is "A1:B2" without a trailing space, because the separator is written only before a
      // later survivor.
      continue;
    }
    if (any) {
      out += ' ';
    }
    out += next;
    any = true;
  }
  // Blank input ends here as well, so callers treat an empty range list like one whose ranges were
  // all deleted.
  if (!any) {
    return std::nullopt;
  }
  return out;
}

// Adjusts an attribute holding ranges; false when nothing is left of them.
bool AdjustRangeAttribute(pugi::xml_node node, const char* name, const SheetChange& change) {
  pugi::xml_attribute attr = node.attribute(name);
  // A missing attribute is not the same as an emptied one: there is nothing to adjust, and true
  // makes the caller keep the element.
  if (!attr) {
    return true;
  }
  std::optional<std::string> adjusted = AdjustSqref(attr.value(), change);
  if (!adjusted) {
    return false;
  }
  if (*adjusted != attr.value()) {
    attr.set_value(adjusted->c_str());
  }
  return true;
}

// Adjusts the formula texts of the child elements named `local` (rule formulas,
// validation bounds); true when any changed.
bool AdjustFormulaChildren(pugi::xml_node parent, std::string_view local, const SheetChange& change,
                           const std::string& sheetName) {
  bool changed = false;
  for (pugi::xml_node child : parent.children()) {
    // Comparing local names makes the match independent of the namespace prefix the file uses.
    if (child.type() != pugi::node_element || LocalName(child.name()) != local) {
      continue;
    }
    std::string text = child.text().get();
    std::string adjusted = formula::AdjustFormulaText(text, change, sheetName);
    if (adjusted != text) {
      child.text().set(adjusted.c_str());
      changed = true;
    }
  }
  return changed;
}

// Adjusts one container of the worksheet, such as hyperlinks. Each item's ranges in `attr` follow
// the change, items left without ranges are removed, and the survivors get the formulas in their
// `formulaChildren` adjusted. `sheetName` is the sheet that holds the formulas.
void AdjustListOf(pugi::xml_node root, const char* container, const char* item, const char* attr,
                  const SheetChange& change, const std::string& sheetName,
                  std::initializer_list<std::string_view> formulaChildren = {}) {
  pugi::xml_node list = ChildByLocalName(root, container);
  if (!list) {
    return;
  }
  for (pugi::xml_node node = list.first_child(); node;) {
    // The sibling is fetched before the node can be removed, since a removed node no longer leads
    // to the rest of the list.
    pugi::xml_node next = node.next_sibling();
    if (node.type() == pugi::node_element && LocalName(node.name()) == item) {
      if (!AdjustRangeAttribute(node, attr, change)) {
        list.remove_child(node);
      } else {
        for (std::string_view child : formulaChildren) {
          AdjustFormulaChildren(node, child, change, sheetName);
        }
      }
    }
    node = next;
  }
  // A container without items is taken out as a whole, rather than left behind empty.
  if (!ChildByLocalName(list, item)) {
    root.remove_child(list);
  } else if (list.attribute("count")) {
    // The count is taken afresh from the remaining items, so it comes out right even if the stored
    // number was not. A container that has no count attribute does not gain one.
    std::size_t n = 0;
    for (pugi::xml_node node : list.children()) {
      n += node.type() == pugi::node_element && LocalName(node.name()) == item ? 1 : 0;
    }
    list.attribute("count").set_value(static_cast<unsigned long long>(n));
  }
}

// The formulas of every element named `local` under `node`.
void AdjustFormulaDescendants(pugi::xml_node node, std::string_view local,
                              const SheetChange& change, const std::string& sheetName) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) {
      continue;
    }
    if (LocalName(child.name()) == local) {
      std::string text = child.text().get();
      std::string adjusted = formula::AdjustFormulaText(text, change, sheetName);
      if (adjusted != text) {
        child.text().set(adjusted.c_str());
      }
    } else {
      // Only elements that do not match are searched deeper, so formulas are found at whatever
      // depth the rule nests them, while a matched element is handled once as a leaf.
      AdjustFormulaDescendants(child, local, change, sheetName);
    }
  }
}

// Conditional formats and validations of the newer kinds live in the sheet's extension
// list (those that refer to other sheets, among others): their ranges are the text of
// an <xm:sqref> child, their formulas <xm:f> elements. On the changed sheet the ranges
// follow the cells and an item left without cells goes; on other sheets only the
// formulas can refer to the moved cells.
void AdjustExtensionRules(pugi::xml_node root, const SheetChange& change,
                          const std::string& sheetName, bool onChanged) {
  // Without an extension list this is a null node, whose child range is empty, so the loops below
  // simply do not run.
  pugi::xml_node extList = ChildByLocalName(root, "extLst");
  for (pugi::xml_node ext : extList.children()) {
    for (pugi::xml_node list : ext.children()) {
      const std::string_view listName = LocalName(list.name());
      if (listName != "conditionalFormattings" && listName != "dataValidations") {
        continue;
      }
      for (pugi::xml_node item = list.first_child(); item;) {
        pugi::xml_node next = item.next_sibling();
        if (item.type() == pugi::node_element) {
          pugi::xml_node sqref = ChildByLocalName(item, "sqref");
          std::optional<std::string> ranges;
          // `ranges` stays empty in three cases: another sheet changed, the item has no sqref
          // child, or every range is gone. Only the last may remove the item, which is why the
          // test below repeats the first two conditions.
          if (onChanged && sqref) {
            ranges = AdjustSqref(sqref.text().get(), change);
          }
          if (onChanged && sqref && !ranges) {
            list.remove_child(item);
          } else {
            if (ranges && *ranges != sqref.text().get()) {
              sqref.text().set(ranges->c_str());
            }
            // Formulas are adjusted even when the ranges stayed put, because a rule may refer to
            // moved cells outside its own ranges.
            AdjustFormulaDescendants(item, "f", change, sheetName);
          }
        }
        item = next;
      }
      // Of the two list kinds, only the validations have their count refreshed here.
      if (listName == "dataValidations" && list.attribute("count")) {
        std::size_t n = 0;
        for (pugi::xml_node item : list.children()) {
          n += item.type() == pugi::node_element ? 1 : 0;
        }
        list.attribute("count").set_value(static_cast<unsigned long long>(n));
      }
    }
  }
}

// A sheet other than the changed one keeps its rules' ranges; the formulas of its
// conditional formats and validations follow the moved cells they name, as formulas in
// cells do.
void AdjustRuleFormulas(SheetPackage& file, const SheetChange& change,
                        const std::string& sheetName) {
  // `sheetName` is the sheet holding these rules, not the changed one; the changed sheet is named
  // by `change`. Nothing is removed on this path, since no cell of this sheet has moved.
  pugi::xml_node root = file.Doc.document_element();
  for (pugi::xml_node node : root.children()) {
    const std::string_view local = LocalName(node.name());
    if (local == "conditionalFormatting") {
      for (pugi::xml_node rule : node.children()) {
        // The formulas sit one level down, inside each rule, so the loop passes the rules and not
        // the conditionalFormatting element itself.
        AdjustFormulaChildren(rule, "formula", change, sheetName);
      }
    } else if (local == "dataValidations") {
      for (pugi::xml_node validation : node.children()) {
        AdjustFormulaChildren(validation, "formula1", change, sheetName);
        AdjustFormulaChildren(validation, "formula2", change, sheetName);
      }
    }
  }
  AdjustExtensionRules(root, change, sheetName, false);
}

// Brings the changed sheet's own XML in line: ranges move or vanish and rule formulas follow. This
// covers the rules of this sheet completely, so AdjustRuleFormulas must not run on it for the same
// change.
void AdjustWorksheetDom(SheetPackage& file, const SheetChange& change,
                        const std::string& sheetName) {
  pugi::xml_node root = file.Doc.document_element();
  // Conditional formats: one element per range list, its rules' formulas inside.
  for (pugi::xml_node node = root.first_child(); node;) {
    pugi::xml_node next = node.next_sibling();
    if (node.type() == pugi::node_element && LocalName(node.name()) == "conditionalFormatting") {
      if (!AdjustRangeAttribute(node, "sqref", change)) {
        // Removing the element takes its rules along, so their formulas need no adjusting.
        root.remove_child(node);
      } else {
        for (pugi::xml_node rule : node.children()) {
          AdjustFormulaChildren(rule, "formula", change, sheetName);
        }
      }
    }
    node = next;
  }
  AdjustListOf(root, "dataValidations", "dataValidation", "sqref", change, sheetName,
               {"formula1", "formula2"});
  AdjustExtensionRules(root, change, sheetName, true);
  AdjustListOf(root, "hyperlinks", "hyperlink", "ref", change, sheetName);
  AdjustListOf(root, "protectedRanges", "protectedRange", "sqref", change, sheetName);
  AdjustListOf(root, "ignoredErrors", "ignoredError", "sqref", change, sheetName);
  // The filter is a single element with its range on itself, not a container of items, so
  // AdjustListOf does not fit. Removing it also drops the column criteria nested in it.
  if (pugi::xml_node filter = ChildByLocalName(root, "autoFilter")) {
    if (!AdjustRangeAttribute(filter, "ref", change)) {
      root.remove_child(filter);
    }
  }
  if (IsWholeColumns(change.Rect)) {
    pugi::xml_node cols = ChildByLocalName(root, "cols");
    for (pugi::xml_node col = cols.first_child(); col;) {
      pugi::xml_node next = col.next_sibling();
      // A column record is turned into a full-height rectangle so that the general range rule can
      // move it. With columns C to E (min 3, max 5), deleting column D leaves min 3 and max 4.
      CellRect span{1, col.attribute("min").as_int(1), kMaxRows, col.attribute("max").as_int(1)};
      // Records with reversed or out-of-range bounds do not form a valid rectangle and are left as
      // written.
      if (span.Col1 >= 1 && span.Col2 >= span.Col1 && span.Col2 <= kMaxColumns) {
        if (std::optional<CellRect> moved = formula::AdjustRange(span, change)) {
          col.attribute("min").set_value(moved->Col1);
          col.attribute("max").set_value(moved->Col2);
        } else {
          cols.remove_child(col);
        }
      }
      col = next;
    }
  }
}

// Moves the entries of a map keyed by (row, column) to where their cells go and drops those of
// deleted cells. A new map is built because rekeying in place could overwrite a neighbour that has
// not moved yet.
template <typename Map> Map MoveKeys(const Map& old, const SheetChange& change) {
  Map moved;
  for (const auto& [key, value] : old) {
    if (std::optional<CellAddress> to = formula::MoveCell(change, {key.first, key.second})) {
      moved.emplace(std::make_pair(to->Row, to->Col), value);
    }
  }
  return moved;
}

// Row attributes the model does not hold (outline level, row style) go where the model
// takes the row's height.
void AdjustRowAttributes(SheetPackage& file, const model::Worksheet& sheet,
                         const SheetChange& change) {
  std::map<std::int32_t, std::vector<std::pair<std::string, std::string>>> moved;
  for (auto& [row, attrs] : file.RowAttributes) {
    // The sheet decides the target row, so these attributes stay together with the row's height.
    // Rows without a target are not carried over and disappear when the old map is replaced.
    if (std::optional<std::int32_t> to = sheet.RowPropertiesTarget(change, row)) {
      moved.emplace(*to, std::move(attrs));
    }
  }
  file.RowAttributes = std::move(moved);
}

// A manual page break <brk id="n"> begins a page at row (column) n + 1: it is that row's
// property and goes with it; one whose row is deleted goes too. Column breaks move with
// whole columns only.
void AdjustBreaks(SheetPackage& file, const model::Worksheet& sheet, const SheetChange& change) {
  pugi::xml_node root = file.Doc.document_element();
  // Shifts up or down concern the row breaks, and the remaining kinds concern the column breaks.
  // One change therefore touches only one of the two lists.
  const bool vertical = change.What == SheetChange::Kind::DeleteShiftUp ||
                        change.What == SheetChange::Kind::InsertShiftDown;
  pugi::xml_node list = ChildByLocalName(root, vertical ? "rowBreaks" : "colBreaks");
  if (!list || (!vertical && !IsWholeColumns(change.Rect))) {
    return;
  }
  std::vector<std::pair<long long, pugi::xml_node>> kept;
  // The elements are collected first because the next loop removes some of them from the list
  // being walked.
  std::vector<pugi::xml_node> all;
  for (pugi::xml_node brk : list.children()) {
    if (brk.type() == pugi::node_element && LocalName(brk.name()) == "brk") {
      all.push_back(brk);
    }
  }
  for (pugi::xml_node brk : all) {
    const long long id = brk.attribute("id").as_llong(-1);
    const long long max = vertical ? kMaxRows : kMaxColumns;
    // A missing id reads as -1. Ids outside the sheet are kept untouched but still take part in
    // the sorting and the counts. The check also ensures that id + 1 fits the narrower type below.
    if (id < 0 || id >= max) {
      kept.emplace_back(id, brk);
      continue;
    }
    // Converts the stored id to the 1-based row or column that begins the new page. Id 4 stands
    // for row 5; if that row moves to row 7, the id is written back as 6.
    const auto at = static_cast<std::int32_t>(id) + 1;
    std::optional<std::int32_t> to;
    if (vertical) {
      to = sheet.RowPropertiesTarget(change, at);
    } else if (std::optional<CellAddress> cell = formula::MoveCell(change, {1, at})) {
      to = cell->Col;
    }
    if (!to) {
      list.remove_child(brk);
      continue;
    }
    if (*to != at) {
      brk.attribute("id").set_value(static_cast<long long>(*to - 1));
    }
    // The new id is stored as the sort key, because the old order may no longer hold after the
    // move.
    kept.emplace_back(*to - 1, brk);
  }
  // Breaks that stayed and breaks that moved past them: the list stays in page order.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [id, brk] : kept) {
    // Moving each break to the end in sorted order leaves the breaks themselves sorted, with the
    // existing nodes and their attributes reused.
    list.append_move(brk);
  }
  // The list is removed here, so the counts below must not be reached.
  if (kept.empty()) {
    root.remove_child(list);
    return;
  }
  std::size_t manual = 0;
  for (const auto& [id, brk] : kept) {
    manual += brk.attribute("man").as_bool() ? 1 : 0;
  }
  if (list.attribute("count")) {
    list.attribute("count").set_value(static_cast<unsigned long long>(kept.size()));
  }
  if (list.attribute("manualBreakCount")) {
    list.attribute("manualBreakCount").set_value(static_cast<unsigned long long>(manual));
  }
}

// Moves each comment's cell reference with its cell and removes the comments of deleted cells. The
// part is marked dirty only when one of these happens; a reference that does not parse as a cell
// is left alone.
void AdjustComments(DomPart& comments, const SheetChange& change) {
  pugi::xml_node list = ChildByLocalName(comments.Doc->document_element(), "commentList");
  for (pugi::xml_node comment = list.first_child(); comment;) {
    pugi::xml_node next = comment.next_sibling();
    if (std::optional<A1Cell> cell = ParseA1(comment.attribute("ref").value())) {
      std::optional<CellAddress> to = formula::MoveCell(change, cell->Cell);
      if (!to) {
        list.remove_child(comment);
        comments.Dirty = true;
      } else if (*to != cell->Cell) {
        comment.attribute("ref").set_value(FormatA1(*to).c_str());
        comments.Dirty = true;
      }
    }
    comment = next;
  }
}

// The note boxes of the VML drawing name their cell in <x:Row> and <x:Column> (0-based)
// and their place in <x:Anchor> (column, offset, row, offset, twice); notes of deleted
// cells lose their shape.
void AdjustVml(SheetPackage& file, const SheetChange& change) {
  // The drawing is edited as plain text through this reference. `pos` has to be kept right by hand
  // after every erase or replacement.
  std::string& text = file.VmlText;
  std::size_t pos = 0;
  while ((pos = text.find("<x:ClientData", pos)) != std::string::npos) {
    std::size_t end = text.find("</x:ClientData>", pos);
    // Without a closing tag the extent of the block is unknown, so the walk stops and leaves the
    // remaining text unchanged.
    if (end == std::string::npos) {
      return;
    }
    std::string block = text.substr(pos, end - pos);
    // Reads the number inside a tag of the block and reports where its text begins and ends, so
    // that it can be replaced later. A missing tag gives -1 and a `start` of npos. All offsets are
    // relative to the block, not to the whole text.
    auto number = [&](const char* tag, std::size_t& start, std::size_t& stop) -> long {
      std::string open = std::string("<x:") + tag + ">";
      start = block.find(open);
      if (start == std::string::npos) {
        return -1;
      }
      start += open.size();
      stop = block.find('<', start);
      return std::strtol(block.c_str() + start, nullptr, 10);
    };
    std::size_t rowStart = 0, rowStop = 0, colStart = 0, colStop = 0;
    long row = number("Row", rowStart, rowStop);
    long col = number("Column", colStart, colStop);
    // Client data of other objects, and notes whose cell is missing or off the sheet, are passed
    // over unchanged. The stop positions are checked because the replacement below needs a
    // definite end.
    if (block.find("ObjectType=\"Note\"") == std::string::npos || row < 0 || col < 0 ||
        row >= kMaxRows || col >= kMaxColumns || rowStop == std::string::npos ||
        colStop == std::string::npos) {
      pos = end;
      continue;
    }
    CellAddress cell{static_cast<std::int32_t>(row) + 1, static_cast<std::int32_t>(col) + 1};
    std::optional<CellAddress> to = formula::MoveCell(change, cell);
    if (!to) {
      // The client data lies inside its shape, so the shape's start is searched backwards and its
      // end forwards from the block.
      std::size_t shapeStart = text.rfind("<v:shape ", pos);
      std::size_t shapeEnd = text.find("</v:shape>", end);
      if (shapeStart != std::string::npos && shapeEnd != std::string::npos) {
        // The 10 is the length of the closing tag "</v:shape>", which has to go too.
        text.erase(shapeStart, shapeEnd + 10 - shapeStart);
        file.VmlDirty = true;
        // After the erase, the text that followed the shape begins at this position. Resuming here
        // keeps the next note from being skipped.
        pos = shapeStart;
        continue;
      }
      pos = end;
      continue;
    }
    if (*to == cell) {
      pos = end;
      continue;
    }
    // The note's box moves by the same number of rows and columns as its cell, which preserves its
    // place relative to the cell.
    const long dRow = to->Row - cell.Row;
    const long dCol = to->Col - cell.Col;
    std::size_t anchorStart = 0, anchorStop = 0;
    // Called only for the two positions; the returned value would be just the first of the
    // anchor's numbers.
    number("Anchor", anchorStart, anchorStop);
    std::string anchor;
    if (anchorStart != std::string::npos && anchorStop != std::string::npos && anchorStart > 0) {
      std::istringstream in(block.substr(anchorStart, anchorStop - anchorStart));
      std::vector<long> values;
      std::string part;
      while (std::getline(in, part, ',')) {
        values.push_back(std::strtol(part.c_str(), nullptr, 10));
      }
      // Even positions hold columns and rows, odd ones the offsets within them. For a note moving
      // down two rows, "3, 15, 1, 10, 5, 31, 4, 9" becomes "3, 15, 3, 10, 5, 31, 6, 9". An anchor
      // with a different number of values is not rewritten, because `anchor` then stays empty.
      if (values.size() == 8) {
        values[0] = std::max(0L, values[0] + dCol);
        values[4] = std::max(0L, values[4] + dCol);
        // A box may begin above its cell. With the box at row 0 and the note at row 1 (both
        // 0-based), deleting the first row would give -1, so the value is held at 0.
        values[2] = std::max(0L, values[2] + dRow);
        values[6] = std::max(0L, values[6] + dRow);
        for (std::size_t i = 0; i < values.size(); ++i) {
          anchor += (i ? ", " : "") + std::to_string(values[i]);
        }
      }
    }
    // Replace from the back so earlier offsets stay valid.
    struct Edit {
      std::size_t Start, Stop;
      std::string Text;
    };
    std::vector<Edit> edits = {{rowStart, rowStop, std::to_string(to->Row - 1)},
                               {colStart, colStop, std::to_string(to->Col - 1)}};
    if (!anchor.empty()) {
      edits.push_back({anchorStart, anchorStop, anchor});
    }
    std::sort(edits.begin(), edits.end(),
              [](const Edit& a, const Edit& b) { return a.Start > b.Start; });
    for (const Edit& e : edits) {
      block.replace(e.Start, e.Stop - e.Start, e.Text);
    }
    text.replace(pos, end - pos, block);
    file.VmlDirty = true;
    // The new length of the block counts here, as the edits may have changed it; `pos` then stands
    // on the closing tag.
    pos += block.size();
  }
}

// Moves a table's range, and its filter's range, with the cells. When a deletion makes the table
// narrower, the records of the deleted columns are removed as well.
void AdjustTable(DomPart& table, const SheetChange& change) {
  pugi::xml_node root = table.Doc->document_element();
  std::optional<CellRect> before = ParseA1Rect(root.attribute("ref").value());
  if (!before) {
    return;
  }
  std::optional<CellRect> after = formula::AdjustRange(*before, change);
  if (!after) {
    return; // a table wholly deleted: the application would remove it; left as it was
  }
  // Columns of the table that were deleted lose their column records.
  if (change.IsDelete() && after->Cols() < before->Cols()) {
    pugi::xml_node columns = ChildByLocalName(root, "tableColumns");
    // The records are matched to sheet columns by position, so they are copied into a fixed list
    // first; removing them directly would shift the positions of the later ones.
    std::vector<pugi::xml_node> list;
    for (pugi::xml_node c : columns.children()) {
      if (c.type() == pugi::node_element) {
        list.push_back(c);
      }
    }
    for (std::int32_t c = before->Col1; c <= before->Col2; ++c) {
      std::size_t i = static_cast<std::size_t>(c - before->Col1);
      // A column is gone when its cell in the table's first row has no destination. For a table
      // B2:E9 losing column C, c is 3 and i is 1, so the second record goes and the count becomes
      // 3.
      if (i < list.size() && !formula::MoveCell(change, {before->Row1, c})) {
        columns.remove_child(list[i]);
      }
    }
    columns.attribute("count").set_value(after->Cols());
  }
  root.attribute("ref").set_value(FormatA1(*after).c_str());
  if (pugi::xml_node filter = ChildByLocalName(root, "autoFilter")) {
    AdjustRangeAttribute(filter, "ref", change);
  }
  table.Dirty = true;
}

// A view of an anchor's from or to element. It translates between the 0-based row and column in
// the XML and the 1-based cells the formula code uses, in both directions.
struct Marker {
  pugi::xml_node Node;
  formula::AnchorCorner Corner() const {
    auto number = [&](const char* name) { return ChildByLocalName(Node, name).text().as_llong(); };
    return {{static_cast<std::int32_t>(number("row")) + 1,
             static_cast<std::int32_t>(number("col")) + 1},
            static_cast<double>(number("rowOff")),
            static_cast<double>(number("colOff"))};
  }
  // Offsets are stored as whole numbers, so the computed values are rounded. The method can be
  // const because it changes the XML behind the node handle, not the handle.
  void Set(const formula::AnchorCorner& corner) const {
    ChildByLocalName(Node, "row").text().set(corner.Cell.Row - 1);
    ChildByLocalName(Node, "col").text().set(corner.Cell.Col - 1);
    ChildByLocalName(Node, "rowOff").text().set(std::llround(corner.RowOffset));
    ChildByLocalName(Node, "colOff").text().set(std::llround(corner.ColOffset));
  }
};

// Charts, groups and connectors are not model shapes; their anchors move here as the
// application moves objects with cells, by the same rules as the model's shapes.
void AdjustAnchors(SheetPackage& file, const model::Worksheet& sheet, const SheetChange& change) {
  if (!file.Drawing) {
    return;
  }
  // Node handles are compared by the XML node they point to, which identifies the anchors that
  // belong to model shapes so that they can be skipped below.
  std::set<pugi::xml_node_struct*> modelled;
  for (pugi::xml_node anchor : file.ShapeAnchors) {
    modelled.insert(anchor.internal_object());
  }
  SheetChange plain = change;
  plain.GrowRangesEndingBefore = false; // an object never takes in the rows below it
  for (pugi::xml_node anchor : file.Drawing->Doc->document_element().children()) {
    const std::string_view kind = LocalName(anchor.name());
    const std::string_view editAs = anchor.attribute("editAs").value();
    if ((kind != "twoCellAnchor" && kind != "oneCellAnchor") ||
        modelled.count(anchor.internal_object()) || editAs == "absolute") {
      continue;
    }
    const Marker from{ChildByLocalName(anchor, "from")};
    formula::AnchorCorner start = from.Corner();
    // An anchor whose start is outside the sheet cannot be placed, so it is left as written.
    if (!IsValidCell(start.Cell.Row, start.Cell.Col)) {
      continue;
    }
    formula::AnchorCorner end;
    Marker to{};
    if (kind == "twoCellAnchor") {
      to.Node = ChildByLocalName(anchor, "to");
      end = to.Corner();
      if (!IsValidCell(end.Cell.Row, end.Cell.Col)) {
        continue;
      }
    } else {
      // The far corner of a one-cell anchor lies where its size reaches; along the axis
      // across the change, which the change does not resize, it tells whether the object
      // lies inside the shifted band.
      pugi::xml_node ext = ChildByLocalName(anchor, "ext");
      // The start column's left edge is in points while the XML gives EMU, at 12700 to the point.
      // An object 1270000 EMU wide, starting at a column edge 48 points from the left, therefore
      // reaches x = 148.
      const double x = sheet.ColumnLeft(start.Cell.Col) + start.ColOffset / kEmuPerPoint +
                       ext.attribute("cx").as_double() / kEmuPerPoint;
      const double y = sheet.RowTop(start.Cell.Row) + start.RowOffset / kEmuPerPoint +
                       ext.attribute("cy").as_double() / kEmuPerPoint;
      const CellAddress cell = sheet.CellAtPoint(x, y);
      end = {cell, y - sheet.RowTop(cell.Row), x - sheet.ColumnLeft(cell.Col)};
    }
    // A one-cell anchor, or a two-cell one marked "oneCell", keeps its size and only moves. A
    // two-cell anchor with no editAs value falls under move and size, which is the format's
    // default.
    const formula::Placement placement = kind == "oneCellAnchor" || editAs == "oneCell"
                                             ? formula::Placement::Move
                                             : formula::Placement::MoveAndSize;
    // MoveAnchor updates `start` and `end` in place; the XML is written and the drawing marked
    // dirty only when it reports a change.
    if (formula::MoveAnchor(
            sheet.ChangeForObjectRows(plain, start.Cell.Row, formula::LastRowOf(start, end)),
            placement, start, end)) {
      from.Set(start);
      // For a one-cell anchor this node stayed null. Its far corner was only computed for the
      // decision, and its size remains in the ext element.
      if (to.Node) {
        to.Set(end);
      }
      file.Drawing->Dirty = true;
    }
  }
}

// Whether the worksheet XML holds rules whose formulas may name another sheet.
bool HasRules(SheetPackage& file) {
  // The answer is remembered in the sheet's package, so later calls skip the scan. An extension
  // list counts as rules whatever it contains, which costs at most a needless pass.
  if (!file.HasRules) {
    bool rules = false;
    for (pugi::xml_node node : file.Doc.document_element().children()) {
      const std::string_view local = LocalName(node.name());
      rules = rules || local == "conditionalFormatting" || local == "dataValidations" ||
              local == "extLst";
    }
    file.HasRules = rules;
  }
  return *file.HasRules;
}

// Whether a change of `sheet` can touch the chart's series.
bool ChartNames(ChartPart& chart, const std::string& sheet) {
  // The chart's formulas are parsed only until one of the two results is known; afterwards the
  // stored answer is used.
  if (!chart.SheetsNamed && !chart.SheetsUnreadable) {
    struct Walker : pugi::xml_tree_walker {
      ChartPart* Chart;
      std::set<std::string> Names;
      bool Unreadable = false;
      bool for_each(pugi::xml_node& node) override {
        if (node.type() != pugi::node_element || LocalName(node.name()) != "f") {
          return true;
        }
        try {
          for (const formula::FormulaReference& ref :
               formula::References(formula::Parse(node.text().get()), {})) {
            // A reference without a sheet name belongs to the sheet hosting the chart. Names are
            // stored in upper case, as is the name looked up below, so letter case does not
            // matter.
            Names.insert(UpperCase(ref.Sheet.empty() ? Chart->HostSheet : ref.Sheet));
          }
        } catch (const Error&) {
          // The exception must not leave the walk. One unreadable formula makes the set of names
          // incomplete, so the chart then counts as touched by a change of any sheet.
          Unreadable = true;
        }
        return true;
      }
    } walker;
    walker.Chart = &chart;
    chart.Part.Doc->traverse(walker);
    chart.SheetsUnreadable = walker.Unreadable;
    if (!walker.Unreadable) {
      chart.SheetsNamed = std::move(walker.Names);
    }
  }
  // The flag has to be tested first: when it is set, the set of names was not stored and must not
  // be dereferenced.
  return chart.SheetsUnreadable || chart.SheetsNamed->count(UpperCase(sheet)) > 0;
}

// Adjusts the formula text of every f element in the chart, reading it as seen from the hosting
// sheet.
void AdjustChart(ChartPart& chart, const SheetChange& change) {
  struct Walker : pugi::xml_tree_walker {
    const SheetChange* Change;
    const std::string* Host;
    bool Changed = false;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() == pugi::node_element && LocalName(node.name()) == "f") {
        std::string text = node.text().get();
        std::string adjusted = formula::AdjustFormulaText(text, *Change, *Host, true);
        if (adjusted != text) {
          node.text().set(adjusted.c_str());
          Changed = true;
        }
      }
      return true;
    }
  } walker;
  walker.Change = &change;
  walker.Host = &chart.HostSheet;
  chart.Part.Doc->traverse(walker);
  // An earlier dirty mark is kept, since another change may already have altered this chart
  // without being saved.
  chart.Part.Dirty = chart.Part.Dirty || walker.Changed;
}

} // namespace

// Applies one change of cells to the whole package: first the changed sheet's own parts, then the
// rule formulas of other sheets, then the charts. A sheet without a file package skips only the
// first step, because rules and charts elsewhere may still name it.
void WorkbookPackage::OnStructureChanged(model::Worksheet& sheet, const SheetChange& change) {
  if (SheetPackage* file = SheetFile(sheet)) {
    file->Extras = MoveKeys(file->Extras, change);
    AdjustRowAttributes(*file, sheet, change);
    AdjustBreaks(*file, sheet, change);
    AdjustWorksheetDom(*file, change, sheet.Name());
    AdjustAnchors(*file, sheet, change);
    if (file->Comments) {
      AdjustComments(*file->Comments, change);
    }
    if (!file->VmlText.empty()) {
      AdjustVml(*file, change);
    }
    for (DomPart& table : file->Tables) {
      AdjustTable(table, change);
    }
  }
  // Sheets with rules are collected once and reused for later changes. The list holds plain
  // pointers, so it must be rebuilt, by clearing RuleSheetsKnown, before it is used after a listed
  // sheet has ceased to exist.
  if (!RuleSheetsKnown) {
    RuleSheets.clear();
    model::Workbook& book = sheet.Book();
    for (int s = 0; s < book.SheetCount(); ++s) {
      model::Worksheet& other = book.Sheet(s);
      if (SheetPackage* file = SheetFile(other); file != nullptr && HasRules(*file)) {
        RuleSheets.push_back(&other);
      }
    }
    RuleSheetsKnown = true;
  }
  for (model::Worksheet* other : RuleSheets) {
    // The changed sheet's rules were already adjusted above; a second pass would shift their
    // formulas twice.
    if (other != &sheet) {
      AdjustRuleFormulas(*SheetFile(*other), change, other->Name());
    }
  }
  for (ChartPart& chart : Charts) {
    if (ChartNames(chart, change.Sheet)) {
      AdjustChart(chart, change);
    }
  }
}

namespace {

// The worksheet elements that follow rowBreaks, in the order the format fixes.
constexpr std::string_view kAfterRowBreaks[] = {
    "colBreaks",  "customProperties", "cellWatches",     "ignoredErrors", "smartTags",
    "drawing",    "legacyDrawing",    "legacyDrawingHF", "drawingHF",     "picture",
    "oleObjects", "controls",         "webPublishItems", "tableParts",    "extLst"};

// Returns the sheet's rowBreaks element and creates an empty one if needed. A caller that adds
// nothing to a new list has to remove it again.
pugi::xml_node RowBreaksOf(SheetPackage& file) {
  pugi::xml_node root = file.Doc.document_element();
  if (pugi::xml_node list = ChildByLocalName(root, "rowBreaks")) {
    return list;
  }
  const std::string name = file.Prefix + "rowBreaks";
  for (pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element) {
      continue;
    }
    const std::string_view local = LocalName(child.name());
    if (std::find(std::begin(kAfterRowBreaks), std::end(kAfterRowBreaks), local) !=
        std::end(kAfterRowBreaks)) {
      // The new element goes before the first child that must follow it. In a sheet with
      // sheetData, pageMargins and drawing, it lands between the last two.
      return root.insert_child_before(name.c_str(), child);
    }
  }
  return root.append_child(name.c_str());
}

} // namespace

// Adds or clears the page break above a 1-based row. False means the sheet has no worksheet XML to
// hold it; true is also returned when the break was already in the wanted state.
bool SetRowBreak(model::Worksheet& sheet, std::int32_t row, bool manual) {
  SheetPackage* file = SheetFile(sheet);
  if (file == nullptr || !file->Doc.document_element()) {
    return false;
  }
  pugi::xml_node root = file->Doc.document_element();
  // The list is created only when a break is to be added, so clearing one leaves a sheet without
  // breaks untouched.
  pugi::xml_node list = manual ? RowBreaksOf(*file) : ChildByLocalName(root, "rowBreaks");
  if (!list) {
    return true;
  }
  // A break above row n is the element with id n - 1; the list stays in page order.
  const long long id = row - 1;
  pugi::xml_node before;
  for (pugi::xml_node brk : list.children()) {
    if (brk.type() != pugi::node_element || LocalName(brk.name()) != "brk") {
      continue;
    }
    const long long at = brk.attribute("id").as_llong(-1);
    if (at == id) {
      if (!manual) {
        list.remove_child(brk);
      }
      before = pugi::xml_node();
      manual = false; // there already
      // The loop has to end here, because the current node may just have been removed.
      break;
    }
    // Remembers the first break with a larger id as the insertion point. With ids 4 and 9 present,
    // a break above row 8 has id 7 and goes before 9; without a larger id it is appended.
    if (at > id && !before) {
      before = brk;
    }
  }
  if (manual) {
    const std::string name = file->Prefix + "brk";
    pugi::xml_node brk =
        before ? list.insert_child_before(name.c_str(), before) : list.append_child(name.c_str());
    brk.append_attribute("id") = id;
    // The last column, counted from 0, so the break reaches across the full width of the sheet.
    brk.append_attribute("max") = kMaxColumns - 1;
    brk.append_attribute("man") = "1";
  }
  std::size_t count = 0;
  std::size_t manualCount = 0;
  for (pugi::xml_node brk : list.children()) {
    if (brk.type() == pugi::node_element && LocalName(brk.name()) == "brk") {
      ++count;
      manualCount += brk.attribute("man").as_bool() ? 1 : 0;
    }
  }
  // Clearing the last break removes the list too, instead of leaving it empty.
  if (count == 0) {
    root.remove_child(list);
    return true;
  }
  // Removing and appending sets both counts whether or not they were there before; removing an
  // absent attribute has no effect.
  list.remove_attribute("count");
  list.remove_attribute("manualBreakCount");
  list.append_attribute("count") = static_cast<unsigned long long>(count);
  list.append_attribute("manualBreakCount") = static_cast<unsigned long long>(manualCount);
  return true;
}

} // namespace tabulon::spreadsheet::io
