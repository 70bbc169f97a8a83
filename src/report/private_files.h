// Safe creation of temporary files: a folder that only the current user can write, and
// files created exclusively there, never through a link and never over a file that is
// already present.
#pragma once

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
/// `source`. False when something already exists at `path`. A source that cannot be read
/// leaves the file short; the caller's open of it then fails.
bool CopyToExclusiveFile(const std::string& source, const std::string& path);

} // namespace tabulon::report
