// Field values of every kind, read through an in-memory dataset.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "data/test_support.h"
#include "support/expect_throw.h"

namespace tabulon {
namespace {

// Without a time the result is midnight, a serial number with no fraction: At(2024, 3, 5) is
// 45356.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return EncodeDateTime({y, mo, d, h, mi, s, 0});
}

// The numbers are fixed, so a kind inserted in the middle of the enum would shift the later ones
// and fail here. The table lists a selection, which is why positions are skipped.
TEST(DataFieldTypeTest, KindsKeepTheirPositions) {
  struct Case {
    TFieldType Type;
    int Position;
    const char* Name;
  };
  const Case cases[] = {
      {ftUnknown, 0, "ftUnknown"},
      {ftString, 1, "ftString"},
      {ftBoolean, 5, "ftBoolean"},
      {ftCurrency, 7, "ftCurrency"},
      {ftDate, 9, "ftDate"},
      {ftDateTime, 11, "ftDateTime"},
      {ftAutoInc, 14, "ftAutoInc"},
      {ftBlob, 15, "ftBlob"},
      {ftMemo, 16, "ftMemo"},
      {ftGraphic, 17, "ftGraphic"},
      {ftTypedBinary, 21, "ftTypedBinary"},
      {ftWideString, 24, "ftWideString"},
      {ftLargeint, 25, "ftLargeint"},
      {ftDataSet, 29, "ftDataSet"},
      {ftOraBlob, 30, "ftOraBlob"},
      {ftVariant, 32, "ftVariant"},
      {ftGuid, 35, "ftGuid"},
      {ftTimeStamp, 36, "ftTimeStamp"},
      {ftFMTBcd, 37, "ftFMTBcd"},
      {ftFixedWideChar, 38, "ftFixedWideChar"},
      {ftWideMemo, 39, "ftWideMemo"},
      {ftOraTimeStamp, 40, "ftOraTimeStamp"},
      {ftOraInterval, 41, "ftOraInterval"},
      {ftLongWord, 42, "ftLongWord"},
      {ftShortint, 43, "ftShortint"},
      {ftByte, 44, "ftByte"},
      {ftExtended, 45, "ftExtended"},
      {ftSingle, 51, "ftSingle"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.Type), c.Position) << c.Name;
    EXPECT_STREQ(FieldTypeName(c.Type), c.Name);
  }
  // A number outside the enum still gets a printable name and not a null pointer.
  EXPECT_STREQ(FieldTypeName(static_cast<TFieldType>(99)), "ftUnknown");
  for (TFieldType blob : {ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle,
                          ftTypedBinary, ftOraBlob, ftOraClob, ftWideMemo}) {
    EXPECT_TRUE(IsBlobFieldType(blob)) << FieldTypeName(blob);
  }
  // ftBytes and ftVarBytes hold binary data but do not count as blobs.
  for (TFieldType plain : {ftString, ftBytes, ftVarBytes, ftWideString, ftVariant, ftInteger}) {
    EXPECT_FALSE(IsBlobFieldType(plain)) << FieldTypeName(plain);
  }
}

// One field per row of the table, one record: the value given, and what each accessor
// answers for it.
struct KindCase {
  TFieldType Type;
  // May be of another type than the field: Variant("-42") goes into an ftInteger field and comes
  // back as an integer.
  Variant Input;
  // Not used for rows of type Bytes, whose expected content is taken from Input.
  const char* Text;
  // Compared only for rows that are neither Text nor Bytes; the others carry a 0 as filler.
  double Number;
  Variant::Type VariantType;
};

