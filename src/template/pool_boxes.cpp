// The names of the data-pool boxes.
#include "tabulon/template/pool_boxes.h"

#include <algorithm>

#include "tabulon/util/strings.h"

namespace tabulon {

bool IsPoolBoxName(std::string_view name) {
  const std::string upper = UpperCase(name);
  return std::find(kPoolBoxNames.begin(), kPoolBoxNames.end(), upper) != kPoolBoxNames.end();
}

} // namespace tabulon
