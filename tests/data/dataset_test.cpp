// The dataset cursor, field lookup, bookmarks and attached-control notifications.
#include <gtest/gtest.h>

#include "data/test_support.h"
#include "support/expect_throw.h"

namespace tabulon {
namespace {

using test::MakeOrders;
using test::VisibleIds;

// Drives datasets through the calls a control or report would make and checks position, values and
// messages after each step. Most tests start from the five orders of MakeOrders, with IDs 1 to 5;
// the rest build a MemoryDataset, adding fields while it is closed and records once it is open.
// Later tests depend on state left by earlier steps: the cursor, the filter, bookmarks and the
// nesting count of disabled controls. Recorder listens as an attached control and keeps the
// notices in order, so tests can check how many are sent and when.
TEST(DataDatasetTest, CursorWalksTheRecords) {
  auto ds = MakeOrders();
  EXPECT_TRUE(ds->Active());
  EXPECT_EQ(ds->RecordCount(), 5);
  EXPECT_EQ(VisibleIds(*ds), (std::vector<int>{1, 2, 3, 4, 5}));
  // Next past the last record sets Eof and stays on that record.
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->RecNo(), 5);
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 5);

  ds->First();
  EXPECT_TRUE(ds->Bof());
  EXPECT_FALSE(ds->Eof());
  // Distance is what is asked for and Moved what was really travelled, with the same sign; the two
  // differ when an end of the data stops the move.
  struct Move {
    int Distance;
    int Moved;
    int RecNo;
    bool Bof;
    bool Eof;
  };
  // The rows form one walk, each starting where the one before ended, so their order matters.
  // Arriving exactly on record 5 does not set Eof; asking for one step more does, with 0 moved. In
  // the same way -10 from record 4 travels -3 and sets Bof, while -4 from record 5 lands on record
  // 1 without setting it.
  const Move moves[] = {
      {0, 0, 1, true, false},  {2, 2, 3, false, false},   {2, 2, 5, false, false},
      {1, 0, 5, false, true},  {-1, -1, 4, false, false}, {-10, -3, 1, true, false},
      {10, 4, 5, false, true}, {-4, -4, 1, false, false},
  };
  for (const Move& m : moves) {
    EXPECT_EQ(ds->MoveBy(m.Distance), m.Moved) << m.Distance;
    EXPECT_EQ(ds->RecNo(), m.RecNo) << m.Distance;
    EXPECT_EQ(ds->Bof(), m.Bof) << m.Distance;
    EXPECT_EQ(ds->Eof(), m.Eof) << m.Distance;
  }
  ds->Last();
  EXPECT_EQ(ds->RecNo(), 5);
  EXPECT_TRUE(ds->Eof());
  ds->Prior();
  EXPECT_EQ(ds->RecNo(), 4);
}

TEST(DataDatasetTest, EmptyAndClosedDatasets) {
  MemoryDataset ds;
  // The name opens the messages expected below, which tells a user which dataset refused.
  ds.SetName("Empty");
  ds.AddField("ID", ftInteger);
  // Closed: no records, at the end, and values cannot be read.
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.FieldCount(), 1);
  EXPECT_THROW_MSG(ds.First(), DataError,
                   "Empty: Cannot perform this operation on a closed dataset");
  EXPECT_THROW_MSG(ds.Fields(0).IsNull(), DataError,
                   "Empty: Cannot perform this operation on a closed dataset");
  EXPECT_THROW_MSG(ds.AppendRecord({1}), DataError,
                   "Empty: Cannot perform this operation on a closed dataset");
  // Unlike moving or reading, taking a bookmark on a closed dataset does not throw; it gives the
  // empty bookmark.
  EXPECT_TRUE(ds.GetBookmark().IsNone());

  // Open without records, the same calls stop throwing: the dataset is at both ends at once, moves
  // travel 0, and a field reads as null or as an empty text.
  ds.SetActive(true);
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.MoveBy(3), 0);
  EXPECT_TRUE(ds.Fields(0).IsNull());
  EXPECT_EQ(ds.Fields(0).AsString(), "");
  EXPECT_TRUE(ds.GetBookmark().IsNone());
  // The set of fields is fixed while the dataset is open, so fields must be added before Open.
  EXPECT_THROW_MSG(ds.AddField("X", ftString), DataError,
                   "Empty: Cannot perform this operation on an open dataset");

  // Records survive closing and opening again.
  ds.AppendRecord({7});
  ds.Close();
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(ds.Fields(0).AsInteger(), 7);
}

