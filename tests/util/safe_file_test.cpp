// Writing a file whole or not at all, and copying between descriptors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/expect_throw.h"
#include "tabulon/util/safe_file.h"

namespace tabulon {
namespace {

namespace fs = std::filesystem;

// Runs WriteFileSafely and CopyFileData on real files, with a fresh temporary directory for each
// test. SetUp creates the directory and TearDown deletes it with its contents. Tests read back a
// file's bytes with Read and list the directory with Names, so a leftover partial file shows up as
// an extra name.
class SafeFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so this must be a writable array, not a
    // pointer to a literal.
    char templ[] = "/tmp/tabulon-safe-file-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    Dir = templ;
  }
  void TearDown() override { fs::remove_all(Dir); }
  std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Dir))
      names.push_back(entry.path().filename().string());
    // The iteration order of a directory is unspecified; sorting makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path Dir;
};

TEST_F(SafeFileTest, ReplacesTheFileWholeAndLeavesNoPartial) {
  const fs::path out = Dir / "r.xlsx";
  std::ofstream(out) << "old";
  WriteFileSafely(out.string(), [](int fd) { ASSERT_EQ(::write(fd, "new", 3), 3); });
  EXPECT_EQ(Read(out), "new");
  EXPECT_EQ(Names(), std::vector<std::string>{"r.xlsx"});
}

TEST_F(SafeFileTest, AFailedWriteKeepsTheOldFileAndItsError) {
  const fs::path out = Dir / "r.xlsx";
  std::ofstream(out) << "old";
  EXPECT_THROW_MSG(WriteFileSafely(out.string(),
                                   [](int fd) {
                                     // Two bytes are written before the throw, so "old" surviving
                                     // shows that partial output never replaces the target.
                                     ASSERT_EQ(::write(fd, "ne", 2), 2);
                                     throw std::runtime_error("the writer gave up");
                                   }),
                   std::runtime_error, "the writer gave up");
  EXPECT_EQ(Read(out), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"r.xlsx"});
}

TEST_F(SafeFileTest, AFolderThatIsMissingNamesTheFile) {
  const std::string out = (Dir / "none" / "r.xlsx").string();
  try {
    WriteFileSafely(out, [](int) {});
    FAIL() << "no error";
  } catch (const FileWriteError& e) {
    EXPECT_EQ(std::string(e.what()), out + ": cannot be written: No such file or directory");
    // Stops the test here on null, since the next lines dereference the pointer.
    ASSERT_NE(e.Fields(), nullptr);
    EXPECT_EQ(e.Fields()->Path, out);
    EXPECT_EQ(e.Fields()->Detail, "cannot be written: No such file or directory");
  }
}

TEST_F(SafeFileTest, CopyTakesEverythingAndNamesTheSideThatFailed) {
  const std::string data(200000, 'x');
  std::ofstream(Dir / "in") << data;
  const int in = ::open((Dir / "in").c_str(), O_RDONLY);
  const int out = ::open((Dir / "out").c_str(), O_WRONLY | O_CREAT, 0600);
  int error = 0;
  EXPECT_EQ(CopyFileData(in, out, error), CopyFailure::None);
  ::close(out);
  EXPECT_EQ(Read(Dir / "out"), data);
  ::lseek(in, 0, SEEK_SET);
  // The input was rewound first; left at its end, it would give the copy nothing to write and no
  // write error.
  const int readOnly = ::open((Dir / "out").c_str(), O_RDONLY);
  EXPECT_EQ(CopyFileData(in, readOnly, error), CopyFailure::Write);
  EXPECT_EQ(error, EBADF);
  const int writeOnly = ::open((Dir / "out").c_str(), O_WRONLY);
  // Clears the EBADF left by the previous call, so the check below proves that this call sets it.
  error = 0;
  EXPECT_EQ(CopyFileData(writeOnly, readOnly, error), CopyFailure::Read);
  EXPECT_EQ(error, EBADF);
  ::close(writeOnly);
  ::close(readOnly);
  ::close(in);
}

} // namespace
} // namespace tabulon
