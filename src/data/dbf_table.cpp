// Our reader of dBASE tables and their memo files, and the loading of a folder of tables
// into SQLite. The file layout: a 32-byte header (version, record count, header and
// record lengths, language driver at byte 29), 32-byte field descriptors ended by 0x0D,
// then fixed-length records, each opened by a deletion flag (' ' or '*').
#include "tabulon/data/dbf_table.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>

#include "data/fetched_rows.h"
#include "tabulon/util/codepage.h"
#include "tabulon/util/error.h"
#include "tabulon/util/strings.h"

namespace tabulon {
namespace {

using data_detail::ColumnDef;
using data_detail::FetchedRows;

// Builds the value byte by byte, so neither the alignment of p nor the byte order of the machine
// matters. The bytes 2C 01 00 00 give 0x2C + 1 * 256 = 300. The caller must have checked that four
// bytes are there.
std::uint32_t Le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
std::uint16_t Le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
// Big-endian counterpart of Le32, needed for the block lengths of .FPT files: 00 00 01 2C gives
// 300.
std::uint32_t Be32(const unsigned char* p) {
  return std::uint32_t{p[3]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[1]} << 16 |
         std::uint32_t{p[0]} << 24;
}

// Returns the file's bytes unchanged; `shown` is the name put in front of error messages. A
// missing file passes both type tests and is reported by the failed open. An empty file comes back
// as an empty string, so the caller has to check the size.
std::string ReadWholeFile(const std::filesystem::path& path, const std::string& shown) {
  std::error_code ec;
  // Tested before opening, because on some platforms a stream opens on a folder and fails only
  // when it is read.
  if (std::filesystem::is_directory(path, ec)) {
    throw DataError(shown + ": is a folder, not a dBASE table");
  }
  // Keeps pipes and devices out: opening one could block, and it has no size to seek to.
  if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
    throw DataError(shown + ": not a regular file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw DataError(shown + ": cannot open the file");
  }
  std::string bytes;
  in.seekg(0, std::ios::end);
  bytes.resize(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in) {
    throw DataError(shown + ": read error");
  }
  return bytes;
}

bool IsVisualFoxPro(unsigned char version) {
  return version == 0x30 || version == 0x31 || version == 0x32;
}

// The format has no signature beyond its first byte, so an unlisted value is taken to mean that
// the file is something else, and ReadHeader stops before it interprets the other header bytes.
bool KnownVersion(unsigned char version) {
  switch (version) {
  case 0x02: // FoxBASE
  case 0x03: // dBASE III, FoxPro, dBASE IV without memo
  case 0x04: // dBASE 7
  case 0x30: // Visual FoxPro
  case 0x31: // Visual FoxPro with an auto-increment field
  case 0x32: // Visual FoxPro with variable fields
  case 0x43: // dBASE IV SQL table
  case 0x63: // dBASE IV SQL system table
  case 0x83: // dBASE III with a memo file
  case 0x8B: // dBASE IV with a memo file
  case 0x8C: // dBASE 7 with a memo file
  case 0x8E: // dBASE IV with an SQL table
  case 0xCB: // dBASE IV SQL table with a memo file
  case 0xE5: // Clipper SIX with a memo file
  case 0xF5: // FoxPro 2 with a memo file
  case 0xFB: return true;
  default: return false;
  }
}

// The memo file beside a table, whatever the letter case of its extension.
std::optional<std::filesystem::path> FindMemoFile(const std::filesystem::path& table) {
  std::error_code ec;
  // A bare file name has an empty parent path, which the directory iterator cannot open, so the
  // current folder stands in for it.
  const std::filesystem::path folder =
      table.parent_path().empty() ? std::filesystem::path(".") : table.parent_path();
  const std::string stem = UpperCase(table.stem().string());
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string ext = UpperCase(entry.path().extension().string());
    if ((ext == ".DBT" || ext == ".FPT") && UpperCase(entry.path().stem().string()) == stem &&
        entry.is_regular_file(ec)) {
      return entry.path();
    }
  }
  return std::nullopt;
}

// Blocks of a .DBT (dBASE III: text up to 0x1A; dBASE IV: FF FF 08 00 and a length) or
// an .FPT (FoxPro: big-endian type and length in front of each block's data).
class MemoFile {
public:
  // Fixes the block size once, since Read turns block numbers into byte offsets with it. The
  // header has to be long enough for the bytes looked at here: 8 for .FPT, a full 512 for .DBT.
  MemoFile(std::string bytes, std::string shown, bool foxPro)
      : FBytes(std::move(bytes)), FShown(std::move(shown)), FFoxPro(foxPro) {
    const auto* p = Data();
    if (FBytes.size() < 512 && !FFoxPro) {
      throw DataError(FShown + ": memo file is shorter than its header");
    }
    if (FFoxPro) {
      if (FBytes.size() < 8) {
        throw DataError(FShown + ": memo file is shorter than its header");
      }
      // Big-endian, unlike the .DBT field: the bytes 00 40 mean blocks of 64 bytes.
      FBlockSize = static_cast<std::uint32_t>(p[6] << 8 | p[7]);
    } else {
      FBlockSize = Le16(p + 20);
      if (FBlockSize == 0 || p[16] == 0x03) {
        FBlockSize = 512; // dBASE III leaves the field empty and always uses 512
      }
    }
    // With a size of zero, Read would compute offset 0 for every block number and return the file
    // header as memo text.
    if (FBlockSize == 0) {
      FBlockSize = 512;
    }
  }