TEST(DataFieldTest, EveryKindReadsAsItsType) {
  const Variant::Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Some rows show where text and number part. 0.1 + 0.2 prints as 0.3 but keeps its full double
  // value. 9007199254740993 is 2^53 + 1, which prints exactly while AsFloat rounds it to 2^53. A
  // time is a fraction of a day: 0.4375 * 24 = 10.5 hours, so 10:30:00. A date and time at
  // midnight prints the date alone.
  const std::vector<KindCase> cases = {
      {ftString, Variant("Smith"), "Smith", 0, Variant::Type::Text},
      {ftSmallint, Variant(5), "5", 5, Variant::Type::Integer},
      {ftInteger, Variant("-42"), "-42", -42, Variant::Type::Integer},
      {ftWord, Variant(65535.0), "65535", 65535, Variant::Type::Integer},
      {ftBoolean, Variant(true), "True", 1, Variant::Type::Boolean},
      {ftBoolean, Variant(0), "False", 0, Variant::Type::Boolean},
      {ftFloat, Variant(1234.5), "1234.5", 1234.5, Variant::Type::Number},
      {ftFloat, Variant(0.1 + 0.2), "0.3", 0.1 + 0.2, Variant::Type::Number},
      {ftCurrency, Variant(1234.5), "1234.5", 1234.5, Variant::Type::Number},
      {ftBCD, Variant(7), "7", 7, Variant::Type::Number},
      {ftDate, Variant(At(2024, 3, 5)), "3/5/2024", 45356, Variant::Type::DateTime},
      {ftDate, Variant("2024-03-05"), "3/5/2024", 45356, Variant::Type::DateTime},
      {ftTime, Variant(TDateTime{0.4375}), "10:30:00", 0.4375, Variant::Type::DateTime},
      {ftDateTime, Variant(At(2024, 3, 5, 10, 30)), "3/5/2024 10:30:00", 45356.4375,
       Variant::Type::DateTime},
      {ftDateTime, Variant(At(2024, 3, 5)), "3/5/2024", 45356, Variant::Type::DateTime},
      {ftAutoInc, Variant(7), "7", 7, Variant::Type::Integer},
      {ftLargeint, Variant(std::int64_t{9007199254740993}), "9007199254740993", 9007199254740992.0,
       Variant::Type::Integer},
      {ftWideString, Variant("Grüße"), "Grüße", 0, Variant::Type::Text},
      {ftFixedChar, Variant("AB"), "AB", 0, Variant::Type::Text},
      {ftMemo, Variant("one\r\ntwo"), "one\r\ntwo", 0, Variant::Type::Text},
      {ftGuid, Variant("{0A}"), "{0A}", 0, Variant::Type::Text},
      {ftBlob, Variant(Variant::Bytes{'a', 0, 'b'}), "", 0, Variant::Type::Bytes},
      {ftGraphic, Variant(png), "", 0, Variant::Type::Bytes},
      {ftTimeStamp, Variant(At(2024, 3, 5, 18)), "3/5/2024 18:00:00", 45356.75,
       Variant::Type::DateTime},
      {ftFMTBcd, Variant(1.25), "1.25", 1.25, Variant::Type::Number},
      {ftLongWord, Variant(std::int64_t{4294967295}), "4294967295", 4294967295.0,
       Variant::Type::Integer},
      {ftShortint, Variant(-128), "-128", -128, Variant::Type::Integer},
      {ftByte, Variant(255), "255", 255, Variant::Type::Integer},
      {ftExtended, Variant(2.5), "2.5", 2.5, Variant::Type::Number},
  };
  MemoryDataset ds;
  std::vector<Variant> record;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The index makes the name unique, since kinds occur more than once and duplicate names are
    // refused. All fields must be added before Open.
    ds.AddField("F" + std::to_string(i), cases[i].Type);
    record.push_back(cases[i].Input);
  }
  // The expected texts, such as 3/5/2024, are those of default-constructed format settings, so
  // these are set explicitly.
  ds.SetFormatSettings(FormatSettings{});
  ds.Open();
  ds.AppendRecord(record);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const KindCase& c = cases[i];
    const Field& f = ds.Fields(static_cast<int>(i));
    // Adds the kind to each failure message, as all rows share the same checks.
    SCOPED_TRACE(FieldTypeName(c.Type));
    EXPECT_EQ(f.DataType(), c.Type);
    EXPECT_EQ(f.Index(), static_cast<int>(i));
    EXPECT_EQ(f.DataSet(), &ds);
    EXPECT_FALSE(f.IsNull());
    EXPECT_EQ(f.AsVariant().GetType(), c.VariantType);
    if (c.VariantType == Variant::Type::Bytes) {
      const Variant::Bytes& bytes = c.Input.GetBytes();
      // Built from a range because one value has a zero byte in the middle, where a C string would
      // end.
      EXPECT_EQ(f.AsString(), std::string(bytes.begin(), bytes.end()));
      EXPECT_EQ(f.BlobSize(), static_cast<std::int64_t>(bytes.size()));
      continue;
    }
    EXPECT_EQ(f.AsString(), c.Text);
    EXPECT_EQ(f.AsWideString(), c.Text);
    // Texts such as "Smith" are left out, since AsFloat throws for a text that is no number.
    if (c.VariantType != Variant::Type::Text) {
      EXPECT_DOUBLE_EQ(f.AsFloat(), c.Number);
    }
  }
}

