// The progress line of table fills. One line per table, rewritten in place with a
// carriage return while the table grows and ended when it is complete; nothing for a
// table that is done within a second.
#include "table_progress.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace tabulon::cli {

namespace {

using Clock = std::chrono::steady_clock;

struct ProgressLine {
  bool Running = false;
  bool Shown = false;
  Clock::time_point Start;
};

} // namespace

void AttachTableProgress(TTabulon& report, bool quiet) {
  if (quiet || ::isatty(STDERR_FILENO) != 1)
    return;
  auto line = std::make_shared<ProgressLine>();
  report.OnTableProgress = [line](TTabulon&, const std::string& DSName, std::int32_t RowsDone,
                                  std::int32_t Rows) {
    const Clock::time_point now = Clock::now();
    if (!line->Running) {
      line->Running = true;
      line->Shown = false;
      line->Start = now;
    }
    const bool done = RowsDone >= Rows;
    if (line->Shown || now - line->Start >= std::chrono::seconds(1)) {
      std::fprintf(stderr, "\rtabulon: table %s: %d of %d rows%s", DSName.c_str(), RowsDone, Rows,
                   done ? "\n" : "");
      std::fflush(stderr);
      line->Shown = !done;
    }
    if (done)
      line->Running = false;
  };
}

} // namespace tabulon::cli
