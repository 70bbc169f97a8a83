// The in-memory dataset backend.
#include "tabulon/data/memory_dataset.h"

#include "data/field_value.h"
#include "tabulon/util/error.h"

namespace tabulon {

// Keeps a dataset's records in memory as one vector of Variants each, with values in field order.
// Fields are added while the dataset is closed and records are appended while it is open; values
// written either way pass through CoerceValue to fit their field's type. Opening and closing leave
// the records alone, so they survive a reopening, and changes to them are reported through
// RecordsChanged.
MemoryDataset::MemoryDataset(Component* owner) : Dataset(owner) {}

MemoryDataset::~MemoryDataset() {
  // Must happen here, because once the base destructor runs, virtual calls no longer reach this
  // class's overrides.
  Close();
}

Field& MemoryDataset::AddField(std::string name, TFieldType dataType, int size) {
  CheckInactive();
  // The field is defined before the records are widened, so an exception from DefineField leaves
  // them unchanged.
  Field& field = DefineField(std::move(name), dataType, size);
  // Records kept from an earlier opening get a null in the new column.
  for (auto& record : FRecords) {
    record.push_back(Variant::MakeNull());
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
    // Missing trailing values become null: two values for three fields leave the third null. Too
    // many are refused above.
    const Variant& raw = i < static_cast<int>(values.size()) ? values[static_cast<std::size_t>(i)]
                                                             : Variant::MakeNull();
    record.push_back(
        data_detail::CoerceValue(f.DataType(), raw, f.FieldName(), GetFormatSettings()));
  }
  // Stored only when complete, so a value that fails to convert adds no partial record.
  FRecords.push_back(std::move(record));
  RecordsChanged(static_cast<int>(FRecords.size()) - 1);
}

void MemoryDataset::SetValue(int record, int field, const Variant& value) {
  const Field& f = Fields(field);
  if (record < 0 || record >= static_cast<int>(FRecords.size())) {
    throw DataError(ErrorPrefix() + "Record " + std::to_string(record) + " out of range (" +
                    std::to_string(FRecords.size()) + " records)");
  }
  // If the conversion throws, the old value stays and no change is reported.
  FRecords[static_cast<std::size_t>(record)][static_cast<std::size_t>(field)] =
      data_detail::CoerceValue(f.DataType(), value, f.FieldName(), GetFormatSettings());
  RecordsChanged();
}

void MemoryDataset::EmptyDataSet() {
  FRecords.clear();
  // Bookmarks go before the change is announced, since the records they refer to no longer exist.
  // The field definitions stay.
  InvalidateBookmarks();
  RecordsChanged();
}

void MemoryDataset::DoOpen() {}

void MemoryDataset::DoClose() {}

int MemoryDataset::DoGetRecordCount() const {
  return static_cast<int>(FRecords.size());
}

Variant MemoryDataset::DoGetValue(int record, int field) const {
  // There is no range check here; both indexes must already be valid for the stored record.
  return FRecords[static_cast<std::size_t>(record)][static_cast<std::size_t>(field)];
}

const Variant* MemoryDataset::DoGetStoredValues(int record) const {
  // The result points into the record's own storage, so it must not be held across AddField, which
  // can reallocate it, or EmptyDataSet, which frees it.
  const std::vector<Variant>& values = FRecords[static_cast<std::size_t>(record)];
  // A record kept from before a field was added is shorter; it is read field by field.
  return values.size() >= static_cast<std::size_t>(FieldCount()) ? values.data() : nullptr;
}

} // namespace tabulon
