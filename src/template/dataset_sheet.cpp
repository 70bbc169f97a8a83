// The dataset sheet: a dataset put into a second workbook, from which the table step
// pastes columns; built in memory, or exported to a temporary worksheet file and opened
// when the host writes that file.
#include "template/dataset_sheet.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>

#include "tabulon/automation/constants.h"
#include "tabulon/automation/error.h"
#include "template/pictures.h"
#include "template/run_state.h"
#include "template/sheet_context.h"

namespace tabulon::tmpl {
namespace am = automation;
namespace {

std::string XlsTempName(TSheetContext& cx) {
  return cx.CreateTmpFile(".xls");
}

am::RangePtr Cell(const am::WorksheetPtr& sheet, int row, int col) {
  return sheet->Cells()->Item(row, col);
}

am::RangePtr Area(const am::WorksheetPtr& sheet, int row1, int col1, int row2, int col2) {
  return sheet->Range(Cell(sheet, row1, col1), Cell(sheet, row2, col2));
}

void PasteFormats(const am::RangePtr& target) {
  target->PasteSpecial(am::xlPasteFormats, am::xlPasteSpecialOperationNone, false, false);
}

int MainVersion(TSheetContext& cx) {
  try {
    return std::stoi(cx.Excel->Version());
  } catch (...) {
    return -1;
  }
}

// One chunk of a dataset of more than a chunk's records: its file, written on a worker
// thread while the chunk before it is read and copied (the export walks the dataset, the
// copy the spreadsheet; neither touches what the other does), and its pending values,
// numbered from the chunk's first row until the copy moves them. A host that writes the
// files itself (OnNeedSaveDatasetToXLS) is called on this thread. Whatever happens, the
// chunk's writing is over before the chunk goes: closes its workbook and deletes its
// file, also when the copy failed.
class TChunk {
public:
  TChunk(TSheetContext& cx, const TDatasetExportSettings& settings, bool keepPending, Dataset& ds,
         int start)
      : FCx(cx), FFile(XlsTempName(cx)), FStart(start) {
    TDatasetExportSettings own = settings;
    own.ExtCellValues = keepPending ? &FPending : nullptr;
    if (settings.OnNeedSaveDatasetToXLS) {
      try {
        SaveDsToFile(own, ds, FFile, start, DsSheetChunkRecords);
      } catch (...) {
        FCx.DeleteFileThreaded(FFile); // no chunk, so no destructor to delete it
        throw;
      }
      return;
    }
    FWritten = std::async(std::launch::async, [own, &ds, file = FFile, start] {
      SaveDsToFile(own, ds, file, start, DsSheetChunkRecords);
    });
  }
  ~TChunk() {
    if (FWritten.valid())
      FWritten.wait();
    try {
      if (Book)
        Book->Close();
    } catch (...) {
    }
    Book.reset();
    FCx.DeleteFileThreaded(FFile);
  }
  TChunk(const TChunk&) = delete;
  TChunk& operator=(const TChunk&) = delete;