  // Returns the raw bytes of the memo that starts at `block`; decoding them is left to the caller.
  // Block 0 lies at the file header, so TableReader::Value treats it as "no memo" and does not ask
  // for it. With 512-byte blocks, block 3 starts at byte 1536.
  std::string Read(std::uint64_t block) const {
    const std::uint64_t start = block * FBlockSize;
    if (start >= FBytes.size()) {
      throw DataError(FShown + ": memo block " + std::to_string(block) +
                      " lies beyond the end of the memo file");
    }
    const auto* p = Data() + start;
    const std::uint64_t left = FBytes.size() - start;
    if (FFoxPro) {
      if (left < 8) {
        throw DataError(FShown + ": memo block " + std::to_string(block) + " is truncated");
      }
      const std::uint32_t length = Be32(p + 4);
      // Compared with left - 8 rather than by adding 8 to length, as a 32-bit sum could wrap
      // around for a huge length. The test above guarantees that left - 8 does not go below zero.
      if (length > left - 8) {
        throw DataError(FShown + ": memo block " + std::to_string(block) + " is truncated");
      }
      return std::string(reinterpret_cast<const char*>(p + 8), length);
    }
    if (left >= 8 && p[0] == 0xFF && p[1] == 0xFF && p[2] == 0x08 && p[3] == 0x00) {
      const std::uint32_t length = Le32(p + 4);
      // The dBASE IV length includes the 8 bytes of the block's own header: a stored 20 means 12
      // bytes of memo. Testing for less than 8 first keeps length - 8 from wrapping.
      if (length < 8 || length - 8 > left - 8) {
        throw DataError(FShown + ": memo block " + std::to_string(block) + " is truncated");
      }
      return std::string(reinterpret_cast<const char*>(p + 8), length - 8);
    }
    // Without the FF FF 08 00 mark there is no stored length, so the text runs on across block
    // borders to the first 0x1A, or to the end of the file if none follows.
    const auto* end = static_cast<const unsigned char*>(std::memchr(p, 0x1A, left));
    return std::string(reinterpret_cast<const char*>(p),
                       end != nullptr ? static_cast<std::size_t>(end - p) : left);
  }

private:
  const unsigned char* Data() const {
    return reinterpret_cast<const unsigned char*>(FBytes.data());
  }
  std::string FBytes;
  std::string FShown;
  bool FFoxPro;
  std::uint32_t FBlockSize = 512;
};

// One column as its descriptor declares it. Type is the dBASE letter that decides how the bytes
// are parsed; Kind is the dataset type derived from it by KindOf.
struct DbfField {
  std::string Name;
  char Type = 'C';
  std::size_t Offset = 0; // from the record's start, the deletion flag being byte 0
  std::size_t Length = 0;
  int Decimals = 0;
  int NullBit = -1; // Visual FoxPro: the bit of _NullFlags that marks a null
  TFieldType Kind = ftString;
};

// Strips NUL bytes as well as spaces from both ends. The result is a view into the caller's bytes
// and is valid only as long as they are.
std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) {
    s.remove_suffix(1);
  }
  while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) {
    s.remove_prefix(1);
  }
  return s;
}

// Loads a table in two steps. The constructor reads the file into FBytes, has ReadHeader work out
// the layout, the decoder and the fields, and opens the memo file if a field needs one; Read then
// cuts FBytes into records and has Value convert the fields. ReadHeader establishes that the
// announced records lie within the file, that fields end within the record and that fixed-width
// types have their width. Value reads at field offsets on the strength of those checks, so
// loosening one of them would let it read outside the record.
class TableReader {
public:
  TableReader(const std::filesystem::path& path, int codePage)
      : FShown(path.filename().string()), FBytes(ReadWholeFile(path, FShown)) {
    ReadHeader(codePage);
    // Has to follow ReadHeader, which fills the fields and the version that NeedsMemo looks at. A
    // table with a memo field is refused without its memo file, even if no record refers to a
    // memo.
    if (NeedsMemo()) {
      const auto memo = FindMemoFile(path);
      if (!memo) {
        throw DataError(FShown + ": its memo file (" + path.stem().string() +
                        ".DBT or .FPT) is missing");
      }
      const bool foxPro = UpperCase(memo->extension().string()) == ".FPT";
      FMemo.emplace(ReadWholeFile(*memo, memo->filename().string()), memo->filename().string(),
                    foxPro);
    }
  }

