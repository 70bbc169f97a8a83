// SqliteDatabase and SqliteQuery against real database files made by the test.
#include "tabulon/data/sqlite_database.h"

#include <gtest/gtest.h>

#include "support/expect_throw.h"
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "data/database_test_support.h"
#include "support/expect_throw.h"
#include "tabulon/util/error.h"

namespace tabulon {
namespace {

using test::ScratchDir;

// Each test gets its own scratch folder. FDir must stay declared before FFile, whose initialiser
// reads its path.
class SqliteTest : public ::testing::Test {
protected:
  ScratchDir FDir{"sqlite"};
  std::filesystem::path FFile = FDir.Path() / "test.db";

  // Builds the content in memory and writes it out in one step, so no connection to the file
  // remains and the test can open it with the options it needs. VACUUM INTO fails if the target
  // already has content, so a test can call this only once.
  void Make(const std::string& sql) {
    auto db = SqliteDatabase::InMemory();
    db->ExecSQL(sql);
    db->ExecSQL("VACUUM INTO '" + FFile.string() + "'");
  }
};

TEST_F(SqliteTest, DeclaredTypesGiveFieldKinds) {
  // SQLite itself does not keep a column to its declared type, so the field kind has to come from
  // the declaration. The last column has none and becomes a string.
  Make("CREATE TABLE t (i INTEGER, r REAL, s VARCHAR(30), b BLOB, d DATE, dt DATETIME, "
       "tm TIME, ok BOOLEAN, c CURRENCY, m MONEY, n NUMERIC(10,2), dc DECIMAL, bi BIGINT, "
       "si SMALLINT, tx TEXT, x);"
       "INSERT INTO t VALUES (7, 2.5, 'abc', x'0102', '2024-03-05', '2024-03-05 10:30:00', "
       "'10:30:00', 1, 12.5, 3, '1.25', 4.5, 9000000000, 3, 'long', 'free');");
  SqliteDatabase db(FFile);
  SqliteQuery q(db);
  q.SetSQL("SELECT * FROM t");
  q.Open();
  const std::vector<std::pair<const char*, TFieldType>> expected = {
      {"i", ftInteger},   {"r", ftFloat},     {"s", ftString},  {"b", ftBlob},
      {"d", ftDate},      {"dt", ftDateTime}, {"tm", ftTime},   {"ok", ftBoolean},
      {"c", ftCurrency},  {"m", ftCurrency},  {"n", ftBCD},     {"dc", ftBCD},
      {"bi", ftLargeint}, {"si", ftSmallint}, {"tx", ftString}, {"x", ftString},
  };
  // Fatal, because the loop below reads one field for each entry, by index.
  ASSERT_EQ(q.FieldCount(), static_cast<int>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(q.Fields(static_cast<int>(i)).FieldName(), expected[i].first);
    EXPECT_EQ(q.Fields(static_cast<int>(i)).DataType(), expected[i].second) << expected[i].first;
  }
  EXPECT_EQ(q.FieldByName("s").Size(), 30);
  EXPECT_EQ(q.FieldByName("i").AsInteger(), 7);
  EXPECT_EQ(q.FieldByName("d").AsDateTime(), EncodeDateTime({2024, 3, 5}));
  EXPECT_EQ(q.FieldByName("dt").AsDateTime(), EncodeDateTime({2024, 3, 5, 10, 30}));
  EXPECT_TRUE(q.FieldByName("ok").AsBoolean());
  // The value 3 was stored as a whole number and still reads as a float through the currency
  // field.
  EXPECT_DOUBLE_EQ(q.FieldByName("m").AsFloat(), 3.0);
  // Inserted as the text '1.25'; the NUMERIC column turned it into a number.
  EXPECT_DOUBLE_EQ(q.FieldByName("n").AsFloat(), 1.25);
  EXPECT_EQ(q.FieldByName("bi").AsInteger(), 9000000000);
  EXPECT_EQ(q.FieldByName("b").BlobSize(), 2);
}

TEST_F(SqliteTest, ExpressionColumnsTakeTheKindOfTheirFirstNonNullValue) {
  Make("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (NULL), (1);");
  SqliteDatabase db(FFile);
  SqliteQuery q(db);
  // SQLite sorts NULL first, so the first row of late is NULL and its kind has to come from the
  // second row, 2.5. In z no row has a value, which leaves it a string.
  q.SetSQL("SELECT count(*) AS n, 1.5 AS f, 'x' AS s, x'00' AS b, NULL AS z, "
           "CASE WHEN a IS NULL THEN NULL ELSE 2.5 END AS late FROM t GROUP BY a ORDER BY a");
  q.Open();
  // A computed whole number has no declaration to narrow it and is taken as the large kind, unlike
  // a column declared INTEGER.
  EXPECT_EQ(q.FieldByName("n").DataType(), ftLargeint);
  EXPECT_EQ(q.FieldByName("f").DataType(), ftFloat);
  EXPECT_EQ(q.FieldByName("s").DataType(), ftString);
  EXPECT_EQ(q.FieldByName("b").DataType(), ftBlob);
  EXPECT_EQ(q.FieldByName("z").DataType(), ftString);
  EXPECT_EQ(q.FieldByName("late").DataType(), ftFloat);
  EXPECT_EQ(q.RecordCount(), 2);
}

TEST_F(SqliteTest, StatementsOfOneTextRunInOrderAndTheLastResultIsTheRecords) {
  auto db = SqliteDatabase::InMemory();
  EXPECT_EQ(db->ExecSQL("CREATE TABLE t (id INTEGER, name TEXT); "
                        "INSERT INTO t VALUES (1, 'Smith'); INSERT INTO t VALUES (2, 'O''Brien');"),
            2);
  SqliteQuery q(*db);
  // The result of the first SELECT is dropped, and the INSERT has run by the time the last SELECT
  // reads the table, so there are three rows of two columns.
  q.SetSQL("SELECT 0 AS first; INSERT INTO t VALUES (3, 'x'); SELECT id, name FROM t ORDER BY id");
  q.Open();
  EXPECT_EQ(q.RecordCount(), 3);
  EXPECT_EQ(q.FieldCount(), 2);
  q.Last();
  EXPECT_EQ(q.FieldByName("NAME").AsString(), "x");
  q.Close();
  SqliteQuery exec(*db);
  exec.SetSQL("DELETE FROM t WHERE id > 1");
  // Ids 2 and 3 go, so the answer is the number of changed rows.
  EXPECT_EQ(exec.ExecSQL(), 2);
  SqliteQuery none(*db);
  // A DELETE has no result columns, and Open() reports that as an error instead of giving an empty
  // set of records.
  none.SetSQL("DELETE FROM t");
  EXPECT_THROW_MSG(none.Open(), DataError, "The query returned no result set");
}

TEST_F(SqliteTest, HardValues) {
  // A NULL in every kind, 200 columns, a 40,000-character text, a PNG in a blob, no rows.
  std::string create = "CREATE TABLE wide (";
  std::string insert = "INSERT INTO wide VALUES (";
  // Column c0 holds 0 and c199 holds 199, so a field read at the wrong index shows by its value.
  for (int i = 0; i < 200; ++i) {
    create += (i ? ", c" : "c") + std::to_string(i) + " INTEGER";
    insert += (i ? ", " : "") + std::to_string(i);
  }
  const std::string png = "89504E470D0A1A0A0000000D49484452";
  // printf with a precision repeats the character 40000 times. The 32 hex digits of the picture
  // make a blob of 16 bytes.
  Make(create + "); " + insert + ");" +
       "CREATE TABLE nulls (i INTEGER, r REAL, s TEXT, b BLOB, d DATE, ok BOOLEAN, c MONEY);"
       "INSERT INTO nulls VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
       "CREATE TABLE big (t TEXT, p BLOB); INSERT INTO big VALUES (printf('%.*c', 40000, 'a'), "
       "x'" +
       png + "');");
  SqliteDatabase db(FFile, {.ReadOnly = true});
  SqliteQuery q(db);
  q.SetSQL("SELECT * FROM wide");
  q.Open();
  EXPECT_EQ(q.FieldCount(), 200);
  EXPECT_EQ(q.Fields(199).AsInteger(), 199);
  q.Close();
  q.SetSQL("SELECT * FROM nulls");
  q.Open();
  for (int i = 0; i < q.FieldCount(); ++i) {
    EXPECT_TRUE(q.Fields(i).IsNull()) << q.Fields(i).FieldName();
  }
  q.Close();
  q.SetSQL("SELECT * FROM big");
  q.Open();
  EXPECT_EQ(q.FieldByName("t").AsString().size(), 40000u);
  EXPECT_EQ(q.FieldByName("p").BlobSize(), 16);
  q.Close();
  // The condition is false for every row, yet the seven columns must still be known.
  q.SetSQL("SELECT * FROM nulls WHERE 0");
  q.Open();
  EXPECT_EQ(q.RecordCount(), 0);
  EXPECT_EQ(q.FieldCount(), 7);
  EXPECT_TRUE(q.Eof());
}

TEST_F(SqliteTest, DuplicateColumnNamesBecomeUnique) {
  auto db = SqliteDatabase::InMemory();
  SqliteQuery q(*db);
  q.SetSQL("SELECT 1 AS id, 2 AS ID, 3 AS id");
  q.Open();
  // Names that differ only in case count as duplicates, because fields are looked up without
  // regard to case. The first keeps its name; the later ones keep their spelling and get a number.
  EXPECT_EQ(q.Fields(1).FieldName(), "ID_1");
  EXPECT_EQ(q.Fields(2).FieldName(), "id_2");
}

TEST_F(SqliteTest, ReadOnlyConnectionRefusesChangesButKeepsTemporaryTables) {
  Make("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2);");
  // The hash is compared after the connection below has closed, so a change written only on
  // closing would show as well.
  const std::string before = test::FileHash(FFile);
  {
    SqliteDatabase db(FFile, {.ReadOnly = true});
    // Temporary tables live outside the main file, so a read-only connection can fill them from
    // it.
    db.ExecSQL("CREATE TEMP TABLE x (a INTEGER); INSERT INTO x SELECT a FROM t;");
    SqliteQuery q(db);
    q.SetSQL("SELECT count(*) AS n FROM x");
    q.Open();
    EXPECT_EQ(q.FieldByName("N").AsInteger(), 2);
    const std::string kReadOnly =
        "The database is read-only to queries (write to a TEMP table instead)";
    // VACUUM INTO gets the message for ATTACH because SQLite attaches the target file internally
    // to write the copy.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"INSERT INTO t VALUES (3)", kReadOnly},
        {"DROP TABLE t", kReadOnly},
        {"CREATE TABLE y (a)", kReadOnly},
        {"ATTACH DATABASE '" + (FDir.Path() / "other.db").string() + "' AS o",
         "ATTACH and DETACH are not allowed on this database"},
        {"VACUUM INTO '" + (FDir.Path() / "copy.db").string() + "'",
         "ATTACH and DETACH are not allowed on this database"},
        {"PRAGMA journal_mode = DELETE", "PRAGMA journal_mode may not be set on this database"},
        {"SELECT load_extension('x')", "Loading extensions is not allowed on this database"},
    };
    for (const auto& [sql, message] : refused) {
      EXPECT_THROW_MSG(db.ExecSQL(sql), DataError, message);
    }
    db.ExecSQL("PRAGMA table_info(t)");
  }
  EXPECT_EQ(test::FileHash(FFile), before);
  EXPECT_FALSE(std::filesystem::exists(FDir.Path() / "other.db"));
  EXPECT_FALSE(std::filesystem::exists(FDir.Path() / "copy.db"));
}

TEST_F(SqliteTest, ReadOnlyUseReadsTableValuedPragmasAndLeavesNoWalFiles) {
  Make("CREATE TABLE customers (id INTEGER, name TEXT); INSERT INTO customers VALUES (1, 'a');");
  {
    SqliteDatabase writer(FFile);
    // WAL mode is recorded in the file itself and outlasts this connection. Closing the last
    // connection removes the side files, which the assertion below relies on.
    writer.ExecSQL("PRAGMA journal_mode = WAL");
  }
  ASSERT_FALSE(std::filesystem::exists(FFile.string() + "-wal"));
  const std::string before = test::FileHash(FFile);
  {
    // Even a reader of a file in WAL mode normally creates the -wal and -shm files next to it; the
    // checks at the end require that none are left.
    SqliteDatabase db(FFile, {.ReadOnly = true});
    SqliteQuery q(db);
    q.SetSQL("SELECT group_concat(name) AS names FROM pragma_table_info('customers')");
    q.Open();
    EXPECT_EQ(q.FieldByName("NAMES").AsString(), "id,name");
    q.Close();
    q.SetSQL("SELECT count(*) AS n FROM customers");
    q.Open();
    EXPECT_EQ(q.FieldByName("N").AsInteger(), 1);
    // This message is SQLite's own: it protects its schema table before the rule for read-only use
    // comes into play.
    EXPECT_THROW_MSG(db.ExecSQL("UPDATE sqlite_master SET sql = ''"), DataError,
                     "table sqlite_master may not be modified");
  }
  EXPECT_FALSE(std::filesystem::exists(FFile.string() + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(FFile.string() + "-shm"));
  EXPECT_EQ(test::FileHash(FFile), before);
}

TEST_F(SqliteTest, ResultsStopAtTheirLimitsWhileFetching) {
  auto db = SqliteDatabase::InMemory({.MaxRows = 1000, .MaxResultBytes = 100000});
  SqliteQuery q(*db);
  q.SetName("BIG");
  // The recursion has no end, so the query can only return if rows are counted while they are
  // fetched.
  q.SetSQL("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c");
  EXPECT_THROW_MSG(q.Open(), DataError,
                   "BIG: The result has more than 1000 rows, the limit of MaxRows (--max-rows)");
  // Ten blobs of 20000 bytes make 200000, twice the byte limit, with far fewer rows than the row
  // limit.
  q.SetSQL("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 10) "
           "SELECT x, zeroblob(20000) AS b FROM c");
  EXPECT_THROW_MSG(q.Open(), DataError,
                   "BIG: The result is larger than 100000 bytes, the limit of MaxResultBytes "
                   "(--max-result-size)");
  q.SetSQL("SELECT 1 AS x UNION ALL SELECT 2");
  q.Open();
  EXPECT_EQ(q.RecordCount(), 2);
}

TEST_F(SqliteTest, StatementsBindTheParametersTheyName) {
  auto db = SqliteDatabase::InMemory();
  using K = SqlParameter::Kind;
  SqlStatement insert;
  insert.Append("CREATE TABLE t (a, b); INSERT INTO t VALUES (");
  // The length is given because the literal alone would end at the zero byte. The value is four
  // bytes: x, a quote, zero and y.
  insert.Append(SqlParameter{K::Text, std::string("x'\0y", 4)});
  insert.Append(", ");
  insert.Append(SqlParameter{K::Number, "7"});
  insert.Append("); INSERT INTO t VALUES (");
  insert.Append(SqlParameter{K::Number, "2.5"});
  insert.Append(", ");
  insert.Append(SqlParameter{K::Null, ""});
  insert.Append(")");
  // Numbers run through the whole text and do not restart with each statement. The second INSERT
  // names ?3 and ?4, so binding from the first value again would store the wrong ones.
  EXPECT_EQ(insert.Text('?'),
            "CREATE TABLE t (a, b); INSERT INTO t VALUES (?1, ?2); INSERT INTO t VALUES (?3, ?4)");
  EXPECT_EQ(db->ExecSQL(insert), 2);
  SqliteQuery q(*db);
  SqlStatement select;
  // Columns a and b have no declared type, so typeof() shows how the values were bound: the text
  // as text, the number "7" as an integer. The date matches no row, which leaves one record.
  select.Append("SELECT typeof(a) || typeof(b) AS k, length(a) AS n FROM t WHERE a = ");
  select.Append(SqlParameter{K::Text, std::string("x'\0y", 4)});
  select.Append(" OR a = ");
  select.Append(SqlParameter{K::Date, "2024-03-05"});
  q.SetStatement(select);
  q.Open();
  EXPECT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.FieldByName("K").AsString(), "textinteger");
  EXPECT_EQ(q.FieldByName("N").AsInteger(), 2); // length() stops at the NUL
}

TEST_F(SqliteTest, GovernedConnectionWritesButReachesNoOtherFile) {
  Make("CREATE TABLE t (a INTEGER);");
  // Governed without ReadOnly: changes to this file are allowed, but other files stay out of
  // reach.
  SqliteDatabase db(FFile, {.Governed = true});
  EXPECT_EQ(db.ExecSQL("INSERT INTO t VALUES (1)"), 1);
  EXPECT_THROW_MSG(db.ExecSQL("ATTACH DATABASE '" + (FDir.Path() / "o.db").string() + "' AS o"),
                   DataError, "ATTACH and DETACH are not allowed on this database");
  EXPECT_FALSE(std::filesystem::exists(FDir.Path() / "o.db"));
}

TEST_F(SqliteTest, QueryPastTheTimeoutIsStopped) {
  auto db = SqliteDatabase::InMemory({.QueryTimeout = std::chrono::milliseconds(100)});
  SqliteQuery q(*db);
  q.SetName("SLOW");
  // max() gives no row before the endless recursion is done, so a check between fetched rows would
  // never run; the timeout has to interrupt the statement while it works.
  q.SetSQL("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
           "SELECT max(x) FROM c");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW_MSG(q.Open(), DataError,
                   "SLOW: Query stopped: it ran longer than the timeout of 100 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // A query stopped while opening must not look open afterwards.
  EXPECT_FALSE(q.Active());
}

TEST_F(SqliteTest, OpenErrors) {
  // Opening a FIFO can block until another process opens the other end, so the kind of file has to
  // be checked before SQLite touches it.
  ASSERT_EQ(mkfifo((FDir.Path() / "fifo.db").c_str(), 0600), 0);
  std::ofstream(FDir.Path() / "text.db")
      << "this is not a database, it is a text file of some length";
  const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
      {FDir.Path() / "missing.db", "unable to open database file"},
      {FDir.Path(), "it is a folder"},
      {FDir.Path() / "text.db", "file is not a database"},
      {FDir.Path() / "fifo.db", "not a regular file"},
  };
  for (const auto& [path, why] : cases) {
    // The variable needs a name: SqliteDatabase(path) on its own would declare a new variable
    // called path and open nothing.
    EXPECT_THROW_MSG(SqliteDatabase db(path), DataError,
                     "Cannot open SQLite database '" + path.string() + "': " + why);
  }
  // SQLite can create a missing file when it opens one; a mistyped path must not leave an empty
  // database behind.
  EXPECT_FALSE(std::filesystem::exists(FDir.Path() / "missing.db"));
}

TEST_F(SqliteTest, SyntaxErrorCarriesTheDatabaseMessage) {
  auto db = SqliteDatabase::InMemory();
  SqliteQuery q(*db);
  q.SetName("CUST");
  q.SetSQL("SELEC 1");
  // The query's name goes before SQLite's own text, so the message tells which query failed.
  EXPECT_THROW_MSG(q.Open(), DataError, "CUST: near \"SELEC\": syntax error");
}

} // namespace
} // namespace tabulon
