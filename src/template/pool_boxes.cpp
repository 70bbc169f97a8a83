// The names of the data-pool boxes.
#include "tabulon/template/pool_boxes.h"

#include "tabulon/util/strings.h"

namespace tabulon {

bool IsPoolBoxName(std::string_view name) {
  const std::string upper = UpperCase(name);
  return upper == "DATAPOOL" || (upper.size() == 9 && upper.rfind("DATAPOOL", 0) == 0 &&
                                 upper[8] >= '0' && upper[8] <= '8');
}

} // namespace tabulon
