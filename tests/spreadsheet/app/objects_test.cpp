// The application objects on what the engine's kind of work does not reach: pictures,
// pivot tables (set up in the model, as the file layer would), Find options and paste
// variants, and the worksheet functions.
#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "spreadsheet/app/embedded.h"
#include "support/expect_throw.h"
#include "tabulon/automation/automation.h"

namespace tabulon::spreadsheet::app {
namespace {

namespace am = tabulon::automation;

// Writes a file with a PNG's structure but no pixels: signature, IHDR with the given size, then
// empty IDAT and IEND chunks whose checksums are zero. It suits code that reads the size from the
// header, not code that decodes the image or verifies checksums. Returns the full path.
std::string WritePng(const std::string& name, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> b{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                              0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  for (std::uint32_t v : {w, h}) {
    // PNG stores numbers with the highest byte first, so a width of 200 is written as 0, 0, 0,
    // 200.
    for (int shift = 24; shift >= 0; shift -= 8) {
      b.push_back(static_cast<std::uint8_t>(v >> shift));
    }
  }
  b.resize(33, 0); // the rest of IHDR and its CRC
  for (const char* type : {"IDAT", "IEND"}) {
    // A chunk is its length, its four-letter type, its data and its checksum. With a length of 0
    // there are no data bytes between the type and the checksum.
    b.insert(b.end(), {0, 0, 0, 0});
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), {0, 0, 0, 0});
  }
  const auto dir = std::filesystem::temp_directory_path() / "tabulon_app_objects_test";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / name).string();
  // The stream is a temporary that closes at the end of the statement, so the file is complete on
  // disk before the path is returned.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return path;
}

// The initializers run in the order of declaration and each uses the member before it, so the
// three lines must keep their order.
struct AppObjects : ::testing::Test {
  am::ApplicationPtr App = CreateEmbeddedApplication(FormatSettings{});
  am::WorkbookPtr Book = App->Workbooks()->Add();
  am::WorksheetPtr Sheet = Book->Worksheets()->Item(1);
};

TEST_F(AppObjects, PicturesComeAtTheirOwnSizeAndGrowTheRow) {
  const std::string png = WritePng("pic.png", 200, 80);
  Sheet->Range("B3")->Select();
  const auto cell = std::dynamic_pointer_cast<am::Range>(App->Selection());
  // B3 starts at 48 points, one column, and 30 points, two rows of 15. The 100 by 100 asked for
  // here is only provisional, since the scaling below goes back to the picture's own size.
  const am::ShapePtr pic = Sheet->Shapes()->AddPicture(png, 0, -1, std::round(cell->Left()),
                                                       std::round(cell->Top()), 100, 100);
  EXPECT_EQ(pic->Name(), "Picture 1");
  EXPECT_DOUBLE_EQ(pic->Left(), 48);
  EXPECT_DOUBLE_EQ(pic->Top(), 30);
  pic->Select();
  // With msoTrue the factor applies to the original size, so 1 undoes the 100 by 100. At 0.75
  // points per pixel, 200 by 80 pixels become 150 by 60 points.
  pic->ScaleHeight(1, am::msoTrue, am::msoScaleFromTopLeft);
  pic->ScaleWidth(1, am::msoTrue, am::msoScaleFromTopLeft);
  EXPECT_DOUBLE_EQ(pic->Width(), 150);
  EXPECT_DOUBLE_EQ(pic->Height(), 60);
  cell->Select();
  // The row is raised only when it is too low: 15 is less than 2 * 60, so it becomes 120.
  if (cell->Cells()->Item(1, 1)->RowHeight() < pic->Height() * 2) {
    cell->Cells()->Item(1, 1)->SetRowHeight(pic->Height() * 2);
  }
  EXPECT_DOUBLE_EQ(Sheet->Range("B3")->RowHeight(), 120);
  EXPECT_DOUBLE_EQ(pic->Top(), 30); // its own row grew under it
  EXPECT_EQ(pic->TopLeftCell()->Address(), "$B$3");
  Sheet->Rows()->Item(1)->Delete();
  EXPECT_DOUBLE_EQ(pic->Top(), 15); // shapes move with deleted rows
  Sheet->Range("A1")->SetRowHeight(25);
  EXPECT_DOUBLE_EQ(pic->Top(), 25); // and with rows above them that grow
  // With msoFalse the factor applies to the current size, and the bottom right corner stays put at
  // 198, 85. Halving gives 75 by 30, hence a left edge of 198 - 75 = 123 and a top of 85 - 30 =
  // 55. That point lies in column C, which starts at 96, and in row 2, which starts at 25.
  pic->ScaleHeight(0.5, am::msoFalse, am::msoScaleFromBottomRight);
  EXPECT_DOUBLE_EQ(pic->Height(), 30);
  EXPECT_DOUBLE_EQ(pic->Width(), 75); // pictures keep their proportions
  EXPECT_DOUBLE_EQ(pic->Top(), 55);
  EXPECT_DOUBLE_EQ(pic->Left(), 123);
  EXPECT_EQ(pic->TopLeftCell()->Address(), "$C$2");

  const std::string text = WritePng("not-a-picture.png", 0, 0);
  // The file is overwritten but keeps its .png name, so the refusal must come from the content and
  // not from the extension.
  std::ofstream(text) << "plain text";
  EXPECT_THROW_MSG(Sheet->Shapes()->AddPicture(text, 0, -1, 0, 0, 100, 100), am::Error,
                   "Shapes.AddPicture: \"" + text +
                       "\" is not a PNG, JPEG, GIF, BMP or TIFF picture");
  // The refused file added no shape; the one counted is the first picture.
  EXPECT_EQ(Sheet->Shapes()->Count(), 1);
  EXPECT_THROW(pic->Characters(), am::Error);
  pic->Delete();
  EXPECT_EQ(Sheet->Shapes()->Count(), 0);
  // The pointer outlives the deleted shape, and using it must raise an Error.
  EXPECT_THROW(pic->Name(), am::Error);
  std::filesystem::remove_all(std::filesystem::path(png).parent_path());
}

