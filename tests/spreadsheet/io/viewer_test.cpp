// Showing and printing: the viewer and the print tools get the written file as an
// argument of its own, and printing without the tools says which are missing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "spreadsheet/io/io_error.h"
#include "spreadsheet/io/io_test_util.h"
#include "spreadsheet/io/workbook_io.h"
#include "support/expect_throw.h"

namespace tabulon::spreadsheet::io {
namespace {

using test::TempDir;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
  // The old value is copied into FOld before setenv runs, because setenv may invalidate the
  // pointer getenv returned.
  ScopedEnv(const char* name, const std::string& value) : FName(name) {
    const char* old = std::getenv(name);
    // An unset variable and an empty one both leave FOld empty. FHad tells them apart, so the
    // destructor unsets the first and sets the second back to "".
    FHad = old != nullptr;
    FOld = old ? old : "";
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (FHad) {
      ::setenv(FName, FOld.c_str(), 1);
    } else {
      ::unsetenv(FName);
    }
  }

private:
  // Only the pointer is kept, so the name must outlive the guard; the tests pass string literals.
  const char* FName;
  std::string FOld;
  bool FHad;
};

// A program that appends its arguments, one per line, to a log file.
void WriteRecorder(const std::string& path, const std::string& log, const std::string& extra = "") {
  // Each run ends with a "---" line, so the log shows where one call stops, and an argument with
  // spaces stays on one line. The log path sits in single quotes and must not contain one. The
  // extra text runs after the logging, with the script's arguments still in place.
  test::WriteFileBytes(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log +
                                 "'; done\necho --- >> '" + log + "'\n" + extra);
  ::chmod(path.c_str(), 0755);
}

TEST(IoViewerTest, VisibleWritesAFileNamedAfterTheWorkbookAndOpensIt) {
  TempDir dir;
  ScopedEnv tmp("TMPDIR", dir.File("tmp"));
  std::filesystem::create_directory(dir.File("tmp"));
  WriteRecorder(dir.File("viewer"), dir.File("log"));
  ScopedEnv viewer("TABULON_VIEWER", dir.File("viewer") + " --new-window");

  auto book = NewBlankWorkbook("Report; rm -rf x");
  book->Sheet(0).SetText({1, 1}, "shown");
  std::string first = ShowWorkbook(*book);
  std::string second = ShowWorkbook(*book);
  std::string folder = dir.File("tmp") + "/tabulon-" + std::to_string(::getuid());
  // Each copy in a folder named after its viewer's process.
  for (const std::string& shown : {first, second}) {
    EXPECT_EQ(shown.rfind(folder + "/view-", 0), 0u) << shown;
    EXPECT_EQ(std::filesystem::path(shown).filename(), "Report; rm -rf x.xlsx");
  }
  EXPECT_NE(first, second);
  EXPECT_EQ(test::ReadFileBytes(dir.File("log")),
            "--new-window\n" + first + "\n---\n--new-window\n" + second + "\n---\n");
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The first viewer has ended: the second showing removed its copy.
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_EQ(OpenWorkbook(second)->Sheet(0).TextOf(*OpenWorkbook(second)->Sheet(0).FindCell({1, 1})),
            "shown");
  EXPECT_EQ(book->Path(), ""); // showing does not save
}

// A copy whose viewer has ended, or that is a day old, is removed when the next copy is
// shown; one whose viewer runs stays, and so do files that are not shown copies.
TEST(IoViewerTest, CopiesOfEndedViewersAreRemovedAtTheNextShowing) {
  TempDir dir;
  ScopedEnv tmp("TMPDIR", dir.File("tmp"));
  std::filesystem::create_directory(dir.File("tmp"));
  WriteRecorder(dir.File("viewer"), dir.File("log"));
  ScopedEnv viewer("TABULON_VIEWER", dir.File("viewer"));
  auto book = NewBlankWorkbook("Report");
  const std::filesystem::path first = ShowWorkbook(*book);
  const std::filesystem::path folder = first.parent_path().parent_path();
  // A running process of the number: this test's parent.
  const std::filesystem::path running = folder / ("view-" + std::to_string(::getppid()));
  const std::filesystem::path old = folder / ("view-" + std::to_string(::getppid()) + "0");
  std::filesystem::create_directory(running);
  std::filesystem::create_directory(old);
  test::WriteFileBytes((folder / "other.xlsx").string(), "x");
  std::filesystem::last_write_time(old, std::filesystem::file_time_type::clock::now() -
                                            std::chrono::hours(25));
  const std::filesystem::path second = ShowWorkbook(*book);
  EXPECT_FALSE(std::filesystem::exists(first.parent_path())) << "its viewer has ended";
  EXPECT_TRUE(std::filesystem::exists(second));
  EXPECT_TRUE(std::filesystem::exists(running));
  EXPECT_TRUE(std::filesystem::exists(folder / "other.xlsx"));
  // A process of the old folder's number runs or not: a day old, it goes either way.
  EXPECT_FALSE(std::filesystem::exists(old));
}

// A viewer that cannot start leaves no copy behind, and the message says what to do.
TEST(IoViewerTest, ViewerFailuresAreReported) {
  TempDir dir;
  ScopedEnv tmp("TMPDIR", dir.File("tmp"));
  std::filesystem::create_directory(dir.File("tmp"));
  auto book = NewBlankWorkbook("Book1");
  // Turns the outcome into text, so a call that does not throw fails the comparison with "(no
  // error)". An exception other than FileError leaves the lambda and fails the test by itself.
  auto message = [&] {
    try {
      ShowWorkbook(*book);
    } catch (const FileError& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  {
    ScopedEnv viewer("TABULON_VIEWER", dir.File("no-such-viewer"));
    EXPECT_EQ(message(), "no viewer could be started: \"" + dir.File("no-such-viewer") +
                             "\" (from TABULON_VIEWER) cannot be run");
  }
  {
    // An empty TABULON_VIEWER counts as not set, so the search goes on to xdg-open. PATH names a
    // folder that was never created, which hides an installed xdg-open.
    ScopedEnv viewer("TABULON_VIEWER", "");
    ScopedEnv path("PATH", dir.File("empty-bin"));
    EXPECT_EQ(message(), "no viewer could be started: set TABULON_VIEWER or install xdg-open");
  }
  {
    // This program does start and then exits with 1, so the message gives the exit status rather
    // than a failure to run.
    ScopedEnv viewer("TABULON_VIEWER", "/bin/false");
    EXPECT_EQ(message(), "the viewer \"/bin/false\" failed with exit status 1");
  }
  std::error_code ec;
  // The per-user folder itself may stay behind. Only what lies inside it counts as a left copy.
  for (const auto& e : std::filesystem::directory_iterator(dir.File("tmp"), ec)) {
    for (const auto& f : std::filesystem::recursive_directory_iterator(e.path()))
      ADD_FAILURE() << "left behind: " << f.path();
  }
}

TEST(IoViewerTest, PrintOutNamesWhatIsMissing) {
  TempDir dir;
  // The empty folder becomes the whole PATH, so soffice, lp and lpr are not found even on a
  // machine that has them.
  std::filesystem::create_directory(dir.File("bin"));
  ScopedEnv tmp("TMPDIR", dir.Path().string());
  ScopedEnv path("PATH", dir.File("bin"));
  auto book = NewBlankWorkbook("Book1");
  auto message = [&] {
    try {
      PrintWorkbook(*book, 1, "");
    } catch (const FileError& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  EXPECT_EQ(message(), "PrintOut: printing needs LibreOffice and the system's print command; "
                       "LibreOffice (soffice) and a print command (lp or lpr) are not installed");
  // One print command is enough: with lpr present the message drops the whole lp or lpr part and
  // names only soffice.
  WriteRecorder(dir.File("bin/lpr"), dir.File("log"));
  EXPECT_EQ(message(), "PrintOut: printing needs LibreOffice and the system's print command; "
                       "LibreOffice (soffice) is not installed");
}

TEST(IoViewerTest, PrintOutConvertsAndPrints) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("bin"));
  ScopedEnv tmp("TMPDIR", dir.Path().string());
  std::string log = dir.File("log");
  // The stand-in for LibreOffice writes the PDF where it was asked to.
  WriteRecorder(dir.File("bin/soffice"), log,
                "for last; do :; done\nout=\"${last%.*}.pdf\"\necho pdf > \"$out\"\n");
  WriteRecorder(dir.File("bin/lp"), log);
  // The recorders' folder comes first, so they win over an installed soffice or lp, while the
  // system folders still supply ordinary commands.
  ScopedEnv path("PATH", dir.File("bin") + ":/usr/bin:/bin");
  auto book = NewBlankWorkbook("Sales");
  PrintWorkbook(*book, 3, "Office Printer");
  std::string text = test::ReadFileBytes(log);
  // The conversion runs before the printing, so the first line of the log is soffice's first
  // argument. It must give soffice a profile of its own.
  std::string job = text.substr(0, text.find('\n'));
  EXPECT_EQ(job.rfind("-env:UserInstallation=file://", 0), 0u) << text;
  EXPECT_NE(text.find("--headless\n--convert-to\npdf\n--outdir\n"), std::string::npos) << text;
  // The match runs across the "---" between the two calls: soffice ends with the workbook, then lp
  // starts with 3 copies and the printer name as one argument.
  EXPECT_NE(text.find("/Sales.xlsx\n---\n-n\n3\n-d\nOffice Printer\n"), std::string::npos) << text;
  // The last argument of lp is the PDF that the soffice script wrote beside its input by changing
  // the extension of Sales.xlsx.
  EXPECT_NE(text.find("/Sales.pdf\n---\n"), std::string::npos) << text;
}

} // namespace
} // namespace tabulon::spreadsheet::io
