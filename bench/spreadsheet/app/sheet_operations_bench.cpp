// The embedded spreadsheet's costs on a sheet of 100,000 rows by 10 columns of numbers,
// texts and formulas: one Find and one Replace over the used range, a shift-up Delete of
// a 10-column block over all rows with every formula adjusted, an AutoFill of one formula
// over 100,000 rows, and the memory of a populated numeric cell.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <string>

#include "spreadsheet/formula/formula.h"
#include "spreadsheet/model/workbook.h"
#include "spreadsheet/ops/copy_fill.h"
#include "spreadsheet/ops/search.h"
#include "spreadsheet/ops/structure.h"

namespace tabulon::spreadsheet {
namespace {

constexpr std::int32_t kRows = 100000;
constexpr std::int32_t kCols = 10;

// Columns: number, unique text, formula, number, repeated text, formula, number, date,
// text, number. Formulas are parsed once and shared, as a filled column shares them.
std::unique_ptr<model::Workbook> MakeBook() {
  auto book = std::make_unique<model::Workbook>("Bench");
  model::Worksheet& sheet = book->AddSheet();
  const formula::Formula times = formula::Parse("=A1*2", {1, 3});
  const formula::Formula sum = formula::Parse("=SUM(A1:D1)+$A$1", {1, 6});
  const std::uint32_t date = book->Styles().WithNumberFormat(model::kDefaultStyle, "m/d/yyyy");
  for (std::int32_t r = 1; r <= kRows; ++r) {
    sheet.SetNumber({r, 1}, r * 1.5);
    sheet.SetText({r, 2}, "item " + std::to_string(r));
    sheet.SetFormula({r, 3}, times);
    sheet.SetNumber({r, 4}, r);
    sheet.SetText({r, 5}, "alpha");
    sheet.SetFormula({r, 6}, sum);
    sheet.SetNumber({r, 7}, -r);
    sheet.SetNumber({r, 8}, 45000 + r % 365);
    sheet.SetStyle({r, 8}, date);
    sheet.SetText({r, 9}, r % 1000 == 0 ? "Total <#TAG> here" : "beta gamma");
    sheet.SetNumber({r, 10}, r * 0.25);
  }
  return book;
}

const CellRect kUsed{1, 1, kRows, kCols};

void BM_FindOverUsedRange(benchmark::State& state) {
  auto book = MakeBook();
  model::Worksheet& sheet = book->Sheet(0);
  // The only match is in the last row, so the whole range is scanned.
  sheet.SetText({kRows, 2}, "<#LAST>");
  for (auto _ : state) {
    auto found = ops::FindInRect(sheet, kUsed, "<#last>", std::nullopt, {});
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FindOverUsedRange)->Unit(benchmark::kMillisecond);

// The same search right after cells moved: every formula is printed again for it (the
// texts are cached until the next structural change).
void BM_FindWithFormulaTextsStale(benchmark::State& state) {
  auto book = MakeBook();
  model::Worksheet& sheet = book->Sheet(0);
  sheet.SetText({kRows, 2}, "<#LAST>");
  for (auto _ : state) {
    sheet.InvalidateFormulaTexts();
    auto found = ops::FindInRect(sheet, kUsed, "<#last>", std::nullopt, {});
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FindWithFormulaTextsStale)->Unit(benchmark::kMillisecond);

void BM_ReplaceOverUsedRange(benchmark::State& state) {
  auto book = MakeBook();
  model::Worksheet& sheet = book->Sheet(0);
  bool forth = true;
  std::size_t changed = 0;
  for (auto _ : state) {
    // Back and forth, so that every pass replaces the tag in its 100 cells.
    changed = forth ? ops::ReplaceInRect(sheet, kUsed, "<#tag>", "<#DONE>", false, false)
                    : ops::ReplaceInRect(sheet, kUsed, "<#done>", "<#TAG>", false, false);
    forth = !forth;
  }
  state.counters["cells_changed"] = static_cast<double>(changed);
}
BENCHMARK(BM_ReplaceOverUsedRange)->Unit(benchmark::kMillisecond);

void BM_DeleteShiftUpBlock(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto book = MakeBook();
    model::Worksheet& sheet = book->Sheet(0);
    state.ResumeTiming();
    ops::DeleteCells(sheet, {2, 1, 3, kCols}, ops::Shift::Up);
    state.PauseTiming();
    book.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DeleteShiftUpBlock)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AutoFillFormulaDown(benchmark::State& state) {
  auto book = MakeBook();
  model::Worksheet& sheet = book->Sheet(0);
  sheet.SetFormula({1, 12}, formula::Parse("=A1*$D$1+C1", {1, 12}));
  for (auto _ : state) {
    ops::AutoFill(sheet, {1, 12, 1, 12}, {1, 12, kRows, 12}, ops::FillKind::Copy);
  }
}
BENCHMARK(BM_AutoFillFormulaDown)->Unit(benchmark::kMillisecond);

void BM_NumericCellMemory(benchmark::State& state) {
  constexpr std::int32_t rows = 100000;
  double bytesPerCell = 0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    auto book = std::make_unique<model::Workbook>("Memory");
    model::Worksheet& sheet = book->AddSheet();
    for (std::int32_t r = 1; r <= rows; ++r) {
      for (std::int32_t c = 1; c <= kCols; ++c) {
        sheet.SetNumber({r, c}, r + c * 0.5);
      }
    }
    const std::size_t after = mallinfo2().uordblks;
    bytesPerCell = static_cast<double>(after - before) / (static_cast<double>(rows) * kCols);
    benchmark::DoNotOptimize(book);
  }
  state.counters["bytes_per_cell"] = bytesPerCell;
}
BENCHMARK(BM_NumericCellMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace tabulon::spreadsheet
