// tabulon batch: one report per row of a parameters file, filled by worker processes.
//
// Every output name is worked out and checked (inside the output folder, no two alike,
// a format the command can write) before the first report runs. Each worker is a forked
// copy of this process that takes the next row from a counter they share and runs it as
// `tabulon fill` would, so a batch report is written exactly as fill writes one: under a
// hidden name, renamed into place only when it is whole. The parent collects one result
// per row from a pipe, shows progress on a terminal and ends with a summary line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch_plan.h"
#include "command.h"
#include "options.h"
#include "report_run.h"
#include "tabulon/util/office_convert.h"
#include "tabulon/util/process_folders.h"
#include "tabulon/util/safe_file.h"

namespace tabulon::cli {

namespace {

namespace fs = std::filesystem;

struct BatchOptions {
  std::string ParamsFile;
  std::optional<int> Jobs;
  int FromRow = 1;
  int ToRow = 0; // 0: to the last row
  bool FailFast = false;
  // Everything else goes to fill unchanged (template, -o pattern, values, datasets ...).
  std::vector<std::string> FillArgs;
};

int ParsePositive(const std::string& text, const std::string& option) {
  std::size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || value < 1)
    throw UsageError(option + " takes a whole number of 1 or more, not '" + text + "'");
  return value;
}

BatchOptions ParseBatchOptions(const std::vector<std::string>& args) {
  BatchOptions options;
  bool seenEach = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    bool hasValue = false;
    if (arg.rfind("--", 0) == 0) {
      const std::size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        hasValue = true;
      }
    }
    auto take = [&]() -> std::string {
      if (hasValue)
        return value;
      if (i + 1 >= args.size())
        throw UsageError(arg + " needs a value");
      return args[++i];
    };
    if (arg == "--each") {
      if (seenEach)
        throw UsageError("--each is given twice");
      seenEach = true;
      options.ParamsFile = take();
    } else if (arg == "--jobs" || arg == "-j") {
      options.Jobs = ParsePositive(take(), "--jobs");
    } else if (arg == "--rows") {
      const std::string range = take();
      const std::size_t colon = range.find(':');
      if (colon == std::string::npos)
        throw UsageError("--rows takes FROM:TO (either may be left out), not '" + range + "'");
      const std::string from = range.substr(0, colon);
      const std::string to = range.substr(colon + 1);
      options.FromRow = from.empty() ? 1 : ParsePositive(from, "--rows");
      options.ToRow = to.empty() ? 0 : ParsePositive(to, "--rows");
      if (options.ToRow != 0 && options.ToRow < options.FromRow)
        throw UsageError("--rows " + range + " names no row");
    } else if (arg == "--fail-fast") {
      if (hasValue)
        throw UsageError("--fail-fast takes no value");
      options.FailFast = true;
    } else if (arg == "--") {
      options.FillArgs.insert(options.FillArgs.end(), args.begin() + static_cast<long>(i),
                              args.end());
      break;
    } else {
      options.FillArgs.push_back(args[i]);
    }
  }
  if (!seenEach)
    throw UsageError("batch needs --each PARAMS.csv");
  return options;
}

// The fill arguments without the output option; the output pattern is returned.
std::string TakeOutputPattern(std::vector<std::string>& args) {
  std::optional<std::string> pattern;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      rest.insert(rest.end(), args.begin() + static_cast<long>(i), args.end());
      break;
    }
    std::optional<std::string> value;
    if (a == "-o" || a == "--output") {
      if (i + 1 >= args.size())
        throw UsageError(a + " needs a value");
      value = args[++i];
    } else if (a.rfind("--output=", 0) == 0) {
      value = a.substr(9);
    }
    if (value) {
      if (pattern)
        throw UsageError("-o is given twice");
      pattern = *value;
    } else {
      rest.push_back(a);
    }
  }
  if (!pattern)
    throw UsageError("batch needs -o PATTERN, e.g. -o 'out/{NAME}.xlsx'");
  if (*pattern == "-")
    throw UsageError("batch writes files: -o - (standard output) cannot take many reports");
  args = std::move(rest);
  return *pattern;
}

