// What a query over a database is whatever the database: its text (plain, or with
// parameters), all rows fetched when it opens, fields made from the columns, errors named
// after the dataset. SqliteQuery and PgQuery give only the running of the text.
#pragma once

#include "tabulon/util/export.h"

#include <memory>
#include <string>

#include "tabulon/data/dataset.h"
#include "tabulon/util/sql_statement.h"

namespace tabulon {

/// A query: set the text, then Open runs it and holds every row of its result.
class TABULON_API SqlQuery : public Dataset {
public:
  ~SqlQuery() override;
  SqlQuery(const SqlQuery&) = delete;
  SqlQuery& operator=(const SqlQuery&) = delete;

  const std::string& SQL() const { return FSQL; }
  /// Sets the text; raises when the query is open.
  void SetSQL(std::string sql);
  /// Sets the text with the database's parameter markers ("?N", "$N") and its
  /// parameters; raises when the query is open.
  void SetStatement(const SqlStatement& statement);
  /// Runs the text as statements without opening the dataset; answers the rows changed.
  int ExecSQL();

protected:
  /// The columns and rows of a result, as the backends read them (fetched_rows.h).
  struct Rows;
  /// `marker` is the database's parameter marker, as SqlStatement::Text takes it.
  SqlQuery(char marker, Component* owner);
  /// The statement as last set: SetSQL's text as one piece, or SetStatement's pieces.
  const SqlStatement& Statement() const { return FStatement; }
  /// Runs the statement and fills `rows` with the columns and rows of the last statement
  /// that returns columns; false when none does. Raises the database's DataError.
  virtual bool Fetch(Rows& rows) = 0;
  /// Runs the statement, discarding rows; the rows changed. Raises the database's
  /// DataError.
  virtual int Execute() = 0;

  void DoOpen() final;
  void DoClose() final;
  int DoGetRecordCount() const final;
  Variant DoGetValue(int record, int field) const final;

private:
  char FMarker;
  std::string FSQL;
  SqlStatement FStatement;
  std::unique_ptr<Rows> FRows;
};

} // namespace tabulon
