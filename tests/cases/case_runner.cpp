// Runs one golden case: makes the template (from the case's template.py, or takes its
// template.xlsx or template.xls), fills it through TTabulon with the case's values and datasets,
// dumps the report through the object model and compares the dump with expected.txt. With
// TABULON_BLESS=1 in the environment the dump is written to expected.txt instead.
//
// Usage: tabulon_case_runner CASE_FOLDER WORK_FOLDER
//        tabulon_case_runner --formats REPORT.xlsx   (the formats of a saved workbook)
// Exit: 0 passed (or blessed), 1 failed, 77 skipped (no python3 with openpyxl).
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cases/report_formats.h"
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
  else if (key == "TemplateFormatUpgrade")
    t.SetTemplateFormatUpgrade(value == "true");
  else
    throw std::runtime_error("settings.txt: unknown setting '" + key + "'");
}

std::string ColumnName(int col) {
  std::string name;
  for (; col > 0; col = (col - 1) / 26)
    name.insert(name.begin(), static_cast<char>('A' + (col - 1) % 26));
  return name;
}

// The sheet and cell a dump line is about, when it is a cell line of one of the sheets.
bool CellOfLine(const std::string& line, const std::vector<testing::TReportSheet>& sheets,
                std::size_t& sheet, std::pair<int, int>& at) {
  for (std::size_t s = 0; s < sheets.size(); ++s) {
    const std::string& name = sheets[s].Name;
    if (line.size() <= name.size() + 1 || line.compare(0, name.size(), name) != 0 ||
        line[name.size()] != '!')
      continue;
    const std::size_t space = line.find(' ', name.size() + 1);
    at = testing::report_formats::CellRef(
        std::string_view(line).substr(name.size() + 1, space - name.size() - 1));
    if (at.first > 0 && at.second > 0) {
      sheet = s;
      return true;
    }
  }
  return false;
}

// The dump with what the saved report shows of formats: each cell line ends in the cell's
// format, blank cells that carry a format and cells holding an empty text get lines of
// their own in their place, and each sheet's merged ranges follow its cells.
std::string WithFormats(const std::string& dump, const std::vector<testing::TReportSheet>& sheets) {
  std::vector<std::set<std::pair<int, int>>> dumped(sheets.size());
  {
    std::istringstream in(dump);
    std::size_t s = 0;
    std::pair<int, int> at;
    for (std::string line; std::getline(in, line);) {
      if (CellOfLine(line, sheets, s, at))
        dumped[s].insert(at);
    }
  }
  std::string out;
  std::vector<bool> closed(sheets.size(), false);
  std::vector<std::pair<int, int>> written(sheets.size(), {0, 0});
  auto extras = [&](std::size_t s, std::pair<int, int> before) {
    const testing::TReportSheet& sheet = sheets[s];
    for (auto it = sheet.Cells.upper_bound(written[s]);
         it != sheet.Cells.end() && it->first < before; ++it) {
      const auto& [at, cell] = *it;
      written[s] = at;
      if (dumped[s].count(at) || cell.Kind == "value" ||
          (cell.Kind == "blank" && cell.Format.empty() && cell.NumberFormat == "General"))
        continue;
      out += sheet.Name + "!" + ColumnName(at.second) + std::to_string(at.first) + " " +
             (cell.Kind == "text" ? "text \"\"" : "blank") + " " +
             testing::DumpQuoted(cell.NumberFormat) +
             (cell.Format.empty() ? "" : " " + cell.Format) + "\n";
    }
  };
  auto close = [&](std::size_t s) {
    if (closed[s])
      return;
    extras(s, {INT32_MAX, INT32_MAX});
    if (!sheets[s].Merges.empty()) {
      out += sheets[s].Name + " merges";
      for (const std::string& m : sheets[s].Merges)
        out += " " + m;
      out += "\n";
    }
    closed[s] = true;
  };
  std::optional<std::size_t> current;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    std::size_t s = 0;
    std::pair<int, int> at;
    const bool cell = CellOfLine(line, sheets, s, at);
    if (current && (!cell || s != *current)) {
      close(*current);
      current.reset();
    }
    if (!cell && line.rfind("alert ", 0) == 0) {
      for (std::size_t k = 0; k < sheets.size(); ++k)
        close(k);
    }
    if (cell) {
      for (std::size_t k = 0; k < s; ++k)
        close(k);
      current = s;
      extras(s, at);
      written[s] = at;
      const auto found = sheets[s].Cells.find(at);
      if (found != sheets[s].Cells.end() && !found->second.Format.empty())
        line += " " + found->second.Format;
    }
    out += line + "\n";
  }
  for (std::size_t k = 0; k < sheets.size(); ++k)
    close(k);
  return out;
}

