// Temporary folders private to the user and exclusive creation of temporary files.
#include "report/private_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <system_error>
#include <unistd.h>

#include "tabulon/util/error.h"
#include "tabulon/util/process_folders.h"
#include "tabulon/util/safe_file.h"

namespace tabulon::report {

namespace {

std::string WithSeparator(std::string folder) {
  if (folder.empty() || folder.back() != '/')
    folder += '/';
  return folder;
}

// How many times a run folder deleted under our feet is made again.
constexpr int kRunFolderAttempts = 8;

[[noreturn]] void FolderError(const std::string& folder, const std::string& why) {
  throw Error("Temporary folder " + folder + " cannot be used: " + why);
}

// Creates the missing folders of a path, each one private to the user.
void MakeFolders(const std::string& folder, const std::string& shown) {
  for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/')
      continue;
    const std::string part = folder.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      FolderError(shown, std::strerror(errno));
  }
}

// Why the folder is not one only the user can write, or empty when it is. `follow`
// decides whether a link is followed: never for a folder we created ourselves.
std::string NotPrivateReason(const std::string& folder, bool follow, bool strict) {
  // A trailing separator would make lstat look through a link.
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  struct stat st {};
  const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0)
    return std::strerror(errno);
  if (S_ISLNK(st.st_mode))
    return "it is a symbolic link";
  if (!S_ISDIR(st.st_mode))
    return "it is not a folder";
  if (st.st_uid != ::geteuid())
    return "it belongs to another user";
  const mode_t others = strict ? (S_IRWXG | S_IRWXO) : (S_IWGRP | S_IWOTH);
  if ((st.st_mode & others) != 0)
    return "other users can write to it";
  return {};
}

int OpenExclusive(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno != EEXIST) {
    throw Error("Cannot create temporary file " + path + ": " + std::strerror(errno));
  }
  return fd;
}

} // namespace

std::string PrivateFolder(const std::string& folderIn) {
  const std::string folder = WithSeparator(folderIn);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT)
      FolderError(folder, std::strerror(errno));
    MakeFolders(folder, folder);
  }
  if (NotPrivateReason(folder, true, false).empty())
    return folder;

  // A shared folder such as /tmp: work in a subfolder of our own inside it.
  const std::string sub = folder + "tabulon-" + std::to_string(::geteuid()) + "/";
  if (::mkdir(sub.c_str(), 0700) != 0 && errno != EEXIST)
    FolderError(folder, std::strerror(errno));
  const std::string why = NotPrivateReason(sub, false, true);
  if (!why.empty())
    FolderError(sub, why);
  return sub;
}

bool CreateExclusiveFile(const std::string& path) {
  const int fd = OpenExclusive(path);
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

bool CopyToExclusiveFile(const std::string& source, const std::string& path) {
  // Opened without blocking, so that a FIFO cannot hang the run; only regular files pass.
  const int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0)
    throw Error("Template " + source + " cannot be read: " + std::strerror(errno));
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    throw Error("Template " + source +
                (S_ISDIR(st.st_mode) ? " is a folder" : " is not a regular file"));
  }
  const int out = OpenExclusive(path);
  if (out < 0) {
    ::close(in);
    return false;
  }
  const std::string folder = path.substr(0, path.find_last_of('/') + 1);
  auto fail = [&](const std::string& why) {
    ::close(in);
    ::close(out);
    ::unlink(path.c_str());
    throw Error(why);
  };
  int error = 0;
  const CopyFailure failed = CopyFileData(in, out, error);
  if (failed == CopyFailure::Read)
    fail("Template " + source + " cannot be read: " + std::strerror(error));
  if (failed == CopyFailure::Write)
    fail("cannot copy the template into " + folder + ": " + std::strerror(error));
  ::close(in);
  if (::close(out) != 0)
    fail("cannot copy the template into " + folder + ": " + std::strerror(errno));
  return true;
}

namespace {

// The holds on the process's run folders; the background deletions remove a run folder
// under the same lock.
struct RunFolderHolds {
  std::mutex Mutex;
  int Count = 0;
};

RunFolderHolds& Holds() {
  static RunFolderHolds holds;
  return holds;
}

} // namespace

TRunFolderHold::TRunFolderHold() {
  RunFolderHolds& h = Holds();
  std::lock_guard lock(h.Mutex);
  ++h.Count;
}

TRunFolderHold::~TRunFolderHold() {
  RunFolderHolds& h = Holds();
  std::lock_guard lock(h.Mutex);
  --h.Count;
}

void RemoveRunFolderIfUnused(const std::string& folder) noexcept {
  RunFolderHolds& h = Holds();
  std::lock_guard lock(h.Mutex);
  if (h.Count == 0)
    ::rmdir(folder.c_str());
}

bool ClaimTemporaryName(std::uint64_t tick, const std::string& name) {
  // Names of ticks this far behind the newest are forgotten: a name holds its tick.
  constexpr std::uint64_t KeptMS = 10000;
  static std::mutex mutex;
  static std::map<std::uint64_t, std::set<std::string>> claimed;
  std::lock_guard lock(mutex);
  if (!claimed.empty() && claimed.rbegin()->first > KeptMS)
    claimed.erase(claimed.begin(), claimed.lower_bound(claimed.rbegin()->first - KeptMS));
  return claimed[tick].insert(name).second;
}

std::string RunFolder(const std::string& folderIn) {
  const std::string folder = WithSeparator(folderIn);
  const std::string prefix = "tabulon-run-";
  RemoveFoldersOfEndedProcesses(folder, prefix);
  const std::string run = folder + prefix + std::to_string(::getpid()) + "/";
  // The run folder goes with the last copy of an earlier report, deleted in the
  // background: one that went between its making and its check is made again.
  for (int attempt = 0;; ++attempt) {
    if (::mkdir(run.c_str(), 0700) != 0 && errno != EEXIST)
      FolderError(run, std::strerror(errno));
    const std::string why = NotPrivateReason(run, false, true);
    if (why.empty())
      return run;
    struct stat st {};
    const bool gone = ::lstat(run.substr(0, run.size() - 1).c_str(), &st) != 0 && errno == ENOENT;
    if (!gone || attempt >= kRunFolderAttempts)
      FolderError(run, why);
  }
}

std::string TemporaryFolderFor(const std::string& configured, const std::string& standard,
                               const std::string& fallback) {
  if (configured.empty())
    return PrivateFolder(fallback);
  if (WithSeparator(configured) != WithSeparator(standard))
    return PrivateFolder(configured);
  // The standard folder lives under the home, which a service account may not have.
  try {
    return PrivateFolder(configured);
  } catch (const Error&) {
    return PrivateFolder(fallback);
  }
}

} // namespace tabulon::report
