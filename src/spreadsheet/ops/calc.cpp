// The model's side of formula evaluation.
#include "spreadsheet/ops/calc.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "spreadsheet/formula/evaluator.h"
#include "tabulon/util/strings.h"

namespace tabulon::spreadsheet::ops {
namespace {

using model::Cell;
using model::CellKind;

// Computes formulas without recursion on the machine stack. The evaluator asks its
// context for the cells a formula reads; a formula cell that is not up to date is not
// computed there and then but noted as missing, and the formula is computed again once
// the cells it missed are, which an explicit work stack on the heap drives. A chain of
// any length costs about two evaluations per cell. A cell that is waiting for the cells
// it missed and is read again lies on a cycle: it answers #VALUE! to that reader, as the
// recursive calculation did.
class Calculator {
public:
  explicit Calculator(model::Workbook& book) : FBook(book) {}

  /// The up-to-date value of a cell, computing whatever it depends on.
  Variant Ensure(int sheet, CellAddress at);
  /// A cell's value for a formula being computed: stored values at once, formula
  /// values when up to date, #VALUE! on a cycle, else noted as missing.
  Variant Read(int sheet, CellAddress at);

  model::Workbook& Book() { return FBook; }

private:
  struct Pending {
    int Sheet;
    CellAddress At;
  };
  void Run();

  model::Workbook& FBook;
  std::vector<Pending> FStack;
  std::vector<Pending> FMissing;
};

class BookContext : public formula::EvalContext {
public:
  BookContext(Calculator& calc, int sheet, CellAddress at)
      : FCalc(calc), FBook(calc.Book()), FSheet(sheet), FCell(at) {}

