// TExcelFile writes a one-sheet worksheet file, record by record, as a bare BIFF stream
// that spreadsheet applications open without any container around it. It takes UTF-8 text
// and writes it in one 8-bit code page. This header must not depend on the spreadsheet
// application or the report engine.
#pragma once

#include "tabulon/util/export.h"

#include "tabulon/biff/records.h"
#include "tabulon/util/codepage.h"
#include "tabulon/util/error.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon {

/// Raised by TExcelFile for order violations, out-of-range positions, texts it can't
/// encode and failures of the file system.
class TABULON_API BiffError : public Error {
public:
  using Error::Error;
};

/// A text cell queued for the shared-string table; row and col are 0-based.
class TABULON_API TStringCell {
public:
  std::uint16_t row = 0;
  std::uint16_t col = 0;
  std::string s;
};

/// Writer of a bare BIFF worksheet stream.
///
/// States: closed (after construction and after CloseFile) and open (after OpenFile).
/// While open, output is collected in a memory buffer and handed to the file in large
/// blocks; the buffer is always empty while closed. IntSaved and StringSaved only ever go
/// from false to true between two OpenFile calls. Cell positions are 1-based except in
/// AddString; a position the record can't hold is an error, never a wrapped number.
class TABULON_API TExcelFile {
public:
  /// A closed writer that writes text in the system's code page.
  TExcelFile();
  /// A closed writer that writes text in `codePage` (0 means the system's code page).
  explicit TExcelFile(int codePage);
  /// Writes EOF and closes a file left open, ignoring errors (callers close first).
  virtual ~TExcelFile();
  TExcelFile(const TExcelFile&) = delete;
  TExcelFile& operator=(const TExcelFile&) = delete;

  /// Sets the code page of the text written from now on; 0 means the system's code page.
  /// Raises tabulon::Error for a code page that can't be converted to.
  void SetCodePage(int codePage);
  /// The effective code page: the one set, else the system's, else 1252.
  int CodePage() const { return FCodePage; }

  /// Resets the writer, creates (or replaces) the file and writes BOF.
  bool OpenFile(const std::filesystem::path& FileName);
  /// Writes EOF and closes the file; does nothing when no file is open.
  void CloseFile();
  /// True while a file is open.
  bool IsOpen() const { return f != nullptr; }

  /// One NUMBER record.
  bool WriteFloat(int Arow, int Acol, double value, TxlCellBorder border = {});
  /// One LABEL record with the first 246 bytes of the text in the code page.
  bool WriteString(int Arow, int Acol, std::string_view text, TxlCellBorder border = {});
  /// One INTEGER record; refused once a LABEL has been written.
  bool WriteInt(int Arow, int Acol, std::uint16_t value, TxlCellBorder border = {});
  /// One COLWIDTH record for columns ACol1 to ACol2 (1 to 256), AWidth characters
  /// (0 to 255); refused once a LABEL or an INTEGER has been written.
  bool WriteColWidth(int ACol1, int ACol2, int AWidth);
  /// One FORMAT record; the text is cut to 255 bytes.
  bool WriteFormat(std::string_view s);
  /// One FORMATCOUNT record.
  bool WriteFormatCount(std::uint8_t n);
  /// One FONT record; the name is cut to 255 bytes.
  bool WriteFont(std::string_view FontName, std::uint16_t FontHeigth);
  /// Writes the bytes unchanged (records the writer has no operation for).
  void WriteBytesDirect(std::span<const std::uint8_t> bytes);
  /// Queues a shared-string cell at the 0-based row and column; writes nothing.
  bool AddString(int Arow, int Acol, std::string_view text);
  /// One SST record (with CONTINUE records where it exceeds 8224 bytes) holding every
  /// queued text, then one LABELSST record per queued cell. The queue stays filled.
  void WritePreparedStrings();
  /// One FORMULA record in the BIFF5 layout, the one readers expect after this stream's
  /// BOF: row, column, XF index 0, cached result, flags 0x0002 (calculate on load), four
  /// reserved bytes, the expression length word and the BIFF5 tokens. The text (with or
  /// without a leading "=") is cut to 255 characters and parsed: numbers, strings,
  /// TRUE/FALSE, A1 references and ranges with $ marks, the operators
  /// + - * / ^ & % = <> < > <= >=, parentheses and the functions COUNT IF SUM AVERAGE MIN
  /// MAX AND OR ABS INT ROUND LEN NOT MOD SQRT PI. Anything else, or a parsed expression
  /// of more than 255 bytes, raises BiffError and writes nothing. The cached result is
  /// the formula's value where it is made of numbers and arithmetic alone, else 0. The
  /// border set is not written: the record has no attribute bytes.
  bool WriteFormula(int Arow, int Acol, std::string_view text, TxlCellBorder border = {});
  /// One LABEL record from 16-bit text: CR LF and lone CR become LF, the text is cut to
  /// 246 characters and then converted like WriteString. Counts as a LABEL.
  bool WriteStringU(int Arow, int Acol, std::u16string_view text, TxlCellBorder border = {});

  /// The cells queued by AddString since the file was opened.
  const std::vector<TStringCell>& StringCells() const { return FStringCells; }

private:
  struct FileCloser {
    void operator()(std::FILE* file) const;
  };

  void CheckOpen() const;
  TCodePageEncoder& Encoder();
  void AppendText(std::string_view utf8, std::size_t maxBytes, std::uint8_t& cch,
                  std::span<std::uint8_t> bytes);
  int WriteBuffer() noexcept;
  [[noreturn]] void ThrowWriteError(int error) const;
  void FlushIfFull();
  void Flush();
  void CloseStream(bool writeEof);
  void AppendSharedStrings(const std::vector<std::string>& texts);

  TxlBOF bof1;
  TxlEOF eof1;
  std::unique_ptr<std::FILE, FileCloser> f;
  bool IntSaved = false;
  bool StringSaved = false;
  std::vector<TStringCell> FStringCells;

  int FCodePage = 0;
  std::optional<TCodePageEncoder> FEncoder;
  std::filesystem::path FFileName;
  TBiffBytes FBuffer;
};

} // namespace tabulon
