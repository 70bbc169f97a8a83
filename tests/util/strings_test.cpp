// Tests of the string and SQL helpers: the documented edge cases in one table, then
// tables per function for non-ASCII text, where byte and code-point positions differ,
// letters whose full upper case would grow, and patterns that contain their replacement.
#include "tabulon/util/strings.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tabulon {
namespace {

// Checks string and SQL helpers by tables of cases whose results are all compared as strings. Each
// row pairs a label with a deferred call and its expected text, and RunCases runs the rows in
// order. Helpers such as Tag and Verdict turn several outputs, or a yes-or-no answer, into one
// string so that they fit a row. ReplaceUpStrings is tested apart from the tables, because it
// changes a list in place.
struct Case {
  std::string Call;
  // Deferred so that the call happens inside RunCases, next to the label that is printed if it
  // fails.
  std::function<std::string()> Run;
  std::string Expected;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // EXPECT rather than ASSERT, so one failing row does not hide the results of the rows after
    // it.
    EXPECT_EQ(c.Run(), c.Expected) << c.Call;
  }
}

// "result|tag position|tag length", so that one table row checks all three outputs.
std::string Tag(std::string_view text, std::string_view open, std::string_view close) {
  // Both outputs start at 99, a value no row expects, so a FindTag that left either one unset
  // would fail even the rows that expect 0.
  std::size_t pos = 99;
  std::size_t len = 99;
  const std::string result = FindTag(text, open, close, pos, len);
  return result + "|" + std::to_string(pos) + "|" + std::to_string(len);
}

std::string Verdict(std::string_view query) {
  return CheckQuery(query) ? "accepted" : "rejected";
}

// Without hour and minute the result is midnight; the last two fields are always zero.
TDateTime Date(int year, int month, int day, int hour = 0, int minute = 0) {
  return EncodeDateTime({year, month, day, hour, minute, 0, 0});
}

TEST(StringsTest, DocumentedEdgeCases) {
  // FindTag returns the body and reports a position counted from 1 and a length that covers both
  // delimiters: in "ab<R>body</R>cd" the tag starts at 3 and spans 3 + 4 + 4 = 11. Without a
  // closing delimiter the position is still reported, but the length is 0. An empty body is told
  // apart from that by its length, 7 for "<R></R>". For CheckQuery, at most two characters may
  // separate INSERT from a # name.
  RunCases({
      {"ReplaceUpStr case kept outside match",
       [] { return ReplaceUpStr("Total: <#sum>", "<#SUM>", "12"); }, "Total: 12"},
      {"ReplaceUpStr replacement not searched again", [] { return ReplaceUpStr("aba", "a", "aa"); },
       "aabaa"},
      {"ReplaceUpStr empty text", [] { return ReplaceUpStr("", "a", "b"); }, ""},
      {"ReplaceUpStr empty old pattern", [] { return ReplaceUpStr("Some Text", "", "b"); },
       "Some Text"},
      {"WideStringReplace case-sensitive", [] { return WideStringReplace("xX", "x", "y"); }, "yX"},
      {"FindTag", [] { return Tag("ab<R>body</R>cd", "<R>", "</R>"); }, "body|3|11"},
      {"FindTag without closing", [] { return Tag("ab<R>bodycd", "<R>", "</R>"); }, "|3|0"},
      {"FindTag enclosing nothing", [] { return Tag("<R></R>", "<R>", "</R>"); }, "|1|7"},
      {"GetTextBetween", [] { return GetTextBetween("x[abc]y", "[", "]"); }, "abc"},
      {"GetTextBetween without stop", [] { return GetTextBetween("x[abcy", "[", "]"); }, ""},
      {"DateToSQLA", [] { return DateToSQLA(Date(2025, 1, 1), false); }, "Jan 1 2025"},
      {"CheckQuery plain select", [] { return Verdict("select * from t"); }, "accepted"},
      {"CheckQuery no select", [] { return Verdict("UPDATE t SET a=1"); }, "rejected"},
      {"CheckQuery into temporary table", [] { return Verdict("select * into #temp from t"); },
       "accepted"},
      {"CheckQuery into real table", [] { return Verdict("select * into archive from t"); },
       "rejected"},
      {"CheckQuery exec in where", [] { return Verdict("SELECT * FROM t WHERE name = 'exec'"); },
       "rejected"},
      {"CheckQuery empty", [] { return Verdict(""); }, "rejected"},
      {"CheckQuery two units before #t", [] { return Verdict("INSERT  #t1 select 1"); },
       "accepted"},
      {"CheckQuery three units before #t", [] { return Verdict("INSERT   #t1 select 1"); },
       "rejected"},
  });
}

