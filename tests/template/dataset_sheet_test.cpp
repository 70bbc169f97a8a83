// The dataset sheet through TTabulon: one file up to 65,535 records and chunks beyond,
// with no record lost and pending values in their records' rows; the local date formats
// of date columns whose template cell has no format of its own; the host's export event.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "report/report_test_support.h"
#include "support/expect_throw.h"
#include "tabulon/automation/constants.h"
#include "tabulon/automation/factory.h"
#include "tabulon/biff/dataset_export.h"
#include "tabulon/biff/excel_file.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/report/tabulon.h"
#include "tabulon/report/temp_files.h"

namespace tabulon {
namespace {

namespace am = automation;
using testing::ScratchFolder;

// A template of one table: the tag in A1, the template row 2 holding `fields` from A on,
// and "end" below it.
void MakeTemplate(const std::string& path, const std::vector<std::string>& fields,
                  const std::vector<std::string>& formats = {}) {
  am::ApplicationPtr app = am::CreateOleObject("Excel.Application");
  am::WorkbookPtr book = app->Workbooks()->Add();
  am::WorksheetPtr s = book->Worksheets()->Item(1);
  s->Range("A1")->SetFormula(Variant("<#table:DS>"));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    s->Cells()->Item(2, static_cast<int>(i) + 1)->SetFormula(Variant(fields[i]));
    if (i < formats.size() && !formats[i].empty())
      s->Cells()->Item(2, static_cast<int>(i) + 1)->SetNumberFormat(formats[i]);
  }
  s->Range("A3")->SetFormula(Variant("end"));
  book->SaveAs(path, am::xlOpenXMLWorkbook);
  book->Close(false);
  app->Quit();
}

class DatasetSheet : public ::testing::Test {
protected:
  void SetUp() override {
    T.SetKeepServiceExcelInstanceInMemory(false);
    T.SetTemporaryPath(Temp.Str());
  }
  void TearDown() override { T.Reset(); }
  void Fill(const std::vector<std::string>& fields, Dataset& ds,
            const std::vector<std::string>& formats = {}) {
    MakeTemplate(Temp.File("t.xlsx"), fields, formats);
    T.SetFilename(Temp.File("t.xlsx"));
    TKdDSItem& item = T.DataSetList().Add();
    item.SetDSName("DS");
    item.SetDataset(&ds);
    T.Parse();
  }
  // The worksheet files left in the temporary folder once the run is over and its
  // background deletions are done.
  std::vector<std::string> XlsFilesLeft() {
    T.Reset();
    EXPECT_TRUE(WaitForBackgroundDeletions(6000));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::recursive_directory_iterator(Temp.Path()))
      if (e.path().extension() == ".xls")
        left.push_back(e.path().filename().string());
    return left;
  }
  // A dataset of one text field S, a record per value.
  static void TextRecords(MemoryDataset& ds, const std::vector<std::string>& values) {
    ds.AddField("S", ftString, 10);
    ds.Open();
    for (const std::string& v : values)
      ds.AppendRecord({v});
  }
  am::RangePtr At(int row, int col) {
    return T.WorkBookTmpl->Worksheets()->Item(1)->Cells()->Item(row, col);
  }

  ScratchFolder Temp{"dataset-sheet"};
  TTabulon T;
};

// Every record arrives in its row, across chunk edges; a text too long for the file's
// text cells arrives whole through its pending value, also in a later chunk.
TEST_F(DatasetSheet, ChunksLoseNoRecord) {
  for (int n : {65535, 65536, 2 * 65535 + 1}) {
    SCOPED_TRACE(n);
    TearDown();
    T.DataSetList().Clear();
    MemoryDataset ds;
    ds.AddField("N", ftInteger);
    ds.AddField("S", ftString, 300);
    ds.Open();
    const std::string longText(300, 'L');
    for (int i = 1; i <= n; ++i)
      ds.AppendRecord({i, i == n ? Variant(longText) : Variant::MakeNull()});
    Fill({"N", "S"}, ds);
    for (int row : {1, 65535, 65536, n}) {
      if (row > n)
        continue;
      EXPECT_EQ(At(row, 1)->Value(), Variant(static_cast<double>(row))) << row;
    }
    EXPECT_EQ(At(n, 2)->Text(), longText);
    EXPECT_EQ(At(n + 1, 1)->Text(), "end");
    EXPECT_EQ(At(n + 2, 1)->Text(), "");
  }
}

