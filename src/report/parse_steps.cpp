// The component's processing steps and template operations: each is a forward into the
// template layer, which sees the component only through the sheet context built here.
#include <filesystem>

#include "report/private_files.h"
#include "tabulon/biff/dataset_export.h"
#include "tabulon/report/tabulon.h"
#include "tabulon/report/temp_files.h"
#include "tabulon/util/strings.h"
#include "template/aggregates.h"
#include "template/conditions.h"
#include "template/data_pool.h"
#include "template/dataset_sheet.h"
#include "template/fields.h"
#include "template/panes.h"
#include "template/rendering.h"
#include "template/run_state.h"
#include "template/sheet_context.h"
#include "template/tables.h"

namespace tabulon {

namespace {

// Names of temporary files tried before giving up; each try after the first has a number.
constexpr int kMaxTmpFileTries = 1000;

} // namespace

// Refills the one context object behind FContext from the component's current fields and returns a
// reference to it. Steps that need the context call this each time, so a setting or dataset
// changed between two steps reaches the next one. A reference kept from an earlier call does not
// follow such changes until this runs again. No open sheet is demanded here: steps that need one
// call RequireOpenSheet first.
tmpl::TSheetContext& TTabulon::SheetContext() {
  tmpl::TSheetContext& cx = *FContext;
  cx.Excel = Excel;
  cx.WorkBookTmpl = WorkBookTmpl;
  cx.SheetTmpl = SheetTmpl;
  cx.Marks = *FMarks;
  cx.Steps = FSteps;
  cx.Aggregation = FAggregation;
  cx.ShowNullAs = FShowNullAs;
  cx.KeepRowHeights = FKeepRowHeights;
  cx.RunMacro = FRunMacro;
  cx.TableCodePage = FTableCodePage;
  cx.SysCodePage = FSysCodePage;
  cx.TableDefaultFontName = FTableDefaultFontName;
  cx.TemporaryPath = FTemporaryPath;
  // A raw pointer: the component keeps ownership, so the context must not be used once
  // FCustTagValues is replaced or destroyed.
  cx.CustTagValues = FCustTagValues.get();
  // Without the clear, a second call with datasets A and B would leave A, B, A, B in the list.
  cx.DataSetList.clear();
  for (int i = 0; i < FDataSetList->Count(); ++i) {
    const TKdDSItem& item = FDataSetList->GetDsItem(i);
    cx.DataSetList.push_back({item.DSName(), item.Dataset()});
  }
  // GetTmpFileName doubles as the sign that this whole group is bound, so a callback added inside
  // the block is set on the first call only. Those that capture `this` tie the context to the
  // lifetime of this component.
  if (!cx.GetTmpFileName) {
    // Bound once: they reach the component's state at the time of the call.
    cx.GetTmpFileName = [this] { return GetTmpFileName(); };
    // A name that is taken, whoever took it, is passed over: nothing already there is
    // written through.
    cx.CreateTmpFile = [this](const std::string& extension) {
      const std::filesystem::path name =
          std::filesystem::path(GetTmpFileName()).replace_extension(extension);
      std::string path = name.string();
      // The call tests and creates in one step, so no other process can take the name in between.
      // With "/t/a.tmp" and ".xls" the tries are /t/a.xls, /t/a_1.xls, /t/a_2.xls and so on. A
      // failure other than a taken name raises from the call itself and ends the loop.
      for (int n = 1; !report::CreateExclusiveFile(path); ++n) {
        // The throw comes at n = 1001, once a_1000 has been found taken as well.
        if (n > kMaxTmpFileTries)
          throw Error("No free name for a temporary file in " + name.parent_path().string());
        // Unlike replace_extension above, this joining adds no dot, so the extension has to bring
        // its own: "xls" would give a_1xls.
        path = (name.parent_path() / (name.stem().string() + "_" + std::to_string(n) + extension))
                   .string();
      }
      // The file exists by now, empty, so the caller must write into it and not insist on creating
      // it.
      return path;
    };
    cx.DeleteFileThreaded = [](const std::string& path) { tabulon::DeleteFileThreaded(path); };
    cx.TickCount = [this] { return TickCount(); };
    cx.ExcelDateFormat = [this] {
      // This has to run before the field is read; the other way round the caller would get what
      // FDateFormat held before the call.
      ExcelInternationalGet();
      return FDateFormat;
    };
    cx.ExcelTimeFormat = [this] {
      ExcelInternationalGet();
      return FTimeFormat;
    };
  }
  // The event hooks are bound again on every call, unlike the group above, since handlers can be
  // set or removed between steps. Resetting first matters: a wrapper left from a removed handler
  // would call an empty one. An empty hook therefore means that no handler is set.
  cx.OnTag = nullptr;
  if (OnTag)
    cx.OnTag = [this](std::string& TagValue) { OnTag(*this, TagValue); };
  cx.OnNeedSQL = nullptr;
  if (OnNeedSQL) {
    // ResultDataset refers to the caller's own pointer, so a dataset assigned by the handler
    // reaches the template layer.
    cx.OnNeedSQL = [this](const std::string& SQLstring, Dataset*& ResultDataset, bool for_Exec) {
      OnNeedSQL(*this, SQLstring, ResultDataset, for_Exec);
    };
  }
  cx.OnNeedSQLParams = nullptr;
  if (OnNeedSQLParams) {
    cx.OnNeedSQLParams = [this](const SqlStatement& Statement, Dataset*& ResultDataset,
                                bool for_Exec) {
      OnNeedSQLParams(*this, Statement, ResultDataset, for_Exec);
    };
  }
  cx.OnGetSQLValue = nullptr;
  if (OnGetSQLValue) {
    cx.OnGetSQLValue = [this](Field& AField, std::string& AValue) {
      OnGetSQLValue(*this, AField, AValue);
    };
  }
  cx.OnGetFieldValueForRender = nullptr;
  if (OnGetFieldValueForRender) {
    cx.OnGetFieldValueForRender = [this](Field& AField, Variant& AValue) {
      OnGetFieldValueForRender(*this, AField, AValue);
    };
  }
  cx.OnNeedSaveDatasetToXLS = nullptr;
  if (OnNeedSaveDatasetToXLS) {
    cx.OnNeedSaveDatasetToXLS = [this](Dataset& ADataset, const std::string& AFileName,
                                       std::uint16_t ARow, std::uint16_t ACol,
                                       std::uint16_t ACodePage, std::int32_t AStartRecord,
                                       std::int32_t ARecordCount) {
      OnNeedSaveDatasetToXLS(*this, ADataset, AFileName, ARow, ACol, ACodePage, AStartRecord,
                             ARecordCount);
    };
  }
  cx.OnAlert = nullptr;
  if (OnAlert)
    cx.OnAlert = [this](const std::string& Message) { OnAlert(*this, Message); };
  cx.OnTableProgress = nullptr;
  if (OnTableProgress) {
    cx.OnTableProgress = [this](const std::string& DSName, int RowsDone, int Rows) {
      OnTableProgress(*this, DSName, RowsDone, Rows);
    };
  }
  return cx;
}

// --- Data pool ---

void TTabulon::ParseDsRepsInPool(Dataset* ADataset, const std::string& ADSName,
                                 std::string& APool) {
  tmpl::ParseDsRepsInPool(SheetContext(), ADataset, ADSName, APool);
}

void TTabulon::ParseDSInPool(std::string& APool, Dataset* ADataset, const std::string& ATagStart,
                             const std::string& ATagEnd) {
  tmpl::ParseDSInPool(SheetContext(), APool, ADataset, ATagStart, ATagEnd);
}

void TTabulon::ProcessPoolQueries() {
  // The check gets the step's name and runs before the context is built. FRun is passed beside the
  // context because it is not refilled by SheetContext and so can carry state from step to step.
  RequireOpenSheet("ProcessPoolQueries");
  tmpl::ProcessPoolQueries(SheetContext(), *FRun);
}

bool TTabulon::ExtractOneDataSet(std::string& APool, std::string& ADSName, std::string& ASQL) {
  return tmpl::ExtractOneDataSet(SheetContext(), APool, ADSName, ASQL);
}

const std::string& TTabulon::PoolBlockName() const {
  // This is a reference into FRun, not a copy: it follows later changes to the name and is valid
  // only while that run state lives.
  return FRun->FPoolBlockName;
}

void TTabulon::ParseQuotesInPool(std::string& APool, const std::string& AQuoteStart,
                                 const std::string& AQuoteEnd, const std::string& AValue) {
  // Works on the given text alone, so neither a context nor an open sheet is needed.
  tmpl::ParseQuotesInPool(APool, AQuoteStart, AQuoteEnd, AValue);
}

// --- Field values and field tags ---

std::string TTabulon::GetFieldValue(Field& AField) {
  // No open sheet is required, but the context is still refreshed, so the current null text and
  // value handlers go along.
  return tmpl::GetFieldValue(SheetContext(), AField);
}

void TTabulon::ParseDataset(Dataset* ADataset, const std::string& ATagStart,
                            const std::string& ATagEnd) {
  RequireOpenSheet("ParseDataset");
  tmpl::ParseDataset(SheetContext(), *FRun, ADataset, ATagStart, ATagEnd);
}

void TTabulon::ParseFoundTags() {
  RequireOpenSheet("ParseFoundTags");
  tmpl::ParseFoundTags(SheetContext());
}

void TTabulon::GetFieldsList(Dataset& ADataset, StringList& Ls) {
  tmpl::GetFieldsList(ADataset, Ls);
}

// --- Aggregates ---

void TTabulon::ClearAgg() {
  FRun->Aggregates.ClearAgg();
}

void TTabulon::CalcAgg(Dataset* ADataset) {
  // A null dataset clears the aggregates, so that figures of an earlier dataset cannot turn up in
  // a later ParseAgg.
  if (ADataset == nullptr) {
    FRun->Aggregates.ClearAgg();
    return;
  }
  FRun->Aggregates.CalcAgg(*ADataset);
}

void TTabulon::ParseAgg(Dataset* ADataset, const std::string& ATagStart,
                        const std::string& ATagEnd) {
  RequireOpenSheet("ParseAgg");
  // A null dataset is skipped and, unlike in CalcAgg, leaves the aggregates as they are. The sheet
  // check above applies even then.
  if (ADataset != nullptr)
    FRun->Aggregates.ParseAgg(SheetContext(), *ADataset, ATagStart, ATagEnd);
}

// --- Conditional blocks ---

void TTabulon::ParseConditions() {
  RequireOpenSheet("ParseConditions");
  tmpl::ParseConditions(SheetContext());
}

void TTabulon::ParseConditionAt(int Col, int Row) {
  RequireOpenSheet("ParseConditionAt");
  tmpl::ParseConditionAt(SheetContext(), Col, Row);
}

// --- Tables ---

void TTabulon::FillTablesFromList() {
  RequireOpenSheet("FillTablesFromList");
  tmpl::FillTablesFromList(SheetContext(), *FRun);
}

void TTabulon::ParseTablesForDataset(Dataset* ADataset, const std::string& ADSName) {
  RequireOpenSheet("ParseTablesForDataset");
  // The name goes on in upper case, so "Orders" and "ORDERS" are the same to the template layer. A
  // null dataset does nothing.
  if (ADataset != nullptr)
    tmpl::ParseTablesForDataset(SheetContext(), *FRun, *ADataset, UpperCase(ADSName));
}

// --- Dataset export ---

void TTabulon::SaveDsToFile(Dataset& ADataset, const std::string& AFileName) {
  // The tabulon:: prefix is needed: an unqualified name would find the member overloads and never
  // reach the free function.
  tabulon::SaveDsToFile(tmpl::ExportSettings(SheetContext(), *FRun), ADataset, AFileName);
}

void TTabulon::SaveDsToFile(Dataset& ADataset, const std::string& AFileName,
                            std::int32_t AStartRecord, std::int32_t ARecordCount) {
  tabulon::SaveDsToFile(tmpl::ExportSettings(SheetContext(), *FRun), ADataset, AFileName,
                        AStartRecord, ARecordCount);
}

void TTabulon::CreateEmptyExcelFile(const std::string& AFileName) {
  // Without the prefix this would call itself without end.
  tabulon::CreateEmptyExcelFile(AFileName);
}

// --- Frozen panes ---

bool TTabulon::xGetSplitPosition(const automation::RangePtr& Range) {
  RequireOpenSheet("xGetSplitPosition");
  return tmpl::xGetSplitPosition(SheetContext(), *FRun, Range);
}

bool TTabulon::GetSplitPosition() {
  RequireOpenSheet("GetSplitPosition");
  return tmpl::GetSplitPosition(SheetContext(), *FRun);
}

void TTabulon::ParseSplit() {
  RequireOpenSheet("ParseSplit");
  tmpl::ParseSplit(SheetContext(), *FRun);
}

// --- Field rendering ---

void TTabulon::RenderFieldInWholeDoc(const std::string& ATag, Field& AField) {
  RequireOpenSheet("RenderFieldInWholeDoc");
  tmpl::RenderFieldInWholeDoc(SheetContext(), ATag, AField);
}

void TTabulon::RenderFieldInRange(const automation::RangePtr& ARange, const std::string& ATag,
                                  Field& AField) {
  // Only an open sheet is checked; whether ARange lies on that sheet is left to the caller.
  RequireOpenSheet("RenderFieldInRange");
  tmpl::RenderFieldInRange(SheetContext(), ARange, ATag, AField);
}

} // namespace tabulon
