// One column of a dataset, read through the dataset's current record.
#pragma once

#include "tabulon/util/export.h"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>

#include "tabulon/data/field_type.h"
#include "tabulon/data/variant.h"
#include "tabulon/util/datetime.h"

namespace tabulon {

class Dataset;

/// A field of a dataset. Every value accessor reads the dataset's current record; with
/// no current record (an empty dataset) the field is null. The dataset owns its fields:
/// a Field lives as long as the dataset keeps that field definition.
///
/// Conversions raise tabulon::DataError naming the field when the value cannot be read
/// as asked ("Field 'NAME': 'abc' is not a valid floating point value").
class TABULON_API Field {
public:
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;

  /// The field's name as defined; lookups compare it without regard to case.
  const std::string& FieldName() const { return FName; }
  /// The same as FieldName.
  const std::string& Name() const { return FName; }
  TFieldType DataType() const { return FDataType; }
  /// The declared size (characters of a string field, bytes of a fixed binary); 0 if none.
  int Size() const { return FSize; }
  /// 0-based position in the dataset's field list.
  int Index() const { return FIndex; }
  Dataset* DataSet() const { return FDataSet; }

  bool IsNull() const;
  /// True when the field's class is a blob class (see IsBlobFieldType).
  bool IsBlob() const { return IsBlobFieldType(FDataType); }

  /// The value as text in the dataset's FormatSettings: "" for null, FloatToStr for
  /// numbers, ShortDateFormat for dates, LongTimeFormat for times, date and time (the
  /// time left out at midnight) for date-times, "True"/"False", a blob's raw bytes.
  std::string AsString() const;
  /// The text of the value; the same as AsString, text being UTF-8 throughout.
  std::string AsWideString() const;
  /// The numeric value: 0 for null, 1/0 for Booleans, the serial number (days since
  /// 30 December 1899 plus the fraction of the day) for dates and times; a text must
  /// read as a number.
  double AsFloat() const;
  /// The value as a whole number (numbers rounded to the nearest); 0 for null.
  std::int64_t AsInteger() const;
  /// false for null; numbers are true when not 0; texts True/False, T/F, Yes/No, Y/N, 1/0.
  bool AsBoolean() const;
  /// The date-time value: serial 0 for null, numbers as serials, ISO texts parsed.
  TDateTime AsDateTime() const;
  /// The value in the variant type that belongs to the field's kind; a null variant for
  /// null. Dates are date-times, whole-number kinds integers, float kinds numbers,
  /// binary blobs bytes, memos and strings texts.
  Variant AsVariant() const;

  /// Bytes held by a blob field (0 for null). Raises for a field that is not a blob.
  std::int64_t BlobSize() const;
  /// Writes a blob field's bytes to `stream` (nothing for null).
  void SaveToStream(std::ostream& stream) const;
  /// Writes a blob field's bytes to a new file at `path`, replacing an existing one.
  void SaveToFile(const std::filesystem::path& path) const;

private:
  friend class Dataset;
  Field(Dataset& dataSet, std::string name, TFieldType dataType, int size, int index);

  std::string BlobBytes() const;
  [[noreturn]] void RaiseConversion(const Variant& value, const char* what) const;

  Dataset* FDataSet;
  std::string FName;
  TFieldType FDataType;
  int FSize;
  int FIndex;
};

} // namespace tabulon
