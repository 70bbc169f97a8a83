// The folder functions and the background deletion threads. The threads share only the
// runner below, whose destructor at process exit stops and joins them.
#include "tabulon/report/temp_files.h"

#include "report/private_files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tabulon {

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// An XDG base folder: the variable when it holds an absolute path, else HOME + fallback.
std::string XdgFolder(const char* variable, const char* homeRelative) {
  std::string value = Env(variable);
  if (!value.empty() && value.front() == '/') {
    while (value.size() > 1 && value.back() == '/')
      value.pop_back();
    return value;
  }
  std::string home = Env("HOME");
  if (home.empty() || home.front() != '/')
    return {};
  while (home.size() > 1 && home.back() == '/')
    home.pop_back();
  if (homeRelative[0] == '\0')
    return home;
  return (home == "/" ? std::string() : home) + "/" + homeRelative;
}

void RemoveQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// True when the file is gone: removed now, or not there.
bool Removed(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return !ec;
}

// A run's own folder of temporary copies goes with its last file, unless a component is
// about to make one there; rmdir leaves a folder that still holds something.
void RemoveEmptyRunFolder(const std::string& file) {
  const std::filesystem::path folder = std::filesystem::path(file).parent_path();
  if (folder.filename().string().rfind("tabulon-run-", 0) == 0)
    report::RemoveRunFolderIfUnused(folder.string());
}

} // namespace

// Owns the running deletion threads of the process.
struct TDelThreadRunner {
  std::mutex Mutex;
  std::condition_variable Wake;  // tells sleeping threads that the process ends
  std::condition_variable Ended; // a thread has finished
  // Read without the lock by every deletion at every try; set under it, for Wake.
  std::atomic<bool> Stopping{false};
  int Running = 0;
  std::list<std::thread> Threads;
  std::list<std::thread::id> Finished;

  static TDelThreadRunner& Get() {
    static TDelThreadRunner runner;
    return runner;
  }

  ~TDelThreadRunner() {
    std::list<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Stopping = true;
      threads.swap(Threads);
    }
    Wake.notify_all();
    for (std::thread& t : threads) {
      if (t.joinable())
        t.join();
    }
  }

  bool IsStopping() const { return Stopping.load(); }

  void SleepFor(int ms) {
    std::unique_lock<std::mutex> lock(Mutex);
    Wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Stopping.load(); });
  }

  // Takes the threads that have ended out of the list, to be joined once the mutex is
  // let go: reports in many threads start deletions all the time, and none of them may
  // wait for another's join. Called with the mutex held.
  std::list<std::thread> TakeFinished() {
    std::list<std::thread> ended;
    for (auto id = Finished.begin(); id != Finished.end();) {
      auto it = std::find_if(Threads.begin(), Threads.end(),
                             [&](const std::thread& t) { return t.get_id() == *id; });
      // A thread that ended before its starter listed it is taken at a later call.
      if (it == Threads.end()) {
        ++id;
        continue;
      }
      ended.splice(ended.end(), Threads, it);
      id = Finished.erase(id);
    }
    return ended;
  }

  static void Join(std::list<std::thread>& threads) {
    for (std::thread& t : threads)
      t.join();
  }

  // The thread is made outside the lock: making one takes the kernel a while, and the
  // reports of other threads start their deletions meanwhile.
  void Start(std::unique_ptr<TDelThread> thread) {
    std::list<std::thread> ended;
    bool stopping = false;
    {
      std::lock_guard<std::mutex> lock(Mutex);
      ended = TakeFinished();
      stopping = Stopping;
      if (!stopping)
        ++Running;
    }
    Join(ended);
    if (stopping)
      return;
    TDelThread* raw = thread.release();
    std::thread started;
    try {
      started = std::thread([this, raw] { Run(raw); });
    } catch (...) {
      // No thread could be started: one attempt on this thread, and nothing reported.
      RemoveQuietly(raw->FileToDelete());
      delete raw;
      std::lock_guard<std::mutex> lock(Mutex);
      --Running;
      Ended.notify_all();
      return;
    }
    std::unique_lock<std::mutex> lock(Mutex);
    if (!Stopping) {
      Threads.push_back(std::move(started));
      return;
    }
    // The process ends: the runner's own join is over already.
    lock.unlock();
    started.join();
  }

  void Run(TDelThread* raw) {
    std::unique_ptr<TDelThread> thread(raw);
    try {
      thread->Execute();
    } catch (...) {
      // A deletion never reports a failure.
    }
    thread.reset();
    std::lock_guard<std::mutex> lock(Mutex);
    --Running;
    if (!Stopping)
      Finished.push_back(std::this_thread::get_id());
    Ended.notify_all();
  }

  bool WaitAll(int timeoutMS) {
    std::unique_lock<std::mutex> lock(Mutex);
    const bool none = Ended.wait_for(lock, std::chrono::milliseconds(timeoutMS < 0 ? 0 : timeoutMS),
                                     [this] { return Running == 0; });
    std::list<std::thread> ended = TakeFinished();
    lock.unlock();
    Join(ended);
    return none;
  }
};

std::string GetTempDir() {
  // TMPDIR is only a preference: missing, relative or not a folder, /tmp serves.
  std::string dir = Env("TMPDIR");
  std::error_code ec;
  if (dir.empty() || dir.front() != '/' || !std::filesystem::is_directory(dir, ec))
    dir = "/tmp";
  if (dir.back() != '/')
    dir += '/';
  return dir;
}

std::string GetFolderLocation(int csidl) {
  switch (csidl) {
  case CSIDL_LOCAL_APPDATA: return XdgFolder("XDG_DATA_HOME", ".local/share");
  case CSIDL_APPDATA: return XdgFolder("XDG_CONFIG_HOME", ".config");
  case CSIDL_PERSONAL: return XdgFolder("", "");
  default: return {};
  }
}

void DeleteFileThreaded(const std::string& path) {
  try {
    TDelThread::Start(std::make_unique<TDelThread>(path, 5000));
  } catch (...) {
    // Background deletion never reports a failure.
  }
}

bool WaitForBackgroundDeletions(int timeoutMS) {
  return TDelThreadRunner::Get().WaitAll(timeoutMS);
}

TDelThread::TDelThread(std::string AFileToDelete, std::int32_t AMaxWaitMS)
    : fFileToDelete(std::move(AFileToDelete)), fMaxWaitMS(AMaxWaitMS) {}

void TDelThread::Start(std::unique_ptr<TDelThread> thread) {
  if (thread)
    TDelThreadRunner::Get().Start(std::move(thread));
}

bool TDelThread::Terminated() const {
  return FTerminated || TDelThreadRunner::Get().IsStopping();
}

void TDelThread::Terminate() {
  FTerminated = true;
}

void TDelThread::Sleep(int ms) {
  TDelThreadRunner::Get().SleepFor(ms);
}

void TDelThread::Execute() {
  const auto start = std::chrono::steady_clock::now();
  const auto elapsedMS = [start] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  };
  while (!Terminated() && elapsedMS() < fMaxWaitMS) {
    // Once removed the file is not looked for again: another component of the process may
    // already have made a new file of that name, which is not ours to delete.
    if (Removed(fFileToDelete)) {
      RemoveEmptyRunFolder(fFileToDelete);
      Terminate();
    } else {
      Sleep(100);
    }
  }
  // Told to stop by the end of the process: one last attempt.
  if (!FTerminated && TDelThreadRunner::Get().IsStopping()) {
    RemoveQuietly(fFileToDelete);
    RemoveEmptyRunFolder(fFileToDelete);
  }
}

} // namespace tabulon
