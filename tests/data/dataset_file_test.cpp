// Datasets read from CSV and JSON files: kinds declared and inferred, quoting, nulls and
// pictures; and every fault named by file, line and column.
#include <gtest/gtest.h>

#include "support/expect_throw.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "data/test_support.h"
#include "support/expect_throw.h"
#include "tabulon/data/dataset_file.h"

namespace tabulon {
namespace {

namespace fs = std::filesystem;

class DatasetFile : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() /
          ("tabulon-dsfile-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir / "pics");
    // A PNG header of 3 x 2 pixels is enough to be a picture.
    const unsigned char png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0,
                                 13,   'I', 'H', 'D', 'R',  0,    0,    0,    3, 0, 0,
                                 0,    2,   8,   2,   0,    0,    0,    0,    0, 0, 0};
    std::ofstream(Dir / "pics" / "a.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png), sizeof png);
    std::ofstream(Dir / "pics" / "not.png") << "hello";
  }
  void TearDown() override { fs::remove_all(Dir); }

  std::string Write(const std::string& name, const std::string& text) {
    const fs::path p = Dir / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

  fs::path Dir;
};

// Field names with their kinds, in order.
std::string Shape(const Dataset& ds) {
  std::string s;
  for (int i = 0; i < ds.FieldCount(); ++i)
    s += (i ? " " : "") + ds.Fields(i).FieldName() + ":" + std::to_string(ds.Fields(i).DataType());
  return s;
}

TEST_F(DatasetFile, CsvKindsDeclaredAndInferred) {
  const std::string path =
      Write("people.csv", "\xEF\xBB\xBFID,NAME,AMOUNT,PRICE:currency,DAY,AT,T:time,OK,NOTE:memo,"
                          "CODE:string,PHOTO:picture,BIG,EMPTY\r\n"
                          "1,\"Smith, J\",1.5,9.99,2024-02-29,2024-03-01T10:30:00,08:15,true,"
                          "\"two\nlines \"\"quoted\"\"\",007,pics/a.png,1,\r\n"
                          "-2,Jones,,0,2024-03-05,2024-03-02 23:59,23:59:59.5,FALSE,,12,,"
                          "9999999999,\n");
  const auto ds = LoadCsvDataset(path);
  EXPECT_EQ(Shape(*ds), "ID:3 NAME:1 AMOUNT:6 PRICE:7 DAY:9 AT:11 T:10 OK:5 NOTE:16 CODE:1 "
                        "PHOTO:17 BIG:25 EMPTY:1");
  ASSERT_EQ(ds->RecordCount(), 2);
  EXPECT_EQ(ds->RecNo(), 1) << "the current record is the first";
  EXPECT_EQ(ds->FieldByName("ID").AsVariant(), Variant(std::int64_t{1}));
  EXPECT_EQ(ds->FieldByName("NAME").AsVariant(), Variant("Smith, J"));
  EXPECT_EQ(ds->FieldByName("AMOUNT").AsVariant(), Variant(1.5));
  EXPECT_EQ(ds->FieldByName("NOTE").AsVariant(), Variant("two\nlines \"quoted\""));
  EXPECT_EQ(ds->FieldByName("CODE").AsVariant(), Variant("007"));
  EXPECT_EQ(ds->FieldByName("OK").AsVariant(), Variant(true));
  EXPECT_EQ(ds->FieldByName("DAY").AsVariant(), Variant(EncodeDateTime({2024, 2, 29, 0, 0, 0, 0})));
  EXPECT_EQ(ds->FieldByName("AT").AsVariant(), Variant(EncodeDateTime({2024, 3, 1, 10, 30, 0, 0})));
  EXPECT_EQ(ds->FieldByName("T").AsVariant(), Variant(EncodeDateTime({1899, 12, 30, 8, 15, 0, 0})));
  ASSERT_TRUE(ds->FieldByName("PHOTO").AsVariant().IsBytes());
  EXPECT_EQ(ds->FieldByName("PHOTO").AsVariant().GetBytes().size(), 33u);
  EXPECT_TRUE(ds->FieldByName("EMPTY").AsVariant().IsNull());
  ds->Next();
  EXPECT_TRUE(ds->FieldByName("AMOUNT").AsVariant().IsNull());
  EXPECT_TRUE(ds->FieldByName("NOTE").AsVariant().IsNull());
  EXPECT_TRUE(ds->FieldByName("PHOTO").AsVariant().IsNull());
  EXPECT_EQ(ds->FieldByName("BIG").AsVariant(), Variant(std::int64_t{9999999999}));
  EXPECT_EQ(ds->FieldByName("OK").AsVariant(), Variant(false));
}

// Each column's one value read under the options: the kind it took and the value.
TEST_F(DatasetFile, CsvSeparatorsDecimalCommasAndDateForms) {
  struct TCase {
    std::string Text;
    char Delimiter;
    bool DecimalComma;
    std::string DateForm;
    Variant A, B;
  };
  const Variant day = Variant(EncodeDateTime({2024, 3, 14, 0, 0, 0, 0}));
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
    DatasetFileLimits limits;
    limits.CsvDelimiter = c.Delimiter;
    limits.DecimalComma = c.DecimalComma;
    limits.DateFormat = c.DateForm;
    const auto ds = LoadCsvDataset(Write("f.csv", c.Text), limits);
    ASSERT_EQ(ds->FieldCount(), 2) << c.Text;
    EXPECT_EQ(ds->Fields(0).AsVariant(), c.A) << c.Text;
    EXPECT_EQ(ds->Fields(1).AsVariant(), c.B) << c.Text;
  }
}

TEST_F(DatasetFile, JsonArrayAndDeclaredFields) {
  const auto plain = LoadJsonDataset(
      Write("a.json", R"([{"id": 1, "name": "Smith", "x": 1.5, "ok": true, "day": "2024-01-31"},
                        {"id": 2, "name": null, "x": 2, "ok": false, "day": "2024-02-01", "late": "7"}])"));
  EXPECT_EQ(Shape(*plain), "id:3 name:1 x:6 ok:5 day:9 late:1");
  plain->Next();
  EXPECT_EQ(plain->FieldByName("x").AsVariant(), Variant(2.0));
  EXPECT_EQ(plain->FieldByName("late").AsVariant(), Variant("7")) << "a JSON text stays a text";
  plain->First();
  EXPECT_TRUE(plain->FieldByName("late").AsVariant().IsNull());

  const auto declared =
      LoadJsonDataset(Write("b.json", R"({"records": [{"P": 3, "PIC": "pics/a.png"}],
      "fields": {"P": "currency", "PIC": "picture", "NOTE": "memo"}})"));
  EXPECT_EQ(Shape(*declared), "P:7 PIC:17 NOTE:16");
  EXPECT_EQ(declared->FieldByName("P").AsVariant(), Variant(3.0));
}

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
  for (const Case& c : cases) {
    const std::string path = Write(c.Name, c.Text);
    try {
      LoadDatasetFile(path);
      ADD_FAILURE() << c.Name << " loaded";
    } catch (const DataError& e) {
      const std::string expected = path + ", " + c.Message;
      const std::string got = e.what();
      if (expected.find("...") != std::string::npos) {
        const std::string head = expected.substr(0, expected.find("..."));
        EXPECT_EQ(got.substr(0, head.size()), head) << got;
      } else {
        EXPECT_EQ(got, expected);
      }
    }
  }
  EXPECT_THROW_MSG(LoadDatasetFile((Dir / "x.txt").string()), DataError,
                   (Dir / "x.txt").string() + ": a dataset file must be .csv or .json");
  EXPECT_THROW_MSG(LoadDatasetFile((Dir / "none.csv").string()), DataError,
                   (Dir / "none.csv").string() + " cannot be read: No such file or directory");
}
TEST_F(DatasetFile, RecordsOfTheirOwnKeysTakeRoomForTheirValuesOnly) {
  // Every record brings a field of its own: 3,000 fields, each given once.
  std::string text = "[";
  for (int i = 0; i < 3000; ++i)
    text +=
        std::string(i ? "," : "") + "{\"k" + std::to_string(i) + "\": " + std::to_string(i) + "}";
  const std::string path = Write("own.json", text + "]");
  const auto ds = LoadJsonDataset(path);
  ASSERT_EQ(ds->FieldCount(), 3000);
  ASSERT_EQ(ds->RecordCount(), 3000);
  ds->First();
  ds->MoveBy(1234);
  EXPECT_EQ(ds->FieldByName("k1234").AsVariant(), Variant(std::int64_t{1234}));
  EXPECT_TRUE(ds->FieldByName("k1233").AsVariant().IsNull());
  EXPECT_TRUE(ds->FieldByName("k2999").AsVariant().IsNull());

  DatasetFileLimits limits;
  limits.MaxFields = 100;
  EXPECT_THROW_MSG(LoadJsonDataset(path, limits), DataError,
                   path + ", line 1, column 1191: the dataset has more than 100 fields, the limit "
                          "(MaxFields; --max-fields raises it)");
  const std::string csv = Write("wide.csv", "a,b,c\n1,2,3\n");
  limits.MaxFields = 2;
  EXPECT_THROW_MSG(LoadCsvDataset(csv, limits), DataError,
                   csv + ", line 1, column 3: the dataset has more than 2 fields, the limit "
                         "(MaxFields; --max-fields raises it)");
  limits.MaxFields = 3;
  EXPECT_EQ(LoadCsvDataset(csv, limits)->FieldCount(), 3);
}

TEST_F(DatasetFile, PicturePathsAreRegularFilesWithinTheirFolder) {
  fs::create_directories(Dir / "data");
  fs::copy_file(Dir / "pics" / "a.png", Dir / "data" / "in.png");
  fs::create_directories(Dir / "data" / "folder.png");
  ASSERT_EQ(::mkfifo((Dir / "data" / "fifo.png").c_str(), 0600), 0);
  fs::create_symlink(Dir / "pics" / "a.png", Dir / "data" / "link.png");
  const std::string outside = (Dir / "pics" / "a.png").string();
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
    EXPECT_EQ(warnings, expected) << c.Name;
  }
}

} // namespace
} // namespace tabulon
