// SQLite connections and queries. All rows of a query are fetched when it opens, so the
// dataset's cursor, bookmarks and filters work on memory and the statement is finished
// before any template step looks at the data.
#include "tabulon/data/sqlite_database.h"

#include <sqlite3.h>

#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <system_error>

#include "data/fetched_rows.h"
#include "data/field_value.h"
#include "data/sql_kinds.h"
#include "tabulon/util/error.h"
#include "tabulon/util/sql_statement.h"
#include "tabulon/util/strings.h"

namespace tabulon {

// --- Connection ---

struct SqliteDatabase::Impl {
  sqlite3* Db = nullptr;
  std::filesystem::path File;
  bool ReadOnly = false;
  bool MainProtected = false;
  bool Governed = false;
  std::chrono::milliseconds Timeout{0};
  std::int64_t MaxRows = 0;
  std::int64_t MaxResultBytes = 0;
  // Set for the statement that runs now; the progress handler compares against it.
  std::chrono::steady_clock::time_point Deadline{};
  bool TimedOut = false;
  // Why the authorizer refused the statement that runs now; empty when it did not.
  std::string Refusal;

  ~Impl() {
    if (Db != nullptr) {
      sqlite3_close_v2(Db);
    }
  }

  [[noreturn]] void Raise(int rc) const {
    if (rc == SQLITE_INTERRUPT && TimedOut) {
      throw DataError("Query stopped: it ran longer than the timeout of " +
                      std::to_string(Timeout.count()) + " ms");
    }
    if (!Refusal.empty()) {
      throw DataError(Refusal);
    }
    throw DataError(sqlite3_errmsg(Db));
  }

