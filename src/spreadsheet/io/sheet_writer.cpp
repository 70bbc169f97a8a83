// Streaming write of worksheet cells.
#include "spreadsheet/io/sheet_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <string_view>

#include "spreadsheet/formula/cell_address.h"
#include "spreadsheet/io/xml_writer.h"
#include "util/cores.h"

namespace tabulon::spreadsheet::io {

namespace {

void AppendInt(std::string& out, std::int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// The column letters of a cell's reference, without a temporary string: this runs for
// every cell.
void AppendColumnLetters(std::string& out, std::int32_t col) {
  char letters[8];
  char* first = letters + sizeof letters;
  for (std::int32_t n = col; n > 0; n = (n - 1) / 26) {
    *--first = static_cast<char>('A' + (n - 1) % 26);
  }
  out.append(first, letters + sizeof letters);
}

void AppendRef(std::string& out, std::int32_t row, std::int32_t col) {
  AppendColumnLetters(out, col);
  AppendInt(out, row);
}

// Every cell carries its reference: the format lets a writer leave it out, but several
// readers (the streaming ones above all) place a cell only by it. `rowDigits` is the
// row's number, printed once for all the cells of the row.
void AppendCellStart(std::string& out, const std::string& prefix, std::string_view rowDigits,
                     std::int32_t col, std::uint32_t xf, const char* type) {
  out += '<';
  out += prefix;
  out += "c r=\"";
  AppendColumnLetters(out, col);
  out += rowDigits;
  out += '"';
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
    if (HasOuterBlanks(value.GetText())) {
      out.append(open, 0, open.size() - 1);
      out += " xml:space=\"preserve\">";
    } else {
      out += open;
    }
    AppendEscapedText(out, value.GetText());
    out += close;
    break;
  default: break;
  }
}

// The range of an array formula, starting at its anchor: the range was read where the
// anchor stood, and the anchor may have moved since.
void AppendArrayRef(std::string& out, const std::string& ref, std::int32_t row, std::int32_t col) {
  std::optional<CellRect> rect = ParseA1Rect(ref);
  if (!rect || (rect->Row1 == row && rect->Col1 == col)) {
    AppendEscapedAttribute(out, ref);
    return;
  }
  const std::int32_t lastRow = row + (rect->Row2 - rect->Row1);
  const std::int32_t lastCol = col + (rect->Col2 - rect->Col1);
  AppendRef(out, row, col);
  if (lastRow != row || lastCol != col) {
    out += ':';
    AppendRef(out, std::min(lastRow, kMaxRows), std::min(lastCol, kMaxColumns));
  }
}

// Gives the t attribute that matches what AppendValue writes for a formula's result. Text is "str"
// because the string stands in the cell itself, whereas "s" would make readers take the content as
// a shared-string index.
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

namespace {

// What every row of one sheet is written with.
struct RowsWriter {
  // Held by reference, as File is by pointer, so both must outlive every block still being
  // written. File may be null, and then there are no extras and no row attributes.
  const model::Worksheet& Sheet;
  const SheetPackage* File;
  // Read once at construction, so all blocks judge formula results against the same generation.
  std::uint64_t Generation;
  std::string P, RowOpen, RowClose, CellClose, VOpen, VClose;

  RowsWriter(const model::Worksheet& sheet, const SheetPackage* file,
             const std::string& elementName)
      : Sheet(sheet), File(file), Generation(sheet.Book().CalcGeneration()) {
    // The cells take the prefix of their sheetData element ("x:" in some writers' files).
    const std::size_t colon = elementName.find(':');
    // The prefix keeps its colon: "x:sheetData" gives "x:", and plain "sheetData" gives an empty
    // string, so the tags below can be joined without a further test.
    P = colon == std::string::npos ? std::string() : elementName.substr(0, colon + 1);
    // Ends inside the r attribute's quotes; Rows appends the row number and the closing quote.
    RowOpen = "<" + P + "row r=\"";
    RowClose = "</" + P + "row>";
    CellClose = "</" + P + "c>";
    VOpen = "<" + P + "v>";
    VClose = "</" + P + "v>";
  }

