// Parsing the tabulon command line and reading values files.
#include "cli_args.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tabulon::cli {

namespace {

// Turns the argument list into an Options value and gathers the custom tag lines for a run.
// ParseArguments reads the command word first, then walks the other arguments, with OptionValue
// moving the shared index past a value that stands on its own. It stores the name of the values
// file without opening it; CustomTagLines later calls ReadValuesFile and puts those lines after
// the --set ones. Command line mistakes raise UsageError, while an unreadable values file raises a
// plain std::runtime_error.
bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// The value of an option given as "--name VALUE" or "--name=VALUE".
std::string OptionValue(const std::vector<std::string>& args, std::size_t& i,
                        const std::string& name) {
  const std::string& arg = args[i];
  // The caller has already matched the name, so an equals sign right after it marks the joined
  // form: "--set=A=1" has '=' at index 5 and yields "A=1". "--output=" yields an empty string,
  // which the caller refuses.
  if (arg.size() > name.size() && arg[name.size()] == '=')
    return arg.substr(name.size() + 1);
  if (i + 1 >= args.size())
    throw UsageError(name + " needs a value");
  // Advancing i makes the caller's loop skip the value. It is taken as it stands, even if it
  // begins with a dash.
  return args[++i];
}

} // namespace

Options ParseArguments(const std::vector<std::string>& args) {
  Options options;
  if (args.empty())
    throw UsageError("no command given (try tabulon --help)");

  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help")
    return options;
  if (command == "--version" || command == "-V") {
    options.Action = Command::Version;
    return options;
  }
  if (command == "fill") {
    options.Action = Command::Fill;
  } else if (command == "preview") {
    options.Action = Command::Preview;
  } else {
    throw UsageError("unknown command '" + command + "' (try tabulon --help)");
  }

  bool haveOutput = false;
  bool haveValues = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help ends the parsing at once: later arguments are not looked at and the required ones are
    // not demanded. A mistake that stands before it is still raised.
    if (arg == "--help" || arg == "-h") {
      options.Action = Command::Help;
      return options;
    }
    if (arg == "-o" || arg == "--output" || StartsWith(arg, "--output=")) {
      // A flag and not options.Output records that the option was seen; the checks after the loop
      // use it too.
      if (haveOutput)
        throw UsageError("the output is given twice");
      options.Output = OptionValue(args, i, arg == "-o" ? "-o" : "--output");
      if (options.Output.empty())
        throw UsageError("the output file name is empty");
      haveOutput = true;
    } else if (arg == "--set" || StartsWith(arg, "--set=")) {
      const std::string value = OptionValue(args, i, "--set");
      // Only the presence of '=' is checked here, so "A=" with an empty value is accepted.
      if (value.find('=') == std::string::npos) {
        throw UsageError("--set needs NAME=VALUE, got '" + value + "'");
      }
      options.Sets.push_back(value);
    } else if (arg == "--values" || StartsWith(arg, "--values=")) {
      if (haveValues)
        throw UsageError("--values is given twice");
      options.ValuesFile = OptionValue(args, i, "--values");
      if (options.ValuesFile.empty())
        throw UsageError("the values file name is empty");
      haveValues = true;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
      throw UsageError("unknown option '" + arg + "'");
    } else {
      const std::string value = arg == "--" && i + 1 < args.size() ? args[++i] : arg;
      if (!options.Template.empty())
        throw UsageError("unexpected argument '" + value + "'");
      options.Template = value;
    }
  }

  if (options.Template.empty())
    throw UsageError(command + " needs a TEMPLATE");
  // These checks wait until the loop is over because options and TEMPLATE may come in any order.
  if (options.Action == Command::Fill && !haveOutput)
    throw UsageError("fill needs -o OUTPUT");
  if (options.Action == Command::Preview && haveOutput) {
    throw UsageError("preview writes no file; use fill -o OUTPUT");
  }
  return options;
}

std::vector<std::string> ReadValuesFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("Values file " + path + " cannot be read: " + std::strerror(errno));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad())
    throw std::runtime_error("Values file " + path + " cannot be read: read error");
  std::string text = buffer.str();
  if (StartsWith(text, "\xEF\xBB\xBF"))
    text.erase(0, 3);

  std::vector<std::string> lines;
  std::string pending;
  bool continuing = false;
  std::size_t start = 0;
  // A line feed at the very end of the file adds no empty line, since start then equals the size.
  // Without one, end is set to the size and start passes it, which also ends the loop.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // The CR has to go before the backslash test, or it would hide the backslash in a file with CR
    // LF line ends.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (continuing) {
      pending += '\n';
      pending += line;
    } else {
      pending = line;
    }
    // Example: the lines "A=x\" and "y" become the one entry "A=x", line feed, "y". The line feed
    // is added before the next line's text, so an empty next line ends the entry even if the first
    // line ended in two backslashes.
    continuing = !pending.empty() && pending.back() == '\\';
    if (continuing) {
      pending.pop_back();
    } else {
      lines.push_back(pending);
    }
  }
  // A backslash on the file's last line has nothing to join; the text before it is kept as an
  // entry.
  if (continuing)
    lines.push_back(pending);
  return lines;
}

std::vector<std::string> CustomTagLines(const Options& options) {
  // Copied, so that the caller's options stay unchanged when the file's lines are added.
  std::vector<std::string> lines = options.Sets;
  if (!options.ValuesFile.empty()) {
    for (std::string& line : ReadValuesFile(options.ValuesFile))
      lines.push_back(std::move(line));
  }
  return lines;
}

// Written by hand beside ParseArguments: an option added or changed there needs its text changed
// here as well.
std::string HelpText() {
  return "Usage:\n"
         "  tabulon fill TEMPLATE -o OUTPUT [--set NAME=VALUE]... [--values FILE]\n"
         "  tabulon preview TEMPLATE [--set NAME=VALUE]... [--values FILE]\n"
         "  tabulon --help | --version\n"
         "\n"
         "fill     fills the template's tags and writes the report to OUTPUT, in the format\n"
         "         its extension names (.xlsx, .xlsm), else in the template's format.\n"
         "         OUTPUT is written only when the whole report succeeded.\n"
         "preview  fills the template and shows the report in the desktop's viewer\n"
         "         (the command in TABULON_VIEWER, else xdg-open).\n"
         "\n"
         "--set NAME=VALUE  the custom tag <#NAME> reads VALUE; wins over --values\n"
         "--values FILE     NAME=VALUE lines (UTF-8); a line ending in a backslash goes on\n"
         "                  on the next line, after a line break\n"
         "\n"
         "Exit status: 0 on success, 1 when the report failed, 2 on a usage error.\n";
}

} // namespace tabulon::cli
