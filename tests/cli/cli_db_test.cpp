// tabulon fill --db: the data pool's worked example run from the command line on a SQLite
// file, a folder of dBASE tables and a PostgreSQL server started by the test, the report
// read back with openpyxl, and the databases unchanged afterwards; governance, failing
// queries and bad sources.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "data/database_test_support.h"
#include "data/pg_test_server.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using tabulon::test::FileBytes;
using tabulon::test::FileHash;
using tabulon::test::ScratchDir;

const char* const Python = "/usr/bin/python3";

struct Result {
  int Status = -1;
  std::string Err;
};

class CliDb : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::system((std::string(Python) + " -c 'import openpyxl' >/dev/null 2>&1").c_str()) != 0)
      GTEST_SKIP() << Python << " with openpyxl is needed to make the templates";
    ::setenv("XDG_DATA_HOME", (FDir.Path() / "data").c_str(), 1);
    fs::create_directories(FDir.Path() / "data");
    FTemplate = MakeTemplate("template.xlsx");
    FSqlite = (FDir.Path() / "shop.db").string();
    Python3("import sqlite3, sys\n"
            "c = sqlite3.connect(sys.argv[1])\n"
            "c.executescript(\"CREATE TABLE customers (id INTEGER, name TEXT, region TEXT);"
            "INSERT INTO customers VALUES (1, 'Smith', 'North'), (2, 'O''Brien', 'North'),"
            "(3, 'Jones', 'South'), (4, 'x'' OR 1=1; DELETE FROM customers; --', 'East');\")\n"
            "c.commit()\n",
            {FSqlite});
  }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  void Python3(const std::string& script, const std::vector<std::string>& args) {
    const fs::path file = FDir.Path() / "script.py";
    std::ofstream(file) << script;
    std::vector<std::string> command = {Python, file.string()};
    command.insert(command.end(), args.begin(), args.end());
    ASSERT_EQ(Run(command).Status, 0) << FileBytes(FDir.Path() / "stderr");
  }

  // A template with the worked example's pool, or with `pool` in its DATAPOOL box.
  std::string MakeTemplate(const std::string& name, const std::string& pool = "") {
    const std::string out = (FDir.Path() / name).string();
    std::vector<std::string> command = {
        Python, std::string(TABULON_SOURCE_DIR) + "/tests/fixtures/data/make_pool_template.py",
        out};
    if (!pool.empty()) {
      const fs::path poolFile = FDir.Path() / (name + ".pool");
      std::ofstream(poolFile) << pool;
      command.push_back(poolFile.string());
    }
    EXPECT_EQ(Run(command).Status, 0) << FileBytes(FDir.Path() / "stderr");
    return out;
  }

  Result Run(const std::vector<std::string>& args) {
    const std::string err = (FDir.Path() / "stderr").string();
    Result r;
    r.Status = tabulon::testing::RunProgram(args, "/dev/null", err);
    r.Err = FileBytes(err);
    return r;
  }

  Result Fill(const std::string& templ, const std::string& out, std::vector<std::string> more) {
    std::vector<std::string> args = {TABULON_CLI_PATH, "fill",        templ, "-o", out, "-q",
                                     "--set",          "REGION=North"};
    args.insert(args.end(), more.begin(), more.end());
    return Run(args);
  }

  // The cells of the worked example's report, read with openpyxl.
  std::string ReadBack(const std::string& report) {
    const fs::path out = FDir.Path() / "cells.txt";
    Python3("import openpyxl, sys\n"
            "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
            "open(sys.argv[2], 'w').write('|'.join(str(ws[c].value) for c in "
            "('A1', 'A2', 'A3', 'A4', 'A6', 'B6', 'A7', 'B7', 'A9')))\n",
            {report, out.string()});
    return FileBytes(out);
  }

  ScratchDir FDir{"cli-db"};
  std::string FTemplate;
  std::string FSqlite;
};

// Custom tag, count query, field tags of the first record, the table of CUST.
constexpr const char* kExpected =
    "Customers of North|Total: 2|2|First: Smith (1)|1|Smith|2|O'Brien|end";

