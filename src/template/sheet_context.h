// What a template-language module sees of the report component while it works on a sheet:
// the spreadsheet application, the workbook and the current sheet, the tag marks, the
// settings the modules read and the component's events, bound by the component with
// itself as Sender. The modules never see the component class; this header includes
// nothing from report/ or spreadsheet/.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tabulon/automation/object_model.h"
#include "tabulon/data/dataset.h"
#include "tabulon/data/field.h"
#include "tabulon/data/report_settings.h"
#include "tabulon/data/string_list.h"
#include "tabulon/data/variant.h"
#include "tabulon/util/sql_statement.h"

namespace tabulon::tmpl { // "template" is a keyword

/// A named dataset of the component's list, as the table and pool steps walk it.
struct TNamedDataset {
  std::string DSName;         ///< upper case
  Dataset* DataSet = nullptr; ///< the host's; may be none
};

/// The component's view for one step. The component refreshes it before every call into
/// this layer, so the references and settings are those in force at the call; an event
/// member is empty when the host has not assigned the event.
struct TSheetContext {
  // --- The spreadsheet ---
  automation::ApplicationPtr Excel;
  automation::WorkbookPtr WorkBookTmpl;
  /// The sheet being processed; every tag operation works on it.
  automation::WorksheetPtr SheetTmpl;

  // --- Settings ---
  TKdMarks Marks;
  TKdSteps Steps;
  bool Aggregation = true;
  TKdNullSubst ShowNullAs = nsEmptyString;
  bool KeepRowHeights = false;
  bool RunMacro = false;
  std::uint16_t TableCodePage = 65535;
  /// The system code page the component read at creation (0 when unreadable).
  std::uint16_t SysCodePage = 0;
  std::string TableDefaultFontName;
  /// The temporary folder (with a trailing separator) as the component holds it.
  std::string TemporaryPath;
  const StringList* CustTagValues = nullptr;
  std::vector<TNamedDataset> DataSetList;

  // --- Services of the component ---
  /// A fresh temporary workbook path (GetTmpFileName); raises as the component does.
  std::function<std::string()> GetTmpFileName;
  /// A fresh temporary file with that extension (".xls"), created empty and exclusively
  /// for the user alone, as the template copy is; raises as the component does.
  std::function<std::string(const std::string& extension)> CreateTmpFile;
  /// Deletes a file in the background; never raises.
  std::function<void(const std::string& path)> DeleteFileThreaded;
  /// The millisecond tick count behind replace markers.
  std::function<std::uint64_t()> TickCount;
  /// The spreadsheet's regional date format (ExcelDateFormat), read once per component.
  std::function<std::string()> ExcelDateFormat;
  /// The spreadsheet's regional time format (ExcelTimeFormat).
  std::function<std::string()> ExcelTimeFormat;

  // --- Events, Sender bound ---
  std::function<void(std::string& TagValue)> OnTag;
  std::function<void(const std::string& SQLstring, Dataset*& ResultDataset, bool for_Exec)>
      OnNeedSQL;
  /// Used instead of OnNeedSQL when set: the block's statement with its parameters.
  std::function<void(const SqlStatement& Statement, Dataset*& ResultDataset, bool for_Exec)>
      OnNeedSQLParams;
  std::function<void(Field& AField, std::string& AValue)> OnGetSQLValue;
  std::function<void(Field& AField, Variant& AValue)> OnGetFieldValueForRender;
  std::function<void(Dataset& ADataset, const std::string& AFileName, std::uint16_t ARow,
                     std::uint16_t ACol, std::uint16_t ACodePage, std::int32_t AStartRecord,
                     std::int32_t ARecordCount)>
      OnNeedSaveDatasetToXLS;
  /// A warning for the user about something the run went past (a value the spreadsheet
  /// refused); empty when nobody listens.
  std::function<void(const std::string& Message)> OnAlert;
  /// A table of DSName has RowsDone of its Rows records in; empty when nobody listens.
  std::function<void(const std::string& DSName, int RowsDone, int Rows)> OnTableProgress;

  /// Tells OnAlert, if anyone listens.
  void Alert(const std::string& message) const {
    if (OnAlert)
      OnAlert(message);
  }
};

} // namespace tabulon::tmpl
