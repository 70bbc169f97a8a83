// PgDatabase and PgQuery against a PostgreSQL server that the test starts itself.
#include "tabulon/data/pg_database.h"

#include <gtest/gtest.h>

#include "support/expect_throw.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "data/pg_test_server.h"
#include "support/expect_throw.h"
#include "tabulon/util/error.h"

namespace tabulon {
namespace {

using test::PgTestServer;

// One server for all cases of this test: starting one costs a second or two.
TEST(PgDatabaseTest, AgainstATestServer) {
  // The constructor does not throw when no server can run; it leaves a reason, so this check must
  // come before the first Psql call. The server is declared outside all the blocks below, so each
  // connection made in them is closed before the destructor stops the cluster.
  PgTestServer server;
  if (!server.SkipReason().empty()) {
    GTEST_SKIP() << server.SkipReason();
  }
  // Psql answers the output and the errors of psql together, and -q drops the command tags, so an
  // empty answer means that every statement succeeded. The role reports may insert, delete and use
  // the sequence, so the refusals tested later do not come from missing grants on these objects.
  ASSERT_EQ(server.Psql(R"(
    CREATE TABLE kinds (i2 int2, i4 int4, i8 int8, f4 float4, f8 float8, n numeric(10,2),
      m money, b bool, d date, t time, ts timestamp, tz timestamptz, tx text,
      vc varchar(20), ch char(5), by bytea, other uuid);
    INSERT INTO kinds VALUES (2, 4, 9000000000, 1.5, 2.25, 1234.50, 1234.5, true,
      '2024-03-05', '10:30:15', '2024-03-05 10:30:00', '2024-03-05 10:30:00+00', 'text',
      'O''Brien', 'ab', '\x89504e47', '00000000-0000-0000-0000-000000000001');
    INSERT INTO kinds VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
      NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    CREATE TABLE customers (id int, name text, region text);
    INSERT INTO customers VALUES (1, 'Smith', 'North'), (2, 'O''Brien', 'North'),
      (3, 'Jones', 'South');
    CREATE ROLE reader LOGIN;
    CREATE ROLE reports LOGIN;
    GRANT SELECT, INSERT, DELETE ON customers TO reports;
    CREATE SEQUENCE numbers;
    GRANT USAGE ON SEQUENCE numbers TO reports;
  )"),
            "");

  {
    SCOPED_TRACE("type OIDs give field kinds; NULL in every kind");
    PgDatabase db(server.ConnectionString());
    PgQuery q(db);
    // The row of NULLs sorts last: the value checks read the first row, and one Next() reaches the
    // NULLs.
    q.SetSQL("SELECT * FROM kinds ORDER BY i2 NULLS LAST");
    q.Open();
    // The order must be that of the columns in CREATE TABLE, because the loop pairs them by index.
    // The uuid column stands for a type without a field kind of its own and comes as a string.
    const std::vector<std::pair<const char*, TFieldType>> kinds = {
        {"i2", ftSmallint}, {"i4", ftInteger}, {"i8", ftLargeint}, {"f4", ftFloat},
        {"f8", ftFloat},    {"n", ftBCD},      {"m", ftCurrency},  {"b", ftBoolean},
        {"d", ftDate},      {"t", ftTime},     {"ts", ftDateTime}, {"tz", ftDateTime},
        {"tx", ftString},   {"vc", ftString},  {"ch", ftString},   {"by", ftBlob},
        {"other", ftString}};
    // Fatal on purpose: with fewer fields the loop would index past the last one.
    ASSERT_EQ(q.FieldCount(), static_cast<int>(kinds.size()));
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      EXPECT_EQ(q.Fields(static_cast<int>(i)).DataType(), kinds[i].second) << kinds[i].first;
    }
    EXPECT_EQ(q.FieldByName("vc").Size(), 20);
    // 9000000000 does not fit in 32 bits, so a narrowed value would show here.
    EXPECT_EQ(q.FieldByName("i8").AsInteger(), 9000000000);
    EXPECT_DOUBLE_EQ(q.FieldByName("n").AsFloat(), 1234.5);
    EXPECT_DOUBLE_EQ(q.FieldByName("m").AsFloat(), 1234.5);
    EXPECT_TRUE(q.FieldByName("b").AsBoolean());
    EXPECT_EQ(q.FieldByName("d").AsDateTime(), EncodeDateTime({2024, 3, 5}));
    EXPECT_EQ(q.FieldByName("ts").AsDateTime(), EncodeDateTime({2024, 3, 5, 10, 30}));
    // A time is a fraction of a day: 10:30:15 is 37815 seconds, and 37815 / 86400 is about
    // 0.43767.
    EXPECT_NEAR(q.FieldByName("t").AsFloat(), (10 * 3600 + 30 * 60 + 15) / 86400.0, 1e-9);
    EXPECT_EQ(q.FieldByName("vc").AsString(), "O'Brien");
    // Four decoded bytes, not the ten characters of the '\x89504e47' notation.
    EXPECT_EQ(q.FieldByName("by").BlobSize(), 4);
    q.Next();
    for (int i = 0; i < q.FieldCount(); ++i) {
      EXPECT_TRUE(q.Fields(i).IsNull()) << q.Fields(i).FieldName();
    }
  }
  {
    SCOPED_TRACE("governed: temporary tables work, nothing persists, escapes are refused");
    PgOptions governed;
    governed.ReadOnly = true;
    {
      // A governed connection refuses the superuser, hence the role reports. The inner block
      // closes this connection before the table is read again from outside.
      PgDatabase db(server.Url("reports"), governed);
      // The answer adds up the rows of both INSERTs, 1 + 1, and CREATE adds none. The semicolon in
      // 'x;y' belongs to the value and ends no statement.
      EXPECT_EQ(db.ExecSQL("CREATE TEMP TABLE t (id int, name text); "
                           "INSERT INTO t VALUES (1, 'Smith'); INSERT INTO t VALUES (2, 'x;y');"),
                2);
      PgQuery q(db);
      // The text after the last semicolon is blank and must not take the place of the SELECT's
      // result. The column is named n and found as N, so field names are matched without regard to
      // case.
      q.SetSQL("SELECT count(*) AS n FROM t; ");
      q.Open();
      EXPECT_EQ(q.FieldByName("N").AsInteger(), 2);
      q.Close();
      EXPECT_EQ(db.ExecSQL("DELETE FROM customers WHERE region = 'South'"), 1);
      EXPECT_EQ(db.ExecSQL("INSERT INTO customers VALUES (9, $$a;b$$, 'x')"), 1);
      // Each text would end, nest or step out of the surrounding transaction, change its settings,
      // or use COPY. One hides its keyword in a second statement behind a comment, so looking at
      // the first word of the text is not enough.
      for (const char* sql :
           {"COMMIT", "select 1; /* x */ commit", "END", "ROLLBACK", "BEGIN", "SAVEPOINT a",
            "RELEASE SAVEPOINT tabulon_block", "SET ROLE reader", "SET statement_timeout = 0",
            "RESET ALL", "COPY customers TO STDOUT", "PREPARE TRANSACTION 'x'"}) {
        try {
          db.ExecSQL(sql);
          ADD_FAILURE() << "not refused: " << sql;
        } catch (const DataError& e) {
          // Only the part that all the messages share is compared, since COPY is refused with
          // another reason than the transaction commands.
          EXPECT_NE(std::string(e.what()).find("is not allowed here"), std::string::npos)
              << e.what();
        }
      }
      // A failed text does not spoil the ones after it.
      EXPECT_THROW_MSG(db.ExecSQL("SELECT * FROM nowhere"), DataError,
                       "relation \"nowhere\" does not exist\nLINE 1: SELECT * FROM nowhere\n"
                       "                      ^");
      // After an error PostgreSQL rejects every further command until a rollback, so this query
      // can only run if the failed text was undone.
      q.SetSQL("SELECT count(*) AS n FROM customers");
      q.Open();
      // Three rows, less the one from South, plus row 9.
      EXPECT_EQ(q.FieldByName("N").AsInteger(), 3);
    }
    EXPECT_EQ(server.Psql("SELECT count(*) FROM customers"), "3\n");
  }
  {
    SCOPED_TRACE("statement timeout");
    PgOptions options;
    options.QueryTimeout = std::chrono::milliseconds(200);
    options.ReadOnly = true;
    PgDatabase db(server.ConnectionString("reports"), options);
    PgQuery q(db);
    q.SetName("SLOW");
    q.SetSQL("SELECT pg_sleep(5)");
    const auto start = std::chrono::steady_clock::now();
    // The text after the query's name is the server's own, so it was the server's limit that
    // fired. The sleep would last 5 seconds; the bound of 3 below shows that it was cut off.
    EXPECT_THROW_MSG(q.Open(), DataError, "SLOW: canceling statement due to statement timeout");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    q.Close();
    // A text that lifts the server's limit still meets the client's, a second later; a
    // governed connection does not let it call set_config at all.
    q.SetSQL("SELECT set_config('statement_timeout', '0', true); SELECT pg_sleep(10)");
    EXPECT_THROW_MSG(q.Open(), DataError,
                     "SLOW: set_config() is not allowed here: template queries reach nothing "
                     "beyond their transaction");
    // With writes allowed, set_config() is let through and the superuser may connect, so the same
    // text now gets as far as the sleep.
    options.ReadOnly = false;
    PgDatabase writable(server.ConnectionString(), options);
    PgQuery w(writable);
    w.SetName("SLOW");
    w.SetSQL("SELECT set_config('statement_timeout', '0', true); SELECT pg_sleep(10)");
    const auto again = std::chrono::steady_clock::now();
    // The wording differs from the server's message above, which tells the two limits apart. The
    // bound of 4 seconds leaves room for the extra second and is still far below the sleep of 10.
    EXPECT_THROW_MSG(w.Open(), DataError,
                     "SLOW: Query stopped: it ran longer than the timeout of 200 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(4));
    // This is the first, governed connection again: after a canceled and a refused query it still
    // answers.
    q.SetSQL("SELECT 1 AS one");
    q.Open();
    EXPECT_EQ(q.FieldByName("ONE").AsInteger(), 1);
  }
  {
    SCOPED_TRACE("governed: no superuser, no escapes by quoted names or functions");
    PgOptions governed;
    governed.ReadOnly = true;
    // Url() without an argument names postgres, the superuser that initdb created. The expected
    // text takes the redacted form from the class itself, because the socket's folder differs from
    // run to run.
    EXPECT_THROW_MSG(PgDatabase(server.Url(), governed), DataError,
                     "Cannot connect to PostgreSQL (" +
                         PgDatabase::RedactedConnectionString(server.Url()) +
                         "): the role is a superuser, whose rights no read-only transaction "
                         "holds back; connect as a role with read rights only, or allow writes "
                         "(--allow-writes)");
    PgDatabase db(server.Url("reports"), governed);
    // Each pair holds a text and the words by which the message names it. Quotes and case do not
    // matter, LOCAL is kept, and only one word after it is named: "set local session authorization
    // reader" becomes SET LOCAL SESSION.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"SET \"role\" = reader", "SET ROLE"},
        {"set local \"ROLE\" to reader", "SET LOCAL ROLE"},
        {"SET SESSION AUTHORIZATION reader", "SET SESSION"},
        {"set local session authorization reader", "SET LOCAL SESSION"},
        {"SET session_authorization = reader", "SET SESSION_AUTHORIZATION"},
        {"SET transaction_read_only = off", "SET TRANSACTION_READ_ONLY"},
        {"SET default_transaction_read_only TO off", "SET DEFAULT_TRANSACTION_READ_ONLY"},
        {"reset role", "RESET"},
        {"DO $$ begin execute 'copy customers to program ''true'''; end $$", "DO"},
    };
    for (const auto& [sql, what] : refused) {
      EXPECT_THROW_MSG(db.ExecSQL(sql), DataError,
                       what + " is not allowed here: template queries run in one transaction "
                              "that is rolled back at the end");
    }
    // The call is written with a schema, a quoted name and a space before the parenthesis, so a
    // plain search for "name(" would miss it. The arguments fit few of these functions and
    // dblink_exec is not in pg_catalog, so the refusal has to come before the server resolves the
    // call.
    for (const std::string function :
         {"set_config", "lo_export", "lo_import", "dblink_exec", "pg_read_file",
          "pg_read_binary_file", "pg_write_server_file", "nextval", "setval"}) {
      EXPECT_THROW_MSG(db.ExecSQL("SELECT pg_catalog.\"" + function + "\" ('role', 'x')"),
                       DataError,
                       function + "() is not allowed here: template queries reach nothing beyond "
                                  "their transaction");
    }
    // A column whose name begins like one of them is no call.
    EXPECT_NO_THROW(db.ExecSQL("SELECT 1 AS lo_price"));
    EXPECT_THROW_MSG(db.ExecSQL("copy (select 1) to stdout"), DataError,
                     "COPY is not allowed here: a result comes from a query");
    // Queries run read-only, while the same statement block may write.
    PgQuery q(db);
    q.SetSQL("SELECT 1 AS one; UPDATE customers SET id = id");
    EXPECT_THROW_MSG(q.Open(), DataError, "cannot execute UPDATE in a read-only transaction");
    // Open() is stricter than ExecSQL(): even a temporary table is refused here, while ExecSQL()
    // below creates one on the same connection.
    q.SetSQL("CREATE TEMP TABLE later (a int); SELECT 1 AS one");
    EXPECT_THROW_MSG(q.Open(), DataError, "cannot execute CREATE TABLE in a read-only transaction");
    // Statements still make temporary tables, and take their values as parameters.
    SqlStatement insert;
    // The parameters spread over two INSERTs, two in the first and one in the second, so each
    // statement must get just its own values.
    insert.Append("CREATE TEMP TABLE p (a text, b int); INSERT INTO p VALUES (");
    // As SQL text this value would close the string and drop the table; as a parameter it is
    // stored as it stands, and the query below finds it again by equality.
    insert.Append(SqlParameter{SqlParameter::Kind::Text, "'); DROP TABLE customers; --"});
    insert.Append(", ");
    insert.Append(SqlParameter{SqlParameter::Kind::Number, "7"});
    insert.Append("); INSERT INTO p VALUES (");
    insert.Append(SqlParameter{SqlParameter::Kind::Null, ""});
    insert.Append(", 8)");
    EXPECT_EQ(db.ExecSQL(insert), 2);
    // One row matches only if text, number and date each arrive with a usable type. The row (NULL,
    // 8) does not count, because a comparison with NULL is not true.
    SqlStatement select;
    select.Append("SELECT count(*) AS n FROM p WHERE a = ");
    select.Append(SqlParameter{SqlParameter::Kind::Text, "'); DROP TABLE customers; --"});
    select.Append(" AND b = ");
    select.Append(SqlParameter{SqlParameter::Kind::Number, "7"});
    select.Append(" AND current_date > ");
    select.Append(SqlParameter{SqlParameter::Kind::Date, "2000-01-02"});
    q.SetStatement(select);
    q.Open();
    EXPECT_EQ(q.FieldByName("N").AsInteger(), 1);
  }
  // PostgreSQL does not roll back a sequence, so nextval() would have left a trace even in a
  // transaction that was undone. The f says that it was never called.
  EXPECT_EQ(server.Psql("SELECT count(*) FROM customers; SELECT is_called FROM numbers"), "3\nf\n");
  {
    SCOPED_TRACE("COPY refused with writes allowed; results held to their limits");
    PgOptions options;
    options.MaxRows = 1000;
    options.MaxResultBytes = 100000;
    PgDatabase db(server.ConnectionString(), options);
    for (const char* sql : {"COPY customers TO STDOUT", "copy customers from stdin"}) {
      EXPECT_THROW_MSG(db.ExecSQL(sql), DataError,
                       "COPY is not allowed here: a result comes from a query");
    }
    PgQuery q(db);
    q.SetName("BIG");
    q.SetSQL("SELECT generate_series(1, 10000000) AS x");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW_MSG(q.Open(), DataError,
                     "BIG: The result has more than 1000 rows, the limit of MaxRows (--max-rows)");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Ten rows of 20000 bytes make 200000, over the limit of 100000 but far below 1000 rows, so
    // only the byte limit can fire.
    q.SetSQL("SELECT repeat('x', 20000) AS x FROM generate_series(1, 10)");
    EXPECT_THROW_MSG(q.Open(), DataError,
                     "BIG: The result is larger than 100000 bytes, the limit of MaxResultBytes "
                     "(--max-result-size)");
    // Both stopped results must be cleared away before the same connection can run another query.
    q.SetSQL("SELECT 1 AS one");
    q.Open();
    EXPECT_EQ(q.FieldByName("ONE").AsInteger(), 1);
  }
  {
    SCOPED_TRACE("refused login, no password in the message");
    try {
      PgDatabase db("postgresql://nobody:secret-pw@" + server.Url().substr(22));
      ADD_FAILURE() << "connected";
    } catch (const DataError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.find("secret-pw"), std::string::npos) << message;
      EXPECT_NE(message.find("role \"nobody\" does not exist"), std::string::npos) << message;
      // rfind with position 0 tests whether the message starts with this text.
      EXPECT_EQ(message.rfind("Cannot connect to PostgreSQL (host=", 0), 0u) << message;
    }
  }
  {
    SCOPED_TRACE("multiple statements without governance, in order");
    PgDatabase db(server.ConnectionString());
    PgQuery q(db);
    // Without ReadOnly, Open() also runs the CREATE and the INSERT. The records are those of the
    // last statement, 1 + 2 = 3.
    q.SetSQL("CREATE TEMP TABLE x (a int); INSERT INTO x VALUES (1), (2); SELECT sum(a) AS s "
             "FROM x");
    q.Open();
    EXPECT_EQ(q.FieldByName("S").AsInteger(), 3);
  }
}

