// The data pool's blocks, repeat blocks, field tags and quoting. Positions are counted in
// code points, as everywhere in the tag layer; upper-casing keeps them.
#include "template/data_pool.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "tabulon/data/dataset_guards.h"
#include "tabulon/data/field_groups.h"
#include "tabulon/util/strings.h"
#include "template/column_blocks.h"
#include "template/fields.h"
#include "template/formats.h"
#include "template/record_blocks.h"
#include "template/run_state.h"
#include "template/sheet_context.h"
#include "template/tables.h"
#include "template/tag_forms.h"
#include "template/tags.h"
#include "util/sql_scan.h"
#include "util/utf8.h"

namespace tabulon::tmpl {
namespace {

constexpr std::string_view kQueryOpen = "<DS:";
constexpr std::string_view kQueryClose = "</DS>";
constexpr std::string_view kExecOpen = "<EXEC";
constexpr std::string_view kExecClose = "</EXEC>";
constexpr std::string_view kMacroOpen = "<RUNMACRO:";
constexpr std::string_view kRepeatOpen = kRepeatBlockOpen;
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
      if (AsciiUpper(static_cast<char>(c)) != k) {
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

// --- Searching the template's pieces ---

// A place in a pool: a piece and a byte offset in it.
struct Pos {
  std::size_t Piece = 0;
  std::size_t Byte = 0;
};

// A match in one piece.
struct PieceMatch {
  std::size_t Piece = 0;
  Match At;
  bool Found() const { return At.Found(); }
};

bool IsTemplate(const TPoolPiece& piece) {
  return piece.Type == TPoolPiece::Kind::Template;
}

// A text and its upper-cased copy, searched from left to right. The copy agrees with the
// text code point by code point, not always byte by byte (ı is two bytes, its upper case
// I one), so the two offsets advance in step; the text is upper-cased once however many
// searches follow.
class UpperText {
public:
  explicit UpperText(std::string_view text)
      : FText(text), FUpper(UpperCase(text)), FSame(utf8::IsAscii(text)) {}

  // The first occurrence of `upperPattern` (upper case) that begins at or after byte
  // `from` of the text; `from` never goes back between calls.
  Match Find(std::string_view upperPattern, std::size_t from) {
    if (upperPattern.empty() || from >= FText.size()) {
      return {};
    }
    Advance(FSourceAt, from);
    const std::size_t found = FUpper.find(upperPattern, FUpperAt);
    if (found == std::string::npos) {
      return {};
    }
    Advance(FUpperAt, found);
    const std::size_t begin = FSourceAt;
    Advance(FUpperAt, found + upperPattern.size());
    return {begin, FSourceAt};
  }

private:
  // Moves both offsets on, a code point at a time, until `lead` (one of them) reaches
  // `target`.
  void Advance(const std::size_t& lead, std::size_t target) {
    if (FSame) {
      FSourceAt = FUpperAt = std::max(lead, target);
      return;
    }
    while (lead < target) {
      FSourceAt += utf8::UnitLength(FText, FSourceAt);
      FUpperAt += utf8::UnitLength(FUpper, FUpperAt);
    }
  }
  std::string_view FText;
  std::string FUpper;
  bool FSame;
  std::size_t FSourceAt = 0, FUpperAt = 0;
};

// The first occurrence of `pattern`, compared in upper case, in `text` at or after byte
// `from`.
Match FindUpper(std::string_view text, std::string_view pattern, std::size_t from = 0) {
  return UpperText(text).Find(UpperCase(pattern), from);
}

// The first match of `find` (over one piece's text from a byte offset) in the template
// pieces at or after `from`.
template <class Find> PieceMatch FindInTemplate(const TPoolText& pool, Pos from, Find find) {
  for (std::size_t i = from.Piece; i < pool.Pieces.size(); ++i) {
    const TPoolPiece& piece = pool.Pieces[i];
    if (!IsTemplate(piece)) {
      continue;
    }
    const Match m = find(std::string_view(piece.Text), i == from.Piece ? from.Byte : 0);
    if (m.Found()) {
      return {i, m};
    }
  }
  return {};
}

PieceMatch FindKeywordIn(const TPoolText& pool, std::string_view keyword, Pos from = {}) {
  return FindInTemplate(pool, from, [&](std::string_view text, std::size_t at) {
    return FindKeyword(text, keyword, at);
  });
}

PieceMatch FindPatternIn(const TPoolText& pool, std::string_view pattern, Pos from = {}) {
  return FindInTemplate(pool, from, [&](std::string_view text, std::size_t at) {
    return FindUpper(text, pattern, at);
  });
}

PieceMatch FindCharIn(const TPoolText& pool, char c, Pos from) {
  return FindInTemplate(pool, from, [&](std::string_view text, std::size_t at) -> Match {
    const std::size_t found = text.find(c, at);
    return found == std::string_view::npos ? Match{} : Match{found, found + 1};
  });
}

// Takes the text before `end` off the front of the pool and answers it.
TPoolText TakeFront(TPoolText& pool, Pos end) {
  TPoolText front;
  if (end.Piece >= pool.Pieces.size()) {
    front.Pieces = std::move(pool.Pieces);
    pool.Pieces.clear();
    return front;
  }
  front.Pieces.assign(
      std::make_move_iterator(pool.Pieces.begin()),
      std::make_move_iterator(pool.Pieces.begin() + static_cast<std::ptrdiff_t>(end.Piece)));
  TPoolPiece& split = pool.Pieces[end.Piece];
  if (end.Byte > 0) {
    front.Pieces.push_back({split.Type, split.Text.substr(0, end.Byte), false, {}});
    split.Text.erase(0, end.Byte);
  }
  pool.Pieces.erase(pool.Pieces.begin(),
                    pool.Pieces.begin() + static_cast<std::ptrdiff_t>(end.Piece));
  if (pool.Pieces.front().Text.empty()) {
    pool.Pieces.erase(pool.Pieces.begin());
  }
  return front;
}

void TrimPieces(TPoolText& text) {
  auto& p = text.Pieces;
  while (!p.empty() && p.front().Type != TPoolPiece::Kind::Quoted) {
    const std::size_t first = p.front().Text.find_first_not_of(" \t\r\n\f\v");
    if (first != std::string::npos) {
      p.front().Text.erase(0, first);
      break;
    }
    p.erase(p.begin());
  }
  while (!p.empty() && p.back().Type != TPoolPiece::Kind::Quoted) {
    const std::size_t last = p.back().Text.find_last_not_of(" \t\r\n\f\v");
    if (last != std::string::npos) {
      p.back().Text.erase(last + 1);
      break;
    }
    p.pop_back();
  }
}

// --- Putting values in ---

TPoolPiece ValuePiece(std::string value) {
  return {TPoolPiece::Kind::Value, std::move(value), false, {}};
}

// The value of a field as a parameter: typed by the field, or the host's text when its
// OnGetSQLValue may have changed it.
SqlParameter ParameterOf(const TSheetContext& cx, Field& field, const std::string& text) {
  using Kind = SqlParameter::Kind;
  const TFieldType type = field.DataType();
  if (cx.OnGetSQLValue) {
    return {Kind::Text, text};
  }
  if (field.IsNull()) {
    // A null text is quoted as an empty text; any other null as the word Null.
    return type == ftString || type == ftMemo ? SqlParameter{Kind::Text, ""}
                                              : SqlParameter{Kind::Null, ""};
  }
  if (type == ftBoolean) {
    return {Kind::Number, field.AsBoolean() ? "1" : "0"};
  }
  if (IsNumericFieldType(type)) {
    const Variant v = field.AsVariant();
    if (v.IsInteger()) {
      return {Kind::Number, std::to_string(v.GetInteger())};
    }
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, field.AsFloat()).ptr;
    return {Kind::Number, std::string(buffer, end)};
  }
  if (type == ftDate || type == ftDateTime) {
    const DateTimeParts d = DecodeDateTime(field.AsDateTime());
    char buffer[40];
    const bool time = type == ftDateTime && (d.Hour != 0 || d.Minute != 0 || d.Second != 0);
    const int n =
        time ? std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", d.Year,
                             d.Month, d.Day, d.Hour, d.Minute, d.Second)
             : std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", d.Year, d.Month, d.Day);
    return {Kind::Date, std::string(buffer, static_cast<std::size_t>(n))};
  }
  return {Kind::Text, text};
}

// Every occurrence of `pattern` in the template pieces becomes `value`.
void ReplaceInPool(TPoolText& pool, std::string_view pattern, const TPoolPiece& value) {
  if (pattern.empty()) {
    return;
  }
  std::vector<TPoolPiece> pieces;
  pieces.reserve(pool.Pieces.size());
  for (TPoolPiece& piece : pool.Pieces) {
    if (!IsTemplate(piece)) {
      pieces.push_back(std::move(piece));
      continue;
    }
    UpperText upper(piece.Text);
    const std::string upperPattern = UpperCase(pattern);
    std::size_t done = 0;
    for (Match m = upper.Find(upperPattern, 0); m.Found(); m = upper.Find(upperPattern, m.End)) {
      if (m.Begin > done) {
        pieces.push_back(ValuePiece(piece.Text.substr(done, m.Begin - done)));
        pieces.back().Type = TPoolPiece::Kind::Template;
      }
      pieces.push_back(value);
      done = m.End;
    }
    if (done < piece.Text.size()) {
      piece.Text.erase(0, done);
      pieces.push_back(std::move(piece));
    }
  }
  pool.Pieces = std::move(pieces);
}

// A value as a quoted tag's inner text `q` asks: one character encloses it, each inside
// doubled; two enclose it as a pair, both doubled; anything else quotes with '. Only the
// single quotation mark makes an SQL literal that a parameter may stand for.
TPoolPiece QuotedPiece(const std::string& inner, const std::string& value,
                       const SqlParameter& param) {
  const std::string q = TrimText(inner);
  TPoolPiece piece{TPoolPiece::Kind::Quoted, {}, false, param};
  if (Len(q) == 1) {
    piece.Text = QuoteWith(value, q);
    piece.Bindable = q == "'";
  } else if (Len(q) == 2) {
    piece.Text = QuoteWithPair(value, Utf8Copy(q, 1, 1), Utf8Copy(q, 2, 1));
  } else {
    piece.Text = QuoteWith(value, "'");
    piece.Bindable = true;
  }
  return piece;
}

// Every quoted tag start ... end in the template pieces becomes the quoted value. The
// search goes on after each tag, never into the value.
void QuoteInPool(TPoolText& pool, std::string_view start, std::string_view end,
                 const std::string& value, const SqlParameter& param) {
  std::vector<TPoolPiece> pieces;
  pieces.reserve(pool.Pieces.size());
  for (TPoolPiece& piece : pool.Pieces) {
    if (!IsTemplate(piece)) {
      pieces.push_back(std::move(piece));
      continue;
    }
    UpperText upper(piece.Text);
    const std::string upperStart = UpperCase(start), upperEnd = UpperCase(end);
    std::size_t done = 0;
    for (;;) {
      const Match open = upper.Find(upperStart, done);
      if (!open.Found()) {
        break;
      }
      const Match close = upper.Find(upperEnd, open.End);
      if (!close.Found()) {
        break;
      }
      if (open.Begin > done) {
        pieces.push_back(
            {TPoolPiece::Kind::Template, piece.Text.substr(done, open.Begin - done), false, {}});
      }
      pieces.push_back(
          QuotedPiece(piece.Text.substr(open.End, close.Begin - open.End), value, param));
      done = close.End;
    }
    if (done < piece.Text.size()) {
      piece.Text.erase(0, done);
      pieces.push_back(std::move(piece));
    }
  }
  pool.Pieces = std::move(pieces);
}

// Every formatted tag of `name` in the template pieces becomes the piece `make` gives for
// it. The search goes on after each tag, never into the value.
template <class MakePiece>
void FormatInPool(TSheetContext& cx, TPoolText& pool, const std::string& name, MakePiece make) {
  std::vector<TPoolPiece> pieces;
  pieces.reserve(pool.Pieces.size());
  for (TPoolPiece& piece : pool.Pieces) {
    std::vector<TFormatTag> tags;
    if (IsTemplate(piece)) {
      tags = FindFormatTags(piece.Text, cx.Marks, true);
      std::erase_if(tags, [&](const TFormatTag& tag) { return !SameText(tag.Name, name); });
    }
    if (tags.empty()) {
      pieces.push_back(std::move(piece));
      continue;
    }
    std::size_t at = 1;
    for (const TFormatTag& tag : tags) {
      if (tag.Pos > at) {
        pieces.push_back({TPoolPiece::Kind::Template,
                          Utf8Copy(piece.Text, static_cast<std::ptrdiff_t>(at),
                                   static_cast<std::ptrdiff_t>(tag.Pos - at)),
                          false,
                          {}});
      }
      pieces.push_back(make(tag));
      at = tag.Pos + tag.Length;
    }
    std::string rest = Utf8Copy(piece.Text, static_cast<std::ptrdiff_t>(at));
    if (!rest.empty())
      pieces.push_back({TPoolPiece::Kind::Template, std::move(rest), false, {}});
  }
  pool.Pieces = std::move(pieces);
}

// A formatted value as its tag puts it in: plain, or quoted and bound as a text.
TPoolPiece FormattedPiece(const TFormatTag& tag, const std::string& text) {
  if (!tag.Quote)
    return ValuePiece(text);
  return QuotedPiece(*tag.Quote, text, {SqlParameter::Kind::Text, text});
}

std::string PoolPlace(TSheetContext& cx) {
  return cx.SheetTmpl ? cx.SheetTmpl->Name() + " data pool" : std::string("data pool");
}

// The field tags, quoted and formatted field tags of every field of the dataset's current
// record.
void FillFields(TSheetContext& cx, TPoolText& pool, Dataset& dataset, const std::string& start,
                const std::string& end) {
  const std::string dsName = start.substr(std::min(start.size(), cx.Marks.Prefix.size()));
  for (int i = 0; i < dataset.FieldCount(); ++i) {
    Field& field = dataset.Fields(i);
    const std::string value = GetFieldValue(cx, field);
    ReplaceInPool(pool, start + field.FieldName() + end, ValuePiece(value));
    QuoteInPool(pool, start + field.FieldName() + ":quoted(", ")" + end, value,
                ParameterOf(cx, field, value));
    FormatInPool(cx, pool, dsName + field.FieldName(), [&](const TFormatTag& tag) {
      // A null has no form to show: it goes in as the unformatted tag puts it.
      if (field.IsNull())
        return tag.Quote ? QuotedPiece(*tag.Quote, value, ParameterOf(cx, field, value))
                         : ValuePiece(value);
      std::string text = FormattedText(cx, *FormatSourceValue(field), tag, PoolPlace(cx));
      if (cx.OnGetSQLValue)
        cx.OnGetSQLValue(field, text);
      return FormattedPiece(tag, text);
    });
  }
}

// Statements whose literals a parameter may stand for; elsewhere (definitions, DO
// blocks, pragmas) the database takes no parameters.
bool TakesParameters(const std::string& firstWord) {
  static constexpr std::string_view kWords[] = {"SELECT", "WITH",   "INSERT",  "UPDATE",
                                                "DELETE", "VALUES", "REPLACE", "MERGE"};
  return std::find(std::begin(kWords), std::end(kWords), firstWord) != std::end(kWords);
}

} // namespace

