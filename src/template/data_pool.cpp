// The data pool's blocks, repeat blocks, field tags and quoting. Positions are counted in
// code points, as everywhere in the tag layer; upper-casing keeps them.
#include "template/data_pool.h"

#include "tabulon/data/dataset_guards.h"
#include "tabulon/util/strings.h"
#include "template/fields.h"
#include "template/run_state.h"
#include "template/sheet_context.h"
#include "template/tables.h"
#include "template/tags.h"

namespace tabulon::tmpl {
namespace {

constexpr std::string_view kQueryOpen = "<DS:";
constexpr std::string_view kQueryClose = "</DS>";
constexpr std::string_view kExecOpen = "<EXEC";
constexpr std::string_view kExecClose = "</EXEC>";
constexpr std::string_view kMacroOpen = "<RUNMACRO:";
constexpr std::string_view kRepeatOpen = "<REPFOR:";
constexpr std::string_view kRepeatClose = "</REP>";

std::size_t Len(std::string_view s) {
  return Utf8Length(s);
}

// Deletes the first `count` code points.
void DropFront(std::string& text, std::size_t count) {
  text = Utf8Delete(text, 1, static_cast<std::ptrdiff_t>(count));
}

std::string TrimText(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) {
    return {};
  }
  const std::size_t last = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(first, last - first + 1));
}

// True when `pos` (0 = absent) comes before every other position that is present.
bool IsFirst(std::size_t pos, std::size_t a, std::size_t b) {
  return pos != 0 && (a == 0 || pos < a) && (b == 0 || pos < b);
}

// `value` between two copies of `quote`, each `quote` in it doubled.
std::string QuoteWith(const std::string& value, const std::string& quote) {
  return quote + WideStringReplace(value, quote, quote + quote) + quote;
}

// `value` between `open` and `close`: every `open` in it doubled, then every `close`, both
// without regard to case; so a pair of equal characters doubles them twice.
std::string QuoteWithPair(const std::string& value, const std::string& open,
                          const std::string& close) {
  return open + ReplaceUpStr(ReplaceUpStr(value, open, open + open), close, close + close) + close;
}

} // namespace

bool ExtractOneDataSet(TSheetContext& cx, std::string& APool, std::string& ADSName,
                       std::string& ASQL) {
  ADSName.clear();
  const std::size_t d = Utf8PosUpper(kQueryOpen, APool);
  const std::size_t x = Utf8PosUpper(kExecOpen, APool);
  const std::size_t m = Utf8PosUpper(kMacroOpen, APool);

  if (cx.RunMacro && IsFirst(m, d, x)) {
    DropFront(APool, m - 1 + Len(kMacroOpen));
    const std::size_t close = Utf8Pos(">", APool);
    if (close == 0) {
      return false;
    }
    const std::string macro = Utf8Copy(APool, 1, static_cast<std::ptrdiff_t>(close) - 1);
    DropFront(APool, close);
    cx.Excel->Run(macro);
    ASQL.clear();
    return true;
  }

  std::size_t open = 0;
  std::string_view openKeyword, closeKeyword;
  if (d != 0 && (x == 0 || d < x)) {
    open = d;
    openKeyword = kQueryOpen;
    closeKeyword = kQueryClose;
  } else if (x != 0) {
    open = x;
    openKeyword = kExecOpen;
    closeKeyword = kExecClose;
  } else {
    return false;
  }
  DropFront(APool, open - 1 + Len(openKeyword));
  const std::size_t nameEnd = Utf8Pos(">", APool);
  if (nameEnd == 0) {
    return false;
  }
  ADSName = UpperCase(Utf8Copy(APool, 1, static_cast<std::ptrdiff_t>(nameEnd) - 1));
  DropFront(APool, nameEnd);
  const std::size_t close = Utf8PosUpper(closeKeyword, APool);
  if (close == 0) {
    return false;
  }
  ASQL = TrimText(Utf8Copy(APool, 1, static_cast<std::ptrdiff_t>(close) - 1));
  DropFront(APool, close - 1 + Len(closeKeyword));
  return true;
}