  // Returns the values row by row in field order, FFields.size() of them per kept record, so the
  // order of the two loops is what ties a value to its row and column.
  FetchedRows Read() {
    FetchedRows rows;
    for (const DbfField& f : FFields) {
      rows.Columns.push_back(
          ColumnDef{f.Name, f.Kind, f.Kind == ftString ? static_cast<int>(f.Length) : 0});
    }
    // An upper bound, as deleted records are skipped below. ReadHeader has already compared the
    // count with the file size, so a damaged count cannot ask for a huge block here.
    rows.Values.reserve(FRecordCount * FFields.size());
    const auto* data = reinterpret_cast<const unsigned char*>(FBytes.data());
    for (std::size_t r = 0; r < FRecordCount; ++r) {
      const unsigned char* record = data + FHeaderLength + r * FRecordLength;
      // A deleted record stays in the file until the table is packed; it is left out of the rows
      // but still counts in r, so record numbers in error messages are positions in the file.
      if (record[0] == '*') {
        continue;
      }
      for (const DbfField& f : FFields) {
        rows.Values.push_back(Value(record, f, r));
      }
    }
    return rows;
  }

private:
  // Fills the layout members in dependent steps: sizes are checked before records are counted, and
  // the decoder exists before the descriptors are read, because field names go through it.
  void ReadHeader(int codePage) {
    const auto* p = reinterpret_cast<const unsigned char*>(FBytes.data());
    if (FBytes.size() < 32) {
      throw DataError(FShown + ": not a dBASE table: the file is shorter than its header");
    }
    FVersion = p[0];
    if (!KnownVersion(FVersion)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", FVersion);
      throw DataError(FShown + ": not a dBASE table (version byte " + hex + ")");
    }
    FRecordCount = Le32(p + 4);
    FHeaderLength = Le16(p + 8);
    FRecordLength = Le16(p + 10);
    // 33 is the 32-byte header plus the terminator. A record needs at least its deletion flag, and
    // a length of zero would divide by zero below.
    if (FHeaderLength < 33 || FHeaderLength > FBytes.size() || FRecordLength < 1) {
      throw DataError(FShown + ": damaged header (header length " + std::to_string(FHeaderLength) +
                      ", record length " + std::to_string(FRecordLength) + ")");
    }
    // Rounds down, so trailing bytes such as an end-of-file mark do not count. A 120-byte file
    // with a 97-byte header and 10-byte records holds 23 / 10 = 2 whole records; a header
    // announcing 3 is refused. Surplus records are ignored.
    const std::size_t whole = (FBytes.size() - FHeaderLength) / FRecordLength;
    if (whole < FRecordCount) {
      throw DataError(FShown + ": truncated: the header announces " + std::to_string(FRecordCount) +
                      " records of " + std::to_string(FRecordLength) + " bytes, the file holds " +
                      std::to_string(whole) + " whole records");
    }
    // A code page set by the caller wins over the driver byte. Otherwise 0 can mean "no driver
    // named" or "unknown driver", and the value of p[29] tells the two apart: the first gets a
    // default, the second is an error.
    FCodePage = codePage != 0 ? codePage : DbfCodePageOfLanguageDriver(p[29]);
    if (FCodePage == 0 && p[29] == 0) {
      FCodePage = 1252; // no driver named: the ANSI page dBASE writers default to
    }
    if (FCodePage == 0) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", p[29]);
      throw DataError(FShown + ": unknown code page byte " + std::string(hex) +
                      " (language driver); set the code page to read the table");
    }
    // The failure is rethrown as DataError because that is the type DoOpen catches to add its
    // prefix.
    try {
      FDecoder.emplace(FCodePage);
    } catch (const Error& e) {
      // A driver byte can name a page that has no decoder here (the Mac pages, say).
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", p[29]);
      throw DataError(FShown + ": " + e.what() + " (language driver " + hex +
                      "); set the code page to read the table");
    }

