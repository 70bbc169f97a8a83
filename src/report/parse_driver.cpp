// The parse driver: the processing steps sheet by sheet in their fixed order, the pivot
// pass and the saved mark, and the top-level Parse and Preview.
#include <algorithm>
#include <optional>

#include "report/scope_guard.h"
#include "tabulon/report/tabulon.h"
#include "tabulon/util/strings.h"
#include "template/data_pool.h"
#include "template/record_blocks.h"
#include "template/run_state.h"

namespace tabulon {

namespace {

// The pivot items that a table tag left in a pivot field's source are dropped; the
// comparison ignores case (upper-cased copies: the same test as lower-cased ones for
// the ASCII keyword "table:").
bool HoldsTableTag(const std::string& itemName, const std::string& prefix) {
  return Utf8Pos(UpperCase(prefix + "table:"), UpperCase(itemName)) > 0;
}

} // namespace

void TTabulon::Parse() {
  OpenTemplate();
  xParse();
}

void TTabulon::Preview() {
  Parse();
  ShowExcel();
  Reset();
}

void TTabulon::ParseCustTagValues() {
  const std::string& prefix = FMarks->Prefix;
  const std::string& postfix = FMarks->Postfix;
  for (int line = 0; line < FCustTagValues->Count(); ++line) {
    const std::string name = FCustTagValues->Names(line);
    const std::string value = FCustTagValues->Values(name);
    const std::string shown = CleanText(value);
    ReplaceInWholeDoc(prefix + name + postfix, shown, false);
    ReplaceInWholeDoc(prefix + "#" + name + postfix, shown, true);
  }
  tmpl::ParseCustomTagsInPool(FRun->Pool, *FMarks, *FCustTagValues);
  Temp_pool = FRun->Pool.Text();
}

void TTabulon::ParseDatasetList() {
  // Record blocks first: each copy fills its dataset's tags before the whole sheet does.
  tmpl::ParseRecordBlocksFromList(SheetContext(), *FRun);
  for (int k = 0; k < FDataSetList->Count(); ++k) {
    TKdDSItem& item = FDataSetList->GetDsItem(k);
    const std::string tagStart = FMarks->Prefix + item.DSName() + ".";
    tmpl::ParseDsRepsInPool(SheetContext(), item.Dataset(), item.DSName(), FRun->Pool);
    ParseDataset(item.Dataset(), tagStart, FMarks->Postfix);
    tmpl::ParseDSInPool(SheetContext(), FRun->Pool, item.Dataset(), tagStart, FMarks->Postfix);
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
        if (HoldsTableTag(first->Name(), FMarks->Prefix))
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

  const int sheets = std::min(WorkBookTmpl->Worksheets()->Count(), FMaxSheets);
  for (int i = 1; i <= sheets; ++i) {
    if (i > WorkBookTmpl->Worksheets()->Count())
      break;
    FRun->StartSheet();
    SheetTmpl = WorkBookTmpl->Worksheets()->Item(i);
    SheetTmpl->Activate();
    ParseSheet();
  }
  RefreshPivotTables(sheets);

  SheetTmpl = WorkBookTmpl->Worksheets()->Item(1);
  SheetTmpl->Activate();
  WorkBookTmpl->SetSaved(!FSavePrompt);
}

} // namespace tabulon
