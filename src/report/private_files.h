// Safe creation of temporary files: a folder that only the current user can write, and
// files created exclusively there, never through a link and never over a file that is
// already present.
#pragma once

#include <cstdint>
#include <string>

namespace tabulon::report {

/// The folder to put temporary files in, with a trailing separator. `folder` itself when
/// it is (or, when missing, can be created as) a folder owned by the user that nobody
/// else can write; otherwise its subfolder "tabulon-<uid>", created with mode 0700 and
/// checked the same way. Raises tabulon::Error "Temporary folder F cannot be used: WHY".
std::string PrivateFolder(const std::string& folder);

/// Creates `path` exclusively (mode 0600, no link followed). False when something
/// already exists there; raises tabulon::Error "Cannot create temporary file P: WHY" for
/// any other failure.
bool CreateExclusiveFile(const std::string& path);

/// Creates `path` exclusively as CreateExclusiveFile does and fills it with the bytes of
/// `source`, a regular file. False when something already exists at `path`. Raises
/// tabulon::Error "Template S cannot be read: WHY", "Template S is a folder", "Template S
/// is not a regular file" or "cannot copy the template into FOLDER: WHY"; a failed copy
/// is removed.
bool CopyToExclusiveFile(const std::string& source, const std::string& path);

/// The folder of this process's temporary copies inside the private folder `folder`
/// ("tabulon-run-PID/", created with mode 0700), after removing the run folders of
/// processes that have ended, so that a killed run's copies go at the next start.
/// Raises as PrivateFolder.
std::string RunFolder(const std::string& folder);

/// Keeps this process's run folders in place while it lives, even when they are empty:
/// the components of the process share one run folder, and one that another thread's
/// background deletion removed between a component's RunFolder and the file it makes
/// there would fail that file. Held by a component from RunFolder until its files there
/// are made.
class TRunFolderHold {
public:
  TRunFolderHold();
  ~TRunFolderHold();
  TRunFolderHold(const TRunFolderHold&) = delete;
  TRunFolderHold& operator=(const TRunFolderHold&) = delete;
};

/// Removes `folder`, a run folder, when it is empty and no TRunFolderHold lives; never
/// raises.
void RemoveRunFolderIfUnused(const std::string& folder) noexcept;

/// Records a temporary name that a component made of the clock's tick and a random
/// number; false when a component of the process was given the same name within the
/// last seconds (components in threads of their own meet on one tick), so that the
/// caller draws again.
bool ClaimTemporaryName(std::uint64_t tick, const std::string& name);

/// The private temporary folder of a component whose folder setting is `configured`:
/// PrivateFolder(configured); the system's `fallback` when the setting is empty, or
/// when it is the `standard` default folder and that cannot be used.
std::string TemporaryFolderFor(const std::string& configured, const std::string& standard,
                               const std::string& fallback);

} // namespace tabulon::report
