// A readable text dump of a filled workbook, read through the object-model interface only:
// one line per non-empty cell ("Sheet1!B2 number 5 "0.00""), then each sheet's frozen
// panes and shapes. Golden cases compare reports by this dump.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

#include "tabulon/automation/constants.h"
#include "tabulon/automation/object_model.h"
#include "tabulon/util/datetime.h"

namespace tabulon::testing {

/// Control characters and quotes written so that one cell stays on one line.
inline std::string DumpQuoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    default: out += c;
    }
  }
  return out + "\"";
}

/// The shortest of 15 or 17 significant digits that reads back as the number.
inline std::string DumpNumber(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  if (std::strtod(buffer, nullptr) != value)
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

inline std::string DumpDate(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day,
                p.Hour, p.Minute, p.Second);
  return buffer;
}

/// Kind and value of a cell value: "number 5", "text "a"", "bool TRUE", "date ...".
inline std::string DumpCellValue(const Variant& v) {
  switch (v.GetType()) {
  case Variant::Type::Empty: return "empty";
  case Variant::Type::Null: return "null";
  case Variant::Type::Boolean: return std::string("bool ") + (v.GetBoolean() ? "TRUE" : "FALSE");
  case Variant::Type::Integer: return "number " + std::to_string(v.GetInteger());
  case Variant::Type::Number: return "number " + DumpNumber(v.GetNumber());
  case Variant::Type::DateTime: return "date " + DumpDate(v.GetDateTime());
  case Variant::Type::Text: return "text " + DumpQuoted(v.GetText());
  case Variant::Type::Error: return std::string("error ") + CellErrorText(v.GetError());
  case Variant::Type::Bytes: return "bytes";
  }
  return "?";
}

/// The cell's A1 name without the absolute markers.
inline std::string DumpAddress(const automation::RangePtr& cell) {
  std::string address;
  for (char c : cell->Address()) {
    if (c != '$')
      address += c;
  }
  return address;
}

inline std::string DumpWorkbook(const automation::ApplicationPtr& app,
                                const automation::WorkbookPtr& book) {
  std::string out;
  const automation::WorksheetsPtr sheets = book->Worksheets();
  for (int s = 1; s <= sheets->Count(); ++s) {
    const automation::WorksheetPtr sheet = sheets->Item(s);
    const std::string name = sheet->Name();
    const automation::RangePtr cells = sheet->Cells();
    const automation::RangePtr last = cells->SpecialCells(automation::xlCellTypeLastCell);
    for (int r = 1; r <= last->Row(); ++r) {
      for (int c = 1; c <= last->Column(); ++c) {
        const automation::RangePtr cell = cells->Item(r, c);
        const std::string formula = cell->Formula();
        const bool merged = cell->MergeCells();
        if (formula.empty() && !merged)
          continue;
        out += name + "!" + DumpAddress(cell) + " ";
        // A text that begins with "=" (kept a text by an apostrophe) reads back the same
        // through Formula and Value; a formula's value never equals its own text.
        if (!formula.empty() && formula.front() == '=' && cell->Value() != Variant(formula))
          out += "formula " + formula + " = ";
        out += DumpCellValue(cell->Value()) + " " + DumpQuoted(cell->NumberFormat());
        if (merged)
          out += " merged";
        out += "\n";
      }
    }
    sheet->Activate();
    const automation::WindowPtr window = app->ActiveWindow();
    if (window && window->FreezePanes()) {
      out += name + " panes frozen rows " + std::to_string(window->SplitRow()) + " columns " +
             std::to_string(window->SplitColumn()) + "\n";
    }
    const automation::ShapesPtr shapes = sheet->Shapes();
    for (int i = 1; i <= shapes->Count(); ++i) {
      const automation::ShapePtr shape = shapes->Item(i);
      const int type = shape->Type();
      out += name + " shape " + DumpQuoted(shape->Name()) + " " +
             (type == automation::msoPicture   ? std::string("picture")
              : type == automation::msoTextBox ? std::string("textbox")
                                               : std::to_string(type)) +
             " at " + DumpNumber(std::round(shape->Left())) + "," +
             DumpNumber(std::round(shape->Top())) + " size " +
             DumpNumber(std::round(shape->Width())) + "x" +
             DumpNumber(std::round(shape->Height())) + "\n";
    }
  }
  return out;
}

} // namespace tabulon::testing
