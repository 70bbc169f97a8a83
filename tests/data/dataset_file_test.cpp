// Datasets read from CSV and JSON files: kinds declared and inferred, quoting, nulls and
// pictures; and every fault named by file, line and column.
#include <gtest/gtest.h>

#include "support/expect_throw.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "data/dataset_file_pieces.h"
#include "data/dataset_file_reference.h"
#include "data/test_support.h"
#include "support/expect_throw.h"
#include "tabulon/data/dataset_file.h"

namespace tabulon {
namespace {

namespace fs = std::filesystem;

// Writes small CSV and JSON files into a folder made for the running test, loads them and checks
// the datasets or the messages raised. The early tests compare with values written out by hand.
// The later ones turn a load into text with Outcome and compare that text with what the reference
// loader gives for the same path and limits, so kinds, warnings, values and faults are compared in
// one step. For CSV, ExpectSameAsBefore repeats this for several piece and thread counts. The last
// tests look at kinds by file extension and at how the loaded columns are stored.
class DatasetFile : public ::testing::Test {
protected:
  // The process id and the test's name are both in the folder's name, so tests run at the same
  // time in separate processes do not write over each other's files.
  void SetUp() override {
    Dir = fs::temp_directory_path() /
          ("tabulon-dsfile-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so a folder left by a run that died before TearDown is
    // cleared first; otherwise its files would mix with the new ones.
    fs::remove_all(Dir);
    // Creating pics creates Dir as its parent too, which Write relies on because it makes no
    // folders itself.
    fs::create_directories(Dir / "pics");
    // A PNG header of 3 x 2 pixels is enough to be a picture.
    const unsigned char png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0,
                                 13,   'I', 'H', 'D', 'R',  0,    0,    0,    3, 0, 0,
                                 0,    2,   8,   2,   0,    0,    0,    0,    0, 0, 0};
    // The array is 33 bytes: 8 of signature, then 4 of length, 4 of type, 13 of header data and 4
    // of checksum. Tests below expect a picture value of exactly 33 bytes, so a change here
    // changes them too. The temporary stream closes at the end of the statement, which puts the
    // bytes on disk before a test reads them.
    std::ofstream(Dir / "pics" / "a.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png), sizeof png);
    // The extension says picture but the content does not, so this file can only be refused by
    // looking at its bytes.
    std::ofstream(Dir / "pics" / "not.png") << "hello";
  }
  // The framework calls this after a failed assertion as well, so a failing test leaves no folder
  // behind.
  void TearDown() override { fs::remove_all(Dir); }

  // Writes text under Dir and returns the full path, which is also how messages begin. A name used
  // before is overwritten, and a name with a folder in it, such as data/p.csv, needs that folder
  // to exist already.
  std::string Write(const std::string& name, const std::string& text) {
    const fs::path p = Dir / name;
    // Binary mode keeps the bytes as given, so the line breaks under test, \r\n and a lone \r
    // among them, reach the loader unchanged.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

  // Root of the test's files. A relative picture path such as pics/a.png is found from the folder
  // of the data file that names it, which is Dir for files written without a subfolder.
  fs::path Dir;
};

// Field names with their kinds, in order.
std::string Shape(const Dataset& ds) {
  // Kinds appear as the numeric value of DataType, so an integer field ID gives "ID:3" and two
  // fields are parted by one space. The expected strings in the tests depend on those numbers.
  std::string s;
  for (int i = 0; i < ds.FieldCount(); ++i)
    s += (i ? " " : "") + ds.Fields(i).FieldName() + ":" + std::to_string(ds.Fields(i).DataType());
  return s;
}

// One header mixes names with a declared kind after a colon and names without one, so both ways of
// finding a kind are checked on the same records.
TEST_F(DatasetFile, CsvKindsDeclaredAndInferred) {
  // The text opens with a UTF-8 byte order mark, which must not become part of the first name, or
  // FieldByName("ID") would fail. The first record ends with \r\n and the second with \n, and NOTE
  // holds a line break inside quotes that must not end its record.
  const std::string path =
      Write("people.csv", "\xEF\xBB\xBFID,NAME,AMOUNT,PRICE:currency,DAY,AT,T:time,OK,NOTE:memo,"
                          "CODE:string,PHOTO:picture,BIG,EMPTY\r\n"
                          "1,\"Smith, J\",1.5,9.99,2024-02-29,2024-03-01T10:30:00,08:15,true,"
                          "\"two\nlines \"\"quoted\"\"\",007,pics/a.png,1,\r\n"
                          "-2,Jones,,0,2024-03-05,2024-03-02 23:59,23:59:59.5,FALSE,,12,,"
                          "9999999999,\n");
  const auto ds = LoadCsvDataset(path);
  // BIG is 1 in the first record and 9999999999 in the second; the latter does not fit 32 bits, so
  // the whole column takes the wider kind 25 instead of 3. EMPTY has no value to infer from and
  // becomes text, kind 1.
  EXPECT_EQ(Shape(*ds), "ID:3 NAME:1 AMOUNT:6 PRICE:7 DAY:9 AT:11 T:10 OK:5 NOTE:16 CODE:1 "
                        "PHOTO:17 BIG:25 EMPTY:1");
  ASSERT_EQ(ds->RecordCount(), 2);
  EXPECT_EQ(ds->RecNo(), 1) << "the current record is the first";
  EXPECT_EQ(ds->FieldByName("ID").AsVariant(), Variant(std::int64_t{1}));
  EXPECT_EQ(ds->FieldByName("NAME").AsVariant(), Variant("Smith, J"));
  EXPECT_EQ(ds->FieldByName("AMOUNT").AsVariant(), Variant(1.5));
  EXPECT_EQ(ds->FieldByName("NOTE").AsVariant(), Variant("two\nlines \"quoted\""));
  // Declared as string, so the leading zeros stay; read as a number, 007 would be 7.
  EXPECT_EQ(ds->FieldByName("CODE").AsVariant(), Variant("007"));
  EXPECT_EQ(ds->FieldByName("OK").AsVariant(), Variant(true));
  EXPECT_EQ(ds->FieldByName("DAY").AsVariant(), Variant(EncodeDateTime({2024, 2, 29, 0, 0, 0, 0})));
  EXPECT_EQ(ds->FieldByName("AT").AsVariant(), Variant(EncodeDateTime({2024, 3, 1, 10, 30, 0, 0})));
  // A time without a date is held as a date-time on 1899-12-30, so 08:15 equals that day at 8:15.
  EXPECT_EQ(ds->FieldByName("T").AsVariant(), Variant(EncodeDateTime({1899, 12, 30, 8, 15, 0, 0})));
  ASSERT_TRUE(ds->FieldByName("PHOTO").AsVariant().IsBytes());
  EXPECT_EQ(ds->FieldByName("PHOTO").AsVariant().GetBytes().size(), 33u);
  EXPECT_TRUE(ds->FieldByName("EMPTY").AsVariant().IsNull());
  // The second record leaves a float, a memo and a picture empty; each must read as null and not
  // as zero, an empty text or an empty picture.
  ds->Next();
  EXPECT_TRUE(ds->FieldByName("AMOUNT").AsVariant().IsNull());
  EXPECT_TRUE(ds->FieldByName("NOTE").AsVariant().IsNull());
  EXPECT_TRUE(ds->FieldByName("PHOTO").AsVariant().IsNull());
  EXPECT_EQ(ds->FieldByName("BIG").AsVariant(), Variant(std::int64_t{9999999999}));
  EXPECT_EQ(ds->FieldByName("OK").AsVariant(), Variant(false));
}

// Each column's one value read under the options: the kind it took and the value.
TEST_F(DatasetFile, CsvSeparatorsDecimalCommasAndDateForms) {
  // A Delimiter of 0 leaves the separator to be found from the file, and an empty DateForm adds no
  // date form. A and B are the values expected in the first and second field.
  struct TCase {
    std::string Text;
    char Delimiter;
    bool DecimalComma;
    std::string DateForm;
    Variant A, B;
  };
  const Variant day = Variant(EncodeDateTime({2024, 3, 14, 0, 0, 0, 0}));
  // Where two separators are equally frequent in the header, as in A,B;C, the comma is taken, so
  // 1,2;3 gives 1 and the text 2;3. Separators inside quotes do not count, which is why "A;B",C|D
  // also splits at its comma. With a decimal comma a dot groups thousands in threes: 1.234,50 is
  // 1234.5 and 1.234 is the integer 1234, while 1.5 and 12.34,5 are grouped wrongly and stay text.
  // 31.02.2024 has the right form but is no day, so it stays text too.
  const TCase cases[] = {
      {"A;B\n1;x,y\n", 0, false, "", Variant(std::int64_t{1}), Variant("x,y")},
      {"A\tB\n1.5\t2\n", 0, false, "", Variant(1.5), Variant(std::int64_t{2})},
      {"A|B\n1|2\n", 0, false, "", Variant(std::int64_t{1}), Variant(std::int64_t{2})},
      {"A,B;C\n1,2;3\n", 0, false, "", Variant(std::int64_t{1}), Variant("2;3")},
      {"\"A;B\",C|D\n1,2\n", 0, false, "", Variant(std::int64_t{1}), Variant(std::int64_t{2})},
      {"A;B\n1;2\n", ';', false, "", Variant(std::int64_t{1}), Variant(std::int64_t{2})},
      {"A;B\n1.234,50;10,5\n", 0, true, "", Variant(1234.5), Variant(10.5)},
      {"A;B\n1.234;-0,25\n", 0, true, "", Variant(std::int64_t{1234}), Variant(-0.25)},
      {"A;B\n1.5;12.34,5\n", 0, true, "", Variant("1.5"), Variant("12.34,5")},
      {"A;B\n10,5;1.5\n", 0, false, "", Variant("10,5"), Variant(1.5)},
      {"A;B\n14.03.2024;2024-03-14\n", 0, false, "dd.mm.yyyy", day, day},
      {"A;B\n3/14/2024;03/14/2024\n", 0, false, "mm/dd/yyyy", day, day},
      {"A;B\n14.03.2024;31.02.2024\n", 0, false, "dd.mm.yyyy", day, Variant("31.02.2024")},
      {"A;B\n14.03.2024;x\n", 0, false, "", Variant("14.03.2024"), Variant("x")},
  };
  for (const TCase& c : cases) {
    // Made anew for each case, so an option set by one case cannot leak into the next.
    DatasetFileLimits limits;
    limits.CsvDelimiter = c.Delimiter;
    limits.DecimalComma = c.DecimalComma;
    limits.DateFormat = c.DateForm;
    const auto ds = LoadCsvDataset(Write("f.csv", c.Text), limits);
    // A fatal check, because the two lines after it index both fields; a wrongly chosen separator
    // would give another count.
    ASSERT_EQ(ds->FieldCount(), 2) << c.Text;
    EXPECT_EQ(ds->Fields(0).AsVariant(), c.A) << c.Text;
    EXPECT_EQ(ds->Fields(1).AsVariant(), c.B) << c.Text;
  }
}

TEST_F(DatasetFile, JsonArrayAndDeclaredFields) {
  // x is 1.5 in one record and 2 in the next, so the column becomes float and the 2 is read back
  // as 2.0. The field late appears only in the second record, so it comes last and is null in the
  // first.
  const auto plain = LoadJsonDataset(
      Write("a.json", R"([{"id": 1, "name": "Smith", "x": 1.5, "ok": true, "day": "2024-01-31"},
                        {"id": 2, "name": null, "x": 2, "ok": false, "day": "2024-02-01", "late": "7"}])"));
  EXPECT_EQ(Shape(*plain), "id:3 name:1 x:6 ok:5 day:9 late:1");
  plain->Next();
  EXPECT_EQ(plain->FieldByName("x").AsVariant(), Variant(2.0));
  EXPECT_EQ(plain->FieldByName("late").AsVariant(), Variant("7")) << "a JSON text stays a text";
  plain->First();
  EXPECT_TRUE(plain->FieldByName("late").AsVariant().IsNull());

  // The declared kinds stand after the records, so they must be applied to values that precede
  // them in the text. NOTE occurs in no record and still becomes a field because it is declared.
  const auto declared =
      LoadJsonDataset(Write("b.json", R"({"records": [{"P": 3, "PIC": "pics/a.png"}],
      "fields": {"P": "currency", "PIC": "picture", "NOTE": "memo"}})"));
  EXPECT_EQ(Shape(*declared), "P:7 PIC:17 NOTE:16");
  EXPECT_EQ(declared->FieldByName("P").AsVariant(), Variant(3.0));
}

// In CSV the column in a message has two meanings. For faults of form or encoding it is the
// character position: in 1,x"y" the stray quote is at 4. For faults of a name or value it is the
// number of the field: in 1,2024-02-30 the date begins at character 3, yet column 2 is reported.
// In JSON it is the character position.
TEST_F(DatasetFile, FaultsNameFileLineAndColumn) {
  struct Case {
    const char* Name;
    std::string Text;
    std::string Message; // after "PATH, "
  } cases[] = {
      {"q.csv", "A,B\n1,\"open\n2,3\n",
       "line 3, column 4: the file does not parse as CSV: it ends inside a quoted field ..."},
      {"q2.csv", "A,B\n1,x\"y\"\n",
       "line 2, column 4: the file does not parse as CSV: a quote inside an unquoted field, ..."},
      {"k.csv", "A:integer,B\n1,2\nx1,3\n",
       "line 3, column 1: 'x1' does not read as integer (field A)"},
      {"d.csv", "A,B:date\n1,2024-02-30\n",
       "line 2, column 2: '2024-02-30' does not read as date (field B)"},
      {"dup.csv", "A,b,B\n", "line 1, column 3: the field name B is given twice"},
      {"kind.csv", "A:money\n", "line 1, column 1: unknown kind 'money' (integer, float, ..."},
      {"rag.csv", "A,B\n1,2,3\n",
       "line 2, column 1: the record has 3 fields, the header 2 (fields separated by commas)"},
      {"utf.csv",
       "A,B\n1,ok\n2,b\xff"
       "d\n",
       "line 3, column 4: invalid UTF-8 byte 0xFF"},
      {"pic.csv", "P:picture\npics/none.png\n",
       "line 2, column 1: record 1, field P: Cannot open file '...' ..."},
      {"notpic.csv", "P:picture\npics/not.png\n",
       "line 2, column 1: record 1, field P: '...' is not a picture ..."},
      {"empty.json", "", "line 1, column 1: the file does not parse as JSON: Empty: no JSON found"},
      {"blank.json", "  \n  ",
       "line 1, column 1: the file does not parse as JSON: Empty: no JSON found"},
      {"open.json", "[{\"a\":\"x]",
       "line 1, column 7: the file does not parse as JSON: A string is opened, but never closed."},
      {"cut.json", "[{\"a\":1},\n",
       "line 1, column 10: the file does not parse as JSON: JSON document ended early in the "
       "middle of an object or array."},
      {"ctl.json", "[{\"a\":\"x\x01y\"}]",
       "line 1, column 9: the file does not parse as JSON: Within strings, some characters must "
       "be escaped, we found unescaped characters"},
      {"s.json", "[{\"a\": 1},\n {\"a\": 2,, \"b\": 3}]", "line 2, column ..."},
      {"n.json", "[{\"a\": 1},\n {\"a\": {\"x\": 1}}]",
       "line 2, column 8: a record value must be a number, text, true, false or null"},
      {"dk.json", "[{\"a\": 1, \"A\": 2}]",
       "line 1, column ...: the field name A is given twice in the record"},
      {"t.json", "{\"records\": [{\"a\": \"x\"}], \"fields\": {\"a\": \"integer\"}}",
       "line 1, column 20: 'x' does not read as integer (field a)"},
      {"r.json", "{\"rows\": []}", "line 1, column ...: unknown member \"rows\" (records, fields)"},
      {"u.json", "[{\"a\": \"\xc3\"}]", "line 1, column 9: invalid UTF-8 byte 0xC3"},
  };
  // A load that succeeds is recorded as a failure and the loop goes on, so one run reports all
  // cases that wrongly load. An exception of another type is not caught here and ends the test.
  for (const Case& c : cases) {
    const std::string path = Write(c.Name, c.Text);
    try {
      // Goes through the entry that picks the reader by extension, so the names in the table
      // decide whether a text is read as CSV or JSON.
      LoadDatasetFile(path);
      ADD_FAILURE() << c.Name << " loaded";
    } catch (const DataError& e) {
      const std::string expected = path + ", " + c.Message;
      const std::string got = e.what();
      if (expected.find("...") != std::string::npos) {
        // Cut at the first three dots; whatever follows them in the table, such as the second half
        // of a picture message, is there for the reader only.
        const std::string head = expected.substr(0, expected.find("..."));
        EXPECT_EQ(got.substr(0, head.size()), head) << got;
      } else {
        EXPECT_EQ(got, expected);
      }
    }
  }
  // x.txt was not written, so this message can only come if the extension is judged before the
  // file is opened.
  EXPECT_THROW_MSG(LoadDatasetFile((Dir / "x.txt").string()), DataError,
                   (Dir / "x.txt").string() + ": a dataset file must be .csv or .json");
  // Here the extension is accepted and the open fails, so the system's own reason ends the
  // message.
  EXPECT_THROW_MSG(LoadDatasetFile((Dir / "none.csv").string()), DataError,
                   (Dir / "none.csv").string() + " cannot be read: No such file or directory");
}
TEST_F(DatasetFile, RecordsOfTheirOwnKeysTakeRoomForTheirValuesOnly) {
  // Every record brings a field of its own: 3,000 fields, each given once.
  std::string text = "[";
  // Record i is the object with the single key ki and the value i. A table with a place for each
  // field of each record would need 3,000 times 3,000 places for 3,000 values.
  for (int i = 0; i < 3000; ++i)
    text +=
        std::string(i ? "," : "") + "{\"k" + std::to_string(i) + "\": " + std::to_string(i) + "}";
  const std::string path = Write("own.json", text + "]");
  const auto ds = LoadJsonDataset(path);
  ASSERT_EQ(ds->FieldCount(), 3000);
  ASSERT_EQ(ds->RecordCount(), 3000);
  ds->First();
  // MoveBy counts from the first record, so 1234 steps lead to the record that holds k1234 and
  // nothing else; its neighbour k1233 and the last field must be null there.
  ds->MoveBy(1234);
  EXPECT_EQ(ds->FieldByName("k1234").AsVariant(), Variant(std::int64_t{1234}));
  EXPECT_TRUE(ds->FieldByName("k1233").AsVariant().IsNull());
  EXPECT_TRUE(ds->FieldByName("k2999").AsVariant().IsNull());

  DatasetFileLimits limits;
  // Column 1191 is where the value of k100, the 101st field, begins. The opening bracket takes 1
  // character, records 0 to 9 take 99, and records 10 to 99 take 12 each, 1080 in all; that makes
  // 1180. Then a comma, a brace, the quoted name, a colon and a space fill 1181 to 1190.
  limits.MaxFields = 100;
  EXPECT_THROW_MSG(LoadJsonDataset(path, limits), DataError,
                   path + ", line 1, column 1191: the dataset has more than 100 fields, the limit "
                          "(MaxFields; --max-fields raises it)");
  const std::string csv = Write("wide.csv", "a,b,c\n1,2,3\n");
  // In CSV the header alone breaks the limit, and column 3 is the number of the first field too
  // many, not a character position.
  limits.MaxFields = 2;
  EXPECT_THROW_MSG(LoadCsvDataset(csv, limits), DataError,
                   csv + ", line 1, column 3: the dataset has more than 2 fields, the limit "
                         "(MaxFields; --max-fields raises it)");
  // The limit is inclusive: three fields pass when MaxFields is 3.
  limits.MaxFields = 3;
  EXPECT_EQ(LoadCsvDataset(csv, limits)->FieldCount(), 3);
}

TEST_F(DatasetFile, PicturePathsAreRegularFilesWithinTheirFolder) {
  // The CSV files of this test are written into data, which makes that folder, and not Dir, the
  // one picture paths must stay in; pics then lies outside it.
  fs::create_directories(Dir / "data");
  fs::copy_file(Dir / "pics" / "a.png", Dir / "data" / "in.png");
  // A folder whose name ends like a picture, so the name alone cannot settle what it is.
  fs::create_directories(Dir / "data" / "folder.png");
  // Opening a pipe for reading normally waits for a writer, and there is none here, so the kind of
  // file has to be known before such an open or the test would hang.
  ASSERT_EQ(::mkfifo((Dir / "data" / "fifo.png").c_str(), 0600), 0);
  // The link itself lies inside data but its target does not; the expected refusal shows that the
  // resolved path counts.
  fs::create_symlink(Dir / "pics" / "a.png", Dir / "data" / "link.png");
  const std::string outside = (Dir / "pics" / "a.png").string();
  // Absolute paths are not refused as such: the one to data/in.png loads, while the one to
  // pics/a.png does not because of where it leads.
  struct Case {
    std::string Path;
    std::string Message; // after "FILE, line 2, column 1: record 1, field P: "; empty: loads
  } cases[] = {
      {"in.png", ""},
      {(Dir / "data" / "in.png").string(), ""},
      {"../pics/a.png", "the picture path '../pics/a.png' leads outside the folder " +
                            (Dir / "data").string() +
                            " (--picture-root names the folder pictures may come from)"},
      {outside, "the picture path '" + outside + "' leads outside the folder " +
                    (Dir / "data").string() +
                    " (--picture-root names the folder pictures may come from)"},
      {"link.png", "the picture path 'link.png' leads outside the folder " +
                       (Dir / "data").string() +
                       " (--picture-root names the folder pictures may come from)"},
      {"folder.png",
       "'" + (Dir / "data" / "folder.png").string() + "' is a folder, not a picture file"},
      {"fifo.png", "'" + (Dir / "data" / "fifo.png").string() + "' is a pipe, not a picture file"},
  };
  for (const Case& c : cases) {
    // The path is quoted because a temporary folder's name may hold a separator, which would
    // otherwise split the value into two fields.
    const std::string path = Write("data/p.csv", "P:picture\n\"" + c.Path + "\"\n");
    const std::string head = path + ", line 2, column 1: record 1, field P: ";
    if (c.Message.empty()) {
      EXPECT_EQ(LoadCsvDataset(path)->FieldByName("P").AsVariant().GetBytes().size(), 33u);
    } else {
      EXPECT_THROW_MSG(LoadCsvDataset(path), DataError, head + c.Message);
    }
  }

  // A device is refused before a byte is read, whatever the root.
  DatasetFileLimits limits;
  // With the root at / the device lies inside the permitted folder, so the refusal has to come
  // from the kind of file. /dev/zero has no end, and reading it whole would not finish.
  limits.PictureRoot = "/";
  const std::string dev =
      Write("data/dev.json", R"({"records": [{"P": "/dev/zero"}], "fields": {"P": "picture"}})");
  EXPECT_THROW_MSG(LoadJsonDataset(dev, limits), DataError,
                   dev + ", line 1, column 20: record 1, field P: '/dev/zero' is a device, not a "
                         "picture file");
  // Another root lets the paths reach it; the size is checked before the file is read.
  limits.PictureRoot = Dir;
  const std::string up = Write("data/up.csv", "P:picture\n../pics/a.png\n");
  EXPECT_EQ(LoadCsvDataset(up, limits)->FieldByName("P").AsVariant().GetBytes().size(), 33u);
  // One byte below the picture's 33, the closest value that must refuse it.
  limits.MaxPictureSize = 32;
  EXPECT_THROW_MSG(LoadCsvDataset(up, limits), DataError,
                   up + ", line 2, column 1: record 1, field P: the picture '../pics/a.png' is 33 "
                        "bytes, more than the limit of 32 bytes (MaxPictureSize; "
                        "--max-picture-size raises it)");
}

// A column that falls back to text because of one value says which value and where; a
// column that never read as a kind, or a declared one, says nothing.
TEST_F(DatasetFile, FallbackToTextNamesTheDecidingValue) {
  const struct {
    const char* Name;
    const char* Text;
    std::vector<std::string> Warnings;
  } cases[] = {
      {"a.csv",
       "NO,AMOUNT\n1,10.5\n2,\"1.234,50\"\n3,7\n",
       {", line 3: the field AMOUNT is read as text from '1.234,50' on (the values before read "
        "as float)"}},
      {"b.csv",
       "DAY\n2024-03-05\n05/03/2024\n",
       {", line 3: the field DAY is read as text from '05/03/2024' on (the values before read as "
        "date)"}},
      {"c.csv", "NAME\nSmith\n12\n", {}},
      {"d.csv", "AMOUNT:string\n1\nx\n", {}},
      {"e.json",
       "[{\"N\": 1}, {\"N\": 2}, {\"N\": \"two\"}]",
       {", line 1: the field N is read as text from 'two' on (the values before read as "
        "integer)"}},
  };
  for (const auto& c : cases) {
    const std::string path = Write(c.Name, c.Text);
    std::vector<std::string> warnings;
    LoadDatasetFile(path, {}, &warnings);
    std::vector<std::string> expected;
    for (const std::string& w : c.Warnings)
      expected.push_back(path + w);
    // Whole lists are compared, so a warning too many fails as well as a missing one, and the
    // empty lists prove silence.
    EXPECT_EQ(warnings, expected) << c.Name;
  }
}

// What a load gives, as text: the message it raised, or the fields with their kinds, the
// warnings and every value with its type.
std::string
Outcome(const std::function<std::unique_ptr<Dataset>(std::vector<std::string>*)>& load) {
  // Belongs to this call, so the warnings of two loads under comparison cannot mix. If the load
  // raises, they are dropped and the message alone is the outcome.
  std::vector<std::string> warnings;
  std::unique_ptr<Dataset> ds;
  // Turning the message into text lets a load that fails be compared like one that succeeds: both
  // loaders must raise the same words. Exceptions other than DataError pass through to the test.
  try {
    ds = load(&warnings);
  } catch (const DataError& e) {
    return std::string("raises ") + e.what();
  }
  std::string out = Shape(*ds) + "\n";
  for (const std::string& w : warnings)
    out += "warns " + w + "\n";
  // Taken before the walk below moves the cursor, so the record a fresh dataset stands on is part
  // of the comparison.
  out += std::to_string(ds->RecordCount()) + " records, on " + std::to_string(ds->RecNo()) + "\n";
  for (ds->First(); !ds->Eof(); ds->Next()) {
    for (int i = 0; i < ds->FieldCount(); ++i) {
      const Variant v = ds->Fields(i).AsVariant();
      // The type goes in front of the value, so an integer 2 and a floating 2 differ although both
      // print as 2.000000. Bytes are compared by size only, numbers to the six decimals of
      // to_string, and a blank value adds nothing but its type.
      out += std::to_string(static_cast<int>(v.GetType())) + ":";
      if (v.IsBytes())
        out += std::to_string(v.GetBytes().size()) + " bytes";
      else if (v.IsNumeric())
        out += std::to_string(v.ToDouble());
      else if (!v.IsBlank())
        out += ds->Fields(i).AsString();
      out += "|";
    }
    out += "\n";
  }
  ds->First();
  return out;
}

// The column loader against the former one, on one file cut into a range of pieces and
// read on one and on several threads: the same dataset, warnings or message every time.
void ExpectSameAsBefore(const std::string& path, const DatasetFileLimits& limits = {},
                        const std::string& label = {}) {
  // Read once and held against all runs below, since the reference takes neither a piece nor a
  // thread count.
  const std::string before = Outcome(
      [&](std::vector<std::string>* w) { return reference::ReferenceLoadCsv(path, limits, w); });
  // The counts run from no cut at all to 64 pieces, which is more than the records of the smallest
  // files, so pieces without a whole record must be handled too.
  for (const std::size_t pieces : {1, 2, 3, 5, 8, 13, 64}) {
    // One thread shows faults of the cutting alone; four add those of the order in which pieces
    // finish.
    for (const unsigned threads : {1u, 4u}) {
      const std::string now = Outcome([&](std::vector<std::string>* w) {
        return data_detail::LoadCsvInPieces(path, limits, w, pieces, threads);
      });
      // A fatal check leaves this function only, not the test that called it; a caller that wants
      // to stop must ask HasFatalFailure.
      ASSERT_EQ(now, before) << label << " in " << pieces << " pieces on " << threads << " threads";
    }
  }
  // The public entry is given no counts, so this run covers whatever it chooses for itself.
  EXPECT_EQ(Outcome([&](std::vector<std::string>* w) { return LoadCsvDataset(path, limits, w); }),
            before)
      << label;
}

// Files whose hard part comes late, after enough plain records that the cuts fall before,
// inside and after it.
TEST_F(DatasetFile, CsvLoadsAsTheFormerLoaderDidWhereverItIsCut) {
  // Repeats one line n times, which gives the files enough length for the cuts to fall in
  // different places.
  const auto lines = [](int n, const std::string& line) {
    std::string s;
    for (int i = 0; i < n; ++i)
      s += line;
    return s;
  };
  // Columns of five kinds in this order: integer, float, date, boolean and text. The late cases
  // put one record behind this block that breaks the kind settled so far.
  const std::string plain = lines(40, "1,2.5,2024-03-05,true,text\n");
  const std::string head = "A,B,C,D,E\n";
  struct Case {
    const char* Name;
    std::string Text;
    char Delimiter = 0;
    bool DecimalComma = false;
    const char* DateForm = "";
  } cases[] = {
      {"plain", head + plain},
      {"bom-crlf", "\xEF\xBB\xBF" + head + lines(30, "1,2.5,2024-03-05,true,text\r\n")},
      {"lone-cr", head + lines(30, "1,2.5,2024-03-05,true,text\r")},
      {"no-final-break", head + plain + "7,8,2024-01-01,false,end"},
      {"quoted-breaks",
       head + plain + "3,\"4\",2024-03-05,\"true\",\"two\nlines, \"\"quoted\"\"\r\nthree\"\n" +
           plain},
      {"quotes-around-every-cut", head + lines(40, "\"1\",\"x\ny\",\"\",\"a,b\",\"\"\"\"\n")},
      {"empty-fields", head + plain + ",,,,\n" + lines(10, "1,,2024-03-05,,\n") + " , ,\t,,\n"},
      {"blanks", head + lines(20, "  1 ,\t2.5\t, \"2024-03-05\" ,true , a b \n")},
      {"blank-lines", head + "\n\n" + plain + "\r\n   \n\n" + plain},
      {"late-text", head + plain + plain + "x,2.5,2024-03-05,true,text\n" + plain},
      {"late-float", head + plain + plain + "1.5,2,2024-03-05,true,text\n"},
      {"late-datetime", head + plain + "1,2.5,2024-03-05 10:30,true,text\n"},
      {"late-wide", head + plain + plain + "9999999999,2.5,2024-03-05,true,text\n"},
      {"decimal-comma", "A;B;C\n" + lines(30, "1.234,5;-0,25;7\n") + "12.34,5;1;2\n", 0, true},
      {"day-first", "A;B\n" + lines(30, "14.03.2024;2024-03-14\n") + "31.02.2024;01.01.2000\n", 0,
       false, "dd.mm.yyyy"},
      {"semicolons-declared",
       "A:integer;B:date;C:float;D:boolean\n" + lines(30, "1;2024-03-05;1,5;yes\n"), ';', true},
      {"utf8", head + lines(40, "1,2.5,2024-03-05,true,Grüße — 日本\n")},
      {"spaces", "A B C\n" + lines(30, "1  2.5   x\n") + " \"a b\" 2   3\n", ' '},
      {"bars", "A|B|C\n" + lines(30, "1| \"2\" |\t3\n") + "|\t|\n"},
      {"tabs", "A\tB\tC\n" + lines(30, "\t2\t\n1\t\t3\n") + " \"x\" \t\"y\"\t \n", '\t'},
      {"tabs-detected", "A\tB\tC\n" + lines(30, "1\t \t3\n")},
      {"declared-bad-late", "A:integer,B\n" + lines(50, "1,x\n") + "1.5,x\n" + lines(5, "y,x\n")},
      {"sparse-bad-late", "A:integer,B:date\n" + lines(50, ",\n") + ",2024-13-01\nx,\n"},
      {"stray-quote-late", head + plain + "1,2\"3,4,5,6\n" + plain},
      {"text-after-quote-late", head + plain + "1,\"2\" x,4,5,6\n" + plain},
      {"blank-then-quote", head + plain + "1,\"2\" \"3\",4,5,6\n"},
      {"open-quote", head + plain + "1,\"2,3,4,5\n" + plain},
      {"ragged-late", head + plain + "1,2,3\n" + plain},
      {"ragged-then-stray", head + plain + "1,2,3,4,5,6,\"x\"y\n"},
      {"bad-utf8-late", head + plain + "1,2,3,4,\xC3(\n" + plain},
      {"header-only", head},
      {"header-no-break", "A,B"},
      {"nothing", ""},
      {"only-blanks", " \n\t\r\n"},
      {"empty-name", "A,,C\n1,2,3\n"},
      {"quoted-header", "\"A,1\",\"B\"\"\"\n1,2\n"},
  };
  for (const Case& c : cases) {
    DatasetFileLimits limits;
    limits.CsvDelimiter = c.Delimiter;
    limits.DecimalComma = c.DecimalComma;
    limits.DateFormat = c.DateForm;
    // A mismatch ends only this case's comparison, and the loop goes on with the next file; the
    // case's name is the label that tells them apart.
    ExpectSameAsBefore(Write(std::string(c.Name) + ".csv", c.Text), limits, c.Name);
  }
}

// Small files drawn from the pieces CSV is made of: records of values of every kind, each
// column mostly of one, quoted or not, blanks around, every form of line break, and now
// and then a record too short or too long or a quote where none may be.
TEST_F(DatasetFile, CsvLoadsAsTheFormerLoaderDidOnDrawnFiles) {
  // Some values hold a separator on purpose: 1,5 is one field in a file split at semicolons and
  // two in a file split at commas, which also makes records of uneven width.
  const char* const values[] = {
      "1",          "-20",  "1.5", "1,5",        "1.234,5", "2024-03-05",
      "05.03.2024", "TRUE", "x y", "",           " 7 ",     "\"a\nb\"",
      "\"q\"\"\"",  "\"\"", "é",   "9999999999", "\"1\"",   "2024-03-05T10:00",
      "\t\"2\" "};
  const char* const breaks[] = {"\n", "\r\n", "\r", "\n\n", " \n"};
  // These are added after a finished value, so a quote may land behind text or behind a closing
  // quote, and a separator may open one field more.
  const char* const faults[] = {"\"", "x\"y", "\"a\"b", ",", ";", "\t", " "};
  // The fixed seed makes a run draw the same files again with the same library, so a failure can
  // be repeated.
  std::mt19937 random(29);
  // Gives a number from 0 to n - 1. n must be at least 1, because 0 - 1 would wrap to the largest
  // size.
  const auto below = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  for (int n = 0; n < 800; ++n) {
    // Goes round comma, semicolon, tab and space by file number, so each is used for 200 of the
    // 800 files.
    const std::string delimiter = std::string(1, ",;\t "[n % 4]);
    std::string text = "A" + delimiter + "B" + delimiter + "C" + breaks[below(5)];
    // One favoured value per column. Columns drawn wholly at random would almost all end as text
    // and seldom test the other kinds.
    const std::size_t usual[3] = {below(std::size(values)), below(std::size(values)),
                                  below(std::size(values))};
    for (std::size_t r = below(14); r > 0; --r) {
      // One record in 25 is given 2 or 4 fields in place of 3.
      const std::size_t width = below(25) == 0 ? 2 + below(2) * 2 : 3;
      for (std::size_t f = 0; f < width; ++f) {
        text += f ? delimiter : "";
        // The favoured value is taken about four times in five. The test f > 2 keeps a fourth
        // field from reading past the three entries of usual.
        text += values[below(5) == 0 || f > 2 ? below(std::size(values)) : usual[f]];
        if (below(40) == 0)
          text += faults[below(std::size(faults))];
      }
      // Only the last record, where r is 1, may go without a break, one time in three, so files
      // ending in the middle of a line are drawn too.
      if (r > 1 || below(3))
        text += breaks[below(5)];
    }
    DatasetFileLimits limits;
    // The space is declared, while the other three separators are left to be detected.
    limits.CsvDelimiter = delimiter == " " ? ' ' : 0;
    // The remainders by 4, 3 and 5 share no factor, so each mix of separator, decimal comma and
    // date form comes back every 60 files.
    limits.DecimalComma = n % 3 == 0;
    limits.DateFormat = n % 5 == 0 ? "dd.mm.yyyy" : "";
    // The text itself is the label, because drawn.csv is overwritten by the next file and the
    // folder is removed at the end.
    ExpectSameAsBefore(Write("drawn.csv", text), limits, text);
    // Stops at the first file that differs, since the fatal check inside the helper does not end
    // this loop.
    if (HasFatalFailure())
      return;
  }
}

// JSON files read in two passes into columns give what the former loader's table of texts
// gave: the same fields, kinds, values, warnings and first fault.
TEST_F(DatasetFile, JsonLoadsAsTheFormerLoaderDid) {
  // Left without its closing bracket so that cases can add a last record. x is null in each third
  // record, rare stands in the six records whose number divides by 50, and n2 first appears in
  // record 250, so fields turn up late and stay mostly empty.
  std::string many = "[";
  for (int i = 0; i < 300; ++i)
    many += std::string(i ? "," : "") + "{\"n\": " + std::to_string(i) +
            ", \"x\": " + (i % 3 ? std::to_string(i) + ".5" : "null") + ", \"t\": \"v" +
            std::to_string(i % 7) + "\"" + (i % 50 == 0 ? ", \"rare\": \"r\"" : "") +
            (i == 250 ? ", \"n2\": true" : "") + "}";
  // Several cases hold two bad values to fix which one is reported. In the one with the empty
  // objects, b fails in record 2 and a in record 10, although a is the first field; going through
  // the columns one after the other would meet the later fault first.
  const std::string cases[] = {
      many + "]",
      many + ", {\"n\": \"late\"}]",
      many + ", {\"n\": 9999999999, \"x\": 1e300}]",
      R"([{"a": 1, "b": "x"}, {"b": "", "a": null}, {"c": "2024-03-05"}, {"c": "2024-03-05T10:00"}])",
      R"([{"a": "7"}, {"a": 8}, {"b": true}, {"b": "true"}, {"d": "\u00e9\n\"q\""}])",
      R"({"fields": {"a": "integer", "m": "memo"}, "records": [{"a": 1, "z": 2}, {"m": "x"}]})",
      R"({"records": [{"a": 1.0}, {"a": 2}], "fields": {"a": "float", "late": "date"}})",
      R"({"records": [{"a": 1}, {"a": "x"}, {"b": "y"}], "fields": {"a": "integer", "b": "integer"}})",
      R"({"records": [{"b": "y"}, {"a": "x"}], "fields": {"a": "integer", "b": "date"}})",
      R"({"records": [{"a": "y", "b": "x"}, {"a": "1", "b": "2"}, {"a": "1", "b": "2"}, {"a": "1", "b": "2"}], "fields": {"a": "integer", "b": "integer"}})",
      R"({"records": [{"a": 1, "b": "x"}, {"a": "y", "b": 2}], "fields": {"a": "integer", "b": "integer"}})",
      R"({"records": [{"a": 1}, {"b": "y"}, {}, {}, {}, {}, {}, {}, {}, {"a": "x"}], "fields": {"a": "integer", "b": "integer"}})",
      R"({"records": [{"t": "10:30"}, {"t": "25:00"}], "fields": {"t": "time"}})",
      R"({"records": [{"p": "pics/a.png"}, {"p": "pics/not.png"}], "fields": {"p": "picture"}})",
      R"({"records": [{"k": "yes"}, {"k": "N"}, {"k": 1}], "fields": {"k": "boolean"}})",
      R"([])",
      R"({"records": []})",
      R"([{"a": 1}] x)",
      R"([{"a": [1]}])",
      R"([{"a": 1, "a": 2}])",
      R"([{"": 1}])",
      R"({"fields": {"a": "money"}, "records": []})",
      R"({"records": {}})",
      R"([1, 2])",
      "[{\"a\": 1},\n {\"a\": 2,, \"b\": 3}]",
      R"([{"a": 1.5e3}, {"a": -0}, {"a": 2}])",
  };
  // Numbers the files so that each case has its own name, which then appears in the messages.
  int n = 0;
  for (const std::string& text : cases) {
    const std::string path = Write("case" + std::to_string(n++) + ".json", text);
    // Both loaders read the same path, so messages that contain it can be compared whole.
    EXPECT_EQ(Outcome([&](std::vector<std::string>* w) { return LoadJsonDataset(path, {}, w); }),
              Outcome([&](std::vector<std::string>* w) {
                return reference::ReferenceLoadJson(path, {}, w);
              }))
        << text.substr(0, 200);
  }
}

// A JSON file's texts stay texts whatever the letter case of its extension (the former
// loader told JSON from CSV by the file's name, and read "7" in UPPER.JSON as a number).
TEST_F(DatasetFile, JsonTextsStayTextsWhateverTheExtensionsCase) {
  // Each value would read as a number, a boolean or a date if it were inferred as in CSV. A single
  // field of kind 1 shows that none was.
  for (const char* name : {"lower.json", "UPPER.JSON", "Mixed.Json"}) {
    const std::string json = Write(name, R"([{"N": "7"}, {"N": "true"}, {"N": "2024-03-05"}])");
    EXPECT_EQ(Shape(*LoadDatasetFile(json)), "N:1") << name;
  }
}

// A dataset of numbers costs a slot per value: the loader keeps no variant or copy of the
// text behind.
TEST_F(DatasetFile, ColumnsHoldASlotPerValue) {
  // Four columns for four ways of storing: N and X are full and numeric, T is full text, and S has
  // a value in one record of ten.
  std::string text = "N,X,T,S\n";
  for (int i = 0; i < 1000; ++i)
    text += std::to_string(i) + "," + std::to_string(i) + ".5,t" + std::to_string(i) + "," +
            (i % 10 == 0 ? "s" : "") + "\n";
  // Seven pieces on three threads, so the sizes checked below are those of columns joined from
  // several parts.
  const auto ds = data_detail::LoadCsvInPieces(Write("n.csv", text), {}, nullptr, 7, 3);
  // A reference into the dataset, as are t and s below, so ds must outlive them.
  const ColumnDataset::Column& n = ds->ColumnOf(0);
  EXPECT_EQ(n.Kind, ColumnDataset::Storage::Integer);
  EXPECT_EQ(n.Slots.size(), 1000u);
  // With no nulls, no missing records and no texts, the three side tables must stay empty and the
  // slots are all the column holds.
  EXPECT_TRUE(n.Null.empty() && n.Rows.empty() && n.Text.empty());
  EXPECT_EQ(ds->ColumnOf(1).Kind, ColumnDataset::Storage::Number);
  const ColumnDataset::Column& t = ds->ColumnOf(2);
  // The texts lie one behind the other with nothing between them, so their bounds must be kept
  // apart from the characters.
  EXPECT_EQ(t.Text.substr(0, 8), "t0t1t2t3");
  // 1000 letters t and the digits of 0 to 999: 10 of one digit, 90 of two and 900 of three make
  // 2890, together 3890.
  EXPECT_EQ(t.Text.size(), 3890u) << "the texts and nothing else";
  const ColumnDataset::Column& s = ds->ColumnOf(3);
  // Only 100 of 1000 records have a value, so the column keeps the numbers of those records
  // instead of a slot for each. They count from 0: entry 99 is record 990.
  EXPECT_TRUE(s.Sparse);
  EXPECT_EQ(s.Rows.size(), 100u);
  EXPECT_EQ(s.Rows[99], 990u);
  // The cursor starts on record 0, so this reaches record 990, where S has its last value; the
  // next record has no entry in Rows and must read as null.
  ds->MoveBy(990);
  EXPECT_EQ(ds->FieldByName("S").AsVariant(), Variant("s"));
  EXPECT_EQ(ds->FieldByName("T").AsVariant(), Variant("t990"));
  ds->Next();
  EXPECT_TRUE(ds->FieldByName("S").IsNull());
}

} // namespace
} // namespace tabulon