// The --format argument, taken out of the fill arguments: the workers decide per row
// whether fill writes the report itself or an .xlsx for the office program.
std::string TakeFormat(std::vector<std::string>& args) {
  std::string format;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      rest.insert(rest.end(), args.begin() + static_cast<long>(i), args.end());
      break;
    }
    if (args[i] == "--format" && i + 1 < args.size()) {
      format = args[++i];
    } else if (args[i].rfind("--format=", 0) == 0) {
      format = args[i].substr(9);
    } else {
      rest.push_back(args[i]);
    }
  }
  args = std::move(rest);
  return format;
}

// --- The shared state of the workers ---------------------------------------------------

struct SharedCounters {
  std::atomic<int> Next;  // index into the plan of the next row to take
  std::atomic<bool> Stop; // --fail-fast: take no further rows
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the workers share these through memory, not through a lock");

// One message on the result pipe. Writes of at most PIPE_BUF bytes are atomic, so the
// workers' messages never interleave.
struct ResultHeader {
  int Index;  // into the plan
  int Kind;   // 0: started, 1: done, 2: failed
  int Length; // of the message that follows
};
constexpr std::size_t MaxMessage = PIPE_BUF - sizeof(ResultHeader);

void WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return; // the parent is gone; nothing can be reported any more
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void Report(int fd, int index, int kind, std::string message) {
  if (message.size() > MaxMessage)
    message.resize(MaxMessage);
  char buffer[PIPE_BUF];
  const ResultHeader header{index, kind, static_cast<int>(message.size())};
  std::memcpy(buffer, &header, sizeof header);
  std::memcpy(buffer + sizeof header, message.data(), message.size());
  WriteAll(fd, buffer, sizeof header + message.size());
}

// Copies a converted report over its output as fill writes one (WriteFileSafely), so the
// output appears whole or not at all.
void MoveIntoPlace(const fs::path& from, const std::string& output) {
  CopyFileSafely(from.string(), output);
  const fs::path folder = fs::path(output).parent_path();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Reports filled as .xlsx in the worker's scratch folder, waiting to be converted by the
// office program: one start of it converts a whole group.
class Conversions {
public:
  static constexpr std::size_t GroupSize = 40;

  Conversions(int resultFd) : FResultFd(resultFd) {}
  ~Conversions() { RemoveScratch(); }

  void RemoveScratch() {
    std::error_code ec;
    if (!FScratch.empty())
      fs::remove_all(FScratch, ec);
    FScratch.clear();
  }

  /// Where the row's report is filled before it is converted.
  std::string FilledName(const BatchRow& row) {
    if (FScratch.empty()) {
      const std::string folder = MakeScratchFolder("tabulon-batch");
      if (folder.empty())
        throw std::runtime_error("Cannot make a scratch folder for the conversions: " +
                                 std::string(std::strerror(errno)));
      FScratch = folder;
      fs::create_directory(FScratch / "out");
    }
    return (FScratch / ("row-" + std::to_string(row.Number) + ".xlsx")).string();
  }

  /// Returns true when the group converted had a failure.
  bool Add(int index, const BatchRow& row, OfficeFormat format) {
    FWaiting.push_back({index, &row, format, FilledName(row)});
    return FWaiting.size() >= GroupSize ? Flush() : false;
  }

  bool Flush() {
    bool failed = false;
    for (OfficeFormat format : {OfficeFormat::Pdf, OfficeFormat::Ods, OfficeFormat::Xls}) {
      std::vector<Waiting> group;
      std::vector<fs::path> inputs;
      for (const Waiting& w : FWaiting) {
        if (w.Format == format) {
          group.push_back(w);
          inputs.push_back(w.Filled);
        }
      }
      if (group.empty())
        continue;
      try {
        const OfficeRun run =
            ConvertEachWithOffice(inputs, format, FScratch / "out", DefaultOfficeTimeout());
        for (std::size_t i = 0; i < group.size(); ++i) {
          if (run.Outputs[i].empty()) {
            failed = true;
            Report(FResultFd, group[i].Index, 2,
                   "LibreOffice could not convert it: " + run.Messages);
            continue;
          }
          try {
            MoveIntoPlace(run.Outputs[i], group[i].Row->Output);
            Report(FResultFd, group[i].Index, 1, {});
          } catch (const std::exception& e) {
            failed = true;
            Report(FResultFd, group[i].Index, 2, OneLine(e.what()));
          }
          std::error_code ec;
          fs::remove(run.Outputs[i], ec);
        }
      } catch (const std::exception& e) {
        failed = true;
        for (const Waiting& w : group)
          Report(FResultFd, w.Index, 2, OneLine(e.what()));
      }
      for (const fs::path& input : inputs) {
        std::error_code ec;
        fs::remove(input, ec);
      }
    }
    FWaiting.clear();
    return failed;
  }

private:
  struct Waiting {
    int Index;
    const BatchRow* Row;
    OfficeFormat Format;
    std::string Filled;
  };
  int FResultFd;
  fs::path FScratch;
  std::vector<Waiting> FWaiting;
};

[[noreturn]] void WorkerMain(const BatchPlan& plan, const std::vector<std::string>& fillArgs,
                             const std::string& format, bool failFast, SharedCounters& shared,
                             int resultFd) {
  const Subcommand* fill = FindSubcommand("fill");
  int status = 0;
  Conversions conversions(resultFd);
  DeferFolderSyncs();
  std::set<std::string> folders;
  while (!shared.Stop.load()) {
    const int index = shared.Next.fetch_add(1);
    if (index >= static_cast<int>(plan.Rows.size()))
      break;
    const BatchRow& row = plan.Rows[static_cast<std::size_t>(index)];
    Report(resultFd, index, 0, {});
    const fs::path folder = fs::path(row.Output).parent_path();
    folders.insert(folder.empty() ? "." : folder.string());
    OfficeFormat office{};
    // What fill does not write itself goes through the office program, a group at a time.
    const std::string name = OutputFormatFor(row.Output, format);
    const bool convert = name != "xlsx" && name != "xlsm" && OfficeFormatOf(name, office);
    // The row's values come before the user's own --set arguments, which win.
    std::vector<std::string> args = {"-o", convert ? conversions.FilledName(row) : row.Output};
    if (!format.empty() && !convert) {
      args.push_back("--format");
      args.push_back(format);
    }
    for (const auto& [name, value] : row.Values) {
      args.push_back("--set");
      args.push_back(name + "=" + value);
    }
    args.insert(args.end(), fillArgs.begin(), fillArgs.end());
    bool failed = false;
    try {
      const int rc = fill->Run(args);
      failed = rc != 0;
      if (failed)
        Report(resultFd, index, 2, "exit status " + std::to_string(rc));
      else if (convert)
        failed = conversions.Add(index, row, office);
      else
        Report(resultFd, index, 1, {});
    } catch (const std::exception& e) {
      failed = true;
      Report(resultFd, index, 2, OneLine(e.what()));
    }
    if (failed) {
      status = 1;
      // Stopped here rather than by the parent, which learns of the failure later.
      if (failFast)
        shared.Stop = true;
    }
  }
  if (conversions.Flush())
    status = 1;
  // The renames of this worker's reports made durable, a folder at a time.
  for (const std::string& folder : folders) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
  // std::exit runs no destructor of this frame.
  conversions.RemoveScratch();
  // exit, not _exit: the library's background deletions of temporary copies finish first.
  std::exit(status);
}

struct Progress {
  bool Terminal = false;
  int Total = 0;
  int Done = 0;
  int Failed = 0;
  void Show() const {
    if (Terminal)
      std::fprintf(stderr, "\r%d of %d reports, %d failed", Done + Failed, Total, Failed);
  }
  void Line(const std::string& text) const {
    if (Terminal)
      std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "%s\n", text.c_str());
    Show();
  }
};

// Every folder the reports go to, checked once before the first report: a folder that
// cannot be used fails the batch with one line instead of one per row.
void CheckOutputFolders(const BatchPlan& plan) {
  std::map<std::string, int> folders;
  for (const BatchRow& row : plan.Rows) {
    const fs::path folder = fs::path(row.Output).parent_path();
    ++folders[folder.empty() ? "." : folder.string()];
  }
  for (const auto& [folder, reports] : folders) {
    struct stat st {};
    std::string why;
    if (::stat(folder.c_str(), &st) != 0)
      why = std::strerror(errno);
    else if (!S_ISDIR(st.st_mode))
      why = "it is not a folder";
    else if (::access(folder.c_str(), W_OK | X_OK) != 0)
      why = std::strerror(errno);
    if (!why.empty())
      throw std::runtime_error("batch: the output folder " + folder + " cannot be used: " + why +
                               " (" + std::to_string(reports) + " report" +
                               (reports == 1 ? "" : "s") + " would go there)");
  }
}

// The dataset files, read here once for all the workers, which inherit them with the
// process instead of each reading its own copy (a worker's time and memory that grew
// with the dataset, not with its reports). A file that cannot be read is left for the
// workers, whose reports fail with the reason as they would without this.
void PreloadSharedDatasets(const FillOptions& probe) {
  ReportDatasets datasets;
  datasets.SetFileLimits(probe.DataFiles);
  for (const FillOptions::SourceArgument& argument : probe.Sources) {
    for (const DatasetSource& source : DatasetSources()) {
      if (source.Option != argument.Option || !source.SharedAcrossFork)
        continue;
      try {
        source.Load(argument.Value, datasets);
      } catch (const std::exception&) {
      }
    }
  }
}

int RunBatch(const std::vector<std::string>& args) {
  BatchOptions options = ParseBatchOptions(args);
  const std::string pattern = TakeOutputPattern(options.FillArgs);
  const std::string format = TakeFormat(options.FillArgs);
  // Every report makes and deletes a copy of the template; on a disk's file system that
  // churn queues the workers behind its journal (a third of the speed at 15 workers).
  // Memory-backed /dev/shm takes it where there is one; the component keeps its copies
  // in a subfolder only the user may enter. --temp chooses otherwise.
  const bool tempGiven =
      std::any_of(options.FillArgs.begin(), options.FillArgs.end(),
                  [](const std::string& a) { return a == "--temp" || a.rfind("--temp=", 0) == 0; });
  struct stat own {};
  const std::string privateShm = "/dev/shm/tabulon-" + std::to_string(::geteuid());
  const bool shmUsable =
      ::access("/dev/shm", W_OK | X_OK) == 0 &&
      (::lstat(privateShm.c_str(), &own) != 0 ||
       (S_ISDIR(own.st_mode) && own.st_uid == ::geteuid() && (own.st_mode & 077) == 0));
  if (!tempGiven && shmUsable) {
    options.FillArgs.push_back("--temp");
    options.FillArgs.push_back("/dev/shm");
  }
  // Fill checks the rest of its command line as it would for one report; the template
  // is the first positional argument, which the plan needs for the output checks.
  FillOptions probe = ParseFillOptions(
      [&] {
        std::vector<std::string> a = {"-o", "probe.xlsx"};
        a.insert(a.end(), options.FillArgs.begin(), options.FillArgs.end());
        return a;
      }(),
      ReportCommand::Fill);

  // One clear error instead of the same one for every row.
  if (::access(probe.Template.c_str(), R_OK) != 0)
    throw std::runtime_error("Cannot read the template " + probe.Template + ": " +
                             std::strerror(errno));
  const BatchPlan plan = MakeBatchPlan(options.ParamsFile, pattern, probe.Template, format,
                                       options.FromRow, options.ToRow);
  CheckOutputFolders(plan);
  PreloadSharedDatasets(probe);
  const auto started = std::chrono::steady_clock::now();
  Progress progress;
  progress.Terminal = ::isatty(2) != 0;
  progress.Total = static_cast<int>(plan.Rows.size());
  if (plan.Rows.empty()) {
    std::fprintf(stderr, "batch: no rows to fill in %s\n", options.ParamsFile.c_str());
    return 0;
  }

  long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  int jobs = options.Jobs.value_or(cores > 0 ? static_cast<int>(cores) : 1);
  jobs = std::min(jobs, progress.Total);

  void* memory = ::mmap(nullptr, sizeof(SharedCounters), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED)
    throw std::runtime_error(std::string("batch: cannot share memory with the workers: ") +
                             std::strerror(errno));
  auto* shared = new (memory) SharedCounters{};
  shared->Next = 0;
  shared->Stop = false;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("batch: cannot make a pipe: ") + std::strerror(errno));

