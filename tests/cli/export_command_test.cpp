// tabulon export run as a user runs it: the worksheet file's exact bytes for a small CSV
// dataset, and the refusals with their exit status and message, leaving no file behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the built program through the shell in a scratch folder and checks what a user would see:
// exit status, error text, the bytes of the worksheet file and the files left behind. The fixture
// creates the folder afresh for each test, Write puts datasets into it, and Export runs the
// program with it as the working directory, so messages carry the short names given. The last test
// also lets LibreOffice convert the exported files and compares the result with the texts that
// went in.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char would index before the digit table. E4 gives
  // digits 14 and 4.
  for (unsigned char c : bytes) {
    if (!out.empty())
      out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Tests of one process share the folder name, so each clears it before and after; the process id
// separates processes running at the same time.
class ExportCommand : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("tabulon-export-" + std::to_string(::getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }

  // Runs tabulon export with the arguments (each quoted); the exit status and stderr.
  int Export(const std::string& args, std::string* err = nullptr,
             const std::string& locale = "C.UTF-8") {
    const fs::path errFile = Dir / "stderr.txt";
    // The arguments enter the command as they stand and the shell splits them at blanks. The
    // locale is set for this one run only, and without --code-page it decides the page of the
    // file.
    const std::string command = "cd '" + Dir.string() + "' && LC_ALL=" + locale + " '" +
                                TABULON_CLI_PATH "' export " + args + " 2>'" + errFile.string() +
                                "' >/dev/null";
    const int status = std::system(command.c_str());
    if (err)
      *err = ReadFile(errFile);
    // Removed before returning, so that tests listing the folder see only datasets and output.
    fs::remove(errFile);
    // The value of system is a wait status, not an exit code. A shell that did not exit normally
    // gives -1, which no test expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(Dir / name, std::ios::binary) << text;
  }

  fs::path Dir;
};

TEST_F(ExportCommand, WritesTheRecordsNumbersFirst) {
  // The header types N as integer. The second record starts with an empty field, which is a null
  // that --null empty writes as an empty text cell.
  Write("ds.csv", "N:integer,S\n5,ab\n,c\n");
  ASSERT_EQ(Export("ds.csv -o out.xls --code-page 1252 --font Tahoma --null empty"), 0);
  // Each record is a two-byte type and a two-byte body length, low byte first, then the body. For
  // B1 the length 0A is 10: row, column, three attribute bytes, a text length and the two letters.
  // E4 04 is 0x04E4, or 1252.
  EXPECT_EQ(Hex(ReadFile(Dir / "out.xls")),
            "09 08 04 00 02 00 10 00 "                                  // BOF
            "42 00 02 00 E4 04 "                                        // CODEPAGE 1252
            "31 00 0B 00 00 00 00 00 06 54 61 68 6F 6D 61 "             // FONT Tahoma
            "03 00 0F 00 00 00 00 00 00 00 00 00 00 00 00 00 00 14 40 " // A1 = 5
            "04 00 0A 00 00 00 01 00 00 00 00 02 61 62 "                // B1 "ab"
            "04 00 08 00 01 00 00 00 00 00 00 00 "                      // A2 null: empty text
            "04 00 09 00 01 00 01 00 00 00 00 01 63 "                   // B2 "c"
            "0A 00 00 00");                                             // EOF
  EXPECT_EQ(Export("ds.csv -o none.xls --code-page 0 --null none"), 0);
  // The opening record takes 8 bytes, so offset 8 holds the type of the next one. It is the font,
  // which shows that page 0 writes no CODEPAGE record. The explicit length keeps the zero byte in
  // the string.
  EXPECT_EQ(ReadFile(Dir / "none.xls").substr(8, 2), std::string("\x31\x00", 2));
}

TEST_F(ExportCommand, RefusesWithAReasonAndLeavesNothing) {
  Write("ds.csv", "N:integer\n1\n");
  std::string big = "N:integer\n";
  // One record more than the 65535 a file can hold.
  for (int i = 0; i < 65536; ++i)
    big += std::to_string(i) + "\n";
  Write("big.csv", big);
  fs::create_directories(Dir / "folder");
  struct TCase {
    std::string Args;
    int Status;
    std::string Message;
  };
  // Status 2 goes with faults in the options or the type of output, 1 with refusals over the
  // particular output file or the data.
  const TCase cases[] = {
      {"ds.csv", 2, "tabulon: export needs an output file (-o OUT.xls)\n"},
      {"ds.csv -o ds.csv", 1,
       "tabulon: Cannot write ds.csv: it is the dataset file ds.csv itself\n"},
      {"ds.csv -o folder", 1, "tabulon: Cannot write folder: it is a folder\n"},
      {"ds.csv -o .x.xls.tabulon-7-0.xls", 1,
       "tabulon: Cannot write .x.xls.tabulon-7-0.xls: the name has the form of tabulon's partial "
       "files (.NAME.tabulon-PID-N...), which a later run deletes\n"},
      {"ds.csv -o -", 2,
       "tabulon: export cannot write to standard output; give a file (-o OUT.xls)\n"},
      {"ds.csv -o x.XLSX", 2,
       "tabulon: cannot write x.XLSX: export writes a worksheet file (.xls), not .xlsx\n"},
      {"ds.csv -o x.pdf", 2,
       "tabulon: cannot write x.pdf: export writes a worksheet file (.xls), not .pdf\n"},
      {"ds.csv -o x.xls --null zero", 2,
       "tabulon: --null takes none, empty or typecast, got 'zero'\n"},
      {"ds.csv -o x.xls --code-page 70000", 2,
       "tabulon: --code-page needs a number from 0 to 65535, got '70000'\n"},
      {"big.csv -o x.xls", 1,
       "tabulon: big.csv has 65536 records; a worksheet file of this kind holds at most 65535 (its "
       "row numbers are 16 bits); nothing was written\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args);
    std::string err;
    EXPECT_EQ(Export(c.Args, &err), c.Status);
    EXPECT_EQ(err, c.Message);
    EXPECT_FALSE(fs::exists(Dir / "x.xls"));
    EXPECT_FALSE(fs::exists(Dir / "-"));
    EXPECT_FALSE(fs::exists(Dir / "x.XLSX"));
    EXPECT_FALSE(fs::exists(Dir / "x.pdf"));
  }
  // Counting all entries also catches partial files, whose names the checks above do not list.
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(Dir))
    ++files;
  EXPECT_EQ(files, 3); // ds.csv, big.csv, folder
}

// A write that fails names the output the user gave, not the partial file it goes to,
// and leaves neither behind.
TEST_F(ExportCommand, AFailedWriteNamesTheOutput) {
  std::string csv = "N:integer\n";
  for (int i = 0; i < 2000; ++i)
    csv += std::to_string(i) + "\n";
  // The dataset is 8900 bytes itself, so it has to be written before the limit drops.
  Write("ds.csv", csv);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // Each number record takes 19 bytes, so 2000 of them need 38000 and the write fails partway.
  // Only the soft limit is lowered, which lets the process raise it again.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string err;
  // The child inherits the limit. Its status is checked only after the old limit is back.
  const int status = Export("ds.csv -o x.xls", &err);
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "tabulon: Cannot write file \"x.xls\": File too large\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Dir))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"ds.csv"});
}

bool HaveLibreOffice() {
  return std::system("command -v soffice >/dev/null 2>&1") == 0;
}

// Texts the file's code page cannot carry, or longer than a text cell holds, are refused
// with their place and nothing is written; --lossy writes them and says so once.
TEST_F(ExportCommand, TextsThatWouldBeAlteredAreRefused) {
  // Record 2 has letters outside page 1252, and record 3 is one byte over the 246 a cell holds. A
  // plain run stops at record 2; with --lossy both count as altered, but only the first is
  // described.
  Write("ds.csv", "N:integer,NAME\n1,Müller\n2,Łukasz 日本\n3," + std::string(247, 'x') + "\n");
  // The first text has exactly 246 bytes and passes, so the refusal names record 2.
  Write("long.csv", "NAME\n" + std::string(246, 'x') + "\n" + std::string(300, 'y') + "\n");
  struct TCase {
    std::string Args;
    int Status;
    std::string Message;
  };
  const TCase cases[] = {
      {"ds.csv -o x.xls", 1,
       "tabulon: ds.csv, record 2, field NAME: the text holds characters that code page 1252 "
       "cannot carry; nothing was written (--code-page names another page, --lossy writes it "
       "as it fits)\n"},
      {"long.csv -o x.xls", 1,
       "tabulon: long.csv, record 2, field NAME: the text is 300 bytes, more than the 246 a "
       "text cell holds; nothing was written (--code-page names another page, --lossy writes "
       "it as it fits)\n"},
      {"ds.csv -o x.xls --lossy", 0,
       "tabulon: warning: 2 texts were written altered (--lossy); the first: ds.csv, record 2, "
       "field NAME: the text holds characters that code page 1252 cannot carry\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args);
    std::string err;
    EXPECT_EQ(Export(c.Args, &err), c.Status);
    EXPECT_EQ(err, c.Message);
    // The file must exist exactly when the run succeeds. The cases share one output name, so the
    // successful one has to come last.
    EXPECT_EQ(fs::exists(Dir / "x.xls"), c.Status == 0);
  }
}

// What LibreOffice shows of an export made without --code-page: the texts as written, in
// a UTF-8 locale (Western) and in a Cyrillic one (its own page).
TEST_F(ExportCommand, LibreOfficeReadsTheDefaultExportAsWritten) {
  if (!HaveLibreOffice())
    GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  // The Cyrillic locale is made with: localedef -i ru_RU -f CP1251 ru_RU.CP1251
  const bool cyrillic = std::system("locale -a | grep -qix 'ru_RU.cp1251'") == 0;
  Write("western.csv", "N:integer,NAME\n1,Müller\n2,Ærøskøbing «é»\n");
  Write("cyrillic.csv", "N:integer,NAME\n1,Привет\n2,Ёлка\n");
  ASSERT_EQ(Export("western.csv -o western.xls"), 0);
  // Offset 12 skips the 8-byte opening record and the 4-byte header of CODEPAGE. E4 04 is 1252; in
  // the Cyrillic half, E3 04 is 1251.
  EXPECT_EQ(ReadFile(Dir / "western.xls").substr(12, 2), std::string("\xE4\x04", 2));
  std::string files = "western.xls";
  if (cyrillic) {
    ASSERT_EQ(Export("cyrillic.csv -o cyrillic.xls", nullptr, "ru_RU.CP1251"), 0);
    EXPECT_EQ(ReadFile(Dir / "cyrillic.xls").substr(12, 2), std::string("\xE3\x04", 2));
    files += " cyrillic.xls";
  }
  // A profile inside the scratch folder keeps the run apart from the user's own LibreOffice
  // settings and disappears with the folder.
  const std::string command =
      "cd '" + Dir.string() + "' && soffice -env:UserInstallation=file://" + Dir.string() +
      "/profile --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir out " +
      files + " >soffice.log 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(Dir / "soffice.log");
  // No header line is expected, because export writes the records without the field names.
  EXPECT_EQ(ReadFile(Dir / "out" / "western.csv"), "1,Müller\n2,Ærøskøbing «é»\n");
  if (cyrillic)
    EXPECT_EQ(ReadFile(Dir / "out" / "cyrillic.csv"), "1,Привет\n2,Ёлка\n");
  else
    std::printf("the locale ru_RU.CP1251 is not installed: its half is not run\n");
}

} // namespace
