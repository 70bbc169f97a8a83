// BIFF stream records into a neutral sheet, and that sheet into the model.
#include "spreadsheet/io/biff_reader.h"

#include <cstring>
#include <filesystem>
#include <sstream>

#include "spreadsheet/io/io_error.h"
#include "spreadsheet/io/workbook_io.h"
#include "spreadsheet/io/xlsx_internal.h"
#include "tabulon/util/codepage.h"
#include "util/utf8.h"

namespace tabulon::spreadsheet::io {

namespace {

std::string Hex4(unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "0x%04X", value);
  return buffer;
}

class RecordReader {
public:
  RecordReader(const std::string& body, const std::string& fileName, unsigned id,
               std::size_t offset)
      : FBody(body), FFileName(fileName), FId(id), FOffset(offset) {}
  std::uint8_t U8() {
    Need(1);
    return static_cast<std::uint8_t>(FBody[FPos++]);
  }
  std::uint16_t U16() {
    Need(2);
    std::uint16_t v = static_cast<std::uint16_t>(static_cast<std::uint8_t>(FBody[FPos]) |
                                                 static_cast<std::uint8_t>(FBody[FPos + 1]) << 8);
    FPos += 2;
    return v;
  }
  std::uint32_t U32() {
    std::uint32_t lo = U16();
    std::uint32_t hi = U16();
    return lo | hi << 16;
  }
  double F64() {
    Need(8);
    double v;
    std::memcpy(&v, FBody.data() + FPos, 8);
    FPos += 8;
    return v;
  }
  std::string Bytes(std::size_t n) {
    Need(n);
    std::string out = FBody.substr(FPos, n);
    FPos += n;
    return out;
  }
  void Skip(std::size_t n) {
    Need(n);
    FPos += n;
  }

private:
  void Need(std::size_t n) const {
    if (FPos + n > FBody.size()) {
      throw FileError(FFileName + ": record " + Hex4(FId) + " at offset " +
                      std::to_string(FOffset) + " is too short");
    }
  }
  const std::string& FBody;
  const std::string& FFileName;
  unsigned FId;
  std::size_t FOffset;
  std::size_t FPos = 0;
};

std::string Utf16LeToUtf8(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::uint32_t c = static_cast<std::uint8_t>(bytes[i]) | static_cast<std::uint8_t>(bytes[i + 1])
                                                                << 8;
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
      std::uint32_t low =
          static_cast<std::uint8_t>(bytes[i + 2]) | static_cast<std::uint8_t>(bytes[i + 3]) << 8;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    utf8::Append(out, static_cast<char32_t>(c));
  }
  return out;
}

struct SstEntry {
  std::string Text;
  bool Utf8 = false;
};

// The code pages of the CODEPAGE record that are not Windows numbers of their own.
int NormalCodePage(int codePage) {
  switch (codePage) {
  case 32768: return 10000; // Macintosh Roman
  case 32769: return 1252;  // Windows Latin 1 in BIFF2 files
  case 1200: return 1252;   // "UTF-16" in an 8-bit stream: the bytes are Latin 1
  case 367: return 20127;   // ASCII
  default: return codePage;
  }
}

} // namespace