TEST_F(CliDb, WorkedExampleOnSqliteAndDbfAndPostgres) {
  {
    SCOPED_TRACE("SQLite file");
    const std::string before = FileHash(FSqlite);
    const std::string out = (FDir.Path() / "sqlite.xlsx").string();
    const Result r = Fill(FTemplate, out, {"--db", FSqlite});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(ReadBack(out), kExpected);
    EXPECT_EQ(FileHash(FSqlite), before);
  }
  {
    SCOPED_TRACE("folder of dBASE tables");
    const fs::path folder = FDir.Path() / "dbf";
    fs::create_directories(folder);
    fs::copy_file(std::string(TABULON_SOURCE_DIR) + "/tests/fixtures/data/customers.dbf",
                  folder / "customers.dbf");
    const std::string before = FileHash(folder / "customers.dbf");
    const std::string out = (FDir.Path() / "dbf.xlsx").string();
    const Result r = Fill(FTemplate, out, {"--db", folder.string()});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(ReadBack(out), kExpected);
    EXPECT_EQ(FileHash(folder / "customers.dbf"), before);
  }
  {
    SCOPED_TRACE("PostgreSQL server");
    tabulon::test::PgTestServer server;
    if (!server.SkipReason().empty()) {
      std::cout << "PostgreSQL part skipped: " << server.SkipReason() << "\n";
      return;
    }
    server.Psql("CREATE TABLE customers (id int, name text, region text);"
                "INSERT INTO customers VALUES (1, 'Smith', 'North'), (2, 'O''Brien', 'North'),"
                "(3, 'Jones', 'South'); CREATE ROLE reports LOGIN;"
                "GRANT SELECT, DELETE ON customers TO reports;");
    ::setenv("TABULON_TEST_PG", server.Url("reports").c_str(), 1);
    const std::string out = (FDir.Path() / "pg.xlsx").string();
    const Result r = Fill(FTemplate, out, {"--db-env", "TABULON_TEST_PG", "--verbose"});
    ::unsetenv("TABULON_TEST_PG");
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Err.find("tabulon: query block TOTAL: 1 rows"), std::string::npos) << r.Err;
    EXPECT_EQ(ReadBack(out), kExpected);
    EXPECT_EQ(server.Psql("SELECT count(*) FROM customers; SELECT count(*) FROM pg_tables "
                          "WHERE tablename = 't'"),
              "3\n0\n");
    // A statement that would persist is rolled back with the rest.
    const std::string writing =
        MakeTemplate("writing.xlsx", "<EXEC>delete from customers</EXEC><DS:n>select count(*) "
                                     "as n from customers</DS>");
    EXPECT_EQ(Fill(writing, out, {"--db", server.Url("reports")}).Status, 0);
    EXPECT_EQ(server.Psql("SELECT count(*) FROM customers"), "3\n");
  }
}

TEST_F(CliDb, GovernanceAndFailingQueries) {
  const std::string before = FileHash(FSqlite);
  const std::string out = (FDir.Path() / "out.xlsx").string();
  struct Case {
    const char* pool;
    std::vector<std::string> options;
    int status;
    const char* message; // on stderr
  };
  const std::vector<Case> cases = {
      {"<EXEC>delete from customers</EXEC>",
       {},
       1,
       "tabulon: the statement block failed: The database is read-only to queries (write to "
       "a TEMP table instead)\n"},
      {"<DS:bad>select * from nowhere</DS>",
       {},
       1,
       "tabulon: the query block BAD failed: no such table: nowhere\n"},
      {"<DS:bad>select * from nowhere</DS>",
       {"--keep-going"},
       0,
       "tabulon: warning: the query block BAD failed: no such table: nowhere; its tags are "
       "left as they are\n"},
      {"<EXEC>attach database 'x.db' as x</EXEC>",
       {},
       1,
       "tabulon: the statement block failed: ATTACH and DETACH are not allowed on this "
       "database\n"},
      {"<DS:slow>with recursive c(x) as (select 1 union all select x + 1 from c) select "
       "max(x) from c</DS>",
       {"--query-timeout", "0.2"},
       1,
       "tabulon: the query block SLOW failed: Query stopped: it ran longer than the timeout "
       "of 200 ms\n"},
      // The mend's two sides: a text value through a quoted tag stays a value; through a
      // plain tag it becomes SQL, which the governed database refuses.
      {"<DS:c>select * from customers where id = 4</DS><DS:q>select count(*) as n from "
       "customers where name = <#C.NAME:quoted(')></DS>",
       {},
       0,
       ""},
      {"<DS:c>select * from customers where id = 4</DS><DS:q>select count(*) as n from "
       "customers where name = '<#C.NAME>'</DS>",
       {},
       1,
       "tabulon: the query block Q failed: The database is read-only to queries (write "
       "to a TEMP table instead)\n"},
      // Results are held to their limits while they are fetched.
      {"<DS:big>with recursive c(x) as (select 1 union all select x + 1 from c) select x "
       "from c</DS>",
       {"--max-rows", "100"},
       1,
       "tabulon: the query block BIG failed: The result has more than 100 rows, the limit of "
       "MaxRows (--max-rows)\n"},
      {"<DS:big>select zeroblob(2000) from customers</DS>",
       {"--max-result-size", "1K"},
       1,
       "tabulon: the query block BIG failed: The result is larger than 1024 bytes, the limit "
       "of MaxResultBytes (--max-result-size)\n"},
      {"<DS:cols>select name from pragma_table_info('customers')</DS>", {}, 0, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pool);
    const std::string templ = MakeTemplate("case" + std::to_string(n++) + ".xlsx", c.pool);
    std::vector<std::string> options = {"--db", FSqlite};
    options.insert(options.end(), c.options.begin(), c.options.end());
    fs::remove(out);
    const Result r = Fill(templ, out, options);
    EXPECT_EQ(r.Status, c.status) << r.Err;
    EXPECT_EQ(r.Err, c.message);
    EXPECT_EQ(fs::exists(out), c.status == 0);
    EXPECT_EQ(FileHash(FSqlite), before);
  }
  // --allow-writes lifts the read-only part only.
  const std::string writing = MakeTemplate("writing.xlsx", "<EXEC>delete from customers</EXEC>");
  EXPECT_EQ(Fill(writing, out, {"--db", FSqlite, "--allow-writes"}).Status, 0);
  EXPECT_NE(FileHash(FSqlite), before);
}

