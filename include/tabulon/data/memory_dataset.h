// A dataset held in memory: fields defined in code, records appended. Hosts use it for
// data they compute; tests use it to feed the engine.
#pragma once

#include "tabulon/util/export.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "tabulon/data/dataset.h"

namespace tabulon {

/// A dataset whose records live in memory. Fields are added while it is closed; records
/// are appended while it is open and survive closing and reopening.
class TABULON_API MemoryDataset : public Dataset {
public:
  explicit MemoryDataset(Component* owner = nullptr);
  ~MemoryDataset() override;

  /// Adds a field; raises "Cannot perform this operation on an open dataset" when open,
  /// "Duplicate field name 'NAME'" when the name is taken.
  Field& AddField(std::string name, TFieldType dataType, int size = 0);

  /// Appends a record of values in field order and makes it current (when the filter
  /// lets it through). Missing trailing values are null. Each value must convert to its
  /// field's kind ("Field 'NAME': 'abc' is not a valid integer value"); more values than
  /// fields raise. Nothing is appended on failure.
  void AppendRecord(std::vector<Variant> values);
  void AppendRecord(std::initializer_list<Variant> values) {
    AppendRecord(std::vector<Variant>(values));
  }
  /// Appends a record that gives only some fields, as (field number, value) pairs in
  /// increasing field order; the other fields are null and take no room, so that a wide
  /// dataset of sparse records costs what its values do. Raises as AppendRecord, and for
  /// a field number out of range or out of order.
  void AppendSparseRecord(std::vector<std::pair<int, Variant>> values);
  /// Replaces one value of the record with the backend number `record` (0-based, in
  /// append order), under the same conversion rules.
  void SetValue(int record, int field, const Variant& value);
  /// Removes every record; bookmarks taken before answer "Record not found".
  void EmptyDataSet();

protected:
  void DoOpen() override;
  void DoClose() override;
  int DoGetRecordCount() const override;
  Variant DoGetValue(int record, int field) const override;
  const Variant* DoGetStoredValues(int record) const override;

private:
  // A record's values: in field order when Fields is empty (a record kept from before a
  // field was added is shorter, the rest null), else the values of the fields listed,
  // in increasing order.
  struct Record {
    std::vector<Variant> Values;
    std::vector<int> Fields;
  };
  std::vector<Record> FRecords;
};

} // namespace tabulon
