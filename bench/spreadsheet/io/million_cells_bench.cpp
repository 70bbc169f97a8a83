// Opening and saving a workbook of one sheet with 1,000,000 mixed cells (100,000 rows by
// 10 columns), its peak memory, a template's untouched parts being copied rather than
// re-compressed, and libxlsxwriter writing the same cells for comparison.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include "bench_support.h"
#include "spreadsheet/formula/formula.h"
#include "spreadsheet/io/package.h"
#include "spreadsheet/io/workbook_io.h"

#ifdef TABULON_HAVE_LIBXLSXWRITER
#include <xlsxwriter.h>
#endif

namespace tabulon::spreadsheet::io {
namespace {

constexpr int kRows = 100000;
constexpr int kCols = 10;
constexpr int kTimedRuns = 3;
constexpr const char* kBigPart = "customXml/item1.xml";

std::string BenchFile(const std::string& tag) {
  return (std::filesystem::temp_directory_path() /
          ("tabulon-million-" + tag + "-" + std::to_string(::getpid()) + ".xlsx"))
      .string();
}

// The cell values, shared by our model and the libxlsxwriter run so both write the same.
double Amount(int r) {
  return r * 1.25;
}
int Quantity(int r) {
  return r % 17;
}
double DateSerial(int r) {
  return 45000 + r % 365;
}
std::string Customer(int r) {
  return "Customer " + std::to_string(r % 5000);
}
const char* Status(int r) {
  return r % 2 ? "open" : "closed";
}
std::string Item(int r) {
  return "Item " + std::to_string(r);
}
std::string Region(int r) {
  static constexpr const char* kRegions[] = {"North", "East", "South", "West", "Centre"};
  return kRegions[r % 5];
}

// Columns: A id, B customer (repeating text), C status, D amount (money format),
// E quantity, F date, G item (unique text), H =D*E, I ratio, J region.
std::unique_ptr<model::Workbook> MakeMillionCells() {
  auto book = NewBlankWorkbook("Million");
  model::Worksheet& sheet = book->Sheet(0);
  std::uint32_t date = book->Styles().WithNumberFormat(model::kDefaultStyle, "dd.mm.yyyy");
  std::uint32_t money = book->Styles().WithNumberFormat(model::kDefaultStyle, "#,##0.00");
  formula::Formula total = formula::Parse("=D1*E1", {1, 8});
  for (int r = 1; r <= kRows; ++r) {
    sheet.SetNumber({r, 1}, r);
    sheet.SetText({r, 2}, Customer(r));
    sheet.SetText({r, 3}, Status(r));
    sheet.SetNumber({r, 4}, Amount(r));
    sheet.SetStyle({r, 4}, money);
    sheet.SetNumber({r, 5}, Quantity(r));
    sheet.SetNumber({r, 6}, DateSerial(r));
    sheet.SetStyle({r, 6}, date);
    sheet.SetText({r, 7}, Item(r));
    sheet.SetFormulaWithValue({r, 8}, formula::Shift(total, {1, 8}, {r, 8}),
                              Variant(Amount(r) * Quantity(r)));
    sheet.SetNumber({r, 9}, r / 7.0);
    sheet.SetText({r, 10}, Region(r));
  }
  for (model::FormulaSlot& slot : sheet.FormulaPool()) {
    slot.Generation = book->CalcGeneration();
  }
  return book;
}

double Seconds(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The peak resident size in MB of a child process that does `work`. The child starts
// with the pages the parent has resident, so what the parent holds (the model, for a
using bench::PeakMegabytes;

#ifdef TABULON_HAVE_LIBXLSXWRITER
// Writes the cells of MakeMillionCells with libxlsxwriter, from the values, as a report
// program using that library would. Returns false when the library reports a failure.
bool WriteWithLibxlsxwriter(const std::string& path, bool constantMemory) {
  lxw_workbook_options options{};
  options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
  lxw_workbook* workbook = workbook_new_opt(path.c_str(), &options);
  if (!workbook) {
    return false;
  }
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Million");
  lxw_format* date = workbook_add_format(workbook);
  format_set_num_format(date, "dd.mm.yyyy");
  lxw_format* money = workbook_add_format(workbook);
  format_set_num_format(money, "#,##0.00");
  char formula[48];
  for (int r = 1; r <= kRows; ++r) {
    auto row = static_cast<lxw_row_t>(r - 1);
    worksheet_write_number(sheet, row, 0, r, nullptr);
    worksheet_write_string(sheet, row, 1, Customer(r).c_str(), nullptr);
    worksheet_write_string(sheet, row, 2, Status(r), nullptr);
    worksheet_write_number(sheet, row, 3, Amount(r), money);
    worksheet_write_number(sheet, row, 4, Quantity(r), nullptr);
    worksheet_write_number(sheet, row, 5, DateSerial(r), date);
    worksheet_write_string(sheet, row, 6, Item(r).c_str(), nullptr);
    std::snprintf(formula, sizeof formula, "=D%d*E%d", r, r);
    worksheet_write_formula_num(sheet, row, 7, formula, nullptr, Amount(r) * Quantity(r));
    worksheet_write_number(sheet, row, 8, r / 7.0, nullptr);
    worksheet_write_string(sheet, row, 9, Region(r).c_str(), nullptr);
  }
  return workbook_close(workbook) == LXW_NO_ERROR;
}

double BestLibxlsxwriterSeconds(bool constantMemory) {
  std::string path = BenchFile(constantMemory ? "lxw-cm" : "lxw");
  double best = std::numeric_limits<double>::max();
  for (int i = 0; i < kTimedRuns; ++i) {
    best = std::min(best, Seconds([&] { WriteWithLibxlsxwriter(path, constantMemory); }));
  }
  std::filesystem::remove(path);
  return best;
}

// libxlsxwriter writing the same cells; argument 1 is its constant_memory mode. Its time
// includes producing the cells, which it has no model to hold.
void BM_LibxlsxwriterWrite(benchmark::State& state) {
  bool constantMemory = state.range(0) != 0;
  std::string path = BenchFile(constantMemory ? "lxw-cm" : "lxw");
  for (auto _ : state) {
    if (!WriteWithLibxlsxwriter(path, constantMemory)) {
      state.SkipWithError("libxlsxwriter could not write the workbook");
      break;
    }
  }
  state.counters["peak_MB"] = PeakMegabytes([&] { WriteWithLibxlsxwriter(path, constantMemory); });
  state.counters["cells_per_s"] =
      benchmark::Counter(kRows * kCols, benchmark::Counter::kIsIterationInvariantRate);
  std::filesystem::remove(path);
}
BENCHMARK(BM_LibxlsxwriterWrite)
    ->ArgName("constant_memory")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kTimedRuns);
#endif

// Workbook.SaveAs of the 1M-cell workbook. vs_lxw is our best save time over
// libxlsxwriter's best write time (vs_lxw_cm: in its constant_memory mode).
void BM_Save(benchmark::State& state) {
  auto book = MakeMillionCells();
  std::string path = BenchFile("save");
  double best = std::numeric_limits<double>::max();
  for (auto _ : state) {
    best = std::min(best, Seconds([&] { SaveWorkbook(*book, path, file_format::kXlsx); }));
  }
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  state.counters["cells_per_s"] =
      benchmark::Counter(kRows * kCols, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_MB"] = PeakMegabytes([&] { SaveWorkbook(*book, path, file_format::kXlsx); });
#ifdef TABULON_HAVE_LIBXLSXWRITER
  state.counters["vs_lxw"] = best / BestLibxlsxwriterSeconds(false);
  state.counters["vs_lxw_cm"] = best / BestLibxlsxwriterSeconds(true);
#endif
  std::filesystem::remove(path);
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(kTimedRuns);

// Workbooks.Open of the file BM_Save writes. peak_MB is the whole process while opening.
void BM_Open(benchmark::State& state) {
  std::string path = BenchFile("open");
  {
    auto book = MakeMillionCells();
    SaveWorkbook(*book, path, file_format::kXlsx);
  }
  state.counters["peak_MB"] = PeakMegabytes([&] { OpenWorkbook(path); });
  for (auto _ : state) {
    auto book = OpenWorkbook(path);
    benchmark::DoNotOptimize(book->Sheet(0).RowCount());
  }
  state.counters["cells_per_s"] =
      benchmark::Counter(kRows * kCols, benchmark::Counter::kIsIterationInvariantRate);
  std::filesystem::remove(path);
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Iterations(kTimedRuns);

// Workbooks.Open and SaveAs with no change in between, the job of a template that
// carries a big table through unchanged. vs_lxw compares it with libxlsxwriter writing
// the same cells from scratch.
void BM_OpenAndSave(benchmark::State& state) {
  std::string path = BenchFile("open-save");
  std::string out = BenchFile("open-save-out");
  {
    auto book = MakeMillionCells();
    SaveWorkbook(*book, path, file_format::kXlsx);
  }
  double best = std::numeric_limits<double>::max();
  for (auto _ : state) {
    best = std::min(best, Seconds([&] {
                      auto book = OpenWorkbook(path);
                      SaveWorkbook(*book, out, file_format::kXlsx);
                    }));
  }
  state.counters["peak_MB"] = PeakMegabytes([&] {
    auto book = OpenWorkbook(path);
    SaveWorkbook(*book, out, file_format::kXlsx);
  });
  state.counters["cells_per_s"] =
      benchmark::Counter(kRows * kCols, benchmark::Counter::kIsIterationInvariantRate);
#ifdef TABULON_HAVE_LIBXLSXWRITER
  state.counters["vs_lxw"] = best / BestLibxlsxwriterSeconds(false);
  state.counters["vs_lxw_cm"] = best / BestLibxlsxwriterSeconds(true);
#endif
  std::filesystem::remove(path);
  std::filesystem::remove(out);
}
BENCHMARK(BM_OpenAndSave)->Unit(benchmark::kMillisecond)->Iterations(kTimedRuns);

// The compressed bytes of a zip entry as stored, or "" when it is missing.
std::string StoredBytes(const std::string& path, const char* entry) {
  int err = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!zip) {
    return {};
  }
  std::string bytes;
  zip_stat_t stat;
  zip_file_t* file = nullptr;
  if (zip_stat(zip, entry, ZIP_FL_NOCASE, &stat) == 0 && (stat.valid & ZIP_STAT_COMP_SIZE) &&
      (file = zip_fopen(zip, entry, ZIP_FL_NOCASE | ZIP_FL_COMPRESSED)) != nullptr) {
    bytes.resize(stat.comp_size);
    if (zip_fread(file, bytes.data(), stat.comp_size) != static_cast<zip_int64_t>(stat.comp_size)) {
      bytes.clear();
    }
    zip_fclose(file);
  }
  zip_discard(zip);
  return bytes;
}

// A template: a small report sheet and a big part the file layer does not model (custom
// XML data of about 24 MB), the kind a template carries along untouched.
std::string MakeTemplateWithBigPart() {
  std::string path = BenchFile("template");
  {
    auto book = NewBlankWorkbook("Template");
    for (int r = 1; r <= 20; ++r) {
      book->Sheet(0).SetText({r, 1}, "<#field" + std::to_string(r) + ">");
    }
    SaveWorkbook(*book, path, file_format::kXlsx);
  }
  Package package = Package::FromFile(path);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><data>";
  for (int i = 0; i < 400000; ++i) {
    xml += "<row id=\"" + std::to_string(i) + "\" checksum=\"" + std::to_string(i * 2654435761u) +
           "\">" + Item(i) + "</row>";
  }
  xml += "</data>";
  package.WritePart(kBigPart, std::move(xml), "application/xml");
  package.AddRelationship("xl/workbook.xml", std::string(ooxml::kRelPrefix) + "customXml",
                          "../customXml/item1.xml");
  package.SaveAs(path);
  return path;
}

// Workbooks.Add(template), a few cells filled, SaveAs: the big untouched part must reach
// the new file with its compressed bytes as they were (untouched_copied = 1), not
// inflated and deflated again.
void BM_SaveTemplateUntouchedPart(benchmark::State& state) {
  std::string templatePath = MakeTemplateWithBigPart();
  std::string path = BenchFile("from-template");
  std::string before = StoredBytes(templatePath, kBigPart);
  for (auto _ : state) {
    auto book = AddWorkbookFromTemplate(templatePath);
    for (int r = 1; r <= 20; ++r) {
      book->Sheet(0).SetNumber({r, 1}, r);
    }
    SaveWorkbook(*book, path, file_format::kXlsx);
  }
  bool copied = !before.empty() && StoredBytes(path, kBigPart) == before;
  if (!copied) {
    state.SkipWithError("the untouched part was re-compressed or lost");
  }
  state.counters["untouched_copied"] = copied ? 1 : 0;
  state.counters["untouched_zip_MB"] = static_cast<double>(before.size()) / 1e6;
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  std::filesystem::remove(templatePath);
  std::filesystem::remove(path);
}
BENCHMARK(BM_SaveTemplateUntouchedPart)->Unit(benchmark::kMillisecond)->Iterations(kTimedRuns);

} // namespace
} // namespace tabulon::spreadsheet::io