TEST(PgDatabaseTest, ServerDownOrSilentGivesOneClearErrorQuickly) {
  // The folder exists but holds no socket, so the connection fails without any wait.
  test::ScratchDir dir("pg-down");
  const auto start = std::chrono::steady_clock::now();
  try {
    PgDatabase db("host=" + dir.Path().string() + " dbname=x user=y password=hunter2");
    ADD_FAILURE() << "connected";
  } catch (const DataError& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.find("hunter2"), std::string::npos);
    EXPECT_EQ(message.rfind("Cannot connect to PostgreSQL (host=" + dir.Path().string() +
                                " dbname=x user=y): ",
                            0),
              0u)
        << message;
  }
  // A peer that accepts the connection and never answers: the connect timeout ends it.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port lets the system choose a free one; getsockname() below reads back which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The system completes connections in the backlog without any accept(), so the client gets
  // through and then waits for an answer that never comes.
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  PgOptions options;
  options.ConnectTimeout = std::chrono::seconds(1);
  EXPECT_THROW(
      PgDatabase("host=127.0.0.1 port=" + std::to_string(ntohs(addr.sin_port)) + " dbname=x user=y",
                 options),
      DataError);
  close(listener);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The password is dropped both from the user part and from the parameters, and a URL comes out
  // in key=value form.
  EXPECT_EQ(PgDatabase::RedactedConnectionString("postgresql://u:pw@h:5/d?password=x"),
            "host=h port=5 dbname=d user=u");
  // A string that cannot be parsed gives a fixed text and not its own content, which may hold a
  // password.
  EXPECT_EQ(PgDatabase::RedactedConnectionString("password='un closed"),
            "unreadable connection string");
}

} // namespace
} // namespace tabulon
