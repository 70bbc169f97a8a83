// Fetching from the database backends: 100,000 rows of 8 columns from SQLite and from
// PostgreSQL (a server of the benchmark's own, as in the tests), and a DbfTable of
// 100,000 records. Each figure is the whole open: query, fetch, conversion to fields.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "data/pg_test_server.h"
#include "tabulon/data/dbf_table.h"
#include "tabulon/data/pg_database.h"
#include "tabulon/data/sqlite_database.h"

namespace tabulon {
namespace {

// Times opening, counting and closing a table of the same eight columns through SQLite, PostgreSQL
// and a dBASE file. Each benchmark prepares its data before the timed loop and keeps it for later
// calls of the same function. Connections are made outside the loop too, so the figures cover the
// open and close of a query or table. The SQL texts spell out 100000 themselves and have to change
// together with this constant.
constexpr int kRows = 100'000;

test::ScratchDir& Folder() {
  static test::ScratchDir dir("fetch-bench");
  return dir;
}

constexpr const char* kCreate =
    "CREATE TABLE items (id INTEGER, name TEXT, category TEXT, qty INTEGER, price REAL, "
    "day DATE, paid BOOLEAN, note TEXT)";
// The recursive query counts i from 1 to 100000. Row 100000 becomes 'item 100000', 'cat0', qty 90
// and price 25000.
constexpr const char* kFill =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
    "INSERT INTO items SELECT i, 'item ' || i, 'cat' || (i % 10), i % 97, i * 0.25, "
    "'2024-03-05', i % 2, 'a note of some length for row ' || i FROM n";

void SqliteFetch(benchmark::State& state) {
  const auto file = Folder().Path() / "items.db";
  // Later calls reuse the file; VACUUM INTO would fail on a database that already exists.
  if (!std::filesystem::exists(file)) {
    // Filled in memory, then written out in one step as a compact file.
    auto db = SqliteDatabase::InMemory();
    db->ExecSQL(std::string(kCreate) + ";" + kFill);
    db->ExecSQL("VACUUM INTO '" + file.string() + "'");
  }
  SqliteDatabase db(file, {.ReadOnly = true});
  SqliteQuery q(db);
  q.SetSQL("SELECT * FROM items");
  for (auto _ : state) {
    q.Open();
    benchmark::DoNotOptimize(q.RecordCount());
    q.Close();
  }
  state.counters["rows"] = kRows;
}
BENCHMARK(SqliteFetch)->Unit(benchmark::kMillisecond);

void PgFetch(benchmark::State& state) {
  // Static, so one server serves every call of this benchmark.
  static test::PgTestServer server;
  // Without a usable server the benchmark is reported as an error, and nothing below touches the
  // server.
  if (!server.SkipReason().empty()) {
    state.SkipWithError(server.SkipReason().c_str());
    return;
  }
  // The table and the role can be created only once per server, while this function may run
  // several times.
  static bool filled = false;
  if (!filled) {
    server.Psql(
        "CREATE TABLE items (id int, name text, category text, qty int, price float8, day date, "
        "paid bool, note text); INSERT INTO items SELECT i, 'item ' || i, 'cat' || (i % 10), "
        "i % 97, i * 0.25, date '2024-03-05', i % 2 = 1, 'a note of some length for row ' || i "
        "FROM generate_series(1, 100000) i; CREATE ROLE reports LOGIN; "
        "GRANT SELECT ON items TO reports;");
    filled = true;
  }
  PgOptions options;
  options.ReadOnly = true;
  // Connects as the role created above, which was granted only SELECT on the table, so the fill
  // has to come first.
  PgDatabase db(server.ConnectionString("reports"), options);
  PgQuery q(db);
  q.SetSQL("SELECT * FROM items");
  for (auto _ : state) {
    q.Open();
    benchmark::DoNotOptimize(q.RecordCount());
    q.Close();
  }
  state.counters["rows"] = kRows;
}
BENCHMARK(PgFetch)->Unit(benchmark::kMillisecond);

// A dBASE III table written byte by byte: ID N(9), NAME C(30), CATEGORY C(10), QTY N(5),
// PRICE N(12,2), DAY D, PAID L, NOTE C(40).
std::filesystem::path DbfFile() {
  const auto file = Folder().Path() / "items.dbf";
  if (std::filesystem::exists(file))
    return file;
  // The order and lengths here must match the format string that prints the records below.
  struct F {
    const char* name;
    char type;
    int length, decimals;
  } fields[] = {{"ID", 'N', 9, 0},   {"NAME", 'C', 30, 0},  {"CATEGORY", 'C', 10, 0},
                {"QTY", 'N', 5, 0},  {"PRICE", 'N', 12, 2}, {"DAY", 'D', 8, 0},
                {"PAID", 'L', 1, 0}, {"NOTE", 'C', 40, 0}};
  // Starts at 1 for the deletion flag that precedes each record; with the fields it comes to 116
  // bytes.
  int recordLength = 1;
  for (const F& f : fields)
    recordLength += f.length;
  // A 32-byte header, eight 32-byte field descriptors and the closing carriage return: 289 bytes.
  const int headerLength = 32 + 32 * 8 + 1;
  std::string bytes(32, '\0');
  bytes[0] = 0x03;
  // Low byte first: 100,000 is 0x000186A0, stored as A0 86 01 00.
  for (int i = 0; i < 4; ++i)
    bytes[4 + i] = static_cast<char>((kRows >> (8 * i)) & 0xFF);
  bytes[8] = static_cast<char>(headerLength & 0xFF);
  bytes[9] = static_cast<char>(headerLength >> 8);
  bytes[10] = static_cast<char>(recordLength & 0xFF);
  bytes[11] = static_cast<char>(recordLength >> 8);
  bytes[29] = 0x57;
  for (const F& f : fields) {
    std::string d(32, '\0');
    // Replaces as many characters as the name has, so the descriptor stays 32 bytes long and the
    // rest of the name stays zero.
    d.replace(0, std::strlen(f.name), f.name);
    d[11] = f.type;
    d[16] = static_cast<char>(f.length);
    d[17] = static_cast<char>(f.decimals);
    bytes += d;
  }
  bytes += '\r';
  char buf[200];
  for (int i = 1; i <= kRows; ++i) {
    // The leading space marks the record as not deleted. Widths are minimums, so a longer value
    // would shift the fields after it; the longest note has 36 characters and fits its 40.
    std::snprintf(buf, sizeof buf, " %9d%-30s%-10s%5d%12.2f%s%c%-40s", i,
                  ("item " + std::to_string(i)).c_str(), ("cat" + std::to_string(i % 10)).c_str(),
                  i % 97, i * 0.25, "20240305", i % 2 ? 'T' : 'F',
                  ("a note of some length for row " + std::to_string(i)).c_str());
    // Appends exactly one record's length, leaving out the terminating zero.
    bytes.append(buf, static_cast<std::size_t>(recordLength));
  }
  bytes += '\x1a';
  // The temporary stream closes at the end of the statement, so the file is complete when its path
  // is returned.
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

void DbfRead(benchmark::State& state) {
  const auto file = DbfFile();
  DbfTable t;
  t.SetTableName(file);
  for (auto _ : state) {
    t.Open();
    benchmark::DoNotOptimize(t.RecordCount());
    t.Close();
  }
  state.counters["rows"] = kRows;
}
BENCHMARK(DbfRead)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tabulon
