// Deflate for the parts the file layer re-emits and inflate for the parts it reads, both
// through libdeflate. A big part is compressed as it is produced, in independent chunks
// on a pool of threads (one per core this process may run on, started once and shared
// by every caller), and the chunks are joined into one deflate stream (each non-final
// chunk ends on a byte boundary, as pigz joins its blocks), so a zip entry of any size
// costs about its size divided by the cores.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <string>
#include <string_view>

namespace tabulon::spreadsheet::io {

/// A raw deflate stream and what a zip entry records of its content.
struct DeflatedPart {
  std::string Bytes;
  std::uint32_t Crc = 0;  ///< CRC-32 of the uncompressed bytes
  std::uint64_t Size = 0; ///< uncompressed bytes
};

/// The libdeflate level of every part written. On worksheet XML level 5 gives files about
/// 2 % larger than level 6 in two thirds of its time (a 1,000,000-row report: 40.0 MB
/// against 39.2 MB; its 270 MB sheet compressed whole on one thread in 2.5 s against
/// 4.0 s), and both stay within a few percent of zlib's level 6 (bench_spreadsheet_io_fill
/// prints both sizes).
inline constexpr int kDeflateLevel = 5;

/// The uncompressed bytes of one chunk compressed on its own.
inline constexpr std::size_t kDeflateChunk = 1u << 20;

/// Compresses a part while it is being produced. The producer appends to Buffer() and
/// calls Flush() now and then; full chunks go to worker threads while it goes on, and at
/// most a few chunks per core are in flight, so memory stays bounded by the compressed
/// size of the part.
class PartCompressor {
public:
  PartCompressor();
  ~PartCompressor();
  PartCompressor(const PartCompressor&) = delete;
  PartCompressor& operator=(const PartCompressor&) = delete;

  std::string& Buffer() { return FBuffer; }
  /// Hands the buffered bytes to a worker once they make a chunk.
  void Flush() {
    if (FBuffer.size() >= kDeflateChunk) {
      Submit();
    }
  }
  /// Appends what `produce` gives, produced and compressed on a worker thread (after
  /// what the buffer holds). `produce` must be safe to run beside the caller.
  void SubmitProduced(std::function<std::string()> produce);
  /// The whole stream; the compressor is empty afterwards.
  DeflatedPart Finish();

  /// Compresses bytes that are already whole (in parallel when they are big).
  static DeflatedPart Compress(std::string_view bytes);

private:
  struct Chunk {
    std::string Bytes;
    std::uint32_t Crc = 0;
    std::uint64_t Size = 0;
  };
  void Submit();
  void Collect(Chunk chunk);

  std::string FBuffer;
  std::deque<std::future<Chunk>> FInFlight;
  DeflatedPart FResult;
};

/// Inflates a raw deflate stream that must give exactly `size` bytes; false when the
/// stream is broken or gives another size.
bool InflateExact(std::string_view deflated, std::size_t size, std::string& out);

} // namespace tabulon::spreadsheet::io
