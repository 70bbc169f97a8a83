// The texts of a workbook's cells, each stored once. Append-only while the workbook
// lives: a text that no cell uses any more stays until the file layer compacts on save,
// which keeps cell indexes stable and makes writing a text a hash look-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::spreadsheet::model {

/// A summary of the characters of a text, for skipping texts a search cannot match: bit
/// (c & 63) for each ASCII character c after upper-casing, bit 63 for any other byte.
/// A text can contain a needle only if it has every bit the needle's ASCII characters
/// other than I and S have (dotless i and long s upper-case to those two).
constexpr std::uint64_t TextCharMask(std::string_view text) {
  std::uint64_t mask = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      mask |= std::uint64_t{1} << 63;
    } else {
      const unsigned char upper = c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
      mask |= std::uint64_t{1} << (upper & 63);
    }
  }
  return mask;
}

class StringPool {
public:
  StringPool() = default;
  StringPool(const StringPool&) = delete;
  StringPool& operator=(const StringPool&) = delete;

  /// The index of the text, adding it when new. The text may be one of this pool's.
  std::uint32_t Intern(std::string_view text) { return Intern(text, Hash(text)); }
  /// As Intern, with the text's Hash worked out before.
  std::uint32_t Intern(std::string_view text, std::uint32_t hash);
  /// The hash a text is placed by.
  static std::uint32_t Hash(std::string_view text);
  /// Asks the processor to load the index slot a text of that hash is looked up in first.
  /// A look-up of a new text among many waits on memory for that slot; a bulk load asks
  /// for the slots of texts some cells ahead of the one it interns.
  void Prefetch(std::uint32_t hash) const {
    if (!FSlots.empty())
      __builtin_prefetch(FSlots.data() + (hash & (FSlots.size() - 1)));
  }
  /// The text at an index given by Intern; valid while the pool lives.
  std::string_view Get(std::uint32_t index) const {
    const Entry& e = FEntries[index];
    return {e.Data, e.Size};
  }
  std::uint32_t Size() const { return static_cast<std::uint32_t>(FEntries.size()); }
  /// TextCharMask of the text at an index.
  std::uint64_t Mask(std::uint32_t index) const { return FMasks[index]; }
  /// Makes room for `count` texts in all, so that a bulk load does not grow the index
  /// step by step.
  void Reserve(std::size_t count);

private:
  // The characters live in blocks that never move, one after the other, so that a text
  // costs its characters and one entry; a long text has a block of its own.
  struct Entry {
    const char* Data = nullptr;
    std::uint32_t Size = 0;
  };
  static constexpr std::size_t kBlockSize = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> FBlocks;
  std::size_t FBlockLeft = 0;
  char* FBlockEnd = nullptr;
  std::vector<Entry> FEntries;
  std::vector<std::uint64_t> FMasks;
  // The index: open addressing over a power-of-two table kept at most half full, each
  // slot 32 bits of the text's hash (which also place it) and its index + 1, 0 when
  // free. A look-up reads one slot in most cases and a text only when the hash agrees,
  // and growing moves slots without hashing a text again.
  std::vector<std::uint64_t> FSlots;
  void Rebuild(std::size_t slots);
  const char* Store(std::string_view text);
};

} // namespace tabulon::spreadsheet::model
