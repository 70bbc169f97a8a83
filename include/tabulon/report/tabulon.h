// TTabulon, the report component: its settings, events and named dataset list, the
// spreadsheet instance and workbook it fills, the parse driver and the tag search and
// replace that every processing step uses. It reaches the spreadsheet only through the
// object-model interface of tabulon/automation; this header must not depend on a backend.
#pragma once

#include "tabulon/util/export.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tabulon/automation/object_model.h"
#include "tabulon/data/cell_value.h"
#include "tabulon/data/component.h"
#include "tabulon/data/dataset.h"
#include "tabulon/data/dataset_guards.h"
#include "tabulon/data/field.h"
#include "tabulon/data/field_groups.h"
#include "tabulon/data/picture.h"
#include "tabulon/data/report_settings.h"
#include "tabulon/data/string_list.h"
#include "tabulon/data/variant.h"
#include "tabulon/report/temp_files.h"
#include "tabulon/util/sql_statement.h"

namespace tabulon {

namespace tmpl {
struct TSheetContext;
struct TRunState;
} // namespace tmpl

class TTabulon;
class TKdDatasets;

/// The version text of the component.
inline constexpr const char* TabulonVersionText = "Tabulon 2.1 (https://tabulon.dev)";

/// A named dataset of the component's list.
class TABULON_API TKdDSItem {
public:
  /// A new item, appended to `Collection` and named "DS" + the collection's new count.
  /// Use TKdDatasets::Add; the collection owns its items.
  explicit TKdDSItem(TKdDatasets* Collection);
  virtual ~TKdDSItem() = default;
  TKdDSItem(const TKdDSItem&) = delete;
  TKdDSItem& operator=(const TKdDSItem&) = delete;

  /// The name shown for the item: its DSName.
  virtual std::string GetDisplayName() const;

  /// The name by which tags refer to the dataset, upper case.
  const std::string& DSName() const { return FDSName; }
  /// Stores the name upper-cased, blanks kept; raises "DsName value can not be empty!"
  /// for a name that is empty after trimming, keeping the old name.
  void SetDSName(const std::string& value);
  /// The host's dataset (not owned); may be none. The component that owns the list is
  /// told when the dataset is destroyed and clears this reference.
  tabulon::Dataset* Dataset() const { return FDataset; }
  void SetDataset(tabulon::Dataset* value);

  /// Copies the name and the dataset reference of another item.
  void Assign(const TKdDSItem& source);
  TKdDatasets* Collection() const { return FCollection; }
  /// 0-based position in the collection.
  int Index() const;

private:
  friend class TKdDatasets;
  TKdDatasets* FCollection;
  std::string FDSName;
  tabulon::Dataset* FDataset = nullptr;
};

/// The ordered list of named datasets; its items keep the order in which they were added.
class TABULON_API TKdDatasets {
public:
  /// A list owned by `owner` (may be none for a free-standing list).
  explicit TKdDatasets(TTabulon* owner = nullptr);
  ~TKdDatasets();
  TKdDatasets(const TKdDatasets&) = delete;
  TKdDatasets& operator=(const TKdDatasets&) = delete;

