// How the SQL backends name field kinds: declared column types, values of expression
// columns, and column names that must become unique field names.
#pragma once

#include <string_view>

#include "tabulon/data/field_type.h"
#include "tabulon/data/variant.h"

namespace tabulon::data_detail {

struct DeclaredKind {
  TFieldType Kind = ftUnknown;
  int Size = 0; // the first number in parentheses, as in VARCHAR(50)
};

/// The kind of a declared column type, read as SQLite reads affinities but with the
/// date, time, Boolean, currency and decimal names the host framework knows. Never
/// ftUnknown: an unrecognised name reads as text.
DeclaredKind KindOfDeclaredType(std::string_view declared);

/// The kind an expression column takes from one of its values.
TFieldType KindOfValue(const Variant& value);

/// False when the value already has its kind's type (or is null), so the fetch can skip
/// converting it.
bool NeedsNormalizing(TFieldType kind, const Variant& value);

} // namespace tabulon::data_detail
