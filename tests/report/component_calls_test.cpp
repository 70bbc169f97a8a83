// The calls the component makes on the spreadsheet object model, where the exact calls or
// a failure in the middle matter: switches restored in order, long values replaced in
// pieces, the main version, temporary names, the service instance and the pivot pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "report/service_instance.h"
#include "support/expect_throw.h"
#include "support/mock_object_model.h"
#include "tabulon/automation/constants.h"
#include "tabulon/automation/factory.h"
#include "tabulon/report/tabulon.h"
#include "tabulon/util/strings.h"

namespace tabulon {
namespace {

namespace mock = automation::mock;
using ::testing::_;
using ::testing::InSequence;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::Throw;

// An action that answers the object itself without keeping it alive (a mock that
// returned a strong reference to itself would never be destroyed and verified).
template <class T> auto ReturnSelf(const std::shared_ptr<T>& self) {
  // lock() makes a strong reference for each call, which is null once the object is gone.
  // InvokeWithoutArgs drops the call's arguments, so the one action fits Cells() as well as
  // Item(1, 1).
  return ::testing::InvokeWithoutArgs([weak = std::weak_ptr<T>(self)] { return weak.lock(); });
}

// Makes an empty folder that only its owner can enter. The process id in the name keeps parallel
// runs apart, and leftovers under the same name are removed first. The caller deletes the folder
// when done.
std::string PrivateTestFolder(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tabulon-report-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  return dir.string();
}

// Applications handed out by CreateOleObject while a test runs.
class MockBackend {
public:
  // Registers a factory and selects it, so that CreateOleObject hands out mocks. The factory
  // captures this, so the object must stay where it is until the destructor unregisters it.
  MockBackend() {
    automation::RegisterBackend("report-mock", [this] {
      auto app = std::make_shared<NiceMock<mock::MockApplication>>();
      auto books = std::make_shared<NiceMock<mock::MockWorkbooks>>();
      ON_CALL(*app, Workbooks()).WillByDefault(Return(books));
      ON_CALL(*app, Version()).WillByDefault(Return("16.0"));
      ON_CALL(*app, GetApplication()).WillByDefault(ReturnSelf(app));
      Created.push_back(app);
      CreatedBooks.push_back(books);
      return app;
    });
    automation::SetBackend("report-mock");
  }
  // The service instance is held outside any one component, so it is released here; a mock left
  // behind would reach the next test. The factory must go as well, since it points to this object.
  ~MockBackend() {
    report::ReleaseServiceInstance(nullptr);
    automation::SetBackend("");
    automation::UnregisterBackend("report-mock");
  }
  // Created and CreatedBooks match by index. The references held here outlast the component's own,
  // and they are dropped only after the destructor body, so a Quit() caused by the release there
  // still counts against a test's expectations.
  std::vector<std::shared_ptr<NiceMock<mock::MockApplication>>> Created;
  std::vector<std::shared_ptr<NiceMock<mock::MockWorkbooks>>> CreatedBooks;
};

// The number is what stands before the first point, so "16.0.1234" gives 16. Text without a point,
// or with no number before it, gives -1. That answer is cached like a valid one: Version() may be
// asked once for the two calls.
TEST(ComponentCalls, MainVersionIsCutBeforeThePointAndCached) {
  struct Case {
    const char* version;
    int expected;
  } cases[] = {{"14.0", 14}, {"16.0.1234", 16}, {"16", -1}, {"abc.1", -1}, {".5", -1}};
  for (const Case& c : cases) {
    TTabulon t;
    auto app = std::make_shared<NiceMock<mock::MockApplication>>();
    EXPECT_CALL(*app, Version()).Times(1).WillOnce(Return(c.version));
    t.Excel = app;
    EXPECT_EQ(t.GetExcelMainVer(), c.expected) << c.version;
    EXPECT_EQ(t.GetExcelMainVer(), c.expected) << "asked twice: " << c.version;
    t.Excel.reset();
  }
}

// Without an instance the answer is 0, and unlike -1 it is not kept, so an instance set later is
// still asked.
TEST(ComponentCalls, MainVersionWithoutInstanceIsAskedAgainLater) {
  TTabulon t;
  EXPECT_EQ(t.GetExcelMainVer(), 0);
  auto app = std::make_shared<NiceMock<mock::MockApplication>>();
  ON_CALL(*app, Version()).WillByDefault(Return("15.0"));
  t.Excel = app;
  EXPECT_EQ(t.GetExcelMainVer(), 15);
  t.Excel.reset();
}

// The name is "tabul_", the tick count and the random number, so 4242 and 17 give "tabul_424217".
// From main version 12 on the extension is .xlsx; an older version, an unreadable one or no
// instance at all gives .xls.
TEST(ComponentCalls, TemporaryNameHasItsFormAndTheVersionsExtension) {
  const std::string folder = PrivateTestFolder("tmpname");
  struct Case {
    const char* version; // nullptr: no instance
    const char* ext;
  } cases[] = {
      {nullptr, ".xls"}, {"x", ".xls"}, {"11.0", ".xls"}, {"12.0", ".xlsx"}, {"16.0", ".xlsx"}};
  for (const Case& c : cases) {
    TTabulon t;
    t.SetTemporaryPath(folder);
    t.SetTickSource([] { return 4242; });
    t.SetRandomSource([] { return 17u; });
    std::shared_ptr<NiceMock<mock::MockApplication>> app;
    if (c.version != nullptr) {
      app = std::make_shared<NiceMock<mock::MockApplication>>();
      ON_CALL(*app, Version()).WillByDefault(Return(c.version));
      t.Excel = app;
    }
    EXPECT_EQ(t.GetTmpFileName(), folder + "/tabul_424217" + c.ext);
    // Only a name is made; creating the file is left to the caller.
    EXPECT_FALSE(std::filesystem::exists(folder + "/tabul_424217" + c.ext));
    t.Excel.reset();
  }
  std::filesystem::remove_all(folder);
}

// The run reads each switch before turning it off, then fails at Worksheets(). The clean-up goes
// in reverse: the book is marked saved, then the alerts and last the screen updating get back the
// values that were read.
TEST(ComponentCalls, FailedRunMarksSavedThenRestoresAlertsThenScreenUpdating) {
  TTabulon t;
  auto app = std::make_shared<NiceMock<mock::MockApplication>>();
  auto book = std::make_shared<NiceMock<mock::MockWorkbook>>();
  {
    InSequence order;
    EXPECT_CALL(*app, ScreenUpdating()).WillOnce(Return(true));
    EXPECT_CALL(*app, SetScreenUpdating(false));
    // The alerts are already off before the run, so the restoring call must pass false again; a
    // clean-up that simply switched them on would fail here.
    EXPECT_CALL(*app, DisplayAlerts()).WillOnce(Return(false));
    EXPECT_CALL(*app, SetDisplayAlerts(false));
    EXPECT_CALL(*book, Worksheets())
        .WillOnce(Throw(automation::Error("Worksheets: the workbook is closed")));
    EXPECT_CALL(*book, SetSaved(true));
    EXPECT_CALL(*app, SetDisplayAlerts(false));
    EXPECT_CALL(*app, SetScreenUpdating(true));
  }
  t.Excel = app;
  t.WorkBookTmpl = book;
  EXPECT_THROW_MSG(t.xParse(), automation::Error, "Worksheets: the workbook is closed");
  t.Excel.reset();
  t.WorkBookTmpl.reset();
}

TEST(ComponentCalls, DriverWithoutWorkbookSaysSo) {
  TTabulon t;
  EXPECT_THROW_MSG(t.xParse(), Error,
                   "xParse: You must open Template first (by calling Parse or by calling "
                   "OpenTemplate+xParse or OpenBlankSheet)");
}

// Records the replace calls made on a range, whose one cell the search finds.
struct ReplaceRecorder {
  std::shared_ptr<NiceMock<mock::MockRange>> Range = std::make_shared<NiceMock<mock::MockRange>>();
  std::shared_ptr<NiceMock<mock::MockRange>> Cell = std::make_shared<NiceMock<mock::MockRange>>();
  // The searched text and its replacement for each call, in call order.
  std::vector<std::pair<std::string, std::string>> Calls;
  // Find answers a cell because a long value is cut up only when the search finds its tag. The
  // Replace action captures this, so a recorder must not be copied or moved. It also checks that
  // each call matches part of a cell, goes by rows and ignores letter case.
  ReplaceRecorder() {
    ON_CALL(*Range, Cells()).WillByDefault(ReturnSelf(Range));
    ON_CALL(*Range, Find(_, _, _, _, _, _, _)).WillByDefault(Return(Cell));
    ON_CALL(*Range, Replace(_, _, _, _, _))
        .WillByDefault([this](const std::string& what, const std::string& with,
                              std::optional<int> lookAt, std::optional<int> order,
                              std::optional<bool> matchCase) {
          EXPECT_EQ(lookAt, automation::xlPart);
          EXPECT_EQ(order, automation::xlByRows);
          EXPECT_EQ(matchCase, false);
          Calls.emplace_back(what, with);
          return true;
        });
  }
};

// A long value goes in as a chain: each piece but the last ends with a marker built from the tick
// count, and the next call replaces that marker with the next piece. 500 characters make pieces of
// 220, 220 and 60, so three calls, and no marker is left in the cell.
TEST(ComponentCalls, LongValuesGoInByPiecesOfTwoHundredTwenty) {
  TTabulon t;
  t.SetTickSource([] { return 99; });
  const std::string marker = "(xltmp99)";
  // "é" is two bytes: the pieces count characters, not bytes.
  std::string value;
  for (int i = 0; i < 500; ++i)
    value += (i % 2 == 0) ? "é" : "x";
  {
    ReplaceRecorder r;
    t.ReplaceInRange("<#LONG>", value, false, r.Range);
    ASSERT_EQ(r.Calls.size(), 3u);
    EXPECT_EQ(r.Calls[0].first, "<#LONG>");
    EXPECT_EQ(r.Calls[0].second, Utf8Copy(value, 1, 220) + marker);
    EXPECT_EQ(r.Calls[1].first, marker);
    EXPECT_EQ(r.Calls[1].second, Utf8Copy(value, 221, 220) + marker);
    EXPECT_EQ(r.Calls[2].first, marker);
    EXPECT_EQ(r.Calls[2].second, Utf8Copy(value, 441, 60));
  }
  {
    ReplaceRecorder r;
    // Exactly 220 characters still fit in one call, so no marker is added.
    t.ReplaceInRange("<#LONG>", Utf8Copy(value, 1, 220), false, r.Range);
    ASSERT_EQ(r.Calls.size(), 1u);
    EXPECT_EQ(r.Calls[0].second, Utf8Copy(value, 1, 220));
  }
  {
    ReplaceRecorder r;
    // With true as the third argument the value is not cut: all 500 characters go in one call.
    t.ReplaceInRange("<##LONG>", value, true, r.Range);
    ASSERT_EQ(r.Calls.size(), 1u);
    EXPECT_EQ(r.Calls[0].second, value);
  }
  {
    // A long value no cell asks for is not cut: a 4 MB value once took a copy of its rest
    // and a search of the sheet for each of its 220-character pieces.
    ReplaceRecorder r;
    ON_CALL(*r.Range, Find(_, _, _, _, _, _, _)).WillByDefault(Return(nullptr));
    t.ReplaceInRange("<#LONG>", value, false, r.Range);
    EXPECT_TRUE(r.Calls.empty());
  }
  {
    ReplaceRecorder r;
    // An empty value still makes its one call, which takes the tag out of the cell.
    t.ReplaceInRange("<#E>", "", false, r.Range);
    ASSERT_EQ(r.Calls.size(), 1u);
    EXPECT_EQ(r.Calls[0].second, "");
  }
}

TEST(ComponentCalls, RefusedReplaceIsSwallowed) {
  TTabulon t;
  auto range = std::make_shared<NiceMock<mock::MockRange>>();
  ON_CALL(*range, Cells()).WillByDefault(ReturnSelf(range));
  ON_CALL(*range, Replace(_, _, _, _, _))
      .WillByDefault(Throw(automation::Error("Replace: refused")));
  EXPECT_NO_THROW(t.ReplaceInRange("<#A>", std::string(600, 'v'), false, range));
}

// The first call asks the application for its separators and letter codes, and the second uses
// what was kept: each index may be asked once. The year code is repeated four times and the others
// twice, so J, M and T give "JJJJ-MM-TT".
TEST(ComponentCalls, RegionalFormatsAreReadOnceInTheReportDateForm) {
  TTabulon t;
  auto app = std::make_shared<NiceMock<mock::MockApplication>>();
  // The plain locale of the tests has no date form of its own: ISO, in the application's
  // codes.
  const std::pair<int, const char*> codes[] = {
      {automation::xlDateSeparator, "-"}, {automation::xlTimeSeparator, "."},
      {automation::xlYearCode, "J"},      {automation::xlMonthCode, "M"},
      {automation::xlDayCode, "T"},       {automation::xlHourCode, "h"},
      {automation::xlMinuteCode, "m"},    {automation::xlSecondCode, "s"}};
  for (const auto& [index, text] : codes) {
    EXPECT_CALL(*app, International(index)).Times(1).WillOnce(Return(Variant(text)));
  }
  t.Excel = app;
  t.ExcelInternationalGet();
  t.ExcelInternationalGet();
  EXPECT_EQ(t.ExcelDateFormat(), "JJJJ-MM-TT");
  EXPECT_EQ(t.ExcelTimeFormat(), "hh.mm.ss");
  t.Excel.reset();
}

// A failure halfway must not count as read: the second call starts over and succeeds.
TEST(ComponentCalls, RegionalFormatsAreAskedAgainAfterAFailure) {
  TTabulon t;
  auto app = std::make_shared<NiceMock<mock::MockApplication>>();
  // Google Mock tries the newest expectation first, so this general one must come before the one
  // for the date separator, or it would answer that index as well.
  EXPECT_CALL(*app, International(_)).WillRepeatedly(Return(Variant("x")));
  EXPECT_CALL(*app, International(automation::xlDateSeparator))
      .WillOnce(Throw(automation::Error("International: no such index")))
      .WillOnce(Return(Variant("/")));
  t.Excel = app;
  EXPECT_THROW(t.ExcelInternationalGet(), automation::Error);
  t.ExcelInternationalGet();
  // The application's separator is "/", yet the ISO form keeps its own "-"; only the letter codes
  // are taken over.
  EXPECT_EQ(t.ExcelDateFormat(), "xxxx-xx-xx");
  t.Excel.reset();
}

// A hidden instance is shared by later callers. Once it is visible, the next request leaves it
// running and starts another.
TEST(ServiceInstance, VisibleInstanceIsForgottenNotQuit) {
  MockBackend backend;
  TTabulon holder;
  auto first = report::AcquireServiceInstance(&holder);
  ASSERT_EQ(backend.Created.size(), 1u);
  EXPECT_EQ(report::ServiceInstanceHolder(), &holder);

  // Asked again while hidden: the same instance.
  EXPECT_EQ(report::AcquireServiceInstance(nullptr), first);
  EXPECT_EQ(backend.Created.size(), 1u);

  // The user has made it visible: a new hidden one, and the old one is not quit.
  EXPECT_CALL(*backend.Created[0], Quit()).Times(0);
  ON_CALL(*backend.Created[0], Visible()).WillByDefault(Return(true));
  auto second = report::AcquireServiceInstance(nullptr);
  ASSERT_EQ(backend.Created.size(), 2u);
  EXPECT_NE(second, first);
  // The new instance belongs to the caller that asked for it, here nobody, and no longer to the
  // first holder.
  EXPECT_EQ(report::ServiceInstanceHolder(), nullptr);
}

// Quit() is called only for a hidden application with no open workbooks. In the other two cases it
// keeps running, but the service forgets it just the same, so nothing is present afterwards.
TEST(ServiceInstance, ReleaseQuitsOnlyAHiddenInstanceWithoutWorkbooks) {
  struct Case {
    bool visible;
    int workbooks;
    int quits;
  } cases[] = {{false, 0, 1}, {false, 2, 0}, {true, 0, 0}};
  for (const Case& c : cases) {
    MockBackend backend;
    TTabulon holder;
    TTabulon other;
    report::AcquireServiceInstance(&holder);
    ASSERT_EQ(backend.Created.size(), 1u);
    ON_CALL(*backend.Created[0], Visible()).WillByDefault(Return(c.visible));
    ON_CALL(*backend.CreatedBooks[0], Count()).WillByDefault(Return(c.workbooks));
    // The count is checked when the backend drops its mocks at the end of each pass, so a second
    // Quit() during the clean-up would fail too.
    EXPECT_CALL(*backend.Created[0], Quit()).Times(c.quits);

    report::ReleaseServiceInstance(&other); // not the holder: nothing happens
    EXPECT_TRUE(report::ServiceInstancePresent());
    holder.SetKeepServiceExcelInstanceInMemory(true); // any value releases
    EXPECT_FALSE(report::ServiceInstancePresent());
    EXPECT_EQ(report::ServiceInstance(), nullptr);
  }
}

// The embedded application answers Visible with an error once quit (see
// ServiceInstanceEmbedded.QuitInstanceIsReplaced for the real one).
TEST(ServiceInstance, GoneInstanceIsReplaced) {
  MockBackend backend;
  report::AcquireServiceInstance(nullptr);
  ON_CALL(*backend.Created[0], Visible())
      .WillByDefault(Throw(automation::Error("Application.Visible: the application has quit")));
  // An error from Visible is taken as the sign that the application has quit. The next request
  // then starts a new one and does not pass the error on.
  EXPECT_TRUE(report::ServiceInstanceGone(backend.Created[0]));
  auto next = report::AcquireServiceInstance(nullptr);
  EXPECT_EQ(backend.Created.size(), 2u);
  EXPECT_EQ(next, backend.Created[1]);
}

// When the service instance is kept, opening a blank sheet creates two applications: first the
// service instance, then the component's own. Otherwise only the component's own is created.
TEST(ServiceInstance, OpeningStartsOneOnlyWhenKept) {
  for (const bool keep : {true, false}) {
    MockBackend backend;
    TTabulon t;
    t.SetKeepServiceExcelInstanceInMemory(keep);
    auto book = std::make_shared<NiceMock<mock::MockWorkbook>>();
    auto sheets = std::make_shared<NiceMock<mock::MockWorksheets>>();
    auto sheet = std::make_shared<NiceMock<mock::MockWorksheet>>();
    auto cells = std::make_shared<NiceMock<mock::MockRange>>();
    // Opening a blank sheet reaches cell (1, 1) of the first sheet, so each step on the way there
    // needs a mock to answer it.
    ON_CALL(*book, Worksheets()).WillByDefault(Return(sheets));
    ON_CALL(*sheets, Item(1)).WillByDefault(Return(sheet));
    ON_CALL(*sheet, Cells()).WillByDefault(Return(cells));
    ON_CALL(*cells, Item(1, 1)).WillByDefault(ReturnSelf(cells));
    // The first application created is the service instance when it is kept.
    automation::RegisterBackend("report-mock-books", [&backend, book] {
      auto app = std::make_shared<NiceMock<mock::MockApplication>>();
      auto books = std::make_shared<NiceMock<mock::MockWorkbooks>>();
      ON_CALL(*app, Workbooks()).WillByDefault(Return(books));
      ON_CALL(*books, Add(_)).WillByDefault(Return(book));
      ON_CALL(*app, Version()).WillByDefault(Return("16.0"));
      ON_CALL(*app, GetApplication()).WillByDefault(ReturnSelf(app));
      // The applications go into the same lists as those of the default factory, so the counts
      // below cover them.
      backend.Created.push_back(app);
      backend.CreatedBooks.push_back(books);
      return app;
    });
    automation::SetBackend("report-mock-books");
    t.OpenBlankSheet();
    EXPECT_EQ(backend.Created.size(), keep ? 2u : 1u) << keep;
    EXPECT_EQ(report::ServiceInstancePresent(), keep);
    EXPECT_EQ(t.Excel, backend.Created.back());
    t.Reset();
    // The factory refers to the local backend, so it must be gone before the backend is destroyed
    // at the end of the pass.
    automation::UnregisterBackend("report-mock-books");
  }
}

// A workbook of one sheet that the driver sees as empty, with pivot tables.
struct PivotWorkbook {
  std::shared_ptr<NiceMock<mock::MockApplication>> App =
      std::make_shared<NiceMock<mock::MockApplication>>();
  std::shared_ptr<NiceMock<mock::MockWorkbook>> Book =
      std::make_shared<NiceMock<mock::MockWorkbook>>();
  std::shared_ptr<NiceMock<mock::MockWorksheets>> Sheets =
      std::make_shared<NiceMock<mock::MockWorksheets>>();
  std::shared_ptr<NiceMock<mock::MockWorksheet>> Sheet =
      std::make_shared<NiceMock<mock::MockWorksheet>>();
  std::shared_ptr<NiceMock<mock::MockRange>> Cells = std::make_shared<NiceMock<mock::MockRange>>();
  std::shared_ptr<NiceMock<mock::MockPivotTables>> Tables =
      std::make_shared<NiceMock<mock::MockPivotTables>>();
  std::shared_ptr<NiceMock<mock::MockPivotTable>> Table =
      std::make_shared<NiceMock<mock::MockPivotTable>>();
  std::shared_ptr<NiceMock<mock::MockPivotFields>> Fields =
      std::make_shared<NiceMock<mock::MockPivotFields>>();
  // One item for each name given to the constructor, at the same index, even for a field that
  // reports no items.
  std::vector<std::shared_ptr<NiceMock<mock::MockPivotItem>>> FirstItems;

