// The template rules that tools around a fill share with it: which tags a sheet holds,
// what they are, and which custom values and datasets no tag names.
#include "tabulon/template/template_scan.h"

#include <algorithm>
#include <utility>

#include "tabulon/automation/constants.h"
#include "tabulon/template/pool_boxes.h"
#include "tabulon/util/strings.h"

namespace tabulon {

namespace {

std::vector<automation::RangePtr> CellsHolding(const automation::WorksheetPtr& sheet,
                                               const std::string& text) {
  std::vector<automation::RangePtr> cells;
  const automation::RangePtr all = sheet->Cells();
  automation::RangePtr found =
      all->Find(Variant(text), nullptr, automation::xlFormulas, automation::xlPart,
                automation::xlByRows, automation::xlNext, false);
  const std::string first = found ? found->Address() : std::string();
  while (found) {
    cells.push_back(found);
    found = all->Find(Variant(text), found, automation::xlFormulas, automation::xlPart,
                      automation::xlByRows, automation::xlNext, false);
    if (found && found->Address() == first)
      break;
  }
  return cells;
}

// The texts of the data-pool boxes of the processed sheets, where custom tags count too.
std::string PoolTexts(const TKdTemplateView& view) {
  std::string text;
  const int sheets = view.Sheets;
  for (int i = 1; i <= sheets; ++i) {
    try {
      const automation::ShapesPtr shapes = view.Book->Worksheets()->Item(i)->Shapes();
      for (int k = 1; k <= shapes->Count(); ++k) {
        const automation::ShapePtr shape = shapes->Item(k);
        if (IsPoolBoxName(shape->Name()))
          text += shape->Characters()->Text() + "\n";
      }
    } catch (const std::exception&) {
      // A box that cannot be read counts as no text; the run reads it itself.
    }
  }
  return text;
}

// The address without the dollar signs of an absolute reference.
std::string PlainAddress(std::string address) {
  address.erase(std::remove(address.begin(), address.end(), '$'), address.end());
  return address;
}

// Whether a cell of the view's sheets holds one of the texts (any case).
bool AnyCellHolds(const TKdTemplateView& view, const std::vector<std::string>& texts) {
  for (int i = 1; i <= view.Sheets; ++i) {
    const automation::RangePtr cells = view.Book->Worksheets()->Item(i)->Cells();
    for (const std::string& text : texts) {
      if (cells->Find(Variant(text), nullptr, automation::xlFormulas, automation::xlPart,
                      automation::xlByRows, automation::xlNext, false) != nullptr)
        return true;
    }
  }
  return false;
}

// What a tag is, from its text: the forms the template steps look for.
TKdTemplateTag Classified(TKdLeftTag left, const std::string& cellText, const TKdMarks& marks) {
  TKdTemplateTag tag{
      std::move(left.Sheet), std::move(left.Cell), std::move(left.Text), "", "", "", 0, 0};
  std::string inner = tag.Text.substr(marks.Prefix.size(),
                                      tag.Text.size() - marks.Prefix.size() - marks.Postfix.size());
  const std::string upper = UpperCase(inner);
  if (upper.rfind("TABLE:", 0) == 0) {
    tag.Kind = "table";
    tag.Dataset = UpperCase(inner.substr(6));
  } else if (upper == "/TABLE") {
    tag.Kind = "table end";
  } else if (upper.rfind("EACH:", 0) == 0) {
    tag.Kind = "block";
    tag.Dataset = Trimmed(upper.substr(5));
  } else if (upper.rfind("GROUP:", 0) == 0) {
    tag.Kind = "group";
    const std::string name = Trimmed(upper.substr(6));
    const std::size_t dot = name.find('.');
    tag.Dataset = name.substr(0, dot);
    tag.Name = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  } else if (upper == "/EACH" || upper == "/GROUP") {
    tag.Kind = upper == "/EACH" ? "block end" : "group end";
  } else if (upper.rfind("SPLIT", 0) == 0) {
    tag.Kind = "split";
  } else if (const std::size_t dot = inner.find('.'); dot != std::string::npos) {
    tag.Dataset = UpperCase(inner.substr(0, dot));
    tag.Name = inner.substr(dot + 1);
    const std::string cell = UpperCase(cellText);
    const bool aggregate = Utf8PosUpper("SUM(" + UpperCase(tag.Text) + ")", cell) > 0 ||
                           Utf8PosUpper("COUNT(" + UpperCase(tag.Text) + ")", cell) > 0;
    tag.Kind = aggregate ? "aggregate" : "field";
  } else {
    tag.Kind = "value";
    tag.Name = inner.rfind('#', 0) == 0 ? inner.substr(1) : inner;
  }
  return tag;
}

// The query and statement blocks of a pool text: "<DS:NAME>SQL</DS>", "<EXEC>SQL</EXEC>".
void AddPoolBlocks(const std::string& sheet, const std::string& box, const std::string& text,
                   std::vector<TKdTemplateTag>& tags) {
  const std::string upper = UpperCase(text);
  for (const auto& [open, close] :
       {std::pair<std::string, std::string>{"<DS:", "</DS>"}, {"<EXEC", "</EXEC>"}}) {
    for (std::size_t at = upper.find(open); at != std::string::npos;
         at = upper.find(open, at + 1)) {
      const std::size_t nameEnd = upper.find('>', at);
      if (nameEnd == std::string::npos)
        break;
      const std::size_t end = upper.find(close, nameEnd);
      TKdTemplateTag tag{sheet, box, text.substr(at, nameEnd + 1 - at), "pool block", "", "", 0, 0};
      if (open == "<DS:")
        tag.Dataset = Trimmed(upper.substr(at + open.size(), nameEnd - at - open.size()));
      tag.Name = Trimmed(text.substr(nameEnd + 1, end == std::string::npos ? std::string::npos
                                                                           : end - nameEnd - 1));
      tags.push_back(std::move(tag));
    }
  }
}

} // namespace

std::vector<std::string> UnmatchedValues(const TKdTemplateView& view,
                                         const std::vector<std::string>& lines) {
  std::vector<std::string> unmatched;
  const TKdMarks& marks = view.Marks;
  const std::string pools = PoolTexts(view);
  for (const std::string& line : lines) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0)
      continue;
    const std::string name = line.substr(0, eq);
    const bool found = Utf8PosUpper(marks.Prefix + name + marks.Postfix, pools) > 0 ||
                       AnyCellHolds(view, {marks.Prefix + name + marks.Postfix,
                                           marks.Prefix + "#" + name + marks.Postfix});
    if (!found)
      unmatched.push_back(name);
  }
  return unmatched;
}

