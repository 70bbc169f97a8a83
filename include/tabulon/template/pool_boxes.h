// Which text boxes of a sheet hold its data pool: the one rule that the fill and the
// tools around it (the command's check of custom values) share.
#pragma once

#include <array>
#include <string_view>

#include "tabulon/util/export.h"

namespace tabulon {

/// The names of the data-pool boxes in the order their texts are joined: DATAPOOL, then
/// DATAPOOL0 ... DATAPOOL8.
inline constexpr std::array<std::string_view, 10> kPoolBoxNames = {
    "DATAPOOL",  "DATAPOOL0", "DATAPOOL1", "DATAPOOL2", "DATAPOOL3",
    "DATAPOOL4", "DATAPOOL5", "DATAPOOL6", "DATAPOOL7", "DATAPOOL8"};

/// True for the name of a data-pool box (one of kPoolBoxNames), in any case.
TABULON_API bool IsPoolBoxName(std::string_view name);

} // namespace tabulon
