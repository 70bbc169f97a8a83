// Conversions through LibreOffice: several files in one run, and the ways a run fails
// (no program, a program that hangs, one that reports an error) each giving one clear
// error, bounded in time, with no output left.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "tabulon/util/office_convert.h"

namespace tabulon {
namespace {

namespace fs = std::filesystem;

class OfficeConvertTest : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() /
          ("tabulon-office-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(Dir / "out");
  }
  void TearDown() override {
    ::unsetenv("TABULON_SOFFICE");
    fs::remove_all(Dir);
  }
  // A stand-in office program, for the failures a real one cannot be made to show.
  void FakeOffice(const std::string& body) {
    const fs::path script = Dir / "fake-soffice";
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("TABULON_SOFFICE", script.c_str(), 1);
  }
  std::string ErrorOf(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    try {
      ConvertWithOffice({Dir / "a.xlsx"}, OfficeFormat::Pdf, Dir / "out", timeout);
    } catch (const OfficeError& e) {
      return e.what();
    }
    return "no error";
  }
  fs::path Dir;
};

TEST_F(OfficeConvertTest, ExtensionsNameTheirFormats) {
  OfficeFormat f{};
  EXPECT_TRUE(OfficeFormatOf(".PDF", f) && f == OfficeFormat::Pdf);
  EXPECT_TRUE(OfficeFormatOf("ods", f) && f == OfficeFormat::Ods);
  EXPECT_TRUE(OfficeFormatOf("xls", f) && f == OfficeFormat::Xls);
  EXPECT_TRUE(OfficeFormatOf("xlsx", f) && f == OfficeFormat::Xlsx);
  EXPECT_FALSE(OfficeFormatOf("csv", f));
  EXPECT_FALSE(OfficeFormatOf("", f));
}

TEST_F(OfficeConvertTest, ManyFilesGoThroughOneRun) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  const fs::path fixture = fs::path(TABULON_SOURCE_DIR) / "tests/fixtures/report/tags.xlsx";
  std::vector<fs::path> inputs;
  for (const char* name : {"one.xlsx", "two.xlsx", "three.xlsx"}) {
    fs::copy_file(fixture, Dir / name);
    inputs.push_back(Dir / name);
  }
  const auto outputs =
      ConvertWithOffice(inputs, OfficeFormat::Pdf, Dir / "out", std::chrono::seconds(180));
  ASSERT_EQ(outputs.size(), 3u);
  for (const fs::path& o : outputs) {
    std::ifstream in(o, std::ios::binary);
    std::string head(5, '\0');
    in.read(head.data(), 5);
    EXPECT_EQ(head, "%PDF-") << o;
  }
  EXPECT_EQ(outputs[1], Dir / "out" / "two.pdf");
}

TEST_F(OfficeConvertTest, FailuresAreClearAndLeaveNothing) {
  std::ofstream(Dir / "a.xlsx") << "x";
  ::setenv("TABULON_SOFFICE", (Dir / "no-such-program").c_str(), 1);
  EXPECT_NE(ErrorOf().find("Cannot start " + (Dir / "no-such-program").string()),
            std::string::npos);

  FakeOffice("echo 'Error: source file could not be loaded' >&2; exit 1");
  EXPECT_EQ(ErrorOf(), "LibreOffice failed to convert to pdf (exit status 1): Error: source file "
                       "could not be loaded");

  // Exits 0 without writing the file, as LibreOffice does for a file it cannot read.
  FakeOffice("echo 'convert failed'; exit 0");
  EXPECT_EQ(ErrorOf(), "LibreOffice could not convert " + (Dir / "a.xlsx").string() +
                           " to pdf: convert failed");

  // Hangs, with a child of its own: both are stopped at the timeout.
  FakeOffice("touch \"$(dirname \"$0\")/out/a.pdf\"; sleep 60 & sleep 60");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf(std::chrono::seconds(1)),
            "LibreOffice did not finish converting to pdf within 1 s and was stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(fs::exists(Dir / "out" / "a.pdf"));
}

} // namespace
} // namespace tabulon
