// The former dataset-file loader, the oracle of the column loader's tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tabulon/data/dataset_file.h"
#include "tabulon/data/memory_dataset.h"

namespace tabulon::reference {

// Declares a CSV and a JSON loader that each read the file at a path into a MemoryDataset the
// caller owns; omitted limits take the defaults of DatasetFileLimits, and warnings are collected
// only if a vector is given.
std::unique_ptr<MemoryDataset> ReferenceLoadCsv(const std::string& path,
                                                const DatasetFileLimits& limits = {},
                                                std::vector<std::string>* warnings = nullptr);
std::unique_ptr<MemoryDataset> ReferenceLoadJson(const std::string& path,
                                                 const DatasetFileLimits& limits = {},
                                                 std::vector<std::string>* warnings = nullptr);

} // namespace tabulon::reference
