// The dataset export: every record of a dataset (or a window of them) written into a
// one-sheet BIFF worksheet file with TExcelFile, one row per record and one column per
// field, and the file with a single blank cell. Values the file can't carry exactly
// become pending values for the caller to write after it has pasted the file's columns.
// This header depends on data/ and biff/ only: the report component forwards to it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tabulon/data/cell_value.h"
#include "tabulon/data/dataset.h"
#include "tabulon/data/report_settings.h"
#include "tabulon/util/export.h"

namespace tabulon {

/// The host's replacement for the built-in writing (Sender bound by the component).
using TDatasetExportEvent = std::function<void(
    Dataset& ADataset, const std::string& AFileName, std::uint16_t ARow, std::uint16_t ACol,
    std::uint16_t ACodePage, std::int32_t AStartRecord, std::int32_t ARecordCount)>;

/// The component's settings an export reads.
struct TABULON_API TDatasetExportSettings {
  /// 0: no CODEPAGE record; 65535: the system code page; else that page.
  std::uint16_t TableCodePage = 65535;
  /// The system code page as the component read it at creation (0 when unreadable).
  std::uint16_t SysCodePage = 0;
  std::string TableDefaultFontName = "Arial";
  TKdNullSubst ShowNullAs = nsEmptyString;
  /// When assigned, the export calls it and writes nothing itself.
  TDatasetExportEvent OnNeedSaveDatasetToXLS;
  /// The pending-value list the windowed export appends to; none keeps no pending values.
  TKvCellValues* ExtCellValues = nullptr;
};

/// The code page the export declares: TableCodePage unless it is 65535, which stands for
/// the system code page.
TABULON_API std::uint16_t EffectiveTableCodePage(std::uint16_t tableCodePage,
                                                 std::uint16_t sysCodePage);

/// Exports every record of `ds`; dates are written as their texts, nothing is pending.
/// Raises "Empty dataset!" for a closed dataset, and BiffError for more than 65,536
/// records, which the file's 16-bit rows can't number (nothing is written then).
TABULON_API void SaveDsToFile(const TDatasetExportSettings& settings, Dataset& ds,
                              const std::string& AFileName);

/// Exports at most ARecordCount records after skipping AStartRecord from the first;
/// dates as numbers, and a pending value for every value the file can't carry exactly.
/// Raises "Empty dataset!" for a closed dataset and BiffError for a window of more than
/// 65,536 records.
TABULON_API void SaveDsToFile(const TDatasetExportSettings& settings, Dataset& ds,
                              const std::string& AFileName, std::int32_t AStartRecord,
                              std::int32_t ARecordCount);

/// Receives the cells of the export built in memory, a block of rows at a time in row
/// order: `cells` holds `rows` rows of one value per field from `firstRow` (1-based) on.
using TDatasetCellsSink = std::function<void(int firstRow, int rows, std::vector<Variant>& cells)>;

/// The windowed export without a file: each cell as a reader of the file would take it
/// back (a number, the LABEL's text in the file's code page, or nothing), and the same
/// pending values. OnNeedSaveDatasetToXLS is not called. Raises "Empty dataset!" for a
/// closed dataset.
TABULON_API void SaveDsToCells(const TDatasetExportSettings& settings, Dataset& ds,
                               std::int32_t AStartRecord, std::int32_t ARecordCount,
                               const TDatasetCellsSink& put);

/// Writes a file holding one blank text cell at A1 (BOF, LABEL, EOF: 25 bytes).
TABULON_API void CreateEmptyExcelFile(const std::string& AFileName);

} // namespace tabulon
