// The report engine's kind of work, driven through the object-model interface and the
// factory alone: nothing of the embedded spreadsheet is included here.
#include <gtest/gtest.h>

#include "tabulon/automation/automation.h"

namespace tabulon::automation {
namespace {

// The result is null when the object is of another class. App->Selection() hands back a plain
// object pointer, so a caller must already know what is selected or check the result before using
// it.
template <class T> std::shared_ptr<T> As(const ObjectPtr& object) {
  return std::dynamic_pointer_cast<T>(object);
}

// Only the interface's own Error is turned into text; any other exception passes through and fails
// the test. A call that succeeds gives "no error", so a missing refusal shows up as a plain string
// mismatch.
std::string MessageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

// Every test gets a fresh application with one workbook, "Book1", holding one sheet. The sheet is
// activated because Range.Select refuses a sheet that is not the active one, and the tests work
// through the selection.
class EngineWork : public ::testing::Test {
protected:
  void SetUp() override {
    App = CreateOleObject("Excel.Application");
    Book = App->Workbooks()->Add();
    Sheet = Book->Worksheets()->Item(1);
    Sheet->Activate();
  }
  // Rows and columns count from 1, so Cell(4, 2) is the same cell as At("B4").
  RangePtr Cell(int row, int col) { return Sheet->Cells()->Item(row, col); }
  RangePtr At(const std::string& address) { return Sheet->Range(address); }

  ApplicationPtr App;
  WorkbookPtr Book;
  WorksheetPtr Sheet;
};

TEST_F(EngineWork, FindsReplacesMovesFillsAndFormats) {
  At("A1")->SetValue("Dear <#NAME>");
  At("A3")->SetValue("<#table:ORDERS>");
  At("A4")->SetValue("NO");
  At("B4")->SetValue("12.5");
  // A value that starts with "=" is entered as a formula, as typing it would do; the same cell is
  // later read back through Formula().
  At("C4")->SetValue("=B4*2");
  At("B4")->SetNumberFormat("#,##0.00");
  At("A6")->SetValue("Total");
  At("B6")->SetFormula("=SUM(B4:B5)");
  At("E6")->SetValue("=B6");

  // The last cell and the search range one row and one column beyond it.
  const RangePtr last = Sheet->Cells()->SpecialCells(xlCellTypeLastCell);
  // E6 alone sets both numbers: it lies in the lowest used row and the rightmost used column. The
  // search area built from them is A1:F7.
  EXPECT_EQ(last->Row(), 6);
  EXPECT_EQ(last->Column(), 5);
  const RangePtr area = Sheet->Range(Cell(1, 1), Cell(last->Row() + 1, last->Column() + 1));
  area->Select();
  // The tag is found despite its lower case because the last argument turns case matching off, and
  // inside "Dear <#NAME>" because of xlPart. A search without a hit gives a null range and does
  // not raise.
  const RangePtr found =
      area->Find("<#name>", nullptr, xlFormulas, xlPart, xlByRows, xlNext, false);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Address(), "$A$1");
  EXPECT_FALSE(area->Find("<#nothing>", nullptr, xlFormulas, xlPart, xlByRows, xlNext, false));

  EXPECT_TRUE(Sheet->Cells()->Replace("<#NAME>", "Smith", xlPart, xlByRows, false));
  EXPECT_EQ(At("A1")->Text(), "Dear Smith");

  // The tag row goes, the cells below move up within the table's columns.
  Sheet->Range(Cell(3, 1), Cell(3, 3))->Delete(xlShiftUp);
  EXPECT_EQ(At("A3")->Text(), "NO");
  // The sum moved from B6 to B5 and its range B4:B5 moved up with it, so both the formula's place
  // and its references must follow the deletion.
  EXPECT_EQ(At("B5")->Formula(), "=SUM(B3:B4)");
  EXPECT_EQ(At("C3")->Formula(), "=B3*2");
  EXPECT_EQ(At("E6")->Formula(), "=B5"); // outside the columns, following the moved cell

  // Room for more records: the block below moves down through a scratch block.
  Sheet->Range(Cell(4, 1), Cell(5, 3))->Copy(Sheet->Range(Cell(7, 7), Cell(8, 9)));
  // Each copy shifts relative references by the distance copied. SUM(B3:B4) in B5 becomes
  // SUM(H6:H7) in H8, then SUM(B5:B6) in B7, two rows below where it began. The source is cleared
  // after each copy because Copy leaves it in place.
  Sheet->Range(Cell(4, 1), Cell(5, 3))->Clear();
  Sheet->Range(Cell(7, 7), Cell(8, 9))->Copy(Sheet->Range(Cell(6, 1), Cell(7, 3)));
  Sheet->Range(Cell(7, 7), Cell(8, 9))->Clear();
  EXPECT_EQ(At("B7")->Formula(), "=SUM(B5:B6)");