  int CurrentSheet() const override { return FSheet; }
  CellAddress CurrentCell() const override { return FCell; }
  std::optional<int> FindSheet(std::string_view name) const override {
    return FBook.FindSheet(name);
  }
  Variant CellValue(int sheet, CellAddress cell) override {
    if (sheet < 0 || sheet >= FBook.SheetCount()) {
      return CellError::Ref;
    }
    const model::Worksheet& ws = FBook.Sheet(sheet);
    const Cell* c = ws.FindCell(cell);
    if (c == nullptr) {
      return {};
    }
    if (c->Kind == CellKind::Formula) {
      return FCalc.Read(sheet, cell);
    }
    return ws.StoredValue(*c);
  }
  void VisitCells(int sheet, const CellRect& rect, formula::CellVisitor& visitor) override {
    if (sheet < 0 || sheet >= FBook.SheetCount()) {
      return;
    }
    model::Worksheet& ws = FBook.Sheet(sheet);
    const std::int32_t lastRow = std::min(rect.Row2, ws.RowCount());
    for (std::int32_t r = std::max(rect.Row1, 1); r <= lastRow; ++r) {
      ws.PrefetchRow(r + model::Worksheet::kPrefetchRows);
      // Index through the row each time: evaluating a formula cell does not move cells,
      // but keep no iterator across the callback all the same.
      const auto& cells = ws.Rows()[static_cast<std::size_t>(r - 1)].Cells;
      auto it = std::lower_bound(cells.begin(), cells.end(), rect.Col1,
                                 [](const Cell& c, std::int32_t k) { return c.Col < k; });
      for (std::size_t i = static_cast<std::size_t>(it - cells.begin()); i < cells.size(); ++i) {
        const Cell cell = ws.Rows()[static_cast<std::size_t>(r - 1)].Cells[i];
        if (cell.Col > rect.Col2) {
          break;
        }
        if (cell.Kind == CellKind::Blank) {
          continue;
        }
        const Variant value = cell.Kind == CellKind::Formula ? FCalc.Read(sheet, {r, cell.Col})
                                                             : ws.StoredValue(cell);
        if (!visitor.Visit(r, cell.Col, value)) {
          return;
        }
      }
    }
  }
  CellAddress LastCell(int sheet) const override {
    if (sheet < 0 || sheet >= FBook.SheetCount()) {
      return {1, 1};
    }
    return FBook.Sheet(sheet).LastCell();
  }
  const FormatSettings& Settings() const override { return FBook.Settings(); }
  const formula::Formula* DefinedName(std::string_view name) override {
    for (const model::DefinedName& n : FBook.Names()) {
      if (AsciiSameText(n.Name, name) && (!n.LocalSheet || *n.LocalSheet == FSheet)) {
        try {
          FNames.push_back(formula::Parse(n.Formula, FCell));
          return &FNames.back();
        } catch (const Error&) {
          return nullptr;
        }
      }
    }
    return nullptr;
  }
  bool IsSubtotalCell(int sheet, CellAddress cell) override {
    if (sheet < 0 || sheet >= FBook.SheetCount()) {
      return false;
    }
    const model::Worksheet& ws = FBook.Sheet(sheet);
    const Cell* c = ws.FindCell(cell);
    return c != nullptr && c->Kind == CellKind::Formula && ws.FormulaOf(*c).Formula.HasSubtotal();
  }
  bool IsRowHidden(int sheet, std::int32_t row) override {
    if (sheet < 0 || sheet >= FBook.SheetCount()) {
      return false;
    }
    const model::Row* r = FBook.Sheet(sheet).RowAt(row);
    return r != nullptr && (r->Flags & model::Row::kHidden) != 0;
  }

private:
  Calculator& FCalc;
  model::Workbook& FBook;
  int FSheet;
  CellAddress FCell;
  std::deque<formula::Formula> FNames;
};

Variant Calculator::Read(int sheet, CellAddress at) {
  model::Worksheet& ws = FBook.Sheet(sheet);
  const Cell* cell = ws.FindCell(at);
  if (cell == nullptr || cell->Kind != CellKind::Formula)
    return cell != nullptr ? ws.StoredValue(*cell) : Variant{};
  const model::FormulaSlot& slot = ws.FormulaPool()[cell->Index];
  if (slot.Generation == FBook.CalcGeneration())
    return slot.Value;
  if (slot.InProgress)
    return CellError::Value;
  FMissing.push_back({sheet, at});
  // A stand-in; the reader's result is thrown away and computed again.
  return CellError::Value;
}

Variant Calculator::Ensure(int sheet, CellAddress at) {
  const Variant value = Read(sheet, at);
  if (FMissing.empty())
    return value;
  FMissing.clear();
  FStack.push_back({sheet, at});
  Run();
  return Read(sheet, at);
}

void Calculator::Run() {
  const std::uint64_t generation = FBook.CalcGeneration();
  try {
    while (!FStack.empty()) {
      const Pending top = FStack.back();
      model::Worksheet& ws = FBook.Sheet(top.Sheet);
      const Cell* cell = ws.FindCell(top.At);
      if (cell == nullptr || cell->Kind != CellKind::Formula ||
          ws.FormulaPool()[cell->Index].Generation == generation) {
        FStack.pop_back();
        continue;
      }
      const std::uint32_t index = cell->Index;
      FMissing.clear();
      Variant value;
      {
        BookContext context(*this, top.Sheet, top.At);
        const formula::Formula f = ws.FormulaPool()[index].Formula;
        value = formula::Evaluate(f, context);
      }
      model::FormulaSlot& slot = ws.FormulaPool()[index];
      if (FMissing.empty()) {
        slot.Value = std::move(value);
        slot.Generation = generation;
        slot.InProgress = false;
        FStack.pop_back();
        continue;
      }
      slot.InProgress = true;
      // The first cell the formula missed is computed first.
      FStack.insert(FStack.end(), FMissing.rbegin(), FMissing.rend());
      FMissing.clear();
    }
  } catch (...) {
    for (const Pending& p : FStack) {
      model::Worksheet& ws = FBook.Sheet(p.Sheet);
      if (const Cell* cell = ws.FindCell(p.At); cell != nullptr && cell->Kind == CellKind::Formula)
        ws.FormulaPool()[cell->Index].InProgress = false;
    }
    FStack.clear();
    FMissing.clear();
    throw;
  }
}

void CalculateSheetRows(Calculator& calc, int sheet, std::int32_t row1, std::int32_t row2,
                        std::int32_t col1, std::int32_t col2) {
  model::Worksheet& ws = calc.Book().Sheet(sheet);
  if (ws.FormulaCount() == 0) {
    return;
  }
  const std::int32_t last = std::min(row2, ws.RowCount());
  for (std::int32_t r = std::max(row1, 1); r <= last; ++r) {
    ws.PrefetchRow(r + model::Worksheet::kPrefetchRows);
    // The row is read afresh for each cell, as before: computing a formula goes through
    // the sheet's storage. Its cells are in column order, so the walk ends past col2.
    for (std::size_t i = 0;; ++i) {
      const auto& cells = ws.Rows()[static_cast<std::size_t>(r - 1)].Cells;
      if (i >= cells.size() || cells[i].Col > col2) {
        break;
      }
      const Cell cell = cells[i];
      if (cell.Kind == CellKind::Formula && cell.Col >= col1) {
        calc.Ensure(sheet, {r, cell.Col});
      }
    }
  }
}

} // namespace

void CalculateWorkbook(model::Workbook& book) {
  Calculator calc(book);
  for (int s = 0; s < book.SheetCount(); ++s) {
    CalculateSheetRows(calc, s, 1, kMaxRows, 1, kMaxColumns);
  }
}

void CalculateRect(model::Worksheet& sheet, const CellRect& rect) {
  Calculator calc(sheet.Book());
  CalculateSheetRows(calc, sheet.Index(), rect.Row1, rect.Row2, rect.Col1, rect.Col2);
}

Variant ComputedValue(model::Workbook& book, int sheet, CellAddress at) {
  model::Worksheet& ws = book.Sheet(sheet);
  const Cell* cell = ws.FindCell(at);
  if (cell == nullptr) {
    return {};
  }
  if (cell->Kind != CellKind::Formula) {
    return ws.StoredValue(*cell);
  }
  // Only what the cell depends on is computed: a workbook of many sheets, each changed in
  // turn, would otherwise compute every sheet again for each cell read after a change.
  Calculator calc(book);
  return calc.Ensure(sheet, at);
}

} // namespace tabulon::spreadsheet::ops
