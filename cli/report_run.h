// What fill and preview share once their options are read: the datasets the sources
// loaded, and a component set up with the custom values, datasets and settings.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "options.h"
#include "tabulon/data/dataset.h"
#include "tabulon/report/tabulon.h"

namespace tabulon::cli {

/// The named datasets of a run. The datasets (and whatever a source must keep alive
/// for them, such as a connection) live as long as this object.
class ReportDatasets {
public:
  /// Adds a dataset under NAME (upper-cased); raises for a name given twice.
  void Add(const std::string& name, std::shared_ptr<tabulon::Dataset> dataset);
  /// Keeps a resource of a source alive for the run.
  void Keep(std::shared_ptr<void> resource) { FKept.push_back(std::move(resource)); }
  /// Runs `hook` on the component once it is set up (after every source has loaded),
  /// for a source that answers the component's events.
  void OnReport(std::function<void(TTabulon&)> hook) { FHooks.push_back(std::move(hook)); }
  /// Appends every dataset to the component's DataSetList, in the order added.
  void AttachTo(TTabulon& report) const;
  const std::vector<std::pair<std::string, std::shared_ptr<tabulon::Dataset>>>& Items() const {
    return FItems;
  }
  /// What the dataset files of the run may hold and reach.
  const DatasetFileLimits& FileLimits() const { return FFileLimits; }
  void SetFileLimits(const DatasetFileLimits& limits) { FFileLimits = limits; }
  /// What the sources noticed while loading (a column read as text because of one value).
  std::vector<std::string> Warnings;

private:
  DatasetFileLimits FFileLimits;
  std::vector<std::shared_ptr<void>> FKept;
  std::vector<std::function<void(TTabulon&)>> FHooks;
  std::vector<std::pair<std::string, std::shared_ptr<tabulon::Dataset>>> FItems;
};

/// A component ready to run, with what it refers to. Members are destroyed report
/// first, so that nothing it refers to goes before it.
struct PreparedReport {
  ReportDatasets Datasets;
  std::unique_ptr<TTabulon> Report;
  /// The custom value lines given on the command line (not NOWDATE/NOWTIME defaults).
  std::vector<std::string> GivenValues;
  /// The warnings of the run so far, as printed (without the "tabulon: warning: " head).
  std::vector<std::string> Warnings;
  /// Prints a warning unless --quiet and keeps it for --strict.
  void Warn(const std::string& text);
  bool Quiet = false;
};

/// Reads the values and the datasets and sets up the component. Raises for what cannot
/// be read.
void PrepareReport(const FillOptions& options, PreparedReport& prepared);

/// Opens the template and runs the processing steps: custom values that match no tag and
/// (with --unresolved keep) the tags left are reported on standard error unless --quiet;
/// with --unresolved error the tags left raise; with --strict any warning raises. The
/// workbook stays open.
void RunReport(const FillOptions& options, PreparedReport& prepared);

/// RunReport in its two halves: the template opened, then filled.
void OpenReport(PreparedReport& prepared);
void FillReport(const FillOptions& options, PreparedReport& prepared);

/// From now on fill syncs a report's folder after the rename no more: the caller (a batch
/// worker) syncs each folder once when it is done.
void DeferFolderSyncs();

} // namespace tabulon::cli
