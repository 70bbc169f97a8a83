// The cursor, bookmarks, filtering and control notifications shared by every dataset.
#include "tabulon/data/dataset.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "data/field_value.h"
#include "data/filter_expression.h"
#include "tabulon/data/dataset_guards.h"
#include "tabulon/util/error.h"
#include "tabulon/util/strings.h"

namespace tabulon {

// A parsed filter and its binding to fields. The expression refers to fields by slot number; Slots
// turns a slot into a field index and stays empty until BindFilter fills it, so a filter must be
// bound before RebuildVisible uses it.
struct Dataset::CompiledFilter {
  data_detail::FilterExpression Expression;
  std::vector<int> Slots; // field index of each field reference, once bound
};

// The records of each distinct value of one field, and lookups that narrow an equality
// test to the values that can pass it: the upper-cased text of every text value (texts
// compare case-blind), the number of every integer and number. Every value a lookup
// cannot vouch for is tested as the scan tests it, so the records found are the scan's.
struct Dataset::ValueIndex {
  std::vector<Variant> Values; // distinct values, as the field gives them; nulls left out
  // Holds one entry more than Values, so the last value has an end too. Records with the values A,
  // B, A give Values {A, B}, Start {0, 2, 3} and Order {0, 2, 1}.
  std::vector<int> Start;      // the records of value g: Order[Start[g]] to Order[Start[g + 1] - 1]
  std::vector<int> Order;      // record numbers by value, ascending within each value
  std::unordered_map<std::string, std::vector<int>> TextValues; // upper-cased text -> values
  std::unordered_map<double, std::vector<int>> NumberValues;    // integers and numbers
  std::vector<int> NotText;                                     // values that are no text
  std::vector<int> NotNumber; // values that are neither integer nor number, and NaN
};

namespace {

// A key equal for two values exactly when they are the same value of the same type.
std::string IdentityKey(const Variant& v) {
  // The type goes first, so the integer 1 and the number 1.0 get different keys even though a
  // filter may treat them as equal.
  std::string key(1, static_cast<char>(v.GetType()));
  auto append = [&](const auto& x) {
    char bytes[sizeof x];
    std::memcpy(bytes, &x, sizeof x);
    key.append(bytes, sizeof x);
  };
  switch (v.GetType()) {
  case Variant::Type::Text: key += v.GetText(); break;
  case Variant::Type::Integer: append(v.GetInteger()); break;
  case Variant::Type::Number: append(v.GetNumber()); break;
  case Variant::Type::DateTime: append(v.GetDateTime().Serial); break;
  case Variant::Type::Boolean: key += v.GetBoolean() ? '1' : '0'; break;
  case Variant::Type::Error: append(static_cast<std::int32_t>(v.GetError())); break;
  case Variant::Type::Bytes:
    key.append(reinterpret_cast<const char*>(v.GetBytes().data()), v.GetBytes().size());
    break;
  case Variant::Type::Empty:
  case Variant::Type::Null: break;
  }
  return key;
}

// NaN is shut out because it does not equal itself: as a key of NumberValues it could not be found
// again.
bool IsPlainNumber(const Variant& v) {
  return (v.IsInteger() || v.IsNumber()) && !std::isnan(v.ToDouble());
}

} // namespace

Dataset::Dataset(Component* owner)
    : Component(owner), FFormatSettings(FormatSettings::FromLocale()) {}

Dataset::~Dataset() {
  // Receivers may look at the dataset by its type, which it still has here.
  NotifyDestruction();
  // A receiver may add or remove observers, so the walk goes over a copy. An observer that left
  // meanwhile is only compared by address, not called.
  const std::vector<DatasetObserver*> observers = FObservers;
  for (DatasetObserver* o : observers) {
    if (std::find(FObservers.begin(), FObservers.end(), o) != FObservers.end()) {
      o->DataSetDestroying(*this);
    }
  }
  FObservers.clear();
}

// A dataset named Orders gives "Orders: "; a nameless one adds nothing to the message.
std::string Dataset::ErrorPrefix() const {
  return Name().empty() ? std::string() : Name() + ": ";
}

void Dataset::CheckActive() const {
  if (!FActive) {
    throw DataError(ErrorPrefix() + "Cannot perform this operation on a closed dataset");
  }
}

void Dataset::CheckInactive() const {
  if (FActive) {
    throw DataError(ErrorPrefix() + "Cannot perform this operation on an open dataset");
  }
}

// --- State ---

void Dataset::SetActive(bool active) {
  if (active) {
    Open();
  } else {
    Close();
  }
}

// Everything that can fail comes before the state changes: DoOpen first, so that the filter binds
// to the fields and records then present, then the filter into a local list. If the filter fails,
// DoClose undoes the opening, the dataset stays closed and the error goes on to the caller.
void Dataset::Open() {
  if (FActive) {
    return;
  }
  DoOpen();
  DropValueIndexes();
  std::vector<int> visible;
  try {
    if (FFiltered && FFilter) {
      BindFilter(*FFilter);
      RebuildVisible(FFilter.get(), visible);
    }
  } catch (...) {
    DoClose();
    throw;
  }
  // Bookmarks carry the generation they were taken in, so those from an earlier opening stop
  // matching here.
  ++FGeneration;
  FActive = true;
  FUseVisible = FFiltered && FFilter != nullptr;
  FVisible = std::move(visible);
  // Comes last, since First refuses a dataset that is not yet active.
  First();
}

void Dataset::Close() {
  if (!FActive) {
    return;
  }
  // Runs while the dataset still counts as open. Bookmark entries are kept, so they can still be
  // freed afterwards; the generation change at the next opening makes them stale.
  DoClose();
  FActive = false;
  FCursor = -1;
  FBof = FEof = true;
  FUseVisible = false;
  FVisible.clear();
  DataEvent();
}

void Dataset::SetFormatSettings(FormatSettings settings) {
  FFormatSettings = std::move(settings);
  // Indexed values were normalized under the old settings, so they may differ under the new ones.
  DropValueIndexes();
  DataEvent();
}

// --- Records and cursor ---

int Dataset::VisibleCount() const {
  return FUseVisible ? static_cast<int>(FVisible.size()) : DoGetRecordCount();
}

// The index must lie in 0 to VisibleCount() - 1; it is not checked here. With FVisible {2, 5, 9},
// index 1 is record 5; without a filter in use, the index is the record number itself.
int Dataset::PhysicalRecord(int visibleIndex) const {
  return FUseVisible ? FVisible[static_cast<std::size_t>(visibleIndex)] : visibleIndex;
}

int Dataset::RecordCount() const {
  return FActive ? VisibleCount() : 0;
}

// Counts from 1 among the visible records, so it is not the physical record number under a filter;
// 0 means there is no current record.
int Dataset::RecNo() const {
  return FActive && FCursor >= 0 ? FCursor + 1 : 0;
}

bool Dataset::Bof() const {
  return !FActive || FBof;
}

bool Dataset::Eof() const {
  return !FActive || FEof;
}

void Dataset::First() {
  CheckActive();
  const int n = VisibleCount();
  FCursor = n > 0 ? 0 : -1;
  FBof = true;
  FEof = n == 0;
  DataEvent();
}

void Dataset::Last() {
  CheckActive();
  const int n = VisibleCount();
  // For an empty dataset this gives -1, the mark for no current record.
  FCursor = n - 1;
  FBof = n == 0;
  FEof = true;
  DataEvent();
}

void Dataset::Next() {
  MoveBy(1);
}

void Dataset::Prior() {
  MoveBy(-1);
}

// Moves as far as the records allow and returns the signed distance covered. Bof and Eof report an
// attempt to go past an end, not standing on the end record: with 5 records and the cursor at 3,
// MoveBy(3) moves 1, sets FEof and returns 1, while MoveBy(1) reaches the same record with FEof
// false. A loop of Next until Eof therefore still sees the last record.
int Dataset::MoveBy(int distance) {
  CheckActive();
  const int n = VisibleCount();
  if (n == 0) {
    FCursor = -1;
    FBof = FEof = true;
    return 0;
  }
  if (distance == 0) {
    return 0;
  }
  int moved = 0;
  if (distance > 0) {
    const int available = n - 1 - FCursor;
    moved = std::min(distance, available);
    FEof = distance > available;
    if (moved > 0) {
      FBof = false;
    }
  } else {
    // The cursor counts from 0, so it is itself the number of steps left towards the start. From
    // 2, a move of -2 reaches record 0 with FBof false; -3 reaches it with FBof true.
    const int available = FCursor;
    moved = -std::min(-distance, available);
    FBof = -distance > available;
    if (moved < 0) {
      FEof = false;
    }
  }
  FCursor += moved;
  // A step against an end changes the flag but sends no event.
  if (moved != 0) {
    DataEvent();
  }
  return moved;
}

// Gives null when there is no current record. The field index is not checked, so callers must pass
// one below FieldCount().
Variant Dataset::CurrentValue(int field) const {
  CheckActive();
  if (FCursor < 0) {
    return Variant::MakeNull();
  }
  const Field& f = *FFields[static_cast<std::size_t>(field)];
  return data_detail::NormalizeValue(f.DataType(), DoGetValue(PhysicalRecord(FCursor), field),
                                     FFormatSettings);
}

// The index counts visible records. A closed dataset or an index out of range gives nullptr
// instead of an error.
const Variant* Dataset::StoredValuesAt(int index) const {
  if (!FActive || index < 0 || index >= VisibleCount()) {
    return nullptr;
  }
  return DoGetStoredValues(PhysicalRecord(index));
}

const Variant* Dataset::CurrentStoredValues() const {
  if (!FActive || FCursor < 0) {
    return nullptr;
  }
  return DoGetStoredValues(PhysicalRecord(FCursor));
}

// --- Fields ---

Field& Dataset::Fields(int index) const {
  if (index < 0 || index >= FieldCount()) {
    throw DataError(ErrorPrefix() + "Field index " + std::to_string(index) + " out of range (" +
                    std::to_string(FieldCount()) + " fields)");
  }
  return *FFields[static_cast<std::size_t>(index)];
}

// Names are kept upper-cased in FFieldIndex, which makes the lookup ignore letter case.
Field* Dataset::FindField(std::string_view name) const {
  const auto it = FFieldIndex.find(UpperCase(name));
  return it == FFieldIndex.end() ? nullptr : FFields[static_cast<std::size_t>(it->second)].get();
}

Field& Dataset::FieldByName(std::string_view name) const {
  Field* f = FindField(name);
  if (f == nullptr) {
    throw DataError("Field '" + std::string(name) + "' not found");
  }
  return *f;
}

Field& Dataset::DefineField(std::string name, TFieldType dataType, int size) {
  if (name.empty()) {
    throw DataError(ErrorPrefix() + "Field name must not be empty");
  }
  const int index = FieldCount();
  // Entering the name first rejects a duplicate, in whatever letter case, before FFields changes.
  // The index entered is the position the field takes in FFields.
  if (!FFieldIndex.emplace(UpperCase(name), index).second) {
    throw DataError(ErrorPrefix() + "Duplicate field name '" + name + "'");
  }
  FFields.push_back(
      std::unique_ptr<Field>(new Field(*this, std::move(name), dataType, size, index)));
  DropValueIndexes();
  // FFields holds pointers, so this reference stays good when later fields make the vector grow;
  // ClearFields ends it.
  return *FFields.back();
}

void Dataset::ClearFields() {
  DropValueIndexes();
  FFields.clear();
  FFieldIndex.clear();
}

// --- Bookmarks ---

Bookmark Dataset::GetBookmark() {
  if (!FActive || FCursor < 0) {
    return Bookmark();
  }
  // The entry keeps the physical record, not the visible position, so the bookmark still finds its
  // record after the filter changes. It stays in FBookmarks until FreeBookmark.
  const std::uint64_t id = FNextBookmarkId++;
  FBookmarks.emplace(id, BookmarkEntry{PhysicalRecord(FCursor), FGeneration});
  return Bookmark(this, id);
}

void Dataset::GotoBookmark(const Bookmark& bookmark) {
  if (bookmark.IsNone()) {
    return;
  }
  if (bookmark.FOwner != this) {
    throw DataError(ErrorPrefix() + "Bookmark belongs to another dataset");
  }
  const auto it = FBookmarks.find(bookmark.FId);
  if (it == FBookmarks.end()) {
    throw DataError(ErrorPrefix() + "Bookmark has been freed");
  }
  CheckActive();
  const BookmarkEntry entry = it->second;
  int index = -1;
  if (entry.Generation == FGeneration) {
    if (FUseVisible) {
      // Binary search relies on FVisible being in ascending order, which RebuildVisible ensures. A
      // record the filter hides leaves index at -1 and raises the error below.
      const auto pos = std::lower_bound(FVisible.begin(), FVisible.end(), entry.Record);
      if (pos != FVisible.end() && *pos == entry.Record) {
        index = static_cast<int>(pos - FVisible.begin());
      }
    } else if (entry.Record < DoGetRecordCount()) {
      index = entry.Record;
    }
  }
  if (index < 0) {
    throw DataError(ErrorPrefix() + "Record not found");
  }
  FCursor = index;
  // Both flags are cleared even when the record is the first or last, as the jump did not run
  // against an end.
  FBof = FEof = false;
  DataEvent();
}

// Works on a closed dataset too. Freeing the same bookmark twice raises an error, while an empty
// bookmark is ignored.
void Dataset::FreeBookmark(const Bookmark& bookmark) {
  if (bookmark.IsNone()) {
    return;
  }
  if (bookmark.FOwner != this) {
    throw DataError(ErrorPrefix() + "Bookmark belongs to another dataset");
  }
  if (FBookmarks.erase(bookmark.FId) == 0) {
    throw DataError(ErrorPrefix() + "Bookmark has been freed");
  }
}

// Applies the tests of GotoBookmark without moving or throwing, so a caller can ask first.
bool Dataset::BookmarkValid(const Bookmark& bookmark) const {
  if (bookmark.IsNone() || bookmark.FOwner != this || !FActive) {
    return false;
  }
  const auto it = FBookmarks.find(bookmark.FId);
  if (it == FBookmarks.end() || it->second.Generation != FGeneration) {
    return false;
  }
  const int record = it->second.Record;
  if (FUseVisible) {
    return std::binary_search(FVisible.begin(), FVisible.end(), record);
  }
  return record < DoGetRecordCount();
}

// --- Attached controls ---

void Dataset::DisableControls() {
  // Calls nest: only the outermost one notifies the observers and starts a fresh record of
  // changes.
  if (FDisableCount++ == 0) {
    FChangedWhileDisabled = false;
    const std::vector<DatasetObserver*> observers = FObservers;
    for (DatasetObserver* o : observers) {
      if (std::find(FObservers.begin(), FObservers.end(), o) != FObservers.end()) {
        o->ControlsStateChanged(*this, false);
      }
    }
  }
}

void Dataset::EnableControls() {
  // A call without a matching DisableControls is ignored, and inner calls of a nest just count
  // down.
  if (FDisableCount == 0 || --FDisableCount > 0) {
    return;
  }
  const bool changed = FChangedWhileDisabled;
  FChangedWhileDisabled = false;
  const std::vector<DatasetObserver*> observers = FObservers;
  for (DatasetObserver* o : observers) {
    if (std::find(FObservers.begin(), FObservers.end(), o) != FObservers.end()) {
      o->ControlsStateChanged(*this, true);
    }
  }
  // Sent after the controls were told they are on again, as one event however many changes were
  // held back. If a receiver has disabled them once more, DataEvent notes the change for later.
  if (changed) {
    DataEvent();
  }
}

void Dataset::AddObserver(DatasetObserver* observer) {
  if (observer != nullptr &&
      std::find(FObservers.begin(), FObservers.end(), observer) == FObservers.end()) {
    FObservers.push_back(observer);
  }
}

void Dataset::RemoveObserver(DatasetObserver* observer) {
  FObservers.erase(std::remove(FObservers.begin(), FObservers.end(), observer), FObservers.end());
}

void Dataset::DataEvent() {
  if (FDisableCount > 0) {
    FChangedWhileDisabled = true;
    return;
  }
  const std::vector<DatasetObserver*> observers = FObservers;
  for (DatasetObserver* o : observers) {
    if (std::find(FObservers.begin(), FObservers.end(), o) != FObservers.end()) {
      o->DataSetChanged(*this);
    }
  }
}

// --- Filter ---

std::unique_ptr<Dataset::CompiledFilter> Dataset::CompileFilter(const std::string& text) const {
  // A text of blanks alone counts as no filter, which the callers see as a null pointer.
  const auto blank = text.find_first_not_of(" \t\r\n") == std::string::npos;
  if (blank) {
    return nullptr;
  }
  return std::unique_ptr<CompiledFilter>(
      new CompiledFilter{data_detail::FilterExpression::Parse(text), {}});
}

// FieldByName throws for an unknown name, so the slots are gathered apart and the filter keeps its
// old binding on failure. Names CITY and QTY at field indexes 3 and 0 give Slots {3, 0}.
void Dataset::BindFilter(CompiledFilter& filter) const {
  std::vector<int> slots;
  for (const std::string& name : filter.Expression.FieldNames()) {
    slots.push_back(FieldByName(name).Index());
  }
  filter.Slots = std::move(slots);
}

// Must run whenever records, fields or format settings change. The scan counts go as well, so a
// field has to earn its index anew, and pointers returned by IndexOf end here.
void Dataset::DropValueIndexes() {
  FEqualityScans.clear();
  FValueIndexes.clear();
}

const Dataset::ValueIndex* Dataset::IndexOf(int field) {
  if (const auto it = FValueIndexes.find(field); it != FValueIndexes.end()) {
    return it->second.get();
  }
  // The first equality filter on a field returns nullptr and leaves the caller to scan; the second
  // builds the index, so a filter used once does not pay for it.
  if (++FEqualityScans[field] < 2) {
    return nullptr;
  }
  auto index = std::make_unique<ValueIndex>();
  const int count = DoGetRecordCount();
  const TFieldType kind = FFields[static_cast<std::size_t>(field)]->DataType();
  // A record left at -1 has a blank value and is kept out of Order.
  std::vector<int> valueOf(static_cast<std::size_t>(count), -1);
  std::vector<int> records; // per value, then where its records go
  {
    std::unordered_map<std::string, int> seen;
    for (int record = 0; record < count; ++record) {
      Variant v = data_detail::NormalizeValue(kind, DoGetValue(record, field), FFormatSettings);
      if (v.IsBlank()) {
        continue; // a null equals nothing
      }
      // The size is taken before the insertion, so new values are numbered 0, 1, 2 and so on, in
      // step with their places in Values.
      const auto [it, added] = seen.try_emplace(IdentityKey(v), static_cast<int>(seen.size()));
      if (added) {
        index->Values.push_back(std::move(v));
        records.push_back(0);
      }
      valueOf[static_cast<std::size_t>(record)] = it->second;
      ++records[static_cast<std::size_t>(it->second)];
    }
  }
  const std::size_t values = index->Values.size();
  index->Start.assign(values + 1, 0);
  for (std::size_t g = 0; g < values; ++g) {
    // Running totals turn counts into ranges: counts {2, 1} give Start {0, 2, 3}. records is then
    // reused as the next free place of each value, here {0, 2}.
    index->Start[g + 1] = index->Start[g] + records[g];
    records[g] = index->Start[g];
  }
  index->Order.resize(static_cast<std::size_t>(index->Start[values]));
  for (int record = 0; record < count; ++record) {
    const int g = valueOf[static_cast<std::size_t>(record)];
    if (g >= 0) {
      index->Order[static_cast<std::size_t>(records[static_cast<std::size_t>(g)]++)] = record;
    }
  }
  for (std::size_t g = 0; g < values; ++g) {
    const Variant& v = index->Values[g];
    const int id = static_cast<int>(g);
    if (v.IsText()) {
      // Distinct values can share an entry: "Oslo" and "OSLO" are two values under one upper-cased
      // text.
      index->TextValues[UpperCase(v.GetText())].push_back(id);
    } else {
      index->NotText.push_back(id);
    }
    if (IsPlainNumber(v)) {
      index->NumberValues[v.ToDouble()].push_back(id);
    } else {
      index->NotNumber.push_back(id);
    }
  }
  return FValueIndexes.emplace(field, std::move(index)).first->second.get();
}

// Fills the list with the physical numbers of the passing records in ascending order, which the
// bookmark searches and RecordsChanged depend on. A single field equality goes through the value
// index once there is one; other filters, and the first equality on a field, test each record. The
// filter must be bound; a null one leaves the list empty.
void Dataset::RebuildVisible(const CompiledFilter* filter, std::vector<int>& visible) {
  visible.clear();
  if (filter == nullptr) {
    return;
  }
  if (const auto equality = filter->Expression.AsFieldEquality()) {
    const int field = filter->Slots[static_cast<std::size_t>(equality->Slot)];
    if (const ValueIndex* index = IndexOf(field)) {
      const Variant& literal = equality->Literal;
      std::vector<int> passing;
      const auto testOne = [&](int g) {
        if (data_detail::FilterExpression::EqualValues(index->Values[static_cast<std::size_t>(g)],
                                                       literal, FFormatSettings)) {
          passing.push_back(g);
        }
      };
      const auto test = [&](const std::vector<int>& candidates) {
        std::for_each(candidates.begin(), candidates.end(), testOne);
      };
      if (literal.IsText()) {
        // Two texts are equal exactly when their upper-cased forms are.
        if (const auto it = index->TextValues.find(UpperCase(literal.GetText()));
            it != index->TextValues.end()) {
          // These need no further test; only the values that are not text are compared one by one.
          passing = it->second;
        }
        test(index->NotText);
      } else if (IsPlainNumber(literal)) {
        // Equal numbers have equal doubles; which of those are equal is the test's.
        if (const auto it = index->NumberValues.find(literal.ToDouble());
            it != index->NumberValues.end()) {
          test(it->second);
        }
        test(index->NotNumber);
      } else {
        // No lookup covers other literals, such as a Boolean, so each distinct value is tested,
        // still once per value and not once per record.
        for (std::size_t g = 0; g < index->Values.size(); ++g) {
          testOne(static_cast<int>(g));
        }
      }
      for (int g : passing) {
        visible.insert(visible.end(),
                       index->Order.begin() + index->Start[static_cast<std::size_t>(g)],
                       index->Order.begin() + index->Start[static_cast<std::size_t>(g) + 1]);
      }
      // Each value's records are ascending, but joined runs may not be: {0, 2} followed by {1}
      // must become {0, 1, 2}.
      if (passing.size() > 1) {
        std::sort(visible.begin(), visible.end());
      }
      return;
    }
  }
  const int count = DoGetRecordCount();
  int record = 0;
  // Captures record by reference, so each test in the loop below reads the record the loop stands
  // on.
  const auto value = [&](int slot) {
    const int field = filter->Slots[static_cast<std::size_t>(slot)];
    return data_detail::NormalizeValue(FFields[static_cast<std::size_t>(field)]->DataType(),
                                       DoGetValue(record, field), FFormatSettings);
  };
  for (; record < count; ++record) {
    if (filter->Expression.Matches(value, FFormatSettings)) {
      visible.push_back(record);
    }
  }
}

// Binding and rebuilding can throw, so they work on the new filter and a local list before any
// member changes; a failure leaves the old filter in force. On a closed dataset the filter is
// stored unbound and Open binds it.
void Dataset::ApplyFilter(std::unique_ptr<CompiledFilter> filter, bool filtered) {
  const bool use = FActive && filtered && filter != nullptr;
  std::vector<int> visible;
  if (use) {
    BindFilter(*filter);
    RebuildVisible(filter.get(), visible);
  }
  FFilter = std::move(filter);
  FFiltered = filtered;
  if (FActive) {
    FUseVisible = use;
    FVisible = std::move(visible);
    // The old cursor was a position in the previous list, so it starts again at the first visible
    // record; this also notifies the observers.
    First();
  }
}

void Dataset::SetFilter(std::string text) {
  std::unique_ptr<CompiledFilter> filter = CompileFilter(text);
  ApplyFilter(std::move(filter), FFiltered);
  // Stored last, so a text that does not parse or names an unknown field leaves the previous text
  // in place.
  FFilterText = std::move(text);
}

void Dataset::SetFiltered(bool filtered) {
  if (filtered == FFiltered) {
    return;
  }
  if (FFilter) {
    // Rebinding a copy keeps the filter in force untouched when a field is missing.
    auto copy = CompileFilter(FFilterText);
    ApplyFilter(std::move(copy), filtered);
  } else {
    ApplyFilter(nullptr, filtered);
  }
}

// To be called after records change. current is the physical record to stand on; a negative value
// asks to stay on the present one.
void Dataset::RecordsChanged(int current) {
  DropValueIndexes();
  if (!FActive) {
    return;
  }
  // Must be worked out before the rebuild, while FCursor still fits the old FVisible. With
  // FVisible {2, 5, 9} and the cursor at 1 the target is record 5; if the new list is {5, 9}, the
  // cursor becomes 0.
  const int target = current >= 0 ? current : (FCursor >= 0 ? PhysicalRecord(FCursor) : -1);
  if (FUseVisible) {
    RebuildVisible(FFilter.get(), FVisible);
  }
  const int n = VisibleCount();
  int index = -1;
  if (target >= 0) {
    if (FUseVisible) {
      const auto pos = std::lower_bound(FVisible.begin(), FVisible.end(), target);
      if (pos != FVisible.end() && *pos == target) {
        index = static_cast<int>(pos - FVisible.begin());
      }
    } else if (target < n) {
      index = target;
    }
  }
  if (index >= 0) {
    FCursor = index;
    FBof = FEof = false;
  } else {
    // The target is gone or hidden, so the cursor falls back to the first visible record, with the
    // flags as First sets them.
    FCursor = n > 0 ? 0 : -1;
    FBof = true;
    FEof = n == 0;
  }
  DataEvent();
}

void Dataset::InvalidateBookmarks() {
  // Entries stay in FBookmarks but no longer match, so going to one fails while freeing it still
  // works.
  ++FGeneration;
  DropValueIndexes();
}

// Remembers the current record for the guard's lifetime. Without a current record the bookmark is
// empty, and the destructor then leaves the cursor where it is.
RecordPositionGuard::RecordPositionGuard(Dataset& dataSet) : FDataSet(dataSet) {
  try {
    FBookmark = FDataSet.GetBookmark();
  } catch (const Error&) {
    FBookmark = Bookmark();
  }
}

// An exception leaving a destructor would end the program, so errors are swallowed, for instance
// when the record is now hidden or the dataset closed. Going back and freeing are tried
// separately, so a failed return still frees the bookmark.
RecordPositionGuard::~RecordPositionGuard() {
  try {
    FDataSet.GotoBookmark(FBookmark);
  } catch (const Error&) {
  }
  try {
    FDataSet.FreeBookmark(FBookmark);
  } catch (const Error&) {
  }
}

} // namespace tabulon
