// TExcelFile: the record writer of bare BIFF worksheet streams, with its order rules,
// code-page conversion, shared-string table and buffered output.
#include "tabulon/biff/excel_file.h"

#include "formula_encoder.h"
#include "util/utf8.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace tabulon {
namespace {

// What readers assume for 8-bit text when the stream names no code page.
constexpr int kFallbackCodePage = 1252;
// Output is handed to the file in blocks of about this size.
constexpr std::size_t kFlushThreshold = std::size_t{1} << 20;
constexpr std::size_t kMaxSharedStringBytes = 0xFFFF;
constexpr std::size_t kMaxStringUChars = 246;
constexpr std::size_t kMaxFormulaChars = 255;

int EffectiveCodePage(int codePage) {
  if (codePage != 0)
    return codePage;
  const int system = GetSystemCodePage();
  return system != 0 ? system : kFallbackCodePage;
}

void CheckRange(const char* what, int value, int first, int last) {
  if (value < first || value > last) {
    throw BiffError(std::string(what) + " " + std::to_string(value) + " is out of range " +
                    std::to_string(first) + " to " + std::to_string(last));
  }
}

// A 1-based (first = 1) or 0-based (first = 0) position as the 16-bit field of a record.
std::uint16_t RecordIndex(const char* what, int value, int first) {
  CheckRange(what, value, first, first + 0xFFFF);
  return static_cast<std::uint16_t>(value - first);
}

std::string OrderMessage(const char* record, const char* after) {
  return std::string("Can`t write \"") + record + "\" record after the \"" + after + ".\" record!";
}

bool IsContinuation(char c) {
  return utf8::IsContinuation(static_cast<unsigned char>(c));
}

// The longest prefix of `utf8` with at most `maxChars` code points.
std::string_view CutCodePoints(std::string_view utf8, std::size_t maxChars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (!IsContinuation(utf8[i]) && chars++ == maxChars)
      return utf8.substr(0, i);
  }
  return utf8;
}

// UTF-8 of 16-bit text with CR LF and lone CR turned into LF, cut to `maxChars`
// characters (a surrogate pair is one character; a lone surrogate becomes U+FFFD).
std::string NormalizedUtf8(std::u16string_view text, std::size_t maxChars) {
  std::string out;
  out.reserve(text.size());
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < maxChars; ++i, ++chars) {
    char32_t cp = text[i];
    if (cp == u'\r') {
      if (i + 1 < text.size() && text[i + 1] == u'\n')
        ++i;
      cp = U'\n';
    } else if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    utf8::Append(out, cp);
  }
  return out;
}

// Offsets in `encoded` at which a character of the code page ends, found by converting
// the source one code point at a time. When the pieces don't add up (ill-formed input)
// every byte counts as an end, which is what a reader that counts bytes sees anyway.
std::vector<std::size_t> CharacterEnds(std::string_view utf8, std::size_t encodedSize,
                                       TCodePageEncoder& encoder) {
  std::vector<std::size_t> ends;
  std::size_t total = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t n = 1;
    while (i + n < utf8.size() && IsContinuation(utf8[i + n]))
      ++n;
    total += encoder.Encode(utf8.substr(i, n)).size();
    ends.push_back(total);
    i += n;
  }
  if (total != encodedSize) {
    ends.clear();
    for (std::size_t k = 1; k <= encodedSize; ++k)
      ends.push_back(k);
  }
  return ends;
}

void Put16(TBiffBytes& out, std::size_t at, std::size_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

} // namespace

void TExcelFile::FileCloser::operator()(std::FILE* file) const {
  if (file)
    std::fclose(file);
}

TExcelFile::TExcelFile() : FCodePage(EffectiveCodePage(0)) {}

TExcelFile::TExcelFile(int codePage) {
  SetCodePage(codePage);
}

TExcelFile::~TExcelFile() {
  try {
    CloseStream(true);
  } catch (const std::exception&) {
    // A destructor can't report; callers that care close the file themselves.
  }
}

void TExcelFile::SetCodePage(int codePage) {
  const int effective = EffectiveCodePage(codePage);
  TCodePageEncoder encoder(effective);
  FEncoder = std::move(encoder);
  FCodePage = effective;
}

TCodePageEncoder& TExcelFile::Encoder() {
  if (!FEncoder)
    FEncoder.emplace(FCodePage);
  return *FEncoder;
}

void TExcelFile::CheckOpen() const {
  if (!f)
    throw BiffError("File is not opened!");
}

void TExcelFile::AppendText(std::string_view utf8, std::size_t maxBytes, std::uint8_t& cch,
                            std::span<std::uint8_t> bytes) {
  const std::string encoded = Encoder().Encode(utf8, maxBytes);
  std::memcpy(bytes.data(), encoded.data(), encoded.size());
  cch = static_cast<std::uint8_t>(encoded.size());
}

int TExcelFile::WriteBuffer() noexcept {
  const std::size_t size = FBuffer.size();
  const int error = size == 0 || std::fwrite(FBuffer.data(), 1, size, f.get()) == size ? 0 : errno;
  FBuffer.clear();
  return error;
}

