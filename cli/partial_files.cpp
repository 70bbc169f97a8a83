// Partial files: their names, their owners, and the removal of those of ended runs.
#include "partial_files.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tabulon::cli {

namespace {

namespace fs = std::filesystem;

// Reads a writer's process id out of a file name; the folder sweep and the check on output names
// share that one parser, so a name the sweep could delete is refused as an output.
constexpr const char* PartialMark = ".tabulon-";

// Signal 0 only probes: EPERM means the process exists under another user, so only ESRCH counts as
// gone.
bool ProcessGone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

pid_t PartialOwner(const std::string& fileName) {
  if (fileName.size() < 2 || fileName[0] != '.')
    return 0;
  const std::size_t markLength = std::strlen(PartialMark);
  // NAME may itself contain the mark, so a failed match moves on to the next:
  // ".a.tabulon-x.tabulon-12-0b" fails at "x", then yields 12.
  for (std::size_t mark = fileName.find(PartialMark); mark != std::string::npos;
       mark = fileName.find(PartialMark, mark + 1)) {
    std::size_t pos = mark + markLength;
    long long pid = 0;
    const std::size_t digits = pos;
    // Stopping once the value reaches 2^31 keeps a long digit run from overflowing; the check
    // below then rejects it.
    while (pos < fileName.size() && fileName[pos] >= '0' && fileName[pos] <= '9' &&
           pid < (1LL << 31))
      pid = pid * 10 + (fileName[pos++] - '0');
    if (pos == digits || pos >= fileName.size() || fileName[pos] != '-' || pid <= 0 ||
        pid >= (1LL << 31))
      continue;
    const std::size_t serial = ++pos;
    while (pos < fileName.size() && fileName[pos] >= '0' && fileName[pos] <= '9')
      ++pos;
    if (pos != serial)
      return static_cast<pid_t>(pid);
  }
  return 0;
}

void RemoveStalePartials(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const pid_t pid = PartialOwner(name);
    if (pid == 0 || pid == ::getpid() || !ProcessGone(pid))
      continue;
    // A symbolic link is examined itself, not its target, so it fails the regular-file test and
    // stays.
    struct stat st {};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
      ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
  }
  ::closedir(dir);
}

void RefusePartialName(const std::string& output) {
  if (PartialOwner(fs::path(output).filename().string()) != 0)
    throw std::runtime_error("Cannot write " + output +
                             ": the name has the form of tabulon's partial files "
                             "(.NAME.tabulon-PID-N...), which a later run deletes");
}

} // namespace tabulon::cli
