// tabulon preview: fills the template and hands the report to the desktop's viewer.
#include <filesystem>

#include "command.h"
#include "options.h"
#include "report_run.h"

namespace tabulon::cli {

namespace {

std::string PreviewHelp() {
  return "Usage:\n"
         "  tabulon preview TEMPLATE [OPTIONS]\n"
         "\n"
         "Fills the template and shows the report in the desktop's viewer (the command\n"
         "in TABULON_VIEWER, else xdg-open). No file is written beside the template.\n"
         "\n"
         "Options:\n" +
         FillOptionsHelp(ReportCommand::Preview);
}

int RunPreview(const std::vector<std::string>& args) {
  const FillOptions options = ParseFillOptions(args, ReportCommand::Preview);
  // Owns the component, the datasets it refers to by raw pointer and the run's temporary folder,
  // so it has to live until the viewer call and the reset are done.
  PreparedReport prepared;
  PrepareReport(options, prepared);
  TTabulon& report = *prepared.Report;
  // Only the last path component is kept, extension included: "reports/sales.xlsx" gives
  // "sales.xlsx".
  report.OutputFileBaseName = std::filesystem::path(options.Template).filename().string();
  // Throws when tags are left and the options make that an error, so the viewer is then never
  // opened.
  RunReport(options, prepared);
  report.ShowExcel();
  report.Reset();
  return 0;
}

// The initialiser registers the command at program start. PreviewHelp is passed as a function, not
// as text, because dataset sources in other files may register later.
const bool registered = RegisterSubcommand({"preview",
                                            {"preview TEMPLATE [OPTIONS]"},
                                            "fills the template and shows the report",
                                            PreviewHelp,
                                            RunPreview,
                                            20});

} // namespace

} // namespace tabulon::cli
