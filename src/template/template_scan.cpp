// The template rules that tools around a fill share with it: which tags a sheet holds,
// what they are, and which custom values and datasets no tag names.
#include "tabulon/template/template_scan.h"

#include <algorithm>
#include <set>
#include <utility>

#include "tabulon/automation/constants.h"
#include "tabulon/template/pool_boxes.h"
#include "tabulon/util/strings.h"
#include "template/data_pool.h"
#include "template/formats.h"
#include "template/sheet_context.h"
#include "template/tables.h"
#include "template/tag_forms.h"
#include "template/tags.h"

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

// Whether the text begins with the form, compared as the steps' searches compare.
bool BeginsWith(const std::string& text, const std::string& form) {
  return text.size() >= form.size() && SameText(text.substr(0, form.size()), form);
}

// What a tag is: the forms the steps compose and search for (tag_forms.h), tried in the
// order in which a form holding another goes first.
TKdTemplateTag Classified(TKdLeftTag left, const std::string& cellText, const TKdMarks& marks) {
  TKdTemplateTag tag{
      std::move(left.Sheet), std::move(left.Cell), std::move(left.Text), "", "", "", 0, {}, 0};
  const std::string& text = tag.Text;
  std::string inner =
      text.substr(marks.Prefix.size(), text.size() - marks.Prefix.size() - marks.Postfix.size());
  // A formatted tag names what its plain form names.
  if (const std::size_t option = Utf8PosUpper(tmpl::FormatOption, inner); option > 0)
    inner = Utf8Copy(inner, 1, static_cast<std::ptrdiff_t>(option) - 1);
  const std::string tableStart = tmpl::TableTagStart(marks);
  const std::string columnsStart = tmpl::ColumnsTagStart(marks);
  if (BeginsWith(text, tableStart)) {
    tag.Kind = "table";
    tag.Dataset = UpperCase(
        text.substr(tableStart.size(), text.size() - tableStart.size() - marks.Postfix.size()));
  } else if (SameText(text, tmpl::TableEndTag(marks))) {
    tag.Kind = "table end";
  } else if (BeginsWith(text, columnsStart)) {
    tag.Kind = "columns";
    tag.Dataset = UpperCase(
        text.substr(columnsStart.size(), text.size() - columnsStart.size() - marks.Postfix.size()));
  } else if (SameText(text, tmpl::ColumnsEndTag(marks))) {
    tag.Kind = "columns end";
  } else if (BeginsWith(text, tmpl::EachTagStart(marks))) {
    tag.Kind = "block";
    tag.Dataset = Trimmed(UpperCase(inner.substr(5)));
  } else if (BeginsWith(text, tmpl::GroupTagStart(marks))) {
    tag.Kind = "group";
    const std::string name = Trimmed(UpperCase(inner.substr(6)));
    const std::size_t dot = name.find('.');
    tag.Dataset = name.substr(0, dot);
    tag.Name = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  } else if (SameText(text, tmpl::EachEndTag(marks))) {
    tag.Kind = "block end";
  } else if (SameText(text, tmpl::GroupEndTag(marks))) {
    tag.Kind = "group end";
  } else if (BeginsWith(text, tmpl::SplitTagStart(marks))) {
    tag.Kind = "split";
  } else if (const std::size_t dot = inner.find('.'); dot != std::string::npos) {
    tag.Dataset = UpperCase(inner.substr(0, dot));
    tag.Name = inner.substr(dot + 1);
    const std::string start = tmpl::FieldTagStart(marks, tag.Dataset);
    const std::string aggregate = tag.Name == "*" ? tmpl::CountTag(start, marks.Postfix)
                                                  : tmpl::SumTag(start, tag.Name, marks.Postfix);
    tag.Kind = Utf8PosUpper(aggregate, cellText) > 0 ? "aggregate" : "field";
  } else {
    tag.Kind = "value";
    const bool single =
        inner.rfind('#', 0) == 0 && SameText(text, tmpl::SinglePieceTag(marks, inner.substr(1)));
    tag.Name = single ? inner.substr(1) : inner;
  }
  return tag;
}