  std::cout.flush();
  std::cerr.flush();
  std::map<pid_t, int> workers; // pid -> index of the row it works on (-1: none yet)
  const pid_t parent = ::getpid();
  for (int w = 0; w < jobs; ++w) {
    const pid_t pid = ::fork();
    if (pid < 0) {
      if (workers.empty())
        throw std::runtime_error(std::string("batch: cannot start a worker: ") +
                                 std::strerror(errno));
      break; // go on with the workers that started
    }
    if (pid == 0) {
      // A worker ends with the batch: killed with its parent rather than filling on for a
      // run nobody waits for (the next run removes what it leaves, its process gone).
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent)
        ::_exit(1);
      ::close(pipeFds[0]);
      WorkerMain(plan, options.FillArgs, format, options.FailFast, *shared, pipeFds[1]);
    }
    workers[pid] = -1;
  }
  ::close(pipeFds[1]);

  std::vector<char> finished(plan.Rows.size(), 0);
  std::map<int, pid_t> running; // row index -> worker
  auto fail = [&](int index, const std::string& why) {
    finished[static_cast<std::size_t>(index)] = 1;
    ++progress.Failed;
    const BatchRow& row = plan.Rows[static_cast<std::size_t>(index)];
    progress.Line("batch: row " + std::to_string(row.Number) + " (" + row.Output + "): " + why);
    if (options.FailFast)
      shared->Stop = true;
  };

  // Read results until every worker has closed its end of the pipe.
  std::string pending;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    pending.append(buffer, static_cast<std::size_t>(n));
    while (pending.size() >= sizeof(ResultHeader)) {
      ResultHeader header;
      std::memcpy(&header, pending.data(), sizeof header);
      if (pending.size() < sizeof header + static_cast<std::size_t>(header.Length))
        break;
      const std::string message = pending.substr(sizeof header, header.Length);
      pending.erase(0, sizeof header + static_cast<std::size_t>(header.Length));
      if (header.Index < 0 || header.Index >= progress.Total)
        continue;
      if (header.Kind == 0) {
        running[header.Index] = 0;
      } else {
        running.erase(header.Index);
        if (header.Kind == 1) {
          finished[static_cast<std::size_t>(header.Index)] = 1;
          ++progress.Done;
          progress.Show();
        } else {
          fail(header.Index, message);
        }
      }
    }
  }
  ::close(pipeFds[0]);

  // A worker that died (killed, out of memory) leaves the row it was on unfinished.
  for (auto& [pid, unused] : workers) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    (void)unused;
    if (WIFSIGNALED(status)) {
      for (const auto& [index, ignored] : running) {
        if (!finished[static_cast<std::size_t>(index)]) {
          fail(index,
               std::string("the worker was killed by signal ") + std::to_string(WTERMSIG(status)));
          break;
        }
      }
    }
  }
  ::munmap(memory, sizeof(SharedCounters));

  const int notRun = progress.Total - progress.Done - progress.Failed;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (progress.Terminal)
    std::fputs("\r\033[K", stderr);
  char summary[256];
  std::snprintf(summary, sizeof summary, "batch: %d done, %d failed%s in %.1f s (%.0f reports/s)",
                progress.Done, progress.Failed,
                notRun > 0 ? (", " + std::to_string(notRun) + " not run").c_str() : "", seconds,
                seconds > 0 ? progress.Done / seconds : 0.0);
  std::fprintf(stderr, "%s\n", summary);
  return progress.Failed > 0 || notRun > 0 ? 1 : 0;
}