std::vector<std::string> UnusedDatasets(const TKdTemplateView& view,
                                        const std::vector<std::string>& names) {
  std::vector<std::string> unused;
  const TKdMarks& marks = view.Marks;
  const std::string pools = PoolTexts(view);
  for (const std::string& name : names) {
    const std::vector<std::string> tags = {
        marks.Prefix + name + ".", marks.Prefix + "table:" + name + marks.Postfix,
        marks.Prefix + "each:" + name + marks.Postfix, marks.Prefix + "group:" + name + "."};
    const bool found = Utf8PosUpper(tags[0], pools) > 0 ||
                       Utf8PosUpper("<REPFOR:" + name + ">", pools) > 0 || AnyCellHolds(view, tags);
    if (!found)
      unused.push_back(name);
  }
  return unused;
}

std::vector<TKdTemplateTag> TemplateTags(const TKdTemplateView& view) {
  std::vector<TKdTemplateTag> tags;
  const TKdMarks& marks = view.Marks;
  const std::vector<TKdLeftTag> all = TagsLeft(view);
  const int sheets = view.Sheets;
  std::size_t next = 0;
  for (int i = 1; i <= sheets; ++i) {
    const automation::WorksheetPtr sheet = view.Book->Worksheets()->Item(i);
    struct Placed {
      TKdTemplateTag Tag;
      int Row;
      int Col;
    };
    std::vector<Placed> placed;
    for (; next < all.size() && all[next].Sheet == sheet->Name(); ++next) {
      const automation::RangePtr cell = sheet->Range(all[next].Cell);
      TKdTemplateTag tag = Classified(all[next], cell->Formula(), marks);
      if (tag.Kind == "table")
        tag.TemplateRow = cell->Row() + 1;
      placed.push_back({std::move(tag), cell->Row(), cell->Column()});
    }
    for (const automation::RangePtr& cell : CellsHolding(sheet, "%IF")) {
      placed.push_back({{sheet->Name(), PlainAddress(cell->Address()), Trimmed(cell->Formula()),
                         "condition", "", "", 0, 0},
                        cell->Row(),
                        cell->Column()});
    }
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
      return a.Row != b.Row ? a.Row < b.Row : a.Col < b.Col;
    });
    // A block's rows run to the end tag of its kind below it in its column; one in its own
    // row limits its columns instead.
    std::vector<std::pair<std::size_t, std::string>> open; // starts waiting, by column
    for (std::size_t k = 0; k < placed.size(); ++k) {
      const std::string& kind = placed[k].Tag.Kind;
      if (kind == "block" || kind == "group") {
        open.emplace_back(k, kind);
        continue;
      }
      if (kind != "block end" && kind != "group end")
        continue;
      const std::string started = kind == "block end" ? "block" : "group";
      for (auto it = open.rbegin(); it != open.rend(); ++it) {
        Placed& start = placed[it->first];
        if (it->second == started && start.Col == placed[k].Col && start.Row < placed[k].Row) {
          start.Tag.TemplateRow = start.Row + 1;
          start.Tag.LastRow = placed[k].Row - 1;
          open.erase(std::next(it).base());
          break;
        }
      }
    }
    for (Placed& p : placed)
      tags.push_back(std::move(p.Tag));
    try {
      const automation::ShapesPtr shapes = sheet->Shapes();
      for (int k = 1; k <= shapes->Count(); ++k) {
        const automation::ShapePtr shape = shapes->Item(k);
        if (IsPoolBoxName(shape->Name()))
          AddPoolBlocks(sheet->Name(), shape->Name(), shape->Characters()->Text(), tags);
      }
    } catch (const std::exception&) {
      // A box that cannot be read holds no blocks the fill would run either.
    }
  }
  return tags;
}