    // Data starts after the deletion flag. Descriptors carry no offset that is used here, so
    // offsets are the running sum of lengths: fields of 6 and 20 bytes start at 1 and 7.
    std::size_t offset = 1;
    int nullBits = 0;
    const DbfField* nullFlags = nullptr;
    // Ends at the 0x0D mark, or when no whole descriptor fits any more. Records are found through
    // FHeaderLength and not from where this loop stops, as Visual FoxPro keeps more header bytes
    // after the mark.
    for (std::size_t d = 32; d + 32 <= FHeaderLength && p[d] != 0x0D; d += 32) {
      const unsigned char* desc = p + d;
      DbfField f;
      // The name is NUL-terminated unless it fills its 11 bytes, in which case memchr finds
      // nothing and the full width is used.
      const auto* nameEnd = static_cast<const unsigned char*>(std::memchr(desc, 0, 11));
      f.Name = FDecoder->Decode(
          std::string_view(reinterpret_cast<const char*>(desc),
                           nameEnd ? static_cast<std::size_t>(nameEnd - desc) : 11));
      f.Type = static_cast<char>(std::toupper(desc[11]));
      f.Length = desc[16];
      f.Decimals = desc[17];
      // Character fields have no decimals, so that byte serves as the high byte of the length: 44
      // with 1 in the decimals byte gives 44 + 256 = 300.
      if (f.Type == 'C' && !IsVisualFoxPro(FVersion)) {
        f.Length |= std::size_t{desc[17]} << 8; // Clipper and FoxPro: long character fields
        f.Decimals = 0;
      }
      f.Offset = offset;
      offset += f.Length;
      // Checked for _NullFlags too, and before the field is stored, so the offsets kept in FFields
      // and FNullFlags stay inside the record.
      if (offset > FRecordLength) {
        throw DataError(FShown + ": field " + f.Name + " extends beyond the record length of " +
                        std::to_string(FRecordLength) + " bytes");
      }
      const unsigned char flags = desc[18];
      // Bits are handed out in descriptor order to nullable fields alone: if the first and third
      // fields are nullable, they get bits 0 and 1.
      if (IsVisualFoxPro(FVersion) && f.Type != '0' && (flags & 0x02) != 0) {
        f.NullBit = nullBits++;
      }
      if (IsVisualFoxPro(FVersion) && (f.Type == 'V' || f.Type == 'Q') && (flags & 0x04) != 0) {
        ++nullBits;
      }
      f.Kind = KindOf(f);
      // Handled after the offset has been advanced, so fields behind it keep their right places.
      // It is kept apart from FFields and so does not become a column.
      if (f.Type == '0') {
        FNullFlags = f;
        nullFlags = &FNullFlags;
        continue; // _NullFlags is bookkeeping, not data
      }
      if (f.Kind == ftUnknown) {
        throw DataError(FShown + ": field " + f.Name + " has type '" + std::string(1, f.Type) +
                        "', which is not supported");
      }
      CheckLength(f);
      FFields.push_back(std::move(f));
    }
    FHasNullFlags = nullFlags != nullptr;
    if (FFields.empty()) {
      throw DataError(FShown + ": the table defines no fields");
    }
  }

  // The binary kinds are read at their own width, so a descriptor that declares another
  // length would have the reader take the bytes of the next field, or of the next record.
  void CheckLength(const DbfField& f) const {
    // Zero stands for "no fixed width". A 'B' field outside Visual FoxPro holds a memo block
    // number, whose length may differ, and so is not checked.
    std::size_t width = 0;
    switch (f.Type) {
    case 'I': width = 4; break;
    case 'Y':
    case 'T': width = 8; break;
    case 'B': width = IsVisualFoxPro(FVersion) ? 8 : 0; break;
    case 'L': width = 1; break;
    default: break;
    }
    if (width != 0 && f.Length != width) {
      throw DataError(FShown + ": field " + f.Name + " of type " + std::string(1, f.Type) +
                      " is declared " + std::to_string(f.Length) + " bytes long; the type takes " +
                      std::to_string(width));
    }
  }

  // Maps the type letter to a dataset type; ftUnknown makes ReadHeader refuse the table. A letter
  // added here also needs a case in Value, whose default branch takes what is left for a memo
  // reference.
  TFieldType KindOf(const DbfField& f) const {
    switch (f.Type) {
    case 'C': return ftString;
    case 'N':
      // Nine digits stay within 32 bits (999,999,999 is below 2,147,483,647) and eighteen within
      // 64 bits. Wider whole numbers become floating point.
      if (f.Decimals == 0 && f.Length <= 9) {
        return ftInteger;
      }
      return f.Decimals == 0 && f.Length <= 18 ? ftLargeint : ftFloat;
    case 'F': return ftFloat;
    case 'D': return ftDate;
    case 'L': return ftBoolean;
    case 'M': return ftMemo;
    case 'I': return ftInteger;
    case 'B': return IsVisualFoxPro(FVersion) ? ftFloat : ftBlob;
    case 'G':
    case 'P': return ftBlob;
    case 'T': return ftDateTime;
    case 'Y': return ftCurrency;
    case '0': return ftBytes;
    default: return ftUnknown;
    }
  }

  bool NeedsMemo() const {
    return std::any_of(FFields.begin(), FFields.end(),
                       [&](const DbfField& f) { return IsMemo(f); });
  }
  // These types must match the ones that reach the memo branch of Value, since that branch uses
  // FMemo without testing that it is there.
  bool IsMemo(const DbfField& f) const {
    return f.Type == 'M' || f.Type == 'G' || f.Type == 'P' ||
           (f.Type == 'B' && !IsVisualFoxPro(FVersion));
  }

  // Text made of bytes below 0x80 is copied as it stands, whatever the code page; one higher byte
  // sends the whole string through the decoder.
  std::string Decode(std::string_view bytes) {
    if (std::all_of(bytes.begin(), bytes.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      return std::string(bytes);
    }
    return FDecoder->Decode(bytes);
  }

  // `record` counts from 0 and includes deleted records; the message counts from 1.
  [[noreturn]] void RaiseValue(const DbfField& f, std::size_t record, std::string_view text,
                               const char* what) const {
    throw DataError(FShown + ": record " + std::to_string(record + 1) + ", field " + f.Name +
                    ": '" + std::string(text) + "' is not " + what);
  }

  // Converts one field of one record. Blank or zero content that stands for "no value" becomes
  // null, while text that does not parse raises an error naming the record and field.
  Variant Value(const unsigned char* record, const DbfField& f, std::size_t r) {
    // Comes first, because the bytes under a set null flag are not meant to be read: a null
    // integer would otherwise come out as a number. Bit 10 is bit 2 of the second flag byte. The
    // comparison with FRecordLength covers a flags field too short for its bits.
    if (f.NullBit >= 0 && FHasNullFlags) {
      const std::size_t byte = FNullFlags.Offset + static_cast<std::size_t>(f.NullBit / 8);
      if (byte < FRecordLength && (record[byte] >> (f.NullBit % 8) & 1) != 0) {
        return Variant::MakeNull();
      }
    }
    const unsigned char* at = record + f.Offset;
    const std::string_view raw(reinterpret_cast<const char*>(at), f.Length);
    switch (f.Type) {
    case 'C': {
      std::string_view s = raw;
      // Trims the padding at the end only; leading spaces are part of the text.
      while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) {
        s.remove_suffix(1);
      }
      return Variant(Decode(s));
    }
    case 'N':
    case 'F': {
      const std::string_view s = TrimSpaces(raw);
      // Asterisks are what dBASE writes when a number does not fit its field, so there is no value
      // to recover.
      if (s.empty() || s.front() == '*') {
        return Variant::MakeNull();
      }
      if (f.Kind == ftFloat) {
        double d = 0;
        const auto res = std::from_chars(s.data(), s.data() + s.size(), d);
        // from_chars stops quietly at the first character it cannot use, so the end pointer is
        // compared too; "12x" would otherwise pass as 12.
        if (res.ec != std::errc() || res.ptr != s.data() + s.size()) {
          RaiseValue(f, r, s, "a number");
        }
        return Variant(d);
      }
      std::int64_t i = 0;
      // from_chars does not accept a leading plus sign.
      const char* begin = s.data() + (s.front() == '+' ? 1 : 0);
      const auto res = std::from_chars(begin, s.data() + s.size(), i);
      if (res.ec == std::errc() && res.ptr == s.data() + s.size()) {
        return Variant(i);
      }
      // Some writers put "1.0" or "1e3" into a field declared without decimals.
      double d = 0;
      const auto real = std::from_chars(begin, s.data() + s.size(), d);
      if (real.ec != std::errc() || real.ptr != s.data() + s.size()) {
        RaiseValue(f, r, s, "a number");
      }
      // "1e3" becomes the integer 1000, while "1.5" stays a double although the column is declared
      // as integer. The 9.2e18 limit lies just under 2^63, beyond which the cast would be
      // undefined.
      return d == std::floor(d) && std::fabs(d) < 9.2e18 ? Variant(static_cast<std::int64_t>(d))
                                                         : Variant(d);
    }
    case 'D': {
      const std::string_view s = TrimSpaces(raw);
      if (s.empty() || s == "00000000") {
        return Variant::MakeNull();
      }
      int y = 0, m = 0, d = 0;
      // Year, month and day are parsed from fixed positions, and each must use up its full width:
      // "20240229" gives 2024, 2 and 29.
      if (s.size() != 8 || std::from_chars(s.data(), s.data() + 4, y).ptr != s.data() + 4 ||
          std::from_chars(s.data() + 4, s.data() + 6, m).ptr != s.data() + 6 ||
          std::from_chars(s.data() + 6, s.data() + 8, d).ptr != s.data() + 8 || m < 1 || m > 12 ||
          d < 1 || d > 31) {
        RaiseValue(f, r, s, "a date");
      }
      return Variant(EncodeDateTime({y, m, d}));
    }
    case 'L':
      // A space or '?' marks a logical field that was not filled in, and other unlisted characters
      // are treated likewise.
      switch (at[0]) {
      case 'T':
      case 't':
      case 'Y':
      case 'y': return Variant(true);
      case 'F':
      case 'f':
      case 'N':
      case 'n': return Variant(false);
      default: return Variant::MakeNull();
      }
    case 'I': return Variant(std::int64_t{static_cast<std::int32_t>(Le32(at))});
    case 'Y': {
      // Copied with memcpy because a field can start at any byte of the record, aligned or not.
      // The stored integer counts ten-thousandths: 123456 is 12.3456.
      std::int64_t units = 0;
      std::memcpy(&units, at, 8); // little-endian, as every machine we build for
      return Variant(static_cast<double>(units) / 10000.0);
    }
    case 'T': {
      // A Julian day number followed by the milliseconds since midnight. Day 2415020 with
      // 43,200,000 ms gives 1 + 0.5 = 1.5, noon of serial day 1.
      const auto day = static_cast<std::int32_t>(Le32(at));
      const auto ms = static_cast<std::int32_t>(Le32(at + 4));
      if (day == 0 && ms == 0) {
        return Variant::MakeNull();
      }
      constexpr double kJulianDayOfSerialZero = 2415019;
      return Variant(TDateTime{day - kJulianDayOfSerialZero + ms / 86'400'000.0});
    }
    case 'B':
      if (IsVisualFoxPro(FVersion)) {
        double d = 0;
        std::memcpy(&d, at, 8);
        return Variant(d);
      }
      [[fallthrough]];
    default: { // memo kinds
      std::uint64_t block = 0;
      // A 4-byte reference is a binary number; a longer one is decimal text padded with spaces. A
      // blank reference leaves block at 0, which means that the record has no memo.
      if (f.Length == 4) {
        block = Le32(at);
      } else {
        const std::string_view s = TrimSpaces(raw);
        if (!s.empty() &&
            std::from_chars(s.data(), s.data() + s.size(), block).ptr != s.data() + s.size()) {
          RaiseValue(f, r, s, "a memo block number");
        }
      }
      if (block == 0) {
        return Variant::MakeNull();
      }
      std::string bytes = FMemo->Read(block);
      // Only 'M' holds text in the table's code page. The other memo kinds are binary and would be
      // corrupted by decoding.
      if (f.Type == 'M') {
        return Variant(Decode(bytes));
      }
      return Variant(Variant::Bytes(bytes.begin(), bytes.end()));
    }
    }
  }

  // Has to stay declared before FBytes: members are initialised in declaration order, and the
  // constructor hands this name to ReadWholeFile while it initialises FBytes.
  std::string FShown;
  std::string FBytes;
  unsigned char FVersion = 0;
  std::size_t FRecordCount = 0;
  std::size_t FHeaderLength = 0;
  std::size_t FRecordLength = 0;
  int FCodePage = 0;
  std::optional<TCodePageDecoder> FDecoder;
  std::vector<DbfField> FFields;
  // Meaningful only when FHasNullFlags is true; Value takes its Offset to find the null bits.
  DbfField FNullFlags;
  bool FHasNullFlags = false;
  std::optional<MemoFile> FMemo;
};

} // namespace