  /// The component that owns the list, or none.
  TTabulon* Owner() const { return FOwner; }
  int Count() const { return static_cast<int>(FItems.size()); }
  /// Appends a new item named "DS" + the new count.
  TKdDSItem& Add();
  /// Removes the item at a 0-based index; raises "List index out of bounds (N)".
  void Delete(int Index);
  void Clear();
  /// The item at a 0-based index; raises "List index out of bounds (N)".
  TKdDSItem& GetDsItem(int Index) const;
  /// Copies `Value` into the item at `Index`, then sets its DSName again (validated).
  void SetDsItem(int Index, const TKdDSItem& Value);
  /// Replaces the items by copies of the items of `source`, in order.
  void Assign(const TKdDatasets& source);

private:
  friend class TKdDSItem;
  TTabulon* FOwner;
  std::vector<std::unique_ptr<TKdDSItem>> FItems;
};

/// A tag is left after the other steps; the handler sets its replacement.
using TKdOnTagEvent = std::function<void(TTabulon& Sender, std::string& TagValue)>;
/// The data pool asks the host to run a query (for_Exec: a statement without rows); the
/// handler returns an open dataset (owned by the host) or none.
using TKdOnNeedSQLEvent = std::function<void(TTabulon& Sender, const std::string& SQLstring,
                                             Dataset*& ResultDataset, bool for_Exec)>;
/// The same as TKdOnNeedSQLEvent with the block's statement apart in its text and the
/// values bound to it: a quoted value that stands where an SQL literal may stand is a
/// parameter (Statement.Text('?') for SQLite's "?1", Text('$') for PostgreSQL's "$1"),
/// so that no stored value can change what the statement does. Used instead of
/// OnNeedSQL when assigned.
using TKdOnNeedSQLParamsEvent = std::function<void(TTabulon& Sender, const SqlStatement& Statement,
                                                   Dataset*& ResultDataset, bool for_Exec)>;
/// A field value has been formatted as text for query text; the handler may replace it.
using TKdOnGetFieldValue =
    std::function<void(TTabulon& Sender, Field& AField, std::string& AValue)>;
/// A field value is about to be written into a cell; the handler may replace it.
using TKvOnGetFieldValue = std::function<void(TTabulon& Sender, Field& AField, Variant& AValue)>;
/// When assigned, writing a dataset into a worksheet file is left to the host.
using TOnNeedSaveDatasetToXLSEvent =
    std::function<void(TTabulon& Sender, Dataset& ADataset, const std::string& AFileName,
                       std::uint16_t ARow, std::uint16_t ACol, std::uint16_t ACodePage,
                       std::int32_t AStartRecord, std::int32_t ARecordCount)>;
/// The run went past something the user should hear of, in the spreadsheet's own words:
/// a value it refused (its tag stays in place), what of a template file it did not read;
/// and what of the template fills but not as meant, naming the cell ("Orders!B4: AMOUNTT
/// is no field of the table's dataset ..."): a template-row name that is no field, a
/// starred formula on its own row, an %IF that shows no number, data-pool blocks that did
/// not run. The command shows these as warnings; the Python module returns them.
using TKdOnAlertEvent = std::function<void(TTabulon& Sender, const std::string& Message)>;

/// A table of the dataset DSName is being filled: RowsDone of its Rows records are in
/// (read into the dataset sheet, then all of them when the table is complete).
using TKdOnTableProgressEvent = std::function<void(TTabulon& Sender, const std::string& DSName,
                                                   std::int32_t RowsDone, std::int32_t Rows)>;

/// The report component.
///
/// States: closed (no workbook) -> open and hidden (OpenTemplate or OpenBlankSheet; xParse
/// fills it) -> shown (ShowExcel: the instance belongs to the user from then on) -> closed
/// again by Reset. Print and xPrint end in Reset; SaveDoc keeps the state. Every open
/// starts with Reset. Everything runs on the caller's thread.
class TABULON_API TTabulon : public Component {
public:
  explicit TTabulon(Component* AOwner = nullptr);
  ~TTabulon() override;