bool ExtractOneDataSet(TSheetContext& cx, TPoolText& APool, std::string& ADSName, TPoolText& ASQL) {
  ADSName.clear();
  ASQL = TPoolText();
  // The first block keyword, and a macro call before it, in the template's text; only
  // the text up to the block taken is looked at.
  PieceMatch block, macro;
  bool query = false;
  for (std::size_t i = 0; i < APool.Pieces.size() && !block.Found(); ++i) {
    if (!IsTemplate(APool.Pieces[i])) {
      continue;
    }
    const KeywordMatch first = FindFirstBlock(APool.Pieces[i].Text);
    if (!macro.Found() && first.Macro.Found()) {
      macro = {i, first.Macro};
    }
    if (first.Block.Found()) {
      block = {i, first.Block};
      query = first.Query;
    }
  }
  const auto before = [](const PieceMatch& a, const PieceMatch& b) {
    return a.Piece < b.Piece || (a.Piece == b.Piece && a.At.Begin < b.At.Begin);
  };
  if (cx.RunMacro && macro.Found() && (!block.Found() || before(macro, block))) {
    TakeFront(APool, {macro.Piece, macro.At.End});
    const PieceMatch close = FindCharIn(APool, '>', {});
    if (!close.Found()) {
      return false;
    }
    const std::string name = TakeFront(APool, {close.Piece, close.At.Begin}).Text();
    TakeFront(APool, {0, 1});
    cx.Excel->Run(name);
    return true;
  }
  if (!block.Found()) {
    return false;
  }
  TakeFront(APool, {block.Piece, block.At.End});
  const PieceMatch nameEnd = FindCharIn(APool, '>', {});
  if (!nameEnd.Found()) {
    cx.Alert(cx.SheetTmpl->Name() + ": a block of the data pool has no '>' after its name; " +
             "it and the blocks after it did not run");
    return false;
  }
  ADSName = UpperCase(TakeFront(APool, {nameEnd.Piece, nameEnd.At.Begin}).Text());
  TakeFront(APool, {0, 1});
  const PieceMatch close = FindKeywordIn(APool, query ? kQueryClose : kExecClose);
  if (!close.Found()) {
    const std::string shown =
        query ? std::string(kQueryOpen) + TrimText(ADSName) + ">" : std::string(kExecOpen) + ">";
    cx.Alert(cx.SheetTmpl->Name() + ": the data pool's block " + shown + " has no " +
             std::string(query ? kQueryClose : kExecClose) +
             "; it and the blocks after it did not run");
    return false;
  }
  ASQL = TakeFront(APool, {close.Piece, close.At.Begin});
  TrimPieces(ASQL);
  TakeFront(APool, {0, close.At.End - close.At.Begin});
  return true;
}