TEST(DataFieldTest, NullOfEveryKind) {
  MemoryDataset ds;
  // The upper bound is included, so every position from ftUnknown to the last kind gets a field,
  // and the field index equals the kind.
  for (int k = 0; k <= ftLastFieldType; ++k) {
    ds.AddField("F" + std::to_string(k), static_cast<TFieldType>(k));
  }
  ds.Open();
  // Values that are not given become null, so an empty list is enough for any number of fields.
  ds.AppendRecord({}); // all null
  for (int k = 0; k <= ftLastFieldType; ++k) {
    const Field& f = ds.Fields(k);
    SCOPED_TRACE(FieldTypeName(f.DataType()));
    EXPECT_TRUE(f.IsNull());
    // The typed accessors do not throw on null but give the zero value of their type. Only IsNull,
    // or the variant, tells a null from a real 0 or an empty text.
    EXPECT_EQ(f.AsString(), "");
    EXPECT_EQ(f.AsFloat(), 0.0);
    EXPECT_EQ(f.AsInteger(), 0);
    EXPECT_FALSE(f.AsBoolean());
    EXPECT_EQ(f.AsDateTime().Serial, 0.0);
    EXPECT_TRUE(f.AsVariant().IsNull());
    // BlobSize throws for a field that is no blob, even when it is null.
    if (f.IsBlob()) {
      EXPECT_EQ(f.BlobSize(), 0);
    }
  }
}

TEST(DataFieldTest, AsStringFollowsTheDatasetsFormats) {
  MemoryDataset ds;
  ds.AddField("AMOUNT", ftCurrency);
  ds.AddField("DAY", ftDate);
  ds.AddField("AT", ftDateTime);
  ds.AddField("WHEN", ftTime);
  ds.Open();
  ds.AppendRecord({1234.5, At(2024, 3, 5), At(2024, 3, 5, 10, 30), TDateTime{0.75}});
  FormatSettings de;
  de.DecimalSeparator = ",";
  de.DateSeparator = ".";
  // The slashes stand for the date separator, so with a dot set above the result is 05.03.2024.
  de.ShortDateFormat = "dd/mm/yyyy";
  de.LongTimeFormat = "hh:mm:ss";
  // Set after the record was appended: the text is made when it is read, not when the value is
  // stored.
  ds.SetFormatSettings(de);
  EXPECT_EQ(ds.Fields(0).AsString(), "1234,5");
  EXPECT_EQ(ds.Fields(1).AsString(), "05.03.2024");
  EXPECT_EQ(ds.Fields(2).AsString(), "05.03.2024 10:30:00");
  // 0.75 of a day is 18 hours.
  EXPECT_EQ(ds.Fields(3).AsString(), "18:00:00");
}

// Each message starts with the field name and quotes the text that failed.
TEST(DataFieldTest, ConversionsThatFailNameTheField) {
  MemoryDataset ds;
  ds.AddField("NAME", ftString);
  ds.AddField("DATA", ftBlob);
  ds.AddField("ID", ftInteger);
  ds.Open();
  ds.AppendRecord({"abc", Variant(Variant::Bytes{1, 2}), 3});
  EXPECT_THROW_MSG(ds.Fields(0).AsFloat(), DataError,
                   "Field 'NAME': 'abc' is not a valid floating point value");
  EXPECT_THROW_MSG(ds.Fields(0).AsInteger(), DataError,
                   "Field 'NAME': 'abc' is not a valid integer value");
  EXPECT_THROW_MSG(ds.Fields(0).AsBoolean(), DataError,
                   "Field 'NAME': 'abc' is not a valid Boolean value");
  EXPECT_THROW_MSG(ds.Fields(0).AsDateTime(), DataError,
                   "Field 'NAME': 'abc' is not a valid date and time");
  // Binary content is not quoted; a fixed text takes its place in the message.
  EXPECT_THROW_MSG(ds.Fields(1).AsFloat(), DataError,
                   "Field 'DATA': '(binary data)' is not a valid floating point value");
  EXPECT_THROW_MSG(ds.Fields(2).BlobSize(), DataError, "Field 'ID' is not a blob field");
  std::ostringstream out;
  // The kind is checked by each blob method, so nothing has to be written to reach the error.
  EXPECT_THROW_MSG(ds.Fields(2).SaveToStream(out), DataError, "Field 'ID' is not a blob field");
  // An integer converts freely: any value but 0 would be expected to read as true, and 3 as a date
  // is the serial number 3.0.
  EXPECT_TRUE(ds.Fields(2).AsBoolean());
  EXPECT_EQ(ds.Fields(2).AsDateTime().Serial, 3.0);
}

