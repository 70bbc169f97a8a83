// Showing a workbook in the desktop's viewer and printing it through LibreOffice and the
// system's print command. Programs are started without a shell: file names and printer
// names reach them as arguments of their own.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "spreadsheet/io/io_error.h"
#include "spreadsheet/io/workbook_io.h"
#include "spreadsheet/io/xlsx_file_data.h"
#include "spreadsheet/io/xlsx_internal.h"
#include "tabulon/util/process_folders.h"

namespace tabulon::spreadsheet::io {

namespace {

// An empty TMPDIR counts as unset. A relative one is resolved against the current directory, so
// paths built on the result start with a slash; if that fails, /tmp is used.
std::string TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::absolute(tmp && *tmp ? tmp : "/tmp", ec);
  return ec ? std::string("/tmp") : folder.string();
}

// The user's own folder in the temporary folder: created with user-only permissions,
// and refused when someone else made it or it is a link.
std::string PrivateFolder(const std::string& what) {
  // The user id keeps the folders of different users apart: user 1000 gets "/tmp/tabulon-1000"
  // when TMPDIR is unset.
  std::string folder = TempFolder() + "/tabulon-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw FileError(what + ": cannot create " + folder + ": " + std::strerror(errno));
  }
  struct stat st;
  // Checks a new folder as well as an existing one, since EEXIST passed above. lstat looks at a
  // link itself, so a link to a directory is not S_ISDIR. The mask 077 picks the group and other
  // bits: 0700 leaves 0 and passes, 0750 leaves 050 and is refused.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0) {
    throw FileError(what + ": " + folder + " is not a private folder of this user");
  }
  return folder;
}

// A new file "<base><n><ext>" in the folder, created exclusively.
std::string CreateFreeFile(const std::string& folder, const std::string& base,
                           const std::string& ext, const std::string& what) {
  // The first try has no number: Report.xlsx, then Report1.xlsx up to Report9999.xlsx. O_EXCL
  // makes the existence test and the creation one step, so two processes cannot both get the same
  // name. The empty file stays to hold the name; the caller writes it by path.
  for (int n = 0; n < 10000; ++n) {
    std::string path = folder + "/" + base + (n ? std::to_string(n) : "") + ext;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Just a taken name is worth another number; other errors would most likely repeat for the
    // rest of the loop.
    if (errno != EEXIST) {
      throw FileError(what + ": cannot create " + path + ": " + std::strerror(errno));
    }
  }
  throw FileError(what + ": no free file name for " + base + ext + " in " + folder);
}

// stem drops the last extension, so "Report.xlsx" gives "Report". A result that is empty or would
// mean a directory becomes "Book".
std::string BaseName(const model::Workbook& book) {
  std::string base = std::filesystem::path(book.Name()).stem().string();
  for (char& c : base) {
    if (c == '/' || c == '\0') {
      c = '_';
    }
  }
  return base.empty() || base == "." || base == ".." ? "Book" : base;
}