TEST(DataDatasetTest, SparseRecordsReadTheirMissingFieldsAsNull) {
  MemoryDataset ds;
  ds.SetName("Wide");
  for (int i = 0; i < 6; ++i)
    ds.AddField("F" + std::to_string(i), ftInteger);
  ds.Open();
  // Takes pairs of field index and value, and fields not named stay null. The text 40 goes into an
  // integer field and is read back as the number 40.
  ds.AppendSparseRecord({{1, Variant(10)}, {4, Variant("40")}});
  ds.AppendRecord({0, 1, 2, 3, 4, 5});
  ds.First();
  EXPECT_TRUE(ds.FieldByName("F0").IsNull());
  EXPECT_EQ(ds.FieldByName("F1").AsInteger(), 10);
  EXPECT_EQ(ds.FieldByName("F4").AsInteger(), 40) << "values convert as AppendRecord's do";
  EXPECT_TRUE(ds.FieldByName("F5").IsNull());
  // Field 5 has no value in this record, so one must be added; field 1 has one, which the next
  // line replaces. Both must leave the record's other values reachable.
  ds.SetValue(0, 5, Variant(55));
  ds.SetValue(0, 1, Variant(11));
  EXPECT_EQ(ds.FieldByName("F5").AsInteger(), 55);
  EXPECT_EQ(ds.FieldByName("F1").AsInteger(), 11);
  ds.Next();
  EXPECT_EQ(ds.FieldByName("F5").AsInteger(), 5);
  // The highest index is 5 for six fields, so 6 is the first one refused.
  EXPECT_THROW_MSG(ds.AppendSparseRecord({{6, Variant(1)}}), DataError,
                   "Wide: AppendSparseRecord: field 6 out of range (6 fields)");
  // Indexes must rise strictly, so the same field twice counts as out of order.
  EXPECT_THROW_MSG(ds.AppendSparseRecord({{2, Variant(1)}, {2, Variant(1)}}), DataError,
                   "Wide: AppendSparseRecord: field 2 out of order");
  // The two refused calls must leave no half-built record behind.
  EXPECT_EQ(ds.RecordCount(), 2);
}

TEST(DataDatasetTest, FieldsByIndexAndByName) {
  auto ds = MakeOrders();
  EXPECT_EQ(ds->FieldCount(), 5);
  EXPECT_EQ(ds->Fields(2).FieldName(), "AMOUNT");
  EXPECT_EQ(ds->Fields(1).Size(), 20);
  // Compares addresses: looking up by name, in whatever letter case, must give the very object the
  // index gives, not a copy.
  EXPECT_EQ(&ds->FieldByName("amount"), &ds->Fields(2));
  EXPECT_EQ(ds->FindField("Day"), &ds->Fields(3));
  // FindField answers a missing name with null, while FieldByName on the next line throws.
  EXPECT_EQ(ds->FindField("MISSING"), nullptr);
  EXPECT_THROW_MSG(ds->FieldByName("MISSING"), DataError, "Field 'MISSING' not found");
  EXPECT_THROW_MSG(ds->Fields(5), DataError, "Orders: Field index 5 out of range (5 fields)");
  EXPECT_THROW_MSG(ds->Fields(-1), DataError, "Orders: Field index -1 out of range (5 fields)");

  MemoryDataset other;
  other.AddField("Straße", ftString);
  EXPECT_NE(other.FindField("STRAßE"), nullptr); // per code point: ß has no single upper case
  EXPECT_NE(other.FindField("straße"), nullptr);
  EXPECT_EQ(other.FindField("STRASSE"), nullptr);
  // Duplicates are found by the same comparison without letter case that lookup uses; otherwise
  // two fields would answer to one name.
  EXPECT_THROW_MSG(other.AddField("straße", ftString), DataError, "Duplicate field name 'straße'");
  EXPECT_THROW_MSG(other.AddField("", ftString), DataError, "Field name must not be empty");
  EXPECT_EQ(other.FieldCount(), 1);
}