bool ExtractOneDataSet(TSheetContext& cx, std::string& APool, std::string& ADSName,
                       std::string& ASQL) {
  TPoolText pool(std::move(APool));
  TPoolText sql;
  const bool taken = ExtractOneDataSet(cx, pool, ADSName, sql);
  APool = pool.Text();
  ASQL = sql.Text();
  return taken;
}

TPoolStatement BuildStatement(const TPoolText& ASQL) {
  TPoolStatement statement;
  SqlScanner scanner;
  for (const TPoolPiece& piece : ASQL.Pieces) {
    statement.Text += piece.Text;
    if (piece.Type == TPoolPiece::Kind::Quoted && piece.Bindable && scanner.InCode() &&
        TakesParameters(scanner.FirstWord())) {
      statement.Bound.Append(piece.Param);
      scanner.Feed("?");
    } else {
      statement.Bound.Append(piece.Text);
      scanner.Feed(piece.Text);
    }
  }
  return statement;
}

void ProcessPoolQueries(TSheetContext& cx, TRunState& run) {
  // The run's pool stays as the earlier steps left it; a host that changed its text
  // gets that text, all of it read as template.
  TPoolText pool = run.Pool.Text() == run.Temp_pool ? run.Pool : TPoolText(run.Temp_pool);
  std::string name;
  TPoolText text;
  int unanswered = 0;
  while (ExtractOneDataSet(cx, pool, name, text)) {
    Dataset* result = nullptr;
    const bool statement = TrimText(name).empty();
    if (statement && text.Pieces.empty()) {
      continue; // a macro call, or an empty block
    }
    if (!cx.OnNeedSQL && !cx.OnNeedSQLParams) {
      ++unanswered;
      continue;
    }
    {
      run.FPoolBlockName = statement ? std::string() : name;
      struct Clear {
        std::string& Name;
        ~Clear() { Name.clear(); }
      } clear{run.FPoolBlockName};
      TPoolStatement sql = BuildStatement(text);
      if (cx.OnNeedSQLParams) {
        cx.OnNeedSQLParams(sql.Bound, result, statement);
      } else {
        cx.OnNeedSQL(sql.Text, result, statement);
      }
    }
    if (result == nullptr || !result->Active() || statement) {
      continue;
    }
    result->First();
    const std::string tagStart = FieldTagStart(cx.Marks, name);
    ParseDsRepsInPool(cx, result, name, pool);
    ParseRecordBlocks(cx, run, *result, name);
    ParseDataset(cx, run, result, tagStart, cx.Marks.Postfix);
    ParseDSInPool(cx, pool, result, tagStart, cx.Marks.Postfix);
    if (cx.Steps.Contains(rs30_FillTables)) {
      // Column blocks first: a table whose template row crosses one reads its fields
      // from the names the block writes there.
      ParseColumnsForDataset(cx, run, *result, name);
      ParseTablesForDataset(cx, run, *result, name);
    }
  }
  // Said once, however many blocks there are.
  if (unanswered > 0)
    cx.Alert(cx.SheetTmpl->Name() + ": " + std::to_string(unanswered) +
             (unanswered == 1 ? " block" : " blocks") +
             " of the data pool did not run: no database answers the template's queries");
}

