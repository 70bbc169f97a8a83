// Sums and counts of a dataset and their tags.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <memory>
#include <string>
#include <vector>

#include "tabulon/data/column_dataset.h"
#include "template/template_test_support.h"

namespace tabulon {
namespace {

using testing::SheetTest;

// Checks totals at two levels: some tests write SUM and COUNT texts into cells, run xParse and
// read the cells back, others call CalcAgg and read T.RunState().Aggregates, whose sums and valid
// flags are indexed by field position. Each test gets a fresh three-record SALES dataset with the
// cursor on the second record, so a summing pass that moves the cursor is noticed. The larger
// tests build their own datasets and compare the ways of reading records: from memory, through the
// cursor and from columns.
class Aggregates : public SheetTest {
protected:
  void SetUp() override {
    SheetTest::SetUp();
    Sales.AddField("ID", ftInteger);
    Sales.AddField("NAME", ftString);
    Sales.AddField("AMOUNT", ftFloat);
    Sales.Open();
    Sales.AppendRecord({Variant(10), Variant("a"), Variant(10.0)});
    Sales.AppendRecord({Variant(20), Variant("b"), Variant(20.5)});
    // The null amount adds nothing to the sum but its record still counts: AMOUNT gives 30.5 and
    // COUNT gives 3.
    Sales.AppendRecord({Variant(30), Variant("c"), Variant::MakeNull()});
    Sales.First();
    Sales.Next();
    AddDataset("SALES", Sales);
  }
  MemoryDataset Sales;
};

TEST_F(Aggregates, SumsOfNumericFieldsAndTheCount) {
  Set(1, 1, "SUM(<#SALES.AMOUNT>)");
  Set(2, 1, "SUM(<#sales.ID>)");
  Set(3, 1, "SUM(<#SALES.NAME>)");
  Set(4, 1, "COUNT(<#SALES.*>)");
  Set(5, 1, "n=COUNT(<#Sales.*>); s=SUM(<#SALES.AMOUNT>)");
  T.xParse();
  EXPECT_EQ(Value(1, 1), Variant(30.5));
  EXPECT_EQ(Value(2, 1), Variant(60.0));
  // The inner tag takes the value of the current record, the second, while the SUM( ) around it
  // stays as text.
  EXPECT_EQ(Text(3, 1), "SUM(b)") << "a text field is not summed; its field tag is filled";
  EXPECT_EQ(Value(4, 1), Variant(3.0));
  EXPECT_EQ(Text(5, 1), "n=3; s=30.5");
  EXPECT_EQ(Sales.RecNo(), 2) << "the dataset is left on its record";
  EXPECT_FALSE(Sales.ControlsDisabled());
}

// Without aggregation the field tag is still filled from the current record, 20.5, but the star
// names no field and its tag stays. Without records the field tag becomes empty and the count is
// 0.
TEST_F(Aggregates, SwitchedOffOrWithoutRecords) {
  struct Case {
    bool aggregation;
    bool records;
    const char* sum;
    const char* count;
  } cases[] = {
      {false, true, "SUM(20.5)", "COUNT(<#SALES.*>)"},
      {true, false, "SUM()", "0"},
  };
  // The case without records has to come last, because EmptyDataSet is not undone. The tags are
  // set anew on each turn since xParse has replaced them.
  for (const Case& c : cases) {
    T.SetAggregation(c.aggregation);
    if (!c.records)
      Sales.EmptyDataSet();
    Set(1, 1, "SUM(<#SALES.AMOUNT>)");
    Set(2, 1, "COUNT(<#SALES.*>)");
    T.xParse();
    EXPECT_EQ(Text(1, 1), c.sum);
    EXPECT_EQ(Text(2, 1), c.count);
  }
}

// Field i holds i in both records, so F255, the last one summed, gives 2 * 255 = 510. F256 would
// give 512 if it were summed; its tag is filled with 256 instead, the same from either record.
TEST_F(Aggregates, OnlyTheFirst256FieldsAreSummed) {
  MemoryDataset wide;
  std::vector<Variant> record(260);
  for (int i = 0; i < 260; ++i) {
    wide.AddField("F" + std::to_string(i), ftInteger);
    record[static_cast<std::size_t>(i)] = Variant(i);
  }
  wide.Open();
  wide.AppendRecord(record);
  wide.AppendRecord(record);
  T.CalcAgg(&wide);
  const auto& agg = T.RunState().Aggregates;
  EXPECT_EQ(agg.FAggCOUNT, 2);
  EXPECT_EQ(agg.FAggValuesSUM[255], 510.0);
  EXPECT_TRUE(agg.FAggValid[255]);
  AddDataset("WIDE", wide);
  Set(1, 1, "SUM(<#WIDE.F255>)");
  Set(2, 1, "SUM(<#WIDE.F256>)");
  T.xParse();
  EXPECT_EQ(Value(1, 1), Variant(510.0));
  EXPECT_EQ(Text(2, 1), "SUM(256)");
}

// A backend that reads each value on request, as one that does not hold its records.
class ValuesOnRequest : public MemoryDataset {
protected:
  // The base class does hold the records, so the values stay identical and only the way of reading
  // them changes.
  const Variant* DoGetStoredValues(int) const override { return nullptr; }
};

// A dataset large enough to be summed on several threads: the sums are exact, the
// filter's hidden records stay out, and a backend without records in memory goes through
// the cursor with the same result.
TEST_F(Aggregates, LargeDatasetsSumEveryVisibleRecordOnce) {
  constexpr int kRecords = 50000;
  constexpr int kFields = 30;
  for (const bool held : {true, false}) {
    for (const bool filtered : {false, true}) {
      std::unique_ptr<MemoryDataset> big =
          held ? std::make_unique<MemoryDataset>() : std::make_unique<ValuesOnRequest>();
      for (int f = 0; f < kFields; ++f)
        big->AddField("F" + std::to_string(f), f == 0 ? ftInteger : ftFloat);
      big->Open();
      std::vector<Variant> record(kFields);
      double expected = 0;
      int visible = 0;
      for (int r = 0; r < kRecords; ++r) {
        record[0] = Variant(r % 2);
        // Multiples of 0.25 add up without rounding at this size, so the sum is the same however
        // the records are divided among threads and can be compared exactly.
        for (int f = 1; f < kFields; ++f)
          record[static_cast<std::size_t>(f)] = r % 7 ? Variant(r * 0.25) : Variant::MakeNull();
        big->AppendRecord(record);
        // With the filter on, only odd r count. A null record, r = 7 for one, adds 0 to the sum
        // but 1 to the count.
        if (!filtered || r % 2 == 1) {
          expected += r % 7 ? r * 0.25 : 0;
          ++visible;
        }
      }
      if (filtered) {
        big->SetFilter("F0 = 1");
        big->SetFiltered(true);
      }
      big->First();
      // Ten steps from the first record lead to RecNo 11 in both cases; under the filter that is r
      // = 21, the eleventh odd number.
      big->MoveBy(10);
      T.CalcAgg(big.get());
      const auto& agg = T.RunState().Aggregates;
      EXPECT_EQ(agg.FAggCOUNT, visible);
      EXPECT_EQ(agg.FAggValuesSUM[kFields - 1], expected) << held << filtered;
      // F0 is 1 for odd r and 0 otherwise, so both branches come to 25000.
      EXPECT_EQ(agg.FAggValuesSUM[0], filtered ? visible : kRecords / 2);
      EXPECT_EQ(big->RecNo(), 11) << "the position is kept";
    }
  }
}

// A dataset held in columns sums from its columns, dense, with nulls or sparse, to the very
// same figures as the records of a MemoryDataset give; filtered, through the cursor.
TEST_F(Aggregates, ColumnsSumAsRecordsDo) {
  constexpr int kRecords = 20000;
  using Column = ColumnDataset::Column;
  Column flags, amounts, rare;
  flags.Kind = ColumnDataset::Storage::Integer;
  amounts.Kind = ColumnDataset::Storage::Number;
  rare.Kind = ColumnDataset::Storage::Number;
  rare.Sparse = true;
  amounts.Null.assign(kRecords, 0);
  MemoryDataset records;
  records.AddField("F0", ftLargeint);
  records.AddField("F1", ftFloat);
  records.AddField("F2", ftCurrency);
  records.Open();
  for (int r = 0; r < kRecords; ++r) {
    // Slots are 64-bit patterns: an Integer column stores -3 converted to unsigned, a Number
    // column the bits of the double.
    flags.Slots.push_back(static_cast<std::uint64_t>(r % 2 ? -3 : 1));
    const Variant amount = r % 7 ? Variant(r * 0.1) : Variant::MakeNull();
    amounts.Slots.push_back(r % 7 ? std::bit_cast<std::uint64_t>(r * 0.1) : 0);
    amounts.Null[static_cast<std::size_t>(r)] = r % 7 == 0;
    // A sparse column lists only the rows that have a value, with Rows and Slots in step: rows 0,
    // 5, 10 and so on up to 19995, 4000 entries.
    if (r % 5 == 0) {
      rare.Rows.push_back(static_cast<std::uint32_t>(r));
      rare.Slots.push_back(std::bit_cast<std::uint64_t>(r / 3.0));
    }
    records.AppendRecord(
        {Variant(r % 2 ? -3 : 1), amount, r % 5 == 0 ? Variant(r / 3.0) : Variant::MakeNull()});
  }
  ColumnDataset columns;
  columns.SetRecordCount(kRecords);
  columns.AddColumn("F0", ftLargeint, std::move(flags));
  columns.AddColumn("F1", ftFloat, std::move(amounts));
  columns.AddColumn("F2", ftCurrency, std::move(rare));
  columns.Open();
  for (const bool filtered : {false, true}) {
    std::array<double, 3> expected{};
    int count = 0;
    // The records must come first, as their results become the expected figures for the columns.
    // Multiples of 0.1 and thirds do round, so exact equality also demands additions that round
    // alike.
    for (Dataset* ds : {static_cast<Dataset*>(&records), static_cast<Dataset*>(&columns)}) {
      ds->SetFilter(filtered ? "F0 = 1" : "");
      ds->SetFiltered(filtered);
      ds->First();
      ds->MoveBy(3);
      T.CalcAgg(ds);
      const auto& agg = T.RunState().Aggregates;
      if (ds == &records) {
        std::copy_n(agg.FAggValuesSUM.begin(), 3, expected.begin());
        count = agg.FAggCOUNT;
        continue;
      }
      EXPECT_EQ(agg.FAggCOUNT, count) << filtered;
      for (std::size_t f = 0; f < 3; ++f)
        EXPECT_EQ(agg.FAggValuesSUM[f], expected[f]) << "field " << f << ", filtered " << filtered;
      EXPECT_EQ(ds->RecNo(), 4) << "the position is kept";
    }
    // Checked against a known number, so that both datasets being wrong in the same way would
    // still show; the filter keeps the even rows, 10000.
    EXPECT_EQ(count, filtered ? kRecords / 2 : kRecords);
  }
}

TEST_F(Aggregates, ClearAggForgetsEverything) {
  // Filled first so that there is something to clear; the loop then covers all 256 slots, not just
  // the three that SALES uses.
  T.CalcAgg(&Sales);
  T.ClearAgg();
  const auto& agg = T.RunState().Aggregates;
  EXPECT_EQ(agg.FAggCOUNT, 0);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(agg.FAggValuesSUM[static_cast<std::size_t>(i)], 0.0);
    EXPECT_FALSE(agg.FAggValid[static_cast<std::size_t>(i)]);
  }
}

} // namespace
} // namespace tabulon
