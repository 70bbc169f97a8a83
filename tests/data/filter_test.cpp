// The dataset filter language: which records pass, and what a bad filter says.
#include <gtest/gtest.h>

#include <cmath>

#include "data/test_support.h"
#include "support/expect_throw.h"

namespace tabulon {
namespace {

using test::MakeOrders;
using test::VisibleIds;

TEST(DataFilterTest, FiltersSelectRecords) {
  struct Case {
    const char* Filter;
    std::vector<int> Ids;
  };
  // Records: 1 Smith 10.5 2024-03-01 T | 2 jones 200 2024-03-05 F | 3 O'Brien -3
  // 2024-02-29 T | 4 null 0 2024-03-05 F | 5 Smith null 2023-12-31 T
  const Case cases[] = {
      {"ID = 2", {2}},
      {"ID <> 2", {1, 3, 4, 5}},
      {"ID < 3", {1, 2}},
      {"ID <= 3", {1, 2, 3}},
      {"ID > 3", {4, 5}},
      {"ID >= 3", {3, 4, 5}},
      {"3 < ID", {4, 5}},
      {"NAME = 'Smith'", {1, 5}},
      {"NAME = 'SMITH'", {1, 5}}, // texts compare without case
      {"name = \"JONES\"", {2}},  // and so do field names
      {"NAME = 'O''BRIEN'", {3}}, // doubled quote
      {"NAME = \"O'Brien\"", {3}},
      {"NAME > 'K'", {1, 3, 5}},
      {"NAME IS NULL", {4}},
      {"NAME IS NOT NULL", {1, 2, 3, 5}},
      {"NAME = NULL", {4}},
      {"AMOUNT <> NULL", {1, 2, 3, 4}},
      {"AMOUNT > 0", {1, 2}},
      {"AMOUNT = 10.5", {1}},
      {"AMOUNT < -1", {3}},
      {"AMOUNT >= 1E2", {2}},
      {"AMOUNT = '200'", {2}}, // a text that reads as a number
      {"AMOUNT < 1", {3, 4}},  // the null amount is not less than anything
      {"NOT AMOUNT < 1", {1, 2, 5}},
      {"DAY = '2024-03-05'", {2, 4}},
      {"DAY < '2024-03-01'", {3, 5}},
      {"DAY >= 45352", {1, 2, 4}}, // a date compares with its serial number
      {"OK = TRUE", {1, 3, 5}},
      {"OK = 'F'", {2, 4}},
      {"OK <> true", {2, 4}},
      {"ID = 1 OR ID = 5", {1, 5}},
      {"NAME = 'SMITH' AND ID > 1", {5}},
      {"ID = 1 OR ID = 2 AND OK = TRUE", {1}}, // AND binds tighter
      {"(ID = 1 OR ID = 2) AND OK = FALSE", {2}},
      {"NOT (ID = 1 OR ID = 2)", {3, 4, 5}},
      {"NOT NOT ID = 1", {1}},
      {"[ID] = 4", {4}},
      {"ID = 99", {}},
      {"  ", {1, 2, 3, 4, 5}}, // blank: no filter
      {"", {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    auto ds = MakeOrders();
    ds->SetFilter(c.Filter);
    ds->SetFiltered(true);
    EXPECT_EQ(VisibleIds(*ds), c.Ids) << c.Filter;
    EXPECT_EQ(ds->RecordCount(), static_cast<int>(c.Ids.size())) << c.Filter;
  }
}

// A memory dataset that counts the values it is asked for: a filter answered from the
// index of values asks for none.
class CountingDataset : public MemoryDataset {
public:
  mutable int Reads = 0;

protected:
  Variant DoGetValue(int record, int field) const override {
    ++Reads;
    return MemoryDataset::DoGetValue(record, field);
  }
};

// Values that equality tests tell apart in different ways: letter case beyond ASCII,
// texts that read as numbers, integers that one double stands for, a NaN, nulls.
std::unique_ptr<CountingDataset> MakeMixed() {
  auto ds = std::make_unique<CountingDataset>();
  ds->SetFormatSettings(FormatSettings{});
  ds->AddField("ID", ftInteger);
  ds->AddField("NAME", ftString, 40);
  ds->AddField("CODE", ftString, 10);
  ds->AddField("BIG", ftLargeint);
  ds->AddField("AMOUNT", ftFloat);
  ds->AddField("DAY", ftDate);
  ds->AddField("OK", ftBoolean);
  ds->Open();
  const std::int64_t big = std::int64_t{1} << 53;
  const Variant null;
  ds->AppendRecord({1, "Smith", "7", big + 1, 10.5, "2024-03-01", true});
  ds->AppendRecord({2, "SMITH", "007", big, 200, "2024-03-05", false});
  ds->AppendRecord({3, "smith ", "7.0", big, -3, "2024-02-29", true});
  ds->AppendRecord({4, null, null, null, 0, "2024-03-05", null});
  ds->AppendRecord({5, "Straße", "seven", 7, null, "2023-12-31", true});
  ds->AppendRecord({6, "STRASSE", "SEVEN", -7, 1e300, null, false});
  ds->AppendRecord({7, "Ärger", " 7", 3, 10.5, "2024-03-01", true});
  ds->AppendRecord({8, "ärger", "x", 0, std::nan(""), "2024-03-05", false});
  ds->AppendRecord({9, "Σίσυφος", "7", 3, 0.0, "2024-02-29", null});
  ds->AppendRecord({10, "ΣΊΣΥΦΟΣ", "", 10, -0.0, "2024-03-01", true});
  return ds;
}

std::vector<int> Filtered(CountingDataset& ds, const std::string& filter, int* reads = nullptr) {
  ds.SetFiltered(false);
  ds.SetFilter(filter);
  const int before = ds.Reads;
  ds.SetFiltered(true);
  if (reads != nullptr) {
    *reads = ds.Reads - before;
  }
  return VisibleIds(ds);
}

// A field tested for equality with a constant is answered from an index of its values
// once it has been so filtered before (as a batch does once per report); the records
// are the ones the scan finds, filter for filter.
TEST(DataFilterTest, EqualityFromTheIndexFindsWhatTheScanFinds) {
  const char* const equalities[] = {
      "NAME = 'smith'",
      "NAME = 'SMITH '",
      "'Smith' = NAME",
      "NAME = 'straße'",
      "NAME = 'STRASSE'",
      "NAME = 'ÄRGER'",
      "NAME = 'σίσυφος'",
      "NAME = ''",
      "NAME = 7",
      "CODE = 7",
      "CODE = '7'",
      "CODE = 7.0",
      "CODE = 'Seven'",
      "CODE = 'x'",
      "ID = '3'",
      "ID = 3.0",
      "ID = 3",
      "ID = '03'",
      "ID = 'three'",
      "BIG = 9007199254740993",
      "BIG = 9007199254740992",
      "BIG = 9007199254740992.0",
      "BIG = '7'",
      "BIG = -7",
      "AMOUNT = 10.5",
      "AMOUNT = '10.5'",
      "AMOUNT = 1e300",
      "AMOUNT = 0",
      "AMOUNT = -0.0",
      "AMOUNT = 1E999",
      "AMOUNT = 'nan'",
      "DAY = '2024-03-05'",
      "DAY = 45356",
      "DAY = 'March'",
      "OK = TRUE",
      "OK = 'yes'",
      "OK = 1",
      "OK = 0",
      "(ID = 7)",
  };
  // Not equalities of one field with a constant: scanned every time.
  const char* const others[] = {"NAME = NULL", "ID = 1 OR ID = 2", "NAME = CODE",
                                "ID = ID",     "ID <> 3",          "NOT ID = 3"};
  auto warm = MakeMixed();
  for (const char* filter : equalities) {
    auto fresh = MakeMixed();
    const std::vector<int> scanned = Filtered(*fresh, filter);
    // The field filtered twice before, now or earlier in the table: the second built
    // the index.
    Filtered(*warm, filter);
    Filtered(*warm, filter);
    int reads = -1;
    EXPECT_EQ(Filtered(*warm, filter, &reads), scanned) << filter;
    EXPECT_EQ(reads, 0) << filter << ": answered without the index";
  }
  for (const char* filter : others) {
    auto fresh = MakeMixed();
    const std::vector<int> scanned = Filtered(*fresh, filter);
    Filtered(*warm, filter);
    int reads = 0;
    EXPECT_EQ(Filtered(*warm, filter, &reads), scanned) << filter;
    EXPECT_GT(reads, 0) << filter << ": not scanned";
  }
  // What the comparisons themselves decide, on a few lines of the table.
  auto ds = MakeMixed();
  EXPECT_EQ(Filtered(*ds, "NAME = 'smith'"), (std::vector<int>{1, 2}));
  EXPECT_EQ(Filtered(*ds, "NAME = 'smith'"), (std::vector<int>{1, 2}));
  EXPECT_EQ(Filtered(*ds, "NAME = 'ärger'"), (std::vector<int>{7, 8}));
  EXPECT_EQ(Filtered(*ds, "BIG = 9007199254740993"), (std::vector<int>{1}));
  EXPECT_EQ(Filtered(*ds, "BIG = 9007199254740993"), (std::vector<int>{1}));
  EXPECT_EQ(Filtered(*ds, "CODE = 7"), (std::vector<int>{1, 2, 3, 7, 9}));
  EXPECT_EQ(Filtered(*ds, "CODE = 7"), (std::vector<int>{1, 2, 3, 7, 9}));
}

// The index follows the records: a record added, a value changed, the dataset reopened.
TEST(DataFilterTest, EqualityIndexFollowsChangesOfTheRecords) {
  auto ds = MakeMixed();
  Filtered(*ds, "NAME = 'smith'");
  ASSERT_EQ(Filtered(*ds, "NAME = 'smith'"), (std::vector<int>{1, 2}));
  ds->AppendRecord({11, "smith"});
  EXPECT_EQ(Filtered(*ds, "NAME = 'smith'"), (std::vector<int>{1, 2, 11}));
  EXPECT_EQ(Filtered(*ds, "NAME = 'smith'"), (std::vector<int>{1, 2, 11}));
  ds->SetValue(0, 1, Variant("Jones"));
  EXPECT_EQ(Filtered(*ds, "NAME = 'smith'"), (std::vector<int>{2, 11}));
  EXPECT_EQ(Filtered(*ds, "NAME = 'smith'"), (std::vector<int>{2, 11}));
  ds->Close();
  ds->SetValue(1, 1, Variant("Brown"));
  ds->Open();
  EXPECT_EQ(Filtered(*ds, "NAME = 'smith'"), (std::vector<int>{11}));
  EXPECT_EQ(Filtered(*ds, "NAME = 'smith'"), (std::vector<int>{11}));
}

TEST(DataFilterTest, FilteredSwitchesTheFilterOnAndOff) {
  auto ds = MakeOrders();
  ds->SetFilter("OK = TRUE");
  EXPECT_EQ(ds->RecordCount(), 5); // not filtered yet
  ds->MoveBy(3);
  ds->SetFiltered(true);
  EXPECT_EQ(ds->RecordCount(), 3);
  EXPECT_EQ(ds->RecNo(), 1); // filtering goes to the first visible record
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 1);
  EXPECT_EQ(ds->MoveBy(5), 2);
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 5);

  ds->SetFilter("ID > 4"); // a new text applies at once while filtered
  EXPECT_EQ(VisibleIds(*ds), (std::vector<int>{5}));
  // An appended record passes through the filter too.
  ds->AppendRecord({6, "New"});
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 6);
  ds->AppendRecord({0, "Hidden"});
  EXPECT_EQ(VisibleIds(*ds), (std::vector<int>{5, 6}));