// Returns 0 for a driver byte that is not listed, 0x00 included. A nonzero result is not a promise
// that a decoder exists for the page: 0x04 gives 10000, a Mac page, and ReadHeader reports a
// decoder that cannot be made.
int DbfCodePageOfLanguageDriver(unsigned char driver) {
  switch (driver) {
  case 0x01: return 437;
  case 0x02: return 850;
  case 0x03: return 1252;
  case 0x04: return 10000;
  case 0x08: return 865;
  case 0x09: return 437;
  case 0x0A: return 850;
  case 0x0B: return 437;
  case 0x0D: return 437;
  case 0x0E: return 850;
  case 0x0F: return 437;
  case 0x10: return 850;
  case 0x11: return 437;
  case 0x12: return 850;
  case 0x13: return 932;
  case 0x14: return 850;
  case 0x15: return 437;
  case 0x16: return 850;
  case 0x17: return 865;
  case 0x18: return 437;
  case 0x19: return 437;
  case 0x1A: return 850;
  case 0x1B: return 437;
  case 0x1C: return 863;
  case 0x1D: return 850;
  case 0x1F: return 852;
  case 0x22: return 852;
  case 0x23: return 852;
  case 0x24: return 860;
  case 0x25: return 850;
  case 0x26: return 866;
  case 0x37: return 850;
  case 0x40: return 852;
  case 0x4D: return 936;
  case 0x4E: return 949;
  case 0x4F: return 950;
  case 0x50: return 874;
  case 0x57: return 1252;
  case 0x58: return 1252;
  case 0x59: return 1252;
  case 0x64: return 852;
  case 0x65: return 866;
  case 0x66: return 865;
  case 0x67: return 861;
  case 0x6A: return 737;
  case 0x6B: return 857;
  case 0x6C: return 863;
  case 0x78: return 950;
  case 0x79: return 949;
  case 0x7A: return 936;
  case 0x7B: return 932;
  case 0x7C: return 874;
  case 0x7D: return 1255;
  case 0x7E: return 1256;
  case 0x87: return 852;
  case 0x88: return 857;
  case 0x96: return 10007;
  case 0x97: return 10029;
  case 0x98: return 10006;
  case 0xC8: return 1250;
  case 0xC9: return 1251;
  case 0xCA: return 1254;
  case 0xCB: return 1253;
  case 0xCC: return 1257;
  default: return 0;
  }
}