  void StartStatement() {
    TimedOut = false;
    Refusal.clear();
    if (Timeout.count() > 0) {
      Deadline = std::chrono::steady_clock::now() + Timeout;
    }
  }
};

namespace {

// Pragmas that take an argument and still only read.
constexpr std::array<const char*, 9> kReadingPragmas = {
    "table_info",       "table_xinfo",       "index_info",  "index_xinfo",    "index_list",
    "foreign_key_list", "foreign_key_check", "quick_check", "integrity_check"};

constexpr const char* kReadOnlyMessage =
    "The database is read-only to queries (write to a TEMP table instead)";

bool IsMain(const char* database) {
  return database != nullptr && std::strcmp(database, "main") == 0;
}

// Governed connections answer every action that would change the main database, reach
// another file (ATTACH, which VACUUM INTO uses too) or set a pragma with SQLITE_DENY,
// which makes the statement fail with "not authorized".
int Refuse(SqliteDatabase::Impl& impl, std::string why) {
  impl.Refusal = std::move(why);
  return SQLITE_DENY;
}

std::string Text(const char* s) {
  return s != nullptr ? s : "";
}

// Governed connections refuse every action that would change the main database, reach
// another file (ATTACH, which VACUUM INTO uses too), set a pragma or load an extension;
// the statement then fails with the reason kept here.
int GovernedAuthorizer(void* data, int action, const char* a1, const char* a2, const char* a3,
                       const char*) {
  auto& impl = *static_cast<SqliteDatabase::Impl*>(data);
  switch (action) {
  case SQLITE_ATTACH:
  case SQLITE_DETACH: return Refuse(impl, "ATTACH and DETACH are not allowed on this database");
  case SQLITE_PRAGMA:
    if (a2 == nullptr) {
      return SQLITE_OK;
    }
    for (const char* name : kReadingPragmas) {
      if (a1 != nullptr && sqlite3_stricmp(a1, name) == 0) {
        return SQLITE_OK;
      }
    }
    return Refuse(impl, "PRAGMA " + Text(a1) + " may not be set on this database");
  case SQLITE_FUNCTION:
    return a2 != nullptr && sqlite3_stricmp(a2, "load_extension") == 0
               ? Refuse(impl, "Loading extensions is not allowed on this database")
               : SQLITE_OK;
  case SQLITE_ALTER_TABLE: return IsMain(a1) ? Refuse(impl, kReadOnlyMessage) : SQLITE_OK;
  case SQLITE_UPDATE:
    // Reading the schema of a table-valued pragma (pragma_table_info) is announced as an
    // update of the schema table; the schema table itself cannot be written here (the
    // connection is defensive and writable_schema may not be set).
    if (a1 != nullptr &&
        (sqlite3_stricmp(a1, "sqlite_master") == 0 || sqlite3_stricmp(a1, "sqlite_schema") == 0)) {
      return SQLITE_OK;
    }
    [[fallthrough]];
  case SQLITE_INSERT:
  case SQLITE_DELETE:
  case SQLITE_CREATE_TABLE:
  case SQLITE_CREATE_INDEX:
  case SQLITE_CREATE_TRIGGER:
  case SQLITE_CREATE_VIEW:
  case SQLITE_CREATE_VTABLE:
  case SQLITE_DROP_TABLE:
  case SQLITE_DROP_INDEX:
  case SQLITE_DROP_TRIGGER:
  case SQLITE_DROP_VIEW:
  case SQLITE_DROP_VTABLE:
  case SQLITE_REINDEX:
  case SQLITE_ANALYZE:
    // Writes that SQLite makes on its own behalf (schema bookkeeping of temporary
    // objects) name the temp database and pass.
    if (impl.MainProtected && IsMain(a3)) {
      return Refuse(impl, kReadOnlyMessage);
    }
    return SQLITE_OK;
  default: return SQLITE_OK;
  }
}

int ProgressHandler(void* data) {
  auto* impl = static_cast<SqliteDatabase::Impl*>(data);
  if (impl->Timeout.count() > 0 && std::chrono::steady_clock::now() > impl->Deadline) {
    impl->TimedOut = true;
    return 1;
  }
  return 0;
}

void Configure(SqliteDatabase::Impl& impl) {
  sqlite3_extended_result_codes(impl.Db, 1);
  sqlite3_db_config(impl.Db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(impl.Db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(impl.Db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_busy_timeout(impl.Db, 5000);
  sqlite3_progress_handler(impl.Db, 1000, &ProgressHandler, &impl);
  if (impl.Governed || impl.MainProtected) {
    sqlite3_set_authorizer(impl.Db, &GovernedAuthorizer, &impl);
  }
}

// Binds the parameters a statement names: "?N" takes parameter N of the text's list, so
// each statement of a text takes its own.
void Bind(SqliteDatabase::Impl& impl, sqlite3_stmt* stmt, const std::vector<SqlParameter>& params) {
  const int count = sqlite3_bind_parameter_count(stmt);
  for (int k = 1; k <= count; ++k) {
    const char* name = sqlite3_bind_parameter_name(stmt, k);
    if (name == nullptr || name[0] != '?') {
      continue;
    }
    std::size_t index = 0;
    const char* end = name + std::strlen(name);
    if (std::from_chars(name + 1, end, index).ptr != end || index < 1 || index > params.size()) {
      continue;
    }
    const SqlParameter& p = params[index - 1];
    int rc = SQLITE_OK;
    std::int64_t whole = 0;
    double number = 0;
    const char* v = p.Value.data();
    const char* vEnd = v + p.Value.size();
    if (p.Type == SqlParameter::Kind::Null) {
      rc = sqlite3_bind_null(stmt, k);
    } else if (p.Type == SqlParameter::Kind::Number &&
               std::from_chars(v, vEnd, whole).ptr == vEnd) {
      rc = sqlite3_bind_int64(stmt, k, whole);
    } else if (p.Type == SqlParameter::Kind::Number &&
               std::from_chars(v, vEnd, number).ptr == vEnd) {
      rc = sqlite3_bind_double(stmt, k, number);
    } else {
      rc = sqlite3_bind_text64(stmt, k, v, p.Value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) {
      impl.Raise(rc);
    }
  }
}

// Runs `onStatement` on each prepared statement of `sql` in order, with its parameters
// bound.
template <class OnStatement>
void ForEachStatement(SqliteDatabase::Impl& impl, std::string_view sql,
                      const std::vector<SqlParameter>& params, OnStatement onStatement) {
  const char* tail = sql.data();
  const char* const end = sql.data() + sql.size();
  while (tail < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* next = nullptr;
    impl.StartStatement();
    const int rc = sqlite3_prepare_v2(impl.Db, tail, static_cast<int>(end - tail), &stmt, &next);
    if (rc != SQLITE_OK) {
      impl.Raise(rc);
    }
    tail = next;
    if (stmt == nullptr) {
      continue; // white space or a comment
    }
    struct Finalizer {
      sqlite3_stmt* S;
      ~Finalizer() { sqlite3_finalize(S); }
    } finalizer{stmt};
    Bind(impl, stmt, params);
    onStatement(stmt);
  }
}

void StepToEnd(SqliteDatabase::Impl& impl, sqlite3_stmt* stmt) {
  int rc = 0;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    impl.Raise(rc);
  }
}

Variant ColumnValue(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
  case SQLITE_INTEGER:
    return Variant(static_cast<std::int64_t>(sqlite3_column_int64(stmt, column)));
  case SQLITE_FLOAT: return Variant(sqlite3_column_double(stmt, column));
  case SQLITE_TEXT: {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return Variant(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))));
  }
  case SQLITE_BLOB: {
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
    return Variant(Variant::Bytes(bytes, bytes + sqlite3_column_bytes(stmt, column)));
  }
  default: return Variant::MakeNull();
  }
}

// A file name as an SQLite URI: the characters that URIs give a meaning escaped.
std::string UriPath(const std::string& path) {
  std::string uri = "file:";
  for (const char c : path) {
    if (c == '%' || c == '?' || c == '#' || static_cast<unsigned char>(c) < 0x20) {
      static const char* const kHex = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[static_cast<unsigned char>(c) >> 4];
      uri += kHex[static_cast<unsigned char>(c) & 15];
    } else {
      uri += c;
    }
  }
  return uri;
}

// Whether the database file is in WAL mode (header bytes 18 and 19 both 2).
bool IsWalFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char header[20] = {};
  return in.read(header, sizeof header) && header[18] == 2 && header[19] == 2;
}

