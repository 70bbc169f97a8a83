// The parse driver: the processing steps sheet by sheet in their fixed order, the pivot
// pass and the saved mark, and the top-level Parse and Preview.
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "report/scope_guard.h"
#include "tabulon/data/dataset_guards.h"
#include "tabulon/report/tabulon.h"
#include "tabulon/util/strings.h"
#include "template/data_pool.h"
#include "template/formats.h"
#include "template/record_blocks.h"
#include "template/record_sheets.h"
#include "template/run_state.h"
#include "template/tag_forms.h"

namespace tabulon {

namespace {

// The pivot items that a table tag left in a pivot field's source are dropped; the
// comparison ignores case (upper-cased copies: the same test as lower-cased ones for
// the ASCII keyword "table:").
bool HoldsTableTag(const std::string& itemName, const TKdMarks& marks) {
  return Utf8Pos(UpperCase(tmpl::TableTagStart(marks)), UpperCase(itemName)) > 0;
}

// The 0-based record `record` made current; the steps put back the position they found,
// so the record after the previous copy's is one step on.
void StandOnRecord(Dataset& ds, int record) {
  if (record > 0 && ds.RecNo() == record) {
    ds.Next();
    return;
  }
  ds.First();
  if (record > 0)
    ds.MoveBy(record);
}

} // namespace

void TTabulon::Parse() {
  // The template must be opened first, because xParse refuses to run without an open workbook.
  OpenTemplate();
  xParse();
}

void TTabulon::Preview() {
  Parse();
  ShowExcel();
  Reset();
}

void TTabulon::ParseCustTagValues() {
  for (int line = 0; line < FCustTagValues->Count(); ++line) {
    const std::string name = FCustTagValues->Names(line);
    const std::string value = FCustTagValues->Values(name);
    const std::string shown = CleanText(value);
    ReplaceInWholeDoc(tmpl::CustomTag(*FMarks, name), shown, false);
    ReplaceInWholeDoc(tmpl::SinglePieceTag(*FMarks, name), shown, true);
    tmpl::RenderFormattedValue(SheetContext(), name, shown);
  }
  tmpl::ParseCustomTagsInPool(FRun->Pool, *FMarks, *FCustTagValues);
  tmpl::FormatCustomTagsInPool(SheetContext(), FRun->Pool, *FCustTagValues);
  Temp_pool = FRun->Pool.Text();
}

void TTabulon::ParseDatasetList() {
  // Record blocks first: each copy fills its dataset's tags before the whole sheet does.
  tmpl::ParseRecordBlocksFromList(SheetContext(), *FRun);
  for (int k = 0; k < FDataSetList->Count(); ++k) {
    TKdDSItem& item = FDataSetList->GetDsItem(k);
    const std::string tagStart = tmpl::FieldTagStart(*FMarks, item.DSName());
    tmpl::ParseDsRepsInPool(SheetContext(), item.Dataset(), item.DSName(), FRun->Pool);
    ParseDataset(item.Dataset(), tagStart, FMarks->Postfix);
    tmpl::ParseDSInPool(SheetContext(), FRun->Pool, item.Dataset(), tagStart, FMarks->Postfix);
  }
  // A copy of a sheet per record of its own pool's block: that dataset is filled here too.
  if (FRun->SheetDataset != nullptr) {
    const std::string tagStart = FMarks->Prefix + FRun->SheetDSName + ".";
    tmpl::ParseDsRepsInPool(SheetContext(), FRun->SheetDataset, FRun->SheetDSName, FRun->Pool);
    ParseDataset(FRun->SheetDataset, tagStart, FMarks->Postfix);
    tmpl::ParseDSInPool(SheetContext(), FRun->Pool, FRun->SheetDataset, tagStart, FMarks->Postfix);
  }
  Temp_pool = FRun->Pool.Text();
}

void TTabulon::ParseSheet() {
  int lastCol = 0;
  int lastRow = 0;
  GetBottomRightCell(lastCol, lastRow);
  if (lastCol == 1 && lastRow == 1 && SheetTmpl->Cells()->Item(1, 1)->Text().empty())
    return;

  FRun->Pool = tmpl::TPoolText(GetPoolText());
  Temp_pool = FRun->Pool.Text();

  if (FSteps.Contains(rs10_CustTagValues))
    ParseCustTagValues();
  WorkBookTmpl->SetSaved(true);

  if (FSteps.Contains(rs20_DatasetList))
    ParseDatasetList();

  WorkBookTmpl->SetSaved(true);
  if (FSteps.Contains(rs40_DataPool))
    ProcessPoolQueries();
  WorkBookTmpl->SetSaved(true);
  if (FSteps.Contains(rs50_Conditions))
    ParseConditions();
  WorkBookTmpl->SetSaved(true);
  if (FSteps.Contains(rs60_Numerators))
    ParseEnumerators();
  WorkBookTmpl->SetSaved(true);
  if (FSteps.Contains(rs30_FillTables))
    FillTablesFromList();
  WorkBookTmpl->SetSaved(true);
  GetSplitPosition();
  if (FSteps.Contains(rs70_OnTag))
    ParseFoundTags();
  WorkBookTmpl->SetSaved(true);
  ParseSplit();

  SheetTmpl->Activate();
  SheetTmpl->Cells()->Item(1, 1)->Select();
}

void TTabulon::RefreshPivotTables(int sheets) {
  for (int i = 1; i <= sheets; ++i) {
    if (i > WorkBookTmpl->Worksheets()->Count())
      break;
    SheetTmpl = WorkBookTmpl->Worksheets()->Item(i);
    const automation::PivotTablesPtr tables = SheetTmpl->PivotTables();
    const int tableCount = tables->Count();
    for (int t = 1; t <= tableCount; ++t) {
      const automation::PivotTablePtr table = tables->Item(t);
      table->RefreshTable();
      const automation::PivotFieldsPtr fields = table->PivotFields();
      const int fieldCount = fields->Count();
      for (int f = 1; f <= fieldCount; ++f) {
        const automation::PivotItemsPtr items = fields->Item(f)->PivotItems();
        // A field without items has no first item to look at.
        if (items->Count() < 1)
          continue;
        const automation::PivotItemPtr first = items->Item(1);
        if (HoldsTableTag(first->Name(), *FMarks))
          first->Delete();
      }
    }
  }
}

void TTabulon::xParse() {
  RequireOpenWorkbook("xParse");
  const automation::ApplicationPtr app = Excel;

  std::optional<bool> screenUpdating;
  std::optional<bool> displayAlerts;
  report::ScopeExit restoreSwitches([&]() noexcept {
    try {
      if (displayAlerts)
        app->SetDisplayAlerts(*displayAlerts);
    } catch (...) {
    }
    try {
      if (screenUpdating)
        app->SetScreenUpdating(*screenUpdating);
    } catch (...) {
    }
  });
  screenUpdating = app->ScreenUpdating();
  app->SetScreenUpdating(false);
  displayAlerts = app->DisplayAlerts();
  app->SetDisplayAlerts(false);

  // A failed run leaves nothing to save, so closing the workbook asks nothing.
  report::ScopeFail markSaved([this]() noexcept {
    try {
      if (WorkBookTmpl)
        WorkBookTmpl->SetSaved(true);
    } catch (...) {
    }
  });

  // Sheets named by a field tag are copied per record first; the copies are not counted
  // against MaxSheets, and each is filled with its dataset on the copy's record. A template
  // error is refused before any sheet is copied or filled.
  const int templateSheets = std::min(WorkBookTmpl->Worksheets()->Count(), FMaxSheets);
  for (int i = 1; i <= templateSheets; ++i) {
    SheetTmpl = WorkBookTmpl->Worksheets()->Item(i);
    tmpl::CheckFormatCodes(SheetContext());
  }
  const std::vector<tmpl::TRecordSheet> run =
      templateSheets > 0 ? tmpl::ExpandRecordSheets(SheetContext(), *FRun, templateSheets)
                         : std::vector<tmpl::TRecordSheet>();
  std::vector<std::unique_ptr<RecordPositionGuard>> positions;
  for (const tmpl::TRecordSheet& item : run) {
    if (item.Record == 0)
      positions.push_back(std::make_unique<RecordPositionGuard>(*item.DataSet));
  }
  for (const tmpl::TRecordSheet& item : run) {
    FRun->StartSheet();
    SheetTmpl = item.Sheet;
    SheetTmpl->Activate();
    if (item.Record >= 0)
      StandOnRecord(*item.DataSet, item.Record);
    if (!item.PoolDSName.empty()) {
      FRun->SheetDataset = item.DataSet;
      FRun->SheetDSName = item.PoolDSName;
    }
    ParseSheet();
  }
  positions.clear();
  FRun->PoolSheetDatasets.clear();
  // The sheets of the run are the first ones of the workbook: copies stand among them.
  const int sheets = static_cast<int>(run.size());
  RefreshPivotTables(sheets);

  SheetTmpl = WorkBookTmpl->Worksheets()->Item(1);
  SheetTmpl->Activate();
  WorkBookTmpl->SetSaved(!FSavePrompt);
}

} // namespace tabulon
