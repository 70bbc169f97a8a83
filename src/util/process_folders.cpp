// Removing the run folders of ended processes.
#include "tabulon/util/process_folders.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tabulon {

// Deletes folders whose name is a prefix followed by the id of a process that has ended, and
// creates new, uniquely named scratch folders.
void RemoveFoldersOfEndedProcesses(const std::string& folder, const std::string& prefix,
                                   std::chrono::seconds alsoAfter) {
  const std::time_t now = std::time(nullptr);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind(prefix, 0) != 0)
      continue;
    const std::string digits = name.substr(prefix.size());
    // Nine digits at most keep the number within a 32-bit pid_t.
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid == ::getpid())
      continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    const bool old = alsoAfter.count() > 0 && now - st.st_mtime > alsoAfter.count();
    // Signal 0 delivers nothing and only tests the process; a failure other than ESRCH, such as
    // EPERM, still means it may exist. An old folder goes without this test, since its id may have
    // passed to another process.
    if (!old && (::kill(pid, 0) == 0 || errno != ESRCH))
      continue;
    if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
      std::error_code ec;
      // The two are joined without a separator, so the folder must end in a slash.
      std::filesystem::remove_all(folder + name, ec);
    }
  }
  ::closedir(dir);
}

std::string MakeScratchFolder(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  if (::mkdtemp(folder.data()) != nullptr)
    return folder;
  // The pattern is built anew for a second try under /tmp; an empty result means both failed.
  folder = "/tmp/" + prefix + "-XXXXXX";
  return ::mkdtemp(folder.data()) != nullptr ? folder : std::string();
}

} // namespace tabulon