TEST_F(CliDb, HardValuesAndDatasetsBeside) {
  // A PNG in a blob becomes a picture, 40,000 characters arrive whole, a null in every
  // kind shows as nothing, a query without rows leaves its pool tags; a --dataset fills
  // its tags and its repeat blocks in the pool before the queries run.
  const std::string db = (FDir.Path() / "hard.db").string();
  Python3("import sqlite3, struct, sys, zlib\n"
          "def chunk(t, d):\n"
          "    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
          "raw = b''.join(b'\\x00' + b'\\xff\\x00\\x00' * 20 for _ in range(10))\n"
          "png = (b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 20, 10, "
          "8, 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))\n"
          "c = sqlite3.connect(sys.argv[1])\n"
          "c.execute('CREATE TABLE t (id INTEGER, img BLOB, big TEXT, r REAL, d DATE, b BOOLEAN, "
          "m MONEY, s TEXT)')\n"
          "c.execute('INSERT INTO t VALUES (1, ?, ?, 2.5, NULL, NULL, NULL, NULL)', "
          "(png, 'x' * 32767))\n"
          "c.execute('INSERT INTO t VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL)')\n"
          "c.commit()\n",
          {db});
  const fs::path csv = FDir.Path() / "pick.csv";
  std::ofstream(csv) << "ID:integer\n2\n";
  const std::string templ = (FDir.Path() / "hard.xlsx").string();
  Python3(
      "import sys, openpyxl\n"
      "sys.path.insert(0, sys.argv[2])\n"
      "from make_fixtures import add_text_boxes\n"
      "wb = openpyxl.Workbook(); ws = wb.active\n"
      "for cell, text in (('A1', '<#ONE.IMG>'), ('B1', '<#ONE.BIG>'), ('C1', '<#ONE.R>'),\n"
      "                   ('A2', "
      "'[<#NUL.IMG><#NUL.BIG><#NUL.R><#NUL.D><#NUL.B><#NUL.M><#NUL.S>]'),\n"
      "                   ('A3', '<#NONE.ID>|<#LATER.X>'), ('A4', 'n=<#CNT.N> m=<#CNT.M>')):\n"
      "    ws[cell] = text\n"
      "wb.save(sys.argv[1])\n"
      "add_text_boxes(sys.argv[1], {1: [('DATAPOOL', '<DS:one>select * from t where id = 1</DS>'\n"
      "    '<DS:nul>select * from t where id = <#PICK.ID></DS>'\n"
      "    '<DS:none>select id from t where 0</DS>'\n"
      "    '<DS:later>select \\'<#NONE.ID>\\' as x</DS>'\n"
      "    '<EXEC>create temp table picked (id int)</EXEC>'\n"
      "    '<EXEC><REPFOR:PICK>insert into picked values (<#PICK.ID>);</REP></EXEC>'\n"
      "    '<DS:cnt>select count(*) as n, max(id) as m from picked</DS>')]})\n",
      {templ, std::string(TABULON_SOURCE_DIR) + "/tests/fixtures/report"});
  const std::string out = (FDir.Path() / "hard-report.xlsx").string();
  const Result r = Fill(templ, out, {"--db", db, "--dataset", "PICK=" + csv.string()});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const fs::path cells = FDir.Path() / "hard.txt";
  Python3("import openpyxl, sys\n"
          "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
          "open(sys.argv[2], 'w').write('%s|%d|%s|%s|%s|%s|%d' % (ws['A1'].value, "
          "len(ws['B1'].value), ws['C1'].value, ws['A2'].value, ws['A3'].value, ws['A4'].value, "
          "len(ws._images)))\n",
          {out, cells.string()});
  EXPECT_EQ(FileBytes(cells), "None|32767|2.5|[]||<#NONE.ID>|n=1 m=2|1");
}

