// The progress line of table fills: rows done of rows, per table, on standard error.
#pragma once

#include "tabulon/report/tabulon.h"

namespace tabulon::cli {

/// Shows the progress of table fills that take longer than a second, when standard error
/// is a terminal and the run is not quiet; otherwise leaves the report as it is.
void AttachTableProgress(TTabulon& report, bool quiet);

} // namespace tabulon::cli
