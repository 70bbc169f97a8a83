// Interning of cell texts.
#include "spreadsheet/model/string_pool.h"

namespace tabulon::spreadsheet::model {

std::uint64_t TextCharMask(std::string_view text) {
  std::uint64_t mask = 0;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      mask |= std::uint64_t{1} << 63;
    } else {
      const unsigned char upper = c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
      mask |= std::uint64_t{1} << (upper & 63);
    }
  }
  return mask;
}

std::uint32_t StringPool::Intern(std::string_view text) {
  auto it = FIndex.find(text);
  if (it != FIndex.end()) {
    return it->second;
  }
  const auto index = static_cast<std::uint32_t>(FTexts.size());
  FTexts.emplace_back(text);
  FMasks.push_back(TextCharMask(text));
  FIndex.emplace(std::string_view(FTexts.back()), index);
  return index;
}

} // namespace tabulon::spreadsheet::model
