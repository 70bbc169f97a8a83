// Chunked parallel deflate on one pool of threads, and whole-buffer inflate, over libdeflate.
//
// libdeflate compresses a whole buffer into a complete deflate stream: its last block
// carries the final bit and ends wherever its bits end. To append another chunk's
// stream, the final bit is cleared and the stream is brought to a byte boundary with
// empty blocks. Finding the last block's header needs a walk over the blocks, which zlib's
// inflate gives with Z_BLOCK (the method of zlib's gzjoin); the walk costs a fraction of
// the compression and runs on the same worker.
#include "spreadsheet/io/deflate.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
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

// Clears the final bit of a complete raw deflate stream and pads it to a byte boundary
// with empty blocks, so that another stream may follow it.
void MakeJoinable(std::string& stream) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) {
    throw std::bad_alloc();
  }
  auto* in = reinterpret_cast<unsigned char*>(stream.data());
  z.next_in = in;
  z.avail_in = static_cast<uInt>(stream.size());
  unsigned char junk[1 << 15];
  // The first block header starts at bit 0 of byte 0.
  bool last = (in[0] & 1) != 0;
  in[0] &= static_cast<unsigned char>(~1u);
  for (;;) {
    z.next_out = junk;
    z.avail_out = sizeof junk;
    int ret = inflate(&z, Z_BLOCK);
    if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) {
      inflateEnd(&z);
      throw std::logic_error("deflate: a compressed chunk does not inflate");
    }
    if (z.data_type & 128) { // at a block boundary
      if (last) {
        break;
      }
      int unused = z.data_type & 7; // unused bits of the last byte read
      unsigned char* header = unused ? z.next_in - 1 : z.next_in;
      unsigned char mask = unused ? static_cast<unsigned char>(0x100 >> unused) : 1;
      if (header >= in + stream.size()) {
        inflateEnd(&z);
        throw std::logic_error("deflate: a compressed chunk ends without a final block");
      }
      last = (*header & mask) != 0;
      *header &= static_cast<unsigned char>(~mask);
    } else if (ret == Z_BUF_ERROR && z.avail_in == 0) {
      inflateEnd(&z);
      throw std::logic_error("deflate: a compressed chunk ends inside a block");
    }
  }
  const int unused = z.data_type & 7;
  const std::size_t used = static_cast<std::size_t>(z.next_in - in);
  inflateEnd(&z);
  stream.resize(used);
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
    {
      std::lock_guard<std::mutex> lock(state.Lock);
      state.Jobs.push_back(std::move(job));
      if (state.Threads < state.Wanted && state.Idle == 0) {
        ++state.Threads;
        std::thread(&DeflatePool::Work, &state).detach();
      }
    }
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

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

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
