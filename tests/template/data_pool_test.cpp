// The data pool: block extraction, quoting, repeat blocks, field tags in the pool and the
// query step, on the embedded spreadsheet and a real SQLite database.
#include "template/data_pool.h"

#include <gtest/gtest.h>

#include "tabulon/automation/factory.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/data/sqlite_database.h"
#include "tabulon/util/strings.h"
#include "template/run_state.h"
#include "template/sheet_context.h"

namespace tabulon::tmpl {
namespace {

// FCx is the context the pool functions work on, with a live workbook behind it, and FRun carries
// the pool text. Handlers and the macro write to the one list FCalls, so a test can check the
// order of queries, executions and macros against each other.
class DataPoolTest : public ::testing::Test {
protected:
  void SetUp() override {
    FCx.Excel = automation::CreateOleObject("Excel.Application");
    FCx.WorkBookTmpl = FCx.Excel->Workbooks()->Add();
    FCx.SheetTmpl = FCx.WorkBookTmpl->Worksheets()->Item(1);
    FCx.Steps = TKdSteps::All();
    // The macro only logs its run, which shows when it ran between the statements.
    FCx.Excel->RegisterMacro("FormatReport", [this](const std::vector<Variant>&) {
      FCalls.push_back("macro FormatReport");
      return Variant();
    });
  }
  void TearDown() override { FCx.Excel->Quit(); }

  // Takes every block off `pool`; each as "NAME|TEXT", then "end" or "stopped".
  std::vector<std::string> Blocks(std::string pool) {
    std::vector<std::string> out;
    std::string name, text;
    // Extraction takes each block off the pool it is given, so the loop works on its own copy and
    // ends when no complete block is left.
    while (ExtractOneDataSet(FCx, pool, name, text)) {
      out.push_back(name + "|" + text);
    }
    return out;
  }

  // An OnNeedSQL that runs each text on `db` and records it.
  void Answer(SqliteDatabase& db) {
    // One query object serves all answers: opening the next statement replaces the records of the
    // one before, so a result handed out holds only until the next query. The fixture keeps
    // ownership of it.
    FQuery = std::make_unique<SqliteQuery>(db);
    FCx.OnNeedSQL = [this, &db](const std::string& sql, Dataset*& result, bool forExec) {
      FCalls.push_back((forExec ? "exec " : "query ") + sql);
      // A statement run for its effect leaves result untouched, as it has no records to give.
      if (forExec) {
        db.ExecSQL(sql);
        return;
      }
      FQuery->Close();
      FQuery->SetSQL(sql);
      FQuery->Open();
      result = FQuery.get();
    };
  }

  std::string Cell(int row, int col) { return FCx.SheetTmpl->Cells()->Item(row, col)->Text(); }

