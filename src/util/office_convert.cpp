// Running LibreOffice headless to convert files. The program gets the file names as
// arguments of their own (no shell), a private profile folder per run (a second soffice on
// the same profile would hand its work to the first and return at once), its own process
// group so that a timeout kills the helpers it starts too, and its output collected for
// the error message.
#include "tabulon/util/office_convert.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tabulon/util/process_folders.h"
#include "tabulon/util/strings.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

// Converts a batch of files in one run of an external program and checks what landed in the output
// folder. ConvertEachWithOffice finds the program, predicts and clears the output names, spawns
// it, reads its pipe until it closes or the deadline passes, reaps it, and blanks the path of each
// output that is missing or empty. ConvertWithOffice wraps that call and turns a blank path into
// an error, so a caller chooses between partial results and all or nothing.
extern char** environ;

namespace tabulon {

namespace {

namespace fs = std::filesystem;

// The office program: TABULON_SOFFICE, else soffice or libreoffice on PATH; empty when none.
std::string FindOffice() {
  // Taken as given, without a check here. It is later started by posix_spawn, which does not
  // search PATH, so it has to be a path and not a bare name.
  if (const char* given = std::getenv("TABULON_SOFFICE"); given && *given)
    return given;
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  // The names are the outer loop, so soffice in a late folder wins over libreoffice in an early
  // one.
  for (const char* name : {"soffice", "libreoffice"}) {
    std::size_t start = 0;
    while (start <= dirs.size()) {
      // The min turns "not found" into the end of the text: "/a:/b" gives ends 2 and 5, then start
      // becomes 6 and the loop stops.
      const std::size_t end = std::min(dirs.find(':', start), dirs.size());
      const std::string dir = dirs.substr(start, end - start);
      const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0)
        return candidate;
      start = end + 1;
    }
  }
  return {};
}

// The part before the colon is the extension LibreOffice gives the output, so it must agree with
// ExtensionOf, from which the output names are predicted.
const char* FilterOf(OfficeFormat format) {
  switch (format) {
  case OfficeFormat::Pdf: return "pdf:calc_pdf_Export";
  case OfficeFormat::Ods: return "ods:calc8";
  case OfficeFormat::Xls: return "xls:MS Excel 97";
  case OfficeFormat::Xlsx: return "xlsx:Calc MS Excel 2007 XML";
  }
  return "";
}

const char* ExtensionOf(OfficeFormat format) {
  switch (format) {
  case OfficeFormat::Pdf: return ".pdf";
  case OfficeFormat::Ods: return ".ods";
  case OfficeFormat::Xls: return ".xls";
  case OfficeFormat::Xlsx: return ".xlsx";
  }
  return "";
}

// The last lines of the program's output, for an error message.
std::string Tail(const std::string& output) {
  std::string text = output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  // Trailing blanks are gone by now, so the 600 bytes kept are spent on text.
  if (text.size() > 600)
    text = "..." + text.substr(text.size() - 600);
  for (char& c : text)
    if (c == '\n' || c == '\r')
      c = ' ';
  return text.empty() ? "no message" : text;
}

// Removes the folder on every way out of the scope, exceptions included; the error_code form keeps
// a failed removal from throwing in the destructor.
struct ScratchFolder {
  fs::path Path;
  ~ScratchFolder() {
    std::error_code ec;
    if (!Path.empty())
      fs::remove_all(Path, ec);
  }
};

} // namespace

// Takes "pdf" and ".PDF" alike; `format` is left untouched when the result is false.
bool OfficeFormatOf(const std::string& extension, OfficeFormat& format) {
  std::string e = AsciiLowerCase(extension);
  if (!e.empty() && e.front() == '.')
    e.erase(0, 1);
  if (e == "pdf")
    format = OfficeFormat::Pdf;
  else if (e == "ods")
    format = OfficeFormat::Ods;
  else if (e == "xls")
    format = OfficeFormat::Xls;
  else if (e == "xlsx")
    format = OfficeFormat::Xlsx;
  else
    return false;
  return true;
}

std::chrono::seconds DefaultOfficeTimeout() {
  if (const char* text = std::getenv("TABULON_OFFICE_TIMEOUT"); text && *text) {
    char* end = nullptr;
    // The whole text must be a positive number: "90" gives 90 s, while "90s", "0" and "-5" fall
    // back to 300 s.
    const long seconds = std::strtol(text, &end, 10);
    if (end && *end == '\0' && seconds > 0)
      return std::chrono::seconds(seconds);
  }
  return std::chrono::seconds(300);
}

