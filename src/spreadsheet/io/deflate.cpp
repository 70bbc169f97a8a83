// Chunked parallel deflate on one pool of threads, and whole-buffer inflate, over libdeflate.
//
// libdeflate compresses a whole buffer into a complete deflate stream: its last block
// carries the final bit and ends wherever its bits end, and it has no mode that leaves
// the stream open. To append another chunk's stream, the final bit is cleared and the
// stream is brought to a byte boundary with empty blocks. Where the last block starts
// and ends is found by reading the block structure alone: the codes are decoded to find
// each block's end, nothing is inflated. That runs on the worker that compressed the
// chunk, for a few percent of its compression time.
#include "spreadsheet/io/deflate.h"
#include "util/cores.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

namespace tabulon::spreadsheet::io {

namespace {

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

std::string DeflateWhole(std::string_view data) {
  // A compressor holds about a megabyte of tables: one per thread, not one per part.
  thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
      libdeflate_alloc_compressor(kDeflateLevel));
  if (!compressor) {
    throw std::bad_alloc();
  }
  std::string out(libdeflate_deflate_compress_bound(compressor.get(), data.size()), '\0');
  std::size_t n = libdeflate_deflate_compress(compressor.get(), data.data(), data.size(),
                                              out.data(), out.size());
  if (n == 0) {
    throw std::logic_error("deflate: the output bound was too small");
  }
  out.resize(n);
  return out;
}

// Bits of a deflate stream, least significant first, through a 64-bit buffer refilled a
// word at a time; bits past the stream's end read as zeros, and Past() tells when any
// were taken.
class BitReader {
public:
  BitReader(const unsigned char* data, std::size_t size) : FData(data), FSize(size) {}
  std::uint64_t Position() const { return 8 * static_cast<std::uint64_t>(FNext) - FCount; }
  bool Past() const { return Position() > 8 * static_cast<std::uint64_t>(FSize); }
  // At least 56 bits in the buffer afterwards.
  void Refill() {
    if (FCount >= 56) {
      return;
    }
    if (FNext + 8 <= FSize) {
      std::uint64_t word;
      std::memcpy(&word, FData + FNext, 8);
      FBuffer |= word << FCount;
      FNext += (63 - FCount) >> 3;
      FCount |= 56;
      return;
    }
    while (FCount <= 56) {
      const std::uint64_t byte = FNext < FSize ? FData[FNext] : 0;
      FBuffer |= byte << FCount;
      FCount += 8;
      ++FNext;
    }
  }
  // Peek and Skip without the refill check, for `count` bits within what Refill gave.
  std::uint32_t PeekBuffered(unsigned count) const {
    return static_cast<std::uint32_t>(FBuffer & ((std::uint64_t{1} << count) - 1));
  }
  void SkipBuffered(unsigned count) {
    FBuffer >>= count;
    FCount -= count;
  }
  std::uint32_t Peek(unsigned count) {
    if (FCount < count) {
      Refill();
    }
    return static_cast<std::uint32_t>(FBuffer & ((std::uint64_t{1} << count) - 1));
  }
  void Skip(unsigned count) {
    if (FCount < count) {
      Refill();
    }
    FBuffer >>= count;
    FCount -= count;
  }
  std::uint32_t Take(unsigned count) {
    const std::uint32_t v = Peek(count);
    Skip(count);
    return v;
  }
  void AlignToByte() { Skip(FCount & 7); }
  // Moves on by `bytes` whole bytes; the reader is at a byte boundary.
  void SkipBytes(std::size_t bytes) {
    const std::size_t buffered = FCount / 8;
    if (bytes <= buffered) {
      Skip(static_cast<unsigned>(8 * bytes));
      return;
    }
    FNext += bytes - buffered;
    FBuffer = 0;
    FCount = 0;
  }

private:
  const unsigned char* FData;
  std::size_t FSize;
  std::size_t FNext = 0; // next byte to load into the buffer
  std::uint64_t FBuffer = 0;
  unsigned FCount = 0; // bits in the buffer
};

[[noreturn]] void NotAStream() {
  throw std::logic_error("deflate: a compressed chunk does not inflate");
}

// A canonical Huffman code as a table indexed by the next MaxLength bits: each entry is
// the symbol times 16 plus its code length, 0 where no code starts.
struct HuffmanTable {
  std::vector<std::uint16_t> Entries;
  unsigned MaxLength = 0;