TEST(StringsTest, ReplaceUpStrOnNonAsciiText) {
  // Matching ignores case, yet the text outside a match must come from the source unchanged.
  // Offsets in an upper-cased copy cannot be used as source byte offsets: after "ııı" the tag is
  // at byte 6 of the source but byte 3 of the copy, and after "ɐɐ" at byte 4 against byte 6. A
  // stray byte such as \x97 is a unit of its own, so it does not match the same byte within 日. In
  // the expected text the literal is split after \xFF, as a following 1 would be read as part of
  // the hex escape.
  RunCases({
      {"byte and code-point offsets differ",
       [] { return ReplaceUpStr("Straße <#name>!", "<#NAME>", "Müller"); }, "Straße Müller!"},
      {"Cyrillic matched without case",
       [] { return ReplaceUpStr("Привет, <#имя>!", "<#ИМЯ>", "Иван"); }, "Привет, Иван!"},
      {"ß is its own upper case",
       [] { return ReplaceUpStr("Straße STRAßE strasse", "straße", "X"); }, "X X strasse"},
      // ı is two bytes and its upper case I is one: the copy is shorter than the source.
      {"upper copy shorter in bytes", [] { return ReplaceUpStr("ııı<#t>ııı<#T>ı", "<#T>", "ok"); },
       "ıııokıııokı"},
      {"dotless and dotted i both match I", [] { return ReplaceUpStr("ıiI", "I", "-"); }, "---"},
      // ɐ is two bytes and its upper case Ɐ three: the copy is longer than the source.
      {"upper copy longer in bytes", [] { return ReplaceUpStr("ɐɐ<#x>ɐ", "<#X>", "1"); }, "ɐɐ1ɐ"},
      {"long s matches S", [] { return ReplaceUpStr("ſun", "SUN", "moon"); }, "moon"},
      {"ŉ keeps one code point", [] { return ReplaceUpStr("ŉ<#x>ŉ", "<#X>", "1"); }, "ŉ1ŉ"},
      {"stray bytes kept", [] { return ReplaceUpStr("a\xFF<#x>\xFF", "<#X>", "1"); },
       "a\xFF"
       "1\xFF"},
      {"stray byte never matches inside a character",
       [] { return ReplaceUpStr("日", "\x97", "x"); }, "日"},
  });
}

TEST(StringsTest, ReplaceUpStrPatternsThatOverlapTheirReplacement) {
  // The search resumes after each match in the source, not in the inserted text, so replacing "a"
  // by "ba" ends with "bababa" instead of running on. Matches are taken from the left without
  // overlap: "aaaaa" holds "aa" at 1 and 3, and the last "a" remains, giving "bba".
  RunCases({
      {"replacement contains old", [] { return ReplaceUpStr("aaa", "a", "ba"); }, "bababa"},
      {"replacement is old in other case", [] { return ReplaceUpStr("<#x><#X>", "<#X>", "<#x>"); },
       "<#x><#x>"},
      {"occurrences do not overlap", [] { return ReplaceUpStr("aaaaa", "aa", "b"); }, "bba"},
      {"new pattern keeps its case", [] { return ReplaceUpStr("a-A", "a", "MiXeD"); },
       "MiXeD-MiXeD"},
      {"replacement empty", [] { return ReplaceUpStr("x<#a>y<#A>", "<#a>", ""); }, "xy"},
      {"absent pattern", [] { return ReplaceUpStr("plain", "ü", "u"); }, "plain"},
      {"whole text",
       [] {
         // The upper case of ß stays ß, so "GRÖSSE" does not match and the first call returns its
         // text unchanged; "GRÖßE" matches the whole word. The slash joins both results in one
         // row.
         return ReplaceUpStr("Größe", "GRÖSSE", "x") + "/" + ReplaceUpStr("Größe", "GRÖßE", "x");
       },
       "Größe/x"},
  });
}