// Outputs has one entry per input, in the same order; an empty path marks an input that gave no
// file.
OfficeRun ConvertEachWithOffice(const std::vector<fs::path>& inputs, OfficeFormat format,
                                const fs::path& outputFolder, std::chrono::seconds timeout) {
  if (inputs.empty())
    return {};
  const std::string office = FindOffice();
  if (office.empty())
    throw OfficeError("writing " + std::string(ExtensionOf(format)) +
                      " needs LibreOffice: install libreoffice-calc-nogui (soffice is not on "
                      "the PATH)");
  std::vector<fs::path> outputs;
  for (const fs::path& input : inputs) {
    // LibreOffice names an output after its input's stem, so a.xlsx and a.ods would both become
    // a.pdf; such a pair is refused below.
    fs::path output = outputFolder / input.filename().replace_extension(ExtensionOf(format));
    for (const fs::path& other : outputs)
      if (other == output)
        throw OfficeError("Cannot convert two files of the same name (" +
                          input.filename().string() + ") in one run");
    // An old file of that name would pass for this run's output.
    std::error_code ec;
    fs::remove(output, ec);
    outputs.push_back(std::move(output));
  }

  ScratchFolder profile;
  profile.Path = MakeScratchFolder("tabulon-office");
  if (profile.Path.empty())
    throw OfficeError("Cannot make a profile folder for LibreOffice: " +
                      std::string(std::strerror(errno)));

  std::vector<std::string> args = {office,
                                   "-env:UserInstallation=file://" + profile.Path.string(),
                                   "--headless",
                                   "--norestore",
                                   "--nolockcheck",
                                   "--convert-to",
                                   FilterOf(format),
                                   "--outdir",
                                   outputFolder.string()};
  // An absolute path starts with '/', so a file name beginning with '-' can't be read as an
  // option.
  for (const fs::path& input : inputs)
    args.push_back(fs::absolute(input).string());
  // The pointers lead into the strings of `args`, which must not grow or change from here until
  // the spawn.
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copies made as 1 and 2
  // below don't inherit the flag and stay open.
  if (::pipe2(out, O_CLOEXEC) != 0)
    throw OfficeError("Cannot start LibreOffice: " + std::string(std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new group numbered by its pid, which is what lets
  // kill(-pid) reach its helpers.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so the message below uses `spawned` and not
  // errno.
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    throw OfficeError("Cannot start " + office + ": " + std::strerror(spawned));
  }

  std::string output;
  bool timedOut = false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The read sees the end only when no write end is left open, which is why ours was closed right
  // after the spawn.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    // Waits at most a second at a time, which also keeps a long timeout within poll's int; a wait
    // without data returns 0 and the deadline is checked again.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      continue;
    char buffer[4096];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break; // the program and everything it started closed the pipe
    // Past the limit the output is still read but dropped, since a full pipe would block the
    // program.
    if (output.size() < 65536)
      output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // Must come before waitpid, which would otherwise wait for a program that is still running.
  if (timedOut)
    ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Whatever else it started goes with it.
  ::kill(-pid, SIGKILL);

  // A failed run may have written some files already; those it never wrote are passed over.
  auto removeOutputs = [&] {
    std::error_code ec;
    for (const fs::path& o : outputs)
      fs::remove(o, ec);
  };
  if (timedOut) {
    removeOutputs();
    throw OfficeError("LibreOffice did not finish converting to " +
                      std::string(ExtensionOf(format) + 1) + " within " +
                      std::to_string(timeout.count()) + " s and was stopped");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    removeOutputs();
    throw OfficeError("LibreOffice failed to convert to " + std::string(ExtensionOf(format) + 1) +
                      " (" +
                      (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                         : "signal " + std::to_string(WTERMSIG(status))) +
                      "): " + Tail(output));
  }
  // Exit status 0 doesn't prove that each input was converted, so the files themselves are
  // checked. A failed one is cleared, not erased, to keep the indexes in step with `inputs`.
  for (fs::path& o : outputs) {
    std::error_code ec;
    if (!fs::is_regular_file(o, ec) || fs::file_size(o, ec) == 0) {
      fs::remove(o, ec);
      o.clear();
    }
  }
  return {std::move(outputs), Tail(output)};
}

std::vector<fs::path> ConvertWithOffice(const std::vector<fs::path>& inputs, OfficeFormat format,
                                        const fs::path& outputFolder,
                                        std::chrono::seconds timeout) {
  OfficeRun run = ConvertEachWithOffice(inputs, format, outputFolder, timeout);
  for (std::size_t i = 0; i < run.Outputs.size(); ++i) {
    if (run.Outputs[i].empty()) {
      std::error_code ec;
      // One failure discards the outputs that did succeed, so the caller never finds a partial set
      // after the exception.
      for (const fs::path& o : run.Outputs)
        if (!o.empty())
          fs::remove(o, ec);
      throw OfficeError("LibreOffice could not convert " + inputs[i].string() + " to " +
                        std::string(ExtensionOf(format) + 1) + ": " + run.Messages);
    }
  }
  // A member of a local is not moved implicitly on return; without std::move the vector would be
  // copied.
  return std::move(run.Outputs);
}

} // namespace tabulon
