// The subcommands of the tabulon command. Each lives in a file of its own and registers
// itself here, so that adding one is a new file and a line in cli/CMakeLists.txt; main
// only looks the name up and runs it.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tabulon::cli {

/// A command line that does not say what to do; main answers it with exit status 2.
class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct Subcommand {
  /// The word after the program name ("fill").
  std::string Name;
  /// Its usage lines without the "tabulon " prefix, one per form ("fill TEMPLATE -o OUTPUT ...").
  std::vector<std::string> Usage;
  /// One line for the command list of `tabulon --help`.
  std::string Summary;
  /// The whole text of `tabulon NAME --help`.
  std::function<std::string()> Help;
  /// Runs the command with the arguments after its name; returns the exit status.
  /// Raises UsageError for a wrong command line, any other exception for a failed run.
  std::function<int(const std::vector<std::string>& args)> Run;
  /// Where the command stands in the help's list (smaller first).
  int Order = 100;
};

/// Adds a subcommand; used from a namespace-scope initialiser of the command's file.
bool RegisterSubcommand(Subcommand command);

/// The registered subcommands, in help order.
std::vector<const Subcommand*> Subcommands();

/// The subcommand of that name, or none.
const Subcommand* FindSubcommand(const std::string& name);

/// The text of `tabulon --help`.
std::string MainHelpText();

/// The text with its line breaks turned into blanks: each message of the command is one
/// line on standard error, whatever the texts it quotes hold.
std::string OneLine(std::string text);

/// The one line of `tabulon --version`.
std::string VersionLine();

/// Runs a whole command line (the arguments after the program name): --help, --version
/// or a subcommand. Raises as Subcommand::Run does.
int Dispatch(const std::vector<std::string>& args);

} // namespace tabulon::cli
