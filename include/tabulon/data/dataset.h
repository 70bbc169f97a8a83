// The host's record set with a cursor: the abstract class that every dataset backend
// (in-memory, SQLite query, dBASE table) derives from, and the engine's only view of
// a dataset.
#pragma once

#include "tabulon/util/export.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tabulon/data/component.h"
#include "tabulon/data/field.h"
#include "tabulon/data/format_settings.h"
#include "tabulon/data/variant.h"

namespace tabulon {

class Dataset;

/// An opaque handle to one record of one dataset, valid from GetBookmark to
/// FreeBookmark. A default-constructed bookmark is none (no record was current).
class TABULON_API Bookmark {
public:
  Bookmark() = default;
  /// True when the handle is none.
  bool IsNone() const { return FId == 0; }
  friend bool operator==(const Bookmark&, const Bookmark&) = default;

private:
  friend class Dataset;
  Bookmark(const Dataset* owner, std::uint64_t id) : FOwner(owner), FId(id) {}
  const Dataset* FOwner = nullptr; // compared only, never dereferenced
  std::uint64_t FId = 0;
};

/// Something attached to a dataset that shows its data (a grid, a navigator). Register
/// with Dataset::AddObserver; an observer that goes away first must RemoveObserver.
class TABULON_API DatasetObserver {
public:
  virtual ~DatasetObserver() = default;
  /// The controls were disabled (first DisableControls) or enabled again (the
  /// DisableControls it pairs with was the outermost).
  virtual void ControlsStateChanged([[maybe_unused]] Dataset& dataSet,
                                    [[maybe_unused]] bool enabled) {}
  /// Records, fields or the current record changed while controls were enabled; after
  /// the outermost EnableControls, once for whatever changed while they were disabled.
  virtual void DataSetChanged([[maybe_unused]] Dataset& dataSet) {}
  /// The dataset is being destroyed; it forgets the observer right after this call.
  virtual void DataSetDestroying([[maybe_unused]] Dataset& dataSet) {}
};

/// A record set with a cursor.
///
/// States: closed (no records, RecordCount 0, Eof true, field values raise) and open.
/// While open the cursor is on one record of the visible records, or on none when there
/// are no visible records (Bof and Eof both true). Like the host framework's cursor,
/// Next on the last record sets Eof and stays on that record, Prior on the first sets
/// Bof and stays there.
///
/// Filtering: with Filtered true and a non-empty Filter, only the records for which the
/// filter expression holds are visible: RecordCount, RecNo, First, Next, MoveBy and Eof
/// see those alone. The expression language: comparisons = <> < > <= >= between field
/// names and literals ('text' with '' for a quote, "text", numbers, TRUE, FALSE),
/// IS NULL, IS NOT NULL, NOT, AND, OR and parentheses; [Name] quotes a field name with
/// blanks. Field names and text comparisons ignore case; a comparison with a null field
/// is false. A text that does not parse raises "Invalid filter at position P: PROBLEM"
/// and the filter in force stays.
///
/// Backends implement DoOpen, DoClose, DoGetRecordCount and DoGetValue; everything else
/// (cursor, bookmarks, filtering, controls) is done here for all of them. A backend's
/// destructor calls Close(), since DoClose cannot be reached from this one.
class TABULON_API Dataset : public Component {
public:
  explicit Dataset(Component* owner = nullptr);
  ~Dataset() override;

  // --- State ---
  bool Active() const { return FActive; }
  /// Opens or closes the dataset.
  void SetActive(bool active);
  /// Opens the dataset and goes to its first visible record; nothing when open already.
  void Open();
  /// Closes the dataset; nothing when closed already. Bookmarks stay allocated.
  void Close();

  /// The formats that fields use for AsString (FormatSettings::FromLocale() at first).
  const FormatSettings& GetFormatSettings() const { return FFormatSettings; }
  void SetFormatSettings(FormatSettings settings);

  // --- Records and cursor ---
  /// Number of visible records; 0 when closed.
  int RecordCount() const;
  /// 1-based position of the current record among the visible ones; 0 with none.
  int RecNo() const;
  bool Bof() const;
  bool Eof() const;
  void First();
  void Last();
  void Next();
  void Prior();
  /// Moves `distance` records forward (backward when negative), stopping at the ends
  /// (which sets Eof or Bof); answers the number of records actually moved, signed.
  int MoveBy(int distance);

  // --- Fields ---
  int FieldCount() const { return static_cast<int>(FFields.size()); }
  /// The field at a 0-based index; raises "Field index I out of range (N fields)".
  Field& Fields(int index) const;
  /// The field of that name, compared without regard to case; raises
  /// "Field 'NAME' not found".
  Field& FieldByName(std::string_view name) const;
  /// The field of that name, or nullptr.
  Field* FindField(std::string_view name) const;
  /// The current record's stored values in field order, for a pass over many records
  /// that must not pay a field read per value; nullptr when the backend does not hold its
  /// records in memory or there is no current record. The values are as stored, not
  /// converted to their fields' kinds: a reader takes the ones of the type it expects
  /// and reads the others through the fields.
  const Variant* CurrentStoredValues() const;
  /// The stored values of the visible record at a 0-based index, as CurrentStoredValues
  /// gives them, without moving the cursor (so that a pass may read records from several
  /// threads); nullptr when the backend does not hold its records in memory or the index
  /// is out of range.
  const Variant* StoredValuesAt(int index) const;

