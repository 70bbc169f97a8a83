// Names and classes of the field kinds.
#include "tabulon/data/field_type.h"

#include <array>

namespace tabulon {

// Gives the printable name of a field kind and tells which kinds count as blobs or as dates and
// times. The name lookup uses the enum value as an index, while the two predicates list their
// kinds explicitly, so a new kind is in neither group until it is added there.
const char* FieldTypeName(TFieldType type) {
  // Entries must stand in the order of the enum. A surplus name fails to compile, but a missing
  // one leaves a null pointer at the end.
  static constexpr std::array<const char*, ftLastFieldType + 1> kNames{
      "ftUnknown",      "ftString",      "ftSmallint", "ftInteger",       "ftWord",
      "ftBoolean",      "ftFloat",       "ftCurrency", "ftBCD",           "ftDate",
      "ftTime",         "ftDateTime",    "ftBytes",    "ftVarBytes",      "ftAutoInc",
      "ftBlob",         "ftMemo",        "ftGraphic",  "ftFmtMemo",       "ftParadoxOle",
      "ftDBaseOle",     "ftTypedBinary", "ftCursor",   "ftFixedChar",     "ftWideString",
      "ftLargeint",     "ftADT",         "ftArray",    "ftReference",     "ftDataSet",
      "ftOraBlob",      "ftOraClob",     "ftVariant",  "ftInterface",     "ftIDispatch",
      "ftGuid",         "ftTimeStamp",   "ftFMTBcd",   "ftFixedWideChar", "ftWideMemo",
      "ftOraTimeStamp", "ftOraInterval", "ftLongWord", "ftShortint",      "ftByte",
      "ftExtended",     "ftConnection",  "ftParams",   "ftStream",        "ftTimeStampOffset",
      "ftObject",       "ftSingle"};
  if (type < ftUnknown || type > ftLastFieldType) {
    return kNames[0];
  }
  return kNames[static_cast<std::size_t>(type)];
}

bool IsBlobFieldType(TFieldType type) {
  switch (type) {
  case ftBlob:
  case ftMemo:
  case ftGraphic:
  case ftFmtMemo:
  case ftParadoxOle:
  case ftDBaseOle:
  case ftTypedBinary:
  case ftOraBlob:
  case ftOraClob:
  case ftWideMemo: return true;
  default: return false;
  }
}

// ClassOf in field_value.cpp relies on this list for its date-time class. ftTimeStampOffset is
// absent, so its values pass through there unconverted.
bool IsDateTimeFieldType(TFieldType type) {
  switch (type) {
  case ftDate:
  case ftTime:
  case ftDateTime:
  case ftTimeStamp:
  case ftOraTimeStamp: return true;
  default: return false;
  }
}

} // namespace tabulon
