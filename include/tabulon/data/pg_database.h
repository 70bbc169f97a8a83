// Datasets over PostgreSQL through libpq: a connection and a query whose whole result
// arrives in one round trip. Used by hosts whose data lives on a server and by the
// command line's --db postgresql://...
#pragma once

#include "tabulon/util/export.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tabulon/data/sql_query.h"
#include "tabulon/util/export.h"
#include "tabulon/util/sql_statement.h"

namespace tabulon {

/// How a PgDatabase connects and what it lets queries do.
struct TABULON_API PgOptions {
  /// Everything runs in one transaction that is rolled back when the connection ends,
  /// so temporary tables work and nothing persists. Each text runs under a savepoint,
  /// sent with its statements in one pipeline (one round trip), so a failed one does not
  /// spoil the next; a query (PgQuery::Open) also runs as a READ ONLY transaction and is
  /// rolled back to its savepoint once read. Refused: statements that would end the
  /// transaction or escape it (COMMIT, ROLLBACK, BEGIN, SAVEPOINT, RELEASE, DO, RESET,
  /// DISCARD, SET of ROLE, SESSION AUTHORIZATION, statement_timeout, TRANSACTION and the
  /// read-only settings, quoted names too), calls of set_config, lo_*, dblink*,
  /// pg_read_* and pg_write_*, and a login role that is a superuser ("Cannot connect to
  /// PostgreSQL (...): the role is a superuser, ..."). COPY is refused in every mode.
  bool ReadOnly = false;
  /// The server's statement_timeout, and the client's own limit a second later; 0: none.
  std::chrono::milliseconds QueryTimeout{0};
  /// Used unless the connection string gives connect_timeout.
  std::chrono::seconds ConnectTimeout{10};
  /// The most rows one result may have, checked as they arrive; 0: no limit.
  std::int64_t MaxRows = 0;
  /// The most bytes one result may take, checked as the rows arrive; 0: no limit.
  std::int64_t MaxResultBytes = 0;
};

/// A connection to a PostgreSQL server, from a key=value connection string or a
/// postgresql:// URL. Messages never show the password: they name the connection by
/// RedactedConnectionString.
class TABULON_API PgDatabase {
public:
  /// Raises "Cannot connect to PostgreSQL (WHERE): WHY".
  explicit PgDatabase(const std::string& connection, PgOptions options = {});
  /// Rolls back the governed transaction.
  ~PgDatabase();
  PgDatabase(const PgDatabase&) = delete;
  PgDatabase& operator=(const PgDatabase&) = delete;

  /// Runs the statements of `sql` in order, discarding rows; raises the server's
  /// message. Answers the number of rows they changed.
  int ExecSQL(std::string_view sql);
  /// The same with parameters, "$N" in the text; each statement of the text goes to the
  /// server with the parameters it names.
  int ExecSQL(const SqlStatement& statement);
  bool ReadOnly() const;

  /// The connection's parameters as "host=... port=... dbname=... user=...", without
  /// the password or any other secret; the text itself when it does not parse.
  static std::string RedactedConnectionString(const std::string& connection);

  struct Impl;

private:
  friend class PgQuery;
  std::unique_ptr<Impl> FImpl;
};

/// A query on a PgDatabase: SQL text in, all rows fetched when it opens; the rows of the
/// last statement that returns columns become the records. Kinds from the column type:
/// int2 ftSmallint, int4 ftInteger, int8 ftLargeint, float4/8 ftFloat, numeric ftBCD,
/// money ftCurrency, bool ftBoolean, date ftDate, time ftTime, timestamp and timestamptz
/// ftDateTime, text/varchar/char ftString, bytea ftBlob; others read as text.
class TABULON_API PgQuery : public SqlQuery {
public:
  explicit PgQuery(PgDatabase& database, Component* owner = nullptr);

protected:
  bool Fetch(Rows& rows) override;
  int Execute() override;

private:
  PgDatabase& FDatabase;
};

} // namespace tabulon