struct DbfTable::Rows : FetchedRows {};

DbfTable::DbfTable(Component* owner) : Dataset(owner), FRows(std::make_unique<Rows>()) {}

// Closes here because FRows is destroyed before the base class destructor runs, so a DoClose
// called from there would find no rows to clear.
DbfTable::~DbfTable() {
  Close();
}

// The name is used when DoOpen runs, so a change made while the table is open would no longer
// match the loaded rows.
void DbfTable::SetTableName(std::filesystem::path file) {
  CheckInactive();
  FTableName = std::move(file);
}

// 0 leaves the choice to the table's language driver byte; another value overrides it.
void DbfTable::SetCodePage(int codePage) {
  CheckInactive();
  FCodePage = codePage;
}

// Reads the whole table into memory and closes the file again. The result goes into a local first,
// so a failed read leaves the field definitions and FRows untouched.
void DbfTable::DoOpen() {
  FetchedRows rows;
  try {
    rows = TableReader(FTableName, FCodePage).Read();
  } catch (const DataError& e) {
    throw DataError(ErrorPrefix() + e.what());
  }
  ClearFields();
  // Must precede DefineField, so that the fields get the adjusted names. OpenDbfFolder depends on
  // it as well, since SQLite refuses a table with two columns of the same name.
  data_detail::MakeColumnNamesUnique(rows.Columns);
  for (const auto& c : rows.Columns) {
    DefineField(c.Name, c.Kind, c.Size);
  }
  // The cast picks the assignment of the base class, as a FetchedRows cannot be assigned to a
  // Rows. The move comes after the loop, which still reads rows.Columns.
  static_cast<FetchedRows&>(*FRows) = std::move(rows);
}

