// A sheet per record: finding the field tag of a tab name, the names of the copies, and
// the copies themselves. See record_sheets.h.
#include "template/record_sheets.h"

#include <set>

#include "tabulon/data/dataset_guards.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/template/pool_boxes.h"
#include "tabulon/util/error.h"
#include "tabulon/util/strings.h"
#include "template/data_pool.h"
#include "template/run_state.h"
#include "template/sheet_context.h"

namespace tabulon::tmpl {
namespace {

// The most characters a tab name may have.
constexpr std::size_t kMaxSheetName = 31;

// A field name runs to the closing mark; the dataset name has no blank or dot.
bool IsFieldTagBody(std::string_view body, std::size_t& dot) {
  // The first dot splits the body, so further dots belong to the field: DS.A.B gives dataset DS
  // and field A.B. An empty dataset or field part is refused. `dot` is set even when the answer is
  // false, so a caller may use it only after true.
  dot = body.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == body.size()) {
    return false;
  }
  // Only the dataset part is held to this; blanks in the field part are allowed.
  return body.substr(0, dot).find_first_of(" \t") == std::string_view::npos;
}

// Every field tag of `dsName` in the tab name: its text and field name, in order.
struct TNameTag {
  std::size_t Pos = 0; // 1-based code point
  std::size_t Length = 0;
  std::string Field;
};
std::vector<TNameTag> TagsOf(std::string_view name, const TKdMarks& marks,
                             std::string_view dsName) {
  std::vector<TNameTag> tags;
  const std::string start = marks.Prefix + std::string(dsName) + ".";
  const std::size_t startLength = Utf8Length(start);
  // With the marks <# and >, the name "Q <#DS.NAME>" gives pos 3 and a start of 5 code points. The
  // closing mark is at 12, so the field is the 4 code points from 8 and the tag's length is 10.
  for (std::size_t pos = Utf8PosUpper(start, name); pos > 0;
       pos = Utf8PosUpper(start, name, pos + 1)) {
    const std::size_t end = Utf8Pos(marks.Postfix, name, pos + startLength);
    // A start with no closing mark after it means that no later start has one either.
    if (end == 0) {
      break;
    }
    const std::string field = Utf8Copy(name, static_cast<std::ptrdiff_t>(pos + startLength),
                                       static_cast<std::ptrdiff_t>(end - pos - startLength));
    tags.push_back({pos, end - pos + Utf8Length(marks.Postfix), field});
  }
  return tags;
}

// The tab name with each tag of the dataset replaced by `value(field)`.
std::string FillName(std::string_view name, const std::vector<TNameTag>& tags,
                     const std::function<std::string(const std::string&)>& value) {
  std::string out;
  // The first code point not yet written out. It moves past each tag, so the tags must come in
  // ascending order, as TagsOf collects them.
  std::size_t next = 1;
  for (const TNameTag& tag : tags) {
    out += Utf8Copy(name, static_cast<std::ptrdiff_t>(next),
                    static_cast<std::ptrdiff_t>(tag.Pos - next));
    out += value(tag.Field);
    next = tag.Pos + tag.Length;
  }
  out += Utf8Copy(name, static_cast<std::ptrdiff_t>(next));
  return out;
}

// The comparison is exact, so `dsName` has to be spelled as the list spells it. The first entry of
// that name decides; if it holds no dataset, `listed` stays false and the caller turns to the
// sheet's data pool.
Dataset* GivenDataset(const TSheetContext& cx, const std::string& dsName, bool& listed) {
  listed = false;
  for (const TNamedDataset& item : cx.DataSetList) {
    if (item.DSName == dsName) {
      listed = item.DataSet != nullptr;
      return item.DataSet;
    }
  }
  return nullptr;
}

// What the checking pass learns about one sheet, kept for the pass that copies. Tags holds
// positions within Name, so Name stays the tab name as first read, even after the sheet is
// renamed.
struct TTemplateSheet {
  automation::WorksheetPtr Sheet;
  std::string Name;
  Dataset* DataSet = nullptr; // null: no tag in the name
  std::string DSName;
  std::vector<TNameTag> Tags;
  bool FromPool = false;
};

// The dataset's records and fields, held apart from it.
std::unique_ptr<MemoryDataset> Snapshot(Dataset& ds) {
  auto copy = std::make_unique<MemoryDataset>();
  copy->SetFormatSettings(ds.GetFormatSettings());
  for (int f = 0; f < ds.FieldCount(); ++f) {
    const Field& field = ds.Fields(f);
    copy->AddField(field.FieldName(), field.DataType(), field.Size());
  }
  // The fields are defined before the copy is opened, and records are appended only after that.
  copy->Open();
  const ControlsDisabledGuard controls(ds);
  const RecordPositionGuard position(ds);
  for (ds.First(); !ds.Eof(); ds.Next()) {
    std::vector<Variant> values;
    values.reserve(static_cast<std::size_t>(ds.FieldCount()));
    for (int f = 0; f < ds.FieldCount(); ++f)
      values.push_back(ds.Fields(f).AsVariant());
    copy->AppendRecord(std::move(values));
  }
  copy->First();
  return copy;
}

// A data-pool box and the text it is to hold once every check has passed.
struct TBoxEdit {
  automation::ShapePtr Box;
  std::string Text;
};

// The block `dsName` of the sheet's data pool, run now through the host's query handler
// and its result kept for the run; none when the pool has no such block or nobody
// answers. The block is to leave its box (`edits`), so that no copy runs it again.
Dataset* RunPoolBlock(TSheetContext& cx, TRunState& run, const automation::WorksheetPtr& sheet,
                      const std::string& dsName, std::vector<TBoxEdit>& edits) {
  if (!cx.OnNeedSQL && !cx.OnNeedSQLParams)
    return nullptr;
  const std::string open = "<DS:" + dsName + ">";
  const std::string close = "</DS>";
  const automation::ShapesPtr shapes = sheet->Shapes();
  const int count = shapes->Count();
  // The order of kPoolBoxNames decides which box is searched first, not the order of the shapes.
  // Shape names are put in upper case before they are compared.
  for (std::string_view boxName : kPoolBoxNames) {
    for (int i = 1; i <= count; ++i) {
      automation::ShapePtr box = shapes->Item(i);
      if (UpperCase(box->Name()) != boxName)
        continue;
      const std::string text = box->Characters()->Text();
      const std::size_t at = Utf8PosUpper(open, text);
      // The end is sought from the opening tag on, so the end of an earlier block is not taken for
      // this one's. A block without an end counts as absent, and the search moves on to the next
      // box name.
      const std::size_t end = at == 0 ? 0 : Utf8PosUpper(close, text, at);
      if (end == 0)
        break;
      // Covers both tags of the block: in "A<DS:X>S</DS>" the block opens at 2 and its end tag at
      // 9, which gives 9 + 5 - 2 = 12.
      const auto length = static_cast<std::ptrdiff_t>(end + Utf8Length(close) - at);
      // Custom tags are replaced in this extract only. The text left for the box is cut from what
      // was read, so its other blocks keep their tags.
      TPoolText pool(Utf8Copy(text, static_cast<std::ptrdiff_t>(at), length));
      if (cx.CustTagValues != nullptr)
        ParseCustomTagsInPool(pool, cx.Marks, *cx.CustTagValues);
      std::string name;
      TPoolText sql;
      if (!ExtractOneDataSet(cx, pool, name, sql))
        break;
      Dataset* result = nullptr;
      {
        run.FPoolBlockName = name;
        // Clears the name on every way out of the scope, also when building the statement or the
        // host's handler throws.
        struct Clear {
          std::string& Name;
          ~Clear() { Name.clear(); }
        } clear{run.FPoolBlockName};
        const TPoolStatement statement = BuildStatement(sql);
        if (cx.OnNeedSQLParams)
          cx.OnNeedSQLParams(statement.Bound, result, false);
        else
          cx.OnNeedSQL(statement.Text, result, false);
      }
      // A handler that delivers nothing open ends the search; the remaining boxes are not tried,
      // and the caller reports the dataset as not given.
      if (result == nullptr || !result->Active())
        return nullptr;
      // The run owns the snapshot, and the pointer returned below is good until PoolSheetDatasets
      // is cleared at the next expansion.
      run.PoolSheetDatasets.push_back(Snapshot(*result));
      edits.push_back({box, Utf8Delete(text, static_cast<std::ptrdiff_t>(at), length)});
      return run.PoolSheetDatasets.back().get();
    }
  }
  return nullptr;
}

} // namespace