void ParseCustomTagsInPool(TPoolText& APool, const TKdMarks& AMarks, const StringList& AValues) {
  for (int line = 0; line < AValues.Count(); ++line) {
    const std::string name = AValues.Names(line);
    ReplaceInPool(APool, CustomTag(AMarks, name), ValuePiece(AValues.Values(name)));
  }
}

void FormatCustomTagsInPool(TSheetContext& cx, TPoolText& APool, const StringList& AValues) {
  for (int line = 0; line < AValues.Count(); ++line) {
    const std::string name = AValues.Names(line);
    const Variant value(AValues.Values(name));
    FormatInPool(cx, APool, name, [&](const TFormatTag& tag) {
      return FormattedPiece(tag, FormattedText(cx, value, tag, PoolPlace(cx)));
    });
  }
}

void ParseDsRepsInPool(TSheetContext& cx, Dataset* ADataset, const std::string& ADSName,
                       TPoolText& APool) {
  // Items of the dataset list without an open dataset come here too; they change nothing.
  if (ADataset == nullptr || !ADataset->Active()) {
    return;
  }
  // Most pools hold no repeat block: that is answered without upper-casing the pool.
  if (!FindKeywordIn(APool, kRepeatOpen).Found()) {
    return;
  }
  const PieceMatch open = FindPatternIn(APool, RepeatBlockStart(UpperCase(ADSName)));
  if (!open.Found()) {
    return;
  }
  // The pool before the block, the block's body, and the pool after it.
  TPoolText rest = APool;
  TPoolText front = TakeFront(rest, {open.Piece, open.At.Begin});
  TakeFront(rest, {0, open.At.End - open.At.Begin});
  const PieceMatch close = FindKeywordIn(rest, kRepeatClose);
  if (!close.Found()) {
    return;
  }
  TPoolText block = TakeFront(rest, {close.Piece, close.At.Begin});
  TakeFront(rest, {0, close.At.End - close.At.Begin});
  if (block.Text().empty()) {
    return;
  }
  ControlsDisabledGuard controls(*ADataset);
  RecordPositionGuard position(*ADataset);
  // The repeated template text is in upper case, as the block is found; values keep
  // their case.
  for (TPoolPiece& piece : block.Pieces) {
    if (IsTemplate(piece)) {
      piece.Text = UpperCase(piece.Text);
    }
  }
  const std::string tagStart = FieldTagStart(cx.Marks, ADSName);
  for (ADataset->First(); !ADataset->Eof(); ADataset->Next()) {
    TPoolText copy = block;
    FillFields(cx, copy, *ADataset, tagStart, cx.Marks.Postfix);
    front.Pieces.insert(front.Pieces.end(), std::make_move_iterator(copy.Pieces.begin()),
                        std::make_move_iterator(copy.Pieces.end()));
  }
  front.Pieces.insert(front.Pieces.end(), std::make_move_iterator(rest.Pieces.begin()),
                      std::make_move_iterator(rest.Pieces.end()));
  APool = std::move(front);
}

