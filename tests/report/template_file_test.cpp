// Opening templates from files: the temporary copy and its name, safe creation in a
// private folder, clean-up after failures, and whole runs over real template files.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "report/report_test_support.h"
#include "support/expect_throw.h"
#include "tabulon/biff/excel_file.h"
#include "tabulon/report/tabulon.h"

namespace tabulon {
namespace {

namespace fs = std::filesystem;
using testing::Fixture;
using testing::ScratchFolder;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The names in a folder, sorted, joined by commas.
std::string Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names)
    out += (out.empty() ? "" : ",") + n;
  return out;
}

class TemplateFile : public ::testing::Test {
protected:
  void SetUp() override {
    T.SetKeepServiceExcelInstanceInMemory(false);
    T.SetTemporaryPath(Temp.Str());
  }
  void TearDown() override {
    T.Reset();
    EXPECT_TRUE(WaitForBackgroundDeletions(6000));
  }
  std::string Cell(int sheet, int row, int col) {
    return T.WorkBookTmpl->Worksheets()->Item(sheet)->Cells()->Item(row, col)->Text();
  }

  ScratchFolder Temp{"tmp"};
  TTabulon T;
};

TEST_F(TemplateFile, MissingTemplateIsNamedAsGiven) {
  const std::string fifo = Temp.File("fifo.xlsx");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {"no/such/template.xlsx", "Template no/such/template.xlsx not found!"},
      {Temp.Str(), "Template " + Temp.Str() + " is a folder"},
      // Opening a FIFO for reading would wait for a writer for ever.
      {fifo, "Template " + fifo + " is not a regular file"},
  };
  for (const auto& [name, message] : cases) {
    T.SetFilename(name);
    EXPECT_THROW_MSG(T.OpenTemplate(), Error, message);
    EXPECT_TRUE(TTabulon::IsReallyEmpty(T.Excel));
  }
  ::unlink(fifo.c_str());
}

// A temporary folder that cannot take the copy reports the copy failure itself, and
// leaves no partial copy.
TEST_F(TemplateFile, FailedCopyIsReportedAsItself) {
  T.SetFilename(Fixture("tags.xlsx"));
  // Files beyond 4 KB cannot be written, as in a full folder.
  const auto openWithFullFolder = [this]() {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 4096;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      T.OpenTemplate();
    } catch (const Error& e) {
      std::fprintf(stderr, "%s; left: [%s]\n", e.what(), Listing(Temp.Path()).c_str());
      std::exit(3);
    }
    std::exit(0);
  };
  EXPECT_EXIT(openWithFullFolder(), ::testing::ExitedWithCode(3),
              "cannot copy the template into .*: File too large; left: \\[\\]");
}

// Reports made one after another: the copy of each is deleted in the background, and the
// run's folder goes with its last copy, also while the next report makes its own.
TEST_F(TemplateFile, ReportsOneAfterAnotherWhileCopiesGo) {
  T.SetFilename(Fixture("tags.xlsx"));
  for (int i = 0; i < 40; ++i) {
    T.OpenTemplate();
    ASSERT_FALSE(TTabulon::IsReallyEmpty(T.WorkBookTmpl)) << "report " << i;
    T.Reset();
  }
}

TEST_F(TemplateFile, FailedOpenLeavesNoTemporaryFile) {
  T.SetFilename(Fixture("not_a_workbook.xlsx"));
  try {
    T.OpenTemplate();
    ADD_FAILURE() << "a text file opened as a workbook";
  } catch (const Error& e) {
    // The message names the template, not its temporary copy.
    EXPECT_EQ(std::string(e.what()).rfind(Fixture("not_a_workbook.xlsx") + ": ", 0), 0u)
        << e.what();
  }
  EXPECT_TRUE(WaitForBackgroundDeletions(6000));
  EXPECT_EQ(Listing(Temp.Path()), "");
  T.Reset();
  EXPECT_TRUE(TTabulon::IsReallyEmpty(T.Excel));
}

TEST_F(TemplateFile, UnusableTemporaryFolderIsAClearError) {
  const std::string file = Temp.File("plain-file");
  WriteFile(file, "x");
  T.SetTemporaryPath(file);
  T.SetFilename(Fixture("tags.xlsx"));
  EXPECT_THROW_MSG(T.OpenTemplate(), Error,
                   "Temporary folder " + file + "/ cannot be used: Not a directory");
  EXPECT_EQ(ReadFile(file), "x");
}

