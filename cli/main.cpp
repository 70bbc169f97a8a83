// The tabulon command: fills a template and saves or shows the report. A thin main: it
// hands the command line to the subcommand it names and catches once.
#include <clocale>
#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "command.h"

int main(int argc, char** argv) {
  // The user's date and time formats (NOWDATE, NOWTIME, the spreadsheet's regional
  // options); numbers keep the C locale, which the file formats need.
  std::setlocale(LC_TIME, "");
  // A reader of -o - that goes away is an error to report and clean up after, not a
  // signal that ends the process with its temporary files in place.
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a file size limit (ulimit -f): the write fails with EFBIG and is reported.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return tabulon::cli::Dispatch(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const tabulon::cli::UsageError& e) {
    std::cerr << "tabulon: " << tabulon::cli::OneLine(e.what()) << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "tabulon: " << tabulon::cli::OneLine(e.what()) << "\n";
    return 1;
  }
}
