// Streaming write of worksheet cells.
#include "spreadsheet/io/sheet_writer.h"

#include <algorithm>
#include <cmath>

#include "spreadsheet/formula/cell_address.h"
#include "spreadsheet/io/xml_writer.h"

namespace tabulon::spreadsheet::io {

namespace {

void AppendInt(std::string& out, std::int64_t value) {
  out += std::to_string(value);
}

void AppendRef(std::string& out, std::int32_t row, std::int32_t col) {
  out += ColumnLetters(col);
  AppendInt(out, row);
}

void AppendCellStart(std::string& out, const std::string& prefix, std::int32_t row,
                     std::int32_t col, bool writeRef, std::uint32_t xf, const char* type) {
  out += '<';
  out += prefix;
  out += 'c';
  if (writeRef) {
    out += " r=\"";
    AppendRef(out, row, col);
    out += '"';
  }
  if (xf != 0) {
    out += " s=\"";
    AppendInt(out, xf);
    out += '"';
  }
  if (type) {
    out += " t=\"";
    out += type;
    out += '"';
  }
}

void AppendValue(std::string& out, const std::string& open, const std::string& close,
                 const Variant& value) {
  switch (value.GetType()) {
  case Variant::Type::Number:
  case Variant::Type::Integer:
  case Variant::Type::DateTime: {
    double number = value.ToDouble();
    out += open;
    if (std::isfinite(number)) {
      AppendNumber(out, number);
    } else {
      out += "#NUM!";
    }
    out += close;
    break;
  }
  case Variant::Type::Boolean:
    out += open;
    out += value.GetBoolean() ? '1' : '0';
    out += close;
    break;
  case Variant::Type::Error:
    out += open;
    out += CellErrorText(value.GetError());
    out += close;
    break;
  case Variant::Type::Text:
    out += open;
    AppendEscapedText(out, value.GetText());
    out += close;
    break;
  default: break;
  }
}

const char* FormulaValueType(const Variant& value) {
  switch (value.GetType()) {
  case Variant::Type::Boolean: return "b";
  case Variant::Type::Error: return "e";
  case Variant::Type::Text: return "str";
  case Variant::Type::Number:
  case Variant::Type::Integer:
  case Variant::Type::DateTime: return std::isfinite(value.ToDouble()) ? nullptr : "e";
  default: return nullptr;
  }
}

} // namespace

void WriteSheetData(std::string& out, const model::Worksheet& sheet, const SheetPackage* file,
                    const SheetWriteContext& context, const std::string& elementName,
                    PartCompressor* compressor) {
  const model::Workbook& book = sheet.Book();
  const std::uint64_t generation = book.CalcGeneration();
  std::vector<std::pair<std::string, std::string>> noAttributes;
  auto rowAttrs =
      file ? file->RowAttributes.begin() : decltype(file->RowAttributes)::const_iterator();
  auto rowAttrsEnd = file ? file->RowAttributes.end() : rowAttrs;

  // The cells take the prefix of their sheetData element ("x:" in some writers' files).
  const std::size_t colon = elementName.find(':');
  const std::string p =
      colon == std::string::npos ? std::string() : elementName.substr(0, colon + 1);
  const std::string rowOpen = "<" + p + "row r=\"";
  const std::string rowClose = "</" + p + "row>";
  const std::string cellClose = "</" + p + "c>";
  const std::string vOpen = "<" + p + "v>";
  const std::string vClose = "</" + p + "v>";
  out += '<';
  out += elementName;
  out += '>';
  // Rows that hold only attributes of their own (an outline level, a style) may lie
  // beyond the last row with cells.
  std::int32_t rowCount = sheet.RowCount();
  if (file && !file->RowAttributes.empty()) {
    rowCount = std::max(rowCount, file->RowAttributes.rbegin()->first);
  }
  static const model::Row kEmptyRow;
  for (std::int32_t r = 1; r <= rowCount; ++r) {
    const model::Row& row =
        r <= sheet.RowCount() ? sheet.Rows()[static_cast<std::size_t>(r - 1)] : kEmptyRow;
    while (rowAttrs != rowAttrsEnd && rowAttrs->first < r) {
      ++rowAttrs;
    }
    const auto& extraAttrs =
        (rowAttrs != rowAttrsEnd && rowAttrs->first == r) ? rowAttrs->second : noAttributes;
    if (row.Cells.empty() && row.Height < 0 && row.Flags == 0 && extraAttrs.empty()) {
      continue;
    }
    out += rowOpen;
    AppendInt(out, r);
    out += '"';
    bool customHeight = row.Height >= 0;
    for (const auto& [name, value] : extraAttrs) {
      if (customHeight && name == "ht") {
        continue;
      }
      out += ' ';
      out += name;
      out += "=\"";
      AppendEscapedAttribute(out, value);
      out += '"';
    }
    if (customHeight) {
      out += " ht=\"";
      AppendNumber(out, static_cast<double>(row.Height));
      out += "\" customHeight=\"1\"";
    }
    if (row.Flags & model::Row::kHidden) {
      out += " hidden=\"1\"";
    }
    if (row.Cells.empty()) {
      out += "/>";
      continue;
    }
    out += '>';
    std::int32_t previousCol = 0;
    for (const model::Cell& cell : row.Cells) {
      const std::int32_t col = cell.Col;
      const bool writeRef = !context.OmitFollowingRefs || col != previousCol + 1;
      previousCol = col;
      const std::uint32_t xf = context.XfOf(cell.Style);
      const CellExtra* extra = nullptr;
      if (file && !file->Extras.empty()) {
        auto it = file->Extras.find({r, col});
        if (it != file->Extras.end()) {
          extra = &it->second;
        }
      }
      switch (cell.Kind) {
      case model::CellKind::Blank:
        AppendCellStart(out, p, r, col, writeRef, xf, nullptr);
        out += "/>";
        break;
      case model::CellKind::Number:
        AppendCellStart(out, p, r, col, writeRef, xf, std::isfinite(cell.Number) ? nullptr : "e");
        out += '>';
        AppendValue(out, vOpen, vClose, Variant(cell.Number));
        out += cellClose;
        break;
      case model::CellKind::Boolean:
        AppendCellStart(out, p, r, col, writeRef, xf, "b");
        out += '>';
        out += vOpen;
        out += cell.Boolean ? '1' : '0';
        out += vClose;
        out += cellClose;
        break;
      case model::CellKind::Error:
        AppendCellStart(out, p, r, col, writeRef, xf, "e");
        out += '>';
        AppendValue(out, vOpen, vClose, Variant(static_cast<CellError>(cell.Error)));
        out += cellClose;
        break;
      case model::CellKind::Text: {
        std::uint32_t index = (extra && extra->RichIndex >= 0 && extra->RichPoolIndex == cell.Index)
                                  ? context.RichString(extra->RichIndex)
                                  : context.PlainString(cell.Index);
        AppendCellStart(out, p, r, col, writeRef, xf, "s");
        out += '>';
        out += vOpen;
        AppendInt(out, index);
        out += vClose;
        out += cellClose;
        break;
      }
      case model::CellKind::Formula: {
        const model::FormulaSlot& slot = sheet.FormulaOf(cell);
        const bool known = slot.Generation == generation && !slot.Value.IsEmpty();
        AppendCellStart(out, p, r, col, writeRef, xf,
                        known ? FormulaValueType(slot.Value) : nullptr);
        out += "><";
        out += p;
        out += 'f';
        if (extra && !extra->ArrayRef.empty()) {
          out += " t=\"array\" ref=\"";
          AppendEscapedAttribute(out, extra->ArrayRef);
          out += '"';
        }
        out += '>';
        std::string text = formula::PrintBody(slot.Formula, {r, col});
        AppendEscapedText(out, text);
        out += "</";
        out += p;
        out += "f>";
        if (known) {
          AppendValue(out, vOpen, vClose, slot.Value);
        }
        out += cellClose;
        break;
      }
      }
    }
    out += rowClose;
    if (compressor) {
      compressor->Flush();
    }
  }
  out += "</";
  out += elementName;
  out += '>';
}

} // namespace tabulon::spreadsheet::io
