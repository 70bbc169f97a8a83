// How a raw backend value becomes the value of a field's kind: the one place that
// decides which variant type belongs to which field kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tabulon/data/field_type.h"
#include "tabulon/data/format_settings.h"
#include "tabulon/data/variant.h"

namespace tabulon::data_detail {

/// The value in its kind's variant type where it converts, else unchanged; empty and
/// null both become null. Never raises.
Variant NormalizeValue(TFieldType kind, const Variant& raw, const FormatSettings& settings);

/// Like NormalizeValue, but raises "Field 'NAME': 'TEXT' is not a valid ... value"
/// when the value does not convert to the kind's type. Used where values enter a
/// dataset.
Variant CoerceValue(TFieldType kind, const Variant& raw, std::string_view fieldName,
                    const FormatSettings& settings);

/// True, T, Yes, Y, 1 and their false counterparts, in any letter case.
std::optional<bool> ReadBooleanText(std::string_view text);

/// "Field 'NAME': 'TEXT' is not a valid WHAT".
std::string ConversionMessage(std::string_view fieldName, const Variant& value, const char* what,
                              const FormatSettings& settings);

} // namespace tabulon::data_detail