TEST_F(TemplateFile, SharedFolderGetsAPrivateSubfolder) {
  const fs::path shared = Temp.Path() / "shared";
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  T.SetTemporaryPath(shared.string());
  T.SetTickSource([] { return 7; });
  T.SetRandomSource([] { return 8u; });
  const std::string sub = (shared / ("tabulon-" + std::to_string(::geteuid()))).string();
  EXPECT_EQ(T.GetTmpFileName(), sub + "/tabul_78.xls");
  struct stat st {};
  ASSERT_EQ(::lstat(sub.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link planted where the subfolder goes is refused, not followed.
  fs::remove(sub);
  fs::create_directory_symlink(Temp.Path(), sub);
  EXPECT_THROW_MSG(T.GetTmpFileName(), Error,
                   "Temporary folder " + sub + "/ cannot be used: it is a symbolic link");
}

TEST_F(TemplateFile, CopyNameSkipsWhatIsAlreadyThereWithoutTouchingIt) {
  // The copies go to this process's own folder inside the temporary folder.
  const std::string run = Temp.File("tabulon-run-" + std::to_string(::getpid()));
  fs::create_directory(run);
  fs::permissions(run, fs::perms::owner_all);
  const std::string outside = Temp.File("outside-target");
  WriteFile(outside, "not to be overwritten");
  WriteFile(run + "/WorkBook.xlsx", "someone else's file");
  fs::create_symlink(outside, run + "/WorkBook1.xlsx");
  T.SetFilename(Fixture("tags.xlsx"));
  T.OpenTemplate();
  EXPECT_EQ(T.WorkBookTmpl->Name(), "WorkBook2");
  EXPECT_EQ(ReadFile(run + "/WorkBook.xlsx"), "someone else's file");
  EXPECT_EQ(ReadFile(outside), "not to be overwritten");
  EXPECT_TRUE(WaitForBackgroundDeletions(6000));
  EXPECT_FALSE(fs::exists(run + "/WorkBook2.xlsx")) << "the copy is deleted once opened";
}

// A run killed while it held a copy left its run folder; the next open removes it once
// that process is gone, and leaves a living process's folder alone.
TEST_F(TemplateFile, CopiesOfEndedRunsAreRemovedAtTheNextOpen) {
  const pid_t gone = ::fork();
  if (gone == 0)
    ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string dead = Temp.File("tabulon-run-" + std::to_string(gone));
  const std::string alive = Temp.File("tabulon-run-1");
  for (const std::string& folder : {dead, alive}) {
    fs::create_directory(folder);
    WriteFile(folder + "/WorkBook.xlsx", "copy");
  }
  T.SetFilename(Fixture("tags.xlsx"));
  T.OpenTemplate();
  T.Reset();
  EXPECT_TRUE(WaitForBackgroundDeletions(6000));
  EXPECT_EQ(Listing(Temp.Path()), "tabulon-run-1");
  fs::remove_all(alive);
}

TEST_F(TemplateFile, OnlyTheBareOutputNameCounts) {
  T.OutputFileBaseName = "/some/folder/Quarterly.xls";
  T.SetFilename(Fixture("tags.xlsx"));
  T.SetTemplateFormatUpgrade(true); // already an Open XML workbook: no conversion
  T.OpenTemplate();
  EXPECT_EQ(T.WorkBookTmpl->Name(), "Quarterly");
  EXPECT_EQ(T.WorkBookTmpl->FileFormat(), 51);
  EXPECT_EQ(T.SheetTmpl->Index(), 1);
  EXPECT_FALSE(T.Excel->Visible());
  EXPECT_TRUE(WaitForBackgroundDeletions(6000));
  EXPECT_EQ(Listing(Temp.Path()), "");
}

// What the run puts in the cells and which pool boxes it removes is the golden case
// tests/cases/custom_tags; here, what the dump does not show.
TEST_F(TemplateFile, ParseLeavesTheWorkbookSavedOnItsFirstSheet) {
  T.SetFilename(Fixture("tags.xlsx"));
  T.CustTagValues() = StringList{"NAME=Smith", "ADDRESS=Main St 1\r\nSpringfield", "AMOUNT=12.50"};
  T.Parse();
  EXPECT_TRUE(T.WorkBookTmpl->Saved());
  EXPECT_EQ(T.SheetTmpl->Index(), 1);
}

TEST_F(TemplateFile, TemplateLimitsAreSettingsNamedInTheirErrors) {
  T.SetFilename(Fixture("tags.xlsx"));
  const std::string size = std::to_string(fs::file_size(Fixture("tags.xlsx")) - 1);
  T.SetMaxTemplateSize(fs::file_size(Fixture("tags.xlsx")) - 1);
  EXPECT_THROW_MSG(T.OpenTemplate(), automation::Error,
                   Fixture("tags.xlsx") + ": file size exceeds the limit of " + size +
                       " bytes (raise it with MaxTemplateSize)");
  T.SetMaxTemplateSize(0);
  T.SetMaxTemplateEntries(2);
  EXPECT_THROW_MSG(T.OpenTemplate(), automation::Error,
                   Fixture("tags.xlsx") +
                       ": entry count exceeds the limit of 2 (raise it with MaxTemplateEntries)");
  // Above the defaults, and only for the template: what the run opens later has the
  // application's own limits again.
  T.SetMaxTemplateSize(8ull << 30);
  T.SetMaxTemplateEntries(100000);
  T.OpenTemplate();
  EXPECT_EQ(Cell(1, 1, 1), "Dear <#NAME>,");
}

TEST_F(TemplateFile, PivotPassDropsTheTableTagItem) {
  T.SetFilename(Fixture("pivot.xlsx"));
  T.CustTagValues() = StringList{"NAME=Smith"};
  T.Parse();
  EXPECT_EQ(Cell(2, 1, 1), "Totals for Smith");
  const automation::PivotTablesPtr tables = T.WorkBookTmpl->Worksheets()->Item(2)->PivotTables();
  ASSERT_EQ(tables->Count(), 1);
  const automation::PivotItemsPtr items = tables->Item(1)->PivotFields()->Item(1)->PivotItems();
  std::string names;
  for (int i = 1; i <= items->Count(); ++i)
    names += items->Item(i)->Name() + ";";
  EXPECT_EQ(names.find("<#TABLE:orders>"), std::string::npos) << names;
  EXPECT_NE(names.find("Berlin"), std::string::npos) << names;
}

// A template of the old binary format becomes a macro-enabled Open XML workbook when
// TemplateFormatUpgrade asks, is filled as any other, and the converted copy goes.
TEST_F(TemplateFile, TemplateFormatUpgradeConvertsABinaryTemplate) {
  const std::string xls = Temp.File("letter.xls");
  {
    TExcelFile file(1252);
    file.OpenFile(xls);
    file.WriteString(1, 1, "Dear <#NAME>,");
    file.WriteFloat(2, 1, 42);
    file.CloseFile();
  }
  for (const bool upgrade : {false, true}) {
    T.SetFilename(xls);
    T.SetTemplateFormatUpgrade(upgrade);
    T.CustTagValues() = StringList{"NAME=Smith"};
    T.Parse();
    EXPECT_EQ(T.WorkBookTmpl->FileFormat(), upgrade ? 52 : 56) << upgrade;
    EXPECT_EQ(Cell(1, 1, 1), "Dear Smith,") << upgrade;
    EXPECT_EQ(Cell(1, 2, 1), "42") << upgrade;
    T.Reset();
    EXPECT_TRUE(WaitForBackgroundDeletions(6000));
    EXPECT_EQ(Listing(Temp.Path()), "letter.xls") << upgrade;
  }
}

// Preview fills the template, hands the workbook to the viewer and ends closed.
TEST_F(TemplateFile, PreviewShowsTheFilledWorkbook) {
  const std::string record = Temp.File("viewer-record");
  const std::string viewer = Temp.File("viewer.sh");
  WriteFile(viewer, "#!/bin/sh\necho \"$1\" >> '" + record + "'\ncp \"$1\" '" +
                        Temp.File("seen.xlsx") + "'\n");
  ::chmod(viewer.c_str(), 0700);
  testing::ScopedEnv env("TABULON_VIEWER", viewer.c_str());
  const std::string shownDir = Temp.File("shown");
  fs::create_directory(shownDir);
  testing::ScopedEnv tmp("TMPDIR", shownDir.c_str());

  T.SetFilename(Fixture("tags.xlsx"));
  T.OutputFileBaseName = "Letter.xlsx";
  T.CustTagValues() = StringList{"NAME=Smith"};
  T.Preview();
  EXPECT_FALSE(T.Excel_Visible());
  EXPECT_TRUE(TTabulon::IsReallyEmpty(T.WorkBookTmpl));
  const std::string shown = ReadFile(record);
  EXPECT_NE(shown.find("/Letter.xlsx\n"), std::string::npos) << shown;
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
  // What the viewer got is the filled report.
  TTabulon reader;
  reader.SetKeepServiceExcelInstanceInMemory(false);
  reader.SetTemporaryPath(Temp.Str());
  reader.SetFilename(Temp.File("seen.xlsx"));
  reader.OpenTemplate();
  EXPECT_EQ(reader.WorkBookTmpl->Worksheets()->Item(1)->Cells()->Item(1, 1)->Text(), "Dear Smith,");
  reader.Reset();
}

TEST_F(TemplateFile, ShownInstanceBelongsToTheUser) {
  const std::string record = Temp.File("viewer-record");
  const std::string viewer = Temp.File("viewer.sh");
  WriteFile(viewer, "#!/bin/sh\necho \"$1\" >> '" + record + "'\n");
  ::chmod(viewer.c_str(), 0700);
  testing::ScopedEnv env("TABULON_VIEWER", viewer.c_str());
  // The shown file goes to the scratch folder, not to the system's temporary folder.
  const std::string shownDir = Temp.File("shown");
  fs::create_directory(shownDir);
  testing::ScopedEnv tmp("TMPDIR", shownDir.c_str());

  T.SetFilename(Fixture("tags.xlsx"));
  T.Parse();
  const automation::ApplicationPtr app = T.Excel;
  T.ShowExcel();
  EXPECT_TRUE(T.Excel_Visible());
  T.CloseExcel();
  EXPECT_TRUE(TTabulon::IsReallyEmpty(T.Excel));
  EXPECT_TRUE(app->Visible());
  EXPECT_EQ(app->Workbooks()->Count(), 1) << "a shown workbook is left open";
  T.Reset();
  EXPECT_FALSE(T.Excel_Visible());
  app->Quit();
}

} // namespace
} // namespace tabulon