  const std::string& File() const { return FFile; }
  int Start() const { return FStart; }
  /// Waits for the file; raises what its writing raised.
  void Wait() {
    if (FWritten.valid())
      FWritten.get();
  }
  /// The chunk's pending values, moved to the rows of the dataset sheet, join `into`.
  void MovePendingTo(TKvCellValues& into) {
    for (auto& value : FPending) {
      value->Row += FStart;
      into.push_back(std::move(value));
    }
    FPending.clear();
  }
  am::WorkbookPtr Book;

private:
  TSheetContext& FCx;
  std::string FFile;
  int FStart;
  TKvCellValues FPending;
  std::future<void> FWritten;
};

} // namespace

void Progress(TSheetContext& cx, const TDsSheet& sheet, int done, int rows) {
  if (cx.OnTableProgress)
    cx.OnTableProgress(sheet.DSName, done, rows);
}

TDatasetExportSettings ExportSettings(TSheetContext& cx, TRunState& run) {
  TDatasetExportSettings s;
  s.TableCodePage = cx.TableCodePage;
  s.SysCodePage = cx.SysCodePage;
  s.TableDefaultFontName = cx.TableDefaultFontName;
  s.ShowNullAs = cx.ShowNullAs;
  s.OnNeedSaveDatasetToXLS = cx.OnNeedSaveDatasetToXLS;
  s.ExtCellValues = run.FExtCellValues.get();
  return s;
}

void BuildDsSheet(TSheetContext& cx, TRunState& run, TDsSheet& sheet, Dataset& ds) {
  int n = ds.RecordCount();
  if (MainVersion(cx) < 12 && n > DsSheetChunkRecords)
    n = DsSheetChunkRecords;
  ClearExtCellValues(run);
  run.FExtCellValues.reset();
  if (!cx.OnNeedSaveDatasetToXLS)
    run.FExtCellValues = std::make_unique<TKvCellValues>();
  TDatasetExportSettings settings = ExportSettings(cx, run);
  // The sheet is pasted, not shown: an empty text written for a null would arrive as a
  // text and turn the formulas on it into #VALUE!, where a field tag's empty value
  // leaves the cell empty. Written as nothing, a null pastes as an empty cell.
  if (settings.ShowNullAs == nsEmptyString)
    settings.ShowNullAs = nsNone;

  if (!settings.OnNeedSaveDatasetToXLS) {
    // Without a host that writes the file, the sheet is built here, cell for cell as the
    // file would give it, in one sheet whatever the number of records.
    sheet.WorkBook1 = cx.Excel->Workbooks()->Add();
    sheet.Sheet1 = sheet.WorkBook1->Worksheets()->Item(1);
    // The blocks of the export go in a chunk's records at a time, which the application
    // spreads over its cores.
    std::vector<Variant> chunk;
    int chunkRow = 1, done = 0;
    const auto put = [&] {
      if (chunk.empty())
        return;
      const int width = static_cast<int>(chunk.size()) / (done - chunkRow + 1);
      Area(sheet.Sheet1, chunkRow, 1, done, width)->PutConstants(chunk);
      chunk.clear();
      chunkRow = done + 1;
      Progress(cx, sheet, done, n);
    };
    SaveDsToCells(settings, ds, 0, n, [&](int firstRow, int rows, std::vector<Variant>& cells) {
      chunk.insert(chunk.end(), std::make_move_iterator(cells.begin()),
                   std::make_move_iterator(cells.end()));
      done = firstRow + rows - 1;
      if (done - chunkRow + 1 >= DsSheetChunkRecords)
        put();
    });
    put();
    return;
  }
  if (n <= DsSheetChunkRecords) {
    sheet.tmpDsFile = XlsTempName(cx);
    SaveDsToFile(settings, ds, sheet.tmpDsFile, 0, n);
    sheet.WorkBook1 = cx.Excel->Workbooks()->Open(sheet.tmpDsFile);
    sheet.Sheet1 = sheet.WorkBook1->Worksheets()->Item(1);
    Progress(cx, sheet, n, n);
    return;
  }
  // The first chunk's file is opened as the dataset sheet itself, which saves copying
  // its records once more; it is deleted with the sheet. Later chunks are copied in.
  const int lastCol = ds.FieldCount() + 1;
  sheet.FirstChunkFile = XlsTempName(cx);
  sheet.tmpDsFile = sheet.FirstChunkFile;
  SaveDsToFile(settings, ds, sheet.FirstChunkFile, 0, DsSheetChunkRecords);
  const bool keepPending = run.FExtCellValues != nullptr;
  auto next = [&](int start) {
    return start < n ? std::make_unique<TChunk>(cx, settings, keepPending, ds, start) : nullptr;
  };
  std::unique_ptr<TChunk> chunk = next(DsSheetChunkRecords);
  sheet.WorkBook1 = cx.Excel->Workbooks()->Open(sheet.FirstChunkFile);
  sheet.Sheet1 = sheet.WorkBook1->Worksheets()->Item(1);
  Progress(cx, sheet, DsSheetChunkRecords, n);
  while (chunk) {
    chunk->Wait();
    sheet.tmpDsFile = chunk->File();
    const int start = chunk->Start();
    std::unique_ptr<TChunk> after = next(start + DsSheetChunkRecords);
    const int count = std::min(DsSheetChunkRecords, n - start);
    chunk->Book = cx.Excel->Workbooks()->Open(chunk->File());
    const am::WorksheetPtr w = chunk->Book->Worksheets()->Item(1);
    try {
      Area(w, 1, 1, count, lastCol)->Copy(Area(sheet.Sheet1, start + 1, 1, start + count, lastCol));
    } catch (const std::exception& e) {
      throw am::Error(std::string("TTabulon.BuildDsSheet:") + e.what());
    }
    if (run.FExtCellValues)
      chunk->MovePendingTo(*run.FExtCellValues);
    chunk = std::move(after);
    Progress(cx, sheet, start + count, n);
  }
}

void DeleteDsSheet(TSheetContext& cx, TRunState& run, TDsSheet& sheet) noexcept {
  if (sheet.WorkBook1) {
    try {
      sheet.WorkBook1->Close();
    } catch (...) {
    }
    sheet.Sheet1.reset();
    sheet.WorkBook1.reset();
  }
  // Also when the sheet never opened: an export that failed half-way leaves its file.
  try {
    if (!sheet.FirstChunkFile.empty() && sheet.FirstChunkFile != sheet.tmpDsFile)
      cx.DeleteFileThreaded(sheet.FirstChunkFile);
    if (!sheet.tmpDsFile.empty())
      cx.DeleteFileThreaded(sheet.tmpDsFile);
  } catch (...) {
  }
  sheet.FirstChunkFile.clear();
  sheet.tmpDsFile.clear();
  ClearExtCellValues(run);
}

TDsSheetGuard::~TDsSheetGuard() {
  DeleteDsSheet(FCx, FRun, Sheet);
  ClearExtCellValues(FRun);
  FRun.FExtCellValues.reset();
}

void PasteDsCol(TSheetContext& cx, TDsSheet& sheet, Field& field, int c, int r) {
  const int n = field.DataSet()->RecordCount();
  const am::WorksheetPtr& target = cx.SheetTmpl;
  if (n == 0) {
    Cell(target, r, c)->ClearContents();
    return;
  }
  const am::RangePtr top = Cell(target, r, c);
  const am::RangePtr bottom = Cell(target, r + n - 1, c);
  const int i = field.Index();
  const am::RangePtr sourceTop = Cell(sheet.Sheet1, 1, i + 1);
  const am::RangePtr sourceBottom = Cell(sheet.Sheet1, n, i + 1);
  const std::string defaultFormat =
      Cell(sheet.Sheet1, 1, field.DataSet()->FieldCount() + 2)->NumberFormat();
  top->Select();
  const TFieldType type = field.DataType();
  if ((type == ftDate || type == ftTime || type == ftDateTime) &&
      top->NumberFormat() == defaultFormat) {
    const std::string date = cx.ExcelDateFormat();
    const std::string time = cx.ExcelTimeFormat();
    top->SetNumberFormatLocal(type == ftDate ? date : type == ftTime ? time : date + " " + time);
  }
  top->Copy();
  PasteFormats(sourceTop);
  sheet.Sheet1->Range(sourceTop, sourceBottom)->Copy(target->Range(top, bottom));
  sheet.Sheet1->Activate();
  sourceTop->Copy();
  target->Activate();
  PasteFormats(top);
  target->Range(top, bottom)->Calculate();
}

} // namespace tabulon::tmpl