TEST_F(AppObjects, PivotItemsAndRefresh) {
  auto book = ModelOf(Book);
  // ModelOf gives the model behind the automation object, so what is set up in it is visible
  // through Sheet and the effects of calls can be checked on it directly.
  ASSERT_TRUE(book);
  model::Worksheet& ws = book->Sheet(0);
  for (int r = 1; r <= 5; ++r) {
    ws.SetNumber({r, 1}, r);
  }
  auto pivot = std::make_shared<model::PivotTable>();
  pivot->Name = "PivotTable1";
  pivot->SourceSheet = "Sheet1";
  // The rectangle is top, left, bottom, right: rows 1 to 3 of column A. The numbers in rows 4 and
  // 5 are there to tempt the refresh into taking in more.
  pivot->SourceRect = {1, 1, 3, 1};
  pivot->Fields.push_back({"Region", {{"<#TABLE:X>"}, {"North"}}});
  ws.AddPivotTable(pivot);

  const am::PivotTablePtr table = Sheet->PivotTables()->Item(1);
  EXPECT_TRUE(table->RefreshTable());
  EXPECT_TRUE(pivot->RefreshOnLoad);
  // The cells under the source (a totals row) do not join it.
  EXPECT_EQ(pivot->SourceRect, (CellRect{1, 1, 3, 1}));
  const am::PivotItemsPtr items = table->PivotFields()->Item(1)->PivotItems();
  EXPECT_EQ(items->Item(1)->Name(), "<#TABLE:X>");
  // Items are numbered from 1 and close up after a deletion, so "North" moves from second to first
  // place.
  items->Item(1)->Delete();
  EXPECT_EQ(items->Count(), 1);
  EXPECT_EQ(items->Item(1)->Name(), "North");
  // Deleting a source row shrinks the cache source with it.
  Sheet->Range("2:2")->Delete();
  EXPECT_EQ(pivot->SourceRect, (CellRect{1, 1, 2, 1}));
}