BiffSheet ReadBiffStream(const std::string& bytes, const std::string& fileName) {
  BiffSheet sheet;
  std::vector<SstEntry> sst;
  std::size_t pos = 0;
  bool first = true;
  while (pos + 4 <= bytes.size()) {
    unsigned id = static_cast<std::uint8_t>(bytes[pos]) | static_cast<std::uint8_t>(bytes[pos + 1])
                                                              << 8;
    std::size_t length =
        static_cast<std::uint8_t>(bytes[pos + 2]) | static_cast<std::uint8_t>(bytes[pos + 3]) << 8;
    std::size_t offset = pos;
    if (pos + 4 + length > bytes.size()) {
      throw FileError(fileName + ": record " + Hex4(id) + " at offset " + std::to_string(offset) +
                      " is cut short");
    }
    std::string body = bytes.substr(pos + 4, length);
    pos += 4 + length;
    RecordReader in(body, fileName, id, offset);
    if (first) {
      if (id != 0x0809 && id != 0x0409 && id != 0x0209 && id != 0x0009) {
        throw FileError(fileName + ": not a worksheet stream (no BOF record)");
      }
      first = false;
      continue;
    }
    auto cellHead = [&](BiffCell& cell) {
      cell.Row = in.U16();
      cell.Col = in.U16();
      in.U8();
      cell.Format = static_cast<std::uint8_t>(in.U8() & 0x3F);
      in.U8();
    };
    switch (id) {
    case 0x000A: // EOF
      sheet.HasEof = true;
      return sheet;
    case 0x0042: // CODEPAGE
      sheet.CodePage = NormalCodePage(in.U16());
      break;
    case 0x0003: { // NUMBER
      BiffCell cell;
      cellHead(cell);
      cell.Number = in.F64();
      sheet.Cells.push_back(std::move(cell));
      break;
    }
    case 0x0002: { // INTEGER
      BiffCell cell;
      cellHead(cell);
      cell.Number = in.U16();
      sheet.Cells.push_back(std::move(cell));
      break;
    }
    case 0x0004: { // LABEL
      BiffCell cell;
      cellHead(cell);
      cell.What = BiffCell::Kind::Text;
      cell.Text = in.Bytes(in.U8());
      sheet.Cells.push_back(std::move(cell));
      break;
    }
    case 0x0024: { // COLWIDTH
      BiffColumnWidth width;
      width.First = in.U8();
      width.Last = in.U8();
      width.Width = in.U16();
      sheet.ColumnWidths.push_back(width);
      break;
    }
    case 0x001E: // FORMAT
      sheet.Formats.push_back(in.Bytes(in.U8()));
      break;
    case 0x00FC: { // SST
      in.U32();
      in.U32(); // the counts are claims; the entries are what is there
      std::size_t used = 8;
      while (used < body.size()) {
        std::uint16_t count = in.U16();
        std::uint8_t options = in.U8();
        std::uint16_t runs = (options & 0x08) ? in.U16() : 0;
        std::uint32_t extra = (options & 0x04) ? in.U32() : 0;
        SstEntry entry;
        if (options & 0x01) {
          entry.Text = Utf16LeToUtf8(in.Bytes(std::size_t{count} * 2));
          entry.Utf8 = true;
        } else {
          entry.Text = in.Bytes(count);
        }
        in.Skip(std::size_t{runs} * 4);
        in.Skip(extra);
        used += 3 + ((options & 0x08) ? 2 : 0) + ((options & 0x04) ? 4 : 0) +
                ((options & 0x01) ? std::size_t{count} * 2 : count) + std::size_t{runs} * 4 + extra;
        sst.push_back(std::move(entry));
      }
      break;
    }
    case 0x00FD: { // LABELSST
      BiffCell cell;
      cell.Row = in.U16();
      cell.Col = in.U16();
      in.U16();
      std::uint32_t index = in.U32();
      if (index >= sst.size()) {
        throw FileError(fileName + ": record 0x00FD at offset " + std::to_string(offset) +
                        " refers to shared string " + std::to_string(index) + " of " +
                        std::to_string(sst.size()));
      }
      cell.What = BiffCell::Kind::Text;
      cell.Text = sst[index].Text;
      cell.Utf8 = sst[index].Utf8;
      sheet.Cells.push_back(std::move(cell));
      break;
    }
    default: break; // FONT, FORMATCOUNT and records of other writers carry nothing the sheet shows
    }
  }
  if (first) {
    throw FileError(fileName + ": not a worksheet stream (no BOF record)");
  }
  return sheet;
}

std::unique_ptr<model::Workbook> LoadBiffStream(const std::string& bytes, const std::string& path,
                                                const FormatSettings& settings) {
  BiffSheet biff = ReadBiffStream(bytes, path);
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
  try {
    decoder = std::make_unique<TCodePageDecoder>(biff.CodePage);
  } catch (const Error&) {
    throw FileError(path + ": code page " + std::to_string(biff.CodePage) + " is not supported");
  }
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
  for (const BiffCell& cell : biff.Cells) {
    CellAddress at{cell.Row + 1, cell.Col + 1};
    if (!IsValidCell(at.Row, at.Col)) {
      throw FileError(path + ": cell column " + std::to_string(at.Col) + " is outside the sheet");
    }
    if (cell.What == BiffCell::Kind::Number) {
      sheet.SetNumber(at, cell.Number);
    } else {
      sheet.SetText(at, cell.Utf8 ? cell.Text : decoder->Decode(cell.Text));
    }
    if (cell.Format > 0 && cell.Format < formatStyles.size()) {
      sheet.SetStyle(at, formatStyles[cell.Format]);
    }
  }
  book->SetSaved(true);
  return book;
}

} // namespace tabulon::spreadsheet::io
