// The record layer shared by the readers of BIFF streams (TExcelFile's one-sheet streams
// and the workbook stream of .xls files): records read one by one under bounds, a record
// joined with the CONTINUE records after it, and the byte readers that name the stream,
// the record and its offset when the bytes run out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tabulon/util/biff_record_types.h"

namespace tabulon {
class TCodePageDecoder;
}

namespace tabulon::spreadsheet::io::biff {

/// "0x00FC".
std::string Hex4(unsigned value);
/// UTF-16LE bytes as UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16LeToUtf8(std::string_view bytes);

/// One record as read: its id, its body (the record's own bytes, then those of the
/// CONTINUE records joined to it) and where each joined CONTINUE body begins.
struct Record {
  std::uint16_t Id = 0;
  std::size_t Offset = 0; ///< of the record's header in the stream
  std::string_view Body;
  std::string Joined; ///< storage of Body when CONTINUE records were joined
  std::vector<std::size_t> Breaks;
};

/// Walks the records of a stream. The stream's bytes must outlive the walker.
class RecordWalker {
public:
  /// `where` names the stream in messages ("book.xls: stream Workbook").
  RecordWalker(std::string_view stream, std::string where);
  /// The next record, false at the end of the stream. With `joinContinue`, the CONTINUE
  /// records that follow are joined to it. Raises FileError "<where>: record 0xNNNN at
  /// offset N is cut short" for a record that runs past the stream's end.
  bool Next(Record& record, bool joinContinue);
  /// The id of the next record without reading it; 0xFFFF at the end.
  std::uint16_t PeekId() const;
  std::size_t Position() const { return FPos; }
  void Seek(std::size_t pos) { FPos = pos; }
  const std::string& Where() const { return FWhere; }
  std::size_t Size() const { return FStream.size(); }

private:
  std::string_view FStream;
  std::string FWhere;
  std::size_t FPos = 0;
};

/// Reads the fields of one record; every read past the body raises FileError
/// "<where>: record 0xNNNN at offset N is too short".
class Cursor {
public:
  Cursor(const Record& record, const std::string& where);
  Cursor(std::string_view body, const std::string& where, std::uint16_t id, std::size_t offset);
  std::uint8_t U8();
  std::uint16_t U16();
  std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
  std::uint32_t U32();
  double F64();
  std::string_view Bytes(std::size_t n);
  void Skip(std::size_t n);
  std::size_t Pos() const { return FPos; }
  void SetPos(std::size_t pos);
  std::size_t Left() const { return FBody.size() - FPos; }
  bool AtEnd() const { return FPos >= FBody.size(); }
  /// A BIFF8 string: character count (8 or 16 bits as `longCount` says), option byte,
  /// rich-text and phonetic extras skipped, characters read across CONTINUE breaks
  /// (each break repeats the option byte). Bytes of 8-bit strings are Latin-1 in BIFF8.
  std::string UnicodeString(bool longCount);
  /// As UnicodeString, also giving the rich-text runs: (first character in UTF-16 units,
  /// font index) pairs.
  std::string UnicodeString(bool longCount,
                            std::vector<std::pair<std::uint16_t, std::uint16_t>>& runs);
  /// The characters of a BIFF8 string whose count and option byte were read already.
  std::string UnicodeChars(std::size_t count, bool wide);
  /// 8-bit characters are decoded in this code page instead of Latin-1 (the streams of
  /// TExcelFile store them so); null goes back to Latin-1.
  void SetNarrowDecoder(TCodePageDecoder* decoder) { FNarrow = decoder; }
  /// 8-bit characters are kept as the bytes they are (decoded later by the caller).
  void SetRawNarrow(bool raw) { FRaw = raw; }
  /// Raises FileError "<where>: record 0xNNNN at offset N: <what>".
  [[noreturn]] void Fail(const std::string& what) const;
  std::uint16_t Id() const { return FId; }
  std::size_t Offset() const { return FOffset; }

private:
  void Need(std::size_t n) const;
  std::size_t NextBreak() const;
  std::string_view FBody;
  const std::string& FWhere;
  std::uint16_t FId;
  std::size_t FOffset;
  const std::vector<std::size_t>* FBreaks = nullptr;
  TCodePageDecoder* FNarrow = nullptr;
  bool FRaw = false;
  std::size_t FPos = 0;
};

/// 8-bit characters of a BIFF8 string (Latin-1) as UTF-8.
std::string Latin1ToUtf8(std::string_view bytes);

} // namespace tabulon::spreadsheet::io::biff
