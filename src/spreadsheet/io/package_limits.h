// The limits a workbook package must stay within before any of it is trusted. A package
// is outside input: the zip directory, the declared sizes and the compressed streams may
// all lie, so every limit is checked against what is actually inflated.
#pragma once

#include <cstdint>

namespace tabulon::spreadsheet::io {

struct PackageLimits {
  /// Entries in the zip directory.
  std::uint64_t MaxEntries = 10000;
  /// Uncompressed bytes of one entry.
  std::uint64_t MaxEntrySize = 512ull * 1024 * 1024;
  /// Uncompressed bytes of all entries together.
  std::uint64_t MaxTotalSize = 1024ull * 1024 * 1024;
  /// Uncompressed bytes per compressed byte of one entry; checked only once an entry
  /// has inflated past RatioThreshold, so that tiny parts may compress as well as they do.
  std::uint64_t MaxInflateRatio = 200;
  std::uint64_t RatioThreshold = 1024 * 1024;
  /// Rows and cells of one worksheet actually present in its XML.
  std::uint64_t MaxCellsPerSheet = 100'000'000;
};

} // namespace tabulon::spreadsheet::io
