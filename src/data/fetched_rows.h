// The rows of a query result or a table read into memory at once, shared by the
// database backends: a flat, row-major store of values already in their field's type.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tabulon/data/field_type.h"
#include "tabulon/data/sql_query.h"
#include "tabulon/data/variant.h"

namespace tabulon::data_detail {

/// One column as the backend describes it, before it becomes a field.
struct ColumnDef {
  std::string Name;
  TFieldType Kind = ftUnknown;
  int Size = 0;
};

/// Values of `Columns.size()` columns, row after row.
struct FetchedRows {
  std::vector<ColumnDef> Columns;
  std::vector<Variant> Values;

  int RowCount() const {
    return Columns.empty() ? 0 : static_cast<int>(Values.size() / Columns.size());
  }
  const Variant& At(int row, int column) const {
    return Values[static_cast<std::size_t>(row) * Columns.size() +
                  static_cast<std::size_t>(column)];
  }
  void Clear() {
    Columns.clear();
    Values.clear();
  }
};

/// Column names made unique the way the host framework's query components do it: a
/// second "ID" becomes "ID_1", a third "ID_2"; an empty name becomes "COLUMN<n>".
void MakeColumnNamesUnique(std::vector<ColumnDef>& columns);

} // namespace tabulon::data_detail

namespace tabulon {

/// What a query holds of its result; the backends fill it as FetchedRows.
struct SqlQuery::Rows : data_detail::FetchedRows {};

} // namespace tabulon