// Formatted tags on --db: the rows of a query shown in texts through their codes, and a
// date formatted into a quoted tag that still goes to the database as a parameter; a code
// the spreadsheet refuses fails the fill, and check says so, before anything is written.
TEST_F(CliDb, FormattedValuesFromTheDatabaseAndInItsQueries) {
  const std::string db = (FDir.Path() / "orders.db").string();
  Python3("import sqlite3, sys\n"
          "c = sqlite3.connect(sys.argv[1])\n"
          "c.executescript(\"CREATE TABLE orders (no INTEGER, day DATE, amount REAL);"
          "INSERT INTO orders VALUES (17, '2024-03-05', 1234.5), (18, '2024-03-06', 7);\")\n"
          "c.commit()\n",
          {db});
  const fs::path csv = FDir.Path() / "pick.csv";
  std::ofstream(csv) << "DAY:date\n2024-03-05\n";
  const auto make = [&](const std::string& name, const std::string& code) {
    const std::string templ = (FDir.Path() / name).string();
    Python3("import sys, openpyxl\n"
            "sys.path.insert(0, sys.argv[2])\n"
            "from make_fixtures import add_text_boxes\n"
            "wb = openpyxl.Workbook(); ws = wb.active\n"
            "ws['A1'] = 'Order <#ORD.NO:format(00000)> of <#ORD.DAY:format(d mmmm yyyy)>'\n"
            "ws['A2'] = 'Total: <#ORD.AMOUNT:format(" +
                code +
                ")> EUR'\n"
                "ws['A3'] = '<#ORD.AMOUNT:format(#,##0.00)>'\n"
                "ws['A4'] = 'Rate <#RATE:format(0.0%)>'\n"
                "wb.save(sys.argv[1])\n"
                "add_text_boxes(sys.argv[1], {1: [('DATAPOOL', '<DS:ord>select no, day, amount "
                "from orders where day = <#PICK.DAY:format(yyyy-mm-dd):quoted(\\')></DS>')]})\n",
            {templ, std::string(TABULON_SOURCE_DIR) + "/tests/fixtures/report"});
    return templ;
  };
  const std::string templ = make("formats.xlsx", "#,##0.00");
  const std::string out = (FDir.Path() / "formats-report.xlsx").string();
  const std::vector<std::string> more = {"--db",  db,           "--dataset", "PICK=" + csv.string(),
                                         "--set", "RATE=0.075", "--verbose"};
  const Result r = Fill(templ, out, more);
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Err.find("tabulon: query block ORD: select no, day, amount from orders where day "
                       "= ?1 [?1 = '2024-03-05']\n"),
            std::string::npos)
      << r.Err;
  const fs::path cells = FDir.Path() / "formats.txt";
  Python3("import openpyxl, sys\n"
          "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
          "open(sys.argv[2], 'w').write('|'.join(str(ws[c].value) for c in "
          "('A1', 'A2', 'A3', 'A4')) + '|' + ws['A3'].number_format)\n",
          {out, cells.string()});
  EXPECT_EQ(FileBytes(cells), "Order 00017 of 5 March 2024|Total: 1,234.50 EUR|1234.5|Rate "
                              "7.5%|#,##0.00");

  const std::string refused = make("refused.xlsx", "0.00.0");
  const std::string message =
      "Sheet!A2: <#ORD.AMOUNT:format(0.00.0)> has a format code the spreadsheet refuses: "
      "WorksheetFunction.Text: Invalid number format \"0.00.0\": more than one decimal point "
      "in section 1";
  const std::string refusedOut = (FDir.Path() / "refused-report.xlsx").string();
  const Result failed = Fill(refused, refusedOut, more);
  EXPECT_EQ(failed.Status, 1);
  EXPECT_EQ(failed.Err, "tabulon: " + message + "\n");
  EXPECT_FALSE(fs::exists(refusedOut));
  const fs::path listed = FDir.Path() / "check.txt";
  EXPECT_EQ(tabulon::testing::RunProgram({TABULON_CLI_PATH, "check", refused, "--db", db,
                                          "--dataset", "PICK=" + csv.string()},
                                         listed.string(), "/dev/null"),
            1);
  EXPECT_NE(FileBytes(listed).find("error: " + message + "\nA fill would fail.\n"),
            std::string::npos)
      << FileBytes(listed);

  // PostgreSQL types the text parameter from where it stands: a date compared with a date.
  tabulon::test::PgTestServer server;
  if (!server.SkipReason().empty()) {
    std::cout << "PostgreSQL part skipped: " << server.SkipReason() << "\n";
    return;
  }
  server.Psql("CREATE TABLE orders (no int, day date, amount float8); CREATE ROLE reports LOGIN;"
              "GRANT SELECT ON orders TO reports; INSERT INTO orders VALUES (17, '2024-03-05', "
              "1234.5), (18, '2024-03-06', 7);");
  const std::vector<std::string> onPg = {
      "--db", server.Url("reports"), "--dataset", "PICK=" + csv.string(), "--set", "RATE=0.075"};
  const Result pg = Fill(templ, out, onPg);
  ASSERT_EQ(pg.Status, 0) << pg.Err;
  Python3("import openpyxl, sys\n"
          "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
          "open(sys.argv[2], 'w').write('|'.join(str(ws[c].value) for c in "
          "('A1', 'A2', 'A3', 'A4')) + '|' + ws['A3'].number_format)\n",
          {out, cells.string()});
  EXPECT_EQ(FileBytes(cells), "Order 00017 of 5 March 2024|Total: 1,234.50 EUR|1234.5|Rate "
                              "7.5%|#,##0.00");
}

