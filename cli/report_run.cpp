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

#include "tabulon/report/report_checks.h"
#include "tabulon/util/process_folders.h"
#include "tabulon/util/strings.h"

namespace tabulon::cli {

namespace {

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
  prepared.Quiet = options.Quiet;
  prepared.GivenValues = CustomTagLines(options);
  prepared.Datasets.SetFileLimits(options.DataFiles);
  for (const FillOptions::SourceArgument& argument : options.Sources) {
    for (const DatasetSource& source : DatasetSources()) {
      if (source.Option == argument.Option)
        source.Load(argument.Value, prepared.Datasets);
    }
  }
  for (const std::string& warning : prepared.Datasets.Warnings)
    prepared.Warn(warning);
  prepared.Report = std::make_unique<TTabulon>();
  TTabulon& report = *prepared.Report;
  report.SetMaxTemplateSize(options.MaxSize.value_or(0));
  report.SetMaxTemplateEntries(options.MaxEntries.value_or(0));
  if (options.MaxSheets)
    report.SetMaxSheets(*options.MaxSheets);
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
  AddNowValues(report, prepared.GivenValues);
  if (options.UnresolvedTags == Unresolved::Remove)
    report.OnTag = [](TTabulon&, std::string& value) { value.clear(); };
  prepared.Datasets.AttachTo(report);
  AttachTableProgress(report, options.Quiet);
  // What the template held that the spreadsheet did not read (an .xls's macros, charts),
  // a value it refused: the spreadsheet's own words.
  report.OnAlert = [&prepared](TTabulon&, const std::string& message) { prepared.Warn(message); };
}

void PreparedReport::Warn(const std::string& text) {
  Warnings.push_back(OneLine(text));
  if (!Quiet)
    std::cerr << "tabulon: warning: " << Warnings.back() << "\n";
}

void RunReport(const FillOptions& options, PreparedReport& prepared) {
  OpenReport(prepared);
  FillReport(options, prepared);
}

void OpenReport(PreparedReport& prepared) {
  TTabulon& report = *prepared.Report;
  try {
    report.OpenTemplate();
  } catch (const tabulon::Error& e) {
    // The component's limits are the command's options; the others no option changes.
    const ErrorFields* fields = e.Fields();
    if (fields == nullptr || fields->Limit.empty())
      throw;
    ErrorFields named = *fields;
    named.Setting.clear();
    for (const auto& [limit, option] :
         {std::pair{"MaxTotalSize", "--max-size"}, std::pair{"MaxEntrySize", "--max-size"},
          std::pair{"MaxEntries", "--max-entries"}}) {
      if (named.Limit == limit)
        named.Setting = option;
    }
    throw tabulon::Error(std::move(named));
  }
}

void FillReport(const FillOptions& options, PreparedReport& prepared) {
  TKdFillRules rules;
  rules.GivenValues = prepared.GivenValues;
  rules.Unresolved = options.UnresolvedTags == Unresolved::Remove  ? TKdFillRules::TagsLeft::Remove
                     : options.UnresolvedTags == Unresolved::Error ? TKdFillRules::TagsLeft::Error
                                                                   : TKdFillRules::TagsLeft::Keep;
  rules.Strict = options.Strict;
  FillChecked(
      *prepared.Report, rules, [&prepared](const std::string& text) { prepared.Warn(text); },
      prepared.Warnings);
}

} // namespace tabulon::cli
