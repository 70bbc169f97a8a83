// Setting up and running the component for fill and preview.
#include "report_run.h"
#include "table_progress.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "tabulon/automation/constants.h"
#include "tabulon/data/format_settings.h"
#include "tabulon/data/text_format.h"
#include "tabulon/template/pool_boxes.h"
#include "tabulon/util/datetime.h"
#include "tabulon/util/process_folders.h"
#include "tabulon/util/strings.h"

namespace tabulon::cli {

namespace {

// How many tags left the warning lists before it gives only their count.
constexpr std::size_t ListedTags = 20;

bool HasValue(const std::vector<std::string>& lines, const std::string& name) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    const std::size_t eq = line.find('=');
    return eq != std::string::npos && SameText(line.substr(0, eq), name);
  });
}

constexpr const char* RunFolderPrefix = "tabulon-cli-";

// The run's own folder inside the component's temporary folder, removed with the run.
// The component names its temporary files (dataset sheets, pictures, the report for
// standard output) without their owner, so a killed run would leave them for good; in
// a folder named after the process the next run removes them once that process is gone.
class RunTemporaryFolder {
public:
  explicit RunTemporaryFolder(const std::string& base) {
    RemoveFoldersOfEndedProcesses(base, RunFolderPrefix);
    FPath = base + RunFolderPrefix + std::to_string(::getpid()) + "/";
    if (::mkdir(FPath.c_str(), 0700) != 0 && errno != EEXIST) {
      throw std::runtime_error("Temporary folder " + FPath +
                               " cannot be used: " + std::strerror(errno));
    }
  }
  ~RunTemporaryFolder() {
    // The component's background deletions may take a file while the folder is walked,
    // which stops remove_all: walk it again.
    for (int tries = 0; tries < 10; ++tries) {
      std::error_code ec;
      std::filesystem::remove_all(FPath, ec);
      if (!std::filesystem::exists(FPath, ec) && !ec)
        break;
    }
  }
  RunTemporaryFolder(const RunTemporaryFolder&) = delete;
  RunTemporaryFolder& operator=(const RunTemporaryFolder&) = delete;
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

int ProcessedSheets(TTabulon& report) {
  return std::min(report.WorkBookTmpl->Worksheets()->Count(), report.MaxSheets());
}

// Every cell of the sheet whose formula text holds `text` (any case), in row order.
std::vector<automation::RangePtr> CellsHolding(const automation::WorksheetPtr& sheet,
                                               const std::string& text) {
  std::vector<automation::RangePtr> cells;
  const automation::RangePtr all = sheet->Cells();
  automation::RangePtr found =
      all->Find(Variant(text), nullptr, automation::xlFormulas, automation::xlPart,
                automation::xlByRows, automation::xlNext, false);
  const std::string first = found ? found->Address() : std::string();
  while (found) {
    cells.push_back(found);
    found = all->Find(Variant(text), found, automation::xlFormulas, automation::xlPart,
                      automation::xlByRows, automation::xlNext, false);
    if (found && found->Address() == first)
      break;
  }
  return cells;
}

// The texts of the data-pool boxes of the processed sheets, where custom tags count too.
std::string PoolTexts(TTabulon& report) {
  std::string text;
  const int sheets = ProcessedSheets(report);
  for (int i = 1; i <= sheets; ++i) {
    try {
      const automation::ShapesPtr shapes = report.WorkBookTmpl->Worksheets()->Item(i)->Shapes();
      for (int k = 1; k <= shapes->Count(); ++k) {
        const automation::ShapePtr shape = shapes->Item(k);
        if (IsPoolBoxName(shape->Name()))
          text += shape->Characters()->Text() + "\n";
      }
    } catch (const std::exception&) {
      // A box that cannot be read counts as no text; the run reads it itself.
    }
  }
  return text;
}

// The custom values of the command line that name no tag of the processed sheets.
std::vector<std::string> UnmatchedValues(TTabulon& report, const std::vector<std::string>& lines) {
  std::vector<std::string> unmatched;
  const TKdMarks& marks = report.Marks();
  const int sheets = ProcessedSheets(report);
  const std::string pools = PoolTexts(report);
  for (const std::string& line : lines) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0)
      continue;
    const std::string name = line.substr(0, eq);
    bool found = Utf8PosUpper(marks.Prefix + name + marks.Postfix, pools) > 0;
    for (int i = 1; i <= sheets && !found; ++i) {
      const automation::WorksheetPtr sheet = report.WorkBookTmpl->Worksheets()->Item(i);
      for (const std::string& tag :
           {marks.Prefix + name + marks.Postfix, marks.Prefix + "#" + name + marks.Postfix}) {
        if (sheet->Cells()->Find(Variant(tag), nullptr, automation::xlFormulas, automation::xlPart,
                                 automation::xlByRows, automation::xlNext, false) != nullptr) {
          found = true;
          break;
        }
      }
    }
    if (!found)
      unmatched.push_back(name);
  }
  return unmatched;
}