void ProcessPoolQueries(TSheetContext& cx, TRunState& run) {
  std::string pool = run.Temp_pool; // the run's pool text stays as the earlier steps left it
  std::string name, text;
  while (ExtractOneDataSet(cx, pool, name, text)) {
    Dataset* result = nullptr;
    const bool statement = TrimText(name).empty();
    if (statement && text.empty()) {
      continue; // a macro call, or an empty block
    }
    if (!cx.OnNeedSQL) {
      continue;
    }
    {
      run.FPoolBlockName = statement ? std::string() : name;
      struct Clear {
        std::string& Name;
        ~Clear() { Name.clear(); }
      } clear{run.FPoolBlockName};
      cx.OnNeedSQL(text, result, statement);
    }
    if (result == nullptr || !result->Active() || statement) {
      continue;
    }
    result->First();
    const std::string tagStart = cx.Marks.Prefix + name + ".";
    ParseDsRepsInPool(cx, result, name, pool);
    ParseDataset(cx, run, result, tagStart, cx.Marks.Postfix);
    ParseDSInPool(cx, pool, result, tagStart, cx.Marks.Postfix);
    if (cx.Steps.Contains(rs30_FillTables)) {
      ParseTablesForDataset(cx, run, *result, name);
    }
  }
}

void ParseDsRepsInPool(TSheetContext& cx, Dataset* ADataset, const std::string& ADSName,
                       std::string& APool) {
  // Items of the dataset list without an open dataset come here too; they change nothing.
  if (ADataset == nullptr || !ADataset->Active()) {
    return;
  }
  ControlsDisabledGuard controls(*ADataset);
  RecordPositionGuard position(*ADataset);
  std::size_t tagPos = 0, tagLength = 0;
  const std::string body =
      FindTag(UpperCase(APool), std::string(kRepeatOpen) + UpperCase(ADSName) + ">", kRepeatClose,
              tagPos, tagLength);
  if (body.empty()) {
    return;
  }
  const std::string tagStart = cx.Marks.Prefix + ADSName + ".";
  std::string expansion;
  for (ADataset->First(); !ADataset->Eof(); ADataset->Next()) {
    std::string copy = body;
    for (int i = 0; i < ADataset->FieldCount(); ++i) {
      Field& field = ADataset->Fields(i);
      const std::string value = GetFieldValue(cx, field);
      copy = ReplaceUpStr(copy, tagStart + field.FieldName() + cx.Marks.Postfix, value);
      ParseQuotesInPool(copy, tagStart + field.FieldName() + ":quoted(", ")" + cx.Marks.Postfix,
                        value);
    }
    expansion += copy;
  }
  APool = Utf8Copy(APool, 1, static_cast<std::ptrdiff_t>(tagPos) - 1) + expansion +
          Utf8Copy(APool, static_cast<std::ptrdiff_t>(tagPos + tagLength));
}

void ParseDSInPool(TSheetContext& cx, std::string& APool, Dataset* ADataset,
                   std::string_view ATagStart, std::string_view ATagEnd) {
  if (ADataset == nullptr || !ADataset->Active() || ADataset->RecordCount() == 0) {
    return;
  }
  if (Utf8PosUpper(ATagStart, APool) == 0) {
    return;
  }
  const std::string start(ATagStart), end(ATagEnd);
  for (int i = 0; i < ADataset->FieldCount(); ++i) {
    Field& field = ADataset->Fields(i);
    const std::string value = GetFieldValue(cx, field);
    APool = ReplaceUpStr(APool, start + field.FieldName() + end, value);
    ParseQuotesInPool(APool, start + field.FieldName() + ":quoted(", ")" + end, value);
  }
}

void ParseQuotesInPool(std::string& APool, const std::string& AQuoteStart,
                       const std::string& AQuoteEnd, const std::string& AValue) {
  // The search goes on after each inserted value, never into it: a value that holds a
  // quoted tag of its own field must not be quoted again and again without end.
  std::string done;
  std::string rest = std::move(APool);
  std::string before, after, inner;
  while (ExtractTag(rest, AQuoteStart, AQuoteEnd, before, after, inner)) {
    const std::string q = TrimText(inner);
    std::string quoted;
    if (Len(q) == 1) {
      quoted = QuoteWith(AValue, q);
    } else if (Len(q) == 2) {
      quoted = QuoteWithPair(AValue, Utf8Copy(q, 1, 1), Utf8Copy(q, 2, 1));
    } else {
      quoted = QuoteWith(AValue, "'");
    }
    done += before + quoted;
    rest = std::move(after);
  }
  APool = done + rest;
}

} // namespace tabulon::tmpl