// A list in the shape of the data layer's, which records each item set.
class RecordingList {
public:
  explicit RecordingList(std::vector<std::string> lines) : FLines(std::move(lines)) {}
  int Count() const { return static_cast<int>(FLines.size()); }
  // Returns a reference into the list, so a caller that holds it across a Put to the same index
  // sees the new text. The index is not checked.
  const std::string& Get(int i) const { return FLines[static_cast<std::size_t>(i)]; }
  void Put(int i, std::string text) {
    FLines[static_cast<std::size_t>(i)] = std::move(text);
    // Counts calls, not changes: putting back an equal text counts too.
    ++FPuts;
  }
  const std::vector<std::string>& Lines() const { return FLines; }
  int Puts() const { return FPuts; }

private:
  std::vector<std::string> FLines;
  int FPuts = 0;
};

TEST(StringsTest, ReplaceUpStringsSetsEveryLine) {
  // Covers a match in another case, an empty line, a line without the tag and a line with two
  // tags.
  RecordingList list({"Dear <#name>,", "", "no tag", "<#NAME> and <#Name>"});
  ReplaceUpStrings(list, "<#NAME>", "Smith");
  EXPECT_EQ(list.Lines(),
            (std::vector<std::string>{"Dear Smith,", "", "no tag", "Smith and Smith"}));
  // Four puts for four lines: the empty line and the one without a tag are written back as well,
  // although their text stays the same.
  EXPECT_EQ(list.Puts(), 4);

  // A plain vector has no Get or Put, so this checks that ReplaceUpStrings also takes that kind of
  // list.
  std::vector<std::string> plain = {"Grüße <#x>", "<#X>"};
  ReplaceUpStrings(plain, "<#x>", "ü");
  EXPECT_EQ(plain, (std::vector<std::string>{"Grüße ü", "ü"}));
}

TEST(StringsTest, WideStringReplaceIsExact) {
  // Unlike ReplaceUpStr, this compares exactly, so "Ünd" stays when "ünd" is replaced. An empty
  // old pattern returns the text as it was. In "日\x97" only the trailing stray byte is replaced;
  // the equal byte inside 日 belongs to a character and must survive, or the text would no longer
  // be valid UTF-8 there.
  RunCases({
      {"empty old pattern", [] { return WideStringReplace("ab", "", "x"); }, "ab"},
      {"empty text", [] { return WideStringReplace("", "a", "b"); }, ""},
      {"replacement contains old", [] { return WideStringReplace("aaa", "a", "aa"); }, "aaaaaa"},
      {"non-ASCII", [] { return WideStringReplace("Straße STRAßE", "ß", "ss"); },
       "Strasse STRAssE"},
      {"no case folding", [] { return WideStringReplace("Ünd ünd", "ünd", "x"); }, "Ünd x"},
      {"double-byte text", [] { return WideStringReplace("日本日", "日", "月"); }, "月本月"},
      {"line breaks", [] { return WideStringReplace("a\r\nb\r\n", "\r\n", "\n"); }, "a\nb\n"},
      {"stray byte never matches inside a character",
       [] { return WideStringReplace("日\x97", "\x97", "x"); }, "日x"},
  });
}

// The ASCII case helpers map A-Z and a-z only: every byte of UTF-8 text stays as it is.
TEST(StringsTest, AsciiCaseTouchesOnlyAsciiLetters) {
  // The last row joins two comparisons with ||, so "n" requires both to be false: Ä and ä differ
  // because only ASCII letters fold, and "a" differs from "ab" by length.
  RunCases({
      {"lower", [] { return AsciiLowerCase("Sheet1.XML [Content_Types]"); },
       "sheet1.xml [content_types]"},
      {"upper", [] { return AsciiUpperCase("Excel.Application@9"); }, "EXCEL.APPLICATION@9"},
      {"non-ASCII kept", [] { return AsciiUpperCase("straße ÿ µ \xff"); }, "STRAßE ÿ µ \xff"},
      {"same text", [] { return std::string(AsciiSameText("xL/Sheet", "Xl/sHEET") ? "y" : "n"); },
       "y"},
      {"no folding beyond ASCII",
       [] { return std::string(AsciiSameText("Ä", "ä") || AsciiSameText("a", "ab") ? "y" : "n"); },
       "n"},
  });
}