TEST_F(DatasetSheet, DateColumnsTakeTheLocalFormatsUnlessTheyHaveTheirOwn) {
  MemoryDataset ds;
  ds.SetFormatSettings(FormatSettings{});
  ds.AddField("D", ftDate);
  ds.AddField("T", ftDateTime);
  ds.AddField("OWN", ftDate);
  ds.Open();
  ds.AppendRecord({"2024-03-01", "2024-03-01T13:45:00", "2024-03-01"});
  ds.AppendRecord({"2024-12-31", "2024-12-31T08:05:00", "2024-12-31"});
  Fill({"D", "T", "OWN"}, ds, {"", "", "yyyy/mm/dd"});
  T.ExcelInternationalGet();
  for (int row : {1, 2}) {
    EXPECT_EQ(At(row, 1)->NumberFormatLocal(), T.ExcelDateFormat());
    EXPECT_EQ(At(row, 2)->NumberFormatLocal(), T.ExcelDateFormat() + " " + T.ExcelTimeFormat());
    EXPECT_EQ(At(row, 3)->NumberFormat(), "yyyy/mm/dd");
  }
  EXPECT_EQ(At(1, 3)->Text(), "2024/03/01");
  EXPECT_EQ(At(2, 1)->Value(), Variant(TDateTime{45657.0}));
}

// The file's code page decides how its texts are read back; texts the page can't carry
// arrive whole through their pending values.
TEST_F(DatasetSheet, TextsArriveWholeInEveryCodePage) {
  for (std::uint16_t page :
       {std::uint16_t{0}, std::uint16_t{1251}, std::uint16_t{1252}, std::uint16_t{65001}}) {
    SCOPED_TRACE(page);
    TearDown();
    T.DataSetList().Clear();
    T.SetTableCodePage(page);
    MemoryDataset ds;
    ds.AddField("S", ftString, 400);
    ds.Open();
    const std::string cyrillic = "Привет, мир";
    std::string longCyrillic;
    for (int i = 0; i < 200; ++i)
      longCyrillic += "Ж";
    ds.AppendRecord({cyrillic});
    ds.AppendRecord({"Grüße €"});
    ds.AppendRecord({longCyrillic});
    Fill({"S"}, ds);
    EXPECT_EQ(At(1, 1)->Text(), cyrillic);
    EXPECT_EQ(At(2, 1)->Text(), "Grüße €");
    EXPECT_EQ(At(3, 1)->Text(), longCyrillic);
  }
}

// The host writes the file itself; nothing is pending, and the dataset is not touched.
TEST_F(DatasetSheet, HostWritesTheFile) {
  MemoryDataset ds;
  ds.AddField("S", ftString, 400);
  ds.Open();
  ds.AppendRecord({std::string(300, 'x')});
  ds.AppendRecord({"b"});
  std::vector<std::string> calls;
  T.OnNeedSaveDatasetToXLS = [&](TTabulon&, Dataset&, const std::string& file, std::uint16_t,
                                 std::uint16_t, std::uint16_t, std::int32_t start,
                                 std::int32_t count) {
    calls.push_back(std::to_string(start) + "+" + std::to_string(count));
    TExcelFile xl(1252);
    xl.OpenFile(file);
    xl.WriteString(1, 1, "from host");
    xl.WriteString(2, 1, "second");
    xl.CloseFile();
  };
  Fill({"S"}, ds);
  EXPECT_EQ(calls, std::vector<std::string>{"0+2"});
  EXPECT_EQ(At(1, 1)->Text(), "from host");
  EXPECT_EQ(At(2, 1)->Text(), "second");
  EXPECT_EQ(At(3, 1)->Text(), "end");
}

// A failed export leaves no temporary file behind and the dataset as it was.
TEST_F(DatasetSheet, FailedExportLeavesNoFile) {
  MemoryDataset ds;
  ds.AddField("S", ftString, 10);
  ds.Open();
  ds.AppendRecord({"a"});
  ds.AppendRecord({"b"});
  T.OnNeedSaveDatasetToXLS = [](TTabulon&, Dataset&, const std::string& file, std::uint16_t,
                                std::uint16_t, std::uint16_t, std::int32_t, std::int32_t) {
    TExcelFile xl(1252);
    xl.OpenFile(file);
    xl.WriteString(1, 1, "half");
    xl.CloseFile();
    throw std::runtime_error("the host gave up");
  };
  try {
    Fill({"S"}, ds);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the host gave up");
  }
  EXPECT_EQ(XlsFilesLeft(), std::vector<std::string>{});
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_FALSE(ds.ControlsDisabled());
}

// The file the dataset is written to is there before it is written: empty, a regular
// file, and for the user alone, so that no one else can read the records or put a file
// of their own at its name.
TEST_F(DatasetSheet, TheFileIsCreatedForTheUserAloneBeforeItIsWritten) {
  MemoryDataset ds;
  TextRecords(ds, {"a"});
  namespace fs = std::filesystem;
  std::vector<std::string> seen;
  T.OnNeedSaveDatasetToXLS = [&](TTabulon&, Dataset&, const std::string& file, std::uint16_t,
                                 std::uint16_t, std::uint16_t, std::int32_t, std::int32_t) {
    fs::file_status st = fs::symlink_status(file);
    seen.push_back(std::string(fs::is_regular_file(st) ? "file" : "other") + " " +
                   std::to_string(fs::file_size(file)) + " " +
                   (st.permissions() == (fs::perms::owner_read | fs::perms::owner_write)
                        ? "user alone"
                        : "others too"));
    TExcelFile xl(1252);
    xl.OpenFile(file);
    xl.WriteString(1, 1, "a");
    xl.CloseFile();
  };
  Fill({"S"}, ds);
  EXPECT_EQ(seen, std::vector<std::string>{"file 0 user alone"});
  EXPECT_EQ(At(1, 1)->Text(), "a");
}