// The query and statement blocks of a pool box, taken off its text one by one as the
// fill takes them; macro calls do not run. A block without its end ends the list, as it
// ends the fill's reading of the pool.
void AddPoolBlocks(const automation::WorksheetPtr& sheet, const std::string& box,
                   const std::string& text, std::vector<TKdTemplateTag>& tags) {
  tmpl::TSheetContext cx;
  cx.SheetTmpl = sheet;
  std::string pool = text;
  std::string name, sql;
  while (tmpl::ExtractOneDataSet(cx, pool, name, sql)) {
    const bool query = !name.empty();
    const std::string dataset = Trimmed(name);
    tags.push_back({sheet->Name(),
                    box,
                    query ? "<DS:" + dataset + ">" : "<EXEC>",
                    "pool block",
                    query ? dataset : "",
                    sql,
                    0,
                    {},
                    0});
  }
}

// The cells of a table's template row that hold something, as the table step reads them.
std::vector<TKdTableColumn> TableColumns(const automation::WorksheetPtr& sheet,
                                         const TKdMarks& marks, int col, int row) {
  tmpl::TSheetContext cx;
  cx.SheetTmpl = sheet;
  cx.Marks = marks;
  // The search for the end tag selects in the sheet, as the table step does.
  sheet->Activate();
  std::vector<TKdTableColumn> columns;
  const automation::RangePtr cells = sheet->Cells();
  const int lastCol = cells->SpecialCells(automation::xlCellTypeLastCell)->Column();
  const int end = tmpl::TableLastColumn(cx, col, row, lastCol);
  for (int c = col; c <= end; ++c) {
    const automation::RangePtr cell = cells->Item(row + 1, c);
    std::string text = tmpl::TemplateRowText(cell);
    if (!text.empty())
      columns.push_back({PlainAddress(cell->Address()), std::move(text)});
  }
  return columns;
}

// How many tags left the warnings list before they give only their count.
constexpr std::size_t ListedTags = 20;

std::string Quoted(const TKdLeftTag& tag) {
  return tag.Sheet + "!" + tag.Cell + " " + tag.Text;
}

} // namespace

void FillChecked(const TKdTemplateView& view, const TKdFillRules& rules,
                 const std::function<void()>& fill,
                 const std::function<void(const std::string&)>& warn,
                 const std::vector<std::string>& warnings) {
  for (const std::string& name : UnmatchedValues(view, rules.GivenValues))
    warn("the custom value " + name + " matches no tag");
  for (const std::string& name : UnusedDatasets(view, rules.Datasets))
    warn("the dataset " + name + " is used by no tag of the template");
  fill();
  if (rules.Unresolved != TKdFillRules::TagsLeft::Remove) {
    const std::vector<TKdLeftTag> left = TagsLeft(view);
    if (!left.empty() && rules.Unresolved == TKdFillRules::TagsLeft::Error)
      throw TemplateRuleError(UnresolvedTagsMessage(left));
    for (const std::string& warning : LeftTagWarnings(left))
      warn(warning);
  }
  if (rules.Strict && !warnings.empty())
    throw TemplateRuleError(StrictMessage(warnings));
}

std::string StrictMessage(const std::vector<std::string>& warnings) {
  std::string text = "the report has " + std::to_string(warnings.size()) + " warning" +
                     (warnings.size() == 1 ? "" : "s") + " (strict): " + warnings.front();
  if (warnings.size() > 1)
    text += "; ...";
  return text;
}

std::vector<std::string> LeftTagWarnings(const std::vector<TKdLeftTag>& left) {
  std::vector<std::string> warnings;
  for (std::size_t i = 0; i < left.size() && i < ListedTags; ++i)
    warnings.push_back("tag left: " + Quoted(left[i]));
  if (left.size() > ListedTags)
    warnings.push_back(std::to_string(left.size() - ListedTags) + " more tags left (" +
                       std::to_string(left.size()) + " in all)");
  return warnings;
}

