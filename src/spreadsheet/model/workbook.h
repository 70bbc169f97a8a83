// A workbook of the embedded spreadsheet: sheets in tab order, the string pool and style
// table its cells refer to, defined names, the regional settings of its application,
// and the observers that hear of every structural change.
//
// Structural changes (cells deleted or inserted with a shift, whole rows or columns
// deleted or inserted, cells moved) are made by the operations layer, which adjusts the
// cells, formulas, merged ranges, defined names, shapes and pivot sources the model
// holds and then calls NotifyStructureChanged, so that what only the file layer knows
// (conditional formats, validations, hyperlinks, charts, tables, filters) can follow.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "spreadsheet/formula/formula.h"
#include "spreadsheet/model/string_pool.h"
#include "spreadsheet/model/style_table.h"
#include "spreadsheet/model/worksheet.h"
#include "tabulon/data/format_settings.h"

namespace tabulon::spreadsheet::model {

/// Hears of structural changes of one workbook's sheets, after the model has applied
/// them.
class StructureObserver {
public:
  virtual ~StructureObserver() = default;
  virtual void OnStructureChanged(Worksheet& sheet, const formula::SheetChange& change) = 0;
};

/// A name defined in the workbook, its formula text without "=" ("Sheet1!$A$1:$B$4").
struct DefinedName {
  std::string Name;
  std::string Formula;
  /// 0-based index of the sheet the name is local to; none for a workbook name.
  std::optional<int> LocalSheet;
};

/// The file-layer state a workbook carries (the package parts the model does not hold).
class WorkbookFileData {
public:
  virtual ~WorkbookFileData() = default;
  /// The whole format of one of the file's formatting records, self-contained (no
  /// indexes into this file's tables), so that another workbook can carry it; empty when
  /// the file has no such record.
  virtual std::string PortableFormat(std::int32_t fileXf) {
    (void)fileXf;
    return {};
  }
  /// The first of the file's own formatting records whose PortableFormat is `portable`,
  /// or -1.
  virtual std::int32_t FileXfOf(const std::string& portable) {
    (void)portable;
    return -1;
  }
  /// `copy` was made from `source` by Workbook::CopySheet (the model's part copied, its
  /// name given): the file layer copies what it holds of the sheet.
  virtual void SheetCopied(Worksheet& source, Worksheet& copy) {
    (void)source;
    (void)copy;
  }
  /// The sheet is about to leave the workbook.
  virtual void SheetRemoving(Worksheet& sheet) { (void)sheet; }
  /// Workbook::RenameSheetReferences: the references the file layer holds follow.
  virtual void SheetReferencesRenamed(const std::string& from, const std::string& to) {
    (void)from;
    (void)to;
  }
};

class Workbook {
public:
  /// A workbook without sheets; AddSheet gives it its first.
  explicit Workbook(std::string name, FormatSettings settings = {});
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  const std::string& Name() const { return FName; }
  void SetName(std::string name) { FName = std::move(name); }
  /// The file the workbook was opened from or last saved to; empty for a new one.
  const std::string& Path() const { return FPath; }
  void SetPath(std::string path) { FPath = std::move(path); }
  /// The object model's file-format number (51 for a new workbook).
  int FileFormat() const { return FFileFormat; }
  void SetFileFormat(int format) { FFileFormat = format; }
  bool Saved() const { return FSaved; }
  void SetSaved(bool saved) { FSaved = saved; }