  // --- Published properties ---
  const std::string& Filename() const { return FFilename; }
  void SetFilename(const std::string& value) { FFilename = value; }
  bool SavePrompt() const { return FSavePrompt; }
  void SetSavePrompt(bool value) { FSavePrompt = value; }
  TKdMarks& Marks() { return *FMarks; }
  const TKdMarks& Marks() const { return *FMarks; }
  /// Copies both texts into the component's own marks.
  void SetMarks(const TKdMarks& value) { *FMarks = value; }
  TKdSteps Steps() const { return FSteps; }
  void SetSteps(TKdSteps value) { FSteps = value; }
  StringList& CustTagValues() { return *FCustTagValues; }
  const StringList& CustTagValues() const { return *FCustTagValues; }
  /// Copies the lines of `value` into the component's own list.
  void SetCustTagValues(const StringList& value);
  TKdDatasets& DataSetList() { return *FDataSetList; }
  const TKdDatasets& DataSetList() const { return *FDataSetList; }
  /// Replaces the component's items by copies of the items of `value`.
  void SetDataSetList(const TKdDatasets& value) { FDataSetList->Assign(value); }
  bool Aggregation() const { return FAggregation; }
  void SetAggregation(bool value) { FAggregation = value; }
  std::string Version() const { return FVersion; }
  /// The version is read-only in effect: a written value is discarded.
  void SetVersion(const std::string& /*value*/) {}
  std::uint16_t TableCodePage() const { return FTableCodePage; }
  void SetTableCodePage(std::uint16_t value) { FTableCodePage = value; }
  bool RunMacro() const { return FRunMacro; }
  void SetRunMacro(bool value) { FRunMacro = value; }
  bool KeepRowHeights() const { return FKeepRowHeights; }
  void SetKeepRowHeights(bool value) { FKeepRowHeights = value; }
  TKdNullSubst ShowNullAs() const { return FShowNullAs; }
  void SetShowNullAs(TKdNullSubst value) { FShowNullAs = value; }
  std::int32_t MaxSheets() const { return FMaxSheets; }
  void SetMaxSheets(std::int32_t value) { FMaxSheets = value; }
  bool TemplateFormatUpgrade() const { return FTemplateFormatUpgrade; }
  void SetTemplateFormatUpgrade(bool value) { FTemplateFormatUpgrade = value; }
  /// The most bytes the template may unpack to, in all and in one part; 0 (the default)
  /// takes the spreadsheet application's limit, 4 GB in all and 2 GB per part.
  std::uint64_t MaxTemplateSize() const { return FMaxTemplateSize; }
  void SetMaxTemplateSize(std::uint64_t value) { FMaxTemplateSize = value; }
  /// The most parts the template's package may hold; 0 (the default) takes the
  /// spreadsheet application's limit, 10000.
  std::uint64_t MaxTemplateEntries() const { return FMaxTemplateEntries; }
  void SetMaxTemplateEntries(std::uint64_t value) { FMaxTemplateEntries = value; }

  // --- Events ---
  TKdOnTagEvent OnTag;
  TKdOnNeedSQLEvent OnNeedSQL;
  TKdOnNeedSQLParamsEvent OnNeedSQLParams;
  TKdOnGetFieldValue OnGetSQLValue;
  TKvOnGetFieldValue OnGetFieldValueForRender;
  TOnNeedSaveDatasetToXLSEvent OnNeedSaveDatasetToXLS;
  TKdOnAlertEvent OnAlert;
  TKdOnTableProgressEvent OnTableProgress;

  // --- Public properties ---
  /// True from ShowExcel until Reset.
  bool Excel_Visible() const { return FExcel_Visible; }
  bool KeepServiceExcelInstanceInMemory() const { return FKeepServiceExcelInstanceInMemory; }
  /// Stores the value, then releases the shared service instance if this component holds it.
  void SetKeepServiceExcelInstanceInMemory(bool value);
  const std::string& TableDefaultFontName() const { return FTableDefaultFontName; }
  void SetTableDefaultFontName(const std::string& value) { FTableDefaultFontName = value; }
  const std::string& TemporaryPath() const { return FTemporaryPath; }
  /// Stores the folder with a trailing separator added when it has none.
  void SetTemporaryPath(const std::string& value);

  // --- Public fields ---
  /// The spreadsheet application this component drives; empty when none.
  automation::ApplicationPtr Excel;
  /// The workbook being filled; empty when none.
  automation::WorkbookPtr WorkBookTmpl;
  /// The worksheet being processed; empty when none.
  automation::WorksheetPtr SheetTmpl;
  /// Its bare name names the temporary copy of the template, and so the new workbook.
  std::string OutputFileBaseName = "WorkBook.xls";

  /// Clears the Dataset of every item that refers to the removed component.
  void Notification(Component* AComponent, TOperation Operation) override;

  /// The user's decimal separator (the locale's).
  static std::string GetSysDecimalSeparator();
  /// The system code page as a Windows number; 0 when unknown.
  static std::uint16_t GetSysCodePage();

