// The column-held dataset backend: a value is read from its column's slot when asked for.
#include "tabulon/data/column_dataset.h"

#include <algorithm>
#include <bit>

namespace tabulon {

ColumnDataset::ColumnDataset(Component* owner) : Dataset(owner) {}

ColumnDataset::~ColumnDataset() {
  Close();
}

void ColumnDataset::SetRecordCount(int records) {
  CheckInactive();
  FRecords = records;
}

void ColumnDataset::AddColumn(std::string name, TFieldType dataType, Column values) {
  CheckInactive();
  DefineField(std::move(name), dataType);
  FColumns.push_back(std::move(values));
}

const ColumnDataset::Column& ColumnDataset::ColumnOf(int field) const {
  Fields(field); // raises for an index out of range
  return FColumns[static_cast<std::size_t>(field)];
}

void ColumnDataset::DoOpen() {}

void ColumnDataset::DoClose() {}

int ColumnDataset::DoGetRecordCount() const {
  return FRecords;
}

Variant ColumnDataset::DoGetValue(int record, int field) const {
  const Column& c = FColumns[static_cast<std::size_t>(field)];
  std::size_t slot = static_cast<std::size_t>(record);
  if (c.Sparse) {
    const auto at =
        std::lower_bound(c.Rows.begin(), c.Rows.end(), static_cast<std::uint32_t>(record));
    if (at == c.Rows.end() || *at != static_cast<std::uint32_t>(record))
      return Variant::MakeNull();
    slot = static_cast<std::size_t>(at - c.Rows.begin());
  } else if (!c.Null.empty() && c.Null[slot] != 0) {
    return Variant::MakeNull();
  }
  const std::uint64_t word = c.Slots.empty() ? 0 : c.Slots[slot];
  switch (c.Kind) {
  case Storage::Integer: return Variant(static_cast<std::int64_t>(word));
  case Storage::Number: return Variant(std::bit_cast<double>(word));
  case Storage::DateTime: return Variant(TDateTime{std::bit_cast<double>(word)});
  case Storage::Boolean: return Variant(word != 0);
  case Storage::Text: {
    const std::uint64_t start = slot == 0 ? 0 : c.Slots[slot - 1];
    return Variant(std::string(c.Text, start, word - start));
  }
  case Storage::Bytes: return Variant(Variant::Bytes(c.Blobs[slot]));
  }
  return Variant::MakeNull();
}

} // namespace tabulon
