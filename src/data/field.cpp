// Field values read through the dataset's current record.
#include "tabulon/data/field.h"

#include <cerrno>
#include <cmath>
#include <fstream>
#include <ostream>
#include <system_error>

#include "data/field_value.h"
#include "tabulon/data/dataset.h"
#include "tabulon/data/text_format.h"
#include "tabulon/util/error.h"

namespace tabulon {

// Converts the value a dataset holds for one column in its current record into the type a caller
// asks for. Each getter fetches the value again through FDataSet and FIndex and caches nothing, so
// the dataset has to outlive the field. The numeric, Boolean and date getters turn null into a
// zero value, accept related variant types, then try to parse text, and leave the rest to
// RaiseConversion. The blob methods all obtain their data from BlobBytes, which rejects fields
// that are not blobs.
Field::Field(Dataset& dataSet, std::string name, TFieldType dataType, int size, int index)
    : FDataSet(&dataSet), FName(std::move(name)), FDataType(dataType), FSize(size), FIndex(index) {}

bool Field::IsNull() const {
  return FDataSet->CurrentValue(FIndex).IsNull();
}

Variant Field::AsVariant() const {
  return FDataSet->CurrentValue(FIndex);
}

std::string Field::AsString() const {
  const Variant v = AsVariant();
  const FormatSettings& settings = FDataSet->GetFormatSettings();
  // The field kind matters only for date-time values: a date or time field shows just its own
  // part, while other kinds show whatever VarToStr produces.
  if (v.IsDateTime()) {
    if (FDataType == ftDate) {
      return DateToStr(v.GetDateTime(), settings);
    }
    if (FDataType == ftTime) {
      return TimeToStr(v.GetDateTime(), settings);
    }
  }
  return VarToStr(v, settings);
}

std::string Field::AsWideString() const {
  return AsString();
}

// Throws on every call, which is why the getters can end with it and return nothing afterwards.
void Field::RaiseConversion(const Variant& value, const char* what) const {
  throw DataError(
      data_detail::ConversionMessage(FName, value, what, FDataSet->GetFormatSettings()));
}

double Field::AsFloat() const {
  const Variant v = AsVariant();
  if (v.IsNull()) {
    return 0.0;
  }
  if (v.IsNumeric() || v.IsBoolean()) {
    return v.ToDouble();
  }
  double d = 0;
  if (v.IsText() && TryStrToFloat(v.GetText(), d, FDataSet->GetFormatSettings())) {
    return d;
  }
  RaiseConversion(v, "floating point value");
}

std::int64_t Field::AsInteger() const {
  const Variant v = AsVariant();
  if (v.IsNull()) {
    return 0;
  }
  // Integers leave here unchanged, because a detour through double would round values beyond 2^53.
  if (v.IsInteger()) {
    return v.GetInteger();
  }
  double d = 0;
  if (v.IsNumeric() || v.IsBoolean()) {
    d = v.ToDouble();
  } else if (!v.IsText() || !TryStrToFloat(v.GetText(), d, FDataSet->GetFormatSettings())) {
    RaiseConversion(v, "integer value");
  }
  // Infinity, NaN and magnitudes from 9.2e18 up are refused before rounding; the limit lies just
  // under the 64-bit maximum of about 9.223e18.
  if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) {
    RaiseConversion(v, "integer value");
  }
  // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3.
  return std::llround(d);
}

bool Field::AsBoolean() const {
  const Variant v = AsVariant();
  if (v.IsNull()) {
    return false;
  }
  if (v.IsBoolean()) {
    return v.GetBoolean();
  }
  if (v.IsNumeric()) {
    return v.ToDouble() != 0;
  }
  if (v.IsText()) {
    if (auto b = data_detail::ReadBooleanText(v.GetText())) {
      return *b;
    }
  }
  RaiseConversion(v, "Boolean value");
}

TDateTime Field::AsDateTime() const {
  const Variant v = AsVariant();
  if (v.IsNull()) {
    return TDateTime{};
  }
  if (v.IsDateTime()) {
    return v.GetDateTime();
  }
  // A plain number is taken as the serial value of the date; a Boolean is not accepted and ends in
  // the conversion error.
  if (v.IsInteger() || v.IsNumber()) {
    return TDateTime{v.ToDouble()};
  }
  TDateTime dt;
  if (v.IsText() && TryParseIsoDateTime(v.GetText(), dt)) {
    return dt;
  }
  RaiseConversion(v, "date and time");
}

std::string Field::BlobBytes() const {
  if (!IsBlob()) {
    throw DataError("Field '" + FName + "' is not a blob field");
  }
  const Variant v = AsVariant();
  if (v.IsBytes()) {
    return std::string(v.GetBytes().begin(), v.GetBytes().end());
  }
  if (v.IsText()) {
    return v.GetText();
  }
  return VarToStr(v, FDataSet->GetFormatSettings());
}

std::int64_t Field::BlobSize() const {
  // Builds a full copy of the blob just to measure it, so callers that also need the bytes do
  // better to call BlobBytes once.
  return static_cast<std::int64_t>(BlobBytes().size());
}

void Field::SaveToStream(std::ostream& stream) const {
  const std::string bytes = BlobBytes();
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!stream) {
    throw DataError("Field '" + FName + "': writing the blob to the stream failed");
  }
}

void Field::SaveToFile(const std::filesystem::path& path) const {
  // The bytes are fetched before the file is opened, so a field that is not a blob raises without
  // truncating an existing file.
  const std::string bytes = BlobBytes();
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    throw DataError("Field '" + FName + "': cannot create file '" + path.string() +
                    "': " + std::generic_category().message(errno));
  }
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so the check that follows also catches write errors that
  // show up only then.
  file.close();
  if (!file) {
    throw DataError("Field '" + FName + "': writing file '" + path.string() + "' failed");
  }
}

} // namespace tabulon
