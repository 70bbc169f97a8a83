// The tabulon command's argument parsing and values files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "../../cli/cli_args.h"
#include "support/expect_throw.h"

namespace tabulon::cli {
namespace {

TEST(CliArgs, AcceptedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    Command action;
    const char* templ;
    const char* output;
    std::vector<std::string> sets;
    const char* values;
  } cases[] = {
      {{"--help"}, Command::Help, "", "", {}, ""},
      {{"-h"}, Command::Help, "", "", {}, ""},
      {{"--version"}, Command::Version, "", "", {}, ""},
      {{"fill", "t.xlsx", "-o", "r.xlsx"}, Command::Fill, "t.xlsx", "r.xlsx", {}, ""},
      {{"fill", "-o", "r.xlsm", "t.xlsx", "--set", "A=1", "--set=B=x=y", "--values", "v.txt"},
       Command::Fill,
       "t.xlsx",
       "r.xlsm",
       {"A=1", "B=x=y"},
       "v.txt"},
      {{"fill", "t.xlsx", "--output=r.xlsx", "--values=v.txt", "--set", "EMPTY="},
       Command::Fill,
       "t.xlsx",
       "r.xlsx",
       {"EMPTY="},
       "v.txt"},
      {{"preview", "t.xlsx", "--set", "NAME=Smith"},
       Command::Preview,
       "t.xlsx",
       "",
       {"NAME=Smith"},
       ""},
      {{"preview", "--", "-odd-name.xlsx"}, Command::Preview, "-odd-name.xlsx", "", {}, ""},
      {{"fill", "t.xlsx", "--help"}, Command::Help, "t.xlsx", "", {}, ""},
  };
  for (const Case& c : cases) {
    const Options o = ParseArguments(c.args);
    EXPECT_EQ(o.Action, c.action) << c.args[0];
    if (c.action == Command::Help || c.action == Command::Version)
      continue;
    EXPECT_EQ(o.Template, c.templ);
    EXPECT_EQ(o.Output, c.output);
    EXPECT_EQ(o.Sets, c.sets);
    EXPECT_EQ(o.ValuesFile, c.values);
  }
}

TEST(CliArgs, UsageErrorsSayWhatIsWrong) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{}, "no command given (try tabulon --help)"},
      {{"print", "t.xlsx"}, "unknown command 'print' (try tabulon --help)"},
      {{"fill", "t.xlsx"}, "fill needs -o OUTPUT"},
      {{"fill", "-o", "r.xlsx"}, "fill needs a TEMPLATE"},
      {{"fill", "t.xlsx", "-o"}, "-o needs a value"},
      {{"fill", "t.xlsx", "-o", "a.xlsx", "-o", "b.xlsx"}, "the output is given twice"},
      {{"fill", "t.xlsx", "-o", "r.xlsx", "--set", "NOVALUE"},
       "--set needs NAME=VALUE, got 'NOVALUE'"},
      {{"fill", "t.xlsx", "u.xlsx", "-o", "r.xlsx"}, "unexpected argument 'u.xlsx'"},
      {{"fill", "t.xlsx", "-o", "r.xlsx", "--quiet"}, "unknown option '--quiet'"},
      {{"preview", "t.xlsx", "-o", "r.xlsx"}, "preview writes no file; use fill -o OUTPUT"},
      {{"fill", "t.xlsx", "-o", "r.xlsx", "--values", "a", "--values", "b"},
       "--values is given twice"},
  };
  for (const auto& [args, message] : cases) {
    EXPECT_THROW_MSG(ParseArguments(args), UsageError, message);
  }
}

TEST(CliArgs, ValuesFileLinesAndContinuations) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("tabulon-cli-values-" + std::to_string(::getpid()) + ".txt");
  std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBFNAME=Smith\r\n"
                                           "ADDRESS=Main St 1\\\r\n"
                                           "Springfield\\\n"
                                           "USA\n"
                                           "a line without equals sign\n"
                                           "\n"
                                           "PATH=C:\\temp\\x\n"
                                           "LAST=end";
  Options o;
  o.Sets = {"NAME=Jones"};
  o.ValuesFile = path.string();
  const std::vector<std::string> expected = {"NAME=Jones",
                                             "NAME=Smith",
                                             "ADDRESS=Main St 1\nSpringfield\nUSA",
                                             "a line without equals sign",
                                             "",
                                             "PATH=C:\\temp\\x",
                                             "LAST=end"};
  EXPECT_EQ(CustomTagLines(o), expected);
  std::filesystem::remove(path);
  EXPECT_THROW_MSG(ReadValuesFile(path.string()), std::runtime_error,
                   "Values file " + path.string() + " cannot be read: No such file or directory");
}

} // namespace
} // namespace tabulon::cli
