// The limits a workbook package must stay within before any of it is trusted. A package
// is outside input: the zip directory, the declared sizes and the compressed streams may
// all lie, so every limit is checked against what is actually inflated.
#pragma once

#include <cstdint>

namespace tabulon::spreadsheet::io {

// The defaults take what real workbooks hold with room to spare: the largest part of
// the 900 files of the test corpus inflates to 7 MB, a sheet of 1,000,000 rows of 8
// cells to about 230 MB, and sheet XML compresses 8 to 30 times. A host that reads
// bigger files raises them (app::SetFileLimits, the command's --max-size); the worst a
// small hostile file can cost stays near MaxTotalSize, since big sheets are streamed.
struct PackageLimits {
  /// Entries in the zip directory.
  std::uint64_t MaxEntries = 10000;
  /// Uncompressed bytes of one entry.
  std::uint64_t MaxEntrySize = 256ull * 1024 * 1024;
  /// Uncompressed bytes of all entries together.
  std::uint64_t MaxTotalSize = 384ull * 1024 * 1024;
  /// Uncompressed bytes per compressed byte of one entry; checked only once an entry
  /// has inflated past RatioThreshold, so that tiny parts may compress as well as they do.
  std::uint64_t MaxInflateRatio = 100;
  std::uint64_t RatioThreshold = 1024 * 1024;
  /// Rows and cells of one worksheet actually present in its XML.
  std::uint64_t MaxCellsPerSheet = 20'000'000;
};

} // namespace tabulon::spreadsheet::io
