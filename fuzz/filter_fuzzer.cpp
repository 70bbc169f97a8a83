// Fuzzes the dataset filter language through a dataset, as hosts reach it: a filter text
// either applies or raises DataError and leaves the filter in force; the visible records
// are always a subset of the records, walked without fault.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/util/error.h"

namespace {

std::unique_ptr<tabulon::MemoryDataset> MakeDataset() {
  auto ds = std::make_unique<tabulon::MemoryDataset>();
  ds->SetFormatSettings(tabulon::FormatSettings{});
  ds->AddField("ID", tabulon::ftInteger);
  ds->AddField("NAME", tabulon::ftString, 20);
  ds->AddField("AMOUNT", tabulon::ftFloat);
  ds->AddField("DAY", tabulon::ftDate);
  ds->AddField("OK", tabulon::ftBoolean);
  ds->AddField("Unit Price", tabulon::ftCurrency);
  ds->Open();
  ds->AppendRecord({1, "Smith", 10.5, "2024-03-01", true, 2.5});
  ds->AppendRecord({2, "jones", 200, "2024-03-05", false, 0});
  ds->AppendRecord({3, "O'Brien", -3, "2024-02-29", true, -1});
  ds->AppendRecord({4, tabulon::Variant(), 0, tabulon::Variant(), false, tabulon::Variant()});
  ds->AppendRecord(
      {5, "\xC3\x9F\xE2\x82\xAC", tabulon::Variant(), "2023-12-31", tabulon::Variant(), 1e9});
  return ds;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto ds = MakeDataset();
  ds->SetFiltered(true);
  ds->SetFilter("ID > 1");
  try {
    ds->SetFilter(text);
  } catch (const tabulon::DataError&) {
    FUZZ_CHECK(ds->Filter() == "ID > 1");
  }
  int count = ds->RecordCount();
  FUZZ_CHECK(count >= 0 && count <= 5);
  int walked = 0;
  for (ds->First(); !ds->Eof(); ds->Next()) {
    ds->FieldByName("ID").AsInteger();
    ++walked;
  }
  FUZZ_CHECK(walked == count);
  ds->SetFiltered(false);
  FUZZ_CHECK(ds->RecordCount() == 5);
  return 0;
}
