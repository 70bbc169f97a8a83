// SCRATCH (not to commit): compile check of the window before the dBASE reader lands.
#include "demo_data.h"
#include "tabulon/data/memory_dataset.h"
struct DemoTable::Impl {
  tabulon::MemoryDataset ds;
};
DemoTable::DemoTable() : FImpl(std::make_unique<Impl>()) {}
DemoTable::~DemoTable() = default;
void DemoTable::SetDatabaseFolder(const std::string&) {}
void DemoTable::SetTableName(const std::string&) {}
void DemoTable::Open() {
  FImpl->ds.AddField("ID1", tabulon::ftInteger);
  FImpl->ds.Open();
  FImpl->ds.AppendRecord({tabulon::Variant(1.0)});
}
tabulon::Dataset* DemoTable::Dataset() const {
  return &FImpl->ds;
}
struct DemoQuery::Impl {
  tabulon::MemoryDataset ds;
};
DemoQuery::DemoQuery() : FImpl(std::make_unique<Impl>()) {}
DemoQuery::~DemoQuery() = default;
void DemoQuery::SetDatabaseFolder(const std::string&) {}
void DemoQuery::SetSQL(const std::string&) {}
void DemoQuery::Open() {}
void DemoQuery::Close() {}
void DemoQuery::ExecSQL() {}
tabulon::Dataset* DemoQuery::Dataset() const {
  return &FImpl->ds;
}
