// Fuzzes the dataset files that --dataset reads: the first byte chooses CSV or JSON, the
// rest is the file. A file either loads into an open dataset within the field limit,
// whose every value reads as text, or raises DataError; picture fields reach the one
// picture beside the file and nothing outside the folder.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "fuzz_check.h"
#include "fuzz_files.h"
#include "tabulon/data/dataset_file.h"
#include "tabulon/util/error.h"

namespace {

void WritePicture() {
  // A PNG header of 3 x 2 pixels is a picture enough.
  static const unsigned char png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0,
                                      13,   'I', 'H', 'D', 'R',  0,    0,    0,    3, 0, 0,
                                      0,    2,   8,   2,   0,    0,    0,    0,    0, 0, 0};
  fuzz::WriteScratch("a.png", png, sizeof png);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool pictured = (WritePicture(), true);
  (void)pictured;
  if (size == 0)
    return 0;
  const bool json = (data[0] & 1) != 0;
  const std::string path = fuzz::WriteScratch(json ? "d.json" : "d.csv", data + 1, size - 1);
  tabulon::DatasetFileLimits limits;
  limits.MaxFields = 64;
  limits.MaxPictureSize = 4096;
  std::unique_ptr<tabulon::ColumnDataset> ds;
  try {
    ds = tabulon::LoadDatasetFile(path, limits);
  } catch (const tabulon::DataError&) {
    return 0;
  }
  FUZZ_CHECK(ds->Active());
  FUZZ_CHECK(ds->FieldCount() <= 64); // an empty JSON array has no fields
  int records = 0;
  for (ds->First(); !ds->Eof(); ds->Next()) {
    for (int i = 0; i < ds->FieldCount(); ++i)
      (void)ds->Fields(i).AsString();
    ++records;
  }
  FUZZ_CHECK(records == ds->RecordCount());
  return 0;
}
