// A canonical text dump of a model workbook (sheets, cells with type, value or formula
// and number format, merges, names, views, shapes, pivot tables) for comparing a
// workbook before and after a trip through a file.
#pragma once

#include <sstream>
#include <string>

#include "spreadsheet/formula/formula.h"
#include "spreadsheet/model/workbook.h"

namespace tabulon::spreadsheet::io::test {

inline std::string DumpValue(const Variant& v) {
  switch (v.GetType()) {
  case Variant::Type::Empty: return "(none)";
  case Variant::Type::Boolean: return v.GetBoolean() ? "TRUE" : "FALSE";
  case Variant::Type::Number: {
    std::ostringstream out;
    // Seventeen significant digits tell any two different doubles apart, so a value changed in its
    // last bit shows up in the dump. The price is that 0.1 prints as 0.10000000000000001.
    out.precision(17);
    out << v.GetNumber();
    return out.str();
  }
  // The quotes keep the text "1" distinct from the number 1.
  case Variant::Type::Text: return "\"" + v.GetText() + "\"";
  case Variant::Type::Error: return CellErrorText(v.GetError());
  default: return "?";
  }
}

inline std::string DumpWorkbook(const model::Workbook& book) {
  std::ostringstream out;
  for (int s = 0; s < book.SheetCount(); ++s) {
    model::Worksheet& sheet = book.Sheet(s);
    out << "sheet " << sheet.Name() << "\n";
    for (std::int32_t r = 1; r <= sheet.RowCount(); ++r) {
      // Row numbers count from 1 as in A1 addresses, while the vector counts from 0: row 1 is
      // Rows()[0].
      const model::Row& row = sheet.Rows()[static_cast<std::size_t>(r - 1)];
      // A negative height means that none was set, and such rows get no line.
      if (row.Height >= 0) {
        out << "  row " << r << " height " << row.Height << "\n";
      }
      for (const model::Cell& cell : row.Cells) {
        CellAddress at{r, cell.Col};
        out << "  " << FormatA1(at) << " ";
        switch (cell.Kind) {
        case model::CellKind::Blank: out << "blank"; break;
        case model::CellKind::Formula: {
          const model::FormulaSlot& slot = sheet.FormulaOf(cell);
          // The formula and its stored result are joined by " = ". CellValues in
          // xls_libreoffice_test.cpp cuts the line there, so the separator has to stay the same in
          // both places.
          out << "formula " << formula::Print(slot.Formula, at) << " = " << DumpValue(slot.Value);
          break;
        }
        default: out << DumpValue(sheet.StoredValue(cell));
        }
        // Every cell line, blank ones included, ends with its number format in brackets, which
        // CellValues also relies on to find the end of the value.
        out << " [" << book.Styles().Get(cell.Style).NumberFormat << "]\n";
      }
    }
    for (std::int32_t c = 1; c <= static_cast<std::int32_t>(sheet.Columns().size()); ++c) {
      const model::ColumnInfo& info = sheet.Columns()[static_cast<std::size_t>(c - 1)];
      // A hidden column is listed even without a width of its own; its line then shows the
      // negative width.
      if (info.Width >= 0 || info.Hidden) {
        out << "  col " << c << " width " << info.Width << (info.Hidden ? " hidden" : "") << "\n";
      }
    }
    for (const CellRect& m : sheet.MergedCells()) {
      out << "  merge " << FormatA1(m) << "\n";
    }
    const model::SheetView& v = sheet.View();
    out << "  view frozen " << v.FrozenRows << "," << v.FrozenCols << " active "
        << FormatA1(v.ActiveCell) << "\n";
    for (const auto& shape : sheet.Shapes()) {
      // Position and size are cut to whole numbers, so 10.2 and 10.9 both dump as 10 and small
      // rounding in a file does not count as a difference. A picture is compared by its byte count
      // only, not by its content.
      out << "  shape " << (shape->What == model::Shape::Kind::Picture ? "picture " : "textbox ")
          << shape->Name << " @" << static_cast<int>(shape->Left) << ","
          << static_cast<int>(shape->Top) << " " << static_cast<int>(shape->Width) << "x"
          << static_cast<int>(shape->Height) << " text \"" << shape->Text << "\" image "
          << shape->Image.size() << "\n";
    }
    for (const auto& pivot : sheet.PivotTables()) {
      out << "  pivot " << pivot->Name << " source " << pivot->SourceSheet << "!"
          << FormatA1(pivot->SourceRect) << (pivot->RefreshOnLoad ? " refresh" : "") << "\n";
      for (const auto& field : pivot->Fields) {
        out << "    field " << field.Name << ":";
        for (const auto& item : field.Items) {
          out << " " << item.Name << (item.Deleted ? "(deleted)" : "");
        }
        out << "\n";
      }
    }
  }
  // The cast is there because Names() is called on a non-const workbook; the loop only reads.
  for (const model::DefinedName& name : const_cast<model::Workbook&>(book).Names()) {
    out << "name " << name.Name << " = " << name.Formula;
    // This tests whether a sheet is given, not its index, so a name local to sheet 0 still gets
    // its suffix.
    if (name.LocalSheet) {
      out << " (sheet " << *name.LocalSheet << ")";
    }
    out << "\n";
  }
  return out.str();
}

} // namespace tabulon::spreadsheet::io::test
