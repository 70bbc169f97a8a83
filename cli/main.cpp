// The tabulon command: fills a template with custom values, then saves the report or
// shows it. A thin main: it parses the arguments, runs the component and catches once.
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli_args.h"
#include "tabulon/automation/constants.h"
#include "tabulon/report/tabulon.h"

namespace {

namespace fs = std::filesystem;
using tabulon::TTabulon;

// Error texts may hold line breaks; the command reports one line.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r')
      c = ' ';
  }
  return text;
}

std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

[[noreturn]] void CannotWrite(const std::string& output, int error) {
  throw std::runtime_error("Cannot write " + output + ": " + std::strerror(error));
}

// Saves the filled workbook under a name of its own beside the output and renames it into
// place only when the save succeeded, so a failed save leaves no partial output.
void SaveReport(TTabulon& report, const std::string& output) {
  const fs::path out(output);
  const fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
  const std::string ext = LowerAscii(out.extension().string());
  const int format = ext == ".xlsx"   ? tabulon::automation::xlOpenXMLWorkbook
                     : ext == ".xlsm" ? tabulon::automation::xlOpenXMLWorkbookMacroEnabled
                     : ext == ".xls"  ? tabulon::automation::xlExcel8
                                      : report.WorkBookTmpl->FileFormat();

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
    report.WorkBookTmpl->SaveAs(partial, format, std::string(), std::string(), false, false,
                                tabulon::automation::xlNoChange,
                                tabulon::automation::xlLocalSessionChanges, false);
    if (::rename(partial.c_str(), output.c_str()) != 0)
      CannotWrite(output, errno);
  } catch (...) {
    ::unlink(partial.c_str());
    throw;
  }
}

int Run(const tabulon::cli::Options& options) {
  const std::vector<std::string> lines = tabulon::cli::CustomTagLines(options);
  TTabulon report;
  report.OnAlert = [](TTabulon&, const std::string& message) {
    std::cerr << "tabulon: warning: " << OneLine(message) << "\n";
  };
  report.SetFilename(options.Template);
  for (const std::string& line : lines)
    report.CustTagValues().Add(line);

  if (options.Action == tabulon::cli::Command::Preview) {
    report.OutputFileBaseName = fs::path(options.Template).filename().string();
    report.Preview();
    return 0;
  }
  report.OutputFileBaseName = fs::path(options.Output).filename().string();
  report.Parse();
  SaveReport(report, options.Output);
  report.Reset();
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  tabulon::cli::Options options;
  try {
    options = tabulon::cli::ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const tabulon::cli::UsageError& e) {
    std::cerr << "tabulon: " << OneLine(e.what()) << "\n";
    return 2;
  }
  switch (options.Action) {
  case tabulon::cli::Command::Help: std::cout << tabulon::cli::HelpText(); return 0;
  case tabulon::cli::Command::Version:
    std::cout << "tabulon " << TABULON_CLI_VERSION << "\n" << tabulon::TabulonVersionText << "\n";
    return 0;
  default: break;
  }
  try {
    return Run(options);
  } catch (const std::exception& e) {
    std::cerr << "tabulon: " << OneLine(e.what()) << "\n";
    return 1;
  }
}
