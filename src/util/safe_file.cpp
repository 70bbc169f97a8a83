// Writing a file beside its destination and renaming it into place.
#include "tabulon/util/safe_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tabulon {

namespace {

// The mode a new file gets from the process's umask; read from /proc because umask()
// can only be read by changing it, which races with other threads.
mode_t NewFileMode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      return static_cast<mode_t>(0666 & ~std::stoul(line.substr(6), nullptr, 8));
    }
  }
  return 0644;
}

FileWriteError CannotBeWritten(const std::string& path, const std::string& why) {
  ErrorFields fields;
  fields.Path = path;
  fields.Detail = "cannot be written: " + why;
  return FileWriteError(std::move(fields));
}

} // namespace

void CopyFileSafely(const std::string& from, const std::string& path) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
    throw CannotBeWritten(path, std::strerror(errno));
  try {
    WriteFileSafely(path, [&](int fd) {
      int error = 0;
      if (CopyFileData(in, fd, error) != CopyFailure::None)
        throw CannotBeWritten(path, std::strerror(error));
    });
  } catch (...) {
    ::close(in);
    throw;
  }
  ::close(in);
}

CopyFailure CopyFileData(int in, int out, int& error) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      error = errno;
      return CopyFailure::Read;
    }
    if (n == 0)
      return CopyFailure::None;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR)
        continue;
      if (w <= 0) {
        error = w < 0 ? errno : ENOSPC;
        return CopyFailure::Write;
      }
      done += w;
    }
  }
}

void WriteFileSafely(const std::string& path, const std::function<void(int fd)>& write) {
  // The output is written to a hidden partial file beside the destination, created
  // exclusively so that nothing placed there by someone else is overwritten or
  // followed, and renamed over the destination once complete: the file appears whole
  // or not at all. The name carries the writer's process id (".NAME.tabulon-PID-0XXXXXX"),
  // so that the partial file of a killed run is known for what it is and removed later.
  std::filesystem::path target(path);
  std::string base = target.filename().string();
  std::string pattern =
      (target.parent_path() / ("." + base + ".tabulon-" + std::to_string(::getpid()) + "-0XXXXXX"))
          .string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) {
    throw CannotBeWritten(path, std::strerror(errno));
  }
  const std::string temp = name.data();
  try {
    write(fd);
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  // Synced before the rename, so that a crash after it cannot leave an empty file under
  // the destination's name.
  const int synced = ::fsync(fd) == 0 ? 0 : errno;
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (synced != 0 || closed != 0) {
    const int err = synced != 0 ? synced : closed;
    ::unlink(temp.c_str());
    throw CannotBeWritten(path, std::strerror(err));
  }
  ::chmod(temp.c_str(), NewFileMode());
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    ::unlink(temp.c_str());
    throw CannotBeWritten(path, ec.message());
  }
}

} // namespace tabulon
