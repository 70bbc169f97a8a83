// Field rendering on a sheet of the embedded application: each field kind's value in
// place of its tag, the null substitutions, texts of the data kept as texts, the render
// event, values that hold their own tag, and picture fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rendering_fixture.h"
#include "tabulon/automation/constants.h"
#include "template/rendering.h"

namespace tabulon::tmpl::test {
namespace {

using Type = Variant::Type;

struct RenderCase {
  const char* Template;
  TFieldType Kind;
  Variant Stored;
  TKdNullSubst ShowNullAs;
  Type ValueType;      // of the cell's Value afterwards
  const char* Entered; // the cell's Formula afterwards: formula text or constant as entered
};

const Variant Null = Variant::MakeNull();

const RenderCase kCases[] = {
    // Numbers stay numbers; inside a longer text they are its part.
    {"<#DS.F>", ftInteger, 5, nsEmptyString, Type::Number, "5"},
    {"Total: <#DS.F>", ftInteger, 5, nsEmptyString, Type::Text, "Total: 5"},
    {"<#DS.F>", ftFloat, 10.5, nsEmptyString, Type::Number, "10.5"},
    {"<#DS.F> EUR", ftCurrency, 12.25, nsEmptyString, Type::Text, "12.25 EUR"},
    {"<#DS.F>", ftLargeint, std::int64_t{9007199254740}, nsEmptyString, Type::Number,
     "9007199254740"},
    // Texts go where the tag stood; the text before and after stays.
    {"a <#DS.F> b", ftString, "x", nsEmptyString, Type::Text, "a x b"},
    {"<#DS.F>", ftString, "Smith", nsEmptyString, Type::Text, "Smith"},
    // Texts of the data stay texts: no formula, number, Boolean or date comes of them.
    {"<#DS.F>", ftString, "=1+2", nsEmptyString, Type::Text, "=1+2"},
    {"<#DS.F>", ftString, "=== heading", nsEmptyString, Type::Text, "=== heading"},
    {"<#DS.F> tail", ftString, "=1+2", nsEmptyString, Type::Text, "=1+2 tail"},
    {"<#DS.F>", ftFixedChar, "+A1*2", nsEmptyString, Type::Text, "+A1*2"},
    {"<#DS.F>", ftWideString, "=HYPERLINK(\"http://x\")", nsEmptyString, Type::Text,
     "=HYPERLINK(\"http://x\")"},
    {"<#DS.F>!", ftWideString, "@SUM(A1)", nsEmptyString, Type::Text, "@SUM(A1)!"},
    {"<#DS.F>", ftString, "00123", nsEmptyString, Type::Text, "00123"},
    {"<#DS.F>", ftString, "TRUE", nsEmptyString, Type::Text, "TRUE"},
    {"<#DS.F>", ftString, "1/2/2024", nsEmptyString, Type::Text, "1/2/2024"},
    {"<#DS.F>", ftFixedWideChar, "50%", nsEmptyString, Type::Text, "50%"},
    // A formula the template itself begins stays the template's.
    {"'=<#DS.F>", ftString, "1+2", nsEmptyString, Type::Number, "=1+2"},
    // Memo and wide texts lose their carriage returns.
    {"<#DS.F>", ftMemo, "a\r\nb\rc\nd", nsEmptyString, Type::Text, "a\nb\nc\nd"},
    {"[<#DS.F>]", ftWideString, "a\r\nb", nsEmptyString, Type::Text, "[a\nb]"},
    // Booleans, time stamps and the numeric kinds of the text group are typed input.
    {"<#DS.F>", ftBoolean, true, nsEmptyString, Type::Boolean, "TRUE"},
    {"<#DS.F>", ftFMTBcd, 12.5, nsEmptyString, Type::Number, "12.5"},
    // Nulls: nothing, the empty text, or the field's own conversion.
    {"<#DS.F>", ftString, Null, nsNone, Type::Empty, ""},
    {"before <#DS.F> after", ftString, Null, nsNone, Type::Text, "before  after"},
    {"<#DS.F>", ftString, Null, nsEmptyString, Type::Empty, ""},
    {"x<#DS.F>y", ftInteger, Null, nsEmptyString, Type::Text, "xy"},
    {"<#DS.F>", ftInteger, Null, nsTypeCast, Type::Empty, ""},
    // Kinds that are never shown, and blobs without a picture.
    {"<#DS.F>", ftBytes, Variant(Variant::Bytes{1, 2, 3}), nsEmptyString, Type::Text, "(n/a)"},
    {"<#DS.F>", ftBlob, Variant(Variant::Bytes(40, 'x')), nsEmptyString, Type::Text, "(n/a)"},
    {"<#DS.F>", ftGuid, "{00000000-0000-0000-0000-000000000000}", nsEmptyString, Type::Text,
     "(n/a)"},
};

class Rendering : public RenderingFixture {};

TEST_F(Rendering, EachKindReachesItsCellAsTheTableSays) {
  for (const RenderCase& c : kCases) {
    SCOPED_TRACE(std::string(c.Template) + " " + FieldTypeName(c.Kind));
    OneRecord({{"F", c.Kind}}, {c.Stored});
    Cx.ShowNullAs = c.ShowNullAs;
    At("B2")->SetValue(Variant(std::string(c.Template)));
    RenderFieldInWholeDoc(Cx, "<#DS.F>", FieldOf("F"));
    EXPECT_EQ(At("B2")->Value().GetType(), c.ValueType) << At("B2")->Text();
    EXPECT_EQ(At("B2")->Formula(), c.Entered);
    At("B2")->Clear();
  }
}

TEST_F(Rendering, DatesAreDatesAndTextsInATextCellNeedNoApostrophe) {
  OneRecord({{"D", ftDate}, {"S", ftString}}, {"2024-03-01", "=1+2"});
  At("A1")->SetValue("<#DS.D>");
  At("A2")->SetValue("Due <#DS.D>");
  At("A3")->SetNumberFormat("@");
  At("A3")->SetValue("<#DS.S>");
  RenderFieldInWholeDoc(Cx, "<#DS.D>", FieldOf("D"));
  RenderFieldInWholeDoc(Cx, "<#DS.S>", FieldOf("S"));
  EXPECT_TRUE(At("A1")->Value().IsNumeric() || At("A1")->Value().IsDateTime());
  EXPECT_DOUBLE_EQ(At("A1")->Value().ToDouble(), 45352); // 1 March 2024
  EXPECT_EQ(At("A2")->Value(), Variant("Due " + FieldOf("D").AsString()));
  EXPECT_EQ(At("A3")->Value(), Variant("=1+2"));
  EXPECT_EQ(At("A3")->Formula(), "=1+2");
}

TEST_F(Rendering, EveryOccurrenceInTheRangeAndOnlyThere) {
  OneRecord({{"N", ftInteger}}, {7});
  At("A1")->SetValue("<#ds.n> and <#DS.N>");
  At("C3")->SetValue("<#DS.N>");
  At("E5")->SetValue("<#DS.N>");
  RenderFieldInRange(Cx, Sheet->Range("A1:D4"), "<#DS.N>", FieldOf("N"));
  EXPECT_EQ(At("A1")->Value(), Variant("7 and 7"));
  EXPECT_EQ(At("C3")->Value().ToDouble(), 7);
  EXPECT_EQ(At("E5")->Value(), Variant("<#DS.N>"));
}

// A value that holds its own tag ends the rendering; the tag text it brings stays as the
// value's text. Each occurrence of the template is rendered once.
TEST_F(Rendering, AValueHoldingItsOwnTagIsNotFoundAgain) {
  OneRecord({{"S", ftString}}, {"see <#DS.S> here"});
  At("A1")->SetValue("<#DS.S>");
  At("A2")->SetValue("[<#ds.s>] and [<#DS.S>]");
  int calls = 0;
  Cx.OnGetFieldValueForRender = [&](Field&, Variant&) { ++calls; };
  RenderFieldInWholeDoc(Cx, "<#DS.S>", FieldOf("S"));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(At("A1")->Value(), Variant("see <#DS.S> here"));
  EXPECT_EQ(At("A2")->Value(), Variant("[see <#DS.S> here] and [see <#DS.S> here]"));

  // The same when the event answers with the tag, in another case.
  calls = 0;
  At("B1")->SetValue("x<#DS.S>");
  Cx.OnGetFieldValueForRender = [&](Field&, Variant& v) {
    ++calls;
    v = Variant("<#ds.S>");
  };
  RenderFieldInWholeDoc(Cx, "<#DS.S>", FieldOf("S"));
  EXPECT_EQ(calls, 4); // A1 and A2 hold the tag again, inside the earlier values
  EXPECT_EQ(At("B1")->Value(), Variant("x<#ds.S>"));
  EXPECT_EQ(At("A1")->Value(), Variant("see <#ds.S> here"));
}

TEST_F(Rendering, TheEventHasTheLastWordAndItsAnswerIsTheHostsOwn) {
  OneRecord({{"S", ftString}, {"N", ftInteger}}, {"data", 4});
  At("A1")->SetValue("<#DS.S>");
  At("A2")->SetValue("<#DS.N>");
  At("A3")->SetValue("n = <#DS.N>");
  Cx.OnGetFieldValueForRender = [](Field& f, Variant& v) {
    if (f.FieldName() == "S")
      v = Variant("=2*3");
    else
      v = Variant(v.ToDouble() * 10);
  };
  RenderFieldInWholeDoc(Cx, "<#DS.S>", FieldOf("S"));
  RenderFieldInWholeDoc(Cx, "<#DS.N>", FieldOf("N"));
  EXPECT_EQ(At("A1")->Formula(), "=2*3");
  EXPECT_EQ(At("A2")->Value().ToDouble(), 40);
  EXPECT_EQ(At("A3")->Value(), Variant("n = 40"));
}

TEST_F(Rendering, AFailingEventPassesAndLeavesNoStandInBehind) {
  OneRecord({{"S", ftString}}, {"v"});
  At("A1")->SetValue("<#DS.S>");
  At("A2")->SetValue("a <#DS.S> b");
  int calls = 0;
  Cx.OnGetFieldValueForRender = [&](Field&, Variant&) {
    if (++calls == 2)
      throw Error("host says no");
  };
  EXPECT_EQ(MessageOf([&] { RenderFieldInWholeDoc(Cx, "<#DS.S>", FieldOf("S")); }), "host says no");
  // The search looks at the range's top-left cell last.
  EXPECT_EQ(At("A2")->Text(), "a v b");
  EXPECT_EQ(At("A1")->Text(), ""); // the tag was taken, nothing put in
}

// A cell that refuses its text (beyond the cell limit): the spreadsheet's error passes
// once every other cell is written, and the refusing cell keeps its own text.
TEST_F(Rendering, ARefusedCellRaisesAfterEveryOtherCellIsWritten) {
  const std::string memo(32760, 'm');
  OneRecord({{"M", ftMemo}}, {Variant(memo)});
  At("A1")->SetValue("Long note: <#DS.M>");
  At("A2")->SetValue("Note: <#DS.M>");
  At("A3")->SetValue("<#DS.M>");
  const std::string message =
      MessageOf([&] { RenderFieldInWholeDoc(Cx, "<#DS.M>", FieldOf("M")); });
  EXPECT_NE(message.find("Sheet1!A1"), std::string::npos) << message;
  EXPECT_NE(message.find("32767"), std::string::npos) << message;
  EXPECT_EQ(At("A1")->Value(), Variant("Long note: "));
  EXPECT_EQ(At("A2")->Value(), Variant("Note: " + memo));
  EXPECT_EQ(At("A3")->Value(), Variant(memo));

  // A value beyond the limit alone in its cell: the cell ends empty, as its rest was.
  OneRecord({{"M", ftMemo}}, {Variant(std::string(40000, 'm'))});
  At("B1")->SetValue("<#DS.M>");
  EXPECT_NE(MessageOf([&] {
              RenderFieldInRange(Cx, Sheet->Range("B1"), "<#DS.M>", FieldOf("M"));
            }).find("32767"),
            std::string::npos);
  EXPECT_TRUE(At("B1")->Value().IsEmpty());
}

TEST_F(Rendering, APictureFieldEmptiesItsCellAndPlacesThePicture) {
  const std::string png = ReadBytes(PictureFixture("rgb_40x30.png"));
  OneRecord({{"P", ftGraphic}}, {Variant(AsBytes(png))});
  At("B3")->SetValue("<#DS.P>");
  At("B5")->SetValue("photo: <#DS.P>");
  RenderFieldInWholeDoc(Cx, "<#DS.P>", FieldOf("P"));
  EXPECT_TRUE(At("B3")->Value().IsEmpty());
  EXPECT_EQ(At("B5")->Value(), Variant("photo: "));
  ASSERT_EQ(Sheet->Shapes()->Count(), 2);
  const am::ShapePtr first = Sheet->Shapes()->Item(1);
  EXPECT_EQ(first->TopLeftCell()->Address(), "$B$3");
  EXPECT_DOUBLE_EQ(first->Left(), At("B3")->Left());
  EXPECT_DOUBLE_EQ(first->Top(), At("B3")->Top());
  EXPECT_DOUBLE_EQ(first->Width(), 30);
  EXPECT_DOUBLE_EQ(first->Height(), 22.5);
  EXPECT_DOUBLE_EQ(At("B3")->RowHeight(), 23); // grown to the picture, in whole points
  EXPECT_EQ(Sheet->Shapes()->Item(2)->TopLeftCell()->Address(), "$B$5");
  EXPECT_TRUE(LeftFiles().empty());

  // The event's text goes into the cell; the picture is placed all the same.
  At("D3")->SetValue("<#DS.P>");
  Cx.OnGetFieldValueForRender = [](Field&, Variant& v) { v = Variant("see picture"); };
  RenderFieldInWholeDoc(Cx, "<#DS.P>", FieldOf("P"));
  EXPECT_EQ(At("D3")->Value(), Variant("see picture"));
  EXPECT_EQ(Sheet->Shapes()->Count(), 3);
}

// Blobs that are no pictures, or that the spreadsheet refuses as pictures: the cell gets
// "(n/a)" or nothing, no shape comes, and the run goes on.
TEST_F(Rendering, BlobsThatAreNoWholePicturesAreRejectedCleanly) {
  const std::string pngSignature("\x89PNG\r\n\x1a\n", 8);
  struct Blob {
    const char* Name;
    std::string Bytes;
    const char* Shown;
  };
  const Blob blobs[] = {
      {"PNG signature and garbage, 20 bytes", pngSignature + std::string(12, '?'), ""},
      {"GIF letters, 20 bytes", "GIF" + std::string(17, '\0'), ""},
      {"GIF letters, 19 bytes", "GIF" + std::string(16, '\0'), "(n/a)"},
      {"no signature", std::string(64, 'z'), "(n/a)"},
  };
  for (const Blob& b : blobs) {
    SCOPED_TRACE(b.Name);
    OneRecord({{"P", ftBlob}}, {Variant(AsBytes(b.Bytes))});
    At("A1")->SetValue("<#DS.P>");
    At("A2")->SetValue("<#DS.P>");
    RenderFieldInWholeDoc(Cx, "<#DS.P>", FieldOf("P"));
    EXPECT_EQ(At("A1")->Text(), b.Shown);
    EXPECT_EQ(At("A2")->Text(), b.Shown);
    EXPECT_EQ(Sheet->Shapes()->Count(), 0);
  }
  EXPECT_TRUE(LeftFiles().empty());
}

} // namespace
} // namespace tabulon::tmpl::test
