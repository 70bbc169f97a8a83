// The variant type of each field kind, and conversions of raw values into it.
#include "data/field_value.h"

#include <cmath>
#include <cstdint>

#include "tabulon/data/text_format.h"
#include "tabulon/util/error.h"
#include "tabulon/util/strings.h"

namespace tabulon::data_detail {
namespace {

// Converts raw backend values into the variant type that belongs to a field's kind. ClassOf first
// reduces the many field kinds to a few classes, and both conversions switch on that class.
// NormalizeValue converts what it can and hands back the rest unchanged; CoerceValue runs it and
// then checks the resulting type, raising a DataError on a mismatch. The two switches therefore
// have to agree on which variant type each class ends up with.
enum class KindClass { Integer, Float, DateTime, Boolean, Text, Binary, Other };

KindClass ClassOf(TFieldType kind) {
  switch (kind) {
  case ftSmallint:
  case ftInteger:
  case ftWord:
  case ftAutoInc:
  case ftLargeint:
  case ftLongWord:
  case ftShortint:
  case ftByte: return KindClass::Integer;
  case ftFloat:
  case ftCurrency:
  case ftBCD:
  case ftFMTBcd:
  case ftExtended:
  case ftSingle: return KindClass::Float;
  case ftBoolean: return KindClass::Boolean;
  case ftString:
  case ftFixedChar:
  case ftWideString:
  case ftFixedWideChar:
  case ftMemo:
  case ftWideMemo:
  case ftFmtMemo:
  case ftOraClob:
  case ftGuid: return KindClass::Text;
  case ftBytes:
  case ftVarBytes:
  case ftBlob:
  case ftGraphic:
  case ftParadoxOle:
  case ftDBaseOle:
  case ftTypedBinary:
  case ftOraBlob: return KindClass::Binary;
  // Date kinds are recognised by the shared predicate. Kinds that reach Other are neither
  // converted nor checked.
  default: return IsDateTimeFieldType(kind) ? KindClass::DateTime : KindClass::Other;
  }
}

// Backends hand over numbers written by programs, so texts read with a point; the
// locale's separator is accepted as well.
std::optional<double> ReadNumber(const std::string& text, const FormatSettings& settings) {
  double value = 0;
  // The default settings are tried first, so a text that both formats can read gets the same value
  // under every locale.
  if (TryStrToFloat(text, value, FormatSettings{}) || TryStrToFloat(text, value, settings)) {
    return value;
  }
  return std::nullopt;
}

// The magnitude limit keeps the later cast to a 64-bit integer in range; NaN and infinity fail the
// first test.
bool IsWhole(double d) {
  return std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18;
}

} // namespace

// The whole text has to match one of the words; anything else, such as "2" or "on", gives no value
// rather than false.
std::optional<bool> ReadBooleanText(std::string_view text) {
  const std::string upper = UpperCase(text);
  if (upper == "TRUE" || upper == "T" || upper == "YES" || upper == "Y" || upper == "1") {
    return true;
  }
  if (upper == "FALSE" || upper == "F" || upper == "NO" || upper == "N" || upper == "0") {
    return false;
  }
  return std::nullopt;
}

Variant NormalizeValue(TFieldType kind, const Variant& raw, const FormatSettings& settings) {
  if (raw.IsBlank()) {
    return Variant::MakeNull();
  }
  switch (ClassOf(kind)) {
  case KindClass::Integer:
    // Only whole numbers become integers: 3.0 turns into 3, while 3.5 stays a floating point
    // value, which CoerceValue then rejects instead of rounding it.
    if (raw.IsNumber() && IsWhole(raw.GetNumber())) {
      return Variant(static_cast<std::int64_t>(raw.GetNumber()));
    }
    if (raw.IsBoolean()) {
      return Variant(std::int64_t{raw.GetBoolean() ? 1 : 0});
    }
    if (raw.IsText()) {
      if (auto d = ReadNumber(raw.GetText(), settings); d && IsWhole(*d)) {
        return Variant(static_cast<std::int64_t>(*d));
      }
    }
    return raw;
  case KindClass::Float:
    if (raw.IsInteger() || raw.IsBoolean()) {
      return Variant(raw.ToDouble());
    }
    if (raw.IsText()) {
      if (auto d = ReadNumber(raw.GetText(), settings)) {
        return Variant(*d);
      }
    }
    return raw;
  case KindClass::DateTime:
    // Numbers are taken as date serials, the same reading Field::AsDateTime uses.
    if (raw.IsInteger() || raw.IsNumber()) {
      return Variant(TDateTime{raw.ToDouble()});
    }
    if (raw.IsText()) {
      TDateTime dt;
      if (TryParseIsoDateTime(raw.GetText(), dt)) {
        return Variant(dt);
      }
    }
    return raw;
  case KindClass::Boolean:
    if (raw.IsInteger() || raw.IsNumber()) {
      return Variant(raw.ToDouble() != 0);
    }
    if (raw.IsText()) {
      if (auto b = ReadBooleanText(raw.GetText())) {
        return Variant(*b);
      }
    }
    return raw;
  case KindClass::Text:
    // Every value that is not blank ends up as text here, which is why CoerceValue has no check
    // for this class.
    if (raw.IsText()) {
      return raw;
    }
    return Variant(VarToStr(raw, settings));
  case KindClass::Binary:
    // The text's bytes are copied one for one, without any decoding.
    if (raw.IsText()) {
      const std::string& text = raw.GetText();
      return Variant(Variant::Bytes(text.begin(), text.end()));
    }
    return raw;
  case KindClass::Other: return raw;
  }
  return raw;
}

std::string ConversionMessage(std::string_view fieldName, const Variant& value, const char* what,
                              const FormatSettings& settings) {
  // Binary data gets a placeholder so that raw bytes do not end up in the message.
  const std::string shown =
      value.IsBytes() ? std::string("(binary data)") : VarToStr(value, settings);
  return "Field '" + std::string(fieldName) + "': '" + shown + "' is not a valid " + what;
}

Variant CoerceValue(TFieldType kind, const Variant& raw, std::string_view fieldName,
                    const FormatSettings& settings) {
  Variant v = NormalizeValue(kind, raw, settings);
  // Null fits every kind, so it skips the type check below.
  if (v.IsNull()) {
    return v;
  }
  // Stays null when the type is right; otherwise it names the expected type and triggers the
  // error.
  const char* what = nullptr;
  switch (ClassOf(kind)) {
  case KindClass::Integer: what = v.IsInteger() ? nullptr : "integer value"; break;
  case KindClass::Float: what = v.IsNumber() ? nullptr : "floating point value"; break;
  case KindClass::DateTime: what = v.IsDateTime() ? nullptr : "date and time"; break;
  case KindClass::Boolean: what = v.IsBoolean() ? nullptr : "Boolean value"; break;
  case KindClass::Binary: what = v.IsBytes() ? nullptr : "binary value"; break;
  case KindClass::Text:
  case KindClass::Other: break;
  }
  if (what != nullptr) {
    throw DataError(ConversionMessage(fieldName, raw, what, settings));
  }
  return v;
}

} // namespace tabulon::data_detail
