// One cell's value, entered text and displayed text.
#include "spreadsheet/ops/cell_content.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "spreadsheet/numfmt/number_format.h"
#include "spreadsheet/ops/calc.h"
#include "tabulon/automation/error.h"

namespace tabulon::spreadsheet::ops {
namespace {

using model::Cell;
using model::CellKind;

// Fifteen significant digits hide binary noise: 0.1 + 0.2 gives 0.3. Numbers below 1E+15 in size
// keep plain digits, larger ones take an exponent.
std::string NumberEntryText(double value) {
  // The longest result, a sign, 15 digits, a point and a three-digit exponent, is well under 40
  // characters.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15G", value);
  std::string text = buffer;
  // "%G" writes E+20; the spreadsheet writes 1E+20 as well, but never "E+020".
  return text;
}

// Entry text has a fixed month/day/year order whatever the regional settings say. A time is added
// only when it is not midnight.
std::string DateEntryText(double serial) {
  const DateTimeParts p = DecodeDateTime(TDateTime{serial});
  std::string text =
      std::to_string(p.Month) + "/" + std::to_string(p.Day) + "/" + std::to_string(p.Year);
  if (p.Hour != 0 || p.Minute != 0 || p.Second != 0) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, " %d:%02d:%02d", p.Hour, p.Minute, p.Second);
    text += buffer;
  }
  // A serial from 0 up to but not including 1 is a time without a date, so the date text built
  // above is dropped: 0.75 gives 18:00:00, and 0 gives 0:00:00.
  if (serial >= 0 && serial < 1) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d:%02d:%02d", p.Hour, p.Minute, p.Second);
    return buffer;
  }
  return text;
}

// Looks at the last character only: "0.00%" counts, a code with anything after the percent sign
// does not.
bool IsPercentFormat(const std::string& code) {
  return !code.empty() && code.back() == '%';
}

} // namespace

std::string CellName(const model::Worksheet& sheet, CellAddress at) {
  return QuoteSheetName(sheet.Name()) + "!" + FormatA1(at);
}

std::string RangeName(const model::Worksheet& sheet, const CellRect& rect) {
  return QuoteSheetName(sheet.Name()) + "!" + FormatA1(rect);
}

// Returns a reference, not a copy; the callers here are done with it before they ask for a new
// style.
const std::string& CellNumberFormat(const model::Worksheet& sheet, CellAddress at) {
  return sheet.Book().Styles().Get(sheet.StyleAt(at)).NumberFormat;
}

formula::Formula ParseCellFormula(const model::Worksheet& sheet, CellAddress at,
                                  const std::string& text) {
  try {
    return formula::Parse(text, at);
  } catch (const Error& e) {
    // The parser's error is raised again as an automation error, with the cell's name in front of
    // its message.
    throw automation::Error(CellName(sheet, at) + ": " + e.what());
  }
}

TypedInput ReadCellInput(const model::Worksheet& sheet, CellAddress at, std::string_view text) {
  // In an "@" cell "=1+1" stays text and is never parsed. Empty text skips this branch and is read
  // like any other input.
  if (!text.empty() && CellNumberFormat(sheet, at) == "@") {
    TypedInput input;
    input.What = TypedInput::Kind::Text;
    input.Text.assign(text);
    return input;
  }
  return ReadTypedInput(text, sheet.Book().Settings());
}

void EnterTyped(model::Worksheet& sheet, CellAddress at, const TypedInput& input) {
  using Kind = TypedInput::Kind;
  switch (input.What) {
  case Kind::Empty: sheet.ClearContent(at); return;
  // The formula is parsed before SetFormula is called, so text that does not parse leaves the cell
  // as it was.
  case Kind::Formula: sheet.SetFormula(at, ParseCellFormula(sheet, at, input.Text)); return;
  case Kind::Text: sheet.SetText(at, input.Text, input.QuotePrefix); return;
  case Kind::Boolean: sheet.SetBoolean(at, input.Boolean); return;
  case Kind::Error: sheet.SetError(at, input.Error); return;
  case Kind::Number:
    sheet.SetNumber(at, input.Number);
    // A format chosen earlier wins: input that brings "0%" restyles a General cell but leaves one
    // under "0.00" alone.
    if (!input.NumberFormat.empty() && CellNumberFormat(sheet, at) == "General") {
      sheet.SetStyle(at,
                     sheet.Book().Styles().WithNumberFormat(sheet.StyleAt(at), input.NumberFormat));
    }
    return;
  }
}