void TExcelFile::ThrowWriteError(int error) const {
  throw BiffError(
      ErrorFields{FFileName.string(), "Cannot write file", "", std::strerror(error), "", ""});
}

void TExcelFile::Flush() {
  if (const int error = WriteBuffer())
    ThrowWriteError(error);
}

void TExcelFile::FlushIfFull() {
  if (FBuffer.size() >= kFlushThreshold)
    Flush();
}

void TExcelFile::CloseStream(bool writeEof) {
  if (!f)
    return;
  if (writeEof)
    eof1.AppendTo(FBuffer);
  int error = WriteBuffer();
  // The writer is closed afterwards whatever happened.
  if (std::fclose(f.release()) != 0 && error == 0)
    error = errno;
  if (error != 0)
    ThrowWriteError(error);
}

bool TExcelFile::OpenFile(const std::filesystem::path& FileName) {
  IntSaved = false;
  StringSaved = false;
  FStringCells.clear();
  CloseStream(false);
  std::FILE* file = std::fopen(FileName.c_str(), "wb");
  if (!file) {
    throw BiffError(
        ErrorFields{FileName.string(), "Cannot create file", "", std::strerror(errno), "", ""});
  }
  f.reset(file);
  FFileName = FileName;
  FBuffer.reserve(kFlushThreshold + 64 * 1024);
  bof1 = TxlBOF{};
  bof1.AppendTo(FBuffer);
  return true;
}

void TExcelFile::CloseFile() {
  CloseStream(true);
}

bool TExcelFile::WriteFloat(int Arow, int Acol, double value, TxlCellBorder border) {
  CheckOpen();
  TxlNumber r;
  r.row1 = RecordIndex("Row", Arow, 1);
  r.col1 = RecordIndex("Column", Acol, 1);
  r.rgbattr1 = CellAttributes(border);
  r.num1 = value;
  r.AppendTo(FBuffer);
  FlushIfFull();
  return true;
}

bool TExcelFile::WriteString(int Arow, int Acol, std::string_view text, TxlCellBorder border) {
  CheckOpen();
  TxlLabel r;
  r.row1 = RecordIndex("Row", Arow, 1);
  r.col1 = RecordIndex("Column", Acol, 1);
  r.rgbattr1 = CellAttributes(border);
  AppendText(text, kBiffMaxLabelBytes, r.cch1, r.rgch1);
  r.length1 = static_cast<std::uint16_t>(8 + r.cch1);
  r.AppendTo(FBuffer);
  StringSaved = true;
  FlushIfFull();
  return true;
}

bool TExcelFile::WriteStringU(int Arow, int Acol, std::u16string_view text, TxlCellBorder border) {
  return WriteString(Arow, Acol, NormalizedUtf8(text, kMaxStringUChars), border);
}

bool TExcelFile::WriteFormula(int Arow, int Acol, std::string_view text,
                              [[maybe_unused]] TxlCellBorder border) {
  CheckOpen();
  TxlFormula r;
  r.row1 = RecordIndex("Row", Arow, 1);
  r.col1 = RecordIndex("Column", Acol, 1);
  // The record takes the cell's format from an XF record, and the stream has none to
  // point at: the border set has no place in it.
  const biff::TEncodedFormula formula =
      biff::EncodeFormula(CutCodePoints(text, kMaxFormulaChars), Encoder());
  r.num1 = formula.Value.value_or(0.0);
  // Calculate on load: the cached result is known only for formulas of numbers alone.
  r.grbit1 = 0x0002;
  r.cce1 = static_cast<std::uint16_t>(formula.Tokens.size());
  std::memcpy(r.rgce1.data(), formula.Tokens.data(), formula.Tokens.size());
  r.length1 = static_cast<std::uint16_t>(22 + r.cce1);
  r.AppendTo(FBuffer);
  FlushIfFull();
  return true;
}

bool TExcelFile::WriteInt(int Arow, int Acol, std::uint16_t value, TxlCellBorder border) {
  CheckOpen();
  if (StringSaved)
    throw BiffError(OrderMessage("Int", "String"));
  TxlInteger r;
  r.row1 = RecordIndex("Row", Arow, 1);
  r.col1 = RecordIndex("Column", Acol, 1);
  r.rgbattr1 = CellAttributes(border);
  r.w1 = value;
  r.AppendTo(FBuffer);
  IntSaved = true;
  FlushIfFull();
  return true;
}

bool TExcelFile::WriteColWidth(int ACol1, int ACol2, int AWidth) {
  CheckOpen();
  // One message for both causes: the rule is that widths come before every cell text.
  if (StringSaved || IntSaved)
    throw BiffError(OrderMessage("ColWidth", "String"));
  CheckRange("Column", ACol1, 1, 256);
  CheckRange("Column", ACol2, 1, 256);
  CheckRange("Column width", AWidth, 0, 255);
  TxlColWidth r;
  r.colFirst1 = static_cast<std::uint8_t>(ACol1 - 1);
  r.colLast1 = static_cast<std::uint8_t>(ACol2 - 1);
  r.dx1 = static_cast<std::uint16_t>(AWidth * 256);
  r.AppendTo(FBuffer);
  FlushIfFull();
  return true;
}