  // Fill the formula down the data rows and copy the template row's format.
  At("B4")->SetValue(7);
  // The value is large enough to need a thousands separator, so the pasted format can be told from
  // General: B5 then shows "1,000.00" while C5, which gets no format, shows "2000".
  At("B5")->SetValue(1000);
  At("C3")->Select();
  As<Range>(App->Selection())->AutoFill(Sheet->Range(Cell(3, 3), Cell(5, 3)), xlFillCopy);
  EXPECT_EQ(At("C5")->Formula(), "=B5*2");
  At("B3")->Select();
  // Copy without a destination keeps the range as the copy area and turns copy mode on, which the
  // PasteSpecial below relies on. Only formats are pasted, so the 7 and the 1000 stay.
  As<Range>(App->Selection())->Copy();
  EXPECT_TRUE(App->CutCopyMode());
  Sheet->Range(Cell(3, 2), Cell(5, 2))
      ->PasteSpecial(xlPasteFormats, xlPasteSpecialOperationNone, false, false);
  App->SetCutCopyMode(false);
  EXPECT_FALSE(App->CutCopyMode());
  EXPECT_EQ(At("B5")->Text(), "1,000.00");
  EXPECT_EQ(At("C5")->Text(), "2000");
  // The copy detour shifted the sum along with the block, as the application does.
  EXPECT_EQ(At("B7")->Text(), "1000");
  // The last cell is E7, with its row from the moved totals and its column from E6. Had the
  // scratch block G7:I8 kept any content, the answer would lie further out.
  Sheet->UsedRange();
  EXPECT_EQ(Sheet->Cells()->SpecialCells(xlCellTypeLastCell)->Address(), "$E$7");
}

TEST_F(EngineWork, ReadsThePoolTextBoxAndPlacesPanes) {
  const ShapePtr box = Sheet->Shapes()->AddTextbox(msoTextOrientationHorizontal, 10, 10, 200, 80);
  box->SetName("DataPool");
  box->Characters()->SetText("<DS:Q>select 1</DS> Grüße");
  ShapePtr pool;
  // Shapes are numbered from 1 and are looked up here by comparing names. The loop runs to the
  // end, so with duplicate names the last one would win.
  for (int i = 1; i <= Sheet->Shapes()->Count(); ++i) {
    if (Sheet->Shapes()->Item(i)->Name() == "DataPool") {
      pool = Sheet->Shapes()->Item(i);
    }
  }
  ASSERT_TRUE(pool);
  pool->Select();
  const ShapePtr selected = As<Shape>(App->Selection());
  ASSERT_TRUE(selected);
  // Characters are counted, not UTF-8 bytes: the tag takes 6 + 8 + 5 = 19 and " Grüße" takes 6.
  // Counted in bytes the text would be 27 long.
  EXPECT_EQ(selected->Characters()->Count(), 25);
  EXPECT_EQ(selected->Characters(1, 19)->Text(), "<DS:Q>select 1</DS>");
  // Start positions count from 1, and a length beyond the end is cut off: 200 asked from position
  // 20 gives the 6 characters left.
  EXPECT_EQ(selected->Characters(20, 200)->Text(), " Grüße");
  pool->Delete();
  EXPECT_EQ(Sheet->Shapes()->Count(), 0);

  // Freezing splits above and to the left of the selected cell, so the selection must come first;
  // C3 leaves 2 rows and 2 columns frozen.
  Cell(3, 3)->Select();
  App->ActiveWindow()->SetFreezePanes(true);
  EXPECT_EQ(App->ActiveWindow()->SplitRow(), 2);
  EXPECT_EQ(App->ActiveWindow()->SplitColumn(), 2);
  App->ActiveWindow()->SetWindowState(xlMaximized);
  EXPECT_EQ(App->ActiveWindow()->WindowState(), xlMaximized);
}

TEST_F(EngineWork, AnswersTheApplicationQuestions) {
  EXPECT_EQ(App->Version(), "16.0");
  std::string codes;
  for (int i = xlYearCode; i <= xlSecondCode; ++i) {
    codes += App->International(i).GetText();
  }
  EXPECT_EQ(codes, "ymdhms");
  EXPECT_EQ(App->Workbooks()->Count(), 1);
  std::vector<Variant> seen;
  // The macro stores its arguments in a local captured by reference, so it must not run after this
  // test body ends. Running it as "REFRESH" shows that case does not matter in macro names.
  App->RegisterMacro("Refresh", [&](const std::vector<Variant>& args) {
    seen = args;
    return Variant(1);
  });
  EXPECT_EQ(App->Run("REFRESH", {Variant("x")}), Variant(1));
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(MessageOf([&] { App->Run("Missing"); }),
            "Cannot run the macro 'Missing'. The macro may not be available in this workbook or "
            "all macros may be disabled.");
  Cell(2, 2)->SetValue("7");
  Cell(2, 2)->SetRowHeight(30);
  // Positions add up the sizes before the cell: row 1 at 15 points plus row 2 at 30 gives 45, and
  // two columns of 48 give 96.
  EXPECT_DOUBLE_EQ(Cell(3, 1)->Top(), 45.0);
  EXPECT_DOUBLE_EQ(Cell(1, 3)->Left(), 96.0);
  // Returning to the standard height drops the 30 set above, so the later 30 can only come from
  // AutoFit counting two lines of 15.
  Cell(2, 2)->EntireRow()->SetUseStandardHeight(true);
  EXPECT_DOUBLE_EQ(Cell(2, 2)->RowHeight(), 15.0);
  Cell(2, 2)->SetValue("two\nlines");
  Cell(2, 2)->EntireRow()->AutoFit();
  EXPECT_DOUBLE_EQ(Cell(2, 2)->RowHeight(), 30.0);
  Book->SetSaved(true);
  Book->Close(false);
  EXPECT_EQ(App->Workbooks()->Count(), 0);
  App->Quit();
}

// A fitted row is as high as the most lines a cell shows: its text's own, those a number
// format's literals add, a formula's text result's; one line for the rest.
TEST_F(EngineWork, AutoFitCountsTheLinesEachCellShows) {
  struct TCase {
    const char* Formula;
    const char* Format;
    double Height;
  };
  // Heights are multiples of the 15 point line. The leading apostrophe marks an entry as text.
  // Under the last format 3 shows as "3", an empty line and "x", which makes three lines and 45
  // points.
  const TCase cases[] = {
      {"plain", "General", 15.0},
      {"two\nlines", "General", 30.0},
      {"'one\ntwo\nthree", "General", 45.0},
      {"12.5", "General", 15.0},
      {"12.5", "0.0\"\n\"\"kg\"", 30.0},
      {"text", "@\"\n\"\"end\"", 30.0},
      {"TRUE", "General", 15.0},
      {"=\"a\"&CHAR(10)&\"b\"", "General", 30.0},
      {"=1+2", "General", 15.0},
      {"=1+2", "0\"\n\"\"\n\"\"x\"", 45.0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Formula) + " under " + c.Format);
    // The same cell serves all cases, so the fit must also shrink a row: the plain 12.5 has to
    // bring it from 45 back to 15.
    Cell(4, 3)->SetNumberFormat(c.Format);
    Cell(4, 3)->SetFormula(Variant(c.Formula));
    Cell(4, 3)->EntireRow()->AutoFit();
    EXPECT_DOUBLE_EQ(Cell(4, 3)->RowHeight(), c.Height);
  }
}

