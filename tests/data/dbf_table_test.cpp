// DbfTable against tables written by other tools (tests/fixtures/data/README.md), checked
// against python3-dbfread, damaged copies of them, and SQL over a folder of tables.
#include "tabulon/data/dbf_table.h"

#include <gtest/gtest.h>

#include "support/expect_throw.h"
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "data/database_test_support.h"
#include "support/expect_throw.h"
#include "tabulon/util/error.h"

namespace tabulon {
namespace {

using test::ScratchDir;

std::filesystem::path Fixture(const std::string& name) {
  return std::filesystem::path(TABULON_SOURCE_DIR) / "tests/fixtures/data" / name;
}

// One line per record, tab between fields, in the form the python script below prints.
std::string Dump(Dataset& ds) {
  // The walk starts with First, so the cursor's earlier position does not matter; afterwards the
  // dataset stands at its end.
  std::ostringstream out;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    for (int i = 0; i < ds.FieldCount(); ++i) {
      const Field& f = ds.Fields(i);
      // The tab goes out before the null test, so a null field keeps its column.
      out << (i ? "\t" : "");
      if (f.IsNull()) {
        out << "None";
        continue;
      }
      char buf[64];
      switch (f.DataType()) {
      case ftInteger:
      case ftLargeint: out << f.AsInteger(); break;
      case ftFloat:
      case ftCurrency:
        // Six significant digits on both sides hide differences in how the two readers round:
        // 1234.567 prints as 1234.57 here and in the script.
        std::snprintf(buf, sizeof buf, "%.6g", f.AsFloat());
        out << buf;
        break;
      case ftBoolean: out << (f.AsBoolean() ? "True" : "False"); break;
      case ftDate:
      case ftDateTime: {
        const DateTimeParts p = DecodeDateTime(f.AsDateTime());
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
        out << buf;
        if (f.DataType() == ftDateTime) {
          std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", p.Hour, p.Minute, p.Second);
          out << buf;
        }
        break;
      }
      default: {
        std::string s = f.AsString();
        // Line breaks inside a memo are written as backslash escapes, which keeps a record on one
        // line. The script does the same replacement.
        for (char c : s) {
          out << (c == '\r'   ? std::string("\\r")
                  : c == '\n' ? std::string("\\n")
                              : std::string(1, c));
        }
      }
      }
    }
    out << "\n";
  }
  return out.str();
}

// Runs the command through the shell and collects its standard output. A failed popen gives an
// empty string and the exit status is not looked at, so callers judge success by the text alone.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    return out;
  }
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
    out.append(buf, n);
  }
  pclose(p);
  return out;
}

// The order of the type tests matters: in Python bool is a subclass of int and datetime a subclass
// of date, so the narrower type must come first. With ignore_missing_memofile=False a missing memo
// file raises an error instead of giving empty notes. _NullFlags is left out because DbfTable does
// not show it as a field either.
constexpr const char* kDbfreadDump = R"PY(
import sys, datetime, decimal
import dbfread
t = dbfread.DBF(sys.argv[1], ignore_missing_memofile=False)
def show(v):
    if v is None: return 'None'
    if isinstance(v, bool): return str(v)
    if isinstance(v, int): return str(v)
    if isinstance(v, (float, decimal.Decimal)): return '%.6g' % float(v)
    if isinstance(v, datetime.datetime): return v.strftime('%Y-%m-%d %H:%M:%S')
    if isinstance(v, datetime.date): return v.isoformat()
    return v.replace('\r', '\\r').replace('\n', '\\n')
for r in t:
    print('\t'.join(show(v) for k, v in r.items() if k != '_NullFlags'))
)PY";

TEST(DbfTableTest, ReadsLikeDbfread) {
  // The probe prints 1 only if the import succeeds; otherwise its output is empty and the test is
  // skipped, not failed.
  if (RunCommand("/usr/bin/python3 -c 'import dbfread; print(1)' 2>/dev/null") != "1\n") {
    GTEST_SKIP() << "python3-dbfread is not installed (Debian package python3-dbfread)";
  }
  ScratchDir dir("dbf");
  const auto script = dir.Path() / "dump.py";
  // The unnamed stream is destroyed at the end of this statement, so the script is flushed and
  // closed before Python reads it.
  std::ofstream(script) << kDbfreadDump;
  for (const char* name : {"customers.dbf", "notes.dbf", "fox.dbf"}) {
    DbfTable table;
    table.SetTableName(Fixture(name));
    table.Open();
    const std::string theirs =
        RunCommand("/usr/bin/python3 " + script.string() + " " + Fixture(name).string());
    // A script that fails before its first record prints nothing to standard output; this check
    // shows that case apart from a real difference between the dumps.
    EXPECT_NE(theirs, "") << name;
    EXPECT_EQ(Dump(table), theirs) << name;
  }
}