  // --- Instance and workbook ---
  /// Opens a new hidden workbook built on a temporary copy of Filename.
  void OpenTemplate();
  /// Opens a new blank hidden workbook.
  void OpenBlankSheet();
  /// Shows the instance with the workbook, maximised; the user owns it from then on.
  void ShowExcel();
  /// Closes a hidden instance without saving and drops the references; never raises.
  void CloseExcel() noexcept;
  /// CloseExcel, then forgets workbook and sheet and clears the flags.
  void Reset();
  /// Saves the workbook under FileName in its current file format; nothing when none is open.
  void SaveDoc(const std::string& FileName);
  /// Prints one copy on the current printer, then Reset.
  void Print();
  /// Prints the workbook, then Reset (also on failure).
  void xPrint(std::int32_t aCopies, const std::string& aPrinterName);
  /// Sets the instance's default file folder; never raises.
  void ChangeFileOpenDir(const std::string& Dir) noexcept;
  /// The main version of the spreadsheet application (0 without an instance, -1 when
  /// unreadable); cached once known.
  std::int32_t GetExcelMainVer();
  /// A fresh temporary workbook path in the temporary folder (the file is not created).
  /// Raises when the temporary folder cannot be made private to the user.
  std::string GetTmpFileName();
  /// Deletes the recorded temporary template copy in the background; never raises.
  void DeleteTmpFile() noexcept;
  /// True when the reference holds no object.
  template <class T> static bool IsReallyEmpty(const std::shared_ptr<T>& reference) {
    return reference == nullptr;
  }

  // --- Parse driver ---
  /// OpenTemplate, then xParse.
  void Parse();
  /// Parse, ShowExcel, Reset.
  void Preview();
  /// Runs the processing steps on the first MaxSheets sheets of the open workbook.
  void xParse();
  /// Does nothing.
  void PreParse() {}

  // --- Regional formats ---
  /// Reads the application's date and time codes once per component.
  void ExcelInternationalGet();
  /// The date format built by ExcelInternationalGet (day, month, year), local notation.
  const std::string& ExcelDateFormat() const { return FDateFormat; }
  /// The time format built by ExcelInternationalGet, local notation.
  const std::string& ExcelTimeFormat() const { return FTimeFormat; }

  // --- Tag search and replace (on SheetTmpl) ---
  // Each raises "<name>: You must open Template first ..." when no workbook is open.
  /// The column and row of the sheet's last used cell.
  void GetBottomRightCell(int& LastCol, int& LastRow);
  /// True and the position of the first cell of the range holding the tag text.
  bool FindInRange(const std::string& Tag, const automation::RangePtr& Range, int& Col, int& Row);
  /// FindInRange over the used area of the sheet, one row and column beyond.
  bool FindInWholeDoc(const std::string& Tag, int& Col, int& Row);
  /// True when the cell holds OpenText followed by CloseText; the cell is rewritten
  /// without the two delimiters (also without OpenText when CloseText is missing).
  bool FindInCell2(const std::string& OpenText, const std::string& CloseText, int Col, int Row,
                   std::string& InnerText, int& TagPos, int& InnerLength);
  /// FindInRange for OpenText, then FindInCell2 on the found cell.
  bool FindInRange2(const automation::RangePtr& Range, const std::string& OpenText,
                    const std::string& CloseText, int& Col, int& Row, std::string& InnerText,
                    int& TagPos, int& InnerLength);
  /// FindInRange2 over all cells of the sheet.
  bool FindInWholeDoc2(const std::string& OpenText, const std::string& CloseText, int& Col,
                       int& Row, std::string& InnerText, int& TagPos, int& InnerLength);
  /// Replaces every occurrence of the tag text in the range's cells by the value, in
  /// 220-character pieces unless SinglePiece; never raises. A value the spreadsheet
  /// refuses leaves the tag in place and goes to OnAlert.
  void ReplaceInRange(const std::string& Tag, const std::string& Value, bool SinglePiece,
                      const automation::RangePtr& Range) noexcept;
  /// ReplaceInRange over all cells of the sheet.
  void ReplaceInWholeDoc(const std::string& Tag, const std::string& Value, bool SinglePiece);
  /// True when OpenText occurs in S and CloseText follows it; cuts S around them.
  static bool ExtractTag(const std::string& S, const std::string& OpenText,
                         const std::string& CloseText, std::string& TextBefore,
                         std::string& TextAfter, std::string& InnerText);
  /// The text with every CR LF and every lone CR turned into LF.
  static std::string CleanText(std::string_view S);
  /// CleanText for text that came in as 16-bit text (one text type here).
  static std::string CleanTextW(std::string_view S);

  // --- Data pool text ---
  /// The joined text of the sheet's DATAPOOL, DATAPOOL0 ... DATAPOOL8 text boxes, which
  /// are deleted as they are read.
  std::string GetPoolText();
  /// The text of the first shape named `Name` (upper case), which is then deleted; empty
  /// when there is none, nothing is open or reading fails.
  std::string xGetPoolText(const std::string& Name);