// A read-only open of a WAL database would leave -wal and -shm files beside it: a
// reader may not delete them. With no -wal file there, every committed page is in the
// database file, which is then opened as immutable: no side files, no locks.
std::string OpenUri(const std::filesystem::path& file, bool readOnly) {
  std::string uri = UriPath(file.string());
  std::error_code ec;
  if (readOnly && IsWalFile(file) && !std::filesystem::exists(file.string() + "-wal", ec)) {
    uri += "?immutable=1";
  }
  return uri;
}

// Counts a result's rows and bytes as they are fetched and stops at the limits.
class ResultLimits {
public:
  explicit ResultLimits(const SqliteDatabase::Impl& impl)
      : FMaxRows(impl.MaxRows), FMaxBytes(impl.MaxResultBytes) {}
  void Row(const Variant* values, int count) {
    if (FMaxRows > 0 && ++FRows > FMaxRows) {
      throw DataError("The result has more than " + std::to_string(FMaxRows) +
                      " rows, the limit of MaxRows (--max-rows)");
    }
    if (FMaxBytes <= 0) {
      return;
    }
    for (int c = 0; c < count; ++c) {
      FBytes += static_cast<std::int64_t>(sizeof(Variant));
      if (values[c].IsText()) {
        FBytes += static_cast<std::int64_t>(values[c].GetText().size());
      } else if (values[c].IsBytes()) {
        FBytes += static_cast<std::int64_t>(values[c].GetBytes().size());
      }
    }
    if (FBytes > FMaxBytes) {
      throw DataError("The result is larger than " + std::to_string(FMaxBytes) +
                      " bytes, the limit of MaxResultBytes (--max-result-size)");
    }
  }

private:
  std::int64_t FMaxRows, FMaxBytes;
  std::int64_t FRows = 0, FBytes = 0;
};

