// The subcommand table and the dispatch of a command line.
#include "command.h"

#include <algorithm>
#include <iostream>
#include <memory>

#include "tabulon/report/tabulon.h"

namespace tabulon::cli {

namespace {

// The table is a static inside the function, so it is built on first use. Subcommands register
// from namespace-scope initialisers in other files, whose order between files is not fixed; a
// namespace-scope table might not exist yet.
std::vector<std::unique_ptr<Subcommand>>& Table() {
  static std::vector<std::unique_ptr<Subcommand>> table;
  return table;
}

bool IsHelp(const std::string& arg) {
  return arg == "--help" || arg == "-h" || arg == "help";
}

} // namespace

bool RegisterSubcommand(Subcommand command) {
  // Each entry has its own allocation, so pointers from Subcommands and FindSubcommand stay valid
  // when the vector grows.
  Table().push_back(std::make_unique<Subcommand>(std::move(command)));
  return true;
}

std::vector<const Subcommand*> Subcommands() {
  std::vector<const Subcommand*> list;
  for (const auto& c : Table())
    list.push_back(c.get());
  std::stable_sort(list.begin(), list.end(), [](const Subcommand* a, const Subcommand* b) {
    // Equal Order values fall back to the name, so the help does not depend on the order in which
    // files registered.
    return a->Order != b->Order ? a->Order < b->Order : a->Name < b->Name;
  });
  return list;
}

const Subcommand* FindSubcommand(const std::string& name) {
  for (const auto& c : Table()) {
    if (c->Name == name)
      return c.get();
  }
  return nullptr;
}

std::string MainHelpText() {
  std::string text = "Usage:\n";
  for (const Subcommand* c : Subcommands()) {
    for (const std::string& line : c->Usage)
      text += "  tabulon " + line + "\n";
  }
  text += "  tabulon --help | --version\n"
          "  tabulon COMMAND --help\n\nCommands:\n";
  for (const Subcommand* c : Subcommands()) {
    std::string name = c->Name;
    // Pads the name to nine columns, so "export" gets three blanks; a name of nine characters or
    // more still gets one.
    name.resize(std::max<std::size_t>(name.size() + 1, 9), ' ');
    text += "  " + name + c->Summary + "\n";
  }
  text += "\nExit status: 0 on success, 1 when the report failed, 2 on a usage error.\n";
  return text;
}

// The component's version, which is the one a host and a support request name.
std::string VersionLine() {
  return TabulonVersionText;
}

int Dispatch(const std::vector<std::string>& args) {
  if (args.empty())
    throw UsageError("no command given (try tabulon --help)");
  const std::string& name = args[0];
  if (IsHelp(name)) {
    // "help export" prints that command's help; an unknown name after it gets the main help and
    // status 0, not an error.
    if (args.size() > 1) {
      if (const Subcommand* c = FindSubcommand(args[1])) {
        std::cout << c->Help();
        return 0;
      }
    }
    std::cout << MainHelpText();
    return 0;
  }
  if (name == "--version" || name == "-V") {
    std::cout << VersionLine() << "\n";
    return 0;
  }
  const Subcommand* command = FindSubcommand(name);
  if (command == nullptr)
    throw UsageError("unknown command '" + name + "' (try tabulon --help)");
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  for (const std::string& arg : rest) {
    // Arguments after "--" are left to Run, so an operand may itself be spelled "--help".
    if (arg == "--")
      break;
    // Help is looked for before Run, so it is answered even when the other arguments are wrong. A
    // bare "help" is passed on to Run.
    if (arg == "--help" || arg == "-h") {
      std::cout << command->Help();
      return 0;
    }
  }
  return command->Run(rest);
}

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r')
      c = ' ';
  }
  return text;
}

} // namespace tabulon::cli
