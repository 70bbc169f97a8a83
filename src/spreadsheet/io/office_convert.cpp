// Running LibreOffice for one conversion. Each run gets a scratch folder of its own
// (user-only permissions) holding the profile, the output and LibreOffice's messages, so
// that parallel conversions never share a profile and nothing is left behind.
#include "spreadsheet/io/office_convert.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "spreadsheet/io/io_error.h"

namespace tabulon::spreadsheet::io {

namespace fs = std::filesystem;

namespace {

// Tries the PATH folders in order and returns the first candidate that may be executed, or an
// empty string when none is found or PATH is unset. An empty element between colons stands for the
// current folder: with "/usr/bin::/opt/bin", "./" is tried second.
std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

} // namespace

std::string MakeScratchFolder(const std::string& what) {
  const char* tmp = std::getenv("TMPDIR");
  std::error_code ec;
  // TMPDIR counts only when it is set, not empty and names an existing folder; otherwise /tmp is
  // used.
  std::string base = tmp && *tmp && fs::is_directory(tmp, ec) ? tmp : "/tmp";
  std::string pattern = base + "/tabulon-convert-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) {
    throw FileError(what + ": cannot create a folder in " + base + ": " + std::strerror(errno));
  }
  return name.data();
}

namespace {

// Gives the end of a log for an error message. A file that cannot be opened reads as empty and
// yields "no message". Trailing newlines and spaces go before the cut, so 1000 remaining bytes
// become "..." plus the last 800.
std::string Tail(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.size() > 800) {
    text = "..." + text.substr(text.size() - 800);
  }
  return text.empty() ? "no message" : text;
}

} // namespace

bool HaveOffice() {
  return !FindOnPath("soffice").empty();
}

void ConvertWithOffice(const std::string& source, const std::string& target,
                       const OfficeTarget& format, const std::string& what,
                       std::chrono::seconds timeout) {
  std::string soffice = FindOnPath("soffice");
  if (soffice.empty()) {
    throw FileError(what + ": writing ." + std::string(format.Extension) +
                    " needs LibreOffice: install libreoffice-calc-nogui (soffice is not on "
                    "the PATH)");
  }
  std::error_code ec;
  // Refused before the conversion is run, not after it. A target that does not exist yet passes,
  // as is_directory then returns false.
  if (fs::is_directory(target, ec)) {
    throw FileError(target + ": cannot be written: Is a directory");
  }
  std::string scratch = MakeScratchFolder(what);
  // Removes the scratch folder on return and on every throw below. The error_code overload keeps a
  // failed removal from throwing out of the destructor.
  struct Cleanup {
    std::string Folder;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(Folder, ignored);
    }
  } cleanup{scratch};
  // LibreOffice names its output after the input: a fixed name keeps odd characters of
  // the user's file names out of its command line.
  std::string input = scratch + "/workbook" + fs::path(source).extension().string();
  fs::copy_file(source, input, ec);
  if (ec) {
    throw FileError(what + ": cannot copy the workbook into " + scratch + ": " + ec.message());
  }
  std::string outdir = scratch + "/out";
  std::string log = scratch + "/messages.txt";
  std::vector<std::string> argv = {soffice,
                                   "-env:UserInstallation=file://" + scratch + "/profile",
                                   "--headless",
                                   "--norestore",
                                   "--nologo",
                                   "--convert-to",
                                   std::string(format.Extension) + ":" + std::string(format.Filter),
                                   "--outdir",
                                   outdir,
                                   input};
  // execv takes a null-terminated array of mutable pointers. These point into the strings of argv,
  // which must stay unchanged until the fork; building them here leaves the child no memory to
  // allocate.
  std::vector<char*> args;
  for (std::string& a : argv) {
    args.push_back(a.data());
  }
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    throw FileError(what + ": LibreOffice could not be started: " + std::strerror(errno));
  }
  if (pid == 0) {
    ::setpgid(0, 0); // its own group, so that a timeout ends its helpers too
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in >= 0)
      ::dup2(in, STDIN_FILENO);
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  // The steady clock keeps the limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    // Returns 0 at once while the child runs. Any error but EINTR also ends the loop; status may
    // then still be 0, and the check for the produced file decides.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) {
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      // Collects the killed child so that no zombie remains. The log is read into the message
      // before unwinding deletes the scratch folder.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      throw FileError(what + ": LibreOffice did not finish the conversion to ." +
                      std::string(format.Extension) + " within " + std::to_string(timeout.count()) +
                      " s: " + Tail(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string produced = outdir + "/workbook." + std::string(format.Extension);
  // Exit status 0 is not enough: the output file must exist too. A failed execv shows up here as
  // exit status 127.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !fs::is_regular_file(produced, ec)) {
    std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                        : "signal " + std::to_string(WTERMSIG(status));
    throw FileError(what + ": LibreOffice could not convert the workbook to ." +
                    std::string(format.Extension) + " (" + how + "): " + Tail(log));
  }
  // Beside the target first, then renamed over it: the target is whole or untouched.
  fs::path dest(target);
  // For "book.xls" and process 4711 this is "./.book.xls.tabulon-4711". Sharing the target's
  // folder matters because a rename cannot cross file systems, and the scratch folder may be on
  // another one.
  fs::path partial = (dest.has_parent_path() ? dest.parent_path() : fs::path(".")) /
                     ("." + dest.filename().string() + ".tabulon-" + std::to_string(::getpid()));
  fs::copy_file(produced, partial, fs::copy_options::overwrite_existing, ec);
  // After a failed copy the rename is skipped, so ec still holds the copy's error.
  if (!ec) {
    fs::rename(partial, dest, ec);
  }
  if (ec) {
    // A separate code, so that removing the partial file does not overwrite the error reported
    // below.
    std::error_code ignored;
    fs::remove(partial, ignored);
    throw FileError(target + ": cannot be written: " + ec.message());
  }
}

} // namespace tabulon::spreadsheet::io
