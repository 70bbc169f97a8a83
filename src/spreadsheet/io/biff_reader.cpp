// BIFF stream records into a neutral sheet, and that sheet into the model.
#include "spreadsheet/io/biff_reader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "spreadsheet/io/biff_record.h"
#include "spreadsheet/io/io_error.h"
#include "spreadsheet/io/workbook_io.h"
#include "spreadsheet/io/xls_formula.h"
#include "spreadsheet/io/xlsx_internal.h"
#include "tabulon/util/biff_record_types.h"
#include "tabulon/util/codepage.h"
#include "tabulon/util/strings.h"
#include "util/utf8.h"

namespace tabulon::spreadsheet::io {

namespace {

// The cached result of a FORMULA record: a number, or a tagged value whose top two bytes
// are 0xFFFF (0 text in the STRING record that follows, 1 Boolean, 2 error, 3 empty text).
void ReadCachedResult(biff::Cursor& in, BiffCell& cell, bool& textFollows) {
  std::string_view bits = in.Bytes(8);
  textFollows = false;
  if (static_cast<std::uint8_t>(bits[6]) == 0xFF && static_cast<std::uint8_t>(bits[7]) == 0xFF) {
    switch (bits[0]) {
    case 0:
      cell.What = BiffCell::Kind::Text;
      textFollows = true;
      return;
    case 1:
      cell.What = BiffCell::Kind::Boolean;
      cell.BooleanValue = bits[2] != 0;
      return;
    case 2:
      cell.What = BiffCell::Kind::Error;
      cell.ErrorCode = static_cast<std::uint8_t>(bits[2]);
      return;
    case 3: cell.What = BiffCell::Kind::Text; return;
    default: break;
    }
  }
  std::memcpy(&cell.Number, bits.data(), 8);
}

bool IsBof(std::uint16_t id) {
  return id == rt::kBof || id == rt::kBof4 || id == rt::kBof3 || id == rt::kBof2;
}

// The cell records, whose first two fields are the row and the column.
bool IsCellRecord(std::uint16_t id) {
  return id == rt::kNumber2 || id == rt::kInteger || id == rt::kLabel2 || id == rt::kFormula ||
         id == rt::kLabelSst;
}

} // namespace

BiffStreamReader::BiffStreamReader(const std::string& bytes, const std::string& fileName)
    : FBytes(bytes), FFileName(fileName) {
  biff::RecordWalker walker(bytes, fileName);
  biff::Record record;
  bool first = true;
  while (walker.Next(record, walker.PeekId() == rt::kSst)) {
    const std::uint16_t id = record.Id;
    biff::Cursor in(record, fileName);
    if (first) {
      if (!IsBof(id)) {
        throw FileError(fileName + ": not a worksheet stream (no BOF record)");
      }
      // BIFF3 and BIFF4 keep their cells in records of their own (0x0203 NUMBER, 0x027E RK,
      // 0x0406 FORMULA...), which this reader would pass over, leaving an empty sheet.
      if (id == rt::kBof3 || id == rt::kBof4) {
        throw FileError(fileName + ": BIFF version " + (id == rt::kBof3 ? "3" : "4") +
                        " (BOF record " + biff::Hex4(id) +
                        ") is not supported (only the 97-2003 format, BIFF8, is read)");
      }
      first = false;
      continue;
    }
    if (IsCellRecord(id)) {
      const std::size_t row = in.U16();
      if (row >= FSheet.CellsPerRow.size()) {
        FSheet.CellsPerRow.resize(row + 1);
      }
      ++FSheet.CellsPerRow[row];
      if (id == rt::kLabel2 || id == rt::kLabelSst) {
        ++FSheet.TextCells;
      }
      continue;
    }
    switch (id) {
    case rt::kEof: FSheet.HasEof = true; return;
    case rt::kCodePage:
      FSheet.CodePage = BiffStreamCodePage(in.U16());
      FSheet.CodePageGiven = true;
      break;
    case rt::kColWidth: {
      BiffColumnWidth width;
      width.First = in.U8();
      width.Last = in.U8();
      width.Width = in.U16();
      FSheet.ColumnWidths.push_back(width);
      break;
    }
    case rt::kFormat2: FSheet.Formats.emplace_back(in.Bytes(in.U8())); break;
    case rt::kSst: { // its entries going on in the CONTINUE records joined to it
      in.U32();
      in.U32(); // the counts are claims; the entries are what is there
      in.SetRawNarrow(true);
      while (!in.AtEnd()) {
        std::size_t before = in.Pos();
        std::size_t count = in.U16();
        bool wide = in.U8() & 0x01;
        in.SetPos(before);
        SstEntry entry;
        entry.Text = in.UnicodeString(true);
        entry.Utf8 = wide || count == 0;
        FSst.push_back(std::move(entry));
      }
      break;
    }
    case rt::kContinue:
      throw FileError(fileName + ": record 0x003C at offset " + std::to_string(record.Offset) +
                      " continues no record");
    default: break; // FONT, FORMATCOUNT and records of other writers carry nothing the sheet shows
    }
  }
  if (first) {
    throw FileError(fileName + ": not a worksheet stream (no BOF record)");
  }
}

void BiffStreamReader::ForEachCell(const std::function<void(const BiffCell&)>& onCell) const {
  biff::RecordWalker walker(FBytes, FFileName);
  biff::Record record;
  // The decoder of the code page in force, for formula strings.
  std::unique_ptr<TCodePageDecoder> decoder;
  try {
    decoder = std::make_unique<TCodePageDecoder>(FSheet.CodePage);
  } catch (const Error&) {
    // the loader names the code page; formula strings stay Latin-1 meanwhile
  }
  // A formula whose text result comes in the STRING record after it waits for it.
  std::optional<BiffCell> waiting;
  std::string formulaText;
  std::string resultText;
  walker.Next(record, false); // the BOF record, checked by the first walk
  while (walker.Next(record, walker.PeekId() == rt::kSst)) {
    const std::uint16_t id = record.Id;
    biff::Cursor in(record, FFileName);
    if (waiting) {
      if (id == rt::kString || id == rt::kString2) { // the text result of the formula before it
        std::string_view text = id == rt::kString ? in.Bytes(in.U16()) : in.Bytes(in.U8());
        resultText = decoder ? decoder->Decode(text) : std::string(text);
        waiting->Text = resultText;
      }
      onCell(*waiting); // without a STRING record the cached text is empty
      waiting.reset();
    }
    auto cellHead = [&](BiffCell& cell) {
      cell.Row = in.U16();
      cell.Col = in.U16();
      in.U8();
      cell.Format = static_cast<std::uint8_t>(in.U8() & 0x3F);
      in.U8();
    };
    switch (id) {
    case rt::kEof: return;
    case rt::kNumber2: {
      BiffCell cell;
      cellHead(cell);
      cell.Number = in.F64();
      onCell(cell);
      break;
    }
    case rt::kInteger: {
      BiffCell cell;
      cellHead(cell);
      cell.Number = in.U16();
      onCell(cell);
      break;
    }
    case rt::kLabel2: {
      BiffCell cell;
      cellHead(cell);
      cell.What = BiffCell::Kind::Text;
      cell.Text = in.Bytes(in.U8());
      onCell(cell);
      break;
    }
    case rt::kFormula: { // in the BIFF5 layout after this stream's BOF
      BiffCell cell;
      cell.Row = in.U16();
      cell.Col = in.U16();
      in.U16(); // the XF record; these streams carry none
      bool textFollows = false;
      ReadCachedResult(in, cell, textFollows);
      in.U16();
      in.U32();
      std::size_t cce = in.U16();
      std::string_view rgce = in.Bytes(cce);
      biff::FormulaContext cx;
      cx.Biff = 5;
      cx.Cell = CellAddress{cell.Row + 1, cell.Col + 1};
      cx.Narrow = decoder.get();
      cell.IsFormula = true;
      formulaText = biff::DecompileFormula(rgce, in.Bytes(in.Left()), cx).value_or("");
      cell.Formula = formulaText;
      cell.Utf8 = true;
      if (textFollows) {
        waiting = cell;
      } else {
        onCell(cell);
      }
      break;
    }
    case rt::kLabelSst: {
      BiffCell cell;
      cell.Row = in.U16();
      cell.Col = in.U16();
      in.U16();
      std::uint32_t index = in.U32();
      if (index >= FSst.size()) {
        throw FileError(FFileName + ": record 0x00FD at offset " + std::to_string(record.Offset) +
                        " refers to shared string " + std::to_string(index) + " of " +
                        std::to_string(FSst.size()));
      }
      cell.What = BiffCell::Kind::Text;
      cell.Text = FSst[index].Text;
      cell.Utf8 = FSst[index].Utf8;
      onCell(cell);
      break;
    }
    default: break; // read by the first walk, or nothing the sheet shows
    }
  }
  if (waiting) {
    onCell(*waiting);
  }
}

Variant BiffErrorValue(std::uint8_t code) {
  switch (code) {
  case 0x00:
  case 0x07:
  case 0x0F:
  case 0x17:
  case 0x1D:
  case 0x24:
  case 0x2A: return Variant(static_cast<CellError>(2000 + code));
  default: return Variant(CellError::Value);
  }
}

void StoreValue(model::Worksheet& sheet, CellAddress at, const Variant& value) {
  switch (value.GetType()) {
  case Variant::Type::Boolean: sheet.SetBoolean(at, value.GetBoolean()); break;
  case Variant::Type::Error: sheet.SetError(at, value.GetError()); break;
  case Variant::Type::Text: sheet.SetText(at, value.GetText()); break;
  case Variant::Type::Empty: break; // nothing known: the cell stays blank
  default: sheet.SetNumber(at, value.IsNumber() ? value.GetNumber() : 0.0); break;
  }
}

std::unique_ptr<model::Workbook> LoadBiffStream(const std::string& bytes, const std::string& path,
                                                const FormatSettings& settings) {
  const BiffStreamReader reader(bytes, path);
  const BiffSheet& biff = reader.Sheet();
  auto book =
      std::make_unique<model::Workbook>(std::filesystem::path(path).filename().string(), settings);
  book->SetFileFormat(file_format::kBiffStream);
  book->SetPath(path);
  // A stream holds one unnamed worksheet; the application names it after the file.
  std::string name = std::filesystem::path(path).stem().string();
  for (char& c : name) {
    if (std::strchr(":\\/?*[]", c)) {
      c = '_';
    }
  }
  while (!name.empty() && name.front() == '\'') {
    name.erase(0, 1);
  }
  if (name.size() > 31) {
    name.resize(31);
    while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) {
      name.pop_back();
    }
    if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0) {
      name.pop_back();
    }
  }
  while (!name.empty() && name.back() == '\'') {
    name.pop_back();
  }
  model::Worksheet& sheet = book->AddSheet(model::CheckSheetName(name).empty() ? name : "Sheet1");

  std::unique_ptr<TCodePageDecoder> decoder;
  std::unique_ptr<TBiffTextDecoder> texts;
  try {
    decoder = std::make_unique<TCodePageDecoder>(biff.CodePage);
    texts = std::make_unique<TBiffTextDecoder>(biff.CodePage, biff.CodePageGiven);
  } catch (const Error&) {
    throw FileError(path + ": code page " + std::to_string(biff.CodePage) + " is not supported");
  }
  auto textOf = [&](const BiffCell& cell) -> std::string_view {
    return cell.Utf8 ? std::string_view(cell.Text) : texts->Text(cell.Text);
  };
  std::vector<std::uint32_t> formatStyles(biff.Formats.size(), model::kDefaultStyle);
  for (std::size_t i = 1; i < biff.Formats.size(); ++i) {
    model::CellStyle style;
    style.NumberFormat = decoder->Decode(biff.Formats[i]);
    if (!style.NumberFormat.empty() && style.NumberFormat != "General") {
      formatStyles[i] = book->Styles().Intern(style);
    }
  }
  for (const BiffColumnWidth& width : biff.ColumnWidths) {
    for (int c = width.First; c <= width.Last; ++c) {
      sheet.SetColumnWidth(c + 1, width.Width / 256.0);
    }
  }
  // Each row's room at once: the cells come row by row, in column order.
  sheet.ReserveRows(biff.CellsPerRow);
  book->Strings().Reserve(book->Strings().Size() + biff.TextCells);
  reader.ForEachCell([&](const BiffCell& cell) {
    CellAddress at{cell.Row + 1, cell.Col + 1};
    if (!IsValidCell(at.Row, at.Col)) {
      throw FileError(path + ": cell column " + std::to_string(at.Col) + " is outside the sheet");
    }
    // The plain cells of a dataset export, the bulk of such streams, go straight in.
    if (!cell.IsFormula && cell.Format == 0 &&
        (cell.What == BiffCell::Kind::Number || cell.What == BiffCell::Kind::Text)) {
      if (cell.What == BiffCell::Kind::Number)
        sheet.SetNumber(at, cell.Number);
      else
        sheet.SetText(at, textOf(cell));
      return;
    }
    Variant value;
    switch (cell.What) {
    case BiffCell::Kind::Number: value = Variant(cell.Number); break;
    case BiffCell::Kind::Boolean: value = Variant(cell.BooleanValue); break;
    case BiffCell::Kind::Error: value = BiffErrorValue(cell.ErrorCode); break;
    case BiffCell::Kind::Text: value = Variant(std::string(textOf(cell))); break;
    }
    std::optional<formula::Formula> parsed;
    if (cell.IsFormula && !cell.Formula.empty()) {
      try {
        parsed = formula::Parse(cell.Formula, at);
      } catch (const formula::FormulaError&) {
        // a formula the engine cannot read back: the cell keeps its cached value
      }
    }
    if (parsed) {
      sheet.SetFormulaWithValue(at, *parsed, value);
    } else {
      StoreValue(sheet, at, value);
    }
    if (cell.Format > 0 && cell.Format < formatStyles.size()) {
      sheet.SetStyle(at, formatStyles[cell.Format]);
    }
  });
  // The cached results TExcelFile writes are known only for arithmetic on numbers (0
  // stands for the rest), and its records ask for calculation on load: the formulas stay
  // stale until calculated.
  book->SetSaved(true);
  return book;
}

} // namespace tabulon::spreadsheet::io
