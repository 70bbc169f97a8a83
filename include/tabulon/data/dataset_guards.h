// Guards that undo a change to a dataset's state when they end, also after a failure:
// its current record, its attached controls, its filter. Every walk over a host's dataset
// holds them, so that the host finds its dataset as it left it.
#pragma once

#include "tabulon/util/export.h"

#include <string>

#include "tabulon/data/dataset.h"

namespace tabulon {

/// Keeps a dataset's controls disabled for the guard's lifetime.
class TABULON_API ControlsDisabledGuard {
public:
  explicit ControlsDisabledGuard(Dataset& dataSet) : FDataSet(dataSet) {
    FDataSet.DisableControls();
  }
  ~ControlsDisabledGuard() { FDataSet.EnableControls(); }
  ControlsDisabledGuard(const ControlsDisabledGuard&) = delete;
  ControlsDisabledGuard& operator=(const ControlsDisabledGuard&) = delete;

private:
  Dataset& FDataSet;
};

/// Remembers a dataset's current record and puts the cursor back there when the guard
/// ends, also after a failure. Errors while taking, going to or freeing the bookmark are
/// ignored: restoring the position must never replace the error that is on its way.
class TABULON_API RecordPositionGuard {
public:
  explicit RecordPositionGuard(Dataset& dataSet);
  ~RecordPositionGuard();
  RecordPositionGuard(const RecordPositionGuard&) = delete;
  RecordPositionGuard& operator=(const RecordPositionGuard&) = delete;

private:
  Dataset& FDataSet;
  Bookmark FBookmark;
};

/// Leaves a dataset unfiltered when the guard ends (filtered flag false, then an empty
/// filter text), whatever filter it had before: a table's filter clause lasts for that
/// table only. Errors while clearing are ignored, as for the record position.
class TABULON_API FilterResetGuard {
public:
  explicit FilterResetGuard(Dataset& dataSet) : FDataSet(dataSet) {}
  ~FilterResetGuard() {
    try {
      FDataSet.SetFiltered(false);
    } catch (...) {
    }
    try {
      FDataSet.SetFilter(std::string());
    } catch (...) {
    }
  }
  FilterResetGuard(const FilterResetGuard&) = delete;
  FilterResetGuard& operator=(const FilterResetGuard&) = delete;

private:
  Dataset& FDataSet;
};

} // namespace tabulon
