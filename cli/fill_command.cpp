// tabulon fill: fills the template and writes the report, all or nothing.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

#include "command.h"
#include "options.h"
#include "report_run.h"
#include "tabulon/automation/constants.h"

namespace tabulon::cli {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void CannotWrite(const std::string& output, int error) {
  throw std::runtime_error("Cannot write " + output + ": " + std::strerror(error));
}

int FileFormatCode(const std::string& format) {
  return format == "xlsm" ? automation::xlOpenXMLWorkbookMacroEnabled
                          : automation::xlOpenXMLWorkbook;
}

// Saves the filled workbook under a name of its own beside the output and renames it into
// place only when the save succeeded, so a failed save leaves no partial output.
void SaveReport(TTabulon& report, const std::string& output, const std::string& format) {
  const fs::path out(output);
  const fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
  std::string partial;
  for (int n = 0;; ++n) {
    partial = (folder / ("." + out.filename().string() + ".tabulon-" + std::to_string(::getpid()) +
                         "-" + std::to_string(n) + out.extension().string()))
                  .string();
    const int fd =
        ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    if (errno != EEXIST || n > 1000)
      CannotWrite(output, errno);
  }
  try {
    report.WorkBookTmpl->SaveAs(partial, FileFormatCode(format), std::string(), std::string(),
                                false, false, automation::xlNoChange,
                                automation::xlLocalSessionChanges, false);
    if (::rename(partial.c_str(), output.c_str()) != 0)
      CannotWrite(output, errno);
  } catch (...) {
    ::unlink(partial.c_str());
    throw;
  }
}

std::string FillHelp() {
  return "Usage:\n"
         "  tabulon fill TEMPLATE -o OUTPUT [OPTIONS]\n"
         "\n"
         "Fills the template's tags and writes the report to OUTPUT, in the format its\n"
         "extension names. OUTPUT is written only when the whole report succeeded.\n"
         "\n"
         "Options:\n" +
         FillOptionsHelp(ReportCommand::Fill);
}

int RunFill(const std::vector<std::string>& args) {
  const FillOptions options = ParseFillOptions(args, ReportCommand::Fill);
  const std::string format = OutputFormatFor(options.Output, options.Format);
  PreparedReport prepared;
  PrepareReport(options, prepared);
  TTabulon& report = *prepared.Report;
  report.OutputFileBaseName = fs::path(options.Output).filename().string();
  report.Parse();
  SaveReport(report, options.Output, format);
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

} // namespace tabulon::cli
