// tabulon fill: fills the template and writes the report, all or nothing.
//
// The report is saved only when the whole run succeeded, through SaveAs's hidden partial
// file beside the output (named as partial_files.h says), synced and renamed over it.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "command.h"
#include "options.h"
#include "partial_files.h"
#include "report_run.h"
#include "tabulon/automation/constants.h"
#include "tabulon/report/report_checks.h"
#include "tabulon/util/safe_file.h"

namespace tabulon::cli {

namespace {

namespace fs = std::filesystem;

// Set in batch workers, which sync each output folder once at their end: a folder sync
// per report waits for the file system's journal, and the workers would queue for it.
bool DeferredFolderSyncs = false;

[[noreturn]] void CannotWrite(const std::string& output, const std::string& why) {
  throw std::runtime_error("Cannot write " + output + ": " + why);
}

void SyncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0)
    return;
  ::fsync(fd);
  ::close(fd);
}

// Refuses an output that is not a file we may replace: a folder, a device, a FIFO, a
// socket, the template itself under any name (same device and inode), or a name of the
// partial form.
void CheckOutput(const std::string& output, const std::string& templ) {
  RefusePartialName(output);
  struct stat out {};
  if (::stat(output.c_str(), &out) != 0) {
    if (errno == ENOENT)
      return;
    CannotWrite(output, std::strerror(errno));
  }
  if (S_ISDIR(out.st_mode))
    CannotWrite(output, "it is a folder");
  if (!S_ISREG(out.st_mode)) {
    CannotWrite(output, "it is not a regular file (tabulon replaces only files; use -o - to "
                        "write to standard output)");
  }
  struct stat in {};
  if (::stat(templ.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
    CannotWrite(output, "it is the template " + templ + " itself");
}

// The output's folder, checked before the report runs so that a folder we cannot write
// fails at once; the partial files of ended runs in it are removed. The report itself goes
// through the one partial file of SaveAs, which is renamed over the output when complete.
void CheckFolder(const std::string& output) {
  const fs::path out(output);
  const fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0)
    CannotWrite(output,
                "the folder " + folder.string() + " cannot be used: " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode))
    CannotWrite(output, folder.string() + " is not a folder");
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    CannotWrite(output, std::strerror(errno));
  RemoveStalePartials(folder);
}

// Saves the workbook into `path`; a failure names `shown`, the file the user gave.
void SaveWorkbook(TTabulon& report, const std::string& path, const std::string& shown,
                  const std::string& format) {
  int fileFormat = automation::xlOpenXMLWorkbook;
  ReportFileFormat(format, fileFormat);
  try {
    report.WorkBookTmpl->SaveAs(path, fileFormat, std::string(), std::string(), false, false,
                                automation::xlNoChange, automation::xlLocalSessionChanges, false);
  } catch (const tabulon::Error& e) {
    const ErrorFields* fields = e.Fields();
    if (fields == nullptr || fields->Path != path || path == shown)
      throw;
    ErrorFields named = *fields;
    named.Path = shown;
    throw tabulon::Error(std::move(named));
  }
}

// Saves the report over the output (SaveAs syncs it before its rename), after checking the
// output again: something may have appeared there during the run. The folder is synced
// after the rename so that it lasts.
void Publish(TTabulon& report, const std::string& output, const std::string& templ,
             const std::string& format) {
  CheckOutput(output, templ);
  SaveWorkbook(report, output, output, format);
  if (!DeferredFolderSyncs) {
    const fs::path folder = fs::path(output).parent_path();
    SyncPath(folder.empty() ? "." : folder.string(), O_RDONLY | O_DIRECTORY);
  }
}

void CopyToStandardOutput(const std::string& path) {
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
    throw std::runtime_error("Cannot read the report back: " + std::string(std::strerror(errno)));
  int error = 0;
  const CopyFailure failed = CopyFileData(in, STDOUT_FILENO, error);
  ::close(in);
  if (failed == CopyFailure::Read)
    throw std::runtime_error("Cannot read the report back: " + std::string(std::strerror(error)));
  if (failed == CopyFailure::Write)
    throw std::runtime_error("Cannot write the report to standard output: " +
                             std::string(std::strerror(error)));
}

std::string FillHelp() {
  return "Usage:\n"
         "  tabulon fill TEMPLATE -o OUTPUT [OPTIONS]\n"
         "\n"
         "Fills the template's tags and writes the report to OUTPUT, in the format its\n"
         "extension names (.xlsx, .xlsm, and .pdf, .ods, .xls through LibreOffice;\n"
         "--format for another name). OUTPUT is written only when the whole report\n"
         "succeeded; an OUTPUT that is the template, a folder or not a regular file is\n"
         "refused. Templates: .xlsx, .xlsm, .xltx, .xltm, .xls, and .ods through LibreOffice.\n"
         "\n"
         "Options:\n" +
         FillOptionsHelp(ReportCommand::Fill) +
         "\n"
         "Custom values: NOWDATE and NOWTIME read the current date and time unless given.\n"
         "Temporary copies go to the local data folder ($XDG_DATA_HOME, else\n"
         "~/.local/share); when it cannot be created, to $TMPDIR, else /tmp; --temp DIR\n"
         "chooses the folder.\n"
         "\n"
         "Exit status: 0 on success, 1 when the report failed, 2 on a usage error.\n";
}

int RunFill(const std::vector<std::string>& args) {
  const FillOptions options = ParseFillOptions(args, ReportCommand::Fill);
  const bool toStdout = options.Output == "-";
  if (!toStdout)
    CheckOutput(options.Output, options.Template);
  const std::string format = OutputFormatFor(options.Output, options.Format);

  PreparedReport prepared;
  PrepareReport(options, prepared);
  TTabulon& report = *prepared.Report;
  report.OutputFileBaseName =
      toStdout ? "report." + format : fs::path(options.Output).filename().string();

  if (!toStdout)
    CheckFolder(options.Output);
  std::string partial;
  try {
    RunReport(options, prepared);
    if (toStdout) {
      partial = fs::path(report.GetTmpFileName()).replace_extension("." + format).string();
      SaveWorkbook(report, partial, "standard output", format);
      CopyToStandardOutput(partial);
      ::unlink(partial.c_str());
    } else {
      Publish(report, options.Output, options.Template, format);
    }
  } catch (...) {
    if (!partial.empty())
      ::unlink(partial.c_str());
    throw;
  }
  report.Reset();
  return 0;
}

const bool registered = RegisterSubcommand({"fill",
                                            {"fill TEMPLATE -o OUTPUT [OPTIONS]"},
                                            "fills the template and writes the report",
                                            FillHelp,
                                            RunFill,
                                            10});

} // namespace

void DeferFolderSyncs() {
  DeferredFolderSyncs = true;
}

} // namespace tabulon::cli
