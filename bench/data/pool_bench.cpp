// A report whose pool holds 10 queries over a 1,000,000-row SQLite table: one feeds a
// table of 100,000 rows, nine feed a set of field tags each. The same template filled
// from MemoryDatasets holding the same results is the yardstick: the figure is the
// ratio of the two whole fills (open, parse, save).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "tabulon/automation/constants.h"
#include "tabulon/automation/factory.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/data/sqlite_database.h"
#include "tabulon/report/tabulon.h"

namespace tabulon {
namespace {

namespace am = automation;
namespace fs = std::filesystem;

// Fills one template from two kinds of source in each pass, SQLite queries asked for through a
// callback and datasets already in memory, and reports the mean times and their ratio. Query and
// SetName define the ten results by index, which keeps the pool text, the cell tags and the memory
// copies in step: index 0 is the long table, 1 to kSets are one-record totals. Database and
// Template create their files once in a shared folder. Both must exist before the first Fill,
// whose clock would otherwise include making the template.
constexpr int kSets = 9;

// The benchmark's files (a database of some 50 MB among them), removed at exit.
struct BenchFolder {
  fs::path Path = fs::temp_directory_path() / ("tabulon-pool-bench-" + std::to_string(::getpid()));
  BenchFolder() {
    fs::create_directories(Path);
    // Replaces the permissions, leaving access to the owner alone.
    fs::permissions(Path, fs::perms::owner_all);
  }
  ~BenchFolder() {
    std::error_code ec;
    fs::remove_all(Path, ec);
  }
};

fs::path Folder() {
  static const BenchFolder folder;
  return folder.Path;
}

std::string Database() {
  const std::string file = (Folder() / "big.db").string();
  if (fs::exists(file))
    return file;
  // Building in memory and writing the finished database out once avoids a million rows of
  // journaled inserts on disk. The index holds category, price and name, all that the total
  // queries read, so SQLite can answer them without visiting the table.
  auto db = SqliteDatabase::InMemory();
  db->ExecSQL("CREATE TABLE big (id INTEGER PRIMARY KEY, name TEXT, category TEXT, qty INTEGER, "
              "price REAL, day DATE, paid BOOLEAN);"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
              "INSERT INTO big SELECT i, 'item ' || i, 'cat' || (i % 10), i % 97, i * 0.25, "
              "'2024-03-05', i % 2 FROM n;"
              "CREATE INDEX big_category ON big (category, price, name);");
  db->ExecSQL("VACUUM INTO '" + file + "'");
  return file;
}

std::string Query(int set) {
  if (set == 0)
    return "SELECT id AS NO, name AS NAME, category AS CATEGORY, qty AS QTY, price AS PRICE, "
           "day AS DAY, paid AS PAID FROM big WHERE id <= 100000 ORDER BY id";
  // Each category holds every tenth row, so set 3 condenses the 100,000 rows of 'cat3' into one
  // record with N = 100000.
  return "SELECT count(*) AS N, sum(price) AS TOTAL, max(name) AS LAST FROM big "
         "WHERE category = 'cat" +
         std::to_string(set) + "'";
}

// Gives ITEMS for 0 and S1 to S9 for the rest. The template's tags and the memory datasets both
// rely on these names.
std::string SetName(int set) {
  return set == 0 ? "ITEMS" : "S" + std::to_string(set);
}

std::string Template() {
  const std::string path = (Folder() / "pool.xlsx").string();
  if (fs::exists(path))
    return path;
  am::ApplicationPtr app = am::CreateOleObject("Excel.Application");
  am::WorkbookPtr book = app->Workbooks()->Add();
  am::WorksheetPtr s = book->Worksheets()->Item(1);
  auto put = [&](int row, int col, const std::string& text) {
    s->Cells()->Item(row, col)->SetFormula(Variant(text));
  };
  // Set k takes row k. The table block starts at row 11, so with kSets above 10 these rows would
  // be overwritten.
  for (int k = 1; k <= kSets; ++k) {
    const std::string n = SetName(k);
    put(k, 1, n);
    put(k, 2, "<#" + n + ".N>");
    put(k, 3, "<#" + n + ".TOTAL>");
    put(k, 4, "last: <#" + n + ".LAST>");
  }
  put(11, 1, "<#table:ITEMS>");
  const char* fields[] = {"NO", "NAME", "CATEGORY", "QTY", "PRICE", "DAY", "PAID"};
  for (int c = 0; c < 7; ++c)
    put(12, c + 1, fields[c]);
  put(13, 1, "end");
  std::string pool;
  // Starts at 0, unlike the loop over the tags, because the table's own query belongs in the pool
  // too. An entry reads <DS:S1>, the query, then </DS>.
  for (int k = 0; k <= kSets; ++k)
    pool += "<DS:" + SetName(k) + ">" + Query(k) + "</DS>\n";
  am::ShapePtr box = s->Shapes()->AddTextbox(1, 400, 10, 200, 100);
  box->SetName("DATAPOOL");
  box->Characters()->SetText(pool);
  book->SaveAs(path, am::xlOpenXMLWorkbook);
  book->Close(false);
  app->Quit();
  return path;
}

// Returns the seconds for a whole fill, with Reset included. The caller must have connected its
// data source to t beforehand.
double Fill(TTabulon& t, const std::string& out) {
  const auto start = std::chrono::steady_clock::now();
  t.SetKeepServiceExcelInstanceInMemory(false);
  t.SetTemporaryPath(Folder().string() + "/");
  t.SetFilename(Template());
  t.Parse();
  t.SaveDoc(out);
  t.Reset();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same ten results, fetched once and copied into memory datasets.
std::vector<std::unique_ptr<MemoryDataset>> MemoryCopies() {
  // The connection and queries end with this function; the returned datasets hold their own
  // records and no longer need the database.
  SqliteDatabase db(Database(), {.ReadOnly = true});
  std::vector<std::unique_ptr<MemoryDataset>> sets;
  for (int k = 0; k <= kSets; ++k) {
    SqliteQuery q(db);
    q.SetSQL(Query(k));
    q.Open();
    auto m = std::make_unique<MemoryDataset>();
    // The field layout is copied from the open query before the dataset is opened and filled, so
    // values can be appended by position.
    for (int f = 0; f < q.FieldCount(); ++f)
      m->AddField(q.Fields(f).FieldName(), q.Fields(f).DataType(), q.Fields(f).Size());
    m->Open();
    for (q.First(); !q.Eof(); q.Next()) {
      std::vector<Variant> values;
      for (int f = 0; f < q.FieldCount(); ++f)
        values.push_back(q.Fields(f).AsVariant());
      m->AppendRecord(std::move(values));
    }
    // Puts the cursor back on the first record once all are appended.
    m->First();
    sets.push_back(std::move(m));
  }
  return sets;
}

void PoolFillVersusMemory(benchmark::State& state) {
  SqliteDatabase db(Database(), {.ReadOnly = true});
  const auto memory = MemoryCopies();
  // Called for its side effect: the file is ready before timing, so the first pool fill is not
  // charged for it.
  Template();
  double pool = 0, mem = 0;
  for (auto _ : state) {
    {
      TTabulon t;
      SqliteQuery q(db);
      // One query object answers the pool's requests in turn. It is closed before it takes new
      // SQL, so the previous result is gone once the next request arrives. The report receives a
      // pointer to q, which stays on this stack frame.
      t.OnNeedSQL = [&q](TTabulon&, const std::string& sql, Dataset*& result, bool) {
        q.Close();
        q.SetSQL(sql);
        q.Open();
        result = &q;
      };
      pool += Fill(t, (Folder() / "pool-report.xlsx").string());
    }
    {
      TTabulon t;
      for (int k = 0; k <= kSets; ++k) {
        TKdDSItem& item = t.DataSetList().Add();
        item.SetDSName(SetName(k));
        // The report gets a plain pointer. The vector keeps ownership and outlives every t, so the
        // same copies serve all passes.
        item.SetDataset(memory[static_cast<std::size_t>(k)].get());
      }
      mem += Fill(t, (Folder() / "memory-report.xlsx").string());
    }
  }
  // The sums are divided by the number of passes for the means; the ratio needs no division. With
  // 6 s and 4 s over two passes the counters show 3, 2 and 1.5, and a ratio above 1 means the pool
  // was slower.
  const double n = static_cast<double>(state.iterations());
  state.counters["pool_s"] = pool / n;
  state.counters["memory_s"] = mem / n;
  state.counters["ratio"] = pool / mem;
}
// The time the library prints covers both fills together, so the comparison has to be read from
// the counters.
BENCHMARK(PoolFillVersusMemory)->Unit(benchmark::kSecond)->Iterations(2);

} // namespace
} // namespace tabulon
