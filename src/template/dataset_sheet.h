// The dataset sheet: a dataset put into a second workbook, from which the table step
// pastes columns. Without a host handler of OnNeedSaveDatasetToXLS the workbook is a new
// one whose cells are those the export's file would give; with one, the host writes the
// file (in chunks of 65,535 records) and the workbook is opened from it.
//
// States: absent (WorkBook1 empty) -> built (BuildDsSheet: the workbook open, a file on
// disk when the host wrote one, the pending values of the export in the run state) ->
// absent again (DeleteDsSheet: workbook closed, any file deleted in the background,
// pending values cleared). Includes nothing from report/ or spreadsheet/.
#pragma once

#include <string>

#include "tabulon/automation/object_model.h"
#include "tabulon/biff/dataset_export.h"
#include "tabulon/data/dataset.h"
#include "tabulon/data/field.h"

namespace tabulon::tmpl {

struct TSheetContext;
struct TRunState;

/// Most records one worksheet file of the dataset sheet holds.
inline constexpr int DsSheetChunkRecords = 65535;

/// The dataset sheet of one run of tables.
struct TDsSheet {
  automation::WorkbookPtr WorkBook1;
  automation::WorksheetPtr Sheet1;
  std::string tmpDsFile;
  /// For a sheet of several chunks, the first chunk's file, open as the sheet.
  std::string FirstChunkFile;
  /// The dataset's name, for progress reports.
  std::string DSName;
};

/// The dataset sheet of one pass over a dataset's tables or column blocks, gone with the
/// pass, also after a failure: the sheet closed and deleted, the pending values freed.
class TDsSheetGuard {
public:
  TDsSheetGuard(TSheetContext& cx, TRunState& run) : FCx(cx), FRun(run) {}
  ~TDsSheetGuard();
  TDsSheetGuard(const TDsSheetGuard&) = delete;
  TDsSheetGuard& operator=(const TDsSheetGuard&) = delete;
  TDsSheet Sheet;

private:
  TSheetContext& FCx;
  TRunState& FRun;
};

/// Tells the context's progress event that `done` of `rows` records of the sheet's
/// dataset are in.
void Progress(TSheetContext& cx, const TDsSheet& sheet, int done, int rows);
/// The component's export settings with the run's pending-value list.
TDatasetExportSettings ExportSettings(TSheetContext& cx, TRunState& run);
/// Builds the dataset sheet of `ds` in memory, or, for a host that writes the files,
/// opens them (chunks of 65,535 records beyond that many) as the dataset sheet. A
/// failed copy of a chunk raises "TTabulon.BuildDsSheet:" and the copy's message.
void BuildDsSheet(TSheetContext& cx, TRunState& run, TDsSheet& sheet, Dataset& ds);
/// Closes the dataset sheet, deletes its file in the background and clears the pending
/// values; never raises.
void DeleteDsSheet(TSheetContext& cx, TRunState& run, TDsSheet& sheet) noexcept;
/// Fills rows r to r + N - 1 of column c of the current sheet with the field's column of
/// the dataset sheet, in one copy, with the template cell's format on every value.
void PasteDsCol(TSheetContext& cx, TDsSheet& sheet, Field& field, int c, int r);
} // namespace tabulon::tmpl
