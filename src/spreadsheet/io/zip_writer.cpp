// The zip container: local headers with known sizes, the central directory, ZIP64 where
// the classic fields overflow.
#include "spreadsheet/io/zip_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "spreadsheet/io/io_error.h"

namespace tabulon::spreadsheet::io {

namespace {

// Writes a zip archive to a file descriptor in one forward pass. Each Add emits a local header and
// its data and remembers the entry with the offset of that header; Finish turns those records into
// the central directory and the end records, so it must come last, after every Add. Small pieces
// gather in a 1 MiB buffer, and the running offset counts bytes as they are accepted, not as they
// reach the descriptor. A write that fails throws FileError.
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint64_t kMax16 = 0xFFFFu;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kVersionDeflate = 20;
// Made by a Unix system, so that readers take the external attributes as its mode bits.
constexpr std::uint16_t kMadeBy = (3 << 8) | kVersionZip64;
constexpr std::uint16_t kFlagUtf8 = 1 << 11;

void Le16(std::string& out, std::uint64_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Le32(std::string& out, std::uint64_t v) {
  Le16(out, v & 0xFFFF);
  Le16(out, (v >> 16) & 0xFFFF);
}
void Le64(std::string& out, std::uint64_t v) {
  Le32(out, v & kMax32);
  Le32(out, v >> 32);
}

// Bit 11 tells readers that the name is UTF-8; a pure ASCII name leaves it clear. Both headers of
// an entry take their flags from here, so they agree.
std::uint16_t FlagsOf(const std::string& name) {
  for (unsigned char c : name) {
    if (c >= 0x80) {
      return kFlagUtf8;
    }
  }
  return 0;
}

} // namespace

// Packs year since 1980, month and day above hour, minute and half seconds, so an odd second is
// rounded down. 2024-03-15 10:30:45 local time gives date 0x586F and time 0x53D6, together
// 0x586F53D6.
std::uint32_t DosDateTime(std::int64_t unixTime) {
  std::time_t t = static_cast<std::time_t>(unixTime);
  std::tm tm{};
  if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
    return (1u << 21) | (1u << 16); // 1980-01-01, the earliest the format holds
  }
  std::uint32_t date =
      static_cast<std::uint32_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  std::uint32_t time =
      static_cast<std::uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return (date << 16) | time;
}

ZipWriter::ZipWriter(int fd, std::string path) : FFd(fd), FPath(std::move(path)) {
  FBuffer.reserve(1u << 20);
}

void ZipWriter::FlushBuffer() {
  std::size_t done = 0;
  // A write may take only part of the buffer, so the loop resumes after the bytes already
  // accepted; an interrupting signal just means another try.
  while (done < FBuffer.size()) {
    ssize_t n = ::write(FFd, FBuffer.data() + done, FBuffer.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw FileError(FPath + ": cannot be written: " + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  FBuffer.clear();
}

void ZipWriter::Put(std::string_view bytes) {
  FOffset += bytes.size();
  if (bytes.size() >= (1u << 20)) {
    FlushBuffer();
    FBuffer.assign(bytes); // one large write; the buffer's capacity grows only for it
    FlushBuffer();
    FBuffer.shrink_to_fit();
    FBuffer.reserve(1u << 20);
    return;
  }
  if (FBuffer.size() + bytes.size() > (1u << 20)) {
    FlushBuffer();
  }
  FBuffer.append(bytes);
}

void ZipWriter::Add(const ZipEntry& entry, std::string_view compressed) {
  if (entry.Name.size() > kMax16) {
    throw FileError(FPath + ": cannot be written: the part name " + entry.Name.substr(0, 64) +
                    "... is too long for a zip file");
  }
  // 0xFFFFFFFF in a 32-bit field means that the real value is in the ZIP64 extra, so a size of
  // exactly that value already needs it. One large size moves both there, since a local header's
  // extra must hold both: 2 + 2 bytes of id and length and 8 + 8 of sizes make the 20 below.
  const bool zip64 = entry.Size >= kMax32 || compressed.size() >= kMax32;
  std::string header;
  Le32(header, 0x04034b50);
  Le16(header, zip64 ? kVersionZip64 : kVersionDeflate);
  Le16(header, FlagsOf(entry.Name));
  Le16(header, entry.Method);
  Le32(header, entry.DosTime);
  Le32(header, entry.Crc);
  Le32(header, zip64 ? kMax32 : compressed.size());
  Le32(header, zip64 ? kMax32 : entry.Size);
  Le16(header, entry.Name.size());
  Le16(header, zip64 ? 20 : 0);
  header += entry.Name;
  if (zip64) {
    Le16(header, 0x0001);
    Le16(header, 16);
    Le64(header, entry.Size);
    Le64(header, compressed.size());
  }
  // Recorded before Put advances FOffset, so that the offset is that of the local header.
  FEntries.push_back({entry, compressed.size(), FOffset});
  Put(header);
  // Large entries are written straight from their buffer, without a copy.
  if (compressed.size() >= (1u << 20)) {
    // The header may still sit in the buffer and must reach the file before data that bypasses it.
    FlushBuffer();
    std::size_t done = 0;
    while (done < compressed.size()) {
      ssize_t n = ::write(FFd, compressed.data() + done, compressed.size() - done);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        throw FileError(FPath + ": cannot be written: " + std::strerror(errno));
      }
      done += static_cast<std::size_t>(n);
    }
    FOffset += compressed.size();
  } else {
    Put(compressed);
  }
}

void ZipWriter::Finish() {
  const std::uint64_t directoryStart = FOffset;
  for (const Written& w : FEntries) {
    std::string extra;
    // Unlike the local header, the directory's extra holds only the values that overflow, in this
    // fixed order. A small entry at offset 5 GiB gets 8 bytes of extra, a length field of 12 and
    // 0xFFFFFFFF as its 32-bit offset.
    if (w.Entry.Size >= kMax32) {
      Le64(extra, w.Entry.Size);
    }
    if (w.CompressedSize >= kMax32) {
      Le64(extra, w.CompressedSize);
    }
    if (w.Offset >= kMax32) {
      Le64(extra, w.Offset);
    }
    std::string record;
    Le32(record, 0x02014b50);
    Le16(record, kMadeBy);
    Le16(record, extra.empty() ? kVersionDeflate : kVersionZip64);
    Le16(record, FlagsOf(w.Entry.Name));
    Le16(record, w.Entry.Method);
    Le32(record, w.Entry.DosTime);
    Le32(record, w.Entry.Crc);
    Le32(record, std::min(w.CompressedSize, kMax32));
    Le32(record, std::min(w.Entry.Size, kMax32));
    Le16(record, w.Entry.Name.size());
    Le16(record, extra.empty() ? 0 : extra.size() + 4);
    Le16(record, 0); // comment
    Le16(record, 0); // disk
    Le16(record, 0); // internal attributes
    // The upper half carries the Unix mode: a regular file, rw-r--r--.
    Le32(record, std::uint64_t{0100644} << 16);
    Le32(record, std::min(w.Offset, kMax32));
    record += w.Entry.Name;
    if (!extra.empty()) {
      Le16(record, 0x0001);
      Le16(record, extra.size());
      record += extra;
    }
    Put(record);
  }
  const std::uint64_t directorySize = FOffset - directoryStart;
  const std::uint64_t count = FEntries.size();
  std::string end;
  if (count >= kMax16 || directoryStart >= kMax32 || directorySize >= kMax32) {
    const std::uint64_t zip64End = FOffset;
    Le32(end, 0x06064b50);
    // The record's size leaves out its signature and this field itself: 56 - 12 = 44.
    Le64(end, 44);
    Le16(end, kMadeBy);
    Le16(end, kVersionZip64);
    Le32(end, 0);
    Le32(end, 0);
    Le64(end, count);
    Le64(end, count);
    Le64(end, directorySize);
    Le64(end, directoryStart);
    Le32(end, 0x07064b50);
    Le32(end, 0);
    Le64(end, zip64End);
    Le32(end, 1);
  }
  Le32(end, 0x06054b50);
  Le16(end, 0);
  Le16(end, 0);
  Le16(end, std::min(count, kMax16));
  Le16(end, std::min(count, kMax16));
  Le32(end, std::min(directorySize, kMax32));
  Le32(end, std::min(directoryStart, kMax32));
  Le16(end, 0);
  Put(end);
  FlushBuffer();
}

} // namespace tabulon::spreadsheet::io