void DbfTable::DoClose() {
  FRows->Clear();
}

int DbfTable::DoGetRecordCount() const {
  return FRows->RowCount();
}

Variant DbfTable::DoGetValue(int record, int field) const {
  return FRows->At(record, field);
}

// --- SQL over a folder ---

namespace {

// Doubles embedded quotes, so file and field names can hold spaces, quotes or SQL keywords: a"b
// becomes "a""b".
std::string QuoteIdentifier(const std::string& name) {
  std::string q = "\"";
  for (char c : name) {
    q += c;
    if (c == '"') {
      q += '"';
    }
  }
  return q + "\"";
}

// SQLite derives a column's affinity from these words. DATE and DATETIME get numeric affinity,
// which leaves the ISO text written by Bind as text because it does not look like a number. "MEMO
// TEXT" contains TEXT and so behaves as text while still being told apart from a plain TEXT
// column.
const char* SqlType(TFieldType kind) {
  switch (kind) {
  case ftInteger:
  case ftLargeint: return "INTEGER";
  case ftFloat: return "REAL";
  case ftCurrency: return "CURRENCY";
  case ftDate: return "DATE";
  case ftDateTime: return "DATETIME";
  case ftBoolean: return "BOOLEAN";
  case ftBlob: return "BLOB";
  case ftMemo: return "MEMO TEXT";
  default: return "TEXT";
  }
}

// Year first and zero-padded, so that comparing the texts orders four-digit years by time.
std::string IsoText(TDateTime value, bool withTime) {
  const DateTimeParts p = DecodeDateTime(value);
  char text[32];
  if (withTime) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day,
                  p.Hour, p.Minute, p.Second);
  } else {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  }
  return text;
}

