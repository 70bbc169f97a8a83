// The template rules that tools around a fill share with it: which tags a sheet holds,
// what they are, and which custom values and datasets no tag names.
#include "tabulon/template/template_scan.h"

#include <algorithm>
#include <utility>

#include "tabulon/automation/constants.h"
#include "tabulon/template/pool_boxes.h"
#include "tabulon/util/strings.h"
#include "template/formats.h"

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
      std::move(left.Sheet), std::move(left.Cell), std::move(left.Text), "", "", "", 0};
  std::string inner = tag.Text.substr(marks.Prefix.size(),
                                      tag.Text.size() - marks.Prefix.size() - marks.Postfix.size());
  // A formatted tag names what its plain form names.
  if (const std::size_t option = Utf8PosUpper(tmpl::FormatOption, inner); option > 0)
    inner = Utf8Copy(inner, 1, static_cast<std::ptrdiff_t>(option) - 1);
  const std::string upper = UpperCase(inner);
  if (upper.rfind("TABLE:", 0) == 0) {
    tag.Kind = "table";
    tag.Dataset = UpperCase(inner.substr(6));
  } else if (upper == "/TABLE") {
    tag.Kind = "table end";
  } else if (upper.rfind("COLUMNS:", 0) == 0) {
    tag.Kind = "columns";
    tag.Dataset = UpperCase(inner.substr(8));
  } else if (upper == "/COLUMNS") {
    tag.Kind = "columns end";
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
      TKdTemplateTag tag{sheet, box, text.substr(at, nameEnd + 1 - at), "pool block", "", "", 0};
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
    const std::string formatted = marks.Prefix + name + std::string(tmpl::FormatOption);
    const bool found = Utf8PosUpper(marks.Prefix + name + marks.Postfix, pools) > 0 ||
                       Utf8PosUpper(formatted, pools) > 0 ||
                       AnyCellHolds(view, {marks.Prefix + name + marks.Postfix,
                                           marks.Prefix + "#" + name + marks.Postfix, formatted});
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
    const std::vector<std::string> tags = {marks.Prefix + name + ".",
                                           marks.Prefix + "table:" + name + marks.Postfix,
                                           marks.Prefix + "columns:" + name + marks.Postfix};
    bool found = Utf8PosUpper(tags[0], pools) > 0 ||
                 Utf8PosUpper("<REPFOR:" + name + ">", pools) > 0 || AnyCellHolds(view, tags);
    // A tab name's field tag gives the sheet a copy per record of the dataset.
    for (int i = 1; i <= view.Sheets && !found; ++i)
      found = Utf8PosUpper(tags[0], view.Book->Worksheets()->Item(i)->Name()) > 0;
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
                         "condition", "", "", 0},
                        cell->Row(),
                        cell->Column()});
    }
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
      return a.Row != b.Row ? a.Row < b.Row : a.Col < b.Col;
    });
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
        std::size_t end = close + marks.Postfix.size();
        // A format code may hold the postfix ("[>100]0"): the tag ends after its code.
        const std::vector<tmpl::TFormatTag> formatted =
            tmpl::FindFormatTags(std::string_view(text).substr(open), marks);
        if (!formatted.empty() && formatted.front().Pos == 1)
          end = open + formatted.front().Text.size();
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
