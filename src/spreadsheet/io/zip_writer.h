// Writing the zip container of a package: entries whose compressed bytes are already
// known (copied from the original file, or deflated by PartCompressor) are written one
// after the other with their sizes in the local header, then the central directory.
// ZIP64 records are written where a size, an offset or the entry count needs them.
// Reading stays with libzip.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::spreadsheet::io {

/// One entry as it goes into the file.
struct ZipEntry {
  std::string Name;
  std::uint16_t Method = 8; ///< 0 stored, 8 deflated
  std::uint32_t Crc = 0;
  std::uint64_t Size = 0;    ///< uncompressed bytes
  std::uint32_t DosTime = 0; ///< MS-DOS date (high 16 bits) and time (low 16 bits)
};

/// The MS-DOS date and time of a moment (local time, as zip tools write it).
std::uint32_t DosDateTime(std::int64_t unixTime);

class ZipWriter {
public:
  /// Writes to `fd` from its current position; `path` names the file in messages.
  ZipWriter(int fd, std::string path);
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  /// Writes an entry: its local header and `compressed`, the entry's data as stored.
  void Add(const ZipEntry& entry, std::string_view compressed);
  /// Writes the central directory and the end records, and flushes.
  void Finish();

private:
  struct Written {
    ZipEntry Entry;
    std::uint64_t CompressedSize = 0;
    std::uint64_t Offset = 0;
  };
  void Put(std::string_view bytes);
  void FlushBuffer();

  int FFd;
  std::string FPath;
  std::string FBuffer;
  std::uint64_t FOffset = 0;
  std::vector<Written> FEntries;
};

} // namespace tabulon::spreadsheet::io