TEST(DbfTableTest, KindsNamesAndValues) {
  DbfTable t;
  t.SetTableName(Fixture("customers.dbf"));
  t.Open();
  EXPECT_EQ(t.RecordCount(), 4); // the deleted record is skipped
  const std::vector<std::pair<const char*, TFieldType>> kinds = {
      {"ID", ftInteger},    {"NAME", ftString}, {"REGION", ftString},
      {"BALANCE", ftFloat}, {"JOINED", ftDate}, {"ACTIVE", ftBoolean}};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(t.Fields(static_cast<int>(i)).FieldName(), kinds[i].first);
    EXPECT_EQ(t.Fields(static_cast<int>(i)).DataType(), kinds[i].second);
  }
  EXPECT_EQ(t.FieldByName("NAME").Size(), 30);
  // From the first record this lands on the third visible one; the Next below goes on to the
  // fourth, whose number, date and logical fields read as null.
  t.MoveBy(2);
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "M\u00fcller"); // from code page 1252
  t.Next();
  EXPECT_TRUE(t.FieldByName("BALANCE").IsNull());
  EXPECT_TRUE(t.FieldByName("JOINED").IsNull());
  EXPECT_TRUE(t.FieldByName("ACTIVE").IsNull());

  DbfTable fox;
  fox.SetTableName(Fixture("fox.dbf"));
  fox.Open();
  EXPECT_EQ(fox.FieldCount(), 6); // _NullFlags is not a field
  EXPECT_EQ(fox.FieldByName("PRICE").DataType(), ftCurrency);
  EXPECT_EQ(fox.FieldByName("STAMP").DataType(), ftDateTime);
  EXPECT_EQ(fox.FieldByName("NOTE").DataType(), ftMemo);
  EXPECT_EQ(fox.FieldByName("STAMP").AsDateTime(), EncodeDateTime({2024, 3, 5, 10, 30, 15}));
  fox.Next();
  EXPECT_TRUE(fox.FieldByName("QTY").IsNull());
  // The largest signed 32-bit value, 2^31 - 1, still has to fit the integer field.
  EXPECT_EQ(fox.FieldByName("ID").AsInteger(), 2147483647);
}

// Damages copies in a scratch folder, so the shared fixtures stay intact. GoogleTest builds a new
// fixture object, and with it a new FDir, for each test.
class DamagedDbfTest : public ::testing::Test {
protected:
  ScratchDir FDir{"dbf-damaged"};

