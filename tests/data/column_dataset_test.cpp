// Datasets held in columns: every kind of slot read back as its value, dense, with nulls
// and sparse, and layouts that do not cover the records refused when the dataset opens.
#include <gtest/gtest.h>

#include <bit>

#include "support/expect_throw.h"
#include "tabulon/data/column_dataset.h"
#include "tabulon/util/error.h"

namespace tabulon {
namespace {

using Column = ColumnDataset::Column;
using Storage = ColumnDataset::Storage;

// Builds column layouts by hand and checks how ColumnDataset takes them. Make fills a Column from
// its parts, AddColumn hands it to a dataset whose record count is already set, and Open accepts
// the layout or throws a DataError naming the field. One test reads the slots back as Variants;
// the other breaks a layout rule in each case and expects the dataset to stay closed.
Column Make(Storage kind, bool sparse, std::vector<std::uint32_t> rows,
            std::vector<std::uint8_t> null, std::vector<std::uint64_t> slots, std::string text = {},
            std::vector<std::vector<std::uint8_t>> blobs = {}) {
  Column c;
  c.Kind = kind;
  c.Sparse = sparse;
  c.Rows = std::move(rows);
  c.Null = std::move(null);
  c.Slots = std::move(slots);
  c.Text = std::move(text);
  c.Blobs = std::move(blobs);
  return c;
}

TEST(ColumnDatasetTest, SlotsReadAsTheirValues) {
  ColumnDataset ds;
  ds.SetRecordCount(3);
  ds.AddColumn("I", ftLargeint,
               Make(Storage::Integer, false, {}, {}, {1, static_cast<std::uint64_t>(-5), 7}));
  // A null mark of 1 hides its slot. Records 1 and 2 both hold zero bits, but only record 1 is
  // null; record 2 reads as 0.0.
  ds.AddColumn(
      "N", ftFloat,
      Make(Storage::Number, false, {}, {0, 1, 0}, {std::bit_cast<std::uint64_t>(2.5), 0, 0}));
  // A sparse column lists the records that have a value, here only record 2; the others read as
  // null.
  ds.AddColumn("D", ftDate,
               Make(Storage::DateTime, true, {2}, {}, {std::bit_cast<std::uint64_t>(45000.0)}));
  ds.AddColumn("B", ftBoolean, Make(Storage::Boolean, false, {}, {}, {1, 0, 1}));
  // Text slots are end offsets, each text starting where the previous one ended. Record 0 is bytes
  // 0 to 3, and record 2 runs from 3 to 3, an empty text rather than a null.
  ds.AddColumn("T", ftString, Make(Storage::Text, false, {}, {0, 1, 0}, {3, 3, 3}, "abc"));
  ds.AddColumn("E", ftString, Make(Storage::Text, true, {0, 2}, {}, {0, 2}, "xy"));
  ds.AddColumn("P", ftGraphic, Make(Storage::Bytes, true, {1}, {}, {0}, {}, {{1, 2, 3}}));
  ds.Open();
  const Variant null = Variant::MakeNull();
  const Variant expected[3][7] = {
      {Variant(std::int64_t{1}), Variant(2.5), null, Variant(true), Variant("abc"), Variant(""),
       null},
      {Variant(std::int64_t{-5}), null, null, Variant(false), null, null,
       Variant(Variant::Bytes{1, 2, 3})},
      {Variant(std::int64_t{7}), Variant(0.0), Variant(TDateTime{45000.0}), Variant(true),
       Variant(""), Variant("xy"), null},
  };
  for (int r = 0; r < 3; ++r, ds.Next()) {
    for (int f = 0; f < ds.FieldCount(); ++f)
      EXPECT_EQ(ds.Fields(f).AsVariant(), expected[r][f]) << "record " << r << ", field " << f;
  }
}

TEST(ColumnDatasetTest, LayoutsThatDoNotCoverTheRecordsAreRefused) {
  // With 2 records, sparse rows {1, 0} fail on order and {2} on range. Text ends {2, 1} go
  // backwards, and {1, 3} pass the 2 bytes of text.
  struct Case {
    Column Values;
    const char* Message; // after "the column of field F does not fit 2 records: "
  } cases[] = {
      {Make(Storage::Integer, false, {}, {}, {1}), "1 slots for 2 values"},
      {Make(Storage::Integer, false, {}, {0}, {1, 2}), "1 null marks for 2 records"},
      {Make(Storage::Integer, true, {1, 0}, {}, {1, 2}),
       "its records are not increasing record numbers below 2"},
      {Make(Storage::Integer, true, {2}, {}, {1}),
       "its records are not increasing record numbers below 2"},
      {Make(Storage::Integer, true, {0}, {}, {}), "0 slots for 1 values"},
      {Make(Storage::Text, false, {}, {}, {2, 1}, "ab"),
       "its text ends are not increasing offsets within its 2 bytes"},
      {Make(Storage::Text, false, {}, {}, {1, 3}, "ab"),
       "its text ends are not increasing offsets within its 2 bytes"},
      {Make(Storage::Bytes, false, {}, {}, {0, 0}), "0 blobs for 2 values"},
  };
  for (Case& c : cases) {
    ColumnDataset ds;
    ds.SetRecordCount(2);
    ds.AddColumn("F", ftInteger, std::move(c.Values));
    // Layouts are checked on opening, so AddColumn accepts the faulty column without complaint.
    EXPECT_THROW_MSG(ds.Open(), DataError,
                     std::string("the column of field F does not fit 2 records: ") + c.Message);
    EXPECT_FALSE(ds.Active());
  }
}

} // namespace
} // namespace tabulon
