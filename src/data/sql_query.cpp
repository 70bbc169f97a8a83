// The part of a query that no database changes: its text, the fields from the columns,
// the rows held, and the dataset's name before the database's errors.
#include "tabulon/data/sql_query.h"

#include <utility>

#include "data/fetched_rows.h"
#include "tabulon/util/error.h"

namespace tabulon {

SqlQuery::SqlQuery(char marker, Component* owner)
    : Dataset(owner), FMarker(marker), FRows(std::make_unique<Rows>()) {}

SqlQuery::~SqlQuery() {
  // The base's destructor cannot reach DoClose.
  Close();
}

void SqlQuery::SetSQL(std::string sql) {
  CheckInactive();
  FSQL = std::move(sql);
  FStatement = SqlStatement{{FSQL}, {}};
}

void SqlQuery::SetStatement(const SqlStatement& statement) {
  CheckInactive();
  FSQL = statement.Text(FMarker);
  FStatement = statement;
}

int SqlQuery::ExecSQL() {
  try {
    return Execute();
  } catch (const DataError& e) {
    throw DataError(ErrorPrefix() + e.what());
  }
}

void SqlQuery::DoOpen() {
  Rows rows;
  bool haveResult = false;
  try {
    haveResult = Fetch(rows);
  } catch (const DataError& e) {
    throw DataError(ErrorPrefix() + e.what());
  }
  if (!haveResult)
    throw DataError(ErrorPrefix() + "The query returned no result set");
  ClearFields();
  for (const data_detail::ColumnDef& def : rows.Columns)
    DefineField(def.Name, def.Kind, def.Size);
  *FRows = std::move(rows);
}

void SqlQuery::DoClose() {
  FRows->Clear();
}

int SqlQuery::DoGetRecordCount() const {
  return FRows->RowCount();
}

Variant SqlQuery::DoGetValue(int record, int field) const {
  return FRows->At(record, field);
}

} // namespace tabulon
