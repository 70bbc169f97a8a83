// Interning of cell texts.
#include "spreadsheet/model/string_pool.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

namespace tabulon::spreadsheet::model {

// Folds the upper half into the lower, so the 32 bits kept depend on the whole hash.
std::uint32_t StringPool::Hash(std::string_view text) {
  const std::uint64_t h = std::hash<std::string_view>{}(text);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

std::uint32_t StringPool::Intern(std::string_view text, std::uint32_t hash) {
  // Counts the new text before knowing whether it is one. With 64 slots, the 33rd text gives 66
  // and doubles the table. A free slot thus always remains to end the probe below.
  if ((FEntries.size() + 1) * 2 > FSlots.size()) {
    Rebuild(std::max<std::size_t>(64, FSlots.size() * 2));
  }
  const std::size_t mask = FSlots.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = FSlots[i];
    if (slot == 0) {
      const auto index = static_cast<std::uint32_t>(FEntries.size());
      // Stored before the entry is added: the text may be one of this pool's, and the
      // blocks never move.
      const char* data = Store(text);
      FEntries.push_back({data, static_cast<std::uint32_t>(text.size())});
      FMasks.push_back(TextCharMask(text));
      // Storing index + 1 keeps a used slot nonzero even for index 0 with hash 0.
      FSlots[i] = (std::uint64_t{hash} << 32) | (std::uint64_t{index} + 1);
      return index;
    }
    if (static_cast<std::uint32_t>(slot >> 32) == hash) {
      const auto index = static_cast<std::uint32_t>(slot) - 1;
      if (Get(index) == text) {
        return index;
      }
    }
  }
}

const char* StringPool::Store(std::string_view text) {
  if (text.empty()) {
    return "";
  }
  // Above 16384 bytes a text gets its own block; FBlockEnd and FBlockLeft stay put, so the shared
  // block keeps filling.
  if (text.size() > kBlockSize / 4) {
    FBlocks.push_back(std::make_unique<char[]>(text.size()));
    std::memcpy(FBlocks.back().get(), text.data(), text.size());
    return FBlocks.back().get();
  }
  // The old block's tail, at most 16383 bytes, stays unused.
  if (text.size() > FBlockLeft) {
    FBlocks.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
    FBlockEnd = FBlocks.back().get();
    FBlockLeft = kBlockSize;
  }
  char* data = FBlockEnd;
  std::memcpy(data, text.data(), text.size());
  FBlockEnd += text.size();
  FBlockLeft -= text.size();
  return data;
}

void StringPool::Reserve(std::size_t count) {
  FEntries.reserve(count);
  FMasks.reserve(count);
  if (count * 2 > FSlots.size()) {
    // Masking needs a power of two: 100 texts give 200, rounded up to 256 slots.
    Rebuild(std::bit_ceil(count * 2));
  }
}

void StringPool::Rebuild(std::size_t slots) {
  std::vector<std::uint64_t> table(slots, 0);
  const std::size_t mask = slots - 1;
  for (const std::uint64_t slot : FSlots) {
    if (slot != 0) {
      // The slot's upper half is the hash; entries are distinct, so no texts need comparing.
      std::size_t i = static_cast<std::uint32_t>(slot >> 32) & mask;
      while (table[i] != 0) {
        i = (i + 1) & mask;
      }
      table[i] = slot;
    }
  }
  FSlots = std::move(table);
}

} // namespace tabulon::spreadsheet::model