  // Builds one sheet with one pivot table and one pivot field for each name, which becomes the
  // name of the field's first item. A null name makes a field without items.
  explicit PivotWorkbook(const std::vector<const char*>& firstItemNames) {
    ON_CALL(*Book, Worksheets()).WillByDefault(Return(Sheets));
    ON_CALL(*Sheets, Count()).WillByDefault(Return(1));
    ON_CALL(*Sheets, Item(1)).WillByDefault(Return(Sheet));
    ON_CALL(*Sheet, Cells()).WillByDefault(Return(Cells));
    ON_CALL(*Cells, SpecialCells(automation::xlCellTypeLastCell, _))
        .WillByDefault(ReturnSelf(Cells));
    ON_CALL(*Cells, Item(1, 1)).WillByDefault(ReturnSelf(Cells));
    // The last used cell is the sheet itself answering as row 1, column 1, which the driver takes
    // for an empty sheet.
    ON_CALL(*Cells, Column()).WillByDefault(Return(1));
    ON_CALL(*Cells, Row()).WillByDefault(Return(1));
    ON_CALL(*Sheet, PivotTables()).WillByDefault(Return(Tables));
    ON_CALL(*Tables, Count()).WillByDefault(Return(1));
    ON_CALL(*Tables, Item(1)).WillByDefault(Return(Table));
    ON_CALL(*Table, PivotFields()).WillByDefault(Return(Fields));
    ON_CALL(*Fields, Count()).WillByDefault(Return(static_cast<int>(firstItemNames.size())));
    for (std::size_t i = 0; i < firstItemNames.size(); ++i) {
      auto field = std::make_shared<NiceMock<mock::MockPivotField>>();
      auto items = std::make_shared<NiceMock<mock::MockPivotItems>>();
      auto item = std::make_shared<NiceMock<mock::MockPivotItem>>();
      // The object model counts from 1, so name 0 belongs to field 1.
      ON_CALL(*Fields, Item(static_cast<int>(i) + 1)).WillByDefault(Return(field));
      ON_CALL(*field, PivotItems()).WillByDefault(Return(items));
      ON_CALL(*items, Count()).WillByDefault(Return(firstItemNames[i] ? 1 : 0));
      ON_CALL(*items, Item(1)).WillByDefault(Return(item));
      // A null name must not reach the string that Name() returns, since building a std::string
      // from a null pointer is undefined.
      ON_CALL(*item, Name()).WillByDefault(Return(firstItemNames[i] ? firstItemNames[i] : ""));
      FirstItems.push_back(item);
    }
  }
};

// A first item is deleted when its name contains "<#table:" in any letter case and at any place,
// as in "x <#TABLE:orders y". "<#tablex" lacks the colon and stays, and the field without items is
// passed over.
TEST(ComponentCalls, PivotPassRefreshesAndDropsTableTagItems) {
  PivotWorkbook wb({"<#table:ORDERS", "Berlin", "x <#TABLE:orders y", nullptr, "<#tablex"});
  EXPECT_CALL(*wb.Table, RefreshTable()).Times(1);
  const int deletes[] = {1, 0, 1, 0, 0};
  for (std::size_t i = 0; i < wb.FirstItems.size(); ++i) {
    EXPECT_CALL(*wb.FirstItems[i], Delete()).Times(deletes[i]);
  }
  EXPECT_CALL(*wb.Book, SetSaved(true)).Times(1); // SavePrompt false, and the sheet is empty
  TTabulon t;
  t.Excel = wb.App;
  t.WorkBookTmpl = wb.Book;
  t.xParse();
  t.Excel.reset();
  t.WorkBookTmpl.reset();
}

// A run that fails leaves nothing to save, SavePrompt or not: closing asks nothing.
TEST(ComponentCalls, FailedRunIsMarkedSavedDespiteSavePrompt) {
  PivotWorkbook wb({"<#table:ORDERS"});
  EXPECT_CALL(*wb.Table, RefreshTable())
      .WillOnce(::testing::Throw(automation::Error("PivotTable.RefreshTable: no source")));
  // After a run that succeeds, SavePrompt leads to SetSaved(false); a failed run must not take
  // that path.
  EXPECT_CALL(*wb.Book, SetSaved(false)).Times(0);
  EXPECT_CALL(*wb.Book, SetSaved(true)).Times(::testing::AtLeast(1));
  TTabulon t;
  t.SetSavePrompt(true);
  t.Excel = wb.App;
  t.WorkBookTmpl = wb.Book;
  EXPECT_THROW(t.xParse(), automation::Error);
  t.Excel.reset();
  t.WorkBookTmpl.reset();
}

// With a limit of zero sheets the run still completes: the pivot table is not refreshed, but the
// first sheet is activated and SavePrompt marks the book as unsaved.
TEST(ComponentCalls, NoSheetAndNoPivotWhenMaxSheetsIsZero) {
  PivotWorkbook wb({"<#table:ORDERS"});
  EXPECT_CALL(*wb.Table, RefreshTable()).Times(0);
  EXPECT_CALL(*wb.Sheet, Activate()).Times(1); // sheet 1 is activated at the end only
  EXPECT_CALL(*wb.Book, SetSaved(false)).Times(1);
  TTabulon t;
  t.SetMaxSheets(0);
  t.SetSavePrompt(true);
  t.Excel = wb.App;
  t.WorkBookTmpl = wb.Book;
  t.xParse();
  t.Excel.reset();
  t.WorkBookTmpl.reset();
}

} // namespace
} // namespace tabulon
