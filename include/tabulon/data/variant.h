// The value type that crosses every interface of the library: a field's value, a cell's
// value in the spreadsheet object model, an argument of an automation call.
#pragma once

#include "tabulon/util/export.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tabulon/util/datetime.h"

namespace tabulon {

/// The spreadsheet's error values, numbered as the object model numbers them (CVErr).
enum class CellError : std::int32_t {
  Null = 2000,  // #NULL!
  Div0 = 2007,  // #DIV/0!
  Value = 2015, // #VALUE!
  Ref = 2023,   // #REF!
  Name = 2029,  // #NAME?
  Num = 2036,   // #NUM!
  NA = 2042,    // #N/A
};

/// Every error value, in the order of their numbers.
inline constexpr CellError kCellErrors[] = {CellError::Null, CellError::Div0, CellError::Value,
                                            CellError::Ref,  CellError::Name, CellError::Num,
                                            CellError::NA};

/// The text the spreadsheet shows for an error value ("#REF!").
inline const char* CellErrorText(CellError error);
/// The error value of a text, compared exactly. A text that names none (an error of a later
/// version of the application, #SPILL! or #CALC!, read from a file) is #VALUE!, the error
/// of a value that cannot be had: #N/A would pass for a lookup that found nothing, caught
/// by ISNA and IFNA.
inline CellError CellErrorOfText(std::string_view text);

/// Empty, null, Boolean, integer, number, date-time, text, error or bytes. Empty is what
/// an unset cell or an omitted argument holds; null is a database null.
class TABULON_API Variant {
public:
  enum class Type { Empty, Null, Boolean, Integer, Number, DateTime, Text, Error, Bytes };
  using Bytes = std::vector<std::uint8_t>;

  Variant() = default;
  Variant(bool value) : FValue(value) {}
  Variant(int value) : FValue(std::int64_t{value}) {}
  Variant(std::int64_t value) : FValue(value) {}
  Variant(double value) : FValue(value) {}
  Variant(TDateTime value) : FValue(value) {}
  Variant(std::string value) : FValue(std::move(value)) {}
  Variant(const char* value) : FValue(std::string(value)) {}
  Variant(CellError value) : FValue(value) {}
  Variant(Bytes value) : FValue(std::move(value)) {}

  /// The database null.
  static Variant MakeNull() {
    Variant v;
    v.FValue = NullTag{};
    return v;
  }

  Type GetType() const { return static_cast<Type>(FValue.index()); }
  bool IsEmpty() const { return GetType() == Type::Empty; }
  bool IsNull() const { return GetType() == Type::Null; }
  /// Empty or null: the value holds nothing.
  bool IsBlank() const { return IsEmpty() || IsNull(); }
  bool IsBoolean() const { return GetType() == Type::Boolean; }
  bool IsInteger() const { return GetType() == Type::Integer; }
  bool IsNumber() const { return GetType() == Type::Number; }
  bool IsDateTime() const { return GetType() == Type::DateTime; }
  bool IsText() const { return GetType() == Type::Text; }
  bool IsError() const { return GetType() == Type::Error; }
  bool IsBytes() const { return GetType() == Type::Bytes; }
  /// Integer, number or date-time: a value with a numeric reading.
  bool IsNumeric() const { return IsInteger() || IsNumber() || IsDateTime(); }

  // Strict accessors: each requires the matching type (std::bad_variant_access otherwise).
  bool GetBoolean() const { return std::get<bool>(FValue); }
  std::int64_t GetInteger() const { return std::get<std::int64_t>(FValue); }
  double GetNumber() const { return std::get<double>(FValue); }
  TDateTime GetDateTime() const { return std::get<TDateTime>(FValue); }
  const std::string& GetText() const { return std::get<std::string>(FValue); }
  CellError GetError() const { return std::get<CellError>(FValue); }
  const Bytes& GetBytes() const { return std::get<Bytes>(FValue); }

  /// The numeric reading of an integer, number, date-time (its serial) or Boolean (1/0);
  /// 0 for anything else.
  double ToDouble() const {
    switch (GetType()) {
    case Type::Integer: return static_cast<double>(GetInteger());
    case Type::Number: return GetNumber();
    case Type::DateTime: return GetDateTime().Serial;
    case Type::Boolean: return GetBoolean() ? 1.0 : 0.0;
    default: return 0.0;
    }
  }

  friend bool operator==(const Variant&, const Variant&) = default;

private:
  struct NullTag {
    friend bool operator==(NullTag, NullTag) { return true; }
  };
  std::variant<std::monostate, NullTag, bool, std::int64_t, double, TDateTime, std::string,
               CellError, Bytes>
      FValue;
};

inline const char* CellErrorText(CellError error) {
  switch (error) {
  case CellError::Null: return "#NULL!";
  case CellError::Div0: return "#DIV/0!";
  case CellError::Value: return "#VALUE!";
  case CellError::Ref: return "#REF!";
  case CellError::Name: return "#NAME?";
  case CellError::Num: return "#NUM!";
  case CellError::NA: return "#N/A";
  }
  return "#VALUE!";
}

inline CellError CellErrorOfText(std::string_view text) {
  for (const CellError error : kCellErrors)
    if (text == CellErrorText(error))
      return error;
  return CellError::Value;
}

} // namespace tabulon