// A monthly cross-tab: the months from one query across, the products of another down,
// a total column and a total row; the same template without its pool fills from CSV
// files. Both reports read the same in openpyxl.
TEST_F(CliDb, CrossTabFromSqliteAndFromCsv) {
  const std::string db = (FDir.Path() / "sales.db").string();
  Python3("import sqlite3, sys\n"
          "c = sqlite3.connect(sys.argv[1])\n"
          "c.executescript(\"CREATE TABLE months (n INTEGER, month TEXT, name TEXT);"
          "INSERT INTO months VALUES (1, 'M01', 'Jan'), (2, 'M02', 'Feb'), (3, 'M03', 'Mar');"
          "CREATE TABLE sales (product TEXT, month TEXT, amount INTEGER);"
          "INSERT INTO sales VALUES ('Bolts', 'M01', 10), ('Bolts', 'M02', 20), "
          "('Bolts', 'M03', 30), ('Nuts', 'M01', 1), ('Nuts', 'M03', 3);\")\n"
          "c.commit()\n",
          {db});
  const std::string script =
      "import sys, openpyxl\n"
      "sys.path.insert(0, sys.argv[2])\n"
      "from make_fixtures import add_text_boxes\n"
      "wb = openpyxl.Workbook(); ws = wb.active\n"
      "for cell, text in (('A1', 'Product'), ('B1', '<#columns:MONTHS>'), ('C1', 'NAME'),\n"
      "                   ('D1', 'Total'), ('A2', '<#table:SALES>'), ('A3', 'PRODUCT'),\n"
      "                   ('C3', 'MONTH'), ('D3', '=SUM(C3:C3)'), ('A4', 'Total'),\n"
      "                   ('C4', '=SUM(C3:C3)'), ('D4', '=SUM(D3:D3)')):\n"
      "    ws[cell] = text\n"
      "wb.save(sys.argv[1])\n"
      "if len(sys.argv) > 3:\n"
      "    add_text_boxes(sys.argv[1], {1: [('DATAPOOL', '<DS:MONTHS>select month, name from '\n"
      "        'months order by n</DS><DS:SALES>select product, '\n"
      "        'sum(case when month = \\'M01\\' then amount else 0 end) as m01, '\n"
      "        'sum(case when month = \\'M02\\' then amount else 0 end) as m02, '\n"
      "        'sum(case when month = \\'M03\\' then amount else 0 end) as m03 '\n"
      "        'from sales group by product order by product</DS>')]})\n";
  const std::string fixtures = std::string(TABULON_SOURCE_DIR) + "/tests/fixtures/report";
  const std::string pooled = (FDir.Path() / "crosstab-db.xlsx").string();
  const std::string plain = (FDir.Path() / "crosstab.xlsx").string();
  Python3(script, {pooled, fixtures, "pool"});
  Python3(script, {plain, fixtures});
  const fs::path months = FDir.Path() / "months.csv";
  const fs::path sales = FDir.Path() / "sales.csv";
  std::ofstream(months) << "MONTH,NAME\nM01,Jan\nM02,Feb\nM03,Mar\n";
  std::ofstream(sales) << "PRODUCT,M01:integer,M02:integer,M03:integer\nBolts,10,20,30\n"
                          "Nuts,1,0,3\n";
  const std::string fromDb = (FDir.Path() / "crosstab-db-report.xlsx").string();
  const std::string fromCsv = (FDir.Path() / "crosstab-csv-report.xlsx").string();
  Result r = Fill(pooled, fromDb, {"--db", db});
  ASSERT_EQ(r.Status, 0) << r.Err;
  r = Fill(plain, fromCsv,
           {"--dataset", "MONTHS=" + months.string(), "--dataset", "SALES=" + sales.string()});
  ASSERT_EQ(r.Status, 0) << r.Err;
  for (const std::string& report : {fromDb, fromCsv}) {
    SCOPED_TRACE(report);
    const fs::path cells = FDir.Path() / "crosstab.txt";
    Python3("import openpyxl, sys\n"
            "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
            "open(sys.argv[2], 'w').write('\\n'.join('|'.join(str(c.value) for c in row)\n"
            "    for row in ws.iter_rows(min_row=1, max_row=4, max_col=5)))\n",
            {report, cells.string()});
    EXPECT_EQ(FileBytes(cells), "Product|Jan|Feb|Mar|Total\n"
                                "Bolts|10|20|30|=SUM(B2:D2)\n"
                                "Nuts|1|0|3|=SUM(B3:D3)\n"
                                "Total|=SUM(B2:B3)|=SUM(C2:C3)|=SUM(D2:D3)|=SUM(E2:E3)");
  }
}