std::optional<TSheetNameTag> FindSheetNameTag(std::string_view name, const TKdMarks& marks) {
  if (marks.Prefix.empty() || marks.Postfix.empty()) {
    return std::nullopt;
  }
  const std::size_t prefixLength = Utf8Length(marks.Prefix);
  // A marked text that is no field tag is passed over: with the marks <# and >, "<#X> <#DS.F>"
  // skips the first, which has no dot, and answers DS at position 6 with length 7.
  for (std::size_t pos = Utf8Pos(marks.Prefix, name); pos > 0;
       pos = Utf8Pos(marks.Prefix, name, pos + 1)) {
    const std::size_t end = Utf8Pos(marks.Postfix, name, pos + prefixLength);
    if (end == 0) {
      return std::nullopt;
    }
    const std::string body = Utf8Copy(name, static_cast<std::ptrdiff_t>(pos + prefixLength),
                                      static_cast<std::ptrdiff_t>(end - pos - prefixLength));
    std::size_t dot = 0;
    if (IsFieldTagBody(body, dot)) {
      return TSheetNameTag{UpperCase(body.substr(0, dot)), pos,
                           end - pos + Utf8Length(marks.Postfix)};
    }
  }
  return std::nullopt;
}

// An empty `filled` comes back empty unless `taken` refuses it, so callers supply a fallback
// first. `taken` must answer false at some point, or the numbering does not end.
std::string MendSheetName(std::string_view filled,
                          const std::function<bool(const std::string&)>& taken) {
  std::string name(filled);
  // Going byte by byte is sound in UTF-8, since these ASCII characters do not occur inside a
  // longer sequence.
  for (char& c : name) {
    if (std::string_view(":\\/?*[]").find(c) != std::string_view::npos) {
      c = '_';
    }
  }
  // Cut before the apostrophes are looked at, because the cut can bring one to the end.
  name = Utf8Copy(name, 1, kMaxSheetName);
  if (!name.empty() && name.front() == '\'') {
    name.front() = '_';
  }
  if (!name.empty() && name.back() == '\'') {
    name.back() = '_';
  }
  if (!taken(name)) {
    return name;
  }
  for (int n = 2;; ++n) {
    const std::string suffix = " (" + std::to_string(n) + ")";
    // The suffix is ASCII, so its byte count equals its characters: " (2)" leaves 27 for the name,
    // " (10)" leaves 26. Each try starts again from the mended name.
    std::string numbered = Utf8Copy(name, 1, kMaxSheetName - suffix.size());
    if (!numbered.empty() && numbered.back() == '\'') {
      numbered.back() = '_';
    }
    numbered += suffix;
    if (!taken(numbered)) {
      return numbered;
    }
  }
}

