// The model's side of formula evaluation.
#include "spreadsheet/ops/calc.h"

#include <algorithm>
#include <cctype>
#include <deque>

#include "spreadsheet/formula/evaluator.h"

namespace tabulon::spreadsheet::ops {
namespace {

using model::Cell;
using model::CellKind;

// Beyond this depth of formulas waiting for each other the stack would be at risk; the
// cell that would go deeper answers #VALUE! (row-order calculation keeps real chains
// far below it).
constexpr int kMaxDepth = 1500;

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

Variant Ensure(model::Workbook& book, int sheet, CellAddress at, int depth);

class BookContext : public formula::EvalContext {
public:
  BookContext(model::Workbook& book, int sheet, CellAddress at, int depth)
      : FBook(book), FSheet(sheet), FCell(at), FDepth(depth) {}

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
      return Ensure(FBook, sheet, cell, FDepth + 1);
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
        const Variant value = cell.Kind == CellKind::Formula
                                  ? Ensure(FBook, sheet, {r, cell.Col}, FDepth + 1)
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
      if (EqualsAsciiNoCase(n.Name, name) && (!n.LocalSheet || *n.LocalSheet == FSheet)) {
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
  model::Workbook& FBook;
  int FSheet;
  CellAddress FCell;
  int FDepth;
  std::deque<formula::Formula> FNames;
};

Variant Ensure(model::Workbook& book, int sheet, CellAddress at, int depth) {
  model::Worksheet& ws = book.Sheet(sheet);
  const Cell* cell = ws.FindCell(at);
  if (cell == nullptr || cell->Kind != CellKind::Formula) {
    return cell != nullptr ? ws.StoredValue(*cell) : Variant{};
  }
  const std::uint32_t index = cell->Index;
  {
    model::FormulaSlot& slot = ws.FormulaPool()[index];
    if (slot.Generation == book.CalcGeneration()) {
      return slot.Value;
    }
    if (slot.InProgress || depth > kMaxDepth) {
      return CellError::Value;
    }
    slot.InProgress = true;
  }
  Variant value;
  try {
    BookContext context(book, sheet, at, depth);
    const formula::Formula f = ws.FormulaPool()[index].Formula;
    value = formula::Evaluate(f, context);
  } catch (...) {
    ws.FormulaPool()[index].InProgress = false;
    throw;
  }
  model::FormulaSlot& slot = ws.FormulaPool()[index];
  slot.InProgress = false;
  slot.Value = value;
  slot.Generation = book.CalcGeneration();
  return value;
}

void CalculateSheetRows(model::Workbook& book, int sheet, std::int32_t row1, std::int32_t row2,
                        std::int32_t col1, std::int32_t col2) {
  model::Worksheet& ws = book.Sheet(sheet);
  const std::int32_t last = std::min(row2, ws.RowCount());
  for (std::int32_t r = std::max(row1, 1); r <= last; ++r) {
    const std::size_t count = ws.Rows()[static_cast<std::size_t>(r - 1)].Cells.size();
    for (std::size_t i = 0; i < count; ++i) {
      const Cell cell = ws.Rows()[static_cast<std::size_t>(r - 1)].Cells[i];
      if (cell.Kind == CellKind::Formula && cell.Col >= col1 && cell.Col <= col2) {
        Ensure(book, sheet, {r, cell.Col}, 0);
      }
    }
  }
}

} // namespace

void CalculateWorkbook(model::Workbook& book) {
  for (int s = 0; s < book.SheetCount(); ++s) {
    CalculateSheetRows(book, s, 1, kMaxRows, 1, kMaxColumns);
  }
}

void CalculateRect(model::Worksheet& sheet, const CellRect& rect) {
  CalculateSheetRows(sheet.Book(), sheet.Index(), rect.Row1, rect.Row2, rect.Col1, rect.Col2);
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
  if (ws.FormulaOf(*cell).Generation != book.CalcGeneration()) {
    CalculateWorkbook(book);
  }
  return Ensure(book, sheet, at, 0);
}

} // namespace tabulon::spreadsheet::ops
