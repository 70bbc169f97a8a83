// Setting up the component for fill and preview.
#include "report_run.h"

#include <stdexcept>

#include "tabulon/util/strings.h"

namespace tabulon::cli {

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
}

void PrepareReport(const FillOptions& options, PreparedReport& prepared) {
  prepared.GivenValues = CustomTagLines(options);
  for (const FillOptions::SourceArgument& argument : options.Sources) {
    for (const DatasetSource& source : DatasetSources()) {
      if (source.Option == argument.Option)
        source.Load(argument.Value, prepared.Datasets);
    }
  }
  prepared.Report = std::make_unique<TTabulon>();
  TTabulon& report = *prepared.Report;
  report.SetFilename(options.Template);
  if (!options.TempDir.empty())
    report.SetTemporaryPath(options.TempDir);
  for (const std::string& line : prepared.GivenValues)
    report.CustTagValues().Add(line);
  prepared.Datasets.AttachTo(report);
}

} // namespace tabulon::cli