std::vector<TKdLeftTag> TagsLeft(const TKdTemplateView& view) {
  std::vector<TKdLeftTag> left;
  const TKdMarks& marks = view.Marks;
  const int sheets = view.Sheets;
  for (int i = 1; i <= sheets; ++i) {
    const automation::WorksheetPtr sheet = view.Book->Worksheets()->Item(i);
    struct Found {
      TKdLeftTag Tag;
      int Row;
      int Col;
    };
    std::vector<Found> found;
    for (const automation::RangePtr& cell : CellsHolding(sheet, marks.Prefix)) {
      const std::string text = cell->Formula();
      std::size_t from = 0;
      for (;;) {
        const std::size_t open = text.find(marks.Prefix, from);
        if (open == std::string::npos)
          break;
        const std::size_t close = text.find(marks.Postfix, open + marks.Prefix.size());
        if (close == std::string::npos)
          break;
        const std::size_t end = close + marks.Postfix.size();
        // "<#>" holds no name: it is no tag.
        if (close > open + marks.Prefix.size())
          found.push_back(
              {{sheet->Name(), PlainAddress(cell->Address()), text.substr(open, end - open)},
               cell->Row(),
               cell->Column()});
        from = end;
      }
    }
    // Find starts after the first cell; the list goes in reading order.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
      return a.Row != b.Row ? a.Row < b.Row : a.Col < b.Col;
    });
    for (Found& f : found)
      left.push_back(std::move(f.Tag));
  }
  return left;
}

} // namespace tabulon