// A table grown under its pivot's source, with a totals row under it: the source takes
// in the data rows and stops above the totals.
TEST_F(AppObjects, RefreshKeepsTheTotalsUnderAGrownSourceOut) {
  auto book = ModelOf(Book);
  ASSERT_TRUE(book);
  model::Worksheet& ws = book->Sheet(0);
  ws.SetText({2, 2}, "Region");
  ws.SetText({2, 3}, "Amount");
  ws.SetText({3, 2}, "North");
  ws.SetNumber({3, 3}, 1);
  ws.SetText({4, 2}, "Total");
  // The formula is parsed for the cell that will hold it, so the same position is given to Parse
  // and to SetFormula.
  ws.SetFormula({4, 3}, formula::Parse("=SUM(C3:C3)", {4, 3}));
  auto pivot = std::make_shared<model::PivotTable>();
  pivot->SourceSheet = "Sheet1";
  pivot->SourceRect = {2, 2, 3, 3};
  ws.AddPivotTable(pivot);

  // Inserting 49 rows moves the total from row 4 to row 53. The sum ended at row 3, directly above
  // the insertion, and grows to row 52 to take in the new rows.
  Sheet->Range("B4:C52")->InsertGrowing(am::xlShiftDown);
  EXPECT_EQ(Sheet->Range("C53")->Formula(), "=SUM(C3:C52)");
  EXPECT_TRUE(Sheet->PivotTables()->Item(1)->RefreshTable());
  // The source now ends at row 52. Row 53 touches it and is filled, yet stays out, as otherwise
  // the pivot would count the total as data.
  EXPECT_EQ(pivot->SourceRect, (CellRect{2, 2, 52, 3}));
}

TEST_F(AppObjects, FindRemembersItsOptionsAndPastesValues) {
  Sheet->Range("A1")->SetValue("start");
  Sheet->Range("B2")->SetValue("tag");
  Sheet->Range("C3")->SetValue("a tag here");
  const am::RangePtr all = Sheet->Range("A1:D4");
  // Whole-cell matching passes over "a tag here" in C3, so only B2 can match.
  EXPECT_EQ(all->Find("tag", nullptr, am::xlFormulas, am::xlWhole)->Address(), "$B$2");
  // LookAt whole stays in force until it is given again.
  EXPECT_EQ(all->Find("tag", Sheet->Range("B2"))->Address(), "$B$2");
  // The search starts after the given cell, and with partial matching restored C3 is reached
  // before B2 comes round again.
  EXPECT_EQ(all->Find("tag", Sheet->Range("B2"), std::nullopt, am::xlPart)->Address(), "$C$3");
  EXPECT_FALSE(
      all->Find("TAG", nullptr, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true));

  Sheet->Range("E1")->SetFormula("=2*21");
  Sheet->Range("E1")->Copy();
  // One copied cell fills both target cells, and xlPasteValues stores the result 42 in place of
  // the formula.
  Sheet->Range("F1:F2")->PasteSpecial(am::xlPasteValues);
  EXPECT_EQ(Sheet->Range("F2")->Formula(), "42");
  // A formula set on a range is written for its first cell and adjusted for the others, as a fill
  // would do: G3 refers to E3.
  Sheet->Range("G1:G3")->SetFormula("=E1+1");
  EXPECT_EQ(Sheet->Range("G3")->Formula(), "=E3+1");
  Sheet->Range("A1:D4")->SetNumberFormat("0.0");
  Sheet->Range("A5")->SetValue(0.25);
  EXPECT_EQ(Sheet->Range("A4")->Text(), "");
  EXPECT_EQ(Sheet->Range("A4")->NumberFormat(), "0.0");
  EXPECT_THROW(Sheet->Range("A1")->SetNumberFormat("0.0\"unterminated"), am::Error);
}