TEST_F(EngineWork, RefusedCallsSayWhatAndWhere) {
  EXPECT_EQ(MessageOf([&] { Book->Worksheets()->Item(3); }),
            "Worksheets.Item: workbook \"Book1\" has no sheet 3 (it has 1)");
  // Only the start of the message is compared, namely the sheet and cell; the parser's own wording
  // is left open.
  EXPECT_EQ(MessageOf([&] { At("A1")->SetFormula("=SUM(1"); }).rfind("Sheet1!A1: ", 0), 0u);
  EXPECT_EQ(MessageOf([&] { At("A1")->SetRowHeight(500); }),
            "Range.RowHeight: 500 is not between 0 and 409 points (Sheet1!A1)");
  EXPECT_EQ(MessageOf([&] { At("A1")->SpecialCells(4); }),
            "Range.SpecialCells: cell type 4 is not supported (Sheet1!A1)");
  EXPECT_EQ(MessageOf([&] { Sheet->Range(Cell(1, 1), Cell(1, 2))->Copy(At("D1:D3")); }),
            "Range.Copy: the copy area Sheet1!A1:B1 and the paste area Sheet1!D1:D3 are not the "
            "same size and shape");
  EXPECT_EQ(MessageOf([&] { At("B2")->PasteSpecial(xlPasteFormats); }),
            "Range.PasteSpecial: nothing has been copied (Sheet1!B2)");
  EXPECT_EQ(
      MessageOf([&] { Sheet->Shapes()->AddPicture("/nonexistent.png", 0, -1, 0, 0, 100, 100); }),
      "Shapes.AddPicture: cannot open \"/nonexistent.png\"");
  EXPECT_NE(MessageOf([&] {
              App->Workbooks()->Open("/nonexistent/report.xlsx");
            }).find("/nonexistent/report.xlsx"),
            std::string::npos);
  // The failed Open must not leave a workbook behind in the collection.
  EXPECT_EQ(App->Workbooks()->Count(), 1);
  // Adding a workbook makes it the active one, which is why selecting on Sheet1 of Book1 is now
  // refused.
  const WorkbookPtr second = App->Workbooks()->Add();
  EXPECT_EQ(MessageOf([&] { At("A1")->Select(); }),
            "Range.Select: the sheet \"Sheet1\" of \"Book1\" is not the active sheet");
  second->Close();
  Book->Close();
  // The refusal comes from Range() inside At, before Value() is reached, so the message names
  // Worksheet.Range. The sheet pointer itself outlives its closed workbook.
  EXPECT_EQ(MessageOf([&] { At("A1")->Value(); }),
            "Worksheet.Range: the workbook \"Book1\" is closed");
}

