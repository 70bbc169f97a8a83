// Record blocks at report sizes, each beside a plain table of the same number of rows:
// orders with five lines each as master and detail, records in groups with a subtotal
// per group, and a one-row block at 1,000 / 10,000 / 100,000 copies, whose times show
// whether any step grows faster than the copies. Each fills through TTabulon and saves
// .xlsx; a figure counts only for a report that reads back as it should.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench_support.h"
#include "tabulon/automation/constants.h"
#include "tabulon/automation/factory.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/report/tabulon.h"

namespace tabulon {
namespace {

namespace am = automation;
namespace fs = std::filesystem;

fs::path BenchFolder() {
  return bench::ScratchFolder("tabulon-blocks-bench");
}

using bench::PeakMegabytes;

using TCells = std::vector<std::pair<const char*, const char*>>;

std::string Template(const std::string& name, const TCells& cells) {
  const std::string path = (BenchFolder() / (name + ".xlsx")).string();
  if (fs::exists(path))
    return path;
  am::ApplicationPtr app = am::CreateOleObject("Excel.Application");
  am::WorkbookPtr book = app->Workbooks()->Add();
  am::WorksheetPtr s = book->Worksheets()->Item(1);
  for (const auto& [address, text] : cells)
    s->Range(address)->SetFormula(Variant(text));
  s->Range("C3:D9")->SetNumberFormat("#,##0.00");
  book->SaveAs(path, am::xlOpenXMLWorkbook);
  book->Close(false);
  app->Quit();
  return path;
}

// The lines of every order as one table: the yardstick of the master-detail report.
const TCells kPlainLines = {{"A1", "Lines"}, {"A3", "<#table:LINES>"}, {"A4", "ITEM"},
                            {"B4", "QTY"},   {"C4", "PRICE"},          {"D4", "*=B3*C3"},
                            {"A5", "Total"}, {"D5", "=SUM(D4:D4)"}};

// An order per block with its lines, their total, and a grand total below.
const TCells kOrders = {{"A1", "Orders"},
                        {"A2", "<#each:ORDERS>"},
                        {"A3", "Order <#ORDERS.NO> for <#ORDERS.CUST>"},
                        {"A4", "<#table:LINES>FILTER=ORDER_NO=<#ORDERS.NO>"},
                        {"A5", "ITEM"},
                        {"B5", "QTY"},
                        {"C5", "PRICE"},
                        {"D5", "*=B4*C4"},
                        {"A6", "Total"},
                        {"E6", "=SUM(D5:D5)"},
                        {"A7", "<#/each>"},
                        {"A8", "All"},
                        {"E8", "=SUM(E6:E6)"}};

// A group per customer: a header, the group's records, a subtotal; a grand total below.
const TCells kGroups = {{"A1", "Sales"},
                        {"A2", "<#group:LINES.CUST>"},
                        {"A3", "Customer <#LINES.CUST>"},
                        {"A4", "<#table:LINES>"},
                        {"A5", "ITEM"},
                        {"B5", "QTY"},
                        {"C5", "PRICE"},
                        {"D5", "*=B4*C4"},
                        {"A6", "Subtotal"},
                        {"D6", "=SUBTOTAL(9,D5:D5)"},
                        {"A7", "<#/group>"},
                        {"A8", "All"},
                        {"D8", "=SUBTOTAL(9,D3:D6)"}};

// One row per record, the block's plain form.
const TCells kRows = {{"A1", "Rows"},         {"A2", "<#each:LINES>"},  {"A3", "<#LINES.ITEM>"},
                      {"B3", "<#LINES.QTY>"}, {"C3", "<#LINES.PRICE>"}, {"D3", "=B3*C3"},
                      {"A4", "<#/each>"},     {"A5", "Total"},          {"D5", "=SUM(D3:D3)"}};

std::unique_ptr<MemoryDataset> Orders(int n) {
  auto ds = std::make_unique<MemoryDataset>();
  ds->SetFormatSettings(FormatSettings{});
  ds->AddField("NO", ftInteger);
  ds->AddField("CUST", ftString, 20);
  ds->Open();
  for (int i = 1; i <= n; ++i)
    ds->AppendRecord({i, "customer " + std::to_string(i % 97)});
  ds->First();
  return ds;
}

// `n` lines, `perKey` in a row for each order number and customer.
std::unique_ptr<MemoryDataset> Lines(int n, int perKey) {
  auto ds = std::make_unique<MemoryDataset>();
  ds->SetFormatSettings(FormatSettings{});
  ds->AddField("ORDER_NO", ftInteger);
  ds->AddField("CUST", ftString, 20);
  ds->AddField("ITEM", ftString, 30);
  ds->AddField("QTY", ftInteger);
  ds->AddField("PRICE", ftFloat);
  ds->Open();
  for (int i = 0; i < n; ++i)
    ds->AppendRecord({i / perKey + 1, "customer " + std::to_string(i / perKey + 1),
                      "item " + std::to_string(i), i % 7 + 1, (i % 100) / 4.0});
  ds->First();
  return ds;
}

void FillAndSave(const std::string& templ,
                 const std::vector<std::pair<std::string, Dataset*>>& sets,
                 const std::string& out) {
  TTabulon t;
  t.SetKeepServiceExcelInstanceInMemory(false);
  t.SetTemporaryPath(BenchFolder().string());
  t.SetFilename(templ);
  for (const auto& [name, ds] : sets) {
    TKdDSItem& item = t.DataSetList().Add();
    item.SetDSName(name);
    item.SetDataset(ds);
  }
  t.Parse();
  t.SaveDoc(out);
  t.Reset();
}

// The cells the report must hold, read back as the spreadsheet opens it; empty when they
// do, else the first that differs.
std::string ReportDiffers(const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& cells) {
  am::ApplicationPtr app = am::CreateOleObject("Excel.Application");
  am::WorkbookPtr book = app->Workbooks()->Open(path);
  am::WorksheetPtr s = book->Worksheets()->Item(1);
  std::string wrong;
  for (const auto& [address, want] : cells) {
    const std::string got = s->Range(address)->Formula();
    if (got != want) {
      wrong = address + ": " + got + ", expected " + want;
      break;
    }
  }
  book->Close(false);
  app->Quit();
  return wrong;
}

void Run(benchmark::State& state, const std::string& templ,
         const std::function<std::vector<std::unique_ptr<MemoryDataset>>()>& make,
         const std::vector<std::string>& names,
         const std::vector<std::pair<std::string, std::string>>& expected, int rows) {
  const std::string out = (BenchFolder() / "report.xlsx").string();
  const auto sets = [&](std::vector<std::unique_ptr<MemoryDataset>>& owned) {
    std::vector<std::pair<std::string, Dataset*>> list;
    for (std::size_t i = 0; i < names.size(); ++i)
      list.emplace_back(names[i], owned[i].get());
    return list;
  };
  state.counters["peak_MB"] = PeakMegabytes([&] {
    auto own = make();
    FillAndSave(templ, sets(own), out);
  });
  auto owned = make();
  for (auto _ : state)
    FillAndSave(templ, sets(owned), out);
  state.counters["rows_per_s"] =
      benchmark::Counter(rows, benchmark::Counter::kIsIterationInvariantRate);
  if (const std::string wrong = ReportDiffers(out, expected); !wrong.empty())
    state.SkipWithError(("the report reads back wrong: " + wrong).c_str());
  fs::remove(out);
}

std::string Row(int r) {
  return std::to_string(r);
}

// The lines of `orders` orders of five lines as one table.
void BM_PlainTableOfTheLines(benchmark::State& state) {
  const int orders = static_cast<int>(state.range(0));
  const int n = orders * 5;
  Run(
      state, Template("plain", kPlainLines),
      [&] {
        std::vector<std::unique_ptr<MemoryDataset>> v;
        v.push_back(Lines(n, 5));
        return v;
      },
      {"LINES"}, {{"D3", "=B3*C3"}, {"D" + Row(n + 3), "=SUM(D3:D" + Row(n + 2) + ")"}}, n);
}
BENCHMARK(BM_PlainTableOfTheLines)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// `orders` orders of five lines each, master and detail: 7 rows per order.
void BM_MasterDetail(benchmark::State& state) {
  const int orders = static_cast<int>(state.range(0));
  const int last = 1 + orders * 7; // the last order's total row
  Run(
      state, Template("orders", kOrders),
      [&] {
        std::vector<std::unique_ptr<MemoryDataset>> v;
        v.push_back(Orders(orders));
        v.push_back(Lines(orders * 5, 5));
        return v;
      },
      {"ORDERS", "LINES"},
      {{"A2", "Order 1 for customer 1"},
       {"D3", "=B3*C3"},
       {"E8", "=SUM(D3:D7)"},
       {"A" + Row(last - 6), "Order " + Row(orders) + " for customer " + Row(orders % 97)},
       {"E" + Row(last), "=SUM(D" + Row(last - 5) + ":D" + Row(last - 1) + ")"},
       {"E" + Row(last + 1), "=SUM(E8:E" + Row(last) + ")"}},
      orders * 5);
}
BENCHMARK(BM_MasterDetail)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// `records` records in groups of 100 with a header and a subtotal each.
void BM_GroupsWithSubtotals(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const int groups = records / 100;
  const int end = 1 + groups * 102; // each group: a header, 100 records, a subtotal
  Run(
      state, Template("groups", kGroups),
      [&] {
        std::vector<std::unique_ptr<MemoryDataset>> v;
        v.push_back(Lines(records, 100));
        return v;
      },
      {"LINES"},
      {{"A2", "Customer customer 1"},
       {"D103", "=SUBTOTAL(9,D3:D102)"},
       {"A" + Row(end - 101), "Customer customer " + Row(groups)},
       {"D" + Row(end), "=SUBTOTAL(9,D" + Row(end - 100) + ":D" + Row(end - 1) + ")"},
       {"D" + Row(end + 1), "=SUBTOTAL(9,D2:D" + Row(end) + ")"}},
      records);
}
BENCHMARK(BM_GroupsWithSubtotals)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A one-row block at `n` copies, beside the same rows as a plain table.
void BM_BlockCopies(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Run(
      state, Template("rows", kRows),
      [&] {
        std::vector<std::unique_ptr<MemoryDataset>> v;
        v.push_back(Lines(n, 1));
        return v;
      },
      {"LINES"},
      {{"A2", "item 0"},
       {"D2", "=B2*C2"},
       {"D" + Row(n + 1), "=B" + Row(n + 1) + "*C" + Row(n + 1)},
       {"D" + Row(n + 2), "=SUM(D2:D" + Row(n + 1) + ")"}},
      n);
}
BENCHMARK(BM_BlockCopies)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_PlainTableOfRows(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Run(
      state, Template("plain", kPlainLines),
      [&] {
        std::vector<std::unique_ptr<MemoryDataset>> v;
        v.push_back(Lines(n, 1));
        return v;
      },
      {"LINES"}, {{"D3", "=B3*C3"}, {"D" + Row(n + 3), "=SUM(D3:D" + Row(n + 2) + ")"}}, n);
}
BENCHMARK(BM_PlainTableOfRows)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
} // namespace tabulon
