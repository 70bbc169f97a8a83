// Deleting cells with a shift up on a long sheet, in one column (what a conditional block
// in cell mode does) and whole rows: the cost of a delete is a pass over the rows below,
// and deletes in the same columns one after the other share the pass.
#include <benchmark/benchmark.h>

#include <initializer_list>

#include "spreadsheet/model/workbook.h"
#include "spreadsheet/ops/structure.h"

namespace {

using namespace tabulon::spreadsheet;

constexpr std::int32_t kRows = 100000;
constexpr std::int32_t kCols = 10;

// A sheet of numbers, filled row by row as a file reader fills it.
void Fill(model::Worksheet& sheet, std::int32_t rows) {
  for (std::int32_t r = 1; r <= rows; ++r) {
    for (std::int32_t c = 1; c <= kCols; ++c)
      sheet.SetNumber({r, c}, r * 10 + c);
  }
}

// Deletes near the top, then a read of the sheet; the sheet is filled again whenever it
// runs short.
void DeleteNearTop(benchmark::State& state, std::initializer_list<CellRect> rects,
                   ops::Shift shift) {
  model::Workbook book("Book1");
  model::Worksheet& sheet = book.AddSheet();
  Fill(sheet, kRows);
  for (auto _ : state) {
    if (sheet.RowCount() < kRows / 2) {
      state.PauseTiming();
      Fill(sheet, kRows);
      state.ResumeTiming();
    }
    for (const CellRect& rect : rects)
      ops::DeleteCells(sheet, rect, shift);
    benchmark::DoNotOptimize(sheet.FindCell({kRows / 2, 2}));
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_DeleteOneCellShiftUp(benchmark::State& state) {
  DeleteNearTop(state, {{100, 2, 100, 2}}, ops::Shift::Up);
}
BENCHMARK(BM_DeleteOneCellShiftUp)->Unit(benchmark::kMicrosecond);

void BM_DeleteThreeCellsShiftUp(benchmark::State& state) {
  DeleteNearTop(state, {{100, 2, 102, 2}}, ops::Shift::Up);
}
BENCHMARK(BM_DeleteThreeCellsShiftUp)->Unit(benchmark::kMicrosecond);

// What a conditional block in cell mode does: the end rows, then the start row.
void BM_DeleteTwoGroupsShiftUp(benchmark::State& state) {
  DeleteNearTop(state, {{102, 2, 104, 2}, {100, 2, 100, 2}}, ops::Shift::Up);
}
BENCHMARK(BM_DeleteTwoGroupsShiftUp)->Unit(benchmark::kMicrosecond);

void BM_DeleteWholeRow(benchmark::State& state) {
  DeleteNearTop(state, {{100, 1, 100, kMaxColumns}}, ops::Shift::Up);
}
BENCHMARK(BM_DeleteWholeRow)->Unit(benchmark::kMicrosecond);

} // namespace