std::string UnresolvedTagsMessage(const std::vector<TKdLeftTag>& left) {
  std::string first;
  for (std::size_t i = 0; i < left.size() && i < 3; ++i)
    first += (i ? ", " : "") + Quoted(left[i]);
  return std::to_string(left.size()) + " tag" + (left.size() == 1 ? " was" : "s were") +
         " left unresolved: " + first + (left.size() > 3 ? ", ..." : "");
}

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
    const bool found = Utf8PosUpper(tmpl::CustomTag(marks, name), pools) > 0 ||
                       Utf8PosUpper(formatted, pools) > 0 ||
                       AnyCellHolds(view, {tmpl::CustomTag(marks, name),
                                           tmpl::SinglePieceTag(marks, name), formatted});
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
        tmpl::FieldTagStart(marks, name), tmpl::TableTag(marks, name),
        tmpl::ColumnsTag(marks, name), tmpl::EachTagStart(marks) + name + marks.Postfix,
        tmpl::GroupTagStart(marks) + name + "."};
    bool found = Utf8PosUpper(tags[0], pools) > 0 ||
                 Utf8PosUpper(tmpl::RepeatBlockStart(name), pools) > 0 || AnyCellHolds(view, tags);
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
      if (tag.Kind == "table") {
        tag.TemplateRow = cell->Row() + 1;
        tag.Columns = TableColumns(sheet, marks, cell->Column(), cell->Row());
      }
      placed.push_back({std::move(tag), cell->Row(), cell->Column()});
    }
    for (const automation::RangePtr& cell : CellsHolding(sheet, "%IF")) {
      placed.push_back({{sheet->Name(),
                         PlainAddress(cell->Address()),
                         Trimmed(cell->Formula()),
                         "condition",
                         "",
                         "",
                         0,
                         {},
                         0},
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
          AddPoolBlocks(sheet, shape->Name(), shape->Characters()->Text(), tags);
      }
    } catch (const std::exception&) {
      // A box that cannot be read holds no blocks the fill would run either.
    }
  }
  return tags;
}

TKdTemplateNeeds TemplateNeeds(const std::vector<TKdTemplateTag>& tags) {
  TKdTemplateNeeds needs;
  std::set<std::string> datasets, values{"NOWDATE", "NOWTIME"};
  for (const TKdTemplateTag& tag : tags) {
    if (tag.Kind == "pool block")
      datasets.insert(tag.Dataset);
  }
  for (const TKdTemplateTag& tag : tags) {
    if (!tag.Dataset.empty() && datasets.insert(tag.Dataset).second)
      needs.Datasets.push_back(tag.Dataset);
    if (tag.Kind == "value" && values.insert(UpperCase(tag.Name)).second)
      needs.Values.push_back(tag.Name);
  }
  return needs;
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
      // The tags are cut from the text one after the other as the steps cut them.
      std::string rest = cell->Formula();
      std::string before, after, inner;
      while (tmpl::ExtractTag(rest, marks.Prefix, marks.Postfix, before, after, inner)) {
        std::string text = rest.substr(before.size(), rest.size() - before.size() - after.size());
        // A format code may hold the postfix ("[>100]0"): the tag ends after its code.
        const std::vector<tmpl::TFormatTag> formatted =
            tmpl::FindFormatTags(std::string_view(rest).substr(before.size()), marks);
        if (!formatted.empty() && formatted.front().Pos == 1 &&
            formatted.front().Text.size() > text.size()) {
          text = formatted.front().Text;
          after = rest.substr(before.size() + text.size());
        }
        // "<#>" holds no name: it is no tag.
        if (!inner.empty())
          found.push_back(
              {{sheet->Name(), PlainAddress(cell->Address()), text}, cell->Row(), cell->Column()});
        rest = after;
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
