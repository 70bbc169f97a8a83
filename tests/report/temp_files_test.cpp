// Background deletion of temporary files: retries, the time limit, failures kept to the
// thread, and a process that ends while deletions still run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "report/report_test_support.h"
#include "tabulon/report/temp_files.h"

namespace tabulon {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

TEST(BackgroundDeletion, DeletesTheFileAndEnds) {
  const ScratchFolder folder("delete");
  const std::string file = folder.File("tabul_1.xlsx");
  std::ofstream(file) << "x";
  DeleteFileThreaded(file);
  EXPECT_TRUE(WaitForBackgroundDeletions(3000));
  EXPECT_FALSE(fs::exists(file));
  DeleteFileThreaded(folder.File("never-existed")); // nothing to report
  EXPECT_TRUE(WaitForBackgroundDeletions(3000));
}

TEST(BackgroundDeletion, GivesUpAfterItsWaitAndLeavesTheFile) {
  const ScratchFolder folder("giveup");
  // A folder with something in it cannot be deleted as a file: every try fails.
  const fs::path stubborn = folder.Path() / "stubborn";
  fs::create_directory(stubborn);
  std::ofstream((stubborn / "inside").string()) << "x";
  const auto start = std::chrono::steady_clock::now();
  TDelThread::Start(std::make_unique<TDelThread>(stubborn.string(), 350));
  EXPECT_TRUE(WaitForBackgroundDeletions(3000));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  EXPECT_GE(ms, 300);
  EXPECT_TRUE(fs::exists(stubborn / "inside"));
}

class ThrowingDelThread : public TDelThread {
public:
  using TDelThread::TDelThread;

protected:
  void Execute() override { throw std::runtime_error("disk on fire"); }
};

TEST(BackgroundDeletion, AFailureStaysInsideTheThread) {
  TDelThread::Start(std::make_unique<ThrowingDelThread>("/nowhere", 100));
  EXPECT_TRUE(WaitForBackgroundDeletions(3000));
}

TEST(BackgroundDeletionDeathTest, ProcessEndsPromptlyWhileDeletionsRun) {
  const ScratchFolder folder("atexit");
  const fs::path stubborn = folder.Path() / "stubborn";
  fs::create_directory(stubborn);
  std::ofstream((stubborn / "inside").string()) << "x";
  // A deletion that would go on for a minute must not hold the exit up: the process
  // ends within a second (the death test's own start included).
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        TDelThread::Start(std::make_unique<TDelThread>(stubborn.string(), 60000));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

} // namespace
} // namespace tabulon
