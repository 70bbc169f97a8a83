// The report commands' options and values files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "../../cli/options.h"

namespace tabulon::cli {
namespace {

namespace fs = std::filesystem;

// Checks how the arguments and values files of the fill and preview commands turn into options and
// tag lines. The first three tests pass argument lists or output names straight to the parser and
// compare the resulting fields or the text of the UsageError. The ValuesFile fixture gives each of
// its tests a path under the temporary folder, where raw bytes are written and read back through
// ReadValuesFile or, merged with --set entries, through CustomTagLines. Apart from rows ending in
// three dots, messages are compared whole, so rewording one fails a test here.
TEST(CliOptions, AcceptedCommandLines) {
  // An empty output or values string means the option was not given. A lone "-" is kept as the
  // output name, and after "--" a name that starts with a dash is the template.
  struct Case {
    std::vector<std::string> args;
    ReportCommand command;
    const char* templ;
    const char* output;
    // Entries stay unsplit and in the order given. Only the first equals sign of an argument ends
    // the option name, so --set=B=x=y yields "B=x=y".
    std::vector<std::string> sets;
    const char* values;
  } cases[] = {
      {{"t.xlsx", "-o", "r.xlsx"}, ReportCommand::Fill, "t.xlsx", "r.xlsx", {}, ""},
      {{"-o", "r.xlsm", "t.xlsx", "--set", "A=1", "--set=B=x=y", "--values", "v.txt"},
       ReportCommand::Fill,
       "t.xlsx",
       "r.xlsm",
       {"A=1", "B=x=y"},
       "v.txt"},
      {{"t.xlsx", "--output=r.xlsx", "--values=v.txt", "--set", "EMPTY="},
       ReportCommand::Fill,
       "t.xlsx",
       "r.xlsx",
       {"EMPTY="},
       "v.txt"},
      {{"t.xlsx", "-o", "-"}, ReportCommand::Fill, "t.xlsx", "-", {}, ""},
      {{"t.xlsx", "--set", "NAME=Smith"}, ReportCommand::Preview, "t.xlsx", "", {"NAME=Smith"}, ""},
      {{"--", "-odd-name.xlsx"}, ReportCommand::Preview, "-odd-name.xlsx", "", {}, ""},
  };
  for (const Case& c : cases) {
    const FillOptions o = ParseFillOptions(c.args, c.command);
    EXPECT_EQ(o.Template, c.templ);
    EXPECT_EQ(o.Output, c.output);
    EXPECT_EQ(o.Sets, c.sets);
    EXPECT_EQ(o.ValuesFile, c.values);
  }
  // The output r.pdf and the format xlsx disagree, yet the line parses: the two are only weighed
  // against each other in OutputFormatFor.
  const FillOptions o = ParseFillOptions({"t.xlsx", "-o", "r.pdf", "--format", "XLSX", "--temp",
                                          "/var/tmp", "--max-size", "64M", "--max-entries", "20000",
                                          "--quiet", "--unresolved", "remove", "--max-sheets", "0"},
                                         ReportCommand::Fill);
  EXPECT_EQ(o.Format, "xlsx");
  EXPECT_EQ(o.TempDir, "/var/tmp");
  // The suffix M multiplies by 2 to the 20th, so 64M is 67108864.
  EXPECT_EQ(o.MaxSize, 64u << 20);
  EXPECT_EQ(o.MaxEntries, 20000u);
  EXPECT_EQ(o.MaxSheets, 0);
  // Zero is an accepted sheet count, unlike for --max-size and --max-entries; without the option,
  // MaxSheets tests as false.
  EXPECT_FALSE(ParseFillOptions({"t.xlsx", "-o", "r.xlsx"}, ReportCommand::Fill).MaxSheets);
  EXPECT_TRUE(o.Quiet);
  EXPECT_EQ(o.UnresolvedTags, Unresolved::Remove);
}

TEST(CliOptions, UsageErrorsSayWhatIsWrong) {
  // A value may begin with a dash: "-3" and "-1" are consumed as values and then refused for their
  // range, not reported as unknown options.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"t.xlsx"}, "fill needs -o OUTPUT"},
      {{"-o", "r.xlsx"}, "fill needs a TEMPLATE"},
      {{"t.xlsx", "-o"}, "-o needs a value"},
      {{"t.xlsx", "-o", "a.xlsx", "-o", "b.xlsx"}, "-o is given twice"},
      {{"t.xlsx", "-o", "r.xlsx", "--set", "NOVALUE"}, "--set needs NAME=VALUE, got 'NOVALUE'"},
      {{"t.xlsx", "u.xlsx", "-o", "r.xlsx"}, "unexpected argument 'u.xlsx'"},
      {{"t.xlsx", "-o", "r.xlsx", "--loud"}, "unknown option '--loud'"},
      {{"t.xlsx", "-o", "r.xlsx", "--quiet=yes"}, "--quiet takes no value"},
      {{"t.xlsx", "-o", "r.xlsx", "--values", "a", "--values", "b"}, "--values is given twice"},
      {{"t.xlsx", "-o", "r.xlsx", "--format", "csv"},
       "--format csv is not a format tabulon writes (xlsx, xlsm, pdf, ods, xls)"},
      {{"t.xlsx", "-o", "r.xlsx", "--unresolved", "drop"},
       "--unresolved needs keep, remove or error, got 'drop'"},
      {{"t.xlsx", "-o", "r.xlsx", "--max-size", "12X"},
       "--max-size needs a size such as 64M, got '12X'"},
      {{"t.xlsx", "-o", "r.xlsx", "--max-size", "0"}, "--max-size needs a size above 0, got '0'"},
      {{"t.xlsx", "-o", "r.xlsx", "--max-entries", "0"},
       "--max-entries needs a count above 0, got '0'"},
      {{"t.xlsx", "-o", "r.xlsx", "--max-entries", "2K"},
       "--max-entries needs a count above 0, got '2K'"},
      {{"t.xlsx", "-o", "r.xlsx", "--max-entries", "-3"},
       "--max-entries needs a count above 0, got '-3'"},
      {{"t.xlsx", "-o", "r.xlsx", "--max-sheets", "-1"},
       "--max-sheets needs a count from 0 to 1000000, got '-1'"},
      {{"t.xlsx", "-o", "r.xlsx", "--max-sheets", "8x"},
       "--max-sheets needs a count from 0 to 1000000, got '8x'"},
  };
  for (const auto& [args, message] : cases) {
    try {
      ParseFillOptions(args, ReportCommand::Fill);
      // Reached only when the parser returns normally; without it, a faulty line that is accepted
      // would pass the test.
      ADD_FAILURE() << "accepted: " << message;
    } catch (const UsageError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
  try {
    // The same arguments parse for Fill a few lines up, so the refusal comes from the command
    // alone.
    ParseFillOptions({"t.xlsx", "-o", "r.xlsx"}, ReportCommand::Preview);
    ADD_FAILURE();
  } catch (const UsageError& e) {
    EXPECT_STREQ(e.what(), "preview writes no file; use fill -o OUTPUT");
  }
}

TEST(CliOptions, OutputFormatFromExtensionOrFormat) {
  // An empty format leaves the choice to the extension, whose case is ignored. Standard output has
  // no extension and gets xlsx, and a given format wins over the extension, as r.pdf with xlsx
  // shows.
  EXPECT_EQ(OutputFormatFor("a/r.xlsx", ""), "xlsx");
  EXPECT_EQ(OutputFormatFor("R.XLSM", ""), "xlsm");
  EXPECT_EQ(OutputFormatFor("-", ""), "xlsx");
  EXPECT_EQ(OutputFormatFor("r.pdf", "xlsx"), "xlsx");
  EXPECT_EQ(OutputFormatFor("r.PDF", ""), "pdf");
  EXPECT_EQ(OutputFormatFor("r.ods", ""), "ods");
  EXPECT_EQ(OutputFormatFor("r.xls", ""), "xls");
  // A message ending in three dots fixes only the text before them. In dir.x/report the dot
  // belongs to the folder, so the file counts as having no extension.
  const std::pair<const char*, const char*> refused[] = {
      {"r.csv", "cannot write r.csv: the extension .csv is not a format tabulon writes; "
                "tabulon writes .xlsx, .xlsm, .pdf, .ods, .xls (--format overrides the extension)"},
      {"r.txt", "cannot write r.txt: the extension .txt is ..."},
      {"dir.x/report", "cannot write dir.x/report: it has no extension; ..."},
  };
  for (const auto& [output, message] : refused) {
    try {
      OutputFormatFor(output, "");
      ADD_FAILURE() << output;
    } catch (const UsageError& e) {
      const std::string m = message;
      const std::string head = m.substr(0, m.size() - 3);
      if (m.ends_with("...")) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(std::string(e.what()).rfind(head, 0), 0u) << e.what();
      } else {
        EXPECT_EQ(e.what(), m);
      }
    }
  }
}

class ValuesFile : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and test name keep tests that run in parallel from sharing a file.
    Path = fs::temp_directory_path() /
           ("tabulon-cli-values-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt");
  }
  // Removing a path that no longer exists is no error, which the fault test relies on because it
  // deletes the file itself.
  void TearDown() override { fs::remove(Path); }
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // anything reads it. Binary mode keeps the line ends as given.
  void Write(const std::string& text) { std::ofstream(Path, std::ios::binary) << text; }
  std::string Error() {
    try {
      ReadValuesFile(Path.string());
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    // No expected message equals this text, so a file that is wrongly accepted fails the
    // comparison.
    return "no error";
  }
  fs::path Path;
};

TEST_F(ValuesFile, LinesCommentsAndContinuations) {
  // The byte order mark and carriage returns must vanish. A backslash at a line end joins the next
  // line with a newline, even before a carriage return, while those inside C:\temp\x stay. A #
  // opens a comment only as the first nonblank character, and the last line needs no line end.
  Write("\xEF\xBB\xBFNAME=Smith\r\n"
        "# a comment line\n"
        "  # an indented comment\n"
        "ADDRESS=Main St 1\\\r\n"
        "Springfield\\\n"
        "USA\n"
        "a line without equals sign\n"
        "\n"
        "   \n"
        "PATH=C:\\temp\\x\n"
        "HASH=#not a comment\n"
        "LAST=end");
  const std::vector<std::string> expected = {"NAME=Smith",
                                             "ADDRESS=Main St 1\nSpringfield\nUSA",
                                             "a line without equals sign",
                                             "PATH=C:\\temp\\x",
                                             "HASH=#not a comment",
                                             "LAST=end"};
  EXPECT_EQ(ReadValuesFile(Path.string()), expected);
}

TEST_F(ValuesFile, LaterWinsAndSetWinsOverTheFile) {
  Write("NAME=Smith\nCITY=Rome\nname=Brown\nZIP=1\n");
  FillOptions o;
  o.ValuesFile = Path.string();
  o.Sets = {"CITY=Paris", "NEW=1", "City=Oslo"};
  // Names match without regard to case. A later entry replaces the earlier one in its place,
  // spelling included: name=Brown takes the slot of NAME=Smith, and CITY goes from Rome to Paris
  // to City=Oslo. NEW matches nothing and goes to the end.
  const std::vector<std::string> expected = {"name=Brown", "City=Oslo", "ZIP=1", "NEW=1"};
  EXPECT_EQ(CustomTagLines(o), expected);
}

TEST_F(ValuesFile, FaultsNameTheFileAndLine) {
  // Line numbers count physical lines, including comments, blanks and continuations. Only the
  // first bad byte is reported, and its position in the line counts from 1. The bytes ED A0 80
  // would encode a surrogate, which UTF-8 forbids.
  const std::pair<std::string, std::string> cases[] = {
      {"A=1\nNAME = x\n", ", line 2: blanks around the name 'NAME ' (write NAME=VALUE)"},
      {"# c\n\n NAME=x\n", ", line 3: blanks around the name ' NAME' (write NAME=VALUE)"},
      {"A=1\\\nb\nNAME=\xff\xfe bad \xc3\n",
       ", line 3: invalid UTF-8 byte 0xFF in the value of NAME"},
      {"NA\xc3ME=x\n", ", line 1: invalid UTF-8 byte 0xC3 at byte 3"},
      {"S=\xed\xa0\x80\n", ", line 1: invalid UTF-8 byte 0xED in the value of S"},
  };
  for (const auto& [text, message] : cases) {
    Write(text);
    EXPECT_EQ(Error(), "Values file " + Path.string() + message);
  }
  fs::remove(Path);
  EXPECT_EQ(Error(), "Values file " + Path.string() + " cannot be read: No such file or directory");
  // The same path now becomes a folder, so it has to be removed again before the test ends.
  fs::create_directory(Path);
  EXPECT_EQ(Error(), "Values file " + Path.string() + " cannot be read: it is a folder");
  fs::remove(Path);
  // A device would be read without end (/dev/zero) or wait for a terminal.
  for (const char* device : {"/dev/zero", "/dev/null"}) {
    try {
      ReadValuesFile(device);
      ADD_FAILURE() << device;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "Values file " + std::string(device) + " cannot be read: it is a device");
    }
  }
}

TEST(CliOptions, SetWithInvalidUtf8IsAnError) {
  FillOptions o;
  // The literal is split because the hex escape would otherwise swallow the following b. EF BF BE
  // is well-formed UTF-8 for U+FFFE, so this entry passes and the error names BAD.
  o.Sets = {"NAME=a\xef\xbf\xbe"
            "b",
            "BAD=\xff"};
  try {
    CustomTagLines(o);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "--set BAD: invalid UTF-8 byte 0xFF in the value of BAD");
  }
}

} // namespace
} // namespace tabulon::cli
