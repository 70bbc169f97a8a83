// The CSV loader with its cutting made explicit, so that tests can cut small files into
// many pieces and read them on a chosen number of threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "tabulon/data/dataset_file.h"

namespace tabulon::data_detail {

/// LoadCsvDataset with the file cut into `pieceCount` nominal pieces (0: by its size;
/// records are cut near their starts) and read on up to `threads` threads.
std::unique_ptr<ColumnDataset> LoadCsvInPieces(const std::string& path,
                                               const DatasetFileLimits& limits,
                                               std::vector<std::string>* warnings,
                                               std::size_t pieceCount, unsigned threads);

} // namespace tabulon::data_detail