TEST(StringsTest, FindTagPositionsCountCodePoints) {
  // In "Größe: <R>Wert ü</R>" seven characters precede the tag, giving position 8, and the length
  // is 3 + 6 + 4 = 13; counting bytes would give 10 and 14. A closing delimiter before the opening
  // one is skipped. An opening directly followed by another yields its position with length 0,
  // whereas one that recurs after some text is part of the body, as in "a<R>b". No opening, or an
  // empty one, gives 0 for both numbers.
  RunCases({
      {"non-ASCII before and inside", [] { return Tag("Größe: <R>Wert ü</R>", "<R>", "</R>"); },
       "Wert ü|8|13"},
      {"first opening, next closing", [] { return Tag("<R>1</R><R>2</R>", "<R>", "</R>"); },
       "1|1|8"},
      {"closing before the opening", [] { return Tag("</R>x<R>y</R>", "<R>", "</R>"); }, "y|6|8"},
      {"closing inside the opening", [] { return Tag("a<R>b>", "<R>", ">"); }, "|2|3"},
      {"doubled opening is no tag", [] { return Tag("x<R><R>a</R>", "<R>", "</R>"); }, "|2|0"},
      {"doubled opening, long delimiter",
       [] { return Tag("<#REPEAT><#REPEAT>q</#REPEAT>", "<#REPEAT>", "</#REPEAT>"); }, "|1|0"},
      {"opening once then again later", [] { return Tag("<R>a<R>b</R>", "<R>", "</R>"); },
       "a<R>b|1|12"},
      {"no opening", [] { return Tag("abc</R>", "<R>", "</R>"); }, "|0|0"},
      {"empty opening", [] { return Tag("abc", "", ">"); }, "|0|0"},
      {"empty closing", [] { return Tag("a<R>b", "<R>", ""); }, "|2|0"},
      {"delimiters of non-ASCII", [] { return Tag("«x» «тег» y", "«т", "»"); }, "ег|5|5"},
  });
}

TEST(StringsTest, GetTextBetweenCases) {
  // The stop marker is searched for after the start marker, so the leading ] in "]x[abc]" is
  // ignored. A missing or empty marker gives an empty string, the same result as adjacent markers,
  // so a caller cannot tell these cases apart. Markers are case-sensitive: "</A>" does not end a
  // text that waits for "</a>".
  RunCases({
      {"stop before start", [] { return GetTextBetween("]x[abc]", "[", "]"); }, "abc"},
      {"adjacent markers", [] { return GetTextBetween("a[]b", "[", "]"); }, ""},
      {"no start", [] { return GetTextBetween("abc]", "[", "]"); }, ""},
      {"empty start marker", [] { return GetTextBetween("a[b]", "", "]"); }, ""},
      {"empty stop marker", [] { return GetTextBetween("a[b]", "[", ""); }, ""},
      {"multi-character markers", [] { return GetTextBetween("SELECT /*hint*/ 1", "/*", "*/"); },
       "hint"},
      {"non-ASCII", [] { return GetTextBetween("«Привет» «мир»", "«", "»"); }, "Привет"},
      {"exact comparison", [] { return GetTextBetween("<a>x</A>y</a>", "<a>", "</a>"); }, "x</A>y"},
  });
}

