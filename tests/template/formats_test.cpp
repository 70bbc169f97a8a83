// Formatted tags: how they are read out of a text, what a fill makes of them in cells and
// in the data pool, and a code the spreadsheet refuses, which stops the run before any
// sheet changes.
#include "template/formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/report_test_support.h"
#include "support/expect_throw.h"
#include "template/template_test_support.h"

namespace tabulon {
namespace {

using testing::SheetTest;

// The tags as "Name|Code|Quote@Pos+Length", joined by spaces.
std::string Tags(std::string_view text, const TKdMarks& marks, bool withQuote) {
  std::string out;
  for (const tmpl::TFormatTag& tag : tmpl::FindFormatTags(text, marks, withQuote)) {
    // A tag without a quoted part prints "-", so it can be told apart from a tag that has one; an
    // empty code leaves nothing between its bars, as in "X||-@1+13".
    out += (out.empty() ? "" : " ") + tag.Name + "|" + tag.Code + "|" + tag.Quote.value_or("-") +
           "@" + std::to_string(tag.Pos) + "+" + std::to_string(tag.Length);
  }
  return out;
}

// The code runs to the first ")" directly followed by the closing mark. A lone ")" or ">"
// therefore belongs to the code: "#,##0.00_);(#,##0.00)" keeps its last parenthesis and
// "[>=1000]0" its comparison. Positions start at 1 and count characters, not UTF-8 bytes: in "Ä
// <#Ö:format(0)>" the tag is at 3 with length 14.
TEST(FormatTags, AreReadUpToTheCloseAfterTheCode) {
  const TKdMarks marks;
  TKdMarks braces;
  braces.Prefix = "{{";
  braces.Postfix = "}}";
  const struct {
    const char* Text;
    // When true, a trailing :quoted(...) is split off into Quote; when false, the same characters
    // stay in the code, as in "yyyy-mm-dd):quoted('".
    bool WithQuote;
    const char* Found;
  } cases[] = {
      {"Total: <#T.A:format(#,##0.00)> EUR", false, "T.A|#,##0.00|-@8+23"},
      {"<#T.A:FORMAT(0)>", false, "T.A|0|-@1+16"},
      {"<#T.A:format(#,##0.00_);(#,##0.00))>", false, "T.A|#,##0.00_);(#,##0.00)|-@1+36"},
      {"<#T.A:format([>=1000]0,\"K\";0)>", false, "T.A|[>=1000]0,\"K\";0|-@1+30"},
      {"<#X:format()>", false, "X||-@1+13"},
      {"<#A:format(0)><#B:format(0.0)>", false, "A|0|-@1+14 B|0.0|-@15+16"},
      {"Ä <#Ö:format(0)>", false, "Ö|0|-@3+14"},
      {"<#T.A:format(0.00>", false, ""},
      {"<#T.A> :format(0)>", false, ""},
      {"<#T.A:quoted(')>", true, ""},
      {"<#T.A:format(yyyy-mm-dd):quoted(')>", true, "T.A|yyyy-mm-dd|'@1+35"},
      {"<#T.A:format(yyyy-mm-dd):quoted(')>", false, "T.A|yyyy-mm-dd):quoted('|-@1+35"},
      {"<#T.A:format(0):quoted(\")> <#T.B:format(0)>", true, "T.A|0|\"@1+26 T.B|0|-@28+16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Tags(c.Text, marks, c.WithQuote), c.Found);
  }
  // With other marks, only tags in those marks count: the <#T.B...> in the same text is passed
  // over.
  EXPECT_EQ(Tags("{{T.A:format(0.0)}} <#T.B:format(0)>", braces, false), "T.A|0.0|-@1+19");
}

class Formats : public SheetTest {
protected:
  void SetUp() override {
    SheetTest::SetUp();
    Inv.AddField("NO", ftInteger);
    Inv.AddField("DAY", ftDate);
    Inv.AddField("TOTAL", ftFloat);
    Inv.AddField("NOTE", ftString, 100);
    Inv.AddField("NONE", ftFloat);
    Inv.Open();
    // The values are picked for their edges: TOTAL is negative and ends in a half, NOTE is text
    // that looks like a number with leading zeros, and NONE is null.
    Inv.AppendRecord({Variant(1017), Variant(EncodeDateTime({2024, 3, 5})), Variant(-1234.5),
                      Variant("00123"), Variant::MakeNull()});
    Inv.First();
    AddDataset("INV", Inv);
  }
  MemoryDataset Inv;
};

// A tag alone in its cell keeps the value's type and puts the code on the cell; with any other
// character, even one trailing space, the formatted text is written and the cell stays General. So
// NOTE alone stays "00123", but in brackets becomes "[123.00]". In a formula the formatted text is
// what gets calculated: RATE 0.05 under format 0 gives "0", so =0+1 shows 1.
TEST_F(Formats, InATextTheValueShowsAsTextAloneItIsTypedWithTheCode) {
  T.CustTagValues() = StringList{"DUE=2024-04-04", "RATE=0.05"};
  const struct {
    const char* Template;
    const char* Shown;
    Variant::Type Type;
    const char* NumberFormat;
  } cases[] = {
      {"Total: <#INV.TOTAL:format(#,##0.00;(#,##0.00))> EUR", "Total: (1,234.50) EUR",
       Variant::Type::Text, "General"},
      {"<#INV.TOTAL:format(#,##0.00)>", "-1,234.50", Variant::Type::Number, "#,##0.00"},
      {"<#INV.DAY:format(dd.mm.yyyy)>", "05.03.2024", Variant::Type::DateTime, "dd.mm.yyyy"},
      {"No <#inv.no:FORMAT(00000)> of <#INV.DAY:format(d mmm yyyy)>", "No 01017 of 5 Mar 2024",
       Variant::Type::Text, "General"},
      {"<#INV.TOTAL:format(0)> ", "-1235 ", Variant::Type::Text, "General"},
      {"<#INV.TOTAL:format(0)>-<#INV.NO:format(0)>", "-1235-1017", Variant::Type::Text, "General"},
      {"<#INV.NOTE:format(0.00)>", "00123", Variant::Type::Text, "0.00"},
      {"[<#INV.NOTE:format(0.00)>]", "[123.00]", Variant::Type::Text, "General"},
      {"[<#INV.NONE:format(0.00)>]", "[]", Variant::Type::Text, "General"},
      {"<#INV.NONE:format(0.00)>", "", Variant::Type::Empty, "0.00"},
      {"<#INV.TOTAL> and <#INV.TOTAL:format(0.0)>", "-1234.5 and -1234.5", Variant::Type::Text,
       "General"},
      {"Due <#DUE:format(dd.mm.yyyy)> at <#RATE:format(0%)>", "Due 04.04.2024 at 5%",
       Variant::Type::Text, "General"},
      {"<#RATE:format(0.0%)>", "5.0%", Variant::Type::Number, "0.0%"},
      {"<#DUE:format(yyyy/mm/dd)>", "2024/04/04", Variant::Type::DateTime, "yyyy/mm/dd"},
      {"<#INV.MISSING:format(0)>", "<#INV.MISSING:format(0)>", Variant::Type::Text, "General"},
      {"'=2*<#INV.NO:format(0)>", "2034", Variant::Type::Number, "General"},
      {"'=<#RATE:format(0)>+1", "1", Variant::Type::Number, "General"},
      {"'=10*<#RATE:format(0.00)>", "0.5", Variant::Type::Number, "General"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Template);
    // All cases share this cell, so the number format left by the previous case has to go before
    // the next one expects General.
    Sheet->Cells()->Item(1, 1)->Clear();
    Set(1, 1, c.Template);
    T.xParse();
    EXPECT_EQ(Text(1, 1), c.Shown);
    // The shown text alone can't tell a number displayed through its cell format from text that
    // was already formatted.
    EXPECT_EQ(Value(1, 1).GetType(), c.Type);
    EXPECT_EQ(Sheet->Cells()->Item(1, 1)->NumberFormat(), c.NumberFormat);
  }
}

TEST_F(Formats, AValueThatHoldsItsOwnTagIsWrittenAsItIs) {
  // Record and field are counted from 0 here, so 3 is NOTE. The filled-in text must not be
  // searched for tags again, or it would be replaced by itself without end.
  Inv.SetValue(0, 3, Variant("<#INV.NOTE:format(@)>"));
  Set(1, 1, "Note: <#INV.NOTE:format(@)>");
  T.xParse();
  EXPECT_EQ(Text(1, 1), "Note: <#INV.NOTE:format(@)>");
}

TEST_F(Formats, ARefusedCodeStopsTheRunBeforeAnySheetChanges) {
  const automation::WorksheetPtr second = T.WorkBookTmpl->Worksheets()->Add();
  T.CustTagValues() = StringList{"NAME=Smith"};
  // This cell is valid and would become "Dear Smith"; finding it unchanged after the refusal shows
  // that codes are checked before any cell is filled.
  Set(1, 1, "Dear <#NAME>");
  second->Cells()->Item(2, 2)->SetValue(Variant("Total: <#INV.TOTAL:format(0.0.0)>"));
  EXPECT_THROW_MSG(T.xParse(), Error,
                   second->Name() +
                       "!B2: <#INV.TOTAL:format(0.0.0)> has a format code the spreadsheet "
                       "refuses: WorksheetFunction.Text: Invalid number format \"0.0.0\": more "
                       "than one decimal point in section 1");
  EXPECT_EQ(Text(1, 1), "Dear <#NAME>");
  EXPECT_EQ(second->Cells()->Item(2, 2)->Text(), "Total: <#INV.TOTAL:format(0.0.0)>");

  // A tag of no field and no given value is the host's, whatever it holds.
  second->Cells()->Item(2, 2)->SetValue(Variant("<#NOW:format(0.0.0)>"));
  // The handler gets the tag without its marks but with the format part, and its answer goes into
  // the cell unformatted, so the bad code no longer matters.
  T.OnTag = [](TTabulon&, std::string& tag) { tag = "[" + tag + "]"; };
  T.xParse();
  EXPECT_EQ(Text(1, 1), "Dear Smith");
  EXPECT_EQ(second->Cells()->Item(2, 2)->Text(), "[NOW:format(0.0.0)]");
  T.OnTag = nullptr;

  // The run above filled this cell, so the tag is put back.
  Set(1, 1, "Dear <#NAME>");
  second->Cells()->Item(2, 2)->Clear();
  // In the pool the quoted part is split off first, which leaves "x with its open quote as the
  // code. The error names the box where a cell address would stand.
  testing::AddTextBox(Sheet, "DATAPOOL", "<DS:q>select <#INV.DAY:format(\"x):quoted(')></DS>");
  EXPECT_THROW_MSG(T.xParse(), Error,
                   "Sheet1!DATAPOOL: <#INV.DAY:format(\"x):quoted(')> has a format code the "
                   "spreadsheet refuses: WorksheetFunction.Text: Invalid number format \"\"x\": "
                   "unterminated quoted text at position 1");
  EXPECT_EQ(testing::ShapeNames(Sheet), "DATAPOOL");
}

TEST_F(Formats, InThePoolAFormattedValueIsPlainOrQuotedAndBound) {
  T.CustTagValues() = StringList{"LIMIT=5"};
  Set(1, 1, "content");
  // DAY and NONE, quoted with ', become the bound values ?1 and ?2, null included. NO and LIMIT
  // have no quote and go into the text as 01017 and 5.00, while TOTAL in [] stays in the text as
  // [-1235].
  testing::AddTextBox(Sheet, "DATAPOOL",
                      "<DS:q>select * from t where day = <#INV.DAY:format(yyyy-mm-dd):quoted(')> "
                      "and no = <#INV.NO:format(00000)> and n < <#LIMIT:format(0.00)> and x = "
                      "<#INV.NONE:format(0.00):quoted(')> and y = <#INV.TOTAL:format(0):quoted([])>"
                      "</DS>");
  std::vector<std::string> seen;
  T.OnNeedSQLParams = [&](TTabulon&, const SqlStatement& sql, Dataset*&, bool) {
    // Shown lists the bound values after the statement, so one string checks both the text and its
    // parameters.
    seen.push_back(sql.Shown('?'));
  };
  T.xParse();
  EXPECT_EQ(seen, std::vector<std::string>{"select * from t where day = ?1 and no = 01017 and n "
                                           "< 5.00 and x = ?2 and y = [-1235] [?1 = '2024-03-05', "
                                           "?2 = null]"});
}

} // namespace
} // namespace tabulon