  // --- Field values and field tags ---
  /// The text that stands for the field's current value inside query text.
  std::string GetFieldValue(Field& AField);
  /// Fills the aggregate tags and the field tags of the dataset on the current sheet.
  void ParseDataset(Dataset* ADataset, const std::string& ATagStart, const std::string& ATagEnd);
  /// Offers every tag left on the current sheet to OnTag and puts its answer in place.
  void ParseFoundTags();
  /// Does nothing.
  void ParseEnumerators() {}
  /// The dataset's field names, longest first.
  void GetFieldsList(Dataset& ADataset, StringList& Ls);

  // --- Aggregates ---
  /// All sums 0, all valid flags false, the count 0.
  void ClearAgg();
  /// Sums and count over all records of the dataset; its position is kept.
  void CalcAgg(Dataset* ADataset);
  /// Writes the sums and the count of the dataset into the current sheet.
  void ParseAgg(Dataset* ADataset, const std::string& ATagStart, const std::string& ATagEnd);

  // --- Conditional blocks ---
  /// Resolves every %IF block of the current sheet.
  void ParseConditions();
  /// Resolves the block whose start marker stands in the cell.
  void ParseConditionAt(int Col, int Row);

  // --- Frozen panes ---
  /// True when the range holds the split tag; its marks go and its cell is recorded.
  bool xGetSplitPosition(const automation::RangePtr& Range);
  /// xGetSplitPosition over all cells of the current sheet.
  bool GetSplitPosition();
  /// Freezes the panes at the recorded cell, if any.
  void ParseSplit();

  // --- Field rendering ---
  /// Puts the field's value into every cell of the current sheet that holds the tag.
  void RenderFieldInWholeDoc(const std::string& ATag, Field& AField);
  /// Puts the field's value into every cell of the range that holds the tag.
  void RenderFieldInRange(const automation::RangePtr& ARange, const std::string& ATag,
                          Field& AField);

  // --- Pictures and pending values ---
  /// Places a picture object of the host at the selected cell at its own size; none does
  /// nothing. Raises "InsertPicture: You must open Template first ..." without a workbook.
  void InsertPicture(const Picture* APicture);
  /// Places a picture file at the selected cell at its own size, growing the row to it;
  /// the shape, or none when the file does not exist. Errors of the spreadsheet pass.
  automation::ShapePtr InsertPictureFromFile(const std::string& AFileName);
  /// Places the picture held in a blob field at the selected cell; the shape, or none
  /// (also when the spreadsheet refuses the picture).
  automation::ShapePtr InsertPictureFromField(Field& AField);
  /// True when the field is taken to hold a picture (a graphic field, or a blob that
  /// begins with a picture signature).
  static bool IsGraphicFieldSupposed(Field* AField);
  /// Writes the pending values of the field (of all fields when none) into the sheet.
  void FlushExtCellValuesToSheet(const automation::WorksheetPtr& ASheet, Field* AField,
                                 int ARowOffset, int AColOffset, int ATopShift, int ALeftShift);
  /// Frees the pending values and their bookmarks; the list stays.
  void ClearExtCellValues();

  // --- Steps of the data pool and the tables, called by xParse in its fixed order ---
  void ParseDsRepsInPool(Dataset* ADataset, const std::string& ADSName, std::string& APool);
  void ParseDSInPool(std::string& APool, Dataset* ADataset, const std::string& ATagStart,
                     const std::string& ATagEnd);
  void ProcessPoolQueries();
  void FillTablesFromList();
  /// Takes the first query, statement or macro block off the front of the pool text.
  bool ExtractOneDataSet(std::string& APool, std::string& ADSName, std::string& ASQL);
  /// The dataset name of the pool block whose text OnNeedSQL is running now (upper case,
  /// as written between "<DS:" and ">"); empty for a statement or outside the pool step.
  /// Lets a handler name the block in its messages.
  const std::string& PoolBlockName() const;
  /// Replaces every quoted tag of one field in the pool text by the quoted value.
  static void ParseQuotesInPool(std::string& APool, const std::string& AQuoteStart,
                                const std::string& AQuoteEnd, const std::string& AValue);
  /// Expands every table tag of the dataset `ADSName` on the current sheet.
  void ParseTablesForDataset(Dataset* ADataset, const std::string& ADSName);

