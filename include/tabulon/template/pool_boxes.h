// Which text boxes of a sheet hold its data pool: the one rule that the fill and the
// tools around it (the command's check of custom values) share.
#pragma once

#include <string_view>

#include "tabulon/util/export.h"

namespace tabulon {

/// True for the name of a data-pool box: DATAPOOL or DATAPOOL0 ... DATAPOOL8, in any case.
TABULON_API bool IsPoolBoxName(std::string_view name);

} // namespace tabulon
