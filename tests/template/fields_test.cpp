// Field values in query text, the field list, the field-tag step and the unresolved-tag
// step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/report_test_support.h"
#include "template/template_test_support.h"

namespace tabulon {
namespace {

using testing::SheetTest;

// The tests work on the component T of SheetTest, mostly by calling one step directly
// (GetFieldValue, GetFieldsList, ParseDataset, ParseFoundTags) and once through a whole xParse
// run. Field values come from a MemoryDataset local to the test, which must be open and hold a
// record before a value is read.
class Fields : public SheetTest {};

// The kind decides how a null reads: empty for text and memo, the word Null for integer and date.
// Currency has two decimals, so -0.004 rounds to zero and must lose its sign as well, giving 0.00.
// A date brings its own double quotes and drops the time of day, while a string comes bare with
// its apostrophe undoubled.
TEST_F(Fields, GetFieldValueWritesEachKindForQueryText) {
  struct Case {
    TFieldType type;
    Variant value;
    const char* text;
  } cases[] = {
      {ftInteger, Variant::MakeNull(), "Null"},
      {ftString, Variant::MakeNull(), ""},
      {ftMemo, Variant::MakeNull(), ""},
      {ftDate, Variant::MakeNull(), "Null"},
      {ftBoolean, Variant(true), "1"},
      {ftBoolean, Variant(false), "0"},
      {ftCurrency, Variant(1234.5), "1234.50"},
      {ftCurrency, Variant(-0.004), "0.00"},
      {ftCurrency, Variant(7.0), "7.00"},
      {ftDateTime, Variant(EncodeDateTime({2024, 3, 5, 10, 30})), "\"Mar 5 2024\""},
      {ftDate, Variant(EncodeDateTime({1999, 12, 31})), "\"Dec 31 1999\""},
      {ftInteger, Variant(42), "42"},
      {ftString, Variant("O'Brien"), "O'Brien"},
      {ftFloat, Variant(2.5), "2.5"},
  };
  for (const Case& c : cases) {
    MemoryDataset ds;
    ds.AddField("F", c.type);
    ds.Open();
    ds.AppendRecord({c.value});
    EXPECT_EQ(T.GetFieldValue(ds.Fields(0)), c.text) << FieldTypeName(c.type);
  }
}

TEST_F(Fields, OnGetSQLValueHasTheLastWordEvenOnNull) {
  MemoryDataset ds;
  ds.AddField("N", ftInteger);
  ds.Open();
  ds.AppendRecord({Variant::MakeNull()});
  // The handler gets the text already converted, not the raw field value: the null integer arrives
  // as "Null", and putting the name before it gives "N:Null".
  T.OnGetSQLValue = [](TTabulon&, Field& f, std::string& value) {
    value = f.FieldName() + ":" + value;
  };
  EXPECT_EQ(T.GetFieldValue(ds.Fields(0)), "N:Null");
}

// Length counts characters, not bytes: the three umlauts take six bytes in UTF-8 and still sort
// after ABCD. Among names of equal length B comes before A, although A was added first.
TEST_F(Fields, GetFieldsListPutsLongNamesFirst) {
  struct Case {
    std::vector<const char*> names;
    const char* sorted;
  } cases[] = {
      {{"A", "BBB", "CC"}, "BBB,CC,A"},
      {{"A", "B", "CC"}, "CC,B,A"},
      {{"NO", "NOTE", "NOTES", "N"}, "NOTES,NOTE,NO,N"},
      {{"ÄÖÜ", "ABCD"}, "ABCD,ÄÖÜ"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    MemoryDataset ds;
    for (const char* name : c.names)
      ds.AddField(name, ftString);
    // The old line must be gone afterwards, also in the case without fields, where the joined text
    // is empty. GetFieldsList replaces the list and does not need the dataset open.
    StringList list{"old line"};
    T.GetFieldsList(ds, list);
    std::string joined;
    for (const std::string& name : list)
      joined += (joined.empty() ? "" : ",") + name;
    EXPECT_EQ(joined, c.sorted);
  }
}

TEST_F(Fields, FieldTagsTakeTheCurrentRecordAndLongerNamesFirst) {
  MemoryDataset ds;
  ds.AddField("NO", ftInteger);
  ds.AddField("NOTE", ftString);
  ds.Open();
  ds.AppendRecord({Variant(1), Variant("first")});
  ds.AppendRecord({Variant(2), Variant("second")});
  // The host stands on record 2 when parsing starts, so both tags must show 2 and "second"; a step
  // that rewound the dataset would show 1 and "first".
  ds.Next();
  AddDataset("orders", ds);
  Set(1, 1, "<#ORDERS.NO>");
  Set(1, 2, "<#orders.note> / <#ORDERS.NO>");
  Set(1, 3, "<#ORDERS.NONE>");
  Set(1, 4, "<#OTHER.NO>");
  T.xParse();
  // A tag alone in its cell leaves a number; the same field within a longer text, as in the next
  // cell, becomes its digits.
  EXPECT_EQ(Value(1, 1), Variant(2.0));
  EXPECT_EQ(Text(1, 2), "second / 2");
  EXPECT_EQ(Text(1, 3), "<#ORDERS.NONE>") << "a tag naming no field stays for the tag event";
  EXPECT_EQ(Text(1, 4), "<#OTHER.NO>");
  EXPECT_EQ(ds.RecNo(), 2) << "the dataset stays where the host left it";
}

TEST_F(Fields, DatasetWithoutTagsOnTheSheetIsNotWalked) {
  MemoryDataset ds;
  ds.AddField("AMOUNT", ftFloat);
  ds.Open();
  ds.AppendRecord({Variant(5.0)});
  Set(1, 1, "no tags");
  // The 99 is a marker that computing the aggregates would overwrite. If it survives, the records
  // were not walked for a sheet without the dataset's tags.
  T.RunState().Aggregates.FAggCOUNT = 99;
  T.ParseDataset(&ds, "<#DS.", ">");
  EXPECT_EQ(T.RunState().Aggregates.FAggCOUNT, 99) << "no aggregate was computed";
  // A null dataset must be accepted without an exception. The tag is written only after Close, so
  // the last call meets a matching tag and has just the inactive dataset as its reason to leave
  // it.
  T.ParseDataset(nullptr, "<#DS.", ">");
  ds.Close();
  Set(2, 1, "<#DS.AMOUNT>");
  T.ParseDataset(&ds, "<#DS.", ">");
  EXPECT_EQ(Text(2, 1), "<#DS.AMOUNT>") << "an inactive dataset fills nothing";
}

// The unresolved-tag step with a handler that answers from a table and counts the offers.
class FoundTags : public SheetTest {
protected:
  void SetUp() override {
    SheetTest::SetUp();
    // The handler sees the tag's body without its marks and answers by changing it in place. The
    // body is recorded first, so Offered holds what was asked and not what was answered. A body
    // missing from the table stays unchanged and so becomes the text of its own tag.
    T.OnTag = [this](TTabulon&, std::string& tag) {
      Offered.push_back(tag);
      for (const auto& [body, answer] : Answers) {
        if (tag == body)
          tag = answer;
      }
    };
  }
  // Pairs of tag body and answer, read when the handler runs, so a test can fill them after SetUp.
  std::vector<std::pair<std::string, std::string>> Answers;
  std::vector<std::string> Offered;
};

TEST_F(FoundTags, EachTagOfTheTemplateIsOfferedOnce) {
  // SELF and NEXT check that answers are not searched again. SELF brings its own tag back, and
  // "<#A" joins the spare ">" of the template into "<#A>"; offering either again would add entries
  // to Offered, and SELF would never end.
  Answers = {{"NOWDATE", "21.12.2026"},
             {"SELF", "again <#SELF>"},
             {"F", "=1+2"},
             {"EMPTY", ""},
             {"NEXT", "<#A"}};
  Set(1, 1, "Printed: <#NOWDATE>");
  Set(1, 2, "<#SELF> and <#SELF>");
  Set(2, 1, "<#F>");
  Set(2, 2, "x<#EMPTY>y <#KEEP> <#NEXT>>");
  T.ParseFoundTags();
  EXPECT_EQ(Text(1, 1), "Printed: 21.12.2026");
  EXPECT_EQ(Text(1, 2), "again <#SELF> and again <#SELF>");
  EXPECT_EQ(Formula(2, 1), "=1+2");
  EXPECT_EQ(Text(2, 1), "3");
  EXPECT_EQ(Text(2, 2), "xy KEEP <#A>");
  // In search order: by rows after the top-left cell, which comes last.
  EXPECT_EQ(Offered,
            (std::vector<std::string>{"SELF", "SELF", "F", "EMPTY", "KEEP", "NEXT", "NOWDATE"}));
}

// The opening mark is removed although no close follows, which turns "a <#b c" into "a b c". The
// step then stops, so the whole tag in row 3 is neither offered nor changed.
TEST_F(FoundTags, AnOpeningMarkWithoutItsCloseEndsTheStep) {
  Set(1, 2, "a <#b c");
  Set(3, 1, "<#LATER>");
  T.ParseFoundTags();
  EXPECT_EQ(Text(1, 2), "a b c");
  EXPECT_EQ(Text(3, 1), "<#LATER>");
  EXPECT_TRUE(Offered.empty());
}

// Without a handler even the marks stay, unlike a tag that a handler leaves unanswered, which
// loses them.
TEST_F(FoundTags, WithoutAHandlerNothingChanges) {
  T.OnTag = nullptr;
  Set(1, 1, "<#X>");
  T.ParseFoundTags();
  EXPECT_EQ(Text(1, 1), "<#X>");
}

} // namespace
} // namespace tabulon