std::string Quoted(const LeftTag& tag) {
  return tag.Sheet + "!" + tag.Cell + " " + tag.Text;
}

// The address without the dollar signs of an absolute reference.
std::string PlainAddress(std::string address) {
  address.erase(std::remove(address.begin(), address.end(), '$'), address.end());
  return address;
}

} // namespace

void ReportDatasets::Add(const std::string& name, std::shared_ptr<tabulon::Dataset> dataset) {
  const std::string upper = UpperCase(name);
  for (const auto& item : FItems) {
    if (item.first == upper)
      throw std::runtime_error("the dataset name " + upper + " is given twice");
  }
  FItems.emplace_back(upper, std::move(dataset));
}

void ReportDatasets::AttachTo(TTabulon& report) const {
  for (const auto& [name, dataset] : FItems) {
    TKdDSItem& item = report.DataSetList().Add();
    item.SetDSName(name);
    item.SetDataset(dataset.get());
  }
  for (const auto& hook : FHooks)
    hook(report);
}

void PrepareReport(const FillOptions& options, PreparedReport& prepared) {
  prepared.GivenValues = CustomTagLines(options);
  prepared.Datasets.SetFileLimits(options.DataFiles);
  for (const FillOptions::SourceArgument& argument : options.Sources) {
    for (const DatasetSource& source : DatasetSources()) {
      if (source.Option == argument.Option)
        source.Load(argument.Value, prepared.Datasets);
    }
  }
  prepared.Report = std::make_unique<TTabulon>();
  TTabulon& report = *prepared.Report;
  report.SetMaxTemplateSize(options.MaxSize.value_or(0));
  report.SetMaxTemplateEntries(options.MaxEntries.value_or(0));
  report.SetFilename(options.Template);
  if (!options.TempDir.empty())
    report.SetTemporaryPath(options.TempDir);
  {
    const std::string base =
        std::filesystem::path(report.GetTmpFileName()).parent_path().string() + "/";
    auto folder = std::make_shared<RunTemporaryFolder>(base);
    report.SetTemporaryPath(folder->Path());
    // Kept with the datasets, which outlive the component.
    prepared.Datasets.Keep(folder);
  }
  for (const std::string& line : prepared.GivenValues)
    report.CustTagValues().Add(line);
  const FormatSettings settings = FormatSettings::FromLocale();
  const TDateTime now = Now();
  if (!HasValue(prepared.GivenValues, "NOWDATE"))
    report.CustTagValues().Add("NOWDATE=" + DateToStr(now, settings));
  if (!HasValue(prepared.GivenValues, "NOWTIME"))
    report.CustTagValues().Add("NOWTIME=" + TimeToStr(now, settings));
  if (options.UnresolvedTags == Unresolved::Remove)
    report.OnTag = [](TTabulon&, std::string& value) { value.clear(); };
  prepared.Datasets.AttachTo(report);
  AttachTableProgress(report, options.Quiet);
  // What the template held that the spreadsheet did not read (an .xls's macros, charts),
  // a value it refused: the spreadsheet's own words.
  if (!options.Quiet) {
    report.OnAlert = [](TTabulon&, const std::string& message) {
      std::cerr << "tabulon: warning: " << OneLine(message) << "\n";
    };
  }
}

