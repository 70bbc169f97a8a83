// The database that answers a template's own queries (its DATAPOOL blocks), named by one
// text as a user gives it: a SQLite file, a folder of dBASE tables or a PostgreSQL
// connection (a postgresql:// URL or a key=value string).
//
// Template text reaches the database unchecked (a field value substituted through a plain
// tag can change what the SQL does), so the database is governed: SQLite is opened
// read-only (temporary tables still work), a dBASE folder is a protected in-memory copy,
// PostgreSQL runs every block in one transaction that is rolled back at the end; ATTACH,
// extension loading and transaction control are refused, and every statement has a time
// limit. AllowWrites lifts the read-only part, nothing else.
#pragma once

#include "tabulon/util/export.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "tabulon/data/dataset.h"
#include "tabulon/util/sql_statement.h"

namespace tabulon {

struct TABULON_API TKdQuerySourceOptions {
  /// The longest a statement may run; 0 for no limit.
  std::chrono::milliseconds Timeout{60'000};
  bool AllowWrites = false;
  /// The most rows and bytes a query's result may hold; 0 for no limit. The defaults are
  /// the rows of a sheet and 1 GB: a larger result would not fit a sheet, or the memory.
  std::int64_t MaxRows = 1'048'576;
  std::int64_t MaxResultBytes = std::int64_t{1} << 30;
  /// How the user named the source ("--db"), for the messages.
  std::string Origin = "db";
};

/// One open database and the one dataset that answers its queries: each result is used
/// up before the next block asks, so the dataset is reused. Used by one report at a time.
class TABULON_API TKdQuerySource {
public:
  virtual ~TKdQuerySource() = default;
  /// Runs a query with its parameters bound; the dataset is open on its first row and
  /// valid until the next call.
  virtual Dataset& Query(const SqlStatement& sql) = 0;
  /// Runs a statement with its parameters bound; answers the rows it changed.
  virtual int Exec(const SqlStatement& sql) = 0;
  /// How the database writes a parameter: '?' for "?1", '$' for "$1".
  virtual char Marker() const = 0;
  /// The same for a text without parameters.
  Dataset& Query(const std::string& sql) { return Query(SqlStatement{{sql}, {}}); }
  int Exec(const std::string& sql) { return Exec(SqlStatement{{sql}, {}}); }
};

/// Opens the source. Raises Error "ORIGIN: SOURCE is neither a file, a folder nor a
/// postgresql:// URL" (a URL is not repeated, it may hold a password), and the database's
/// own errors.
TABULON_API std::unique_ptr<TKdQuerySource> OpenQuerySource(const std::string& source,
                                                            const TKdQuerySourceOptions& options);

} // namespace tabulon
