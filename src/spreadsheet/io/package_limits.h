// The limits a workbook package must stay within before any of it is trusted. A package
// is outside input: the zip directory, the declared sizes and the compressed streams may
// all lie, so every limit is checked against what is actually inflated.
#pragma once

#include <cstdint>

namespace tabulon::spreadsheet::io {

// The defaults open the largest sheet a spreadsheet holds at a realistic width: 1,048,576
// rows of 16 styled cells of texts, numbers, dates and formulas, as the applications write
// them, take about 800 MB of sheet XML and 150 MB of shared strings; the largest part of
// the 900 files of the test corpus inflates to 7 MB. The sizes are no defence against a
// zip bomb: the inflate ratio is (sheet XML compresses 8 to 30 times), and big sheets are
// streamed into the model rather than held whole. A host that reads other files changes
// them (app::SetFileLimits, Application::SetFileLimits, the command's --max-size and
// --max-entries).
struct PackageLimits {
  /// Entries in the zip directory.
  std::uint64_t MaxEntries = 10000;
  /// Uncompressed bytes of one entry.
  std::uint64_t MaxEntrySize = 2ull * 1024 * 1024 * 1024;
  /// Uncompressed bytes of all entries together.
  std::uint64_t MaxTotalSize = 4ull * 1024 * 1024 * 1024;
  /// Uncompressed bytes per compressed byte of one entry; checked only once an entry
  /// has inflated past RatioThreshold, so that tiny parts may compress as well as they do.
  std::uint64_t MaxInflateRatio = 100;
  std::uint64_t RatioThreshold = 1024 * 1024;
  /// Rows and cells of one worksheet actually present in its XML.
  std::uint64_t MaxCellsPerSheet = 20'000'000;
};

} // namespace tabulon::spreadsheet::io
