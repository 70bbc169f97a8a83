// Datasets over SQLite: a connection to a database file (or an in-memory database) and
// a query whose whole result is fetched when it opens. Used by hosts that keep their
// data in SQLite and by the command line's --db.
#pragma once

#include "tabulon/util/export.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tabulon/data/sql_query.h"
#include "tabulon/util/export.h"
#include "tabulon/util/sql_statement.h"

struct sqlite3;

namespace tabulon {

/// How a SqliteDatabase is opened.
struct TABULON_API SqliteOptions {
  /// Refuses every change to the main database; implies Governed.
  bool ReadOnly = false;
  /// Refuses ATTACH and DETACH, setting pragmas and loading extensions.
  bool Governed = false;
  /// 0: no limit.
  std::chrono::milliseconds QueryTimeout{0};
  /// The most rows one result may have, checked as they arrive; 0: no limit.
  std::int64_t MaxRows = 0;
  /// The most bytes one result may take (its texts and blobs and a value's own size for
  /// each cell), checked as the rows arrive; 0: no limit.
  std::int64_t MaxResultBytes = 0;
};

/// A connection to one SQLite database. Not copyable; queries keep a reference to it
/// and must not outlive it.
///
/// Governed use is what the command line uses for template text: ATTACH and DETACH are
/// refused, pragmas may read but not set, extensions never load; read-only use adds a
/// main database opened read-only (temporary tables still work). A query that runs
/// past SqliteOptions::QueryTimeout is stopped with "Query stopped: it ran longer than the
/// timeout of N ms".
class TABULON_API SqliteDatabase {
public:
  /// Opens an existing database file; raises "Cannot open SQLite database 'PATH': WHY"
  /// (a missing file is never created).
  explicit SqliteDatabase(const std::filesystem::path& file, SqliteOptions options = {});
  /// An empty in-memory database; writable until ProtectMain is called.
  static std::unique_ptr<SqliteDatabase> InMemory(SqliteOptions options = {});
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  /// Runs every statement of `sql` in order, discarding rows; raises the database's
  /// message. Answers the number of rows the statements changed.
  int ExecSQL(std::string_view sql);
  /// The same with parameters: each statement binds the "?N" it names to parameter N.
  int ExecSQL(const SqlStatement& statement);

  /// From now on the main database refuses changes (an in-memory database that was
  /// filled by the program and is then queried by others).
  void ProtectMain();
  bool ReadOnly() const;
  std::chrono::milliseconds QueryTimeout() const;
  void SetQueryTimeout(std::chrono::milliseconds timeout);
  /// SqliteOptions::MaxRows and MaxResultBytes, for a database opened without them.
  void SetResultLimits(std::int64_t maxRows, std::int64_t maxResultBytes);

  /// The file opened; empty for an in-memory database.
  const std::filesystem::path& FileName() const;
  /// The underlying handle, for the rare call this class does not wrap.
  sqlite3* Handle() const;

  struct Impl;

private:
  friend class SqliteQuery;
  SqliteDatabase();
  std::unique_ptr<Impl> FImpl;
};

/// A query on a SqliteDatabase. Set SQL, then Open: every statement of the text runs in
/// order and the rows of the last one that returns columns become the records (all
/// fetched at once). Fields take their kind from the declared column type (INTEGER,
/// REAL, TEXT, BLOB, DATE, DATETIME, TIME, BOOLEAN, CURRENCY/MONEY, NUMERIC/DECIMAL and
/// their usual spellings); a column without one (an expression) takes the kind of its
/// first non-null value.
class TABULON_API SqliteQuery : public SqlQuery {
public:
  explicit SqliteQuery(SqliteDatabase& database, Component* owner = nullptr);

protected:
  bool Fetch(Rows& rows) override;
  int Execute() override;

private:
  SqliteDatabase& FDatabase;
};

} // namespace tabulon
