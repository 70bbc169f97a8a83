// Independent reports filled in threads of one process at once: each thread has its own
// component, datasets and spreadsheet instance, and its report must be the report one
// thread alone makes. Run under ThreadSanitizer (TABULON_SANITIZE=thread) this is the test
// of the library's shared state.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "report/report_test_support.h"
#include "support/report_dump.h"
#include "tabulon/automation/constants.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/report/report_checks.h"
#include "tabulon/report/tabulon.h"
#include "tabulon/report/temp_files.h"

namespace tabulon {
namespace {

using testing::ScratchFolder;

constexpr int Threads = 8;
constexpr int Lines = 300;

// An invoice: custom values, a table of lines with a formula column, sums and a count, a
// conditional block and frozen panes.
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
  book->SaveAs(path, automation::xlOpenXMLWorkbook, "", "", false, false, automation::xlNoChange,
               automation::xlLocalSessionChanges, false);
  book->Close(false);
  app->Quit();
  return path;
}

std::unique_ptr<MemoryDataset> MakeLines(int customer) {
  auto lines = std::make_unique<MemoryDataset>();
  lines->AddField("ITEM", ftString, 40);
  lines->AddField("QTY", ftInteger);
  lines->AddField("PRICE", ftFloat);
  lines->Open();
  for (int i = 0; i < Lines; ++i)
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
Filled FillOne(const std::string& templ, const std::string& output, int customer) {
  Filled result;
  try {
    auto lines = MakeLines(customer);
    TTabulon report;
    report.SetFilename(templ);
    report.OutputFileBaseName = std::filesystem::path(output).filename().string();
    const std::vector<std::string> values = {
        "NO=" + std::to_string(1000 + customer), "CUSTOMER=Customer " + std::to_string(customer),
        std::string("VIP=") + (customer % 2 ? "1" : "0"), "UNUSED=x"};
    for (const std::string& line : values)
      report.CustTagValues().Add(line);
    TKdDSItem& item = report.DataSetList().Add();
    item.SetDSName("LINES");
    item.SetDataset(lines.get());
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

TEST(ReportThreads, EightReportsAtOnceAreEachTheReportOfOneThread) {
  ScratchFolder folder("threads");
  const std::string templ = MakeTemplate(folder);

  std::vector<Filled> alone;
  for (int i = 0; i < Threads; ++i)
    alone.push_back(FillOne(templ, folder.File("alone" + std::to_string(i) + ".xlsx"), i));

  std::vector<Filled> together(Threads);
  std::vector<std::thread> threads;
  for (int i = 0; i < Threads; ++i) {
    threads.emplace_back([&, i] {
      together[i] = FillOne(templ, folder.File("together" + std::to_string(i) + ".xlsx"), i);
    });
  }
  for (std::thread& t : threads)
    t.join();

  for (int i = 0; i < Threads; ++i) {
    SCOPED_TRACE("report " + std::to_string(i));
    ASSERT_EQ(alone[i].Error, "");
    EXPECT_EQ(together[i].Error, "");
    EXPECT_NE(alone[i].Dump.find("Invoice " + std::to_string(1000 + i) + " for Customer " +
                                 std::to_string(i)),
              std::string::npos);
    EXPECT_EQ(together[i].Dump, alone[i].Dump);
    EXPECT_EQ(together[i].Unmatched, std::vector<std::string>{"UNUSED"});
    EXPECT_TRUE(std::filesystem::file_size(folder.File("together" + std::to_string(i) + ".xlsx")) >
                0);
  }
  // The reports differ from each other: no thread saw another's data.
  EXPECT_NE(alone[0].Dump, alone[1].Dump);
  EXPECT_TRUE(WaitForBackgroundDeletions(10000));
}

} // namespace
} // namespace tabulon