  void Build(const std::uint8_t* lengths, unsigned count) {
    unsigned perLength[16] = {};
    MaxLength = 0;
    for (unsigned i = 0; i < count; ++i) {
      ++perLength[lengths[i]];
      MaxLength = std::max<unsigned>(MaxLength, lengths[i]);
    }
    perLength[0] = 0;
    if (MaxLength == 0) {
      Entries.assign(1, 0); // no codes at all: a block that uses one fails
      return;
    }
    unsigned next[16] = {};
    unsigned code = 0;
    for (unsigned len = 1; len <= 15; ++len) {
      code = (code + perLength[len - 1]) << 1;
      next[len] = code;
    }
    // An over-subscribed code is no deflate code; an incomplete one is allowed (a
    // single distance code), its gaps stay 0.
    if (next[MaxLength] + perLength[MaxLength] > (1u << MaxLength)) {
      NotAStream();
    }
    Entries.assign(std::size_t{1} << MaxLength, 0);
    for (unsigned symbol = 0; symbol < count; ++symbol) {
      const unsigned len = lengths[symbol];
      if (len == 0) {
        continue;
      }
      unsigned c = next[len]++;
      unsigned reversed = 0;
      for (unsigned b = 0; b < len; ++b, c >>= 1) {
        reversed = (reversed << 1) | (c & 1);
      }
      const auto entry = static_cast<std::uint16_t>((symbol << 4) | len);
      for (std::size_t at = reversed; at < Entries.size(); at += std::size_t{1} << len) {
        Entries[at] = entry;
      }
    }
  }

  unsigned Decode(BitReader& in) const {
    const std::uint16_t entry = Entries[in.Peek(MaxLength)];
    if (entry == 0) {
      NotAStream();
    }
    in.Skip(entry & 15);
    return entry >> 4;
  }
  // Decode with the bits already buffered.
  unsigned DecodeBuffered(BitReader& in) const {
    const std::uint16_t entry = Entries[in.PeekBuffered(MaxLength)];
    if (entry == 0) {
      NotAStream();
    }
    in.SkipBuffered(entry & 15);
    return entry >> 4;
  }
};

constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Reads the code lengths of a dynamic block's header into its two tables.
void ReadDynamicHeader(BitReader& in, HuffmanTable& literals, HuffmanTable& distances) {
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                              11, 4,  12, 3, 13, 2, 14, 1, 15};
  const unsigned literalCount = in.Take(5) + 257;
  const unsigned distanceCount = in.Take(5) + 1;
  const unsigned lengthCodes = in.Take(4) + 4;
  std::uint8_t codeLengths[19] = {};
  for (unsigned i = 0; i < lengthCodes; ++i) {
    codeLengths[kOrder[i]] = static_cast<std::uint8_t>(in.Take(3));
  }
  HuffmanTable lengthCode;
  lengthCode.Build(codeLengths, 19);
  std::uint8_t lengths[286 + 30] = {};
  const unsigned total = literalCount + distanceCount;
  for (unsigned i = 0; i < total;) {
    const unsigned symbol = lengthCode.Decode(in);
    unsigned repeat = 1;
    std::uint8_t value = 0;
    if (symbol < 16) {
      value = static_cast<std::uint8_t>(symbol);
    } else if (symbol == 16) {
      if (i == 0) {
        NotAStream();
      }
      value = lengths[i - 1];
      repeat = 3 + in.Take(2);
    } else if (symbol == 17) {
      repeat = 3 + in.Take(3);
    } else {
      repeat = 11 + in.Take(7);
    }
    if (i + repeat > total || in.Past()) {
      NotAStream();
    }
    std::fill_n(lengths + i, repeat, value);
    i += repeat;
  }
  if (literalCount > 286 || distanceCount > 30) {
    NotAStream();
  }
  literals.Build(lengths, literalCount);
  distances.Build(lengths + literalCount, distanceCount);
}

// Where the final block of a complete raw deflate stream starts and where the stream
// ends, both in bits. Only the block structure is read: codes are decoded to find each
// block's end, but nothing is inflated (no output, no window, no copies).
struct StreamEnds {
  std::uint64_t FinalBlock = 0;
  std::uint64_t End = 0;
};

