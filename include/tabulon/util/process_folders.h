// Folders named after the process that made them, for the temporary files of one run: a
// run that was killed leaves its folder, and a later run removes it once that process is
// gone.
#pragma once

#include <chrono>
#include <string>

#include "tabulon/util/export.h"

namespace tabulon {

/// Removes the folders `folder` + `prefix` + PID (a process ID of digits only) that
/// belong to this user, are not links and whose process has ended; this process's own
/// folder and unreadable folders are left. `folder` ends with a separator. With
/// `alsoAfter` above zero, a folder unchanged for that long goes even while a process of
/// its number runs: process numbers come round again, and a folder so old is no one's.
TABULON_API void RemoveFoldersOfEndedProcesses(const std::string& folder, const std::string& prefix,
                                               std::chrono::seconds alsoAfter);
inline void RemoveFoldersOfEndedProcesses(const std::string& folder, const std::string& prefix) {
  RemoveFoldersOfEndedProcesses(folder, prefix, std::chrono::seconds::zero());
}

/// Makes a new private folder `prefix` + "-" + six random characters in $TMPDIR, or in /tmp
/// when $TMPDIR is unset, empty or cannot take it. The folder's path, or empty when neither
/// can (errno says why).
TABULON_API std::string MakeScratchFolder(const std::string& prefix);

} // namespace tabulon
