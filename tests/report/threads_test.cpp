// Independent reports filled in threads of one process at once: each thread has its own
// component, datasets and spreadsheet instance, and its report must be the report one
// thread alone makes. Run under ThreadSanitizer (TABULON_SANITIZE=thread) this is the test
// of the library's shared state.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "report/report_test_support.h"
#include "support/report_dump.h"
#include "tabulon/automation/constants.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/report/query_source.h"
#include "tabulon/report/report_checks.h"
#include "tabulon/report/tabulon.h"
#include "tabulon/report/temp_files.h"
#include "template/dataset_sheet.h"

namespace tabulon {
namespace {

using testing::ScratchFolder;

constexpr int Threads = 8;

// The customers' regions, which the template's own query reads.
std::string MakeDatabase(const ScratchFolder& folder) {
  const std::string path = folder.File("shop.sqlite");
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string sql = "CREATE TABLE regions (customer INTEGER, region TEXT);";
  for (int i = 0; i < Threads; ++i)
    sql += "INSERT INTO regions VALUES (" + std::to_string(i) + ", 'region " +
           std::to_string(i % 3) + "');";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  return path;
}

// An invoice: custom values, a table of lines with a formula column, sums and a count, a
// conditional block, frozen panes and a query of the template's own.
std::string MakeTemplate(const ScratchFolder& folder) {
  const std::string path = folder.File("invoice.xlsx");
  auto app = automation::CreateOleObject("Excel.Application");
  auto book = app->Workbooks()->Add();
  auto sheet = book->ActiveSheet();
  auto set = [&](const char* at, const std::string& text) {
    sheet->Range(at)->SetValue(Variant(text));
  };
  set("A1", "Invoice <#NO> for <#CUSTOMER>");
  set("A2", "<#SPLIT>Item");
  set("B2", "Quantity");
  set("C2", "Price");
  set("A3", "<#table:LINES>");
  set("A4", "ITEM");
  set("B4", "QTY");
  set("C4", "PRICE");
  sheet->Range("D4")->SetFormula("=B4*C4");
  sheet->Range("C4")->SetNumberFormat("#,##0.00");
  set("A6", "%IF <#VIP>");
  set("A7", "Thank you, valued customer");
  set("A8", "%ELSE");
  set("A9", "Thank you");
  set("A10", "%ENDIF");
  set("A11", "Lines: COUNT(<#LINES.*>) Total quantity: SUM(<#LINES.QTY>)");
  set("A12", "Region <#REGION.REGION>");
  testing::AddTextBox(sheet, "DATAPOOL",
                      "<DS:REGION>SELECT region AS REGION FROM regions WHERE customer = "
                      "<#CUSTNO></DS>");
  book->SaveAs(path, automation::xlOpenXMLWorkbook, "", "", false, false, automation::xlNoChange,
               automation::xlLocalSessionChanges, false);
  book->Close(false);
  app->Quit();
  return path;
}

std::unique_ptr<MemoryDataset> MakeLines(int customer, int count) {
  auto lines = std::make_unique<MemoryDataset>();
  lines->AddField("ITEM", ftString, 40);
  lines->AddField("QTY", ftInteger);
  lines->AddField("PRICE", ftFloat);
  lines->Open();
  for (int i = 0; i < count; ++i)
    lines->AppendRecord({"item " + std::to_string(customer) + "-" + std::to_string(i),
                         (i * 7 + customer) % 13, 0.25 * (i % 40) + customer});
  lines->First();
  return lines;
}

struct Filled {
  std::string Dump;
  std::vector<std::string> Unmatched;
  std::string Error;
};

// One report as a host fills it, start to end, saved as .xlsx; the dump of the filled
// workbook and the values that matched no tag.
Filled FillOne(const std::string& templ, const std::string& db, const std::string& output,
               int customer, int lines, std::latch* start = nullptr,
               const std::string& temporary = std::string()) {
  Filled result;
  try {
    auto data = MakeLines(customer, lines);
    std::unique_ptr<TKdQuerySource> queries = OpenQuerySource(db, {});
    TTabulon report;
    report.SetFilename(templ);
    if (!temporary.empty())
      report.SetTemporaryPath(temporary);
    const std::vector<std::string> values = {"NO=" + std::to_string(1000 + customer),
                                             "CUSTOMER=Customer " + std::to_string(customer),
                                             std::string("VIP=") + (customer % 2 ? "1" : "0"),
                                             "CUSTNO=" + std::to_string(customer), "UNUSED=x"};
    for (const std::string& line : values)
      report.CustTagValues().Add(line);
    TKdDSItem& item = report.DataSetList().Add();
    item.SetDSName("LINES");
    item.SetDataset(data.get());
    report.OnNeedSQL = [&](TTabulon&, const std::string& sql, Dataset*& result, bool) {
      result = &queries->Query(sql);
    };
    // The threads open their templates at one moment, where they share the most.
    if (start != nullptr)
      start->arrive_and_wait();
    report.OpenTemplate();
    result.Unmatched = UnmatchedValues(report, values);
    report.xParse();
    result.Dump = testing::DumpWorkbook(report.Excel, report.WorkBookTmpl);
    report.WorkBookTmpl->SaveAs(output, automation::xlOpenXMLWorkbook, "", "", false, false,
                                automation::xlNoChange, automation::xlLocalSessionChanges, false);
    report.Reset();
  } catch (const std::exception& e) {
    result.Error = e.what();
  }
  return result;
}

// Fills one report per thread, `threads` at once, then each alone; compares them.
void CompareWithOneThread(int threads, int lines) {
  ScratchFolder folder("threads");
  const std::string templ = MakeTemplate(folder);
  const std::string db = MakeDatabase(folder);

  // The threads go first, so that they also meet the process's first start of the
  // shared service instance.
  std::vector<Filled> together(static_cast<std::size_t>(threads));
  std::vector<std::thread> running;
  std::latch start(threads);
  for (int i = 0; i < threads; ++i) {
    running.emplace_back([&, i] {
      together[static_cast<std::size_t>(i)] = FillOne(
          templ, db, folder.File("together" + std::to_string(i) + ".xlsx"), i, lines, &start);
    });
  }
  for (std::thread& t : running)
    t.join();

  std::vector<Filled> alone;
  for (int i = 0; i < threads; ++i)
    alone.push_back(
        FillOne(templ, db, folder.File("alone" + std::to_string(i) + ".xlsx"), i, lines));

  for (int i = 0; i < threads; ++i) {
    SCOPED_TRACE("report " + std::to_string(i));
    const Filled& one = alone[static_cast<std::size_t>(i)];
    const Filled& many = together[static_cast<std::size_t>(i)];
    ASSERT_EQ(one.Error, "");
    EXPECT_EQ(many.Error, "");
    const std::string number = std::to_string(i);
    EXPECT_NE(one.Dump.find("Invoice " + std::to_string(1000 + i) + " for Customer " + number),
              std::string::npos);
    EXPECT_NE(one.Dump.find("Region region " + std::to_string(i % 3)), std::string::npos);
    EXPECT_NE(one.Dump.find("Lines: " + std::to_string(lines)), std::string::npos);
    EXPECT_EQ(many.Dump, one.Dump);
    EXPECT_EQ(many.Unmatched, std::vector<std::string>{"UNUSED"});
    EXPECT_GT(std::filesystem::file_size(folder.File("together" + number + ".xlsx")), 0u);
  }
  // The reports differ from each other: no thread saw another's data.
  EXPECT_NE(alone[0].Dump, alone[1].Dump);
  EXPECT_TRUE(WaitForBackgroundDeletions(10000));
}

TEST(ReportThreads, EightReportsAtOnceAreEachTheReportOfOneThread) {
  CompareWithOneThread(Threads, 300);
}

// The components of a process share its run folder of template copies, which goes with
// its last copy, and the names of the copies, which come free when a copy is deleted in
// the background: a thread's deletion must take neither the folder nor a new copy of the
// same name from under another thread. A memory-backed folder, where there is one, makes
// the copies and deletions fast enough to meet.
TEST(ReportThreads, ReportAfterReportInEightThreadsAllSucceed) {
  ScratchFolder folder("threads-many");
  std::error_code ec;
  const bool shm = std::filesystem::is_directory("/dev/shm", ec);
  const std::string temporary =
      shm ? "/dev/shm/tabulon-threads-test-" + std::to_string(::getpid()) + "/"
          : folder.File("tmp");
  const std::string templ = MakeTemplate(folder);
  const std::string db = MakeDatabase(folder);
  constexpr int Reports = 40;
  std::vector<std::string> errors(Threads);
  std::vector<std::thread> running;
  for (int t = 0; t < Threads; ++t) {
    running.emplace_back([&, t] {
      for (int r = 0; r < Reports && errors[static_cast<std::size_t>(t)].empty(); ++r) {
        const std::string name = std::to_string(t) + "-" + std::to_string(r) + ".xlsx";
        errors[static_cast<std::size_t>(t)] =
            FillOne(templ, db, folder.File(name), t, 20, nullptr, temporary).Error;
      }
    });
  }
  for (std::thread& t : running)
    t.join();
  EXPECT_EQ(errors, std::vector<std::string>(Threads));
  EXPECT_TRUE(WaitForBackgroundDeletions(10000));
  testing::RemoveFolderTree(temporary);
}

// Past a chunk of the dataset sheet the export runs on a thread of its own beside the copy.
TEST(ReportThreads, ChunkedTablesInThreadsAreEachTheReportOfOneThread) {
  CompareWithOneThread(3, tmpl::DsSheetChunkRecords + 100);
}

} // namespace
} // namespace tabulon
