// Helpers shared by the data tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tabulon/data/dataset_guards.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/util/error.h"

namespace tabulon::test {

/// ID (integer), NAME (string), AMOUNT (float), DAY (date), OK (Boolean): five records
/// with a null NAME in record 4 and a null AMOUNT in record 5.
inline std::unique_ptr<MemoryDataset> MakeOrders(Component* owner = nullptr) {
  auto ds = std::make_unique<MemoryDataset>(owner);
  ds->SetName("Orders");
  ds->SetFormatSettings(FormatSettings{});
  ds->AddField("ID", ftInteger);
  ds->AddField("NAME", ftString, 20);
  ds->AddField("AMOUNT", ftFloat);
  ds->AddField("DAY", ftDate);
  ds->AddField("OK", ftBoolean);
  ds->Open();
  ds->AppendRecord({1, "Smith", 10.5, "2024-03-01", true});
  ds->AppendRecord({2, "jones", 200, "2024-03-05", false});
  ds->AppendRecord({3, "O'Brien", -3, "2024-02-29", true});
  ds->AppendRecord({4, Variant(), 0, "2024-03-05", false});
  ds->AppendRecord({5, "Smith", Variant(), "2023-12-31", true});
  ds->First();
  return ds;
}

/// The ID values of the visible records, walking from the first; the cursor is left at
/// the end.
inline std::vector<int> VisibleIds(Dataset& ds) {
  std::vector<int> ids;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    ids.push_back(static_cast<int>(ds.FieldByName("ID").AsInteger()));
  }
  return ids;
}

} // namespace tabulon::test
