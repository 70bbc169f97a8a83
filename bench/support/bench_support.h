// What the benchmark programs share: a scratch folder of their own that goes when the
// program ends, and the peak memory of a child process doing one piece of work, so that a
// figure is the work's and not what earlier runs of the same program left resident.
#pragma once

#include <cstdio>
#include <exception>
#include <filesystem>
#include <malloc.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <type_traits>
#include <unistd.h>

namespace tabulon::bench {

/// A folder only this process uses, `<temp>/<name>-<pid>`, made on the first call and
/// removed with what it holds when the program ends.
inline std::filesystem::path ScratchFolder(const std::string& name) {
  static const std::filesystem::path folder = [&] {
    std::filesystem::path p =
        std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    return p;
  }();
  static const struct Remover {
    ~Remover() {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  } remover;
  return folder;
}

/// The peak resident MB of a child process that does `work` (what the parent holds when it
/// forks counts too); -1 when the work throws, returns false or the child does not end well.
template <typename Work> double PeakMegabytes(Work&& work) {
  ::malloc_trim(0);
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      if constexpr (std::is_same_v<std::invoke_result_t<Work>, bool>) {
        ::_exit(work() ? 0 : 1);
      } else {
        work();
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "peak run failed: %s\n", e.what());
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

} // namespace tabulon::bench