  // --- Dataset export ---
  /// Writes every record of the dataset into a worksheet file (dates as texts).
  void SaveDsToFile(Dataset& ADataset, const std::string& AFileName);
  /// Writes at most ARecordCount records, skipping AStartRecord from the first, into a
  /// worksheet file; values the file can't carry exactly become pending values while a
  /// table pass collects them.
  void SaveDsToFile(Dataset& ADataset, const std::string& AFileName, std::int32_t AStartRecord,
                    std::int32_t ARecordCount);
  /// Writes a worksheet file holding one blank text cell.
  static void CreateEmptyExcelFile(const std::string& AFileName);

  // --- Time sources, replaceable so that temporary names can be tested ---
  /// Replaces the millisecond tick count behind temporary names and replace markers;
  /// an empty function restores the monotonic clock.
  void SetTickSource(std::function<std::uint64_t()> source) { FTickSource = std::move(source); }
  /// Replaces the pseudo-random source (0 to 9999) behind temporary names; an empty
  /// function restores the default.
  void SetRandomSource(std::function<unsigned()> source) { FRandomSource = std::move(source); }

protected:
  std::uint64_t TickCount() const;
  unsigned RandomNumber() const;
  /// The temporary folder, private to the user, with a trailing separator.
  std::string PrivateTemporaryFolder() const;
  /// Raises "<op>: You must open Template first ..." when no workbook is open.
  void RequireOpenWorkbook(const char* operation) const;
  /// RequireOpenWorkbook, and the same error when no sheet is current.
  void RequireOpenSheet(const char* operation) const;
  /// The template layer's view of the component, refreshed from its state now.
  tmpl::TSheetContext& SheetContext();
  /// The state of the run: split cell, pool text, aggregates, pending values.
  tmpl::TRunState& RunState() { return *FRun; }
  /// The steps of xParse on the current sheet (SheetTmpl) in their fixed order; a sheet
  /// with nothing in it has none.
  void ParseSheet();
  /// Step rs10: the custom tag values into the sheet and into the pool text.
  void ParseCustTagValues();
  /// Step rs20: the tags of each dataset of the list, in the sheet and in the pool text.
  void ParseDatasetList();
  /// Refreshes the pivot tables of the first `sheets` sheets and drops the pivot items
  /// that table tags left.
  void RefreshPivotTables(int sheets);

  std::string FFilename;
  bool FSavePrompt = false;
  std::unique_ptr<StringList> FCustTagValues;
  std::unique_ptr<TKdMarks> FMarks;
  std::unique_ptr<TKdDatasets> FDataSetList;
  TKdSteps FSteps = TKdSteps::All();
  bool FAggregation = true;
  std::string FVersion;
  std::uint16_t FTableCodePage = 65535;
  bool FRunMacro = false;
  bool FKeepRowHeights = false;
  TKdNullSubst FShowNullAs = nsEmptyString;
  std::int32_t FMaxSheets = 8;
  bool FTemplateFormatUpgrade = false;
  std::uint64_t FMaxTemplateSize = 0;
  std::uint64_t FMaxTemplateEntries = 0;
  bool FKeepServiceExcelInstanceInMemory = true;
  std::string FTableDefaultFontName = "Arial";
  std::string FTemporaryPath;

  // Internal state.
  bool FExcel_Visible = false;
  bool FDocCreated = false;
  /// The temporary copy of the template; empty when none is recorded.
  std::string FTmpTemplateCopy;
  std::string FDateFormat;
  std::string FTimeFormat;
  bool FInternationalRead = false;
  std::int32_t FExcelMainVer = 0;
  std::uint16_t FSysCodePage = 0;
  std::unique_ptr<tmpl::TRunState> FRun;
  std::unique_ptr<tmpl::TSheetContext> FContext;
  /// The working data-pool text of the sheet being processed (held by the run state).
  std::string& Temp_pool;
  /// The cell at which the panes freeze; 0 for none (held by the run state).
  int& FSplitCol;
  int& FSplitRow;

  std::function<std::uint64_t()> FTickSource;
  std::function<unsigned()> FRandomSource;
};

} // namespace tabulon
