// The column-held dataset backend: a value is read from its column's slot when asked for.
#include "tabulon/data/column_dataset.h"

#include <algorithm>
#include <bit>
#include <string>

#include "tabulon/util/error.h"

namespace tabulon {

// Serves dataset values straight from column storage, building a Variant only when one is asked
// for. The record count and columns are set while the dataset is inactive, and opening it checks
// each column's layout against that count. Reads then index the slots, blobs and text without
// bounds checks of their own, so they depend on that check having passed.
ColumnDataset::ColumnDataset(Component* owner) : Dataset(owner) {}

// Closing here, while this class's part still exists, matters because virtual calls from the base
// destructor would no longer reach its overrides.
ColumnDataset::~ColumnDataset() {
  Close();
}

void ColumnDataset::SetRecordCount(int records) {
  CheckInactive();
  FRecords = records;
}

void ColumnDataset::AddColumn(std::string name, TFieldType dataType, Column values) {
  CheckInactive();
  // The field is defined first, so if that throws no column is added; field and column indexes
  // must stay in step.
  DefineField(std::move(name), dataType);
  FColumns.push_back(std::move(values));
}

const ColumnDataset::Column& ColumnDataset::ColumnOf(int field) const {
  Fields(field); // raises for an index out of range
  return FColumns[static_cast<std::size_t>(field)];
}

namespace {

// What is wrong with a column's layout for `records` records; empty when nothing is.
std::string LayoutFault(const ColumnDataset::Column& c, std::size_t records) {
  using Storage = ColumnDataset::Storage;
  const std::size_t slots = c.Sparse ? c.Rows.size() : records;
  if (c.Slots.size() != slots)
    return std::to_string(c.Slots.size()) + " slots for " + std::to_string(slots) + " values";
  // An empty Null vector means the column has no nulls.
  if (!c.Sparse && !c.Null.empty() && c.Null.size() != records)
    return std::to_string(c.Null.size()) + " null marks for " + std::to_string(records) +
           " records";
  for (std::size_t i = 0; c.Sparse && i < c.Rows.size(); ++i) {
    // Strict increase rules out duplicates and gives the binary search in DoGetValue its sorted
    // input.
    if (c.Rows[i] >= records || (i > 0 && c.Rows[i] <= c.Rows[i - 1]))
      return "its records are not increasing record numbers below " + std::to_string(records);
  }
  if (c.Kind == Storage::Bytes && c.Blobs.size() != slots)
    return std::to_string(c.Blobs.size()) + " blobs for " + std::to_string(slots) + " values";
  for (std::size_t i = 0; c.Kind == Storage::Text && i < c.Slots.size(); ++i) {
    // Equal neighbours are allowed and denote an empty string; a falling offset would make the
    // length subtraction in DoGetValue wrap around.
    if (c.Slots[i] > c.Text.size() || (i > 0 && c.Slots[i] < c.Slots[i - 1]))
      return "its text ends are not increasing offsets within its " +
             std::to_string(c.Text.size()) + " bytes";
  }
  return {};
}

} // namespace

void ColumnDataset::DoOpen() {
  // A column that does not cover the records would be read past its end.
  for (std::size_t i = 0; i < FColumns.size(); ++i) {
    const std::string fault = LayoutFault(FColumns[i], static_cast<std::size_t>(FRecords));
    if (!fault.empty())
      throw DataError(ErrorPrefix() + "the column of field " +
                      Fields(static_cast<int>(i)).FieldName() + " does not fit " +
                      std::to_string(FRecords) + " records: " + fault);
  }
}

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
    // With Rows {0, 2}, record 1 lands on 2, does not match and is null, while record 2 reads slot
    // 1.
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
    // Slots hold end offsets, so a text starts where the previous one ends: with ends 2, 2, 5,
    // slot 1 is empty and slot 2 takes 3 bytes from offset 2.
    const std::uint64_t start = slot == 0 ? 0 : c.Slots[slot - 1];
    return Variant(std::string(c.Text, start, word - start));
  }
  case Storage::Bytes: return Variant(Variant::Bytes(c.Blobs[slot]));
  }
  return Variant::MakeNull();
}

} // namespace tabulon