// A name that is taken is passed over: a link put at the name the temporary file would
// have is not written through, and the records still arrive.
TEST_F(DatasetSheet, ATakenNameIsPassedOver) {
  MemoryDataset ds;
  TextRecords(ds, {"a", "b"});
  T.SetTickSource([] { return 5; });
  T.SetRandomSource([] { return 7u; });
  const std::string victim = Temp.File("victim.txt");
  std::ofstream(victim) << "keep";
  std::filesystem::create_symlink(victim, Temp.File("tabul_57.xls"));
  Fill({"S"}, ds);
  EXPECT_EQ(At(1, 1)->Text(), "a");
  EXPECT_EQ(At(2, 1)->Text(), "b");
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
  EXPECT_TRUE(std::filesystem::is_symlink(Temp.File("tabul_57.xls")));
}

// The report of a sheet built in memory is the report of the sheet a host writes with
// the component's own export: every cell's value, formula and format, across the rows
// of the table and the cells pushed below it.
TEST_F(DatasetSheet, InMemoryGivesTheReportOfTheWrittenFile) {
  MemoryDataset ds;
  ds.SetFormatSettings(FormatSettings{});
  ds.AddField("N", ftInteger);
  ds.AddField("S", ftString, 40);
  ds.AddField("D", ftDate);
  ds.AddField("B", ftBoolean);
  ds.AddField("F", ftFloat);
  ds.Open();
  for (int i = 0; i < 70000; ++i) {
    ds.AppendRecord({i % 7 == 3 ? Variant::MakeNull() : Variant(i),
                     i % 5 == 1 ? Variant::MakeNull() : Variant("line " + std::to_string(i)),
                     TDateTime{45000.0 + i % 400}, i % 3 == 0, i / 8.0});
  }
  const std::vector<std::string> fields = {"N", "S", "D", "B", "F", "*=A2*2"};
  const std::vector<std::string> formats = {"0", "@", "", "", "#,##0.00", "0.0"};
  auto report = [&] {
    std::vector<std::string> cells;
    const am::WorksheetPtr s = T.WorkBookTmpl->Worksheets()->Item(1);
    for (const int row : {1, 2, 3, 4, 5, 65535, 65536, 65537, 69999, 70000, 70001, 70002}) {
      for (int col = 1; col <= 7; ++col) {
        const am::RangePtr cell = s->Cells()->Item(row, col);
        cells.push_back(std::to_string(row) + "," + std::to_string(col) + " " + cell->Formula() +
                        " | " + cell->Text() + " | " + cell->NumberFormat());
      }
    }
    return cells;
  };
  Fill(fields, ds, formats);
  const std::vector<std::string> inMemory = report();
  TearDown();
  T.DataSetList().Clear();
  T.OnNeedSaveDatasetToXLS = [](TTabulon&, Dataset& d, const std::string& file, std::uint16_t,
                                std::uint16_t, std::uint16_t codePage, std::int32_t start,
                                std::int32_t count) {
    TDatasetExportSettings settings;
    settings.TableCodePage = codePage;
    settings.ShowNullAs = nsNone; // what the component's own sheet writes for nulls
    SaveDsToFile(settings, d, file, start, count);
  };
  Fill(fields, ds, formats);
  EXPECT_EQ(inMemory, report());
  EXPECT_EQ(At(70001, 1)->Text(), "end");
}

// A dataset whose records past `failFrom` cannot be read.
class FailingFrom : public MemoryDataset {
public:
  explicit FailingFrom(int failFrom) : FFailFrom(failFrom) {}

protected:
  const Variant* DoGetStoredValues(int) const override { return nullptr; }
  Variant DoGetValue(int record, int field) const override {
    if (record >= FFailFrom)
      throw Error("record " + std::to_string(record) + " is unreadable");
    return MemoryDataset::DoGetValue(record, field);
  }

private:
  int FFailFrom;
};

// A later chunk is written while the one before it is read: its failure is the run's
// error, and neither its file nor an earlier one is left behind.
TEST_F(DatasetSheet, FailureInALaterChunkLeavesNoFile) {
  FailingFrom ds(2 * 65535 + 7);
  ds.AddField("N", ftInteger);
  ds.Open();
  for (int i = 1; i <= 3 * 65535; ++i)
    ds.AppendRecord({i});
  ds.First();
  EXPECT_THROW_MSG(Fill({"N"}, ds), Error, "record 131077 is unreadable");
  EXPECT_EQ(XlsFilesLeft(), std::vector<std::string>{});
  EXPECT_EQ(ds.RecNo(), 1);
  EXPECT_FALSE(ds.ControlsDisabled());
}

} // namespace
} // namespace tabulon