  TSheetContext FCx;
  TRunState FRun;
  std::vector<std::string> FCalls;
  std::unique_ptr<SqliteQuery> FQuery;
};

TEST_F(DataPoolTest, BlocksAreTakenInOrderOfTheirOpeningKeywords) {
  struct Case {
    const char* pool;
    bool runMacro;
    std::vector<std::string> blocks;
  };
  // Names come out upper-cased with their spaces kept, texts trimmed and in their own case. An
  // unclosed block runs to the next closing tag, even over another opening, and without one
  // extraction stops. A macro tag yields a block with empty name and text when macros are on, and
  // none when they are off. The long s takes two bytes but its capital S one, so offsets found in
  // upper-cased text would be wrong in the original.
  const std::vector<Case> cases = {
      {"junk <DS:cust> select 1 </DS> more <exec>delete x</Exec><Ds:Two >q2</ds>",
       false,
       {"CUST|select 1", "|delete x", "TWO |q2"}},
      {"<EXEC named>x</EXEC><DS:   >y</DS>", false, {" NAMED|x", "   |y"}},
      {"<RUNMACRO:FormatReport><DS:A>a</DS>", true, {"|", "A|a"}},
      {"<RUNMACRO:FormatReport><DS:A>a</DS>", false, {"A|a"}},
      {"<DS:A>a</DS><DS:B>never closed <DS:C>c</DS>", false, {"A|a", "B|never closed <DS:C>c"}},
      {"<DS:A>a</DS><DS:B>no closing", false, {"A|a"}},
      {"<DS:A no bracket", false, {}},
      {"<DS:ü>ä</DS>", false, {"Ü|ä"}},
      {"<dſ:x>long s upper-cases to S</Dſ>", false, {"X|long s upper-cases to S"}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    FCx.RunMacro = c.runMacro;
    EXPECT_EQ(Blocks(c.pool), c.blocks) << c.pool;
  }
}

TEST_F(DataPoolTest, QuotedTagsOfOneField) {
  // The two strings enclose the quote characters of the tag. One character is used on both sides
  // and doubled inside the value; two are the opening and the closing one, so [] leaves the
  // apostrophe of O'Brien alone. Spaces around them are dropped, and nothing or three letters fall
  // back to the apostrophe.
  const std::string start = "<#CUST.NAME:quoted(", end = ")>";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"v = <#CUST.NAME:quoted(')>", "v = 'O''Brien'"},
      {"v = <#cust.name:QUOTED([])>", "v = [O'Brien]"},
      {"v = <#CUST.NAME:quoted()>", "v = 'O''Brien'"},
      {"v = <#CUST.NAME:quoted( \" )>", "v = \"O'Brien\""},
      {"v = <#CUST.NAME:quoted('')>", "v = 'O''''Brien'"},
      {"v = <#CUST.NAME:quoted(abc)>", "v = 'O''Brien'"},
      {"<#CUST.NAME:quoted(')>,<#CUST.NAME:quoted([])>", "'O''Brien',[O'Brien]"},
      {"no tag", "no tag"},
      // ı is two bytes and upper-cases to the one byte I: offsets stay right.
      {"ıı <#cust.name:quoted(')> ı <#CUST.NAME:quoted([])>", "ıı 'O''Brien' ı [O'Brien]"},
  };
  for (const auto& [pool, expected] : cases) {
    std::string p = pool;
    ParseQuotesInPool(p, start, end, "O'Brien");
    EXPECT_EQ(p, expected) << pool;
  }
  // A value that holds a quoted tag of its own field is quoted once, not without end.
  std::string p = "x=<#CUST.NAME:quoted(')>";
  ParseQuotesInPool(p, start, end, "<#CUST.NAME:quoted(')>");
  // The apostrophe within the inserted tag is doubled like that of any other value, which is why
  // quoted(') now reads quoted('').
  EXPECT_EQ(p, "x='<#CUST.NAME:quoted('')>'");
}

TEST_F(DataPoolTest, RepeatBlocksAndFieldTagsInThePool) {
  MemoryDataset cust;
  cust.AddField("ID", ftInteger);
  cust.AddField("NAME", ftString, 20);
  cust.Open();
  cust.AppendRecord({1, "Smith"});
  cust.AppendRecord({2, "O'Brien"});
  // The cursor is left on record 2 so that the checks below can tell a restored position from a
  // reset to the first record.
  cust.Last();

  std::string pool = "<EXEC><REPFOR:CUST>insert into t values (<#CUST.ID>, "
                     "<#CUST.NAME:quoted(')>); </REP></EXEC> first <#cust.NAME> "
                     "<REPFOR:CUST>again</REP>";
  // One call expands the first repeat block only, so the second stays in the pool. The repeated
  // template text is upper-cased while the values keep their case, and the tag outside the block
  // waits for ParseDSInPool.
  ParseDsRepsInPool(FCx, &cust, "CUST", pool);
  EXPECT_EQ(pool, "<EXEC>INSERT INTO T VALUES (1, 'Smith'); INSERT INTO T VALUES (2, "
                  "'O''Brien'); </EXEC> first <#cust.NAME> <REPFOR:CUST>again</REP>");
  EXPECT_EQ(cust.RecNo(), 2); // put back where the host left it

  ParseDSInPool(FCx, pool, &cust, "<#CUST.", ">");
  EXPECT_NE(pool.find("first O'Brien "), std::string::npos) << pool; // the current record

  // None, a closed dataset and an empty one.
  const std::string before = "<REPFOR:CUST>x <#CUST.ID></REP> <#CUST.ID>";
  // The same string goes through all the calls: no dataset and a closed one must leave it as it
  // was, and only the open, empty dataset repeats the block zero times.
  std::string p = before;
  ParseDsRepsInPool(FCx, nullptr, "CUST", p);
  ParseDSInPool(FCx, p, nullptr, "<#CUST.", ">");
  EXPECT_EQ(p, before);
  MemoryDataset closed;
  closed.AddField("ID", ftInteger);
  ParseDsRepsInPool(FCx, &closed, "CUST", p);
  EXPECT_EQ(p, before);
  closed.Open();
  ParseDsRepsInPool(FCx, &closed, "CUST", p);
  ParseDSInPool(FCx, p, &closed, "<#CUST.", ">");
  EXPECT_EQ(p, " <#CUST.ID>"); // the block goes, the tag stays
}

TEST_F(DataPoolTest, TheWorkedExampleOnSqlite) {
  auto db = SqliteDatabase::InMemory();
  db->ExecSQL("CREATE TABLE customers (id INTEGER, name TEXT, region TEXT);"
              "INSERT INTO customers VALUES (1, 'Smith', 'North'), (2, 'O''Brien', 'North'),"
              "(3, 'Jones', 'South');");
  // From here statements really run on the database, so each later block depends on the effects of
  // the earlier ones: the table must exist before the inserts, and the inserts must be done before
  // the count.
  Answer(*db);
  FCx.RunMacro = true;
  FCx.SheetTmpl->Cells()->Item(1, 1)->SetValue(Variant("Total: <#TOTAL.N>"));
  FCx.SheetTmpl->Cells()->Item(2, 1)->SetValue(Variant("<#CUST.NAME>"));
  // The custom tag <#REGION> was replaced by the driver before this step.
  FRun.Temp_pool =
      "<EXEC>create temp table t (id int, name varchar(50))</EXEC>\n"
      "<DS:cust>select id, name from customers where region = 'North' order by id</DS>\n"
      "<EXEC><REPFOR:CUST>insert into t values (<#CUST.ID>, <#CUST.NAME:quoted(')>); "
      "</REP></EXEC>\n"
      "<DS:total>select count(*) as n from t</DS>\n"
      "<RUNMACRO:FormatReport>";
  const std::string pool = FRun.Temp_pool;
  // The result of cust fills the repeat block in the EXEC after it, once for each of the two
  // northern customers. Then total counts what was inserted.
  ProcessPoolQueries(FCx, FRun);
  // The insert is upper-cased by the repeat step, yet finds the table t because SQLite ignores
  // case in table names. The space after the last semicolon is trimmed.
  const std::vector<std::string> calls = {
      "exec create temp table t (id int, name varchar(50))",
      "query select id, name from customers where region = 'North' order by id",
      "exec INSERT INTO T VALUES (1, 'Smith'); INSERT INTO T VALUES (2, 'O''Brien');",
      "query select count(*) as n from t",
      "macro FormatReport",
  };
  EXPECT_EQ(FCalls, calls);
  EXPECT_EQ(Cell(1, 1), "Total: 2");
  // A tag outside a repeat block takes one record, here the first by id.
  EXPECT_EQ(Cell(2, 1), "Smith");
  EXPECT_EQ(FRun.Temp_pool, pool); // the run's pool text is not consumed
}

TEST_F(DataPoolTest, HandlerAnswersThatLeaveTagsAlone) {
  auto db = SqliteDatabase::InMemory();
  Answer(*db);
  FCx.SheetTmpl->Cells()->Item(1, 1)->SetValue(Variant("<#E.N> <#NIL.N>"));
  FRun.Temp_pool = "<DS:E>select 1 as n where 0</DS><DS:F>select '<#E.N>' as n</DS>"
                   "<EXEC>select 1</EXEC><DS:G>select 'x'";
  // The handler is copied before the member is replaced; a wrapper calling FCx.OnNeedSQL itself
  // would call itself without end.
  auto handler = FCx.OnNeedSQL;
  FCx.OnNeedSQL = [&](const std::string& sql, Dataset*& result, bool forExec) {
    handler(sql, result, forExec);
    if (sql.find("NIL") != std::string::npos) {
      result = nullptr;
    }
  };
  ProcessPoolQueries(FCx, FRun);
  // E has no records: its tags stay in the pool, on the sheet they show the null of no
  // current record; NIL answers no dataset and keeps its tags; G is never closed.
  const std::vector<std::string> calls = {"query select 1 as n where 0",
                                          "query select '<#E.N>' as n", "exec select 1"};
  // As E has no record, the statement of F still holds the tag E.N literally when it reaches the
  // handler.
  EXPECT_EQ(FCalls, calls);
  EXPECT_EQ(Cell(1, 1), " <#NIL.N>");

  // Without a handler every block is consumed, and macros still run.
  FCalls.clear();
  FCx.OnNeedSQL = nullptr;
  FCx.RunMacro = true;
  FRun.Temp_pool = "<DS:A>select 1</DS><RUNMACRO:FormatReport><EXEC>x</EXEC>";
  ProcessPoolQueries(FCx, FRun);
  // Neither the query nor the EXEC leaves an entry, only the macro between them.
  EXPECT_EQ(FCalls, std::vector<std::string>{"macro FormatReport"});
}

TEST_F(DataPoolTest, ABlockNamingADatasetTwice) {
  // The first result fills the tags it finds; the second finds only what is left.
  auto db = SqliteDatabase::InMemory();
  Answer(*db);
  FCx.SheetTmpl->Cells()->Item(1, 1)->SetValue(Variant("<#A.N>"));
  FRun.Temp_pool = "<DS:A>select 1 as n</DS><DS:b>select <#A.N> + 1 as n</DS>"
                   "<DS:a>select 3 as n</DS><DS:c>select <#A.N> as n</DS>";
  // The first result puts 1 into the sheet and into every A.N tag still in the pool, including the
  // one in the last block. By the time 3 arrives no such tag is left, so the last query and the
  // cell both keep 1.
  ProcessPoolQueries(FCx, FRun);
  const std::vector<std::string> calls = {"query select 1 as n", "query select 1 + 1 as n",
                                          "query select 3 as n", "query select 1 as n"};
  EXPECT_EQ(FCalls, calls);
  EXPECT_EQ(Cell(1, 1), "1");
}

// A pool filled by the dataset-list step from a one-record CUST, as the driver fills it.
TPoolText FilledPool(TSheetContext& cx, Dataset& cust, const std::string& text) {
  TPoolText pool(text);
  // Repeat blocks are expanded first so that their tags take values record by record; the tags
  // outside them then take the current record.
  ParseDsRepsInPool(cx, &cust, "CUST", pool);
  ParseDSInPool(cx, pool, &cust, "<#CUST.", ">");
  return pool;
}

TEST_F(DataPoolTest, ValuesPutInAreNeverSearchedAgain) {
  // Whatever a stored value holds (tags, blocks, keywords), each block's statement is
  // the template's text with the value in its one place: as a quoted literal for a
  // text-only handler, as a parameter for a handler of statements.
  const std::string pool = "<DS:hits><REPFOR:CUST>select count(*) as n from c where name = "
                           "<#CUST.NAME:quoted(')></REP></DS><DS:two>select "
                           "<#CUST.NAME:quoted(')>, <#CUST.ID></DS>";
  // Searched again, these values would add a query, an execution or a macro run, or have their own
  // tags filled, and each of those would show up in the lists compared below.
  const std::vector<std::string> values = {
      "' or 1=1 -- <#CUST.NAME:quoted()>",
      "<#CUST.NAME:quoted(')><#CUST.ID>",
      "<REPFOR:CUST>x</REP>",
      "</DS><DS:evil>delete from c</DS><EXEC>drop table c</EXEC>",
      "<RUNMACRO:FormatReport>",
  };
  FCx.RunMacro = true;
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    MemoryDataset cust;
    cust.AddField("ID", ftInteger);
    cust.AddField("NAME", ftString, 200);
    cust.Open();
    cust.AppendRecord({7, value});
    // The expected literal is built from the raw value by doubling its apostrophes, with nothing
    // else in it changed.
    const std::string literal = "'" + WideStringReplace(value, "'", "''") + "'";

    FRun.Pool = FilledPool(FCx, cust, pool);
    FRun.Temp_pool = FRun.Pool.Text();
    FCalls.clear();
    // The handler of the last round refers to a statements list that no longer exists, and it
    // would be called in place of the text handler set next.
    FCx.OnNeedSQLParams = nullptr;
    FCx.OnNeedSQL = [this](const std::string& sql, Dataset*&, bool) { FCalls.push_back(sql); };
    ProcessPoolQueries(FCx, FRun);
    // Exactly two calls are expected. The first is upper-cased because it comes from a repeat
    // block, but the value in it is not; the ID has no quoted form and goes in as a bare 7.
    EXPECT_EQ(FCalls,
              (std::vector<std::string>{"SELECT COUNT(*) AS N FROM C WHERE NAME = " + literal,
                                        "select " + literal + ", 7"}));

    FCalls.clear();
    FRun.Pool = FilledPool(FCx, cust, pool);
    FRun.Temp_pool = FRun.Pool.Text();
    std::vector<SqlStatement> statements;
    // OnNeedSQL is still set from the first half, so the empty FCalls at the end also shows that
    // the handler of statements takes precedence over it.
    FCx.OnNeedSQLParams = [&](const SqlStatement& sql, Dataset*&, bool) {
      statements.push_back(sql);
    };
    ProcessPoolQueries(FCx, FRun);
    // The checks below index both statements, so the test has to stop here if one is missing.
    ASSERT_EQ(statements.size(), 2u);
    EXPECT_EQ(statements[0].Text('?'), "SELECT COUNT(*) AS N FROM C WHERE NAME = ?1");
    EXPECT_EQ(statements[1].Text('$'), "select $1, 7");
    const SqlParameter text{SqlParameter::Kind::Text, value};
    // A parameter carries the value as stored, without added quotes or doubled apostrophes.
    // Numbering starts at 1 again in each statement.
    EXPECT_EQ(statements[0].Params, std::vector<SqlParameter>{text});
    EXPECT_EQ(statements[1].Params, std::vector<SqlParameter>{text});
    EXPECT_EQ(FCalls, std::vector<std::string>{}); // no macro ran either
  }

