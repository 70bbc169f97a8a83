// The data pool: block extraction, quoting, repeat blocks, field tags in the pool and the
// query step, on the embedded spreadsheet and a real SQLite database.
#include "template/data_pool.h"

#include <gtest/gtest.h>

#include "tabulon/automation/factory.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/data/sqlite_database.h"
#include "template/run_state.h"
#include "template/sheet_context.h"

namespace tabulon::tmpl {
namespace {

class DataPoolTest : public ::testing::Test {
protected:
  void SetUp() override {
    FCx.Excel = automation::CreateOleObject("Excel.Application");
    FCx.WorkBookTmpl = FCx.Excel->Workbooks()->Add();
    FCx.SheetTmpl = FCx.WorkBookTmpl->Worksheets()->Item(1);
    FCx.Steps = TKdSteps::All();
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
    while (ExtractOneDataSet(FCx, pool, name, text)) {
      out.push_back(name + "|" + text);
    }
    return out;
  }

  // An OnNeedSQL that runs each text on `db` and records it.
  void Answer(SqliteDatabase& db) {
    FQuery = std::make_unique<SqliteQuery>(db);
    FCx.OnNeedSQL = [this, &db](const std::string& sql, Dataset*& result, bool forExec) {
      FCalls.push_back((forExec ? "exec " : "query ") + sql);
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
  };
  for (const auto& [pool, expected] : cases) {
    std::string p = pool;
    ParseQuotesInPool(p, start, end, "O'Brien");
    EXPECT_EQ(p, expected) << pool;
  }
  // A value that holds a quoted tag of its own field is quoted once, not without end.
  std::string p = "x=<#CUST.NAME:quoted(')>";
  ParseQuotesInPool(p, start, end, "<#CUST.NAME:quoted(')>");
  EXPECT_EQ(p, "x='<#CUST.NAME:quoted('')>'");
}

TEST_F(DataPoolTest, RepeatBlocksAndFieldTagsInThePool) {
  MemoryDataset cust;
  cust.AddField("ID", ftInteger);
  cust.AddField("NAME", ftString, 20);
  cust.Open();
  cust.AppendRecord({1, "Smith"});
  cust.AppendRecord({2, "O'Brien"});
  cust.Last();

  std::string pool = "<EXEC><REPFOR:CUST>insert into t values (<#CUST.ID>, "
                     "<#CUST.NAME:quoted(')>); </REP></EXEC> first <#cust.NAME> "
                     "<REPFOR:CUST>again</REP>";
  ParseDsRepsInPool(FCx, &cust, "CUST", pool);
  EXPECT_EQ(pool, "<EXEC>INSERT INTO T VALUES (1, 'Smith'); INSERT INTO T VALUES (2, "
                  "'O''Brien'); </EXEC> first <#cust.NAME> <REPFOR:CUST>again</REP>");
  EXPECT_EQ(cust.RecNo(), 2); // put back where the host left it

  ParseDSInPool(FCx, pool, &cust, "<#CUST.", ">");
  EXPECT_NE(pool.find("first O'Brien "), std::string::npos) << pool; // the current record

  // None, a closed dataset and an empty one.
  const std::string before = "<REPFOR:CUST>x <#CUST.ID></REP> <#CUST.ID>";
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
  ProcessPoolQueries(FCx, FRun);
  const std::vector<std::string> calls = {
      "exec create temp table t (id int, name varchar(50))",
      "query select id, name from customers where region = 'North' order by id",
      "exec INSERT INTO T VALUES (1, 'Smith'); INSERT INTO T VALUES (2, 'O''Brien');",
      "query select count(*) as n from t",
      "macro FormatReport",
  };
  EXPECT_EQ(FCalls, calls);
  EXPECT_EQ(Cell(1, 1), "Total: 2");
  EXPECT_EQ(Cell(2, 1), "Smith");
  EXPECT_EQ(FRun.Temp_pool, pool); // the run's pool text is not consumed
}

TEST_F(DataPoolTest, HandlerAnswersThatLeaveTagsAlone) {
  auto db = SqliteDatabase::InMemory();
  Answer(*db);
  FCx.SheetTmpl->Cells()->Item(1, 1)->SetValue(Variant("<#E.N> <#NIL.N>"));
  FRun.Temp_pool = "<DS:E>select 1 as n where 0</DS><DS:F>select '<#E.N>' as n</DS>"
                   "<EXEC>select 1</EXEC><DS:G>select 'x'";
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
  EXPECT_EQ(FCalls, calls);
  EXPECT_EQ(Cell(1, 1), " <#NIL.N>");

  // Without a handler every block is consumed, and macros still run.
  FCalls.clear();
  FCx.OnNeedSQL = nullptr;
  FCx.RunMacro = true;
  FRun.Temp_pool = "<DS:A>select 1</DS><RUNMACRO:FormatReport><EXEC>x</EXEC>";
  ProcessPoolQueries(FCx, FRun);
  EXPECT_EQ(FCalls, std::vector<std::string>{"macro FormatReport"});
}

TEST_F(DataPoolTest, ABlockNamingADatasetTwice) {
  // The first result fills the tags it finds; the second finds only what is left.
  auto db = SqliteDatabase::InMemory();
  Answer(*db);
  FCx.SheetTmpl->Cells()->Item(1, 1)->SetValue(Variant("<#A.N>"));
  FRun.Temp_pool = "<DS:A>select 1 as n</DS><DS:b>select <#A.N> + 1 as n</DS>"
                   "<DS:a>select 3 as n</DS><DS:c>select <#A.N> as n</DS>";
  ProcessPoolQueries(FCx, FRun);
  const std::vector<std::string> calls = {"query select 1 as n", "query select 1 + 1 as n",
                                          "query select 3 as n", "query select 1 as n"};
  EXPECT_EQ(FCalls, calls);
  EXPECT_EQ(Cell(1, 1), "1");
}

TEST_F(DataPoolTest, HandlerErrorsPassUnchanged) {
  FCx.OnNeedSQL = [](const std::string&, Dataset*&, bool) { throw DataError("no such table"); };
  FRun.Temp_pool = "<DS:A>select * from nowhere</DS>";
  try {
    ProcessPoolQueries(FCx, FRun);
    ADD_FAILURE() << "no error";
  } catch (const DataError& e) {
    EXPECT_STREQ(e.what(), "no such table");
  }
}

} // namespace
} // namespace tabulon::tmpl
