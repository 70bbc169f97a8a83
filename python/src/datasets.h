// Datasets made of Python data: a pandas DataFrame, a list of dicts, a list of tuples
// under a header. Numeric, Boolean and date-time columns of a DataFrame are read from
// their numpy buffers as the engine asks for a value; only object columns (texts, dates,
// bytes, mixed values) are converted, once, while the GIL is held.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tabulon/data/dataset.h"

namespace tabulon::python {

/// A dataset made of Python data. Its records are read without the GIL, from any thread;
/// it must be destroyed with the GIL held (it keeps references to numpy arrays).
std::shared_ptr<Dataset> MakeDataset(pybind11::handle data,
                                     const std::optional<std::vector<std::string>>& columns);

} // namespace tabulon::python