int Run(const fs::path& caseDir, const fs::path& work) {
  fs::remove_all(work);
  fs::create_directories(work);
  // A case may keep its template as a legacy .xls, made by another program.
  const bool legacy = fs::exists(caseDir / "template.xls");
  const fs::path templ = work / (legacy ? "template.xls" : "template.xlsx");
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
    fs::copy_file(caseDir / (legacy ? "template.xls" : "template.xlsx"), templ);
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

  // A template the run refuses gives no report: its dump is the refusal's message.
  std::string refusal;
  try {
    t.Parse();
  } catch (const std::exception& e) {
    refusal = std::string("error ") + e.what() + "\n";
  }
  const fs::path report = work / "report.xlsx";
  std::string dump = refusal;
  if (refusal.empty()) {
    const std::string cells = testing::DumpWorkbook(t.Excel, t.WorkBookTmpl) + alerts;
    t.SaveDoc(report.string());
    t.Reset();
    dump = WithFormats(cells, testing::ReadReportSheets(report.string()));
  } else {
    t.Reset();
  }

  if (refusal.empty() && fs::exists(caseDir / "check.py")) {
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

// The formats alone of a saved workbook, one line per formatted cell, then the merged
// ranges of each sheet in order: the cases' LibreOffice check finds each line of this
// view of a report in that of the same report saved again by LibreOffice (which adds
// formats of its own: wrap on texts of several lines, the look of pivot tables). The
// cells a merged area hides are left out: LibreOffice gives them the format of the
// area's first cell.
std::string FormatView(const std::string& path) {
  std::string out;
  for (const testing::TReportSheet& sheet : testing::ReadReportSheets(path)) {
    std::vector<std::pair<std::pair<int, int>, std::pair<int, int>>> areas;
    for (const std::string& m : sheet.Merges) {
      const std::size_t colon = m.find(':');
      areas.push_back({testing::report_formats::CellRef(m.substr(0, colon)),
                       testing::report_formats::CellRef(m.substr(colon + 1))});
    }
    auto hidden = [&](std::pair<int, int> at) {
      return std::any_of(areas.begin(), areas.end(), [&](const auto& a) {
        return at != a.first && at.first >= a.first.first && at.first <= a.second.first &&
               at.second >= a.first.second && at.second <= a.second.second;
      });
    };
    for (const auto& [at, cell] : sheet.Cells) {
      if ((cell.Format.empty() && cell.NumberFormat == "General") || hidden(at))
        continue;
      // A literal of a number format reads the same escaped or not ("yyyy\-mm").
      std::string code = cell.NumberFormat;
      std::erase(code, '\\');
      out += sheet.Name + "!" + ColumnName(at.second) + std::to_string(at.first) + " " +
             testing::DumpQuoted(code) + (cell.Format.empty() ? "" : " " + cell.Format) + "\n";
    }
    std::vector<std::string> merges = sheet.Merges;
    std::sort(merges.begin(), merges.end());
    for (const std::string& m : merges)
      out += sheet.Name + " merge " + m + "\n";
  }
  return out;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--formats") {
    try {
      std::cout << FormatView(argv[2]);
      return 0;
    } catch (const std::exception& e) {
      std::cerr << argv[2] << ": " << e.what() << "\n";
      return 1;
    }
  }
  if (argc != 3) {
    std::cerr << "usage: tabulon_case_runner CASE_FOLDER WORK_FOLDER | --formats FILE\n";
    return 2;
  }
  try {
    return Run(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "case failed: " << e.what() << "\n";
    return 1;
  }
}
