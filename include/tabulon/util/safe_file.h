// Writing a file so that it appears whole or not at all: the one way the library and the
// command put a file in place.
#pragma once

#include "tabulon/util/export.h"

#include <functional>
#include <string>

#include "tabulon/util/error.h"

namespace tabulon {

/// Raised by WriteFileSafely for the file itself: "PATH: cannot be written: WHY", with
/// the path and the detail as fields.
class TABULON_API FileWriteError : public Error {
public:
  using Error::Error;
};

/// Writes a file through `write` (given the descriptor of a hidden partial file in the
/// destination's folder, ".NAME.tabulon-PID-0XXXXXX", created exclusively) and renames it
/// over `path` once synced: the file appears complete or not at all, with the mode the
/// umask gives a new file. The partial file is removed when `write` throws, whose error
/// passes unchanged; a failure of the file itself raises FileWriteError.
TABULON_API void WriteFileSafely(const std::string& path, const std::function<void(int fd)>& write);

/// Copies the file `from` over `path` through WriteFileSafely; a file that cannot be
/// read or written raises FileWriteError "PATH: cannot be written: WHY".
TABULON_API void CopyFileSafely(const std::string& from, const std::string& path);

/// Which side of a copy between descriptors failed.
enum class CopyFailure { None, Read, Write };

/// Copies what `in` holds from its position on into `out`, retrying interrupted calls.
/// CopyFailure::None, or the side that failed with its errno in `error` (ENOSPC for a
/// write that took nothing).
TABULON_API CopyFailure CopyFileData(int in, int out, int& error);

} // namespace tabulon
