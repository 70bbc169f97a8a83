// TTabulon, the report component: its settings, events and named dataset list, the
// spreadsheet instance and workbook it fills, the parse driver and the tag search and
// replace that every processing step uses. It reaches the spreadsheet only through the
// object-model interface of tabulon/automation; this header must not depend on a backend.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tabulon/automation/object_model.h"
#include "tabulon/data/component.h"
#include "tabulon/data/dataset.h"
#include "tabulon/data/field.h"
#include "tabulon/data/string_list.h"
#include "tabulon/data/variant.h"
#include "tabulon/report/temp_files.h"

namespace tabulon {

class TTabulon;
class TKdDatasets;

/// The version text of the component.
inline constexpr const char* TabulonVersionText = "Tabulon 2.1 (https://tabulon.dev)";

/// The delimiters that open and close every tag.
class TKdMarks {
public:
  std::string Prefix = "<#";
  std::string Postfix = ">";

  friend bool operator==(const TKdMarks&, const TKdMarks&) = default;
};

/// One processing step of a parse run; the value is the member's bit number.
enum TKdStepItem : int {
  rs10_CustTagValues = 0,
  rs20_DatasetList = 1,
  rs30_FillTables = 2,
  rs40_DataPool = 3,
  rs50_Conditions = 4,
  rs60_Numerators = 5,
  rs70_OnTag = 6,
};

/// A set of processing steps, stored as bits (bit n for the member of ordinal n).
class TKdSteps {
public:
  constexpr TKdSteps() = default;
  constexpr TKdSteps(std::initializer_list<TKdStepItem> items) {
    for (TKdStepItem item : items)
      Include(item);
  }
  /// The set whose bits are `bits`; bits of no member are dropped.
  static constexpr TKdSteps FromBits(std::uint32_t bits) {
    TKdSteps s;
    s.FBits = static_cast<std::uint8_t>(bits & AllBits);
    return s;
  }
  /// All seven steps (127).
  static constexpr TKdSteps All() { return FromBits(AllBits); }

  constexpr std::uint8_t Bits() const { return FBits; }
  constexpr bool Contains(TKdStepItem item) const { return (FBits >> item) & 1u; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr TKdSteps& Include(TKdStepItem item) {
    FBits = static_cast<std::uint8_t>(FBits | (1u << item));
    return *this;
  }
  constexpr TKdSteps& Exclude(TKdStepItem item) {
    FBits = static_cast<std::uint8_t>(FBits & ~(1u << item));
    return *this;
  }
  friend constexpr bool operator==(TKdSteps, TKdSteps) = default;

private:
  static constexpr std::uint32_t AllBits = 0x7F;
  std::uint8_t FBits = 0;
};

/// How a null field value reaches a cell.
enum TKdNullSubst : int {
  nsNone = 0,        ///< nothing is written; the cell keeps what it had
  nsEmptyString = 1, ///< an empty text is written
  nsTypeCast = 2,    ///< the value goes through the field's own typed conversion
};

/// A named dataset of the component's list.
class TKdDSItem {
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
class TKdDatasets {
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

/// The spreadsheet application tells what it could not do without asking anything (what
/// of a template file it did not read); the command shows it as a warning.
using TKdOnAlertEvent = std::function<void(TTabulon& Sender, const std::string& Message)>;

/// The report component.
///
/// States: closed (no workbook) -> open and hidden (OpenTemplate or OpenBlankSheet; xParse
/// fills it) -> shown (ShowExcel: the instance belongs to the user from then on) -> closed
/// again by Reset. Print and xPrint end in Reset; SaveDoc keeps the state. Every open
/// starts with Reset. Everything runs on the caller's thread.
class TTabulon : public Component {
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

  // --- Events ---
  TKdOnTagEvent OnTag;
  TKdOnNeedSQLEvent OnNeedSQL;
  TKdOnGetFieldValue OnGetSQLValue;
  TKvOnGetFieldValue OnGetFieldValueForRender;
  TOnNeedSaveDatasetToXLSEvent OnNeedSaveDatasetToXLS;
  TKdOnAlertEvent OnAlert;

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
  /// 220-character pieces unless SinglePiece; never raises.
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
  /// when there is none or reading fails.
  std::string xGetPoolText(const std::string& Name);

  // --- Later processing steps, called by xParse in its fixed order ---
  void ParseDsRepsInPool(Dataset* ADataset, const std::string& ADSName, std::string& APool);
  void ParseDataset(Dataset* ADataset, const std::string& ATagStart, const std::string& ATagEnd);
  void ParseDSInPool(std::string& APool, Dataset* ADataset, const std::string& ATagStart,
                     const std::string& ATagEnd);
  void ProcessPoolQueries();
  void ParseConditions();
  void ParseEnumerators() {}
  void FillTablesFromList();
  void GetSplitPosition();
  void ParseFoundTags();
  void ParseSplit();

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
  bool FKeepServiceExcelInstanceInMemory = true;
  std::string FTableDefaultFontName = "Arial";
  std::string FTemporaryPath;

  // Internal state.
  bool FExcel_Visible = false;
  bool FDocCreated = false;
  /// The working data-pool text of the sheet being processed.
  std::string Temp_pool;
  /// The temporary copy of the template; empty when none is recorded.
  std::string FTmpTemplateCopy;
  std::string FDateFormat;
  std::string FTimeFormat;
  bool FInternationalRead = false;
  std::int32_t FExcelMainVer = 0;
  std::uint16_t FSysCodePage = 0;
  int FSplitCol = 0;
  int FSplitRow = 0;

  std::function<std::uint64_t()> FTickSource;
  std::function<unsigned()> FRandomSource;
};

} // namespace tabulon
