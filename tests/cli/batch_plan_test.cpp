// Planning a batch: the parameters file read as written, output names made from the
// pattern, and every fault found before a report runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "batch_plan.h"

namespace tabulon::cli {
namespace {

namespace fs = std::filesystem;

class BatchPlanTest : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("tabulon-batch-plan-" + std::to_string(::getpid()));
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }
  std::string Write(const std::string& name, const std::string& text) {
    const fs::path path = Dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::string Error(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }
  fs::path Dir;
};

TEST_F(BatchPlanTest, CsvCellsAreKeptAsWritten) {
  const std::string path = Write("p.csv", "\xEF\xBB\xBFNAME,NOTE\r\n"
                                          " Smith ,\"a, \"\"quoted\"\"\nline\"\r\n"
                                          "007,\n");
  const auto rows = ReadCsvRows(path);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"NAME", "NOTE"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{" Smith ", "a, \"quoted\"\nline"}));
  EXPECT_EQ(rows[2][0], "007");
}

TEST_F(BatchPlanTest, CsvFaultsNameTheirPlace) {
  struct Case {
    std::string Text;
    std::string Message;
  } cases[] = {
      {"NAME\n\"open\n", "p.csv: line 3, column 1: "},
      {"NAME\nok\n\xff\n", "p.csv: line 3, column 1: invalid UTF-8"},
      {"NAME,\nx,y\n", "p.csv: line 1, column 2: an empty column name"},
      {"NAME,name\nx,y\n", "p.csv: line 1: the column name is given twice"},
      {"NAME\nx,y\n", "p.csv: data row 1: 2 cells, the header has 1"},
      {"", "p.csv: no header row"},
  };
  for (const Case& c : cases) {
    const std::string path = Write("p.csv", c.Text);
    const std::string message = Error([&] { ReadCsvRows(path); });
    EXPECT_NE(message.find(c.Message), std::string::npos) << c.Text << " gave: " << message;
  }
  EXPECT_NE(Error([&] { ReadCsvRows(Dir.string()); }).find("is a folder"), std::string::npos);
}

TEST_F(BatchPlanTest, PatternsTakeTheRowsValues) {
  BatchRow row{7, {{"Name", "Smith & Co"}, {"MONTH", "2026-12"}}, {}};
  struct Case {
    std::string Pattern;
    std::string Expected;
  } cases[] = {
      {"out/{NAME}.xlsx", "out/Smith & Co.xlsx"},
      {"out/{month}/{name}-{#}.xlsx", "out/2026-12/Smith & Co-7.xlsx"},
      {"{{literal}}-{#}.xlsx", "{literal}-7.xlsx"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExpandOutputPattern(c.Pattern, row), c.Expected);

  struct Bad {
    std::string Value;
    std::string Why;
  } bad[] = {{"../x", "holds a folder separator"},
             {"a\\b", "holds a folder separator"},
             {"..", "is '..'"},
             {"", "is empty"},
             {"a\tb", "holds a control character"}};
  for (const Bad& b : bad) {
    BatchRow r{3, {{"NAME", b.Value}}, {}};
    EXPECT_EQ(Error([&] { ExpandOutputPattern("out/{NAME}.xlsx", r); }),
              "row 3: the value of NAME " + b.Why +
                  ", so the output name would not stay in the output folder");
  }
  EXPECT_EQ(Error([&] { ExpandOutputPattern("out/{CITY}.xlsx", row); }),
            "the output pattern names {CITY}, which is no column of the parameters");
  EXPECT_EQ(Error([&] { ExpandOutputPattern("out/{NAME.xlsx", row); }),
            "the output pattern out/{NAME.xlsx has a '{' without its '}'");
}

TEST_F(BatchPlanTest, PlanKeepsTheRowsAskedForAndRefusesClashes) {
  const std::string tmpl = Write("t.xlsx", "not read here");
  const std::string params = Write("p.csv", "NAME\na\nb\nc\nd\n");
  const BatchPlan plan = MakeBatchPlan(params, (Dir / "{NAME}.xlsx").string(), tmpl, "", 2, 3);
  ASSERT_EQ(plan.Rows.size(), 2u);
  EXPECT_EQ(plan.Rows[0].Number, 2);
  EXPECT_EQ(plan.Rows[1].Output, (Dir / "c.xlsx").string());

  const std::string twice = Write("twice.csv", "NAME,N\na,1\nb,2\na,3\n");
  EXPECT_EQ(Error([&] { MakeBatchPlan(twice, "out/{NAME}.xlsx", tmpl, "", 1, 0); }),
            "rows 1 and 3 would both write out/a.xlsx");
  const std::string self = Write("self.csv", "NAME\nt\n");
  EXPECT_EQ(Error([&] { MakeBatchPlan(self, (Dir / "{NAME}.xlsx").string(), tmpl, "", 1, 0); }),
            "row 1: the output " + (Dir / "t.xlsx").string() + " is the template");
}

} // namespace
} // namespace tabulon::cli
