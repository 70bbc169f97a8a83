// Fuzzes the dBASE reader: a table and, when the first byte asks for one, its memo file
// (.DBT or .FPT, the last bytes of the input, their count in bytes 1 and 2). The table
// either opens and every value reads, or raises DataError; every fourth input is also
// loaded as a folder into SQLite, as --db reads a folder of tables.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "fuzz_check.h"
#include "fuzz_files.h"
#include "tabulon/data/dbf_table.h"
#include "tabulon/util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3)
    return 0;
  const std::uint8_t flags = data[0];
  std::size_t memo = 0;
  if ((flags & 1) != 0)
    memo = std::min<std::size_t>(std::size_t{data[1]} | std::size_t{data[2]} << 8, size - 3);
  const std::uint8_t* table = data + 3;
  const std::size_t tableSize = size - 3 - memo;
  std::error_code ec;
  std::filesystem::remove(fuzz::ScratchFolder() / "t.dbt", ec);
  std::filesystem::remove(fuzz::ScratchFolder() / "t.fpt", ec);
  const std::string path = fuzz::WriteScratch("t.dbf", table, tableSize);
  if (memo != 0)
    fuzz::WriteScratch((flags & 2) != 0 ? "t.fpt" : "t.dbt", table + tableSize, memo);

  tabulon::DbfTable t;
  t.SetTableName(path);
  try {
    t.Open();
  } catch (const tabulon::DataError&) {
    return 0;
  }
  int records = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    for (int i = 0; i < t.FieldCount(); ++i)
      (void)t.Fields(i).AsString();
    ++records;
  }
  FUZZ_CHECK(records == t.RecordCount());
  t.Close();
  if ((flags & 12) == 12) {
    try {
      (void)tabulon::OpenDbfFolder(fuzz::ScratchFolder());
    } catch (const tabulon::Error&) {
    }
  }
  return 0;
}