  // --- Sheets ----------------------------------------------------------------------
  int SheetCount() const { return static_cast<int>(FSheets.size()); }
  Worksheet& Sheet(int index) const { return *FSheets.at(static_cast<std::size_t>(index)); }
  /// The sheet's index by name (case-insensitive), none when absent. Constant time:
  /// names are upper-cased once, into an index rebuilt when sheets changed behind it.
  std::optional<int> FindSheet(std::string_view name) const;
  /// Called by Worksheet::SetNameUnchecked: the name index must be rebuilt.
  void SheetRenamed() { ++FRenames; }
  /// Appends a sheet; an empty name takes the next free "SheetN". Raises
  /// automation-independent tabulon::Error for a name that is taken or invalid.
  Worksheet& AddSheet(std::string name = {});
  /// Renames a sheet, checking the name (formula texts naming the old name keep it).
  void RenameSheet(int index, const std::string& name);
  int IndexOf(const Worksheet& sheet) const;
  /// A full copy of sheet `index` named `name` (checked as AddSheet checks), placed right
  /// after it: its cells, layout, shapes, what the file layer holds of it, and the names
  /// local to it. Formulas of the copy that name the source name the copy.
  Worksheet& CopySheet(int index, std::string name);
  /// Removes a sheet with the names local to it; the last sheet cannot go. Formulas that
  /// named it keep the name, as the application turns them into #REF! only on recalculation.
  void RemoveSheet(int index);
  /// Every formula, defined name and file-layer reference naming sheet `from` names
  /// sheet `to` instead (a sheet that took over another's place).
  void RenameSheetReferences(const std::string& from, const std::string& to);
  /// The sheets whose formulas may name other sheets, in sheet order: besides its own,
  /// the only sheets whose formulas a structural change of a sheet can touch. Rebuilt
  /// after a sheet joined or left the workbook or gained such a formula.
  const std::vector<Worksheet*>& SheetsReferringToSheets() const;
  /// Called by Worksheet when one of its formulas first names a sheet.
  void SheetReferringToSheets() { FReferringKnown = false; }
  /// Whether a sheet of the workbook ever held a pivot table (Worksheet::AddPivotTable
  /// says so): a structural change looks for pivot sources only then.
  bool MayHavePivotTables() const { return FMayHavePivots; }
  void SetMayHavePivotTables() { FMayHavePivots = true; }
  int ActiveSheet() const { return FActiveSheet; }
  void SetActiveSheet(int index) { FActiveSheet = index; }

  StringPool& Strings() { return FStrings; }
  const StringPool& Strings() const { return FStrings; }
  StyleTable& Styles() { return FStyles; }
  const StyleTable& Styles() const { return FStyles; }
  std::vector<DefinedName>& Names() { return FNames; }
  const FormatSettings& Settings() const { return FSettings; }
  void SetSettings(FormatSettings settings) { FSettings = std::move(settings); }

  /// Bumped by every change of a cell; formula values computed in an older generation
  /// are stale.
  std::uint64_t CalcGeneration() const { return FGeneration; }
  void Touch() {
    ++FGeneration;
    FSaved = false;
  }

  // --- Observers -------------------------------------------------------------------
  /// The observer must outlive its registration.
  void AddObserver(StructureObserver* observer);
  void RemoveObserver(StructureObserver* observer);
  void NotifyStructureChanged(Worksheet& sheet, const formula::SheetChange& change);

  std::unique_ptr<WorkbookFileData>& FileData() { return FFileData; }
  /// What the file layer could not read from the file, in one message; empty when it
  /// read everything. The application passes it to its alerts.
  const std::string& LoadWarning() const { return FLoadWarning; }
  void SetLoadWarning(std::string warning) { FLoadWarning = std::move(warning); }

private:
  /// A sheet that joined the workbook joins the name index while it is in step.
  void IndexAdded(Worksheet& sheet);
  std::string FName;
  std::string FPath;
  int FFileFormat = 51;
  bool FSaved = true;
  std::vector<std::unique_ptr<Worksheet>> FSheets;
  std::vector<std::unique_ptr<Worksheet>> FRemovedSheets;
  mutable std::vector<Worksheet*> FReferring;
  mutable bool FReferringKnown = false;
  bool FMayHavePivots = false;
  // The name index: key -> sheet, valid while the sheet count and the rename count are
  // those it was built at; sheets that move keep their entries.
  mutable std::unordered_map<std::u32string, Worksheet*> FSheetIndex;
  mutable std::size_t FIndexedCount = 0;
  mutable std::uint64_t FIndexedRenames = 0;
  std::uint64_t FRenames = 0;
  int FActiveSheet = 0;
  StringPool FStrings;
  StyleTable FStyles;
  std::vector<DefinedName> FNames;
  FormatSettings FSettings;
  std::uint64_t FGeneration = 1;
  std::vector<StructureObserver*> FObservers;
  std::unique_ptr<WorkbookFileData> FFileData;
  std::string FLoadWarning;
};

/// Checks a sheet name as the application does; the message of the failure, or empty.
std::string CheckSheetName(std::string_view name);
/// A sheet name upper-cased code point by code point (bad UTF-8 bytes as U+FFFD), the
/// form in which sheet names are compared.
std::u32string SheetNameKey(std::string_view name);

} // namespace tabulon::spreadsheet::model