  // --- Bookmarks ---
  /// A handle to the current record; none when there is no current record.
  Bookmark GetBookmark();
  /// Makes the bookmarked record current. None does nothing. Raises "Bookmark has been
  /// freed", "Bookmark belongs to another dataset" or "Record not found" (the record is
  /// filtered out or gone), leaving the cursor where it was.
  void GotoBookmark(const Bookmark& bookmark);
  /// Releases a bookmark; none does nothing. Freeing twice raises "Bookmark has been freed".
  void FreeBookmark(const Bookmark& bookmark);
  /// True when the bookmark is allocated and its record is visible.
  bool BookmarkValid(const Bookmark& bookmark) const;

  // --- Attached controls ---
  /// Stops telling observers about changes; calls nest and must be paired.
  void DisableControls();
  /// Undoes one DisableControls; the outermost tells the observers. Unpaired calls do
  /// nothing.
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount > 0; }
  void AddObserver(DatasetObserver* observer);
  void RemoveObserver(DatasetObserver* observer);

  // --- Filter ---
  const std::string& Filter() const { return FFilterText; }
  /// Sets the filter text, applied at once when Filtered and open.
  void SetFilter(std::string text);
  bool Filtered() const { return FFiltered; }
  /// Switches filtering on or off; the cursor goes to the first visible record.
  void SetFiltered(bool filtered);

protected:
  /// Makes the records available and, unless they were defined in code, the fields
  /// (DefineField). The base then applies the filter and goes to the first record.
  virtual void DoOpen() = 0;
  /// Releases what DoOpen acquired.
  virtual void DoClose() = 0;
  /// Number of records of the backend, filter not applied.
  virtual int DoGetRecordCount() const = 0;
  /// The value of field `field` (0-based) in record `record` (0-based, the backend's own
  /// order). Any Variant type; the field converts it to its kind's type.
  virtual Variant DoGetValue(int record, int field) const = 0;
  /// The stored values of a record (0-based, the backend's order) in field order, when
  /// the backend keeps them in memory; nullptr otherwise. Called from several threads at
  /// once while nothing changes the dataset.
  virtual const Variant* DoGetStoredValues([[maybe_unused]] int record) const { return nullptr; }

  /// Adds a field definition at the end of the field list. Raises "Duplicate field name
  /// 'NAME'" and "Field name must not be empty".
  Field& DefineField(std::string name, TFieldType dataType, int size = 0);
  /// Removes every field definition (Field references become invalid).
  void ClearFields();
  /// The backend's records were added, changed or removed while open: the filter is
  /// evaluated again; the cursor stays on its record when it is still visible, else
  /// goes to the first. `current` (a backend record number, or -1) asks for that record
  /// to become current when visible.
  void RecordsChanged(int current = -1);
  /// Every bookmark taken so far answers "Record not found" from now on (the backend's
  /// record numbers changed meaning). Opening the dataset does this by itself.
  void InvalidateBookmarks();
  /// Raises "NAME: Cannot perform this operation on a closed dataset" unless open.
  void CheckActive() const;
  /// Raises "NAME: Cannot perform this operation on an open dataset" when open.
  void CheckInactive() const;
  /// "NAME: " for a named dataset, to put in front of its messages; empty without a name.
  std::string ErrorPrefix() const;
  /// Tells the observers of a change (or remembers it while controls are disabled).
  void DataEvent();

private:
  friend class Field;
  struct CompiledFilter;
  struct ValueIndex;

  Variant CurrentValue(int field) const;
  int PhysicalRecord(int visibleIndex) const;
  int VisibleCount() const;
  std::unique_ptr<CompiledFilter> CompileFilter(const std::string& text) const;
  void BindFilter(CompiledFilter& filter) const;
  void RebuildVisible(const CompiledFilter* filter, std::vector<int>& visible);
  const ValueIndex* IndexOf(int field);
  void DropValueIndexes();
  void ApplyFilter(std::unique_ptr<CompiledFilter> filter, bool filtered);

  bool FActive = false;
  FormatSettings FFormatSettings;
  std::vector<std::unique_ptr<Field>> FFields;
  // Field number by upper-cased name, so that a lookup costs the same for two fields
  // or for thousands.
  std::unordered_map<std::string, int> FFieldIndex;

  // Cursor over the visible records: an index into FVisible when filtering, else a
  // backend record number. -1 when there is no current record.
  int FCursor = -1;
  bool FBof = true;
  bool FEof = true;
  bool FUseVisible = false;
  std::vector<int> FVisible;

  // Bookmarks: handle id -> backend record number and the generation of the data it
  // was taken from; reopening the dataset starts a new generation.
  struct BookmarkEntry {
    int Record;
    std::uint64_t Generation;
  };
  std::unordered_map<std::uint64_t, BookmarkEntry> FBookmarks;
  std::uint64_t FNextBookmarkId = 1;
  std::uint64_t FGeneration = 0;

  int FDisableCount = 0;
  bool FChangedWhileDisabled = false;
  std::vector<DatasetObserver*> FObservers;

  std::string FFilterText;
  bool FFiltered = false;
  std::unique_ptr<CompiledFilter> FFilter;

  // Records by value of a field, for filters that test one field for equality with a
  // constant: a batch filters the same dataset once per report, each time by another
  // customer. An index is built the second time a field is so filtered (a report that
  // filters once pays one scan and holds nothing), and kept until the records, the
  // fields or the format settings change.
  std::unordered_map<int, int> FEqualityScans; // field -> equality filters scanned
  std::unordered_map<int, std::unique_ptr<ValueIndex>> FValueIndexes;
};

} // namespace tabulon
