// The hidden partial files beside an output: a report is written under a partial name
// (by WriteFileSafely, ".NAME.tabulon-PID-0XXXXXX") and renamed over the output only when
// it is complete. The name carries the writer's process id, so that the next run in that
// folder removes what a killed run left once its process is gone. Only a writer makes that
// name: an output of that form is refused, so that no report can be taken for a partial.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace tabulon::cli {

/// The process id of a partial name ".NAME.tabulon-PID-N...", or 0 when the file name is not of
/// that form.
pid_t PartialOwner(const std::string& fileName);
/// Removes the partial files of runs whose process has ended: our own regular files only.
void RemoveStalePartials(const std::filesystem::path& folder);
/// Raises "Cannot write OUTPUT: ..." when the output's file name has the partial form.
void RefusePartialName(const std::string& output);

} // namespace tabulon::cli
