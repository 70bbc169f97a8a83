// A report's whole job at the sizes users meet: a generated template of N rows by 8
// mixed cells (numbers, shared texts, dates, money, a formula, a flag) with a few custom
// tags in its header, filled through TTabulon and saved. Besides the total time and the
// peak memory of the run, each phase is timed on its own (read: file and inflate;
// parse: the package into the model; fill: TTabulon's run; write: the sheet's XML;
// compress: that XML deflated), and the size of the saved sheet part is set beside what
// zlib's level 6 gives for the same XML.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "bench_support.h"
#include "spreadsheet/formula/formula.h"
#include "spreadsheet/io/deflate.h"
#include "spreadsheet/io/package.h"
#include "spreadsheet/io/sheet_writer.h"
#include "spreadsheet/io/workbook_io.h"
#include "spreadsheet/io/xlsx_file_data.h"
#include "tabulon/automation/factory.h"
#include "tabulon/report/tabulon.h"
#include "util/cores.h"

namespace tabulon::spreadsheet::io {
namespace {

constexpr const char* kSheetPart = "xl/worksheets/sheet1.xml";

std::string BenchFile(const std::string& tag) {
  return (std::filesystem::temp_directory_path() /
          ("tabulon-fill-" + tag + "-" + std::to_string(::getpid()) + ".xlsx"))
      .string();
}

double Seconds(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using bench::PeakMegabytes;

// The template: a title block with custom tags, then N rows of A id, B customer (one of
// 5,000 texts), C status, D amount (money), E quantity, F date, G =D*E, H region.
std::string MakeTemplate(int rows) {
  std::string path = BenchFile("template-" + std::to_string(rows));
  auto book = NewBlankWorkbook("Template");
  model::Worksheet& sheet = book->Sheet(0);
  sheet.SetText({1, 1}, "<#Title>");
  sheet.SetText({2, 1}, "Prepared by <#Author> on <#Day>");
  sheet.SetText({2, 5}, "<#Department>");
  std::uint32_t date = book->Styles().WithNumberFormat(model::kDefaultStyle, "dd.mm.yyyy");
  std::uint32_t money = book->Styles().WithNumberFormat(model::kDefaultStyle, "#,##0.00");
  static constexpr const char* kRegions[] = {"North", "East", "South", "West", "Centre"};
  formula::Formula total = formula::Parse("=D4*E4", {4, 7});
  for (int i = 0; i < rows; ++i) {
    int r = i + 4;
    sheet.SetNumber({r, 1}, i + 1);
    sheet.SetText({r, 2}, "Customer " + std::to_string(i % 5000));
    sheet.SetText({r, 3}, i % 2 ? "open" : "closed");
    sheet.SetNumber({r, 4}, i * 1.25);
    sheet.SetStyle({r, 4}, money);
    sheet.SetNumber({r, 5}, i % 17);
    sheet.SetNumber({r, 6}, 45000 + i % 365);
    sheet.SetStyle({r, 6}, date);
    sheet.SetFormulaWithValue({r, 7}, formula::Shift(total, {4, 7}, {r, 7}),
                              Variant(i * 1.25 * (i % 17)));
    sheet.SetText({r, 8}, kRegions[i % 5]);
  }
  for (model::FormulaSlot& slot : sheet.FormulaPool()) {
    slot.Generation = book->CalcGeneration();
  }
  SaveWorkbook(*book, path, file_format::kXlsx);
  return path;
}

void Fill(const std::string& templatePath, const std::string& out) {
  TTabulon report;
  report.SetFilename(templatePath);
  report.CustTagValues().Add("Title=Sales by customer");
  report.CustTagValues().Add("Author=Benchmark");
  report.CustTagValues().Add("Day=21.12.2026");
  report.CustTagValues().Add("Department=Accounts");
  report.Parse();
  report.SaveDoc(out);
  report.Reset();
}

std::uint64_t StoredSize(const std::string& path, const char* entry) {
  int err = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!zip) {
    return 0;
  }
  zip_stat_t stat;
  std::uint64_t size = zip_stat(zip, entry, 0, &stat) == 0 ? stat.comp_size : 0;
  zip_discard(zip);
  return size;
}

// The report read back as the spreadsheet opens it: the custom tags replaced, and the
// first and last rows with their values, number formats and formula. Empty when it is
// so, else what differs.
std::string ReportDiffers(const std::string& path, int rows) {
  namespace am = tabulon::automation;
  am::ApplicationPtr app = am::CreateOleObject("Excel.Application");
  am::WorkbookPtr book = app->Workbooks()->Open(path);
  am::WorksheetPtr s = book->Worksheets()->Item(1);
  std::string wrong;
  auto expect = [&](const std::string& what, const std::string& got, const std::string& want) {
    if (got != want && wrong.empty())
      wrong = what + ": '" + got + "', expected '" + want + "'";
  };
  expect("A1", s->Range("A1")->Text(), "Sales by customer");
  expect("A2", s->Range("A2")->Text(), "Prepared by Benchmark on 21.12.2026");
  expect("E2", s->Range("E2")->Text(), "Accounts");
  for (const int i : {0, rows - 1}) {
    const std::string r = std::to_string(i + 4);
    expect("A" + r, s->Range("A" + r)->Text(), std::to_string(i + 1));
    expect("B" + r, s->Range("B" + r)->Text(), "Customer " + std::to_string(i % 5000));
    expect("D" + r + " format", s->Range("D" + r)->NumberFormat(), "#,##0.00");
    expect("F" + r + " format", s->Range("F" + r)->NumberFormat(), "dd.mm.yyyy");
    expect("G" + r, s->Range("G" + r)->Formula(), "=D" + r + "*E" + r);
    expect("H" + r, s->Range("H" + r)->Text(),
           std::string(std::array{"North", "East", "South", "West", "Centre"}[i % 5]));
  }
  book->Close(false);
  app->Quit();
  return wrong;
}

void BM_Fill(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const std::string templatePath = MakeTemplate(rows);
  ::malloc_trim(0);
  const std::string out = BenchFile("report-" + std::to_string(rows));
  // Peaks first: a child starts with what its parent holds resident, and the parent
  // holds least before the timed runs (their threads' memory stays with it).
  state.counters["peak_MB"] = PeakMegabytes([&] { Fill(templatePath, out); });
  state.counters["open_peak_MB"] = PeakMegabytes([&] { OpenWorkbook(templatePath); });
  for (auto _ : state) {
    Fill(templatePath, out);
  }

  // The phases one by one.
  double read = 0, parse = 0, fill = 0, write = 0, compress = 0;
  read = Seconds(
      [&] { benchmark::DoNotOptimize(Package::FromFile(templatePath).PartNames().size()); });
  parse =
      Seconds([&] { benchmark::DoNotOptimize(OpenWorkbook(templatePath)->SheetCount()); }) - read;
  double total = Seconds([&] { Fill(templatePath, out); });
  // A figure counts only for a report that reads back as it should.
  if (const std::string wrong = ReportDiffers(out, rows); !wrong.empty())
    state.SkipWithError(("the report reads back wrong: " + wrong).c_str());
  auto book = OpenWorkbook(out);
  std::string xml;
  SheetWriteContext context;
  context.XfOf = [](std::uint32_t style) { return style; };
  context.PlainString = [](std::uint32_t pool) { return pool; };
  context.RichString = [](std::int32_t rich) { return static_cast<std::uint32_t>(rich); };
  write = Seconds([&] {
    WriteSheetData(xml, book->Sheet(0), SheetFile(book->Sheet(0)), context, "sheetData");
  });
  DeflatedPart deflated;
  compress = Seconds([&] { deflated = PartCompressor::Compress(xml); });
  // Save of the filled book without the fill: write and compress together, with the rest.
  double save = Seconds([&] { SaveWorkbook(*book, out, file_format::kXlsx); });
  fill = total - read - parse - save;

  uLongf zlibSize = compressBound(static_cast<uLong>(xml.size()));
  std::string zlibOut(zlibSize, '\0');
  compress2(reinterpret_cast<Bytef*>(zlibOut.data()), &zlibSize,
            reinterpret_cast<const Bytef*>(xml.data()), static_cast<uLong>(xml.size()), 6);

  state.counters["read_s"] = read;
  state.counters["parse_s"] = parse;
  state.counters["fill_s"] = fill;
  state.counters["write_s"] = write;
  state.counters["compress_s"] = compress;
  state.counters["save_s"] = save;
  state.counters["sheet_MB"] = static_cast<double>(StoredSize(out, kSheetPart)) / 1e6;
  state.counters["zlib6_MB"] = static_cast<double>(zlibSize) / 1e6;
  state.counters["vs_zlib6"] =
      static_cast<double>(deflated.Bytes.size()) / static_cast<double>(zlibSize);
  state.counters["cores"] = UsableCores();
  std::printf("rows %d: read %.3f s, parse %.3f s, fill %.3f s, write %.3f s, compress %.3f s "
              "(save %.3f s); sheet %.2f MB deflated, zlib level 6 %.2f MB\n",
              rows, read, parse, fill, write, compress, save,
              static_cast<double>(deflated.Bytes.size()) / 1e6,
              static_cast<double>(zlibSize) / 1e6);
  // TABULON_FILL_KEEP=DIR keeps the template and the report there, to be read by other
  // readers (openpyxl, LibreOffice).
  if (const char* keep = std::getenv("TABULON_FILL_KEEP")) {
    std::filesystem::path dir(keep);
    Fill(templatePath, out);
    std::filesystem::copy_file(templatePath, dir / ("template-" + std::to_string(rows) + ".xlsx"),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(out, dir / ("report-" + std::to_string(rows) + ".xlsx"),
                               std::filesystem::copy_options::overwrite_existing);
  }
  std::filesystem::remove(templatePath);
  std::filesystem::remove(out);
}
BENCHMARK(BM_Fill)
    ->ArgName("rows")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
} // namespace tabulon::spreadsheet::io
