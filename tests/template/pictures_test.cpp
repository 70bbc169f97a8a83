// Pictures from files, host picture objects and blob fields at the selected cell; the
// picture test of a blob; pending values flushed after a column paste and freed; the
// report read back by openpyxl with each picture at its anchor and size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "rendering_fixture.h"
#include "tabulon/automation/constants.h"
#include "tabulon/data/cell_value.h"
#include "tabulon/data/picture.h"
#include "tabulon/report/tabulon.h"
#include "template/pictures.h"
#include "template/rendering.h"
#include "template/run_state.h"
#include "template/template_test_support.h"

namespace tabulon::tmpl::test {
namespace {

// The common end of the message; each check puts the name of the refused operation before it.
const char* const NotOpen = ": You must open Template first (by calling Parse or by calling "
                            "OpenTemplate+xParse or OpenBlankSheet)";

struct GraphicCase {
  const char* Name;
  TFieldType Kind;
  Variant Stored;
  bool Picture;
};

// Gives exactly `size` bytes: the signature, then filler of value 1, which cannot complete a
// signature that was cut short. A size below the signature's length would cut the signature
// itself.
std::string Head(const std::string& signature, std::size_t size) {
  std::string bytes = signature;
  bytes.resize(size, '\x01');
  return bytes;
}

// Makes a binary value; the memo case passes a plain text Variant instead, as a memo holds text.
Variant Blob(const std::string& bytes) {
  return Variant(AsBytes(bytes));
}

class Pictures : public RenderingFixture {};

// A graphic field counts by its kind alone, unless it is null. The blob kinds need a known
// signature and at least 20 bytes, so GIF letters pass at 20 bytes and fail at 19. Memo and bytes
// fields are turned down even when their content begins like a picture.
TEST_F(Pictures, ABlobIsAPictureByItsKindAndFirstBytes) {
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  // The TIFF MM signature is built with an explicit length of 4 because a plain C string would end
  // at its zero byte.
  const GraphicCase cases[] = {
      {"graphic, any bytes", ftGraphic, Blob("abc"), true},
      {"graphic, null", ftGraphic, Variant::MakeNull(), false},
      {"blob, JPEG", ftBlob, Blob(Head("\xFF\xD8", 20)), true},
      {"blob, bitmap", ftBlob, Blob(Head("BM", 20)), true},
      {"blob, GIF", ftBlob, Blob(Head("GIF", 20)), true},
      {"blob, TIFF II", ftBlob, Blob(Head("II*", 20)), true},
      {"blob, TIFF MM", ftBlob, Blob(Head(std::string("MM\0*", 4), 20)), true},
      {"blob, PNG", ftBlob, Blob(Head(png, 20)), true},
      {"blob, PNG cut to 7 bytes of signature", ftBlob, Blob(Head(png.substr(0, 7), 20)), false},
      {"blob, GIF of 19 bytes", ftBlob, Blob(Head("GIF", 19)), false},
      {"blob, no signature", ftBlob, Blob(std::string(64, 'z')), false},
      {"blob, null", ftBlob, Variant::MakeNull(), false},
      {"typed binary, PNG", ftTypedBinary, Blob(Head(png, 32)), true},
      {"Oracle blob, JPEG", ftOraBlob, Blob(Head("\xFF\xD8", 20)), true},
      {"memo, GIF letters", ftMemo, Variant(Head("GIF", 40)), false},
      {"bytes, PNG", ftBytes, Blob(Head(png, 20)), false},
  };
  EXPECT_FALSE(IsGraphicFieldSupposed(nullptr));
  for (const GraphicCase& c : cases) {
    SCOPED_TRACE(c.Name);
    OneRecord({{"P", c.Kind}}, {c.Stored});
    EXPECT_EQ(IsGraphicFieldSupposed(&FieldOf("P")), c.Picture);
    // The component's static method must agree with the free function on the whole table.
    EXPECT_EQ(TTabulon::IsGraphicFieldSupposed(&FieldOf("P")), c.Picture);
  }
}

TEST_F(Pictures, AFilePictureComesAtTheSelectedCellAtItsOwnSize) {
  // The selected cell is the only statement of where the picture goes, so the selection must come
  // before the insertion.
  At("C4")->Select();
  const am::ShapePtr shape = InsertPictureFromFile(Cx, PictureFixture("jpeg_64x48_72dpi.jpg"));
  ASSERT_TRUE(shape);
  EXPECT_DOUBLE_EQ(shape->Left(), At("C4")->Left());
  EXPECT_DOUBLE_EQ(shape->Top(), At("C4")->Top());
  // At 72 dpi one pixel is one point, so 64 by 48 pixels give the same numbers in points.
  EXPECT_DOUBLE_EQ(shape->Width(), 64);
  EXPECT_DOUBLE_EQ(shape->Height(), 48);
  // The row grows to the picture's height.
  EXPECT_DOUBLE_EQ(At("C4")->RowHeight(), 48);
  // The selection must still be the cell and not the new shape; otherwise the cast would give
  // null.
  EXPECT_EQ(std::dynamic_pointer_cast<am::Range>(App->Selection())->Address(), "$C$4");

  // A lower picture leaves a higher row as it is.
  At("C4")->SetRowHeight(60);
  // E4 shares row 4 with C4, and the GIF is only 15 points high, so the 60 points set before must
  // stay.
  At("E4")->Select();
  InsertPictureFromFile(Cx, PictureFixture("gif_50x20.gif"));
  EXPECT_DOUBLE_EQ(At("C4")->RowHeight(), 60);

  // A missing file and a folder give no shape and change nothing.
  EXPECT_FALSE(InsertPictureFromFile(Cx, Scratch.string() + "/missing.png"));
  EXPECT_FALSE(InsertPictureFromFile(Cx, Scratch.string()));
  EXPECT_EQ(Sheet->Shapes()->Count(), 2);
}

TEST_F(Pictures, BrokenPictureFilesRaiseTheSpreadsheetsErrorAndLeaveNoShape) {
  const std::string png = ReadBytes(PictureFixture("rgb_40x30.png"));
  const std::string cut = (Scratch / "cut.png").string();
  // The last 20 bytes include the 12-byte IEND chunk that closes a PNG. The signature is
  // untouched, so the file is recognised as PNG and refused as cut short, while the text file is
  // refused for its format.
  WriteBytes(cut, png.substr(0, png.size() - 20));
  const std::string text = (Scratch / "text.png").string();
  WriteBytes(text, "just some text");
  At("B2")->Select();
  EXPECT_EQ(MessageOf([&] { InsertPictureFromFile(Cx, cut); }),
            "Shapes.AddPicture: \"" + cut +
                "\" is cut short: the PNG picture does not end in the file");
  EXPECT_EQ(MessageOf([&] { InsertPictureFromFile(Cx, text); }),
            "Shapes.AddPicture: \"" + text + "\" is not a PNG, JPEG, GIF, BMP or TIFF picture");
  // A refusal must come before any change to the sheet: no shape, and the row still at its height
  // of 15.
  EXPECT_EQ(Sheet->Shapes()->Count(), 0);
  EXPECT_DOUBLE_EQ(At("B2")->RowHeight(), 15);
}

TEST_F(Pictures, WithoutAWorkbookEveryOperationSaysWhichItWas) {
  // Only the context forgets the application and the workbook. The fixture keeps its own pointers,
  // which TearDown needs to quit the application.
  Cx.Excel = nullptr;
  Cx.WorkBookTmpl = nullptr;
  Picture picture;
  picture.LoadFromFile(PictureFixture("gif_50x20.gif"));
  EXPECT_EQ(MessageOf([&] { InsertPictureFromFile(Cx, PictureFixture("gif_50x20.gif")); }),
            std::string("InsertPictureFromFile") + NotOpen);
  EXPECT_EQ(MessageOf([&] { InsertPicture(Cx, &picture); }),
            std::string("InsertPicture") + NotOpen);
  // The check for an open workbook comes before the one for a null picture: the same call does
  // nothing when a workbook is open.
  EXPECT_EQ(MessageOf([&] { InsertPicture(Cx, nullptr); }), std::string("InsertPicture") + NotOpen);
  // The field's insertion swallows it, as it swallows every refusal.
  OneRecord({{"P", ftGraphic}}, {Blob(ReadBytes(PictureFixture("gif_50x20.gif")))});
  EXPECT_FALSE(InsertPictureFromField(Cx, FieldOf("P")));
  EXPECT_TRUE(LeftFiles().empty());

  // The same through the component, which has opened nothing.
  TTabulon component;
  EXPECT_EQ(MessageOf([&] { component.InsertPicture(&picture); }),
            std::string("InsertPicture") + NotOpen);
  EXPECT_EQ(MessageOf([&] { component.InsertPictureFromFile("x.png"); }),
            std::string("InsertPictureFromFile") + NotOpen);
}

TEST_F(Pictures, AHostPictureGoesThroughATemporaryFileThatIsDeleted) {
  Picture picture;
  picture.LoadFromFile(PictureFixture("rgb_40x30.png"));
  At("B2")->Select();
  // A null picture ends the call before a temporary file is named, which is why the real picture
  // below still gets the first name, tmp1.
  InsertPicture(Cx, nullptr);
  EXPECT_EQ(Sheet->Shapes()->Count(), 0);
  InsertPicture(Cx, &picture);
  ASSERT_EQ(Sheet->Shapes()->Count(), 1);
  // The picture is 40 pixels wide, and at 96 dpi a pixel is 0.75 points, so it measures 30 points.
  EXPECT_DOUBLE_EQ(Sheet->Shapes()->Item(1)->Width(), 30);
  ASSERT_EQ(Deleted.size(), 1u);
  EXPECT_EQ(Deleted[0], (Scratch / "tmp1.tmp").string());
  EXPECT_TRUE(LeftFiles().empty());

  // A picture object that holds no image: the host's error passes, the file still goes.
  Picture empty;
  // Saving fails after the file name was taken, so the count of deletions rises to 2: the clean-up
  // also runs when an exception passes.
  EXPECT_EQ(MessageOf([&] { InsertPicture(Cx, &empty); }), "Cannot save an empty picture");
  EXPECT_EQ(Deleted.size(), 2u);
  EXPECT_TRUE(LeftFiles().empty());
}

TEST_F(Pictures, AFieldPictureIsPlacedOrQuietlyLeftOut) {
  const std::string gif = ReadBytes(PictureFixture("gif_50x20.gif"));
  // Field B holds the GIF without its last byte, the trailer. It still has the signature and the
  // length of a picture, so it is saved to a file and refused only on insertion. The null and the
  // string are turned down before anything is saved, which leaves two deleted files for four
  // calls.
  OneRecord({{"G", ftGraphic}, {"B", ftBlob}, {"N", ftGraphic}, {"S", ftString}},
            {Blob(gif), Blob(gif.substr(0, gif.size() - 1)), Variant::MakeNull(), "text"});
  At("D2")->Select();
  const am::ShapePtr shape = InsertPictureFromField(Cx, FieldOf("G"));
  ASSERT_TRUE(shape);
  // 50 by 20 pixels at 96 dpi: 50 × 0.75 = 37.5 and 20 × 0.75 = 15 points.
  EXPECT_DOUBLE_EQ(shape->Width(), 37.5);
  EXPECT_DOUBLE_EQ(shape->Height(), 15);
  EXPECT_FALSE(InsertPictureFromField(Cx, FieldOf("B"))); // refused: no trailer
  EXPECT_FALSE(InsertPictureFromField(Cx, FieldOf("N")));
  EXPECT_FALSE(InsertPictureFromField(Cx, FieldOf("S")));
  EXPECT_EQ(Sheet->Shapes()->Count(), 1);
  EXPECT_EQ(Deleted.size(), 2u); // one file for each blob that was saved
  EXPECT_TRUE(LeftFiles().empty());
}

// Three records of a dataset whose pending values the export recorded: texts, a wide
// text, a number, a picture blob and a memo blob, at their exported rows and columns.
class PendingValues : public RenderingFixture {
protected:
  // Builds the list as 3 records times 5 fields, 15 entries, row by row. The entries point into
  // Data through their field pointers and bookmarks, so Data must not be replaced while the list
  // is in use.
  void SetUp() override {
    RenderingFixture::SetUp();
    Data = std::make_unique<MemoryDataset>();
    Data->SetFormatSettings(FormatSettings{});
    for (const auto& [name, kind] :
         std::vector<std::pair<std::string, TFieldType>>{{"S", ftString},
                                                         {"W", ftWideString},
                                                         {"N", ftInteger},
                                                         {"P", ftGraphic},
                                                         {"M", ftMemo}})
      Data->AddField(name, kind);
    Data->Open();
    const std::string png = ReadBytes(PictureFixture("rgb_40x30.png"));
    Data->AppendRecord({"=1+2", "=A1", 5, Blob(png), "line 1\r\nline 2"});
    Data->AppendRecord({"plain", "wide", 6, Variant::MakeNull(), Variant::MakeNull()});
    Data->AppendRecord({"last", "", 7, Blob(png), "=memo"});
    Run.FExtCellValues = std::make_unique<TKvCellValues>();
    int row = 1;
    for (Data->First(); !Data->Eof(); Data->Next(), ++row) {
      for (const char* name : {"S", "W", "N", "P", "M"}) {
        Field& f = Data->FieldByName(name);
        auto v = std::make_unique<TKvCellValue>();
        // Field indexes start at 0 and sheet columns at 1, so S gets column 1 and M column 5.
        v->Col = f.Index() + 1;
        v->Row = row;
        v->Field = &f;
        // A blob entry holds just a bookmark, and its content is read from the dataset when the
        // values are flushed. Bookmarks are taken for null blobs too. Wide strings and other
        // values are copied into separate members.
        if (f.IsBlob())
          v->Bookmark = Data->GetBookmark();
        else if (f.DataType() == ftWideString)
          v->WideValue = f.AsWideString();
        else
          v->Value = f.AsVariant();
        Run.FExtCellValues->push_back(std::move(v));
      }
    }
    Data->First();
  }
  // A member of the derived class, so it is destroyed before the fixture's Data, to which its
  // entries refer.
  TRunState Run;
};

TEST_F(PendingValues, OneFieldsValuesLandInItsColumnAndPicturesAreShifted) {
  // The table's template row is 3 and its tag column D: the field S (index 0) lands in
  // D3:D5, the picture field P (index 3) in D3:D5 of another table at column F.
  FlushExtCellValuesToSheet(Cx, Run, Sheet, &FieldOf("S"), 2, 3, 0, 0);
  // The offsets are added to the recorded position: row 1 + 2 = 3 and column 1 + 3 = 4, which is
  // D3.
  EXPECT_EQ(At("D3")->Value(), Variant("=1+2"));
  EXPECT_EQ(At("D4")->Value(), Variant("plain"));
  EXPECT_EQ(At("D5")->Value(), Variant("last"));
  // E is where the field W would land with these offsets; it stays empty because the call names S
  // alone.
  EXPECT_TRUE(At("E3")->Value().IsEmpty());

  // P is recorded in column 4, and 4 + 2 = 6 is column F. The last two arguments move each picture
  // down by 4 and right by 6 points from its cell's corner. The null of record 2 would be at F4,
  // so the second shape belongs to record 3, at F5.
  FlushExtCellValuesToSheet(Cx, Run, Sheet, &FieldOf("P"), 2, 2, 4, 6);
  ASSERT_EQ(Sheet->Shapes()->Count(), 2); // the null record gets none
  EXPECT_DOUBLE_EQ(Sheet->Shapes()->Item(1)->Top(), At("F3")->Top() + 4);
  EXPECT_DOUBLE_EQ(Sheet->Shapes()->Item(1)->Left(), At("F3")->Left() + 6);
  EXPECT_EQ(Sheet->Shapes()->Item(2)->TopLeftCell()->Address(), "$F$5");
  EXPECT_TRUE(LeftFiles().empty());
}

TEST_F(PendingValues, AllFieldsWithoutAFieldAndTheListIsFreedAfterwards) {
  // A null field pointer writes the values of all fields, and zero offsets leave them at their
  // recorded rows and columns.
  FlushExtCellValuesToSheet(Cx, Run, Sheet, nullptr, 0, 0, 0, 0);
  EXPECT_EQ(At("A1")->Value(), Variant("=1+2")); // a text of the data stays text
  EXPECT_EQ(At("B1")->Value(), Variant("=A1"));
  EXPECT_EQ(At("C1")->Value().ToDouble(), 5);
  EXPECT_EQ(At("E1")->Value(), Variant("line 1\nline 2")); // a memo: its text, read there
  EXPECT_EQ(At("E3")->Value(), Variant("=memo"));
  EXPECT_TRUE(At("E2")->Value().IsEmpty());
  EXPECT_EQ(At("B2")->Value(), Variant("wide"));
  EXPECT_EQ(Sheet->Shapes()->Count(), 2);

  // The bookmarks are copied before clearing, since their entries will be gone. Two blob fields in
  // three records give 6, nulls included.
  std::vector<Bookmark> marks;
  for (const auto& v : *Run.FExtCellValues)
    if (v->Bookmark != Bookmark())
      marks.push_back(v->Bookmark);
  ASSERT_EQ(marks.size(), 6u);
  ClearExtCellValues(Run);
  // Clearing frees the bookmarks in the dataset and empties the list, but keeps the list object
  // itself.
  ASSERT_TRUE(Run.FExtCellValues);
  EXPECT_TRUE(Run.FExtCellValues->empty());
  for (const Bookmark& b : marks)
    EXPECT_FALSE(Data->BookmarkValid(b));
  ClearExtCellValues(Run); // nothing left to free
  // Without a list, both clearing and flushing must do nothing.
  Run.FExtCellValues.reset();
  ClearExtCellValues(Run);
  FlushExtCellValuesToSheet(Cx, Run, Sheet, nullptr, 0, 0, 0, 0);
}

// True only if both modules can be imported by this interpreter; the command's output is thrown
// away.
bool HaveOpenpyxl() {
  return std::system("/usr/bin/python3 -c 'import openpyxl, PIL' >/dev/null 2>&1") == 0;
}

// Picture fields of three formats rendered into a report, saved, and read back by
// openpyxl: each picture at its cell's top-left corner at its own size.
TEST_F(Pictures, RenderedPicturesAreWhereOpenpyxlLooks) {
  // JPEG is a plain blob field, so it is placed only because its first bytes are recognised, while
  // the two graphic fields pass by their kind.
  OneRecord({{"PNG", ftGraphic}, {"JPEG", ftBlob}, {"GIF", ftGraphic}},
            {Blob(ReadBytes(PictureFixture("rgb_40x30.png"))),
             Blob(ReadBytes(PictureFixture("jpeg_64x48_72dpi.jpg"))),
             Blob(ReadBytes(PictureFixture("gif_50x20.gif")))});
  At("B2")->SetValue("<#DS.PNG>");
  At("D2")->SetValue("<#DS.JPEG>");
  At("B6")->SetValue("<#DS.GIF>");
  for (const char* name : {"PNG", "JPEG", "GIF"})
    RenderFieldInWholeDoc(Cx, std::string("<#DS.") + name + ">", FieldOf(name));
  const std::string saved = (Scratch / "report.xlsx").string();
  Book->SaveAs(saved, am::xlOpenXMLWorkbook);
  // Rendering and saving have already run by now, so a machine without the Python modules skips
  // only the reading back.
  if (!HaveOpenpyxl())
    GTEST_SKIP() << "/usr/bin/python3 with openpyxl and Pillow is not installed";
  // The script sorts by row and then column, so its output does not depend on the order in which
  // the pictures were stored. A point is 12700 of the file's drawing units, hence the division.
  WriteBytes((Scratch / "dump.py").string(), R"PY(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
for image in sorted(ws._images, key=lambda i: (i.anchor._from.row, i.anchor._from.col)):
    a = image.anchor
    print(a._from.col, a._from.row, a._from.colOff, a._from.rowOff,
          a.ext.width / 12700.0, a.ext.height / 12700.0, image.format.upper())
print("row 2", ws.row_dimensions[2].height, "cells", repr(ws["B2"].value), repr(ws["D2"].value))
)PY");
  const std::string out = (Scratch / "dump.txt").string();
  // Both output streams go to the dump file, so a failing script shows its own error text in the
  // test message.
  ASSERT_EQ(std::system(("/usr/bin/python3 " + Quote((Scratch / "dump.py").string()) + " " +
                         Quote(saved) + " >" + Quote(out) + " 2>&1")
                            .c_str()),
            0)
      << ReadBytes(out);
  // Anchors count from 0, so "1 1" is B2 and "3 1" is D2. Row 2 has the height of its taller
  // picture, 48 and not 22.5, and both tags are gone from their cells.
  EXPECT_EQ(ReadBytes(out), "1 1 0 0 30.0 22.5 PNG\n"
                            "3 1 0 0 64.0 48.0 JPEG\n"
                            "1 5 0 0 37.5 15.0 GIF\n"
                            "row 2 48.0 cells None None\n");
}

// Through the component: the dataset step renders a picture field and a text field of
// the named dataset, and the host places a picture file at the cell it selected.
class ComponentPictures : public tabulon::testing::SheetTest {};

TEST_F(ComponentPictures, TheDatasetStepAndTheHostPlacePictures) {
  MemoryDataset ds;
  ds.AddField("PHOTO", ftGraphic);
  ds.AddField("NAME", ftString);
  ds.Open();
  // The name looks like a formula on purpose: as text of the data it must reach the cell unchanged
  // and not be evaluated.
  ds.AppendRecord({Blob(ReadBytes(PictureFixture("gif_50x20.gif"))), "=HYPERLINK(\"x\")"});
  AddDataset("STAFF", ds);
  Set(2, 2, "<#STAFF.PHOTO>");
  Set(2, 3, "<#STAFF.NAME>");
  Sheet->Activate();
  T.ParseDataset(&ds, "<#STAFF.", ">");
  EXPECT_EQ(Text(2, 2), "");
  EXPECT_EQ(Value(2, 3), Variant("=HYPERLINK(\"x\")"));
  ASSERT_EQ(Sheet->Shapes()->Count(), 1);
  EXPECT_EQ(Sheet->Shapes()->Item(1)->TopLeftCell()->Address(), "$B$2");

  // Item takes the row first, so 5, 4 is D5. The selection is made after the dataset step, which
  // places a picture of its own at B2.
  Sheet->Cells()->Item(5, 4)->Select();
  const am::ShapePtr placed = T.InsertPictureFromFile(PictureFixture("rgb_40x30.png"));
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->TopLeftCell()->Address(), "$D$5");
  // The component passes on the empty result for a missing file, and the count below shows that no
  // shape was added.
  EXPECT_FALSE(T.InsertPictureFromFile(PictureFixture("missing.png")));
  EXPECT_EQ(Sheet->Shapes()->Count(), 2);
}

} // namespace
} // namespace tabulon::tmpl::test
