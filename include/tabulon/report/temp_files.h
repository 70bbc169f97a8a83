// The library's folder functions and the background deletion of temporary files: each
// file gets a thread of its own that keeps trying to delete it for a while.
#pragma once

#include "tabulon/util/export.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tabulon {

/// Shell folder identifier of the current user's local application-data folder.
inline constexpr int CSIDL_LOCAL_APPDATA = 28;
/// Shell folder identifier of the current user's roaming application-data folder.
inline constexpr int CSIDL_APPDATA = 26;
/// Shell folder identifier of the current user's documents folder.
inline constexpr int CSIDL_PERSONAL = 5;

/// The system's temporary folder ($TMPDIR, else /tmp), with a trailing separator.
TABULON_API std::string GetTempDir();

/// The path of a shell folder (CSIDL_LOCAL_APPDATA: $XDG_DATA_HOME, else
/// $HOME/.local/share), without a trailing separator; empty when it cannot be resolved.
TABULON_API std::string GetFolderLocation(int csidl);

/// Deletes a file in the background, retrying every 100 ms for up to 5000 ms; returns at
/// once and never reports a failure.
TABULON_API void DeleteFileThreaded(const std::string& path);

/// Waits until every background deletion has ended, at most `timeoutMS` milliseconds;
/// true when none is left running.
TABULON_API bool WaitForBackgroundDeletions(int timeoutMS);

/// A background thread that deletes one file, retrying while the file is still there.
///
/// Life cycle: created (suspended) -> Start hands it to the process's deletion threads,
/// which run Execute and free it when it returns. At process exit every running deletion
/// is told to stop, makes one last attempt and is joined, so no thread outlives the
/// objects it uses.
class TABULON_API TDelThread {
public:
  TDelThread(std::string AFileToDelete, std::int32_t AMaxWaitMS);
  virtual ~TDelThread() = default;
  TDelThread(const TDelThread&) = delete;
  TDelThread& operator=(const TDelThread&) = delete;

  /// Runs the thread; it frees itself when Execute returns.
  static void Start(std::unique_ptr<TDelThread> thread);

  /// The file this thread deletes.
  const std::string& FileToDelete() const { return fFileToDelete; }
  /// How long the thread keeps trying, in milliseconds.
  std::int32_t MaxWaitMS() const { return fMaxWaitMS; }

protected:
  /// Tries to delete the file every 100 ms until it is gone, the wait is over or the
  /// process ends.
  virtual void Execute();
  /// True once the thread has been told to stop (the file is gone, or the process ends).
  bool Terminated() const;
  /// Tells the thread to stop after the current round.
  void Terminate();
  /// Sleeps up to `ms` milliseconds; wakes at once when the process ends.
  void Sleep(int ms);

private:
  friend struct TDelThreadRunner;
  std::string fFileToDelete;
  std::int32_t fMaxWaitMS;
  bool FTerminated = false;
};

} // namespace tabulon