StreamEnds FindStreamEnds(const std::string& stream) {
  BitReader in(reinterpret_cast<const unsigned char*>(stream.data()), stream.size());
  HuffmanTable literals, distances;
  HuffmanTable fixedLiterals, fixedDistances;
  for (;;) {
    const std::uint64_t header = in.Position();
    const bool last = in.Take(1) != 0;
    const unsigned type = in.Take(2);
    if (type == 0) {
      in.AlignToByte();
      const std::uint32_t length = in.Take(16);
      if ((length ^ in.Take(16)) != 0xFFFF) {
        NotAStream();
      }
      in.SkipBytes(length);
    } else {
      const HuffmanTable* lit = &literals;
      const HuffmanTable* dist = &distances;
      if (type == 1) {
        if (fixedLiterals.MaxLength == 0) {
          std::uint8_t lengths[288 + 30];
          std::fill_n(lengths, 144, 8);
          std::fill_n(lengths + 144, 112, 9);
          std::fill_n(lengths + 256, 24, 7);
          std::fill_n(lengths + 280, 8, 8);
          std::fill_n(lengths + 288, 30, 5);
          fixedLiterals.Build(lengths, 288);
          fixedDistances.Build(lengths + 288, 30);
        }
        lit = &fixedLiterals;
        dist = &fixedDistances;
      } else if (type == 2) {
        ReadDynamicHeader(in, literals, distances);
      } else {
        NotAStream();
      }
      for (;;) {
        // A literal or length code, its extra bits, a distance code and its extra bits
        // take at most 15 + 5 + 15 + 13 = 48 bits: one refill per symbol.
        in.Refill();
        const unsigned symbol = lit->DecodeBuffered(in);
        if (symbol < 256) {
          continue;
        }
        if (symbol == 256) {
          break;
        }
        if (symbol > 285 || in.Past()) {
          NotAStream();
        }
        in.SkipBuffered(kLengthExtra[symbol - 257]);
        const unsigned d = dist->DecodeBuffered(in);
        if (d >= 30) {
          NotAStream();
        }
        in.SkipBuffered(kDistanceExtra[d]);
      }
    }
    if (in.Past()) {
      throw std::logic_error("deflate: a compressed chunk ends inside a block");
    }
    if (last) {
      return {header, in.Position()};
    }
  }
}

// Clears the final bit of a complete raw deflate stream and pads it to a byte boundary
// with empty blocks, so that another stream may follow it.
void MakeJoinable(std::string& stream) {
  const StreamEnds ends = FindStreamEnds(stream);
  stream[ends.FinalBlock >> 3] &= static_cast<char>(~(1u << (ends.FinalBlock & 7)));
  stream.resize(static_cast<std::size_t>((ends.End + 7) >> 3));
  const int unused = static_cast<int>((8 - (ends.End & 7)) & 7);
  if (unused == 0) {
    return;
  }
  // The unused high bits of the last byte are zero; empty blocks fill them: an empty
  // stored block (3 header bits, then alignment) fits an odd count, empty fixed blocks
  // (10 bits each) an even one.
  unsigned char lastByte = static_cast<unsigned char>(stream.back()) & ((0x100 >> unused) - 1);
  stream.pop_back();
  auto put = [&](unsigned c) { stream.push_back(static_cast<char>(c)); };
  if (unused & 1) {
    put(lastByte);
    if (unused == 1) {
      put(0);
    }
    stream.append("\0\0\xff\xff", 4);
    return;
  }
  switch (unused) {
  case 6:
    put(lastByte | 8);
    lastByte = 0;
    [[fallthrough]];
  case 4:
    put(lastByte | 0x20);
    lastByte = 0;
    [[fallthrough]];
  case 2: put(lastByte | 0x80); put(0);
  }
}

// The threads that compress chunks, started once for the process and shared by every
// compressor of every thread: a big sheet used to start a thread per megabyte, each
// allocating its own compressor tables. Jobs run in the order given; a job never waits
// for another, so a compressor waiting on its own jobs cannot block the pool.
//
// A forked child has none of the parent's threads and may have copied the queue's lock
// held: it starts from a fresh state of its own (the old one is left, not destroyed,
// since destroying a lock or a condition that other threads used is undefined), and
// starts its threads when it first compresses.
class DeflatePool {
public:
  static DeflatePool& Instance() {
    // Never destroyed: threads still at work when the process exits must not find it gone.
    static DeflatePool* pool = [] {
      auto* created = new DeflatePool();
      pthread_atfork(nullptr, nullptr, [] { Instance().AfterFork(); });
      return created;
    }();
    return *pool;
  }

  void Run(std::function<void()> job) {
    State& state = *FState.load();
    std::unique_lock<std::mutex> lock(state.Lock);
    if (state.Threads < state.Wanted && state.Idle == 0) {
      try {
        std::thread(&DeflatePool::Work, &state).detach();
        ++state.Threads;
      } catch (const std::system_error&) {
        // No thread to be had (a process limit): the threads there are take the job,
        // and without any the caller does it itself.
        if (state.Threads == 0) {
          lock.unlock();
          job();
          return;
        }
      }
    }
    state.Jobs.push_back(std::move(job));
    lock.unlock();
    state.Ready.notify_one();
  }

private:
  struct State {
    std::mutex Lock;
    std::condition_variable Ready;
    std::deque<std::function<void()>> Jobs;
    unsigned Wanted = UsableCores();
    unsigned Threads = 0;
    unsigned Idle = 0;
  };

