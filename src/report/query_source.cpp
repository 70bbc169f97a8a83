// The governed databases behind a template's queries, opened from the one text that names
// them.
#include "tabulon/report/query_source.h"

#include <filesystem>

#include "tabulon/data/dbf_table.h"
#include "tabulon/data/pg_database.h"
#include "tabulon/data/sqlite_database.h"
#include "tabulon/util/error.h"

namespace tabulon {

namespace {

namespace fs = std::filesystem;

// Holds a database and one query on it. Query hands out a reference to that single FQuery, so each
// call ends the previous result: read or copy the rows before asking again. The pointer given must
// not be null, as the constructor dereferences it.
class SqliteConnection : public TKdQuerySource {
public:
  explicit SqliteConnection(std::unique_ptr<SqliteDatabase> db)
      : FDb(std::move(db)), FQuery(*FDb) {}
  Dataset& Query(const SqlStatement& sql) override {
    FQuery.Close();
    FQuery.SetStatement(sql);
    FQuery.Open();
    return FQuery;
  }
  int Exec(const SqlStatement& sql) override { return FDb->ExecSQL(sql); }
  char Marker() const override { return '?'; }

private:
  // FDb has to stay declared before FQuery, which is built on it and must be destroyed first.
  std::unique_ptr<SqliteDatabase> FDb;
  SqliteQuery FQuery;
};

// The PostgreSQL counterpart, with the same single result at a time and the same need for FDb to
// precede FQuery.
class PgConnection : public TKdQuerySource {
public:
  PgConnection(const std::string& connection, const PgOptions& options)
      : FDb(connection, options), FQuery(FDb) {}
  Dataset& Query(const SqlStatement& sql) override {
    FQuery.Close();
    FQuery.SetStatement(sql);
    FQuery.Open();
    return FQuery;
  }
  int Exec(const SqlStatement& sql) override { return FDb.ExecSQL(sql); }
  char Marker() const override { return '$'; }

private:
  PgDatabase FDb;
  PgQuery FQuery;
};

bool IsPostgres(const std::string& source) {
  if (source.rfind("postgresql://", 0) == 0 || source.rfind("postgres://", 0) == 0)
    return true;
  // A key=value connection string, as an environment variable would hold it.
  std::error_code ec;
  // "host=db dbname=x" counts as a connection string, but an existing file called "a=b.db" does
  // not. A failed lookup gives false instead of throwing, and so counts as no file.
  return source.find('=') != std::string::npos && !fs::exists(source, ec);
}

} // namespace

std::unique_ptr<TKdQuerySource> OpenQuerySource(const std::string& source,
                                                const TKdQuerySourceOptions& options) {
  if (IsPostgres(source)) {
    PgOptions pg;
    pg.ReadOnly = !options.AllowWrites;
    pg.QueryTimeout = options.Timeout;
    pg.MaxRows = options.MaxRows;
    pg.MaxResultBytes = options.MaxResultBytes;
    return std::make_unique<PgConnection>(source, pg);
  }
  std::error_code ec;
  // Folders are tested before the existence check below, which a folder would pass too and then be
  // opened as an SQLite file.
  if (fs::is_directory(source, ec)) {
    std::unique_ptr<SqliteDatabase> db = OpenDbfFolder(source, {.QueryTimeout = options.Timeout});
    // The limits are set before the connection is handed out, so they hold from its first query.
    db->SetResultLimits(options.MaxRows, options.MaxResultBytes);
    return std::make_unique<SqliteConnection>(std::move(db));
  }
  // A missing path stops here and never reaches SqliteDatabase.
  if (!fs::exists(source, ec)) {
    // A mistyped URL may hold a password: it is not repeated.
    const std::string shown = source.find("://") != std::string::npos
                                  ? std::string("the URL (not shown, it may hold a password)")
                                  : source;
    throw Error(options.Origin + ": " + shown +
                " is neither a file, a folder nor a postgresql:// URL");
  }
  return std::make_unique<SqliteConnection>(std::make_unique<SqliteDatabase>(
      source, SqliteOptions{.ReadOnly = !options.AllowWrites,
                            .Governed = true,
                            .QueryTimeout = options.Timeout,
                            .MaxRows = options.MaxRows,
                            .MaxResultBytes = options.MaxResultBytes}));
}

} // namespace tabulon
