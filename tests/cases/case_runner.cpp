// Runs one golden case: makes the template (from the case's template.py, or takes its
// template.xlsx), fills it through TTabulon with the case's values and datasets, dumps the
// report through the object model and compares the dump with expected.txt. With
// TABULON_BLESS=1 in the environment the dump is written to expected.txt instead.
//
// Usage: tabulon_case_runner CASE_FOLDER WORK_FOLDER
// Exit: 0 passed (or blessed), 1 failed, 77 skipped (no python3 with openpyxl).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/csv_dataset.h"
#include "support/report_dump.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/report/tabulon.h"
#include "tabulon/util/strings.h"

namespace fs = std::filesystem;
using namespace tabulon; // a test program of its own

namespace {

constexpr int Skipped = 77;
const char* const Python = "/usr/bin/python3";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

bool HaveOpenpyxl() {
  return std::system((std::string(Python) + " -c 'import openpyxl' >/dev/null 2>&1").c_str()) == 0;
}

// The lines of a NAME=VALUE file; blank lines and lines starting with # are skipped.
std::vector<std::string> Lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty() || line.front() == '#')
      continue;
    // "\n" in a value stands for a line break.
    lines.push_back(ReplaceUpStr(line, "\\n", "\n"));
  }
  return lines;
}

std::pair<std::string, std::string> Split(const std::string& line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string::npos)
    return {line, ""};
  return {line.substr(0, eq), line.substr(eq + 1)};
}

TKdSteps ParseSteps(const std::string& text) {
  static const std::pair<const char*, TKdStepItem> names[] = {
      {"rs10", rs10_CustTagValues}, {"rs20", rs20_DatasetList}, {"rs30", rs30_FillTables},
      {"rs40", rs40_DataPool},      {"rs50", rs50_Conditions},  {"rs60", rs60_Numerators},
      {"rs70", rs70_OnTag}};
  TKdSteps steps;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    item = Trimmed(item);
    for (const auto& [name, step] : names) {
      if (item.rfind(name, 0) == 0)
        steps.Include(step);
    }
  }
  return steps;
}

void ApplySetting(TTabulon& t, const std::string& key, const std::string& value) {
  if (key == "Aggregation")
    t.SetAggregation(value == "true");
  else if (key == "ShowNullAs")
    t.SetShowNullAs(static_cast<TKdNullSubst>(std::stoi(value)));
  else if (key == "Steps")
    t.SetSteps(ParseSteps(value));
  else if (key == "MaxSheets")
    t.SetMaxSheets(std::stoi(value));
  else if (key == "Prefix")
    t.Marks().Prefix = value;
  else if (key == "Postfix")
    t.Marks().Postfix = value;
  else
    throw std::runtime_error("settings.txt: unknown setting '" + key + "'");
}

int Run(const fs::path& caseDir, const fs::path& work) {
  fs::remove_all(work);
  fs::create_directories(work);
  const fs::path templ = work / "template.xlsx";
  if (fs::exists(caseDir / "template.py")) {
    if (!HaveOpenpyxl()) {
      std::cout << "skipped: " << Python << " with openpyxl is needed to make the template\n";
      return Skipped;
    }
    const std::string command = std::string(Python) + " " +
                                Quote((caseDir / "template.py").string()) + " " +
                                Quote(templ.string());
    if (std::system(command.c_str()) != 0) {
      std::cerr << "template.py failed\n";
      return 1;
    }
  } else {
    fs::copy_file(caseDir / "template.xlsx", templ);
  }

  TTabulon t;
  t.SetKeepServiceExcelInstanceInMemory(false);
  t.SetTemporaryPath(work.string());
  t.SetFilename(templ.string());
  if (fs::exists(caseDir / "values.txt")) {
    for (const std::string& line : Lines(caseDir / "values.txt"))
      t.CustTagValues().Add(line);
  }
  if (fs::exists(caseDir / "settings.txt")) {
    for (const std::string& line : Lines(caseDir / "settings.txt")) {
      const auto [key, value] = Split(line);
      ApplySetting(t, Trimmed(key), value);
    }
  }
  std::map<std::string, std::string> answers;
  if (fs::exists(caseDir / "ontag.txt")) {
    for (const std::string& line : Lines(caseDir / "ontag.txt")) {
      const auto [body, answer] = Split(line);
      answers[UpperCase(body)] = answer;
    }
    t.OnTag = [&answers](TTabulon&, std::string& TagValue) {
      const auto it = answers.find(UpperCase(TagValue));
      if (it != answers.end())
        TagValue = it->second;
    };
  }
  std::string alerts;
  t.OnAlert = [&alerts](TTabulon&, const std::string& message) {
    alerts += "alert " + message + "\n";
  };

  // Every NAME.csv of the case is the dataset NAME, in the order of the file names.
  std::vector<fs::path> csvFiles;
  for (const auto& entry : fs::directory_iterator(caseDir)) {
    if (entry.path().extension() == ".csv")
      csvFiles.push_back(entry.path());
  }
  std::sort(csvFiles.begin(), csvFiles.end());
  std::vector<std::unique_ptr<MemoryDataset>> datasets;
  for (const fs::path& csv : csvFiles) {
    datasets.push_back(std::make_unique<MemoryDataset>());
    testing::LoadCsvFile(*datasets.back(), csv.string());
    TKdDSItem& item = t.DataSetList().Add();
    item.SetDSName(csv.stem().string());
    item.SetDataset(datasets.back().get());
  }

  t.Parse();
  const std::string dump = testing::DumpWorkbook(t.Excel, t.WorkBookTmpl) + alerts;
  const fs::path report = work / "report.xlsx";
  t.SaveDoc(report.string());
  t.Reset();

  if (fs::exists(caseDir / "check.py")) {
    if (!HaveOpenpyxl()) {
      std::cout << "skipped: " << Python << " with openpyxl is needed for check.py\n";
      return Skipped;
    }
    const std::string command = std::string(Python) + " " + Quote((caseDir / "check.py").string()) +
                                " " + Quote(report.string());
    if (std::system(command.c_str()) != 0) {
      std::cerr << "check.py found the report wrong: " << report << "\n";
      return 1;
    }
  }

  const fs::path expected = caseDir / "expected.txt";
  const char* bless = std::getenv("TABULON_BLESS");
  if (bless != nullptr && std::string(bless) == "1") {
    std::ofstream(expected, std::ios::binary) << dump;
    std::cout << "blessed " << expected << "\n";
    return 0;
  }
  const fs::path actual = work / "actual.txt";
  std::ofstream(actual, std::ios::binary) << dump;
  if (!fs::exists(expected)) {
    std::cerr << "no expected.txt; the dump is in " << actual
              << " (TABULON_BLESS=1 ctest -R cases writes it)\n";
    return 1;
  }
  if (ReadFile(expected) != dump) {
    std::cerr << "the report differs from expected.txt:\n";
    (void)std::system(
        ("diff -u " + Quote(expected.string()) + " " + Quote(actual.string()) + " >&2").c_str());
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tabulon_case_runner CASE_FOLDER WORK_FOLDER\n";
    return 2;
  }
  try {
    return Run(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "case failed: " << e.what() << "\n";
    return 1;
  }
}