// Runs a program and waits for it; the exit status, or 127 when it could not start.
int Run(const std::vector<std::string>& argv) {
  // The pointers refer into argv, which outlives the call, and execvp needs the null at the end.
  // The list is built before the fork so that the child need not allocate.
  std::vector<char*> args;
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    return 127;
  }
  // The child leaves through execvp or _exit; _exit skips the exit handlers and stream buffers
  // copied from the parent. Its stderr stays the parent's, so messages of the program remain
  // visible.
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program killed by a signal has no exit status and counts as 128, so callers can treat a
  // nonzero result as failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  std::string folder;
  // An empty entry, as in "/bin::/usr/bin", means the current directory. An unset PATH has no
  // entries and gives false.
  while (std::getline(folders, folder, ':')) {
    std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

// Shown copies live in folders named after their viewer's process; a copy whose viewer
// has ended (or that is a day old) is no one's, and the next showing removes it.
constexpr const char* kViewPrefix = "view-";
constexpr std::chrono::hours kViewMaxAge{24};

std::string WriteCopy(model::Workbook& book, const std::string& folder, const std::string& what) {
  auto* file = dynamic_cast<WorkbookPackage*>(book.FileData().get());
  // file is null when the workbook holds no WorkbookPackage, and then the format alone decides. A
  // kXlsx workbook is copied as .xlsx even if its package has macros; one in another format, such
  // as kXltm, becomes .xlsm when it has them.
  bool macros = book.FileFormat() == file_format::kXlsm ||
                (file && file->HasMacros && book.FileFormat() != file_format::kXlsx);
  std::string path = CreateFreeFile(folder, BaseName(book), macros ? ".xlsm" : ".xlsx", what);
  try {
    // CreateFreeFile has already made the file, so a failed save has to remove it.
    SaveXlsx(book, path, macros ? file_format::kXlsm : file_format::kXlsx);
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
  return path;
}

} // namespace

std::string ShowWorkbook(model::Workbook& book) {
  const std::string folder = PrivateFolder("Visible");
  RemoveFoldersOfEndedProcesses(folder + "/", kViewPrefix, kViewMaxAge);
  std::vector<std::string> argv;
  const char* viewer = std::getenv("TABULON_VIEWER");
  if (viewer && *viewer) {
    // Splits at white space and knows no quotes: "viewer --title 'a b'" becomes four words.
    std::istringstream words(viewer);
    std::string word;
    while (words >> word) {
      argv.push_back(word);
    }
  }
  // Reached with an unset, empty or blank TABULON_VIEWER.
  if (argv.empty()) {
    argv.push_back("xdg-open");
  }
  // The viewer's process is started first and waits for the path of its copy, which
  // goes into a folder named after that process. The child only reads and starts the
  // program: its argument list and the buffer for the path are made before the fork.
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  // The last argument points at this buffer while it is still empty. After the fork the child
  // fills its own copy, and execvp finds the path there.
  char received[4096] = {};
  args.push_back(received);
  args.push_back(nullptr);
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0)
    throw FileError(std::string("Visible: cannot start the viewer: ") + std::strerror(errno));
  const pid_t pid = ::fork();
  if (pid < 0) {
    // Kept because close may change errno before the message is built.
    const int error = errno;
    ::close(channel[0]);
    ::close(channel[1]);
    throw FileError(std::string("Visible: cannot start the viewer: ") + std::strerror(error));
  }
  if (pid == 0) {
    ::close(channel[1]);
    // The child had to close its write end first, or read would never report the end. The path may
    // arrive in pieces, so it reads until the parent closes the pipe, taking at most 4095 bytes to
    // leave a zero at the end.
    std::size_t got = 0;
    for (ssize_t n; got + 1 < sizeof received &&
                    (n = ::read(channel[0], received + got, sizeof received - 1 - got)) != 0;) {
      if (n < 0 && errno != EINTR)
        ::_exit(126);
      if (n > 0)
        got += static_cast<std::size_t>(n);
    }
    // Nothing received means the parent gave up before handing over a path, so no viewer is
    // started.
    if (got == 0)
      ::_exit(126);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(channel[0]);
  // execvp keeps the process id, so the folder carries the id of the viewer command itself.
  const std::string view = folder + "/" + kViewPrefix + std::to_string(pid);
  std::string path;
  try {
    if (::mkdir(view.c_str(), 0700) != 0)
      throw FileError("Visible: cannot create " + view + ": " + std::strerror(errno));
    path = WriteCopy(book, view, "Visible");
    // A path of 4095 bytes just fits with its final zero; the child would cut a longer one.
    if (path.size() + 1 > sizeof received)
      throw FileError("Visible: the path " + path + " is too long to hand to a viewer");
    for (std::size_t done = 0; done < path.size();) {
      const ssize_t n = ::write(channel[1], path.data() + done, path.size() - done);
      if (n < 0 && errno != EINTR)
        throw FileError(std::string("Visible: cannot start the viewer: ") + std::strerror(errno));
      done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
  } catch (...) {
    ::close(channel[1]);
    // The write end is closed before this wait: a child still waiting for the path then sees the
    // end and exits. In the other order, parent and child would wait for each other.
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    std::error_code ec;
    std::filesystem::remove_all(view, ec);
    throw;
  }
  ::close(channel[1]);
  int wait = 0;
  // Blocks until the viewer command exits. Closing the channel above told the child that the path
  // is complete.
  while (::waitpid(pid, &wait, 0) < 0 && errno == EINTR) {
  }
  const int status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128;
  if (status != 0) {
    // No viewer has the copy, so nobody else will remove it.
    std::error_code ec;
    std::filesystem::remove_all(view, ec);
  }
  // The child exits with 127 when execvp fails, which gets a message of its own about the setting.
  if (status == 127) {
    throw FileError(viewer && *viewer
                        ? "no viewer could be started: \"" + argv.front() +
                              "\" (from TABULON_VIEWER) cannot be run"
                        : std::string("no viewer could be started: set TABULON_VIEWER or "
                                      "install xdg-open"));
  }
  if (status != 0) {
    throw FileError("the viewer \"" + argv.front() + "\" failed with exit status " +
                    std::to_string(status));
  }
  return path;
}

void PrintWorkbook(model::Workbook& book, int copies, const std::string& printer) {
  std::vector<std::string> missing;
  bool haveSoffice = OnPath("soffice");
  bool haveLp = OnPath("lp");
  // lpr is looked for just when lp is missing, so lp wins where both exist.
  bool haveLpr = !haveLp && OnPath("lpr");
  if (!haveSoffice) {
    missing.push_back("LibreOffice (soffice)");
  }
  if (!haveLp && !haveLpr) {
    missing.push_back("a print command (lp or lpr)");
  }
  if (!missing.empty()) {
    std::string list = missing[0] + (missing.size() > 1 ? " and " + missing[1] : "");
    throw FileError("PrintOut: printing needs LibreOffice and the system's print command; " + list +
                    (missing.size() > 1 ? " are" : " is") + " not installed");
  }
  if (copies < 1) {
    copies = 1;
  }
  std::string folder = PrivateFolder("PrintOut");
  // The process id and the address of the workbook keep concurrent jobs apart. A folder left under
  // the same name is removed first, because mkdir fails on an existing one.
  std::string job = folder + "/print-" + std::to_string(::getpid()) + "-" +
                    std::to_string(reinterpret_cast<std::uintptr_t>(&book));
  std::filesystem::remove_all(job);
  if (::mkdir(job.c_str(), 0700) != 0) {
    throw FileError("PrintOut: cannot create " + job + ": " + std::strerror(errno));
  }
  // The destructor runs on return and on the throws below. It uses the error_code form because an
  // exception leaving a destructor would end the program.
  struct Cleanup {
    std::string Folder;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(Folder, ec);
    }
  } cleanup{job};
  std::string copy = WriteCopy(book, job, "PrintOut");
  // A profile of its own lets soffice run beside an instance the user has open, and it disappears
  // with the job folder.
  int status = Run({"soffice", "-env:UserInstallation=file://" + job + "/profile", "--headless",
                    "--convert-to", "pdf", "--outdir", job, copy});
  // soffice names its output after the input: Report.xlsx becomes Report.pdf in the job folder.
  std::string pdf = std::filesystem::path(copy).replace_extension(".pdf").string();
  // The file is checked too, because soffice can exit with 0 without having written a PDF.
  if (status != 0 || !std::filesystem::exists(pdf)) {
    throw FileError("PrintOut: LibreOffice could not convert the workbook to PDF (exit status " +
                    std::to_string(status) + ")");
  }
  std::vector<std::string> argv;
  std::string trimmed = printer;
  // For a name of blanks alone find_first_not_of gives npos, and erase clears the string; the
  // default printer is then used.
  trimmed.erase(0, trimmed.find_first_not_of(' '));
  if (haveLp) {
    argv = {"lp", "-n", std::to_string(copies)};
    if (!trimmed.empty()) {
      argv.insert(argv.end(), {"-d", printer});
    }
  } else {
    argv = {"lpr", "-#", std::to_string(copies)};
    if (!trimmed.empty()) {
      argv.insert(argv.end(), {"-P", printer});
    }
  }
  argv.push_back(pdf); // an absolute path: never read as an option
  status = Run(argv);
  if (status != 0) {
    throw FileError("PrintOut: " + argv.front() + " failed with exit status " +
                    std::to_string(status));
  }
}

} // namespace tabulon::spreadsheet::io