void ParseDsRepsInPool(TSheetContext& cx, Dataset* ADataset, const std::string& ADSName,
                       std::string& APool) {
  TPoolText pool(std::move(APool));
  ParseDsRepsInPool(cx, ADataset, ADSName, pool);
  APool = pool.Text();
}

void ParseDSInPool(TSheetContext& cx, TPoolText& APool, Dataset* ADataset,
                   std::string_view ATagStart, std::string_view ATagEnd) {
  if (ADataset == nullptr || !ADataset->Active() || ADataset->RecordCount() == 0) {
    return;
  }
  if (!FindPatternIn(APool, ATagStart).Found()) {
    return;
  }
  FillFields(cx, APool, *ADataset, std::string(ATagStart), std::string(ATagEnd));
}

void ParseDSInPool(TSheetContext& cx, std::string& APool, Dataset* ADataset,
                   std::string_view ATagStart, std::string_view ATagEnd) {
  TPoolText pool(std::move(APool));
  ParseDSInPool(cx, pool, ADataset, ATagStart, ATagEnd);
  APool = pool.Text();
}

void ParseQuotesInPool(std::string& APool, const std::string& AQuoteStart,
                       const std::string& AQuoteEnd, const std::string& AValue) {
  TPoolText pool(std::move(APool));
  QuoteInPool(pool, AQuoteStart, AQuoteEnd, AValue, {SqlParameter::Kind::Text, AValue});
  APool = pool.Text();
}

} // namespace tabulon::tmpl