void EnterValue(model::Worksheet& sheet, CellAddress at, const Variant& value) {
  switch (value.GetType()) {
  case Variant::Type::Empty:
  case Variant::Type::Null: sheet.ClearContent(at); return;
  case Variant::Type::Boolean: sheet.SetBoolean(at, value.GetBoolean()); return;
  // Cells hold numbers as doubles, which are exact for integers up to 2^53 in size.
  case Variant::Type::Integer: sheet.SetNumber(at, static_cast<double>(value.GetInteger())); return;
  case Variant::Type::Number: sheet.SetNumber(at, value.GetNumber()); return;
  case Variant::Type::Error: sheet.SetError(at, value.GetError()); return;
  case Variant::Type::Text:
    // Text takes the same path as typing, so it can end up as a number, a Boolean or a formula,
    // and can raise the parse error.
    EnterTyped(sheet, at, ReadCellInput(sheet, at, value.GetText()));
    return;
  case Variant::Type::DateTime: {
    const double serial = value.GetDateTime().Serial;
    sheet.SetNumber(at, serial);
    if (CellNumberFormat(sheet, at) == "General") {
      const FormatSettings& fs = sheet.Book().Settings();
      std::string code = fs.ShortDateFormat;
      // The fraction decides the format: 45000 takes the date alone, 45000.25 the date and short
      // time, 0.25 the long time alone.
      if (serial != std::floor(serial)) {
        code = serial >= 0 && serial < 1 ? fs.LongTimeFormat : code + " " + fs.ShortTimeFormat;
      }
      sheet.SetStyle(at, sheet.Book().Styles().WithNumberFormat(sheet.StyleAt(at), code));
    }
    return;
  }
  case Variant::Type::Bytes:
    throw automation::Error(CellName(sheet, at) + ": a cell cannot hold binary data");
  }
}

// The result may point into the sheet's text, the formula's cached text or `buffer`, so it is good
// only while these stay unchanged. Only numbers write to `buffer`; a caller that reuses it for the
// next cell loses the previous number's text. `row` is passed in because a cell stores just its
// column, and printing a formula needs its full address.
std::string_view CellEntryText(const model::Worksheet& sheet, const Cell& cell, std::int32_t row,
                               std::string& buffer) {
  switch (cell.Kind) {
  case CellKind::Blank: return {};
  case CellKind::Text: return sheet.TextOf(cell);
  case CellKind::Boolean: return cell.Boolean ? "TRUE" : "FALSE";
  case CellKind::Error: return CellErrorText(static_cast<CellError>(cell.Error));
  case CellKind::Formula: {
    const model::FormulaSlot& slot = sheet.FormulaOf(cell);
    // The first read after the text went stale prints the formula and keeps it; later reads return
    // the kept text. This writes to the slot even through a const sheet.
    if (!slot.TextValid) {
      // The cache is part of the slot's state, not of the sheet's meaning.
      auto& mutableSlot = const_cast<model::FormulaSlot&>(slot);
      mutableSlot.Text =
          std::make_unique<std::string>(formula::Print(slot.Formula, {row, cell.Col}));
      // The mask is derived from the text, so both are renewed together. TextValid is set last: if
      // printing throws, the slot stays marked stale.
      mutableSlot.TextMask = model::TextCharMask(*mutableSlot.Text);
      mutableSlot.TextValid = true;
    }
    return *slot.Text;
  }
  case CellKind::Number: {
    const std::string& code = sheet.Book().Styles().Get(cell.Style).NumberFormat;
    // Date formats are tested before percent formats, and General skips the date test.
    if (code != "General" && IsDateFormat(code)) {
      buffer = DateEntryText(cell.Number);
    } else if (IsPercentFormat(code)) {
      // Scaling can add noise that the 15 digits remove: 0.07 * 100 is slightly over 7 in binary,
      // yet the text is "7%".
      buffer = NumberEntryText(cell.Number * 100) + "%";
    } else {
      buffer = NumberEntryText(cell.Number);
    }
    return buffer;
  }
  }
  return {};
}

std::string FormulaText(const model::Worksheet& sheet, CellAddress at) {
  const Cell* cell = sheet.FindCell(at);
  if (cell == nullptr) {
    return {};
  }
  std::string buffer;
  // Copied into a string because a number's text lives in the local buffer, which ends with this
  // call.
  return std::string(CellEntryText(sheet, *cell, at.Row, buffer));
}

Variant CellValue(model::Worksheet& sheet, CellAddress at) {
  Variant value = ComputedValue(sheet.Book(), sheet.Index(), at);
  if (value.IsNumber()) {
    const std::string& code = CellNumberFormat(sheet, at);
    // Only numeric results turn into date-times; text, an error or an empty result under a date
    // format is returned unchanged.
    if (code != "General" && IsDateFormat(code)) {
      return TDateTime{value.GetNumber()};
    }
  }
  return value;
}

std::string DisplayText(model::Worksheet& sheet, CellAddress at) {
  const Cell* cell = sheet.FindCell(at);
  if (cell == nullptr || cell->Kind == CellKind::Blank) {
    return {};
  }
  // Constants come back as stored, while a stale formula is computed here along with what it
  // depends on.
  const Variant value = ComputedValue(sheet.Book(), sheet.Index(), at);
  const std::string& code = CellNumberFormat(sheet, at);
  try {
    return FormatValue(value, code, sheet.Book().Settings());
  } catch (const Error&) {
    // A code the renderer rejects (from a file) shows the value as General would.
    return FormatValue(value, "General", sheet.Book().Settings());
  }
}

} // namespace tabulon::spreadsheet::ops