// A workbook added to one application must not appear in the other, so no collection is shared
// between two created objects.
TEST(Factory, GivesIndependentEmbeddedApplications) {
  EXPECT_EQ(CurrentBackend(), "embedded");
  const ApplicationPtr a = CreateOleObject("Excel.Application");
  const ApplicationPtr b = CreateOleObject("Excel.Application");
  a->Workbooks()->Add();
  EXPECT_EQ(a->Workbooks()->Count(), 1);
  EXPECT_EQ(b->Workbooks()->Count(), 0);
}

} // namespace
} // namespace tabulon::automation

namespace tabulon::automation {
namespace {

// A quit application answers nothing any more, so that no one hands it out again as if
// it were alive; quitting twice is harmless.
TEST(QuitApplication, EveryMemberRaises) {
  const ApplicationPtr app = CreateOleObject("Excel.Application");
  app->Workbooks()->Add();
  app->Quit();
  // Reading and setting a property appear as separate calls under one name, because the message
  // names the property and not the accessor. A member added to the application needs its own entry
  // here.
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"Application.Visible", [&] { (void)app->Visible(); }},
      {"Application.Visible", [&] { app->SetVisible(false); }},
      {"Application.ScreenUpdating", [&] { (void)app->ScreenUpdating(); }},
      {"Application.ScreenUpdating", [&] { app->SetScreenUpdating(true); }},
      {"Application.DisplayAlerts", [&] { (void)app->DisplayAlerts(); }},
      {"Application.DisplayAlerts", [&] { app->SetDisplayAlerts(true); }},
      {"Application.Version", [&] { (void)app->Version(); }},
      {"Application.International", [&] { (void)app->International(1); }},
      {"Application.DefaultFilePath", [&] { (void)app->DefaultFilePath(); }},
      {"Application.DefaultFilePath", [&] { app->SetDefaultFilePath("/tmp"); }},
      {"Application.Workbooks", [&] { (void)app->Workbooks(); }},
      {"Application.ActiveWorkbook", [&] { (void)app->ActiveWorkbook(); }},
      {"Application.ActiveSheet", [&] { (void)app->ActiveSheet(); }},
      {"Application.Selection", [&] { (void)app->Selection(); }},
      {"Application.CutCopyMode", [&] { (void)app->CutCopyMode(); }},
      {"Application.CutCopyMode", [&] { app->SetCutCopyMode(false); }},
      {"Application.Run", [&] { (void)app->Run("M"); }},
      {"Application.ActiveWindow", [&] { (void)app->ActiveWindow(); }},
      {"Application.WindowState", [&] { (void)app->WindowState(); }},
      {"Application.WindowState", [&] { app->SetWindowState(xlNormal); }},
      {"Application.RegisterMacro", [&] { app->RegisterMacro("M", nullptr); }},
  };
  // ADD_FAILURE records a member that still answers and lets the loop go on, so one run lists all
  // of them.
  for (const auto& [member, call] : calls) {
    try {
      call();
      ADD_FAILURE() << member << " answered after Quit";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), std::string(member) + ": the application has quit");
    }
  }
  // No catch surrounds this second Quit, so an exception from it would fail the test.
  app->Quit();
}

} // namespace
} // namespace tabulon::automation