TEST(DataDatasetTest, BookmarksAreTakenGoneToAndFreed) {
  auto ds = MakeOrders();
  // Two steps from the first record lead to record 3, the one the mark names.
  ds->MoveBy(2);
  const Bookmark mark = ds->GetBookmark();
  EXPECT_FALSE(mark.IsNone());
  EXPECT_TRUE(ds->BookmarkValid(mark));
  ds->Last();
  ds->GotoBookmark(mark);
  EXPECT_EQ(ds->RecNo(), 3);
  EXPECT_FALSE(ds->Eof());
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "O'Brien");

  // Gone to under a filter that hides it: the cursor stays where it was.
  ds->SetFilter("ID > 3");
  ds->SetFiltered(true);
  EXPECT_FALSE(ds->BookmarkValid(mark));
  EXPECT_THROW_MSG(ds->GotoBookmark(mark), DataError, "Orders: Record not found");
  // The filter hid record 3, where the cursor stood, so it went on to record 4, and the failed
  // jump must leave it there.
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 4);
  // Taken while record 4 is the first visible one, yet it leads to RecNo 4 once the filter is off:
  // a mark names a record, not a place in the view.
  const Bookmark filteredMark = ds->GetBookmark(); // record 4
  ds->SetFiltered(false);
  ds->GotoBookmark(filteredMark);
  EXPECT_EQ(ds->RecNo(), 4);
  ds->GotoBookmark(mark);
  EXPECT_EQ(ds->RecNo(), 3);

  // From here on the mark is refused for going and for freeing alike, and the cursor must not move
  // when that happens.
  ds->FreeBookmark(filteredMark);
  ds->FreeBookmark(mark);
  ds->Last();
  EXPECT_FALSE(ds->BookmarkValid(mark));
  EXPECT_THROW_MSG(ds->GotoBookmark(mark), DataError, "Orders: Bookmark has been freed");
  EXPECT_THROW_MSG(ds->FreeBookmark(mark), DataError, "Orders: Bookmark has been freed");
  EXPECT_EQ(ds->RecNo(), 5);

  // None is harmless both ways.
  ds->GotoBookmark(Bookmark());
  ds->FreeBookmark(Bookmark());
  EXPECT_EQ(ds->RecNo(), 5);

  auto other = MakeOrders();
  // Both datasets are called Orders and hold equal records, so only the identity of the dataset
  // can tell the foreign mark.
  const Bookmark foreign = other->GetBookmark();
  EXPECT_THROW_MSG(ds->GotoBookmark(foreign), DataError,
                   "Orders: Bookmark belongs to another dataset");
  other->FreeBookmark(foreign);
}

TEST(DataDatasetTest, BookmarksOfVanishedRecords) {
  auto ds = MakeOrders();
  const Bookmark mark = ds->GetBookmark();
  // The new record takes the first place, where the marked one was. The mark must not pass to it,
  // or a caller would land on other data without notice.
  ds->EmptyDataSet();
  ds->AppendRecord({9});
  EXPECT_THROW_MSG(ds->GotoBookmark(mark), DataError, "Orders: Record not found");
  // A mark whose record is gone is still held and can be freed without an error.
  ds->FreeBookmark(mark);

  // Closing ends the mark for good: reopening brings the records back but does not make it lead
  // anywhere again.
  const Bookmark second = ds->GetBookmark();
  ds->Close();
  EXPECT_THROW_MSG(ds->GotoBookmark(second), DataError,
                   "Orders: Cannot perform this operation on a closed dataset");
  ds->Open();
  EXPECT_THROW_MSG(ds->GotoBookmark(second), DataError, "Orders: Record not found");
  ds->FreeBookmark(second);
}

