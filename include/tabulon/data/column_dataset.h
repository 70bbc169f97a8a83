// A dataset held column by column, as the dataset-file loaders build it: each field's
// values in one typed array, a text field's bytes in one block, so that a value costs its
// eight bytes (and its text) and not a variant.
#pragma once

#include "tabulon/util/export.h"

#include <cstdint>
#include <string>
#include <vector>

#include "tabulon/data/dataset.h"

namespace tabulon {

/// A read-only dataset whose fields are given whole, one column of values each.
class TABULON_API ColumnDataset : public Dataset {
public:
  /// What the slots of a column hold.
  enum class Storage : std::uint8_t { Integer, Number, DateTime, Boolean, Text, Bytes };

  /// One field's values. Dense (Sparse false): one slot per record, and Null, when not
  /// empty, marks the records that hold none. Sparse: Rows lists the records that hold a
  /// value, increasing, one slot each. A slot is an integer, a double's bits (a date's
  /// serial number for DateTime) or 0/1; for Text, the end of the value in Text, its start
  /// being the end of the slot before (0 for the first); for Bytes, Blobs holds the values.
  struct Column {
    Storage Kind = Storage::Text;
    bool Sparse = false;
    std::vector<std::uint32_t> Rows;
    std::vector<std::uint8_t> Null;
    std::vector<std::uint64_t> Slots;
    std::string Text;
    std::vector<std::vector<std::uint8_t>> Blobs;
  };

  explicit ColumnDataset(Component* owner = nullptr);
  ~ColumnDataset() override;

  /// Sets the number of records, while closed.
  void SetRecordCount(int records);
  /// Adds a field with its values, while closed; raises as Dataset's field definitions do.
  /// Opening raises "the column of field NAME does not fit N records: WHY" for a column
  /// whose layout does not cover the records.
  void AddColumn(std::string name, TFieldType dataType, Column values);
  /// The values of a field, by its 0-based index.
  const Column& ColumnOf(int field) const;

protected:
  void DoOpen() override;
  void DoClose() override;
  int DoGetRecordCount() const override;
  Variant DoGetValue(int record, int field) const override;

private:
  std::vector<Column> FColumns;
  int FRecords = 0;
};

} // namespace tabulon