// A number in a date column is a Julian day number, as SQLite's date functions read it.
constexpr double kJulianDayOfSerialZero = 2415018.5;

Variant DateValue(const Variant& raw, TFieldType kind, const FormatSettings& settings) {
  if (raw.IsInteger() || raw.IsNumber()) {
    return Variant(TDateTime{raw.ToDouble() - kJulianDayOfSerialZero});
  }
  return data_detail::NormalizeValue(kind, raw, settings);
}

} // namespace

SqliteDatabase::SqliteDatabase() : FImpl(std::make_unique<Impl>()) {}

SqliteDatabase::SqliteDatabase(const std::filesystem::path& file, SqliteOptions options)
    : SqliteDatabase() {
  FImpl->File = file;
  FImpl->ReadOnly = options.ReadOnly;
  FImpl->MainProtected = options.ReadOnly;
  FImpl->Governed = options.ReadOnly || options.Governed;
  FImpl->Timeout = options.QueryTimeout;
  FImpl->MaxRows = options.MaxRows;
  FImpl->MaxResultBytes = options.MaxResultBytes;
  const std::string shown = file.string();
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) {
    throw DataError("Cannot open SQLite database '" + shown + "': it is a folder");
  }
  // A FIFO or a device would block the open or feed it without end.
  if (std::filesystem::exists(file, ec) && !std::filesystem::is_regular_file(file, ec)) {
    throw DataError("Cannot open SQLite database '" + shown + "': not a regular file");
  }
  const int flags = (options.ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_URI;
  const std::string uri = OpenUri(file, options.ReadOnly);
  const int rc = sqlite3_open_v2(uri.c_str(), &FImpl->Db, flags, nullptr);
  if (rc != SQLITE_OK) {
    const std::string why = FImpl->Db != nullptr ? sqlite3_errmsg(FImpl->Db) : sqlite3_errstr(rc);
    throw DataError("Cannot open SQLite database '" + shown + "': " + why);
  }
  Configure(*FImpl);
  // SQLite opens lazily; reading the schema here turns a file that is not a database
  // into an error at the open, not at the first query.
  const int check =
      sqlite3_exec(FImpl->Db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
  if (check != SQLITE_OK) {
    throw DataError("Cannot open SQLite database '" + shown + "': " + sqlite3_errmsg(FImpl->Db));
  }
}

std::unique_ptr<SqliteDatabase> SqliteDatabase::InMemory(SqliteOptions options) {
  std::unique_ptr<SqliteDatabase> db(new SqliteDatabase());
  db->FImpl->Timeout = options.QueryTimeout;
  db->FImpl->MaxRows = options.MaxRows;
  db->FImpl->MaxResultBytes = options.MaxResultBytes;
  db->FImpl->Governed = options.ReadOnly || options.Governed;
  const int rc = sqlite3_open_v2(":memory:", &db->FImpl->Db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    throw DataError(std::string("Cannot open an in-memory SQLite database: ") + sqlite3_errstr(rc));
  }
  Configure(*db->FImpl);
  if (options.ReadOnly) {
    db->ProtectMain();
  }
  return db;
}

SqliteDatabase::~SqliteDatabase() = default;

int SqliteDatabase::ExecSQL(std::string_view sql) {
  return ExecSQL(SqlStatement{{std::string(sql)}, {}});
}

int SqliteDatabase::ExecSQL(const SqlStatement& statement) {
  int changed = 0;
  ForEachStatement(*FImpl, statement.Text('?'), statement.Params, [&](sqlite3_stmt* stmt) {
    StepToEnd(*FImpl, stmt);
    if (!sqlite3_stmt_readonly(stmt)) {
      changed += sqlite3_changes(FImpl->Db);
    }
  });
  return changed;
}

void SqliteDatabase::ProtectMain() {
  FImpl->MainProtected = true;
  sqlite3_set_authorizer(FImpl->Db, &GovernedAuthorizer, FImpl.get());
}

bool SqliteDatabase::ReadOnly() const {
  return FImpl->MainProtected;
}

std::chrono::milliseconds SqliteDatabase::QueryTimeout() const {
  return FImpl->Timeout;
}

void SqliteDatabase::SetQueryTimeout(std::chrono::milliseconds timeout) {
  FImpl->Timeout = timeout;
}

void SqliteDatabase::SetResultLimits(std::int64_t maxRows, std::int64_t maxResultBytes) {
  FImpl->MaxRows = maxRows;
  FImpl->MaxResultBytes = maxResultBytes;
}

const std::filesystem::path& SqliteDatabase::FileName() const {
  return FImpl->File;
}

sqlite3* SqliteDatabase::Handle() const {
  return FImpl->Db;
}

// --- Query ---

SqliteQuery::SqliteQuery(SqliteDatabase& database, Component* owner)
    : SqlQuery('?', owner), FDatabase(database) {}

int SqliteQuery::Execute() {
  return FDatabase.ExecSQL(Statement());
}

bool SqliteQuery::Fetch(Rows& rows) {
  SqliteDatabase::Impl& impl = *FDatabase.FImpl;
  bool haveResult = false;
  ForEachStatement(impl, SQL(), Statement().Params, [&](sqlite3_stmt* stmt) {
    const int columns = sqlite3_column_count(stmt);
    if (columns == 0) {
      StepToEnd(impl, stmt);
      return;
    }
    haveResult = true;
    rows.Clear();
    for (int c = 0; c < columns; ++c) {
      const char* name = sqlite3_column_name(stmt, c);
      const char* decl = sqlite3_column_decltype(stmt, c);
      data_detail::ColumnDef def;
      def.Name = name != nullptr ? name : "";
      if (decl != nullptr) {
        const data_detail::DeclaredKind kind = data_detail::KindOfDeclaredType(decl);
        def.Kind = kind.Kind;
        def.Size = kind.Size;
      }
      rows.Columns.push_back(std::move(def));
    }
    ResultLimits limits(impl);
    int rc = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      for (int c = 0; c < columns; ++c) {
        rows.Values.push_back(ColumnValue(stmt, c));
      }
      limits.Row(rows.Values.data() + rows.Values.size() - columns, columns);
    }
    if (rc != SQLITE_DONE) {
      impl.Raise(rc);
    }
  });
  if (!haveResult)
    return false;
  // Kinds: declared types decide; an expression column takes the kind of its first
  // non-null value, and a column that holds nothing but nulls reads as text.
  const std::size_t columns = rows.Columns.size();
  const int rowCount = rows.RowCount();
  const FormatSettings neutral{};
  for (std::size_t c = 0; c < columns; ++c) {
    data_detail::ColumnDef& def = rows.Columns[c];
    if (def.Kind == ftUnknown) {
      def.Kind = ftString;
      for (int r = 0; r < rowCount; ++r) {
        const Variant& v = rows.At(r, static_cast<int>(c));
        if (!v.IsNull()) {
          def.Kind = data_detail::KindOfValue(v);
          break;
        }
      }
    }
    for (int r = 0; r < rowCount; ++r) {
      Variant& v = rows.Values[static_cast<std::size_t>(r) * columns + c];
      if (data_detail::NeedsNormalizing(def.Kind, v)) {
        v = IsDateTimeFieldType(def.Kind) ? DateValue(v, def.Kind, neutral)
                                          : data_detail::NormalizeValue(def.Kind, v, neutral);
      }
    }
  }
  data_detail::MakeColumnNamesUnique(rows.Columns);
  return true;
}

} // namespace tabulon