TEST(DataFieldTest, TextsThatReadAsTheirKind) {
  MemoryDataset ds;
  ds.AddField("S", ftString);
  ds.Open();
  struct Case {
    const char* Text;
    double Number;
    bool Flag;
  };
  for (const Case& c : {Case{"2.5", 2.5, false}, Case{"1", 1, true}, Case{"0", 0, false}}) {
    // Leaves the next record as the only one, so field 0 reads the text just appended.
    ds.EmptyDataSet();
    ds.AppendRecord({c.Text});
    EXPECT_DOUBLE_EQ(ds.Fields(0).AsFloat(), c.Number) << c.Text;
    // "2.5" is not asked for a Boolean, so the Flag of that row has no effect.
    if (c.Number == 0 || c.Number == 1) {
      EXPECT_EQ(ds.Fields(0).AsBoolean(), c.Flag) << c.Text;
    }
  }
  ds.EmptyDataSet();
  ds.AppendRecord({"yes"});
  EXPECT_TRUE(ds.Fields(0).AsBoolean());
  ds.EmptyDataSet();
  ds.AppendRecord({"2024-03-05 10:30"});
  // Day 45356 plus 10.5 / 24 = 0.4375.
  EXPECT_DOUBLE_EQ(ds.Fields(0).AsDateTime().Serial, 45356.4375);
}

TEST(DataFieldTest, BlobsSaveTheirBytes) {
  // The process id keeps test runs that happen at the same time out of each other's folder.
  const auto dir =
      std::filesystem::temp_directory_path() / ("tabulon_field_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  MemoryDataset ds;
  ds.AddField("PIC", ftGraphic);
  ds.AddField("NOTE", ftMemo);
  ds.Open();
  // Contains a zero byte and a CR LF pair, which a C string or a translation of line ends would
  // damage.
  const Variant::Bytes bytes{0xFF, 0xD8, 0, 1, 2, 0x0D, 0x0A};
  ds.AppendRecord({Variant(bytes), "Grüße\r\n"});
  ds.AppendRecord({}); // nulls

  ds.First();
  EXPECT_TRUE(ds.Fields(0).IsBlob());
  EXPECT_EQ(ds.Fields(0).BlobSize(), 7);
  // "Grüße" is 5 characters but 7 bytes, as ü and ß take two each; CR and LF make it 9.
  EXPECT_EQ(ds.Fields(1).BlobSize(), 9); // bytes of the UTF-8 text
  std::ostringstream stream;
  ds.Fields(0).SaveToStream(stream);
  EXPECT_EQ(stream.str(), std::string(bytes.begin(), bytes.end()));

  const auto file = dir / "pic.bin";
  // The file starts out longer than the 7 bytes saved next, so any remainder left behind would
  // show in the comparison.
  std::ofstream(file) << "older and longer content";
  ds.Fields(0).SaveToFile(file);
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), stream.str());

  ds.Next(); // the null record writes an empty file
  ds.Fields(1).SaveToFile(dir / "note.txt");
  EXPECT_EQ(std::filesystem::file_size(dir / "note.txt"), 0u);

  // SaveToFile does not create missing folders; the message gives the full path and the reason
  // from the system.
  EXPECT_THROW_MSG(ds.Fields(0).SaveToFile(dir / "missing" / "x.bin"), DataError,
                   ("Field 'PIC': cannot create file '" + (dir / "missing" / "x.bin").string() +
                    "': No such file or directory")
                       .c_str());
  std::filesystem::remove_all(dir);
}

TEST(DataFieldTest, AppendRecordChecksValuesAgainstKinds) {
  MemoryDataset ds;
  ds.SetName("Orders");
  ds.AddField("ID", ftInteger);
  ds.AddField("DAY", ftDate);
  ds.AddField("OK", ftBoolean);
  ds.Open();
  // The date is given as text and converted to the kind of its field on the way in.
  ds.AppendRecord({1, "2024-03-05", true});
  // Fewer values than fields are allowed, so the error comes from the value and not from the
  // count.
  EXPECT_THROW_MSG(ds.AppendRecord({"abc"}), DataError,
                   "Field 'ID': 'abc' is not a valid integer value");
  // A fraction is refused, not rounded; a whole double such as 65535.0 is accepted for an integer
  // kind.
  EXPECT_THROW_MSG(ds.AppendRecord({1.5}), DataError,
                   "Field 'ID': '1.5' is not a valid integer value");
  EXPECT_THROW_MSG(ds.AppendRecord({2, "March"}), DataError,
                   "Field 'DAY': 'March' is not a valid date and time");
  // The null for DAY passes, so the check gets as far as the third value.
  EXPECT_THROW_MSG(ds.AppendRecord({2, Variant(), "maybe"}), DataError,
                   "Field 'OK': 'maybe' is not a valid Boolean value");
  EXPECT_THROW_MSG(ds.AppendRecord({1, 2, 3, 4}), DataError,
                   "Orders: AppendRecord: 4 values for 3 fields");
  // A failed append leaves nothing behind, even where the ID before the bad value was fine, and
  // the cursor still stands on the first record.
  EXPECT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(ds.Fields(0).AsInteger(), 1);
}

} // namespace
} // namespace tabulon