  ds->SetFiltered(false);
  EXPECT_EQ(ds->RecordCount(), 7);
  EXPECT_EQ(ds->Filter(), "ID > 4");

  // The way tables use it: filter, walk, clear both.
  ds->SetFilter("NAME = 'SMITH'");
  ds->SetFiltered(true);
  EXPECT_EQ(ds->RecordCount(), 2);
  ds->SetFiltered(false);
  ds->SetFilter("");
  EXPECT_EQ(ds->RecordCount(), 7);
}

TEST(DataFilterTest, FilterOnAClosedDatasetAppliesWhenOpened) {
  auto ds = MakeOrders();
  ds->Close();
  ds->SetFilter("ID <= 2");
  ds->SetFiltered(true);
  EXPECT_EQ(ds->RecordCount(), 0);
  ds->Open();
  EXPECT_EQ(VisibleIds(*ds), (std::vector<int>{1, 2}));

  // A filter naming a field the dataset lacks is refused when it would apply.
  ds->Close();
  ds->SetFilter("COLOUR = 'RED'");
  EXPECT_THROW_MSG(ds->Open(), DataError, "Field 'COLOUR' not found");
  EXPECT_FALSE(ds->Active());
}

TEST(DataFilterTest, BadFiltersSayWhereAndChangeNothing) {
  struct Case {
    const char* Filter;
    const char* Message;
  };
  const Case cases[] = {
      {"ID =", "Invalid filter at position 5: expected a field name or a value, found the end of "
               "the filter"},
      {"ID",
       "Invalid filter at position 3: expected a comparison operator, found the end of the filter"},
      {"ID 5", "Invalid filter at position 4: expected a comparison operator, found '5'"},
      {"= 5", "Invalid filter at position 1: expected a field name or a value, found '='"},
      {"ID = 1 AND", "Invalid filter at position 11: expected a field name or a value, found the "
                     "end of the filter"},
      {"ID = 1 ID = 2",
       "Invalid filter at position 8: expected AND, OR or the end of the filter, found 'ID'"},
      {"(ID = 1", "Invalid filter at position 8: expected ')', found the end of the filter"},
      {"ID = 1)",
       "Invalid filter at position 7: expected AND, OR or the end of the filter, found ')'"},
      {"NAME = 'Smith", "Invalid filter at position 8: unterminated string"},
      {"NAME = \"Smith", "Invalid filter at position 8: unterminated string"},
      {"ID == 1", "Invalid filter at position 5: expected a field name or a value, found '='"},
      {"ID != 1", "Invalid filter at position 4: unexpected character '!'"},
      {"NAME = 'Grüße' # 1", "Invalid filter at position 16: unexpected character '#'"},
      {"Grüße € 1", "Invalid filter at position 7: unexpected character '€'"},
      {"ID = 1.2.3", "Invalid filter at position 6: invalid number '1.2.3'"},
      {"ID = 12abc", "Invalid filter at position 6: invalid number '12abc'"},
      {"NAME IS 5", "Invalid filter at position 9: expected NULL, found '5'"},
      {"NAME IS NOT", "Invalid filter at position 12: expected NULL, found the end of the filter"},
      {"ID < NULL", "Invalid filter at position 4: NULL can be compared only with = or <>"},
      {"[ID = 1", "Invalid filter at position 1: unterminated field name"},
      {"[] = 1", "Invalid filter at position 1: empty field name"},
      {"NOT", "Invalid filter at position 4: expected a field name or a value, found the end of "
              "the filter"},
      {"ID = 1 OR OR ID = 2",
       "Invalid filter at position 11: expected a field name or a value, found 'OR'"},
  };
  for (const Case& c : cases) {
    auto ds = MakeOrders();
    ds->SetFilter("OK = TRUE");
    ds->SetFiltered(true);
    ds->Next();
    EXPECT_THROW_MSG(ds->SetFilter(c.Filter), DataError, c.Message);
    // The filter in force stays, and so does the cursor.
    EXPECT_EQ(ds->Filter(), "OK = TRUE") << c.Filter;
    EXPECT_TRUE(ds->Filtered());
    EXPECT_EQ(ds->RecordCount(), 3) << c.Filter;
    EXPECT_EQ(ds->RecNo(), 2) << c.Filter;
  }
}

TEST(DataFilterTest, UnknownFieldKeepsTheFilterInForce) {
  auto ds = MakeOrders();
  ds->SetFilter("ID > 3");
  ds->SetFiltered(true);
  EXPECT_THROW_MSG(ds->SetFilter("COLOUR = 'RED'"), DataError, "Field 'COLOUR' not found");
  EXPECT_EQ(ds->Filter(), "ID > 3");
  EXPECT_EQ(VisibleIds(*ds), (std::vector<int>{4, 5}));

  // Not filtered: the text is only parsed, and the unknown field is refused when
  // filtering is switched on, leaving it off.
  ds->SetFiltered(false);
  ds->SetFilter("COLOUR = 'RED'");
  EXPECT_THROW_MSG(ds->SetFiltered(true), DataError, "Field 'COLOUR' not found");
  EXPECT_FALSE(ds->Filtered());
  EXPECT_EQ(ds->RecordCount(), 5);
}

} // namespace
} // namespace tabulon