  // A custom value is not searched by the later steps either.
  MemoryDataset cust;
  cust.AddField("ID", ftInteger);
  cust.Open();
  cust.AppendRecord({7});
  TPoolText p("<#NAME> <#CUST.ID>");
  ParseCustomTagsInPool(p, FCx.Marks, StringList{"NAME=<#CUST.ID>"});
  ParseDSInPool(FCx, p, &cust, "<#CUST.", ">");
  // Had the custom value been searched too, the text would be "7 7".
  EXPECT_EQ(p.Text(), "<#CUST.ID> 7");
}

TEST_F(DataPoolTest, QuotedValuesAreParametersWhereALiteralMayStand) {
  MemoryDataset d;
  d.AddField("V", ftString, 20);
  d.AddField("I", ftInteger);
  d.AddField("R", ftFloat);
  d.AddField("D", ftDate);
  d.AddField("T", ftDateTime);
  d.AddField("N", ftInteger);
  d.AddField("S", ftString, 20);
  d.AddField("B", ftBoolean);
  d.Open();
  // D is at midnight and T at 14:30, and the two nulls are in an integer and a text field, because
  // each of these pairs is turned into parameters differently.
  d.AppendRecord({"a'b", 7, 2.5, EncodeDateTime({2024, 3, 5}), EncodeDateTime({2024, 3, 5, 14, 30}),
                  Variant::MakeNull(), Variant::MakeNull(), true});
  const std::string lit = "'a''b'";
  // A tag becomes a parameter only where its apostrophe literal would stand alone in a statement
  // that takes parameters. Literals left in place don't use up a number: after the create table,
  // the select still starts at ?1. Doubled quotes, double quotes and brackets make something other
  // than a plain literal, so they stay as text too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"select 1 where a = <#D.V:quoted(')>", "select 1 where a = ?1"},
      {"select 1 where a = <#D.V:quoted()> or b = <#D.V:quoted(x y)>",
       "select 1 where a = ?1 or b = ?2"},
      {"SELECT 1 WHERE a LIKE <#D.V:quoted(')> || '%'", "SELECT 1 WHERE a LIKE ?1 || '%'"},
      {"with x as (select <#D.V:quoted(')> as v) select * from x",
       "with x as (select ?1 as v) select * from x"},
      {"insert into t values (<#D.V:quoted(')>); update t set a = <#D.V:quoted(')>",
       "insert into t values (?1); update t set a = ?2"},
      // Inside a literal, a quoted name, a comment, or a statement that takes no
      // parameters, the quoted literal stays.
      {"select 1 where a like '%<#D.V:quoted(')>%'", "select 1 where a like '%" + lit + "%'"},
      {"select <#D.V:quoted(\")> from t", "select \"a'b\" from t"},
      {"select [<#D.V:quoted(')>] from t", "select [" + lit + "] from t"},
      {"select <#D.V:quoted([])> from t", "select [a'b] from t"},
      {"select <#D.V:quoted('')>", "select 'a''''b'"},
      {"select 1 -- <#D.V:quoted(')>\n, <#D.V:quoted(')>", "select 1 -- " + lit + "\n, ?1"},
      {"select /* <#D.V:quoted(')> */ 1", "select /* " + lit + " */ 1"},
      {"select $q$ <#D.V:quoted(')> $q$", "select $q$ " + lit + " $q$"},
      {"create table t (a text default <#D.V:quoted(')>); select <#D.V:quoted(')>",
       "create table t (a text default " + lit + "); select ?1"},
      {"select E'\\' <#D.V:quoted(')>'", "select E'\\' " + lit + "'"},
  };
  for (const auto& [text, expected] : cases) {
    TPoolText pool(text);
    ParseDSInPool(FCx, pool, &d, "<#D.", ">");
    const TPoolStatement statement = BuildStatement(pool);
    EXPECT_EQ(statement.Bound.Text('?'), expected) << text;
    // Whatever was bound, the plain text is kept whole beside it, for handlers that take only
    // text.
    EXPECT_EQ(statement.Text, pool.Text()) << text;
  }
  // Each value typed by its field.
  TPoolText pool("select <#D.I:quoted(')>, <#D.R:quoted(')>, <#D.D:quoted(')>, "
                 "<#D.T:quoted(')>, <#D.N:quoted(')>, <#D.S:quoted(')>, <#D.B:quoted(')>");
  ParseDSInPool(FCx, pool, &d, "<#D.", ">");
  const TPoolStatement statement = BuildStatement(pool);
  using K = SqlParameter::Kind;
  // A date at midnight is given without a time, a later one with it. A null integer is a null
  // parameter, a null text an empty text, and true is the number 1.
  const std::vector<SqlParameter> params = {
      {K::Number, "7"},        {K::Number, "2.5"},
      {K::Date, "2024-03-05"}, {K::Date, "2024-03-05 14:30:00"},
      {K::Null, ""},           {K::Text, ""},
      {K::Number, "1"}};
  EXPECT_EQ(statement.Bound.Params, params);
  EXPECT_EQ(statement.Bound.Shown('$'),
            "select $1, $2, $3, $4, $5, $6, $7 [$1 = 7, $2 = 2.5, $3 = date '2024-03-05', $4 = "
            "date '2024-03-05 14:30:00', $5 = null, $6 = '', $7 = 1]");
  // The text form puts every value in quotes, and both dates look alike in it: the time 14:30
  // appears only in the parameter.
  EXPECT_EQ(statement.Text,
            "select '7', '2.5', '\"Mar 5 2024\"', '\"Mar 5 2024\"', 'Null', '', '1'");
}

TEST_F(DataPoolTest, HandlerErrorsPassUnchanged) {
  FCx.OnNeedSQL = [](const std::string&, Dataset*&, bool) { throw DataError("no such table"); };
  FRun.Temp_pool = "<DS:A>select * from nowhere</DS>";
  try {
    ProcessPoolQueries(FCx, FRun);
    // Reached only if nothing was thrown; without it a swallowed error would let the test pass.
    ADD_FAILURE() << "no error";
  } catch (const DataError& e) {
    // Comparing the exact message shows that nothing is added to it on the way, and catching
    // DataError that its type is kept.
    EXPECT_STREQ(e.what(), "no such table");
  }
}

} // namespace
} // namespace tabulon::tmpl
