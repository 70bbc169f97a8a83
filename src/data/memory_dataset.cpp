// The in-memory dataset backend.
#include "tabulon/data/memory_dataset.h"

#include <algorithm>

#include "data/field_value.h"
#include "tabulon/util/error.h"

namespace tabulon {

MemoryDataset::MemoryDataset(Component* owner) : Dataset(owner) {}

MemoryDataset::~MemoryDataset() {
  // Closed here because virtual calls made from the base destructor would no longer reach this
  // class's overrides.
  Close();
}

Field& MemoryDataset::AddField(std::string name, TFieldType dataType, int size) {
  CheckInactive();
  Field& field = DefineField(std::move(name), dataType, size);
  // Records kept from an earlier opening get a null in the new column.
  for (Record& record : FRecords) {
    // An empty Fields marks a dense record, where a value's position is its field index. Sparse
    // records need no padding, since a field they don't list reads as null.
    if (record.Fields.empty())
      record.Values.push_back(Variant::MakeNull());
  }
  return field;
}

void MemoryDataset::AppendRecord(std::vector<Variant> values) {
  CheckActive();
  const int fields = FieldCount();
  if (static_cast<int>(values.size()) > fields) {
    throw DataError(ErrorPrefix() + "AppendRecord: " + std::to_string(values.size()) +
                    " values for " + std::to_string(fields) + " fields");
  }
  std::vector<Variant> record;
  record.reserve(static_cast<std::size_t>(fields));
  for (int i = 0; i < fields; ++i) {
    const Field& f = Fields(i);
    // Missing trailing values become null: two values for three fields leave field 2 null, while a
    // surplus was refused above.
    const Variant& raw = i < static_cast<int>(values.size()) ? values[static_cast<std::size_t>(i)]
                                                             : Variant::MakeNull();
    record.push_back(
        data_detail::CoerceValue(f.DataType(), raw, f.FieldName(), GetFormatSettings()));
  }
  FRecords.push_back({std::move(record), {}});
  RecordsChanged(static_cast<int>(FRecords.size()) - 1);
}

void MemoryDataset::AppendSparseRecord(std::vector<std::pair<int, Variant>> values) {
  CheckActive();
  const int fields = FieldCount();
  Record record;
  record.Values.reserve(values.size());
  record.Fields.reserve(values.size());
  for (auto& [field, raw] : values) {
    // Indices must rise strictly over the fields stored so far, because SetValue and DoGetValue
    // binary-search Fields. After 1 and 4, another 4 or a 3 throws, and FRecords is still
    // untouched at that point.
    if (field < 0 || field >= fields || (!record.Fields.empty() && field <= record.Fields.back())) {
      throw DataError(ErrorPrefix() + "AppendSparseRecord: field " + std::to_string(field) +
                      (field < 0 || field >= fields
                           ? " out of range (" + std::to_string(fields) + " fields)"
                           : " out of order"));
    }
    const Field& f = Fields(field);
    Variant value = data_detail::CoerceValue(f.DataType(), raw, f.FieldName(), GetFormatSettings());
    // Nulls are left out, since absence already reads as null. If all values are null, both
    // vectors stay empty and the record counts as a dense one of length zero, which also reads as
    // null throughout.
    if (value.IsNull())
      continue;
    record.Fields.push_back(field);
    record.Values.push_back(std::move(value));
  }
  FRecords.push_back(std::move(record));
  RecordsChanged(static_cast<int>(FRecords.size()) - 1);
}

void MemoryDataset::SetValue(int record, int field, const Variant& value) {
  const Field& f = Fields(field);
  if (record < 0 || record >= static_cast<int>(FRecords.size())) {
    throw DataError(ErrorPrefix() + "Record " + std::to_string(record) + " out of range (" +
                    std::to_string(FRecords.size()) + " records)");
  }
  // Coerced before the record is touched, so a conversion that throws leaves the old value in
  // place.
  Variant coerced =
      data_detail::CoerceValue(f.DataType(), value, f.FieldName(), GetFormatSettings());
  Record& r = FRecords[static_cast<std::size_t>(record)];
  if (r.Fields.empty()) {
    // A dense record may be shorter than the field list, so it grows on demand: with two values,
    // setting field 4 resizes to five and leaves 2 and 3 null.
    if (static_cast<std::size_t>(field) >= r.Values.size())
      r.Values.resize(static_cast<std::size_t>(field) + 1, Variant::MakeNull());
    r.Values[static_cast<std::size_t>(field)] = std::move(coerced);
  } else {
    const auto at = std::lower_bound(r.Fields.begin(), r.Fields.end(), field);
    const auto i = at - r.Fields.begin();
    if (at != r.Fields.end() && *at == field) {
      r.Values[static_cast<std::size_t>(i)] = std::move(coerced);
    } else {
      // Both vectors take the insertion at the same position to stay parallel. With Fields {1, 4},
      // setting field 3 gives i = 1 and Fields {1, 3, 4}.
      r.Values.insert(r.Values.begin() + i, std::move(coerced));
      r.Fields.insert(at, field);
    }
  }
  RecordsChanged();
}

void MemoryDataset::EmptyDataSet() {
  FRecords.clear();
  InvalidateBookmarks();
  RecordsChanged();
}

void MemoryDataset::DoOpen() {}

// FRecords outlives closing, which is why AddField has to extend existing records.
void MemoryDataset::DoClose() {}

int MemoryDataset::DoGetRecordCount() const {
  return static_cast<int>(FRecords.size());
}

// The record index is not checked here, so callers must pass one below DoGetRecordCount().
Variant MemoryDataset::DoGetValue(int record, int field) const {
  const Record& r = FRecords[static_cast<std::size_t>(record)];
  if (r.Fields.empty()) {
    return static_cast<std::size_t>(field) < r.Values.size()
               ? r.Values[static_cast<std::size_t>(field)]
               : Variant::MakeNull();
  }
  const auto at = std::lower_bound(r.Fields.begin(), r.Fields.end(), field);
  // lower_bound gives the first listed field not below the wanted one, so equality must be tested:
  // in {1, 4}, field 2 lands on 4 and yields null.
  return at != r.Fields.end() && *at == field
             ? r.Values[static_cast<std::size_t>(at - r.Fields.begin())]
             : Variant::MakeNull();
}

// The pointer refers to the record's own storage, so a later AddField, SetValue or EmptyDataSet
// can invalidate it.
const Variant* MemoryDataset::DoGetStoredValues(int record) const {
  const Record& r = FRecords[static_cast<std::size_t>(record)];
  // Shorter and sparse records are read field by field.
  return r.Fields.empty() && r.Values.size() >= static_cast<std::size_t>(FieldCount())
             ? r.Values.data()
             : nullptr;
}

} // namespace tabulon
