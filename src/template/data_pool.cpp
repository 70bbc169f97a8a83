// The data pool's blocks, repeat blocks, field tags and quoting. Positions are counted in
// code points, as everywhere in the tag layer; upper-casing keeps them.
#include "template/data_pool.h"

#include <algorithm>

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

std::string TrimText(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) {
    return {};
  }
  const std::size_t last = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(first, last - first + 1));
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

// Where a keyword stands in a text: byte offsets of its first byte and past its last.
struct Match {
  std::size_t Begin = std::string::npos;
  std::size_t End = std::string::npos;
  bool Found() const { return Begin != std::string::npos; }
};

// The bytes of the UTF-8 sequence a lead byte opens (1 for a stray byte).
std::size_t SequenceLength(unsigned char lead) {
  return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Whether `keyword` (upper-case ASCII) stands at `pos`, compared by upper-cased code
// points as everywhere else (so a dotless ı matches I); the end of the match, or npos.
std::size_t MatchAt(std::string_view text, std::size_t pos, std::string_view keyword) {
  for (char k : keyword) {
    if (pos >= text.size()) {
      return std::string::npos;
    }
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      if (static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) != k) {
        return std::string::npos;
      }
      ++pos;
      continue;
    }
    const std::size_t length = std::min(SequenceLength(c), text.size() - pos);
    if (UpperCase(text.substr(pos, length)) != std::string_view(&k, 1)) {
      return std::string::npos;
    }
    pos += length;
  }
  return pos;
}

// The first occurrence of `keyword` (which opens with "<", a character no other code
// point upper-cases to) at or after `from`.
Match FindKeyword(std::string_view text, std::string_view keyword, std::size_t from = 0) {
  for (std::size_t pos = text.find('<', from); pos != std::string::npos;
       pos = text.find('<', pos + 1)) {
    const std::size_t end = MatchAt(text, pos, keyword);
    if (end != std::string::npos) {
      return {pos, end};
    }
  }
  return {};
}

// The first query or statement block's opening keyword, and a macro call before it.
struct KeywordMatch {
  Match Block;
  bool Query = false;
  Match Macro;
};

KeywordMatch FindFirstBlock(std::string_view text) {
  KeywordMatch found;
  for (std::size_t pos = text.find('<'); pos != std::string::npos; pos = text.find('<', pos + 1)) {
    if (std::size_t end = MatchAt(text, pos, kQueryOpen); end != std::string::npos) {
      found.Block = {pos, end};
      found.Query = true;
      return found;
    }
    if (std::size_t end = MatchAt(text, pos, kExecOpen); end != std::string::npos) {
      found.Block = {pos, end};
      return found;
    }
    if (!found.Macro.Found()) {
      if (std::size_t end = MatchAt(text, pos, kMacroOpen); end != std::string::npos) {
        found.Macro = {pos, end};
      }
    }
  }
  return found;
}

} // namespace

bool ExtractOneDataSet(TSheetContext& cx, std::string& APool, std::string& ADSName,
                       std::string& ASQL) {
  ADSName.clear();
  // Only the text up to the block taken is looked at, so a pool of many blocks costs
  // time in proportion to its length, not to its length times its blocks.
  const KeywordMatch first = FindFirstBlock(APool);

  if (cx.RunMacro && first.Macro.Found() &&
      (!first.Block.Found() || first.Macro.Begin < first.Block.Begin)) {
    APool.erase(0, first.Macro.End);
    const std::size_t close = APool.find('>');
    if (close == std::string::npos) {
      return false;
    }
    const std::string macro = APool.substr(0, close);
    APool.erase(0, close + 1);
    cx.Excel->Run(macro);
    ASQL.clear();
    return true;
  }
  if (!first.Block.Found()) {
    return false;
  }
  APool.erase(0, first.Block.End);
  const std::size_t nameEnd = APool.find('>');
  if (nameEnd == std::string::npos) {
    return false;
  }
  ADSName = UpperCase(std::string_view(APool).substr(0, nameEnd));
  APool.erase(0, nameEnd + 1);
  const Match close = FindKeyword(APool, first.Query ? kQueryClose : kExecClose);
  if (!close.Found()) {
    return false;
  }
  ASQL = TrimText(std::string_view(APool).substr(0, close.Begin));
  APool.erase(0, close.End);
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
  // Most pools hold no repeat block: that is answered without upper-casing the pool.
  if (!FindKeyword(APool, kRepeatOpen).Found()) {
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