  // An empty `as` keeps the name. copy_file throws if the target exists, so copies within one test
  // need different names. A memo file is not brought along; it takes a call of its own.
  std::filesystem::path Copy(const std::string& name, const std::string& as = "") {
    const auto to = FDir.Path() / (as.empty() ? name : as);
    std::filesystem::copy_file(Fixture(name), to);
    return to;
  }
  static void Patch(const std::filesystem::path& file, std::size_t at, char byte) {
    // Opening with both in and out keeps the contents; out alone would truncate the file. The byte
    // is overwritten in place, so the size stays the same.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.put(byte);
  }
  // Returns the message of the DataError, or an empty string if the table opens. An exception of
  // another type escapes and fails the test. With codePage left at 0 the header's language driver
  // byte decides.
  static std::string OpenError(const std::filesystem::path& file, int codePage = 0) {
    DbfTable t;
    t.SetTableName(file);
    t.SetCodePage(codePage);
    try {
      t.Open();
    } catch (const DataError& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(DamagedDbfTest, ClearErrors) {
  const auto truncated = Copy("customers.dbf", "truncated.dbf");
  // Cutting 40 bytes, less than one 71-byte record, leaves the fifth record incomplete and the
  // four before it whole.
  std::filesystem::resize_file(truncated, std::filesystem::file_size(truncated) - 40);
  const auto badPage = Copy("customers.dbf", "badpage.dbf");
  // Byte 29 of the header is the language driver. 0xEE maps to no known code page, while 0x96
  // below maps to 10007, which is known but not supported, so the two messages differ.
  Patch(badPage, 29, '\xEE');
  const auto macPage = Copy("customers.dbf", "macpage.dbf");
  Patch(macPage, 29, '\x96');
  const auto notDbf = FDir.Path() / "text.dbf";
  // The text is 64 characters, longer than the 32-byte file header, so the refusal comes from the
  // version byte: 'h' is 0x68.
  std::ofstream(notDbf) << "hello, this is no table but a text file long enough for a header";
  const auto noMemo = Copy("notes.dbf", "nomemo.dbf");
  const auto fifo = FDir.Path() / "fifo.dbf";
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that did not
  // check the kind of file first would hang here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto shortMemo = Copy("notes.dbf", "short.dbf");
  Copy("notes.dbt", "short.dbt");
  // At 512 bytes a block, 1024 bytes hold blocks 0 and 1; block 2 would start exactly at the end
  // of the file.
  std::filesystem::resize_file(FDir.Path() / "short.dbt", 1024);
  const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
      {truncated, "truncated.dbf: truncated: the header announces 5 records of 71 bytes, the "
                  "file holds 4 whole records"},
      {badPage, "badpage.dbf: unknown code page byte 0xEE (language driver); set the code page "
                "to read the table"},
      {macPage, "macpage.dbf: Code page 10007 is not supported (language driver 0x96); set the "
                "code page to read the table"},
      {notDbf, "text.dbf: not a dBASE table (version byte 0x68)"},
      {noMemo, "nomemo.dbf: its memo file (nomemo.DBT or .FPT) is missing"},
      {shortMemo, "short.dbt: memo block 2 lies beyond the end of the memo file"},
      {FDir.Path(), FDir.Path().filename().string() + ": is a folder, not a dBASE table"},
      {FDir.Path() / "absent.dbf", "absent.dbf: cannot open the file"},
      {fifo, "fifo.dbf: not a regular file"},
  };
  for (const auto& [file, message] : cases) {
    EXPECT_EQ(OpenError(file), message);
  }
  // A whole number written with a point is read; a field that is no number names its
  // record and field.
  const auto patched = Copy("customers.dbf", "patched.dbf");
  // The header takes 32 + 6 * 32 + 1 = 225 bytes and the deletion flag one more, so the ID of the
  // first record starts at 226. The text fills its nine characters exactly and leaves the next
  // field alone.
  std::fstream(patched, std::ios::in | std::ios::out | std::ios::binary).seekp(226) << "      1.0";
  DbfTable t;
  t.SetTableName(patched);
  t.Open();
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 1);
  t.Close();
  // One record of 71 bytes further on lies the ID of record 2. The error comes out of Open, so the
  // values are already checked while the table is opened.
  std::fstream(patched, std::ios::in | std::ios::out | std::ios::binary).seekp(226 + 71)
      << "      abc";
  EXPECT_EQ(OpenError(patched), "patched.dbf: record 2, field ID: 'abc' is not a number");
  // The code page set by the caller overrides the byte.
  EXPECT_EQ(OpenError(badPage, 1252), "");
}

// A table of one record with a field of `type` declared `length` bytes long, followed by a
// text field, so that a reader that takes the type's own width reads into its neighbour.
std::string OneFieldTable(unsigned char version, char type, unsigned char length) {
  // The 32-byte file header, two field descriptors of 32 bytes and the end mark make 97. A record
  // is the deletion flag, the field and four characters of text, 13 bytes for a length of 8.
  const std::size_t headerLength = 32 + 2 * 32 + 1;
  const std::size_t recordLength = 1 + length + 4;
  std::string b(headerLength, '\0');
  b[0] = static_cast<char>(version);
  b[4] = 1; // one record
  // Both lengths are little-endian 16-bit numbers. They stay below 256 in these tables, so writing
  // the low byte is enough and the high byte remains zero.
  b[8] = static_cast<char>(headerLength);
  b[10] = static_cast<char>(recordLength);
  b[29] = 0x03; // code page 1252
  const auto field = [&](std::size_t at, const char* name, char kind, unsigned char len) {
    // The name is copied without its terminator; the zeros already in the buffer pad it.
    std::memcpy(&b[at], name, std::strlen(name));
    b[at + 11] = kind;
    b[at + 16] = static_cast<char>(len);
  };
  field(32, "AMOUNT", type, length);
  field(64, "NOTE", 'C', 4);
  b[96] = 0x0D;
  // The leading space marks the record as not deleted.
  b += ' ' + std::string(length, '\x01') + "note";
  return b;
}

TEST_F(DamagedDbfTest, BinaryFieldsOfAnotherLengthAreRefused) {
  struct Case {
    unsigned char Version;
    char Type;
    unsigned char Length;
    std::string Message; // empty: the table opens
  };
  const std::vector<Case> cases = {
      {0x30, 'Y', 4, "t.dbf: field AMOUNT of type Y is declared 4 bytes long; the type takes 8"},
      {0x30, 'T', 2, "t.dbf: field AMOUNT of type T is declared 2 bytes long; the type takes 8"},
      {0x30, 'B', 1, "t.dbf: field AMOUNT of type B is declared 1 bytes long; the type takes 8"},
      {0x30, 'I', 2, "t.dbf: field AMOUNT of type I is declared 2 bytes long; the type takes 4"},
      {0x03, 'L', 0, "t.dbf: field AMOUNT of type L is declared 0 bytes long; the type takes 1"},
      {0x30, 'Y', 8, ""},
      {0x30, 'T', 8, ""},
      {0x30, 'B', 8, ""},
      {0x30, 'I', 4, ""},
      {0x03, 'L', 1, ""},
  };
  for (const Case& c : cases) {
    const auto file = FDir.Path() / "t.dbf";
    // Truncating replaces the table of the previous case, and the stream closes at the end of the
    // statement, before OpenError reads the file.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << OneFieldTable(c.Version, c.Type, c.Length);
    // The length is cast to int because an unsigned char would be printed as a character.
    EXPECT_EQ(OpenError(file), c.Message) << c.Type << " " << int(c.Length);
  }
}

TEST(DbfFolderTest, SqlOverTheTablesOfAFolderLeavesThemUnchanged) {
  ScratchDir dir("dbf-folder");
  for (const char* name : {"customers.dbf", "notes.dbf", "notes.dbt", "fox.dbf", "fox.fpt"}) {
    std::filesystem::copy_file(Fixture(name), dir.Path() / name);
  }
  // One hash per directory entry: a changed file alters a hash, and a file left behind makes the
  // second list longer.
  std::vector<std::string> before;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    before.push_back(test::FileHash(e.path()));
  }
  {
    // The inner block ends the query and then the database before the files are hashed again, so
    // anything written while closing would be noticed too.
    auto db = OpenDbfFolder(dir.Path());
    SqliteQuery q(*db);
    q.SetSQL("SELECT c.NAME, c.BALANCE, c.JOINED, c.ACTIVE, n.BODY FROM customers c "
             "LEFT JOIN NOTES n ON n.ID = c.ID WHERE c.REGION = 'North' ORDER BY c.ID");
    q.Open();
    EXPECT_EQ(q.RecordCount(), 2);
    EXPECT_EQ(q.FieldByName("BALANCE").DataType(), ftFloat);
    EXPECT_EQ(q.FieldByName("JOINED").DataType(), ftDate);
    EXPECT_EQ(q.FieldByName("ACTIVE").DataType(), ftBoolean);
    EXPECT_EQ(q.FieldByName("BODY").DataType(), ftMemo);
    EXPECT_EQ(q.FieldByName("BODY").AsString(), "Привет, мир");
    EXPECT_EQ(q.FieldByName("JOINED").AsDateTime(), EncodeDateTime({2024, 3, 5}));
    q.Close();
    // Queries may still write to a TEMP table, filled here from a folder table; the DELETE on the
    // folder table itself is refused.
    db->ExecSQL("CREATE TEMP TABLE t AS SELECT * FROM customers");
    EXPECT_THROW_MSG(db->ExecSQL("DELETE FROM customers"), DataError,
                     "The database is read-only to queries (write to a TEMP table instead)");
  }
  std::vector<std::string> after;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    after.push_back(test::FileHash(e.path()));
  }
  EXPECT_EQ(before, after);
  EXPECT_THROW_MSG(OpenDbfFolder(dir.Path() / "customers.dbf"), DataError,
                   "Cannot open dBASE folder '" + (dir.Path() / "customers.dbf").string() +
                       "': not a folder");
}

} // namespace
} // namespace tabulon
