// Intermediate values of the evaluator (scalars, references, arrays) and the coercions
// the spreadsheet applies between them. Private to src/spreadsheet/formula/.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/formula/cell_address.h"
#include "tabulon/data/format_settings.h"
#include "tabulon/data/variant.h"

namespace tabulon::spreadsheet::formula::detail {

struct Area {
  int Sheet = 0;
  CellRect Rect;
};

/// A two-dimensional array value, row by row. Elements beyond Rows x Cols (a whole
/// column cut at the last used row) read as empty.
struct Matrix {
  std::int32_t Rows = 0, Cols = 0;
  std::vector<Variant> Items;
  const Variant& At(std::int32_t r, std::int32_t c) const;
};

struct Value {
  enum class Kind { Scalar, Reference, Array };
  Kind What = Kind::Scalar;
  Variant Scalar;
  std::vector<Area> Areas; // one, or several for a union
  std::shared_ptr<const Matrix> Array;

  Value() = default;
  Value(Variant v) : Scalar(std::move(v)) {}
  static Value Ref(Area area) {
    Value v;
    v.What = Kind::Reference;
    v.Areas.push_back(area);
    return v;
  }
  static Value Arr(std::shared_ptr<const Matrix> m) {
    Value v;
    v.What = Kind::Array;
    v.Array = std::move(m);
    return v;
  }
  bool IsError() const { return What == Kind::Scalar && Scalar.IsError(); }
};

/// The number a text reads as (123, 1,234.5, 12%, 1E3, a time, a date in the locale's
/// short date order), or none.
std::optional<double> ParseNumberText(std::string_view text, const FormatSettings& settings);
/// The serial a date or time text reads as (1/15/2024, 2024-01-15, 15-Jan-2024,
/// January 15, 2024, 6:00 PM, a date and a time), or none; plain numbers are none.
std::optional<double> ParseDateTimeText(std::string_view text, const FormatSettings& settings);
/// The text of a number as formulas turn it into text (up to 15 significant digits).
std::string NumberToText(double value);

/// The spreadsheet's serial of a calendar date (1900-01-01 is 1, with its 29 February
/// 1900), none before serial 0.
std::optional<double> DateSerial(std::int64_t year, std::int64_t month, std::int64_t day);
/// The calendar date of a serial (serial 0 reads as 0 January 1900).
void SerialDate(double serial, int& year, int& month, int& day);

/// Code points of UTF-8 text, as byte offsets of their starts plus the end; a byte that
/// is not part of a well-formed sequence is a code point of its own (util/utf8.h).
std::vector<std::size_t> CodePointOffsets(std::string_view text);

} // namespace tabulon::spreadsheet::formula::detail
