// The demo's data access over the library's dBASE reader: the table is a DbfTable, the
// query an SqliteQuery on the folder's tables loaded into memory (loaded again when the
// folder changes, and on first use, so a query sees the files as they are).
#include "demo_data.h"

#include "tabulon/data/dbf_table.h"
#include "tabulon/data/sqlite_database.h"

struct DemoTable::Impl {
  tabulon::DbfTable Table;
  std::filesystem::path Folder;
  std::string Name;
};

DemoTable::DemoTable() : FImpl(std::make_unique<Impl>()) {}
DemoTable::~DemoTable() = default;

void DemoTable::SetDatabaseFolder(const std::string& folder) {
  FImpl->Folder = folder;
}

void DemoTable::SetTableName(const std::string& name) {
  FImpl->Name = name;
}

void DemoTable::Open() {
  FImpl->Table.SetTableName(FImpl->Folder / FImpl->Name);
  FImpl->Table.Open();
}

tabulon::Dataset* DemoTable::Dataset() const {
  return &FImpl->Table;
}

struct DemoQuery::Impl {
  std::filesystem::path Folder;
  std::string SQL;
  std::unique_ptr<tabulon::SqliteDatabase> Database;
  std::unique_ptr<tabulon::SqliteQuery> Query;

  tabulon::SqliteQuery& Ready() {
    if (!Database) {
      Database = tabulon::OpenDbfFolder(Folder);
      Query = std::make_unique<tabulon::SqliteQuery>(*Database);
    }
    return *Query;
  }
};

DemoQuery::DemoQuery() : FImpl(std::make_unique<Impl>()) {}
DemoQuery::~DemoQuery() = default;

void DemoQuery::SetDatabaseFolder(const std::string& folder) {
  Close();
  FImpl->Query.reset();
  FImpl->Database.reset();
  FImpl->Folder = folder;
}

void DemoQuery::SetSQL(const std::string& sql) {
  FImpl->SQL = sql;
}

void DemoQuery::Open() {
  tabulon::SqliteQuery& query = FImpl->Ready();
  query.Close();
  query.SetSQL(FImpl->SQL);
  query.Open();
}

void DemoQuery::Close() {
  if (FImpl->Query) {
    FImpl->Query->Close();
  }
}

void DemoQuery::ExecSQL() {
  tabulon::SqliteQuery& query = FImpl->Ready();
  query.Close();
  query.SetSQL(FImpl->SQL);
  query.ExecSQL();
}

tabulon::Dataset* DemoQuery::Dataset() const {
  return &FImpl->Ready();
}
