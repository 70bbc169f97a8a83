// The dataset export: exact bytes of the file for both forms, the null rules, the code
// page record, the window, pending values, the host's event and the restored dataset.
#include "tabulon/biff/dataset_export.h"

#include "tabulon/biff/excel_file.h"
#include "tabulon/data/memory_dataset.h"

#include "biff_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tabulon {
namespace {

using test::Hex;
using test::ReadBytes;
using test::ToHex;
using test::TTempDir;

using TBytes = std::vector<std::uint8_t>;

void Append(TBytes& out, const TBytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}
// Low byte first, as the records store their words: 1251 is 0x04E3 and gives E3 04. Bits above the
// lowest 16 are dropped.
void AppendWord(TBytes& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// The records the export is expected to write, built from their fields.
class TExpected {
public:
  // Record 0x42 with a body of two bytes, the code page itself.
  TExpected& CodePage(unsigned page) {
    Append(FBytes, Hex("42 00 02 00"));
    AppendWord(FBytes, page);
    return *this;
  }
  // The body is two zero words, a length byte and the name, hence 5 plus the name's size: "Arial"
  // gives a length of 10, written 0A 00.
  TExpected& Font(const std::string& name) {
    AppendWord(FBytes, 0x31);
    AppendWord(FBytes, 5 + name.size());
    Append(FBytes, Hex("00 00 00 00"));
    FBytes.push_back(static_cast<std::uint8_t>(name.size()));
    FBytes.insert(FBytes.end(), name.begin(), name.end());
    return *this;
  }
  // Rows and columns count from 1 here and from 0 in the file. The body is 2 + 2 bytes of
  // position, 3 attribute bytes and 8 bytes of the double, together 0F. The double is copied as it
  // lies in memory, so the expected bytes assume a little-endian host.
  TExpected& Number(int row, int col, double value) {
    Append(FBytes, Hex("03 00 0F 00"));
    AppendWord(FBytes, row - 1);
    AppendWord(FBytes, col - 1);
    Append(FBytes, Hex("00 00 00"));
    std::uint8_t raw[8];
    std::memcpy(raw, &value, 8);
    FBytes.insert(FBytes.end(), raw, raw + 8);
    return *this;
  }
  // The body is 4 bytes of position, 3 attribute bytes, a length byte and the text, hence 8 plus
  // the size. The length byte limits a text to 255 bytes; the bytes must already be in the file's
  // code page, as nothing is converted here.
  TExpected& Label(int row, int col, const std::string& bytes) {
    AppendWord(FBytes, 0x04);
    AppendWord(FBytes, 8 + bytes.size());
    AppendWord(FBytes, row - 1);
    AppendWord(FBytes, col - 1);
    Append(FBytes, Hex("00 00 00"));
    FBytes.push_back(static_cast<std::uint8_t>(bytes.size()));
    FBytes.insert(FBytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // Puts the 8 bytes of BOF before the collected records and the 4 bytes of EOF after them. It
  // works on a copy, so more records can be added afterwards. NullsInEachForm relies on these two
  // sizes when it cuts the frame off.
  TBytes File() const {
    TBytes out = Hex("09 08 04 00 02 00 10 00");
    Append(out, FBytes);
    Append(out, Hex("0A 00 00 00"));
    return out;
  }

private:
  // The records in the order of the calls, without BOF and EOF. The order matters, as the files
  // are compared byte by byte.
  TBytes FBytes;
};

// Checks that `f` throws an exception whose message begins with `start`.
template <class F> void ExpectError(F&& f, const std::string& start) {
  // Comparing only the beginning lets a caller leave out the part of a message that comes from the
  // operating system. A message shorter than the expected start fails too, because the shortened
  // text then differs.
  try {
    f();
    ADD_FAILURE() << "no exception, expected: " << start;
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, start.size()), start);
  }
}

// The system code page differs from the default table code page, so a file that declares 1252 must
// have taken it from the table setting.
TDatasetExportSettings Settings(std::uint16_t tableCodePage = 1252,
                                TKdNullSubst nulls = nsEmptyString) {
  TDatasetExportSettings s;
  s.TableCodePage = tableCodePage;
  s.SysCodePage = 65001;
  s.ShowNullAs = nulls;
  return s;
}

// N (integer), S (string), D (date): one record 5, "ab", 2024-03-01.
std::unique_ptr<MemoryDataset> OneRecord() {
  auto ds = std::make_unique<MemoryDataset>();
  // Default-constructed settings are given explicitly, so the text of the date comes from them.
  ds->SetFormatSettings(FormatSettings{});
  ds->AddField("N", ftInteger);
  ds->AddField("S", ftString, 20);
  ds->AddField("D", ftDate);
  ds->Open();
  ds->AppendRecord({5, "ab", "2024-03-01"});
  return ds;
}

// Days counted from 1899-12-30: 2024-01-01 is 45292, and the 31 days of January and 29 of February
// bring it to 45352.
constexpr double kMarch1st2024 = 45352.0;

// The form with a start and a count writes the date as a number and puts the numbers of a record
// before its texts, so column 3 precedes column 2. The form without them goes through the fields
// in order and writes the date as text.
TEST(DatasetExportTest, OneRecordInBothForms) {
  TTempDir dir;
  auto ds = OneRecord();
  // Taken from the dataset itself, so the test depends on the export using the field's text and
  // not on a certain date format.
  const std::string dateText = ds->Fields(2).AsString();

  SaveDsToFile(Settings(), *ds, (dir / "w.xls").string(), 0, 65535);
  const TBytes windowed = TExpected()
                              .CodePage(1252)
                              .Font("Arial")
                              .Number(1, 1, 5)
                              .Number(1, 3, kMarch1st2024)
                              .Label(1, 2, "ab")
                              .File();
  EXPECT_EQ(ToHex(ReadBytes(dir / "w.xls")), ToHex(windowed));

  SaveDsToFile(Settings(), *ds, (dir / "a.xls").string());
  const TBytes all = TExpected()
                         .CodePage(1252)
                         .Font("Arial")
                         .Number(1, 1, 5)
                         .Label(1, 2, "ab")
                         .Label(1, 3, dateText)
                         .File();
  EXPECT_EQ(ToHex(ReadBytes(dir / "a.xls")), ToHex(all));
}

// The 25 bytes are 8 of BOF, a 13-byte LABEL with one blank in the first cell, and 4 of EOF.
TEST(DatasetExportTest, EmptyFileIsTwentyFiveBytes) {
  TTempDir dir;
  CreateEmptyExcelFile((dir / "e.xls").string());
  EXPECT_EQ(ToHex(ReadBytes(dir / "e.xls")),
            "09 08 04 00 02 00 10 00 04 00 09 00 00 00 00 00 00 00 00 01 20 0A 00 00 00");
}

// A null integer and a null string in one record, for each way of showing nulls.
TEST(DatasetExportTest, NullsInEachForm) {
  struct TCase {
    const char* Name;
    TKdNullSubst Nulls;
    bool Windowed;
    // Only the cell records; the code page and font records are the same for each case and are
    // added in the loop.
    TExpected Cells;
  };
  // Nulls can leave no record at all, give an empty label whatever the field's type, or take the
  // zero value of the type: the number 0 for the integer and an empty label for the string. Both
  // forms of the export must agree on this.
  const TCase cases[] = {
      {"none, windowed", nsNone, true, TExpected()},
      {"empty string, windowed", nsEmptyString, true, TExpected().Label(1, 1, "").Label(1, 2, "")},
      {"type cast, windowed", nsTypeCast, true, TExpected().Number(1, 1, 0).Label(1, 2, "")},
      {"none, all records", nsNone, false, TExpected()},
      {"empty string, all records", nsEmptyString, false,
       TExpected().Label(1, 1, "").Label(1, 2, "")},
      {"type cast, all records", nsTypeCast, false, TExpected().Number(1, 1, 0).Label(1, 2, "")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    MemoryDataset ds;
    ds.AddField("N", ftInteger);
    ds.AddField("S", ftString, 10);
    ds.Open();
    ds.AppendRecord({Variant::MakeNull(), Variant::MakeNull()});
    const auto path = (dir / "n.xls").string();
    if (c.Windowed)
      SaveDsToFile(Settings(1252, c.Nulls), ds, path, 0, 10);
    else
      SaveDsToFile(Settings(1252, c.Nulls), ds, path);
    TExpected expected = TExpected().CodePage(1252).Font("Arial");
    TBytes want = expected.File();
    TBytes cells = c.Cells.File();
    // Moves the bare cell records into the expected file: the 8 bytes of BOF and 4 of EOF are cut
    // from `cells`, and the rest goes in just before the EOF of `want`.
    want.insert(want.end() - 4, cells.begin() + 8, cells.end() - 4);
    EXPECT_EQ(ToHex(ReadBytes(path)), ToHex(want));
  }
}

// A table code page of 0 leaves the record out, 65535 stands for the system code page, and another
// value is declared as it is. The event receives the page after the same replacement: 65535 with
// system page 1252 arrives as 1252.
TEST(DatasetExportTest, CodePageRecordAndEventArguments) {
  struct TCase {
    std::uint16_t TableCodePage;
    std::uint16_t SysCodePage;
    std::string Head; // what follows BOF
    std::uint16_t EventCodePage;
  };
  const TCase cases[] = {
      {0, 1251, "31 00 0A 00 00 00 00 00 05 41 72 69 61 6C", 0},
      {1251, 1252, "42 00 02 00 E3 04 31 00 0A 00 00 00 00 00 05 41 72 69 61 6C", 1251},
      {65535, 1252, "42 00 02 00 E4 04 31 00 0A 00 00 00 00 00 05 41 72 69 61 6C", 1252},
      // An unreadable system code page is declared as 0.
      {65535, 0, "42 00 02 00 00 00 31 00 0A 00 00 00 00 00 05 41 72 69 61 6C", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.TableCodePage);
    TTempDir dir;
    MemoryDataset ds;
    ds.AddField("S", ftString, 10);
    ds.Open();
    TDatasetExportSettings s = Settings(c.TableCodePage);
    s.SysCodePage = c.SysCodePage;
    // The dataset is open but has no records yet, so the file consists of its head alone.
    SaveDsToFile(s, ds, (dir / "c.xls").string(), 0, 10);
    EXPECT_EQ(ToHex(ReadBytes(dir / "c.xls")),
              "09 08 04 00 02 00 10 00 " + c.Head + " 0A 00 00 00");

    std::vector<std::string> calls;
    // The handler takes over the saving. It records its arguments as one line of text so that a
    // whole call can be compared at once.
    s.OnNeedSaveDatasetToXLS = [&](Dataset&, const std::string& file, std::uint16_t row,
                                   std::uint16_t col, std::uint16_t page, std::int32_t start,
                                   std::int32_t count) {
      calls.push_back(file + " " + std::to_string(row) + " " + std::to_string(col) + " " +
                      std::to_string(page) + " " + std::to_string(start) + " " +
                      std::to_string(count));
    };
    ds.AppendRecord({"x"});
    ds.AppendRecord({"y"});
    const std::string file = (dir / "host.xls").string();
    // The window reaches the handler as it was given, 1 and 7, although only two records exist.
    // The call without a window reports start 0 and the record count, 2.
    SaveDsToFile(s, ds, file, 1, 7);
    SaveDsToFile(s, ds, file);
    const std::string page = std::to_string(c.EventCodePage);
    EXPECT_EQ(calls, (std::vector<std::string>{file + " 0 0 " + page + " 1 7",
                                               file + " 0 0 " + page + " 0 2"}));
    // With a handler set the export must not create the file itself.
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

TEST(DatasetExportTest, WindowSkipsAndLimitsRecords) {
  struct TCase {
    int Start, Count;
    std::vector<int> Values; // rows 1, 2, ... of the file
  };
  // Five records hold 10 to 14. Start 3 leaves 13 and 14 however large the count is; a start at or
  // past the end, or a count of 0, gives a file without cells and no error.
  const TCase cases[] = {
      {0, 2, {10, 11}}, {3, 65535, {13, 14}}, {4, 1, {14}}, {5, 3, {}}, {99, 3, {}}, {0, 0, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Start);
    TTempDir dir;
    MemoryDataset ds;
    ds.AddField("N", ftInteger);
    ds.Open();
    for (int v = 10; v < 15; ++v)
      ds.AppendRecord({v});
    // Code page 0 keeps the code page record out, so the expected file begins with the font.
    SaveDsToFile(Settings(0), ds, (dir / "w.xls").string(), c.Start, c.Count);
    TExpected expected;
    expected.Font("Arial");
    // Rows in the file count from 1 whatever the start: with start 4 the value 14 lands in row 1.
    for (std::size_t i = 0; i < c.Values.size(); ++i)
      expected.Number(static_cast<int>(i) + 1, 1, c.Values[i]);
    EXPECT_EQ(ToHex(ReadBytes(dir / "w.xls")), ToHex(expected.File()));
  }
}

// A value that cannot go into the file whole or unchanged is handed back as pending, with its
// field and cell, for the caller to write later. The five records each bring a different reason
// for this, and the two code pages shift which texts are affected.
TEST(DatasetExportTest, TextsLineBreaksAndPendingValues) {
  TTempDir dir;
  MemoryDataset ds;
  ds.SetFormatSettings(FormatSettings{});
  ds.AddField("S", ftString, 400);
  ds.AddField("W", ftWideString, 10);
  ds.AddField("M", ftMemo);
  ds.AddField("B", ftBlob);
  ds.AddField("G", ftBytes);
  ds.Open();
  // A label holds at most 246 bytes, so this text just fits and the next one is a byte too long.
  const std::string s246(246, 'x');
  const std::string s247(247, 'y');
  const std::string cyrillic = [] {
    std::string out;
    for (int i = 0; i < 200; ++i)
      out += "\xD0\x96"; // Ж: 2 bytes in UTF-8, 1 in CP1251
    return out;
  }();
  ds.AppendRecord({s246, "w1", "m1", Variant::Bytes{1, 2}, Variant::Bytes{3}});
  ds.AppendRecord({s247, "w2", "m2", Variant::Bytes{4}, Variant::Bytes{5}});
  ds.AppendRecord({"a\r\nb\rc", "w3", "m3", Variant::MakeNull(), Variant::Bytes{6}});
  ds.AppendRecord({"\xC3\xA9", "w4", "m4", Variant::MakeNull(), Variant::Bytes{6}});
  ds.AppendRecord({cyrillic, "w5", "m5", Variant::MakeNull(), Variant::Bytes{6}});
  // Moves the cursor after the appends, so the position remembered next is one that the export has
  // to come back to.
  ds.Next();
  ds.Prior();
  const int recNo = ds.RecNo();

  for (std::uint16_t page : {std::uint16_t{1251}, std::uint16_t{65001}}) {
    SCOPED_TRACE(page);
    TKvCellValues pending;
    TDatasetExportSettings s = Settings(page);
    // The list belongs to the caller and collects the values during the export, so it must outlive
    // the call.
    s.ExtCellValues = &pending;
    SaveDsToFile(s, ds, (dir / "p.xls").string(), 0, 10);
    std::vector<std::string> got;
    // Describes each pending value as field@row:column followed by the parts that are filled in,
    // so a difference shows as readable text.
    for (const auto& v : pending) {
      std::string what =
          v->Field->FieldName() + "@" + std::to_string(v->Row) + ":" + std::to_string(v->Col);
      if (!v->Bookmark.IsNone())
        what += " bookmark";
      if (!v->WideValue.empty())
        what += " " + v->WideValue;
      if (v->Value.IsText())
        what += " text" + std::to_string(v->Value.GetText().size());
      got.push_back(what);
      // The bookmarks are left to the receiver of the list, which gives them back to the dataset
      // once they are used.
      if (!v->Bookmark.IsNone())
        ds.FreeBookmark(v->Bookmark);
    }
    // Record by record, then by field. The 246-byte text of row 1 and the text with line breaks in
    // row 3 are absent because they fit; G is absent because its kind is written as "(n/a)"; B
    // stops after row 2 because the later blobs are null.
    std::vector<std::string> want = {"W@1:2 w1",       "M@1:3 bookmark", "B@1:4 bookmark",
                                     "S@2:1 text247",  "W@2:2 w2",       "M@2:3 bookmark",
                                     "B@2:4 bookmark", "W@3:2 w3",       "M@3:3 bookmark"};
    // The e acute is not in CP1251; in UTF-8 the Cyrillic text needs 400 bytes.
    if (page == 1251)
      want.push_back("S@4:1 text2");
    want.insert(want.end(), {"W@4:2 w4", "M@4:3 bookmark"});
    if (page == 65001)
      want.push_back("S@5:1 text400");
    want.insert(want.end(), {"W@5:2 w5", "M@5:3 bookmark"});
    // Memos are of a blob class: their pending values carry the bookmark alone. Null
    // blobs give an empty LABEL and no pending value.
    EXPECT_EQ(got, want);
    // The export walks through the records, so it must put the cursor back and enable the controls
    // again.
    EXPECT_EQ(ds.RecNo(), recNo);
    EXPECT_FALSE(ds.ControlsDisabled());
  }

  // The file: labels cut at 246 bytes, line breaks as LF, "(n/a)" for the kinds not
  // shown, and nothing for the pending kinds.
  TKvCellValues pending;
  TDatasetExportSettings s = Settings(1251);
  s.ExtCellValues = &pending;
  // Start 2 and count 1 pick the third record, which becomes row 1. Columns 2 and 3 have no
  // records because those values went to the pending list.
  SaveDsToFile(s, ds, (dir / "f.xls").string(), 2, 1);
  EXPECT_EQ(ToHex(ReadBytes(dir / "f.xls")), ToHex(TExpected()
                                                       .CodePage(1251)
                                                       .Font("Arial")
                                                       .Label(1, 1, "a\nb\nc")
                                                       .Label(1, 4, "")
                                                       .Label(1, 5, "(n/a)")
                                                       .File()));
  // The first form writes memos and wide strings as texts and blobs as "(n/a)".
  SaveDsToFile(s, ds, (dir / "all.xls").string());
  const TBytes all = ReadBytes(dir / "all.xls");
  const std::string text(all.begin(), all.end());
  EXPECT_NE(text.find("w3"), std::string::npos);
  EXPECT_NE(text.find("m3"), std::string::npos);
  // The 247-byte text appears with 246 letters and not with 247: this form cuts it to the label
  // limit too.
  EXPECT_NE(text.find(std::string(246, 'y')), std::string::npos);
  EXPECT_EQ(text.find(std::string(247, 'y')), std::string::npos);
}

TEST(DatasetExportTest, FailuresAndRestoredDataset) {
  TTempDir dir;
  MemoryDataset ds;
  ds.AddField("N", ftInteger);
  try {
    // The dataset has a field but is not open yet, which is what this message reports.
    SaveDsToFile(Settings(), ds, (dir / "x.xls").string(), 0, 1);
    ADD_FAILURE() << "no exception";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Empty dataset!");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "x.xls"));

  ds.Open();
  ds.AppendRecord({1});
  ds.AppendRecord({2});
  // A folder as the file name: the file system's error, the dataset untouched.
  ExpectError([&] { SaveDsToFile(Settings(), ds, dir.Path().string(), 0, 1); },
              "Cannot create file \"" + dir.Path().string() + "\"");
  // Appending left the cursor on the second record; the failed export must not have moved it.
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_FALSE(ds.ControlsDisabled());

  // The host's event fails: its error passes unchanged.
  TDatasetExportSettings s = Settings();
  // A std::runtime_error is not one of the library's own error types here, so its unchanged
  // message shows that the export did not wrap it in another text.
  s.OnNeedSaveDatasetToXLS = [](Dataset&, const std::string&, std::uint16_t, std::uint16_t,
                                std::uint16_t, std::int32_t,
                                std::int32_t) { throw std::runtime_error("host failed"); };
  ExpectError([&] { SaveDsToFile(s, ds, (dir / "h.xls").string()); }, "host failed");
}

TEST(DatasetExportTest, RefusesMoreRowsThanTheFileHolds) {
  TTempDir dir;
  MemoryDataset ds;
  ds.AddField("N", ftInteger);
  ds.Open();
  // One record more than the 65536 rows that a 16-bit row number can address.
  for (int i = 0; i < 65537; ++i)
    ds.AppendRecord({i});
  ExpectError([&] { SaveDsToFile(Settings(), ds, (dir / "big.xls").string()); },
              "A worksheet file holds at most 65536 rows; the dataset has 65537 records to export");
  // The refusal must come before the file is created, or a partial file would be left behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "big.xls"));
  // The limit applies to the rows written, not to the dataset's size: start 65535 leaves two
  // records. The size is BOF 8, code page 6, font 14, two NUMBER records of 19 bytes and EOF 4, 70
  // in all.
  SaveDsToFile(Settings(), ds, (dir / "w.xls").string(), 65535, 65535);
  EXPECT_EQ(ReadBytes(dir / "w.xls").size(), 8u + 6 + 14 + 2 * 19 + 4);
}

} // namespace
} // namespace tabulon
