// The workbook's style table.
#include "spreadsheet/model/style_table.h"

#include <utility>

namespace tabulon::spreadsheet::model {

StyleTable::StyleTable() : FStyles(1) {}

const CellStyle& StyleTable::Get(std::uint32_t index) const {
  // Style indexes come from this table; a stale one falls back to the default rather
  // than reading out of bounds.
  return index < FStyles.size() ? FStyles[index] : FStyles[0];
}

std::uint32_t StyleTable::Intern(const CellStyle& style) {
  // Tables stay small (tens to a few thousand styles), so a linear look-up is enough.
  for (std::uint32_t i = 0; i < FStyles.size(); ++i) {
    if (FStyles[i] == style) {
      return i;
    }
  }
  FStyles.push_back(style);
  return static_cast<std::uint32_t>(FStyles.size() - 1);
}

void StyleTable::Assign(std::vector<CellStyle> styles) {
  FStyles = std::move(styles);
  if (FStyles.empty()) {
    FStyles.emplace_back();
  }
}

std::uint32_t StyleTable::WithNumberFormat(std::uint32_t index, const std::string& code) {
  CellStyle style = Get(index);
  if (style.NumberFormat == code) {
    return index;
  }
  style.NumberFormat = code;
  return Intern(style);
}

} // namespace tabulon::spreadsheet::model