  // Rows that hold only attributes of their own (an outline level, a style) may lie
  // beyond the last row with cells.
  std::int32_t RowCount() const {
    std::int32_t rowCount = Sheet.RowCount();
    if (File && !File->RowAttributes.empty()) {
      // The map is ordered by row, so its last key is the highest row with attributes. With cells
      // up to row 10 and attributes on row 15, the result is 15.
      rowCount = std::max(rowCount, File->RowAttributes.rbegin()->first);
    }
    return rowCount;
  }

  // Returns a pointer into the File's own map, or null when the cell has no entry, so callers must
  // test it before use.
  const CellExtra* ExtraOf(std::int32_t r, std::int32_t col) const {
    if (File && !File->Extras.empty()) {
      auto it = File->Extras.find({r, col});
      if (it != File->Extras.end()) {
        return &it->second;
      }
    }
    return nullptr;
  }

  // The shared-string index of a text cell, through the context's lookups.
  static std::uint32_t TextIndex(const CellExtra* extra, const model::Cell& cell,
                                 const std::function<std::uint32_t(std::uint32_t)>& plain,
                                 const std::function<std::uint32_t(std::int32_t)>& rich) {
    // The rich version counts only while the cell still holds the text it was recorded for. With
    // RichPoolIndex 12 and RichIndex 3, a cell whose Index is 12 gets rich(3); once its Index is
    // 40, it gets plain(40) and the old formatting is not applied to the new text.
    return (extra && extra->RichIndex >= 0 && extra->RichPoolIndex == cell.Index)
               ? rich(extra->RichIndex)
               : plain(cell.Index);
  }

