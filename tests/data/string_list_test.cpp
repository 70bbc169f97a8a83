// String list lines, name=value access and text with line breaks.
#include <gtest/gtest.h>

#include "data/test_support.h"
#include "support/expect_throw.h"
#include "tabulon/data/string_list.h"
#include "tabulon/util/strings.h"

namespace tabulon {
namespace {

// Checks StringList as lines by index, as name=value pairs and as one text with line breaks. The
// tests change a list and read it back through Text(), Values() or IndexOfName(), so a change that
// one of these misses shows up. Names compare without regard to letter case, the first matching
// line wins, and a miss gives an empty value and index -1. Within a test the list carries over
// from step to step, so the expected indexes depend on the calls before them.
TEST(DataStringListTest, NameValueLookup) {
  const StringList list{"NAME=Smith", "name=Jones", "EMPTY=",  "plain",
                        "A=b=c",      "=nameless",  "Größe=XL"};
  struct Case {
    const char* Name;
    const char* Value;
    int Index;
  };
  const Case cases[] = {
      {"NAME", "Smith", 0},                    // first match wins
      {"Name", "Smith", 0},                    // without regard to case
      {"EMPTY", "", 2},     {"plain", "", -1}, // a line without "=" has no name
      {"A", "b=c", 4},                         // the name ends at the first "="
      {"", "nameless", 5},  {"GRÖSSE", "", -1}, {"GRÖßE", "XL", 6}, {"missing", "", -1},
  };
  // Folding goes letter by letter: "GRÖßE" finds "Größe=XL", while "GRÖSSE" misses because ß is
  // not expanded to SS.
  for (const Case& c : cases) {
    EXPECT_EQ(list.Values(c.Name), c.Value) << c.Name;
    // The value alone cannot tell a miss: "EMPTY" and "plain" both give "", but at index 2 and -1.
    EXPECT_EQ(list.IndexOfName(c.Name), c.Index) << c.Name;
  }
  EXPECT_EQ(list.Names(1), "name");
  EXPECT_EQ(list.Names(3), "");
  EXPECT_EQ(list.ValueFromIndex(4), "b=c");
  EXPECT_EQ(list.IndexOf("PLAIN"), 3);
}

TEST(DataStringListTest, SettingValues) {
  StringList list{"A=1", "B=2", "a=3"};
  list.SetValues("a", "9"); // replaces the first match
  list.SetValues("C", "3"); // appends
  // The replaced line takes the name as it was passed, so "A=1" becomes "a=9"; the later "a=3" is
  // left alone.
  EXPECT_EQ(list.Text(), "a=9\nB=2\na=3\nC=3\n");
  list.SetValues("B", ""); // an empty value removes the line
  list.SetValues("none", "");
  EXPECT_EQ(list.Text(), "a=9\na=3\nC=3\n");
}

TEST(DataStringListTest, LinesAndIndexes) {
  StringList list;
  EXPECT_EQ(list.Add("one"), 0);
  EXPECT_EQ(list.Add("three"), 1);
  list.Insert(1, "two");
  list.Insert(3, "four");
  list.SetStrings(0, "zero");
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list[1], "two");
  list.Delete(0);
  EXPECT_EQ(list.Strings(0), "two");
  EXPECT_THROW_MSG(list.Strings(3), DataError, "List index 3 out of bounds (3 lines)");
  EXPECT_THROW_MSG(list.Delete(-1), DataError, "List index -1 out of bounds (3 lines)");
  // Insert also takes the index just past the end, so with three lines it refuses 4 but not 3,
  // which Strings refuses.
  EXPECT_THROW_MSG(list.Insert(4, "x"), DataError, "List index 4 out of bounds (3 lines)");
  EXPECT_EQ(list.Count(), 3);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(DataStringListTest, TextSplitsAtEveryLineBreak) {
  struct Case {
    const char* Text;
    std::vector<std::string> Lines;
    const char* Back;
  };
  // A break ends a line and does not open another: "a" and "a\n" are both one line, "a\n\n" is
  // two. "\r\n" counts as one break.
  const Case cases[] = {
      {"", {}, ""},
      {"a", {"a"}, "a\n"},
      {"a\n", {"a"}, "a\n"},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}, "a\nb\nc\nd\n"},
      {"a\n\nb", {"a", "", "b"}, "a\n\nb\n"},
      {"\n", {""}, "\n"},
      {"a\n\n", {"a", ""}, "a\n\n"},
      {"x\r\n\r\n", {"x", ""}, "x\n\n"},
      {"Grüße=ü\r\n", {"Grüße=ü"}, "Grüße=ü\n"},
  };
  for (const Case& c : cases) {
    StringList list;
    list.SetText(c.Text);
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), c.Lines) << c.Text;
    EXPECT_EQ(list.Text(), c.Back) << c.Text;
    StringList again;
    again.SetText(list.Text());
    EXPECT_EQ(again, list) << c.Text;
  }
}

TEST(DataStringListTest, LineHelpersWorkOnIt) {
  StringList list{"Dear <#name>", "<#NAME>=<#Name>", "none"};
  ReplaceUpStrings(list, "<#NAME>", "Smith");
  EXPECT_EQ(list.Text(), "Dear Smith\nSmith=Smith\nnone\n");
}

TEST(DataStringListTest, LookupsByNameFollowEveryChange) {
  StringList list{"a=1", "B=2", "noname", "a=3", "=empty"};
  EXPECT_EQ(list.IndexOfName("A"), 0);
  EXPECT_EQ(list.IndexOfName(""), 4);
  EXPECT_EQ(list.IndexOfName("noname"), -1) << "a line without '=' has no name";
  list.Delete(0);
  EXPECT_EQ(list.IndexOfName("a"), 2) << "the next line of the name is the first now";
  list.Insert(0, "A=0");
  EXPECT_EQ(list.IndexOfName("a"), 0);
  EXPECT_EQ(list.IndexOfName("b"), 1);
  list.SetStrings(1, "c=2");
  EXPECT_EQ(list.IndexOfName("b"), -1);
  EXPECT_EQ(list.IndexOfName("C"), 1);
  list.SetStrings(0, "A=changed");
  EXPECT_EQ(list.Values("a"), "changed");
  list.SetValues("d", "4");
  EXPECT_EQ(list.IndexOfName("D"), list.Count() - 1);
  list.SetValues("A", "");
  // The first line "A=changed" is removed, so the later "a=3" now answers for the name.
  EXPECT_EQ(list.Values("a"), "3");
  list.Add("c=ignored");
  EXPECT_EQ(list.Values("C"), "2") << "the first line of a name wins";
  list.SetText("x=1\r\ny=2");
  EXPECT_EQ(list.IndexOfName("Y"), 1);
  EXPECT_EQ(list.IndexOfName("c"), -1);
  list.Clear();
  EXPECT_EQ(list.IndexOfName("x"), -1);
  StringList copy = StringList{"\xC3\xA9t\xC3\xA9=summer"};
  EXPECT_EQ(copy.Values("\xC3\x89T\xC3\x89"), "summer") << "letter case beyond ASCII";
}

} // namespace
} // namespace tabulon