TEST(WorksheetFunctionText, ShowsAValueAsACellOfTheCodeShowsIt) {
  // Settings where the separators trade places: the comma marks decimals and the point groups
  // thousands and divides dates.
  FormatSettings comma;
  comma.DecimalSeparator = ",";
  comma.ThousandSeparator = ".";
  comma.ShortDateFormat = "dd.mm.yyyy";
  comma.DateSeparator = ".";
  // The "/" in a code stands for the date separator of the settings, so one code gives 05/03/2024
  // and 05.03.2024. The text "1234.5" is a number only where the point marks decimals; with a
  // decimal comma it passes through as text. The tie -42.125 rounds away from zero to 42.13, and
  // the second section supplies parentheses for the minus sign.
  const struct {
    const char* What;
    Variant Value;
    const char* Code;
    const char* Point; // with the default settings
    const char* Comma; // with a decimal comma
  } cases[] = {
      {"grouping", Variant(1234.5), "#,##0.00", "1,234.50", "1.234,50"},
      {"negative section", Variant(-42.125), "#,##0.00;(#,##0.00)", "(42.13)", "(42,13)"},
      {"zero section", Variant(0), "0.00;-0.00;\"nil\"", "nil", "nil"},
      {"colour ignored", Variant(-3.0), "[Red]0.0", "-3.0", "-3,0"},
      {"percent", Variant(0.05), "0.0%", "5.0%", "5,0%"},
      {"date from a serial", Variant(TDateTime{45356.0}), "dd.mm.yyyy", "05.03.2024", "05.03.2024"},
      {"date and time", Variant(TDateTime{45357.6041666667}), "yyyy-mm-dd hh:mm",
       "2024-03-06 14:30", "2024-03-06 14:30"},
      {"a number as serial", Variant(45356), "d mmmm yyyy", "5 March 2024", "5 March 2024"},
      {"text of a number", Variant("1234.5"), "0.0", "1234.5", "1234.5"},
      {"text of a date", Variant("2024-03-05"), "dd/mm/yyyy", "05/03/2024", "05.03.2024"},
      {"other text", Variant("Smith"), "0.00", "Smith", "Smith"},
      {"text section", Variant("Smith"), "0;0;0;\"[\"@\"]\"", "[Smith]", "[Smith]"},
      {"nothing is 0", Variant(), "0.00", "0.00", "0,00"},
      {"Boolean", Variant(true), "0.00", "TRUE", "TRUE"},
      {"empty code is General", Variant(2.5), "", "2.5", "2,5"},
  };
  // Both applications live side by side, which also shows that the separators belong to the
  // application and not to the process.
  const am::ApplicationPtr point = CreateEmbeddedApplication(FormatSettings{});
  const am::ApplicationPtr decimalComma = CreateEmbeddedApplication(comma);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(point->WorksheetFunction()->Text(c.Value, c.Code), c.Point);
    EXPECT_EQ(decimalComma->WorksheetFunction()->Text(c.Value, c.Code), c.Comma);
  }
}

TEST(WorksheetFunctionText, ACodeItCannotReadRaisesWhateverTheValue) {
  const am::ApplicationPtr app = CreateEmbeddedApplication(FormatSettings{});
  const am::WorksheetFunctionPtr functions = app->WorksheetFunction();
  // A Boolean or a text shows the same under a plain number code, but the code must still be
  // checked first, so the error does not depend on the data.
  for (const Variant& value : {Variant(1.5), Variant(true), Variant("text"), Variant()}) {
    EXPECT_THROW_MSG(functions->Text(value, "0.00.0"), am::Error,
                     "WorksheetFunction.Text: Invalid number format \"0.00.0\": more than one "
                     "decimal point in section 1");
  }
  EXPECT_THROW_MSG(functions->Text(Variant(1), "\"open"), am::Error,
                   "WorksheetFunction.Text: Invalid number format \"\"open\": unterminated "
                   "quoted text at position 1");
  app->Quit();
  // A function object obtained before Quit must stop answering too.
  EXPECT_THROW(functions->Text(Variant(1), "0"), am::Error);
}

// A transposed paste lays a copied column across a row, from another workbook too; one
// that would land on its own copy area is refused before anything changes.
TEST_F(AppObjects, PasteSpecialTransposes) {
  const am::WorkbookPtr other = App->Workbooks()->Add();
  const am::WorksheetPtr source = other->Worksheets()->Item(1);
  source->Range("A1")->SetValue(1.0);
  source->Range("A2")->SetValue("two");
  source->Range("A3")->SetValue(3.0);
  // The copy area lies in another workbook of the same application, and the paste into this one
  // takes its values from there.
  source->Range("A1:A3")->Copy();
  Sheet->Range("B5")->PasteSpecial(am::xlPasteValues, am::xlPasteSpecialOperationNone, false, true);
  EXPECT_EQ(Sheet->Range("B5")->Formula(), "1");
  EXPECT_EQ(Sheet->Range("C5")->Formula(), "two");
  EXPECT_EQ(Sheet->Range("D5")->Formula(), "3");
  // Without the transposition "two" would have landed here, below B5.
  EXPECT_EQ(Sheet->Range("B6")->Formula(), "");
  Sheet->Range("B5:D5")->Copy();
  // Three cells in a row become three in a column, so the paste would cover C4:C6 and run into the
  // copied C5. C4 being still empty afterwards shows that the refusal came before the first write.
  EXPECT_THROW_MSG(Sheet->Range("C4")->PasteSpecial(am::xlPasteAll, am::xlPasteSpecialOperationNone,
                                                    false, true),
                   am::Error,
                   "Range.PasteSpecial: the copy area Sheet1!B5:D5 and the paste area Sheet1!C4 "
                   "overlap, which a transposed paste can't take");
  EXPECT_EQ(Sheet->Range("C4")->Formula(), "");
  other->Close(false);
}

} // namespace
} // namespace tabulon::spreadsheet::app