std::vector<LeftTag> TagsLeft(TTabulon& report) {
  std::vector<LeftTag> left;
  const TKdMarks& marks = report.Marks();
  const int sheets = ProcessedSheets(report);
  for (int i = 1; i <= sheets; ++i) {
    const automation::WorksheetPtr sheet = report.WorkBookTmpl->Worksheets()->Item(i);
    struct Found {
      LeftTag Tag;
      int Row;
      int Col;
    };
    std::vector<Found> found;
    for (const automation::RangePtr& cell : CellsHolding(sheet, marks.Prefix)) {
      const std::string text = cell->Formula();
      std::size_t from = 0;
      for (;;) {
        const std::size_t open = text.find(marks.Prefix, from);
        if (open == std::string::npos)
          break;
        const std::size_t close = text.find(marks.Postfix, open + marks.Prefix.size());
        if (close == std::string::npos)
          break;
        const std::size_t end = close + marks.Postfix.size();
        // "<#>" holds no name: it is no tag.
        if (close > open + marks.Prefix.size())
          found.push_back(
              {{sheet->Name(), PlainAddress(cell->Address()), text.substr(open, end - open)},
               cell->Row(),
               cell->Column()});
        from = end;
      }
    }
    // Find starts after the first cell; the list goes in reading order.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
      return a.Row != b.Row ? a.Row < b.Row : a.Col < b.Col;
    });
    for (Found& f : found)
      left.push_back(std::move(f.Tag));
  }
  return left;
}

void RunReport(const FillOptions& options, PreparedReport& prepared) {
  TTabulon& report = *prepared.Report;
  try {
    report.OpenTemplate();
  } catch (const std::exception& e) {
    // The component's limits are the command's options; the others no option changes.
    std::string text = e.what();
    bool changed = false;
    for (const auto& [from, to] :
         {std::pair{"raise it with MaxTemplateSize", "raise it with --max-size"},
          std::pair{"raise it with MaxTemplateEntries", "raise it with --max-entries"},
          std::pair{"raise it with PackageLimits::MaxInflateRatio", "a fixed limit"},
          std::pair{"raise it with PackageLimits::MaxCellsPerSheet", "a fixed limit"}}) {
      const std::size_t at = text.find(from);
      if (at != std::string::npos) {
        text.replace(at, std::strlen(from), to);
        changed = true;
      }
    }
    if (!changed)
      throw;
    throw std::runtime_error(text);
  }
  if (!options.Quiet) {
    for (const std::string& name : UnmatchedValues(report, prepared.GivenValues))
      std::cerr << "tabulon: warning: the custom value " << name << " matches no tag\n";
  }
  report.xParse();
  if (options.UnresolvedTags == Unresolved::Remove)
    return;
  const std::vector<LeftTag> left = TagsLeft(report);
  if (left.empty())
    return;
  if (options.UnresolvedTags == Unresolved::Error) {
    std::string first;
    for (std::size_t i = 0; i < left.size() && i < 3; ++i)
      first += (i ? ", " : "") + Quoted(left[i]);
    throw std::runtime_error(std::to_string(left.size()) + " tag" +
                             (left.size() == 1 ? " was" : "s were") + " left unresolved: " + first +
                             (left.size() > 3 ? ", ..." : ""));
  }
  if (options.Quiet)
    return;
  for (std::size_t i = 0; i < left.size() && i < ListedTags; ++i)
    std::cerr << "tabulon: warning: tag left: " << Quoted(left[i]) << "\n";
  if (left.size() > ListedTags)
    std::cerr << "tabulon: warning: " << left.size() - ListedTags << " more tags left ("
              << left.size() << " in all)\n";
}

} // namespace tabulon::cli