// A sheet per customer of the template sheet's own pool: the customers' block runs once,
// before the copies are made; each copy's lines come from its customer's query.
TEST_F(CliDb, ASheetPerRecordOfThePoolsOwnQuery) {
  Python3("import sqlite3, sys\n"
          "c = sqlite3.connect(sys.argv[1])\n"
          "c.executescript(\"CREATE TABLE lines (cust INTEGER, item TEXT, qty INTEGER);"
          "INSERT INTO lines VALUES (1, 'Nut', 3), (1, 'Bolt', 4), (3, 'Gear', 1);\")\n"
          "c.commit()\n",
          {FSqlite});
  const std::string templ = (FDir.Path() / "invoices.xlsx").string();
  Python3("import sys, openpyxl\n"
          "sys.path.insert(0, sys.argv[2])\n"
          "from make_fixtures import add_text_boxes\n"
          "wb = openpyxl.Workbook(); ws = wb.active\n"
          "ws.title = 'Invoice <#CUST.NAME>'\n"
          "ws['A1'] = 'Customer <#CUST.ID>'\n"
          "ws['A3'] = '<#table:LINES>'\n"
          "ws['A4'] = 'ITEM'\n"
          "ws['B4'] = 'QTY'\n"
          "ws['A5'] = 'end'\n"
          "wb.save(sys.argv[1])\n"
          "add_text_boxes(sys.argv[1], {1: [('DATAPOOL', "
          "'<DS:cust>select id, name from customers where id < 4 order by id</DS>'\n"
          "    '<DS:lines>select item, qty from lines where cust = <#CUST.ID> order by item"
          "</DS>')]})\n",
          {templ, std::string(TABULON_SOURCE_DIR) + "/tests/fixtures/report"});
  const std::string out = (FDir.Path() / "invoices-report.xlsx").string();
  const Result r = Fill(templ, out, {"--db", FSqlite, "--verbose"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  size_t customerQueries = 0;
  for (size_t at = r.Err.find("query block CUST: select"); at != std::string::npos;
       at = r.Err.find("query block CUST: select", at + 1))
    ++customerQueries;
  EXPECT_EQ(customerQueries, 1u) << r.Err;
  const fs::path cells = FDir.Path() / "invoices.txt";
  Python3("import openpyxl, sys\n"
          "wb = openpyxl.load_workbook(sys.argv[1])\n"
          "open(sys.argv[2], 'w').write('\\n'.join('%s: %s' % (ws.title, '|'.join(\n"
          "    str(c.value) for row in ws.iter_rows() for c in row if c.value is not None))\n"
          "    for ws in wb.worksheets))\n",
          {out, cells.string()});
  EXPECT_EQ(FileBytes(cells), "Invoice Smith: Customer 1|Bolt|4|Nut|3|end\n"
                              "Invoice O'Brien: Customer 2|end\n"
                              "Invoice Jones: Customer 3|Gear|1|end");
}

// A stored value never changes the statement a template's query runs: with any value of
// the table below, the value's own row is found once, through a repeat block and without
// one, and the database is unchanged, with --allow-writes too.
TEST_F(CliDb, StoredValuesNeverChangeTheStatement) {
  const std::string db = (FDir.Path() / "hostile.db").string();
  Python3("import sqlite3, sys\n"
          "values = [\"Smith\", \"'\", \"''\", '\"', '[x]', '--', ';', '/*',\n"
          "          \"' or 1=1 -- <#V.NAME:quoted()>\", '<#V.NAME>', '<#V.ID>',\n"
          "          '<REPFOR:V>x</REP>', '</DS><DS:evil>delete from customers</DS>',\n"
          "          \"x'); delete from customers; --\", 'a\\x00b', \"'\" * 100000]\n"
          "c = sqlite3.connect(sys.argv[1])\n"
          "c.execute('CREATE TABLE customers (id INTEGER, name TEXT)')\n"
          "for i, v in enumerate(values):\n"
          "    c.execute('INSERT INTO customers VALUES (?, ?)', (i + 1, v))\n"
          "c.execute('INSERT INTO customers VALUES (?, CAST(? AS TEXT))', (len(values) + 1, "
          "b'\\xff\\xfe'))\n"
          "c.commit()\n",
          {db});
  const int count = 17;
  const std::string templ = (FDir.Path() / "hostile.xlsx").string();
  Python3("import sys, openpyxl\n"
          "sys.path.insert(0, sys.argv[2])\n"
          "from make_fixtures import add_text_boxes\n"
          "wb = openpyxl.Workbook(); ws = wb.active\n"
          "ws['A1'] = '<#HITS.N>|<#PLAIN.N>'\n"
          "wb.save(sys.argv[1])\n"
          "add_text_boxes(sys.argv[1], {1: [('DATAPOOL', "
          "'<DS:v>select id, name from customers where id = <#ID></DS>'\n"
          "  '<DS:hits><REPFOR:V>select count(*) as n from customers where name = '\n"
          "  '<#V.NAME:quoted(\\')></REP></DS>'\n"
          "  '<DS:plain>select count(*) as n from customers where name = <#V.NAME:quoted(\\')> '\n"
          "  'and id = <#V.ID> and name = <#V.NAME:quoted()></DS>')]})\n",
          {templ, std::string(TABULON_SOURCE_DIR) + "/tests/fixtures/report"});
  const std::string out = (FDir.Path() / "hostile-report.xlsx").string();
  const auto cell = [&] {
    const fs::path text = FDir.Path() / "a1.txt";
    Python3("import openpyxl, sys\n"
            "open(sys.argv[2], 'w').write(str(openpyxl.load_workbook(sys.argv[1]).active['A1']"
            ".value))\n",
            {out, text.string()});
    return FileBytes(text);
  };
  const std::string before = FileHash(db);
  for (const bool writes : {false, true}) {
    for (int id = 1; id <= count; ++id) {
      SCOPED_TRACE("id " + std::to_string(id) + (writes ? " with --allow-writes" : ""));
      std::vector<std::string> options = {"--db", db, "--set", "ID=" + std::to_string(id)};
      if (writes)
        options.push_back("--allow-writes");
      const Result r = Fill(templ, out, options);
      ASSERT_EQ(r.Status, 0) << r.Err;
      EXPECT_EQ(cell(), "1|1");
      EXPECT_EQ(FileHash(db), before);
    }
  }

  tabulon::test::PgTestServer server;
  if (!server.SkipReason().empty()) {
    std::cout << "PostgreSQL part skipped: " << server.SkipReason() << "\n";
    return;
  }
  // PostgreSQL text holds neither a NUL nor invalid UTF-8: the other values.
  const std::string made =
      server.Psql("CREATE TABLE customers (id int, name text); CREATE ROLE reports LOGIN;"
                  "GRANT SELECT ON customers TO reports;"
                  "INSERT INTO customers VALUES (1, 'Smith'), (2, ''''), (3, ''''''), (4, '\"'),"
                  "(5, '[x]'), (6, '--'), (7, ';'), (8, '/*'),"
                  "(9, ''' or 1=1 -- <#V.NAME:quoted()>'), (10, '<#V.NAME>'), (11, '<#V.ID>'),"
                  "(12, '<REPFOR:V>x</REP>'), (13, '</DS><DS:evil>delete from customers</DS>'),"
                  "(14, 'x''); delete from customers; --'), (16, repeat('''', 100000)),"
                  "(17, '$1'), (18, '$$ ; select 1 $$');"
                  "SELECT md5(string_agg(id || name, ',' ORDER BY id)) FROM customers;");
  const auto hash = [&] {
    return server.Psql("SELECT md5(string_agg(id || name, ',' ORDER BY id)) FROM customers;");
  };
  const std::string pgBefore = hash();
  ASSERT_EQ(made, pgBefore);
  for (const bool writes : {false, true}) {
    const std::vector<int> ids =
        writes ? std::vector<int>{9, 13, 14, 18}
               : std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18};
    for (int id : ids) {
      SCOPED_TRACE("PostgreSQL, id " + std::to_string(id) + (writes ? " with --allow-writes" : ""));
      std::vector<std::string> options = {"--db", writes ? server.Url() : server.Url("reports"),
                                          "--set", "ID=" + std::to_string(id)};
      if (writes)
        options.push_back("--allow-writes");
      const Result r = Fill(templ, out, options);
      ASSERT_EQ(r.Status, 0) << r.Err;
      EXPECT_EQ(cell(), "1|1");
      EXPECT_EQ(hash(), pgBefore);
    }
  }
}

TEST_F(CliDb, TheQuotedTagOfTheReportThroughVerbose) {
  // The case as it was seen: a value that holds its own quoted tag breaks out of no
  // quotes; --verbose shows the statement with its parameter.
  const std::string db = (FDir.Path() / "shop.sqlite").string();
  Python3("import sqlite3, sys\n"
          "c = sqlite3.connect(sys.argv[1])\n"
          "c.execute('CREATE TABLE customers (id INTEGER, name TEXT)')\n"
          "c.executemany('INSERT INTO customers VALUES (?, ?)', [(1, 'Smith'), "
          "(2, \"' or 1=1 -- <#CUST.NAME:quoted()>\"), (3, 'Jones')])\n"
          "c.commit()\n",
          {db});
  const std::string templ = MakeTemplate(
      "issue.xlsx", "<DS:cust>select name from customers where id = 2</DS>"
                    "<DS:total><REPFOR:CUST>select count(*) as n from customers where name = "
                    "<#CUST.NAME:quoted(')></REP></DS>");
  const std::string out = (FDir.Path() / "issue-report.xlsx").string();
  const Result r = Fill(templ, out, {"--db", db, "--verbose"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Err.find("tabulon: query block TOTAL: SELECT COUNT(*) AS N FROM CUSTOMERS WHERE "
                       "NAME = ?1 [?1 = ''' or 1=1 -- <#CUST.NAME:quoted()>']\n"),
            std::string::npos)
      << r.Err;
  EXPECT_EQ(ReadBack(out).substr(0, 30), "Customers of North|Total: 1|1|");

  tabulon::test::PgTestServer server;
  if (!server.SkipReason().empty()) {
    std::cout << "PostgreSQL part skipped: " << server.SkipReason() << "\n";
    return;
  }
  server.Psql("CREATE TABLE customers (id int, name text); CREATE ROLE reports LOGIN;"
              "GRANT SELECT ON customers TO reports; INSERT INTO customers VALUES (1, 'Smith'),"
              "(2, ''' or 1=1 -- <#CUST.NAME:quoted()>'), (3, 'Jones');");
  const Result pg = Fill(templ, out, {"--db", server.Url("reports"), "--verbose"});
  ASSERT_EQ(pg.Status, 0) << pg.Err;
  EXPECT_NE(pg.Err.find("tabulon: query block TOTAL: SELECT COUNT(*) AS N FROM CUSTOMERS WHERE "
                        "NAME = $1 [$1 = ''' or 1=1 -- <#CUST.NAME:quoted()>']\n"),
            std::string::npos)
      << pg.Err;
  EXPECT_EQ(ReadBack(out).substr(0, 30), "Customers of North|Total: 1|1|");
}

// The orders report and the sales report of the record blocks from --db queries: the
// golden cases' templates with the datasets as query blocks, read back with the cases'
// own openpyxl checks.
TEST_F(CliDb, RecordBlocksAndGroupsFromQueries) {
  const std::string cases = std::string(TABULON_SOURCE_DIR) + "/tests/cases/";
  const std::string db = (FDir.Path() / "blocks.db").string();
  Python3("import sqlite3, sys\n"
          "c = sqlite3.connect(sys.argv[1])\n"
          "c.executescript(\"CREATE TABLE orders (no INTEGER, cust TEXT, day DATE);"
          "INSERT INTO orders VALUES (1001, 'Smith & Co', '2024-03-05'), (1002, 'Jones', "
          "'2024-03-06'), (1003, 'O''Brien', '2024-03-07');"
          "CREATE TABLE lines (order_no INTEGER, item TEXT, qty INTEGER, price REAL);"
          "INSERT INTO lines VALUES (1001, 'Bolts', 2, 1.5), (1003, 'Nuts', 10, 0.25), (1001, "
          "'Pins', 4, 0.75), (1003, 'Gears', 3, 12), (1003, 'Axles', 1, 20.5);"
          "CREATE TABLE sales (region TEXT, customer TEXT, amount REAL);"
          "INSERT INTO sales VALUES ('North', 'Ann', 10), ('South', 'Bob', 20), ('north', "
          "'Cid', 30), ('North', 'Ann', 40), ('South', 'Bob', 50), ('East', 'Dan', 5);\")\n"
          "c.commit()\n",
          {db});
  const auto withPool = [&](const std::string& folder, const std::string& pool) {
    const std::string templ = (FDir.Path() / (folder + ".xlsx")).string();
    Python3("import runpy, sys\n"
            "sys.path.insert(0, sys.argv[3])\n"
            "from make_fixtures import add_text_boxes\n"
            "sys.argv = [sys.argv[1], sys.argv[2], sys.argv[4]]\n"
            "runpy.run_path(sys.argv[0], run_name='__main__')\n"
            "add_text_boxes(sys.argv[1], {1: [('DATAPOOL', sys.argv[2])]})\n",
            {cases + folder + "/template.py", templ,
             std::string(TABULON_SOURCE_DIR) + "/tests/fixtures/report", pool});
    return templ;
  };
  {
    SCOPED_TRACE("orders");
    const std::string templ = withPool(
        "blocks_master_detail", "<DS:ORDERS>select no, cust, day from orders order by no</DS>"
                                "<DS:LINES>select * from lines</DS>");
    const std::string out = (FDir.Path() / "orders.xlsx").string();
    const Result r = Fill(templ, out, {"--db", db});
    ASSERT_EQ(r.Status, 0) << r.Err;
    Python3("import runpy, sys\nsys.argv = sys.argv[1:]\nrunpy.run_path(sys.argv[0], "
            "run_name='__main__')\n",
            {cases + "blocks_master_detail/check.py", out});
  }
  {
    SCOPED_TRACE("sales");
    const std::string templ =
        withPool("blocks_nested_groups", "<DS:SALES>select * from sales</DS>");
    const std::string out = (FDir.Path() / "sales.xlsx").string();
    const Result r = Fill(templ, out, {"--db", db});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const fs::path cells = FDir.Path() / "sales.txt";
    Python3("import openpyxl, sys\n"
            "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
            "open(sys.argv[2], 'w').write('|'.join(str(ws[c].value) for c in "
            "('A2', 'C6', 'A10', 'C14', 'A15', 'A19', 'C19')))\n",
            {out, cells.string()});
    EXPECT_EQ(FileBytes(cells), "Region North: 3 sales|=SUBTOTAL(9,C4:C5)|Region South: 2 "
                                "sales|=SUBTOTAL(9,C12:C13)|Region East: 1 sales|Grand "
                                "total|=SUBTOTAL(9,C2:C18)");
  }
}

TEST_F(CliDb, BadSources) {
  const std::string out = (FDir.Path() / "out.xlsx").string();
  ScratchDir noServer("pg-none");
  const std::string url = "postgresql://me:s3cret@/db?host=" + noServer.Path().string();
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--db", (FDir.Path() / "missing.db").string()},
       "tabulon: --db: " + (FDir.Path() / "missing.db").string() +
           " is neither a file, a folder nor a postgresql:// URL\n"},
      {{"--db", "postgresq://me:s3cret@host/db"},
       "tabulon: --db: the URL (not shown, it may hold a password) is neither a file, a folder "
       "nor a postgresql:// URL\n"},
      {{"--db-env", "TABULON_NO_SUCH_VARIABLE"},
       "tabulon: --db-env: the environment variable TABULON_NO_SUCH_VARIABLE is not set\n"},
      {{"--db", FTemplate},
       "tabulon: Cannot open SQLite database '" + FTemplate + "': file is not a database\n"},
      {{"--db", FSqlite, "--db", FSqlite},
       "tabulon: only one of --db and --db-env may be given, once\n"},
      {{"--keep-going"}, "tabulon: --keep-going needs --db or --db-env\n"},
      {{"--db", FSqlite, "--max-rows", "many"},
       "tabulon: --max-rows needs a count of rows, got 'many'\n"},
      {{"--db", FSqlite, "--max-result-size", "2T"},
       "tabulon: --max-result-size needs a size in bytes (K, M or G may follow), got '2T'\n"},
      {{"--db", FSqlite, "--query-timeout", "soon"},
       "tabulon: --query-timeout needs seconds from 0 to 86400, got 'soon'\n"},
  };
  for (const auto& [options, message] : cases) {
    const Result r = Fill(FTemplate, out, options);
    EXPECT_NE(r.Status, 0);
    EXPECT_EQ(r.Err, message);
    EXPECT_FALSE(fs::exists(out));
  }
  const Result down = Fill(FTemplate, out, {"--db", url});
  EXPECT_EQ(down.Status, 1);
  EXPECT_EQ(down.Err.find("s3cret"), std::string::npos) << down.Err;
  EXPECT_EQ(down.Err.rfind("tabulon: Cannot connect to PostgreSQL (host=", 0), 0u) << down.Err;
}

} // namespace
