// Records of BIFF streams under bounds, CONTINUE joining and string reading.
#include "spreadsheet/io/biff_record.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "spreadsheet/io/io_error.h"
#include "tabulon/util/codepage.h"

namespace tabulon::spreadsheet::io::biff {

namespace {

// Splits a BIFF stream into records and reads typed fields and strings from their bodies under
// bounds checks. RecordWalker steps from header to header and can join CONTINUE records into one
// body, noting in Breaks where each piece starts. A Cursor then reads that body front to back, and
// its string reading uses the breaks, because characters resume after one with a fresh option
// byte. Data that runs past its record or the stream raises FileError with the record's id and
// offset.
std::uint16_t Get16(std::string_view s, std::size_t pos) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[pos]) |
                                    static_cast<std::uint8_t>(s[pos + 1]) << 8);
}

void PutUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

} // namespace

std::string Hex4(unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%04X", value);
  return buffer;
}

// Joins surrogate pairs: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate
// without its partner becomes U+FFFD, and an odd last byte is ignored.
std::string Utf16LeToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::uint32_t c = Get16(bytes, i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
      std::uint32_t low = Get16(bytes, i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    PutUtf8(out, c);
  }
  return out;
}

// Each Latin-1 byte equals its code point, so 0xE9 becomes the two bytes C3 A9.
std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    PutUtf8(out, static_cast<std::uint8_t>(ch));
  }
  return out;
}

RecordWalker::RecordWalker(std::string_view stream, std::string where)
    : FStream(stream), FWhere(std::move(where)) {}

// Fewer than four bytes left cannot hold a header, so 0xFFFF is returned and Next ends the walk at
// the same point.
std::uint16_t RecordWalker::PeekId() const {
  return FPos + 4 <= FStream.size() ? Get16(FStream, FPos) : 0xFFFF;
}

bool RecordWalker::Next(Record& record, bool joinContinue) {
  if (FPos + 4 > FStream.size()) {
    return false;
  }
  record.Id = Get16(FStream, FPos);
  record.Offset = FPos;
  std::size_t length = Get16(FStream, FPos + 2);
  if (FPos + 4 + length > FStream.size()) {
    throw FileError(FWhere + ": record " + Hex4(record.Id) + " at offset " + std::to_string(FPos) +
                    " is cut short");
  }
  // Without joining, Body is a view into the stream and nothing is copied.
  record.Body = FStream.substr(FPos + 4, length);
  record.Breaks.clear();
  record.Joined.clear();
  FPos += 4 + length;
  if (!joinContinue) {
    return true;
  }
  while (PeekId() == rt::kContinue) {
    std::size_t more = Get16(FStream, FPos + 2);
    if (FPos + 4 + more > FStream.size()) {
      throw FileError(FWhere + ": record " + Hex4(rt::kContinue) + " at offset " +
                      std::to_string(FPos) + " is cut short");
    }
    // The first piece is copied only once a CONTINUE is found. Each break is the joined length so
    // far: pieces of 100, 50 and 20 bytes give breaks 100 and 150.
    if (record.Joined.empty()) {
      record.Joined.assign(record.Body);
    }
    record.Breaks.push_back(record.Joined.size());
    record.Joined.append(FStream.substr(FPos + 4, more));
    FPos += 4 + more;
  }
  if (!record.Breaks.empty()) {
    // Body now views this record's own Joined, so it holds only until the record is reused for
    // another Next.
    record.Body = record.Joined;
  }
  return true;
}

// The cursor keeps a pointer to the record's Breaks, so the record must outlive it unchanged.
Cursor::Cursor(const Record& record, const std::string& where)
    : FBody(record.Body), FWhere(where), FId(record.Id), FOffset(record.Offset),
      FBreaks(&record.Breaks) {}

Cursor::Cursor(std::string_view body, const std::string& where, std::uint16_t id,
               std::size_t offset)
    : FBody(body), FWhere(where), FId(id), FOffset(offset) {}

void Cursor::Fail(const std::string& what) const {
  throw FileError(FWhere + ": record " + Hex4(FId) + " at offset " + std::to_string(FOffset) +
                  ": " + what);
}

