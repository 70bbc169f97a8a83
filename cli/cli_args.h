// The tabulon command's arguments and its values file, kept apart from main so that
// they can be tested without running a report.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace tabulon::cli {

/// A command line that does not say what to do; main answers it with exit status 2.
class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum class Command { Help, Version, Fill, Preview };

struct Options {
  Command Action = Command::Help;
  std::string Template;
  std::string Output;
  /// The --set arguments, each "NAME=VALUE", in the order given.
  std::vector<std::string> Sets;
  /// The --values file, empty when none was given.
  std::string ValuesFile;
};

/// Parses the arguments after the program name; raises UsageError naming the problem.
Options ParseArguments(const std::vector<std::string>& args);

/// The name=value lines of a values file (UTF-8): a byte-order mark and the CR of CR LF
/// line ends are dropped, and a line that ends in a backslash continues on the next
/// line after a line feed. Every other line is kept as it stands, lines without "="
/// included. Raises std::runtime_error "Values file F cannot be read: WHY".
std::vector<std::string> ReadValuesFile(const std::string& path);

/// The custom tag lines of a run: the --set lines first, so that they win over the
/// file's lines of the same name, then the values file's.
std::vector<std::string> CustomTagLines(const Options& options);

/// The help text.
std::string HelpText();

} // namespace tabulon::cli