bool TExcelFile::WriteFormat(std::string_view s) {
  CheckOpen();
  TxlFormat r;
  AppendText(s, kBiffMaxShortText, r.cch1, r.rgch1);
  r.length1 = static_cast<std::uint16_t>(1 + r.cch1);
  r.AppendTo(FBuffer);
  FlushIfFull();
  return true;
}

bool TExcelFile::WriteFormatCount(std::uint8_t n) {
  CheckOpen();
  TxlFormatCount r;
  r.cfmt1 = n;
  r.AppendTo(FBuffer);
  FlushIfFull();
  return true;
}

bool TExcelFile::WriteFont(std::string_view FontName, std::uint16_t FontHeigth) {
  CheckOpen();
  TxlFont r;
  r.dyHeight1 = FontHeigth;
  AppendText(FontName, kBiffMaxShortText, r.cch1, r.rgch1);
  r.length1 = static_cast<std::uint16_t>(5 + r.cch1);
  r.AppendTo(FBuffer);
  FlushIfFull();
  return true;
}

void TExcelFile::WriteBytesDirect(std::span<const std::uint8_t> bytes) {
  CheckOpen();
  FBuffer.insert(FBuffer.end(), bytes.begin(), bytes.end());
  FlushIfFull();
}

bool TExcelFile::AddString(int Arow, int Acol, std::string_view text) {
  TStringCell cell;
  cell.row = RecordIndex("Row", Arow, 0);
  cell.col = RecordIndex("Column", Acol, 0);
  cell.s = std::string(text);
  FStringCells.push_back(std::move(cell));
  return true;
}

void TExcelFile::WritePreparedStrings() {
  CheckOpen();
  // Everything is converted and checked before the first byte goes out.
  std::vector<std::string> texts;
  texts.reserve(FStringCells.size());
  for (const TStringCell& cell : FStringCells) {
    std::string encoded = Encoder().Encode(cell.s);
    if (encoded.size() > kMaxSharedStringBytes) {
      throw BiffError("Shared string at row " + std::to_string(cell.row) + ", column " +
                      std::to_string(cell.col) + " takes " + std::to_string(encoded.size()) +
                      " bytes, more than the limit of 65535");
    }
    texts.push_back(std::move(encoded));
  }
  AppendSharedStrings(texts);
  for (std::size_t i = 0; i < FStringCells.size(); ++i) {
    TxlLabelSST r;
    r.row1 = FStringCells[i].row;
    r.col1 = FStringCells[i].col;
    r.isst1 = static_cast<std::uint32_t>(i);
    r.AppendTo(FBuffer);
  }
  FlushIfFull();
}

// The SST record and, where its body would pass 8224 bytes, CONTINUE records, split the
// way BIFF8 readers join them: a string's length and option byte never part from its
// first character; a string whose characters go on in the next record continues there
// after a repeated option byte; no character of the code page is split.
void TExcelFile::AppendSharedStrings(const std::vector<std::string>& texts) {
  std::size_t recordStart = FBuffer.size();
  TxlSST head;
  head.cstTotal1 = static_cast<std::uint32_t>(texts.size());
  head.cstUnique1 = head.cstTotal1;
  head.AppendTo(FBuffer);

  const auto room = [&] { return kBiffMaxRecordBody - (FBuffer.size() - recordStart - 4); };
  const auto endRecord = [&] { Put16(FBuffer, recordStart + 2, FBuffer.size() - recordStart - 4); };
  const auto beginContinue = [&] {
    endRecord();
    recordStart = FBuffer.size();
    FBuffer.insert(FBuffer.end(), {static_cast<std::uint8_t>(rt::kContinue), 0x00, 0x00, 0x00});
  };
  const auto putHeader = [&](std::size_t size) {
    FBuffer.insert(FBuffer.end(),
                   {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8), 0x00});
  };

  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& bytes = texts[i];
    if (room() >= 3 + bytes.size()) {
      putHeader(bytes.size());
      FBuffer.insert(FBuffer.end(), bytes.begin(), bytes.end());
      continue;
    }
    const std::vector<std::size_t> ends = CharacterEnds(FStringCells[i].s, bytes.size(), Encoder());
    if (room() < 3 + (ends.empty() ? 0 : ends.front()))
      beginContinue();
    putHeader(bytes.size());
    std::size_t pos = 0;
    std::size_t e = 0;
    while (pos < bytes.size()) {
      const std::size_t limit = pos + room();
      std::size_t end = pos;
      while (e < ends.size() && ends[e] <= limit)
        end = ends[e++];
      FBuffer.insert(FBuffer.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                     bytes.begin() + static_cast<std::ptrdiff_t>(end));
      pos = end;
      if (pos < bytes.size()) {
        beginContinue();
        FBuffer.push_back(0x00); // option byte: 8-bit characters
      }
    }
  }
  endRecord();
}

} // namespace tabulon