void Cursor::Need(std::size_t n) const {
  // Compares with what is left instead of adding to FPos, so a huge n cannot wrap around. This
  // relies on FPos never passing the end.
  if (n > FBody.size() - FPos) {
    throw FileError(FWhere + ": record " + Hex4(FId) + " at offset " + std::to_string(FOffset) +
                    " is too short");
  }
}

std::uint8_t Cursor::U8() {
  Need(1);
  return static_cast<std::uint8_t>(FBody[FPos++]);
}

std::uint16_t Cursor::U16() {
  Need(2);
  std::uint16_t v = Get16(FBody, FPos);
  FPos += 2;
  return v;
}

std::uint32_t Cursor::U32() {
  std::uint32_t lo = U16();
  std::uint32_t hi = U16();
  return lo | hi << 16;
}

double Cursor::F64() {
  Need(8);
  double v;
  // FPos can be any offset, so the eight bytes are copied out instead of being read through a
  // double pointer.
  std::memcpy(&v, FBody.data() + FPos, 8);
  FPos += 8;
  return v;
}

std::string_view Cursor::Bytes(std::size_t n) {
  Need(n);
  std::string_view out = FBody.substr(FPos, n);
  FPos += n;
  return out;
}

void Cursor::Skip(std::size_t n) {
  Need(n);
  FPos += n;
}

void Cursor::SetPos(std::size_t pos) {
  if (pos > FBody.size()) {
    // A position past the end always asks for more than is left, so Need throws and FPos keeps its
    // old value.
    Need(pos - FPos);
  }
  FPos = pos;
}

std::size_t Cursor::NextBreak() const {
  if (FBreaks) {
    // Looks strictly past FPos, so a cursor standing on a break gets the end of the piece it is
    // entering.
    auto it = std::upper_bound(FBreaks->begin(), FBreaks->end(), FPos);
    if (it != FBreaks->end()) {
      return *it;
    }
  }
  return FBody.size();
}

std::string Cursor::UnicodeChars(std::size_t count, bool wide) {
  std::string out;
  while (count > 0) {
    // Width may change at a break. Ten wide characters with 12 bytes before the break yield six,
    // then the option byte sets the width of the other four.
    if (FBreaks && std::binary_search(FBreaks->begin(), FBreaks->end(), FPos)) {
      // At a CONTINUE break: the characters go on with an option byte of their own.
      wide = (U8() & 0x01) != 0;
    }
    std::size_t room = NextBreak() - FPos;
    std::size_t unit = wide ? 2 : 1;
    std::size_t take = std::min(count, room / unit);
    // No whole character fits in this piece. Need reports a body that simply ends; otherwise a
    // wide character straddles a break.
    if (take == 0) {
      Need(unit);
      Fail("a character is split across records");
    }
    std::string_view bytes = Bytes(take * unit);
    if (wide) {
      out += Utf16LeToUtf8(bytes);
    } else if (FRaw) {
      // Raw mode passes narrow bytes on undecoded, leaving the code page to the caller; wide ones
      // are still converted to UTF-8.
      out += bytes;
    } else {
      out += FNarrow ? FNarrow->Decode(bytes) : Latin1ToUtf8(bytes);
    }
    count -= take;
  }
  return out;
}

std::string Cursor::UnicodeString(bool longCount) {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> runs;
  return UnicodeString(longCount, runs);
}

std::string Cursor::UnicodeString(bool longCount,
                                  std::vector<std::pair<std::uint16_t, std::uint16_t>>& runs) {
  std::size_t count = longCount ? U16() : U8();
  std::uint8_t options = U8();
  // Both sizes stand before the characters, but the runs and phonetic data they measure come after
  // them, so they are read now and used later.
  std::uint16_t runCount = (options & 0x08) ? U16() : 0;
  std::uint32_t phonetic = (options & 0x04) ? U32() : 0;
  std::string text = UnicodeChars(count, (options & 0x01) != 0);
  runs.clear();
  Need(std::size_t{runCount} * 4);
  for (std::uint16_t i = 0; i < runCount; ++i) {
    std::uint16_t first = U16();
    std::uint16_t font = U16();
    runs.emplace_back(first, font);
  }
  // The phonetic bytes are dropped, but must be stepped over so that the cursor stands at whatever
  // follows, such as the next shared string.
  Skip(phonetic);
  return text;
}

} // namespace tabulon::spreadsheet::io::biff