TEST(StringsTest, DateToSQLACases) {
  // The day has no leading zero, and true wraps the result in double quotes. Day 0 is Dec 30 1899.
  // For negative values the fraction is dropped towards zero: -1.25 belongs to day -1, Dec 29,
  // while rounding down would give day -2, Dec 28.
  RunCases({
      {"example", [] { return DateToSQLA(Date(2024, 3, 5), false); }, "Mar 5 2024"},
      {"quoted", [] { return DateToSQLA(Date(2024, 3, 5), true); }, "\"Mar 5 2024\""},
      {"time of day ignored", [] { return DateToSQLA(Date(1999, 12, 31, 23, 30), false); },
       "Dec 31 1999"},
      {"leap day", [] { return DateToSQLA(Date(2024, 2, 29), false); }, "Feb 29 2024"},
      {"two-digit day", [] { return DateToSQLA(Date(2001, 9, 10), true); }, "\"Sep 10 2001\""},
      {"day zero of the scale", [] { return DateToSQLA(TDateTime{0.0}, false); }, "Dec 30 1899"},
      {"before the scale", [] { return DateToSQLA(Date(1850, 7, 4), false); }, "Jul 4 1850"},
      {"before day 0 with a time", [] { return DateToSQLA(TDateTime{-1.25}, false); },
       "Dec 29 1899"},
  });
}

TEST(StringsTest, CheckQueryCases) {
  // Words are matched without case and also inside longer words, literals and comments: "selected"
  // meets the need for a select, and "created" is refused for its "create". Writing statements are
  // accepted when their target starts with #t in either case, and one refused occurrence rejects
  // the whole query. Between DROP and TABLE, two blanks pass and three do not. The gap is counted
  // in code points: " é" is two units though three bytes, while " éé" is three units and fails.
  RunCases({
      {"SELECTED counts as SELECT", [] { return Verdict("selected"); }, "accepted"},
      {"column CREATED", [] { return Verdict("select created from t"); }, "rejected"},
      {"insert into temporary then select",
       [] { return Verdict("INSERT INTO #tmp (a) SELECT a FROM t"); }, "accepted"},
      {"insert into real table", [] { return Verdict("insert into archive select * from t"); },
       "rejected"},
      {"insert without into", [] { return Verdict("insert archive select * from t"); }, "rejected"},
      {"drop temporary table", [] { return Verdict("select * from t; drop table #tmp"); },
       "accepted"},
      {"drop real table", [] { return Verdict("select 1; drop table users"); }, "rejected"},
      {"drop, two blanks, table", [] { return Verdict("select 1; DROP  TABLE #t"); }, "accepted"},
      {"drop, three blanks, table", [] { return Verdict("select 1; DROP   TABLE #t"); },
       "rejected"},
      {"delete from real table",
       [] { return Verdict("delete from t where id in (select id from x)"); }, "rejected"},
      {"delete temporary", [] { return Verdict("delete #t1 where a in (select a from t)"); },
       "accepted"},
      {"update temporary", [] { return Verdict("update #t set a = (select 1)"); }, "accepted"},
      {"update real table", [] { return Verdict("update t set a = (select 1)"); }, "rejected"},
      {"upper-case #T", [] { return Verdict("select * into #T from t"); }, "accepted"},
      {"no blank before #t", [] { return Verdict("select * into#t from t"); }, "accepted"},
      {"each occurrence checked",
       [] { return Verdict("select * into #t from t; select * into x from t"); }, "rejected"},
      {"alter in a literal", [] { return Verdict("select * from t where name = 'Alter'"); },
       "rejected"},
      {"truncate", [] { return Verdict("select 1; truncate table t"); }, "rejected"},
      {"exec in a comment", [] { return Verdict("select 1 -- exec"); }, "rejected"},
      // The two units between count code points, not bytes: é is two bytes.
      {"blank and é before #t", [] { return Verdict("INSERT é#t1 select 1"); }, "accepted"},
      {"blank and two é before #t", [] { return Verdict("INSERT éé#t1 select 1"); }, "rejected"},
      {"non-ASCII select", [] { return Verdict("sélect 1"); }, "rejected"},
  });
}