std::string BatchHelp() {
  return "Usage:\n"
         "  tabulon batch TEMPLATE --each PARAMS.csv -o PATTERN [BATCH OPTIONS] [FILL OPTIONS]\n"
         "\n"
         "Fills the template once per row of PARAMS.csv, a CSV file (UTF-8, RFC 4180) whose\n"
         "header row names custom values. PATTERN names each report: {NAME} stands for the\n"
         "row's value of column NAME, {#} for the row's number, {{ and }} for braces.\n"
         "Every output name must stay inside the pattern's folder and be different from\n"
         "the others; this is checked for all rows before the first report runs.\n"
         "Each report is written as `tabulon fill` writes it. A row that fails is reported\n"
         "with its number and the others go on; the exit status is 1 if any failed.\n"
         "\n"
         "Batch options:\n"
         "  --each PARAMS.csv     the rows to fill (data rows count from 1)\n"
         "  -j, --jobs N          worker processes (default: the number of cores)\n"
         "  --rows FROM:TO        only these data rows (either end may be left out), so a\n"
         "                        batch can be split over machines or job-array tasks\n"
         "  --fail-fast           start no further report after the first failure\n"
         "\n"
         "Of a row's values and the fill options, --set wins over the row, and the row\n"
         "over a --values file.\n"
         "\n"
         "Fill options:\n" +
         FillOptionsHelp(ReportCommand::Fill);
}

const bool registered =
    RegisterSubcommand({"batch",
                        {"batch TEMPLATE --each PARAMS.csv -o PATTERN [OPTIONS]"},
                        "fills the template once per row of a CSV file, in parallel",
                        BatchHelp,
                        RunBatch,
                        30});

} // namespace

} // namespace tabulon::cli