std::vector<TRecordSheet> ExpandRecordSheets(TSheetContext& cx, TRunState& run,
                                             int templateSheets) {
  run.PoolSheetDatasets.clear();
  const automation::WorksheetsPtr sheets = cx.WorkBookTmpl->Worksheets();
  const int count = std::min(sheets->Count(), templateSheets);
  // Holds the names of all sheets, also those beyond `templateSheets`, in upper case because Excel
  // compares tab names without regard to case.
  std::set<std::string> taken;
  for (int i = 1; i <= sheets->Count(); ++i) {
    taken.insert(UpperCase(sheets->Item(i)->Name()));
  }

  // Every tag is checked before the first copy is made.
  std::vector<TTemplateSheet> plan;
  std::vector<TBoxEdit> edits;
  for (int i = 1; i <= count; ++i) {
    TTemplateSheet entry;
    entry.Sheet = sheets->Item(i);
    entry.Name = entry.Sheet->Name();
    if (const auto tag = FindSheetNameTag(entry.Name, cx.Marks)) {
      const std::string tagText = Utf8Copy(entry.Name, static_cast<std::ptrdiff_t>(tag->Pos),
                                           static_cast<std::ptrdiff_t>(tag->Length));
      bool listed = false;
      entry.DataSet = GivenDataset(cx, tag->DSName, listed);
      if (!listed) {
        entry.DataSet = RunPoolBlock(cx, run, entry.Sheet, tag->DSName, edits);
        entry.FromPool = listed = entry.DataSet != nullptr;
      }
      if (!listed) {
        throw Error("Sheet \"" + entry.Name + "\": the tag " + tagText +
                    " in the sheet's name needs the dataset " + tag->DSName +
                    ", which is not given");
      }
      entry.DSName = tag->DSName;
      // Only tags of the first tag's dataset are collected; a tag of another dataset stays in the
      // name as plain text.
      entry.Tags = TagsOf(entry.Name, cx.Marks, entry.DSName);
      // A closed dataset is not checked for its fields; further down it counts as having no
      // records.
      if (entry.DataSet->Active()) {
        for (const TNameTag& t : entry.Tags) {
          if (entry.DataSet->FindField(t.Field) == nullptr) {
            throw Error("Sheet \"" + entry.Name + "\": the tag " +
                        Utf8Copy(entry.Name, static_cast<std::ptrdiff_t>(t.Pos),
                                 static_cast<std::ptrdiff_t>(t.Length)) +
                        " in the sheet's name names no field of the dataset " + entry.DSName);
          }
        }
      }
    }
    plan.push_back(std::move(entry));
  }

  // The boxes are changed before any sheet is copied, as a copy would carry the block along. Each
  // sheet asks for one block at most, so no edit overwrites another.
  for (const TBoxEdit& edit : edits)
    edit.Box->Characters()->SetText(edit.Text);

  std::vector<TRecordSheet> sheetsOfRun;
  for (TTemplateSheet& entry : plan) {
    if (entry.DataSet == nullptr) {
      sheetsOfRun.push_back({entry.Sheet, nullptr, -1, {}});
      continue;
    }
    const std::string poolName = entry.FromPool ? entry.DSName : std::string();
    Dataset& ds = *entry.DataSet;
    // The template gives up its own name, so a copy may use it. Names of templates still to come
    // stay reserved until their turn.
    taken.erase(UpperCase(entry.Name));
    const auto isTaken = [&](const std::string& name) { return taken.count(UpperCase(name)) > 0; };
    const int records = ds.Active() ? ds.RecordCount() : 0;
    if (records == 0) {
      // Counted anew each time, since earlier entries may have deleted or added sheets. Excel does
      // not let a workbook lose its last sheet.
      if (sheets->Count() > 1) {
        entry.Sheet->Delete();
        continue;
      }
      // The workbook's only sheet stays; its name loses the tags.
      std::string name = Trimmed(
          FillName(entry.Name, entry.Tags, [](const std::string&) { return std::string(); }));
      name = MendSheetName(name.empty() ? entry.DSName : name, isTaken);
      if (name != entry.Name) {
        entry.Sheet->SetName(name);
      }
      taken.insert(UpperCase(name));
      sheetsOfRun.push_back({entry.Sheet, &ds, -1, poolName});
      continue;
    }

    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(records));
    {
      const ControlsDisabledGuard controls(ds);
      const RecordPositionGuard position(ds);
      ds.First();
      // Stops at the record count or the end of the dataset, whichever comes first; `names` then
      // sets the number of copies.
      for (int k = 0; k < records && !ds.Eof(); ++k, ds.Next()) {
        std::string filled = FillName(entry.Name, entry.Tags, [&](const std::string& field) {
          return ds.FieldByName(field).AsString();
        });
        if (Trimmed(filled).empty()) {
          filled = entry.DSName + " " + std::to_string(k + 1);
        }
        names.push_back(MendSheetName(filled, isTaken));
        // Entered at once, so that the next record sees it: two records filled as North become
        // "North" and "North (2)".
        taken.insert(UpperCase(names.back()));
      }
    }
    // Each copy goes right after the template: made from the last record back, they
    // stand in the records' order.
    std::vector<automation::WorksheetPtr> copies(names.size());
    // With three names this makes copy 2, then copy 1, and stops before 0, which is the template
    // itself. A single record makes no copy.
    for (std::size_t k = names.size(); k-- > 1;) {
      copies[k] = entry.Sheet->Copy(names[k]);
    }
    if (names.front() != entry.Name) {
      entry.Sheet->SetName(names.front());
    }
    copies.front() = entry.Sheet;
    for (std::size_t k = 0; k < copies.size(); ++k) {
      // The index is the record's place counted from First, in the same walk that gave the names.
      sheetsOfRun.push_back({copies[k], &ds, static_cast<int>(k), poolName});
    }
  }
  return sheetsOfRun;
}

} // namespace tabulon::tmpl