TEST(StringsTest, CodePointHelpers) {
  // Positions count code points from 1, and 0 means not found. A start below 1 is handled
  // differently by two helpers: Utf8Copy begins at the first character, while Utf8Delete removes
  // nothing. A search with a start position still reports from the beginning of the text: in
  // "日b日b" from 3, the "b" is found at 4. UpperCase maps one code point to one, so lengths and
  // positions stay valid in the upper-cased text even where byte counts change.
  RunCases({
      {"UpperCase keeps ß", [] { return UpperCase("Straße"); }, "STRAßE"},
      {"UpperCase keeps letters whose full upper case grows", [] { return UpperCase("ŉ ǰ ﬁ ΐ"); },
       "ŉ ǰ ﬁ ΐ"},
      {"UpperCase of other scripts", [] { return UpperCase("ёлка ǆ ı ɐ"); }, "ЁЛКА Ǆ I Ɐ"},
      {"UpperCase keeps stray bytes",
       [] {
         // The literal is split because b is a hex digit and would otherwise extend the \xFF
         // escape.
         return UpperCase("a\xFF"
                          "b\xE6\x97");
       },
       "A\xFF"
       "B\xE6\x97"},
      {"SameText",
       [] {
         // Collects one digit for each pair, in order, so the expected "10010011" shows which pair
         // went wrong. The pairs "a[" with "A{" and "@" with "`" differ by the same bit as ASCII
         // upper and lower case, so a comparison that merely ignored that bit would wrongly call
         // them equal.
         std::string r;
         for (const auto& [a, b] :
              std::vector<std::pair<std::string, std::string>>{{"Orders", "ORDERS"},
                                                               {"a[", "A{"},
                                                               {"@", "`"},
                                                               {"Köln", "KÖLN"},
                                                               {"straße", "STRASSE"},
                                                               {"ab", "abc"},
                                                               {"", ""},
                                                               {"ıd", "ID"}}) {
           r += SameText(a, b) ? '1' : '0';
         }
         return r;
       },
       "10010011"},
      {"Utf8Length",
       [] {
         // The three lengths are joined as digits: 3, 6 and 4. In the last text \xE6\x97 is an
         // incomplete character, so each of its bytes counts as one, as do \xFF and the letter a.
         return std::to_string(Utf8Length("日本語")) + std::to_string(Utf8Length("Straße")) +
                std::to_string(Utf8Length("a\xFF\xE6\x97"));
       },
       "364"},
      {"Utf8Length keeps under upper-casing",
       [] { return std::to_string(Utf8Length(UpperCase("ıɐßŉǰ"))); }, "5"},
      {"Utf8Copy", [] { return Utf8Copy("Grüße", 3, 2); }, "üß"},
      {"Utf8Copy to the end", [] { return Utf8Copy("日本語", 2); }, "本語"},
      {"Utf8Copy start below 1", [] { return Utf8Copy("abc", 0, 2); }, "ab"},
      {"Utf8Copy past the end", [] { return Utf8Copy("abc", 4, 1); }, ""},
      {"Utf8Copy negative count", [] { return Utf8Copy("abc", 2, -1); }, ""},
      {"Utf8Copy count beyond the end", [] { return Utf8Copy("abc", 2, 10); }, "bc"},
      {"Utf8Delete", [] { return Utf8Delete("Grüße", 3, 2); }, "Gre"},
      {"Utf8Delete start below 1", [] { return Utf8Delete("abc", 0, 1); }, "abc"},
      {"Utf8Delete beyond the end", [] { return Utf8Delete("abc", 2, 9); }, "a"},
      {"Utf8Pos", [] { return std::to_string(Utf8Pos("ß", "Straße")); }, "5"},
      {"Utf8Pos empty needle", [] { return std::to_string(Utf8Pos("", "abc")); }, "0"},
      {"Utf8Pos absent", [] { return std::to_string(Utf8Pos("x", "abc")); }, "0"},
      {"Utf8Pos from", [] { return std::to_string(Utf8Pos("b", "日b日b", 3)); }, "4"},
      {"Utf8Pos from past the end", [] { return std::to_string(Utf8Pos("b", "ab", 3)); }, "0"},
      {"Utf8Pos stray byte", [] { return std::to_string(Utf8Pos("\x97", "日\x97")); }, "2"},
      {"Utf8PosUpper", [] { return std::to_string(Utf8PosUpper("ÖL", "Heizöl")); }, "5"},
      {"Utf8PosUpper no ß expansion",
       [] { return std::to_string(Utf8PosUpper("STRASSE", "Straße")); }, "0"},
      {"Utf8PosUpper shorter copy", [] { return std::to_string(Utf8PosUpper("x", "ııX")); }, "3"},
  });
}

} // namespace
} // namespace tabulon