// Goes by the type of the value rather than of the column, since an integer column can hold a
// double or a null. `kind` matters for date values alone: it decides whether the time of day is
// written.
void Bind(sqlite3_stmt* stmt, int index, const Variant& v, TFieldType kind) {
  switch (v.GetType()) {
  case Variant::Type::Integer: sqlite3_bind_int64(stmt, index, v.GetInteger()); break;
  case Variant::Type::Number: sqlite3_bind_double(stmt, index, v.GetNumber()); break;
  case Variant::Type::Boolean: sqlite3_bind_int(stmt, index, v.GetBoolean() ? 1 : 0); break;
  case Variant::Type::DateTime: {
    const std::string iso = IsoText(v.GetDateTime(), kind == ftDateTime);
    // `iso` dies at the end of this case, so SQLITE_TRANSIENT has SQLite take its own copy.
    sqlite3_bind_text(stmt, index, iso.c_str(), static_cast<int>(iso.size()), SQLITE_TRANSIENT);
    break;
  }
  case Variant::Type::Text:
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the bytes must stay in
    // place until the statement has been stepped. The same holds for the blob below.
    sqlite3_bind_text(stmt, index, v.GetText().data(), static_cast<int>(v.GetText().size()),
                      SQLITE_STATIC);
    break;
  case Variant::Type::Bytes:
    sqlite3_bind_blob(stmt, index, v.GetBytes().data(), static_cast<int>(v.GetBytes().size()),
                      SQLITE_STATIC);
    break;
  default: sqlite3_bind_null(stmt, index); break;
  }
}

} // namespace

std::unique_ptr<SqliteDatabase> OpenDbfFolder(const std::filesystem::path& folder,
                                              SqliteOptions options) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    throw DataError("Cannot open dBASE folder '" + folder.string() + "': not a folder");
  }
  std::vector<std::filesystem::path> tables;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (UpperCase(entry.path().extension().string()) == ".DBF" && entry.is_regular_file(ec)) {
      tables.push_back(entry.path());
    }
  }
  if (tables.empty()) {
    throw DataError("Cannot open dBASE folder '" + folder.string() + "': it holds no .DBF table");
  }
  // Directory order is unspecified; sorting makes the order of loading, and the file named first
  // in an error, repeatable.
  std::sort(tables.begin(), tables.end());
  // Of the caller's options, QueryTimeout is the one carried over.
  auto db = SqliteDatabase::InMemory({.Governed = true, .QueryTimeout = options.QueryTimeout});
  sqlite3* h = db->Handle();
  // One transaction spans the whole load; without it every INSERT would be a transaction of its
  // own. If something throws, the in-memory database goes away with db, so no half-loaded folder
  // reaches the caller.
  db->ExecSQL("BEGIN");
  for (const auto& path : tables) {
    DbfTable table;
    table.SetTableName(path);
    table.Open();
    const std::string name = QuoteIdentifier(path.stem().string());
    std::string create = "CREATE TABLE " + name + " (";
    std::string insert = "INSERT INTO " + name + " VALUES (";
    // Builds both statements side by side, so the placeholders match the columns in number and
    // order. For cust.dbf with an integer ID and a character NAME they become CREATE TABLE "cust"
    // ("ID" INTEGER, "NAME" TEXT and INSERT INTO "cust" VALUES (?, ? with the closing bracket
    // added on use.
    for (int i = 0; i < table.FieldCount(); ++i) {
      create += (i ? ", " : "") + QuoteIdentifier(table.Fields(i).FieldName()) + " " +
                SqlType(table.Fields(i).DataType());
      insert += i ? ", ?" : "?";
    }
    // SQLite compares table names without regard to case, so a.dbf and A.DBF in one folder collide
    // here; the prefix tells which file failed.
    try {
      db->ExecSQL(create + ")");
    } catch (const DataError& e) {
      throw DataError(path.filename().string() + ": " + e.what());
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(h, (insert + ")").c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw DataError(path.filename().string() + ": " + sqlite3_errmsg(h));
    }
    // Finalizes the statement at the end of each table and also when a row throws. It goes out of
    // scope before db does, so the connection is not closed with a statement still open.
    struct Finalizer {
      sqlite3_stmt* S;
      ~Finalizer() { sqlite3_finalize(S); }
    } finalizer{stmt};
    const FetchedRows& rows = *table.FRows;
    for (int r = 0; r < rows.RowCount(); ++r) {
      for (int c = 0; c < table.FieldCount(); ++c) {
        // SQLite numbers parameters from 1, the dataset its fields from 0.
        Bind(stmt, c + 1, rows.At(r, c), table.Fields(c).DataType());
      }
      if (sqlite3_step(stmt) != SQLITE_DONE) {
        throw DataError(path.filename().string() + ": " + sqlite3_errmsg(h));
      }
      // Needed before the statement can take the next row's values. Old bindings survive a reset,
      // but the loop above binds every column again, nulls included.
      sqlite3_reset(stmt);
    }
  }
  db->ExecSQL("COMMIT");
  // Called after the commit, when the load has no more writes to make.
  db->ProtectMain();
  return db;
}

} // namespace tabulon
