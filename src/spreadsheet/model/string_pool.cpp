// Interning of cell texts.
#include "spreadsheet/model/string_pool.h"

namespace tabulon::spreadsheet::model {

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
