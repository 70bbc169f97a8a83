// The four groups of field kinds by which cell rendering and the dataset export decide how
// a value reaches a cell: numbers stay numbers, dates are dates, some kinds are never
// shown, and everything else is text.
#pragma once

#include "tabulon/data/field_type.h"

namespace tabulon {

/// The group a field kind belongs to.
enum class TKdFieldGroup { Numeric, Date, NotShown, Text };

/// The group of a kind. The numeric kinds from ftTimeStamp on (ftFMTBcd, ftLongWord,
/// ftShortint, ftByte, ftExtended, ...) belong to the text group.
constexpr TKdFieldGroup FieldGroupOf(TFieldType type) {
  switch (type) {
  case ftSmallint:
  case ftInteger:
  case ftWord:
  case ftFloat:
  case ftCurrency:
  case ftBCD:
  case ftAutoInc:
  case ftLargeint: return TKdFieldGroup::Numeric;
  case ftDate:
  case ftTime:
  case ftDateTime: return TKdFieldGroup::Date;
  case ftUnknown:
  case ftBytes:
  case ftVarBytes:
  case ftBlob:
  case ftGraphic:
  case ftFmtMemo:
  case ftParadoxOle:
  case ftDBaseOle:
  case ftTypedBinary:
  case ftCursor:
  case ftADT:
  case ftArray:
  case ftReference:
  case ftDataSet:
  case ftOraBlob:
  case ftOraClob:
  case ftVariant:
  case ftInterface:
  case ftIDispatch:
  case ftGuid: return TKdFieldGroup::NotShown;
  default: return TKdFieldGroup::Text;
  }
}

constexpr bool IsNumericFieldType(TFieldType type) {
  return FieldGroupOf(type) == TKdFieldGroup::Numeric;
}
constexpr bool IsDateFieldType(TFieldType type) {
  return FieldGroupOf(type) == TKdFieldGroup::Date;
}
constexpr bool IsNotShownFieldType(TFieldType type) {
  return FieldGroupOf(type) == TKdFieldGroup::NotShown;
}
constexpr bool IsTextFieldType(TFieldType type) {
  return FieldGroupOf(type) == TKdFieldGroup::Text;
}
/// The kinds that aggregates add up: exactly the numeric group.
constexpr bool IsSummableFieldType(TFieldType type) {
  return IsNumericFieldType(type);
}

} // namespace tabulon