  DeflatePool() : FState(new State()) {}

  // Only the forking thread runs in the child: nothing else looks at the state now.
  void AfterFork() { FState.store(new State()); }

  static void Work(State* state) {
    std::unique_lock<std::mutex> lock(state->Lock);
    for (;;) {
      ++state->Idle;
      state->Ready.wait(lock, [&] { return !state->Jobs.empty(); });
      --state->Idle;
      std::function<void()> job = std::move(state->Jobs.front());
      state->Jobs.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::atomic<State*> FState;
};

// Runs `work` on the pool; its result, or what it threw, comes through the future.
template <typename Work> auto OnPool(Work work) -> std::future<decltype(work())> {
  auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
  std::future<decltype(work())> result = task->get_future();
  DeflatePool::Instance().Run([task] { (*task)(); });
  return result;
}

} // namespace

PartCompressor::PartCompressor() {
  FBuffer.reserve(kDeflateChunk + (64u << 10));
}

PartCompressor::~PartCompressor() {
  for (auto& job : FInFlight) {
    if (job.valid()) {
      job.wait();
    }
  }
}

void PartCompressor::Collect(Chunk chunk) {
  FResult.Crc = FResult.Size == 0 ? chunk.Crc
                                  : static_cast<std::uint32_t>(crc32_combine(
                                        FResult.Crc, chunk.Crc, static_cast<z_off_t>(chunk.Size)));
  FResult.Size += chunk.Size;
  FResult.Bytes += chunk.Bytes;
}

void PartCompressor::Submit() {
  // A few chunks per core in flight keep every core busy while the producer goes on.
  while (FInFlight.size() >= 2 * UsableCores()) {
    Collect(FInFlight.front().get());
    FInFlight.pop_front();
  }
  FInFlight.push_back(OnPool([data = std::move(FBuffer)]() mutable {
    Chunk chunk;
    chunk.Size = data.size();
    chunk.Crc = static_cast<std::uint32_t>(libdeflate_crc32(0, data.data(), data.size()));
    chunk.Bytes = DeflateWhole(data);
    MakeJoinable(chunk.Bytes);
    return chunk;
  }));
  FBuffer = std::string();
  FBuffer.reserve(kDeflateChunk + (64u << 10));
}

void PartCompressor::SubmitProduced(std::function<std::string()> produce) {
  if (!FBuffer.empty()) {
    Submit();
  }
  // A block in flight per core and one more: what is written waits for what is
  // compressed, so memory stays a few blocks per core.
  while (FInFlight.size() >= UsableCores() + 1) {
    Collect(FInFlight.front().get());
    FInFlight.pop_front();
  }
  FInFlight.push_back(OnPool([produce = std::move(produce)] {
    std::string data = produce();
    Chunk chunk;
    chunk.Size = data.size();
    chunk.Crc = static_cast<std::uint32_t>(libdeflate_crc32(0, data.data(), data.size()));
    chunk.Bytes = DeflateWhole(data);
    if (!data.empty()) {
      MakeJoinable(chunk.Bytes);
    } else {
      chunk.Bytes.clear(); // nothing to add to the stream
    }
    return chunk;
  }));
}

DeflatedPart PartCompressor::Finish() {
  while (!FInFlight.empty()) {
    Collect(FInFlight.front().get());
    FInFlight.pop_front();
  }
  // The last chunk, possibly empty, ends the stream with its final block.
  Chunk tail;
  tail.Size = FBuffer.size();
  tail.Crc = static_cast<std::uint32_t>(libdeflate_crc32(0, FBuffer.data(), FBuffer.size()));
  tail.Bytes = DeflateWhole(FBuffer);
  Collect(std::move(tail));
  FBuffer.clear();
  DeflatedPart result = std::move(FResult);
  FResult = DeflatedPart();
  return result;
}

DeflatedPart PartCompressor::Compress(std::string_view bytes) {
  PartCompressor compressor;
  while (bytes.size() > kDeflateChunk) {
    compressor.FBuffer.assign(bytes.substr(0, kDeflateChunk));
    compressor.Submit();
    bytes.remove_prefix(kDeflateChunk);
  }
  compressor.FBuffer.assign(bytes);
  return compressor.Finish();
}

bool InflateExact(std::string_view deflated, std::size_t size, std::string& out) {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) {
    throw std::bad_alloc();
  }
  out.assign(size, '\0');
  std::size_t actual = 0;
  libdeflate_result result = libdeflate_deflate_decompress(
      decompressor.get(), deflated.data(), deflated.size(), out.data(), size, &actual);
  if (result != LIBDEFLATE_SUCCESS || actual != size) {
    out.clear();
    return false;
  }
  return true;
}

} // namespace tabulon::spreadsheet::io