// Records what a dataset tells its controls.
class Recorder : public DatasetObserver {
public:
  // Each notice becomes one word, so a test can compare the whole sequence in one line.
  void ControlsStateChanged(Dataset&, bool enabled) override {
    Events.push_back(enabled ? "enabled" : "disabled");
  }
  void DataSetChanged(Dataset&) override { Events.push_back("changed"); }
  void DataSetDestroying(Dataset&) override { Events.push_back("destroying"); }
  std::vector<std::string> Events;
};

TEST(DataDatasetTest, ControlsNestAndTellObservers) {
  auto ds = MakeOrders();
  Recorder grid;
  ds->AddObserver(&grid);
  ds->Next();
  EXPECT_EQ(grid.Events, (std::vector<std::string>{"changed"}));
  grid.Events.clear();

  // Disabling is counted: the second call sends no notice, and two calls of EnableControls are
  // needed to undo the pair.
  ds->DisableControls();
  ds->DisableControls();
  EXPECT_TRUE(ds->ControlsDisabled());
  // Two moves while controls are off, which must later be told as a single change.
  ds->Next();
  ds->First();
  ds->EnableControls();
  EXPECT_TRUE(ds->ControlsDisabled());
  EXPECT_EQ(grid.Events, (std::vector<std::string>{"disabled"}));
  ds->EnableControls();
  EXPECT_FALSE(ds->ControlsDisabled());
  // One change for everything that happened while disabled.
  EXPECT_EQ(grid.Events, (std::vector<std::string>{"disabled", "enabled", "changed"}));

  // Nothing moved: no change reported; an unpaired enable does nothing.
  grid.Events.clear();
  ds->DisableControls();
  ds->EnableControls();
  // One call more than was disabled. The count must not fall below zero, or the next
  // DisableControls would have no effect.
  ds->EnableControls();
  EXPECT_EQ(grid.Events, (std::vector<std::string>{"disabled", "enabled"}));
  EXPECT_FALSE(ds->ControlsDisabled());

  grid.Events.clear();
  ds->RemoveObserver(&grid);
  ds->Next();
  EXPECT_TRUE(grid.Events.empty());

  ds->AddObserver(&grid);
  // Destroys the dataset while grid still exists. At the end of the scope grid, declared later,
  // would go first and the notice would reach a dead observer.
  ds.reset();
  EXPECT_EQ(grid.Events.back(), "destroying");
}

TEST(DataDatasetTest, GuardsRestoreAfterAFailure) {
  auto ds = MakeOrders();
  ds->MoveBy(1);
  Recorder grid;
  ds->AddObserver(&grid);
  try {
    // Declared before the position guard and so destroyed after it: the way back to the record
    // happens while controls are still disabled, and observers see one change at the end.
    const ControlsDisabledGuard controls(*ds);
    const RecordPositionGuard position(*ds);
    ds->Last();
    ds->SetFilter("ID = 1"); // hides the remembered record: going back fails quietly
    ds->SetFiltered(true);
    throw DataError("boom");
  } catch (const DataError& e) {
    EXPECT_STREQ(e.what(), "boom");
  }
  EXPECT_FALSE(ds->ControlsDisabled());
  // Record 2 was remembered but is hidden by the filter, so the cursor stays on the single visible
  // record.
  EXPECT_EQ(ds->RecNo(), 1);
  EXPECT_EQ(grid.Events, (std::vector<std::string>{"disabled", "enabled", "changed"}));

  ds->SetFiltered(false);
  {
    // The ordinary way out: the guard remembers record 1, the move leads to record 4, and the end
    // of the block brings the cursor back.
    const RecordPositionGuard position(*ds);
    ds->MoveBy(3);
  }
  EXPECT_EQ(ds->RecNo(), 1);
  // grid is destroyed before ds, so it must be detached here, or the dataset would notify it after
  // its end.
  ds->RemoveObserver(&grid);
}

} // namespace
} // namespace tabulon