  void Rows(std::string& out, const SheetWriteContext& context, bool resolved, std::int32_t first,
            std::int32_t last, PartCompressor* compressor) const;
};

void RowsWriter::Rows(std::string& out, const SheetWriteContext& context, bool resolved,
                      std::int32_t first, std::int32_t last, PartCompressor* compressor) const {
  const auto& xfOf = resolved ? context.ResolvedXf : context.XfOf;
  const auto& plainString = resolved ? context.ResolvedPlain : context.PlainString;
  const auto& richString = resolved ? context.ResolvedRich : context.RichString;
  const model::Worksheet& sheet = Sheet;
  const SheetPackage* file = File;
  const std::uint64_t generation = Generation;
  const std::string& p = P;
  const std::string& rowOpen = RowOpen;
  const std::string& rowClose = RowClose;
  const std::string& cellClose = CellClose;
  const std::string& vOpen = VOpen;
  const std::string& vClose = VClose;
  static const std::vector<std::pair<std::string, std::string>> noAttributes;
  auto rowAttrs = file ? file->RowAttributes.lower_bound(first)
                       : decltype(file->RowAttributes)::const_iterator();
  auto rowAttrsEnd = file ? file->RowAttributes.end() : rowAttrs;
  static const model::Row kEmptyRow;
  for (std::int32_t r = first; r <= last; ++r) {
    sheet.PrefetchRow(r + model::Worksheet::kPrefetchRows);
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
    char digits[12];
    const std::string_view rowDigits(digits,
                                     std::to_chars(digits, digits + sizeof digits, r).ptr - digits);
    out += rowOpen;
    out += rowDigits;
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
    for (const model::Cell& cell : row.Cells) {
      const std::int32_t col = cell.Col;
      const std::uint32_t xf = xfOf(cell.Style);
      const CellExtra* extra = ExtraOf(r, col);
      switch (cell.Kind) {
      case model::CellKind::Blank:
        AppendCellStart(out, p, rowDigits, col, xf, nullptr);
        out += "/>";
        break;
      case model::CellKind::Number:
        AppendCellStart(out, p, rowDigits, col, xf, std::isfinite(cell.Number) ? nullptr : "e");
        out += '>';
        AppendValue(out, vOpen, vClose, Variant(cell.Number));
        out += cellClose;
        break;
      case model::CellKind::Boolean:
        AppendCellStart(out, p, rowDigits, col, xf, "b");
        out += '>';
        out += vOpen;
        out += cell.Boolean ? '1' : '0';
        out += vClose;
        out += cellClose;
        break;
      case model::CellKind::Error:
        AppendCellStart(out, p, rowDigits, col, xf, "e");
        out += '>';
        AppendValue(out, vOpen, vClose, Variant(static_cast<CellError>(cell.Error)));
        out += cellClose;
        break;
      case model::CellKind::Text: {
        std::uint32_t index = TextIndex(extra, cell, plainString, richString);
        AppendCellStart(out, p, rowDigits, col, xf, "s");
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
        AppendCellStart(out, p, rowDigits, col, xf, known ? FormulaValueType(slot.Value) : nullptr);
        if (extra && extra->CellMetadata != 0) {
          // The dynamic-array mark: without it the formula reads as a legacy array.
          out += " cm=\"";
          AppendInt(out, extra->CellMetadata);
          out += '"';
        }
        out += "><";
        out += p;
        out += 'f';
        if (extra && !extra->ArrayRef.empty()) {
          out += " t=\"array\" ref=\"";
          AppendArrayRef(out, extra->ArrayRef, r, col);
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
}

// Rows per block when a sheet is written on several threads: about 1 MB of XML.
constexpr std::int32_t kRowsPerBlock = 4000;

} // namespace

void WriteSheetData(std::string& out, const model::Worksheet& sheet, const SheetPackage* file,
                    const SheetWriteContext& context, const std::string& elementName,
                    PartCompressor* compressor) {
  // Shared with the worker threads, which may still be writing blocks when this returns
  // (the compressor's Finish waits for them).
  const auto writer = std::make_shared<const RowsWriter>(sheet, file, elementName);
  // Read here, before any worker: a removal the sheet recorded is carried out now.
  const std::int32_t rowCount = writer->RowCount();
  out += '<';
  out += elementName;
  out += '>';
  // A sheet of exactly 4000 rows still takes the serial path. Only ResolvedXf is tested, so a
  // context that sets it must set ResolvedPlain and ResolvedRich too: calling an empty
  // std::function throws.
  const bool parallel =
      compressor && context.ResolvedXf && rowCount > kRowsPerBlock && UsableCores() > 1;
  if (!parallel) {
    writer->Rows(out, context, false, 1, rowCount, compressor);
  } else {
    // Style and shared-string indexes are handed out in the order cells come, so one
    // pass in that order assigns them all; then blocks of rows are written and
    // compressed on worker threads, looking the indexes up without changing anything.
    for (std::int32_t r = 1; r <= std::min(rowCount, sheet.RowCount()); ++r) {
      // Rows beyond the model's count hold no cells, so this pass stops before them.
      sheet.PrefetchRow(r + model::Worksheet::kPrefetchRows);
      for (const model::Cell& cell : sheet.Rows()[static_cast<std::size_t>(r - 1)].Cells) {
        // Called for its side effect; the result is dropped. Style first, then text, row by row,
        // is the order Rows uses, so both paths hand out the same indexes.
        context.XfOf(cell.Style);
        if (cell.Kind == model::CellKind::Text) {
          RowsWriter::TextIndex(writer->ExtraOf(r, cell.Col), cell, context.PlainString,
                                context.RichString);
        }
      }
    }
    // With 9000 rows the blocks are 1 to 4000, 4001 to 8000 and 8001 to 9000.
    for (std::int32_t first = 1; first <= rowCount; first += kRowsPerBlock) {
      const std::int32_t last = std::min(rowCount, first + kRowsPerBlock - 1);
      // The writer is shared by value but the context only by reference, so the caller must keep
      // the context, the sheet and the file data alive and unchanged until the compressor has
      // finished.
      compressor->SubmitProduced([writer, &context, first, last] {
        std::string block;
        writer->Rows(block, context, true, first, last, nullptr);
        return block;
      });
    }
  }
  out += "</";
  out += elementName;
  out += '>';
}

} // namespace tabulon::spreadsheet::io
