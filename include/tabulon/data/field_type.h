// The kinds of dataset fields. A kind is a position in a fixed list that callers test by
// name or by number, so the numbering below must never change.
#pragma once

#include "tabulon/util/export.h"

namespace tabulon {

/// A field's kind; the value is its position in the host framework's list of kinds.
enum TFieldType : int {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
  ftADT = 26,
  ftArray = 27,
  ftReference = 28,
  ftDataSet = 29,
  ftOraBlob = 30,
  ftOraClob = 31,
  ftVariant = 32,
  ftInterface = 33,
  ftIDispatch = 34,
  ftGuid = 35,
  ftTimeStamp = 36,
  ftFMTBcd = 37,
  ftFixedWideChar = 38,
  ftWideMemo = 39,
  ftOraTimeStamp = 40,
  ftOraInterval = 41,
  ftLongWord = 42,
  ftShortint = 43,
  ftByte = 44,
  ftExtended = 45,
  ftConnection = 46,
  ftParams = 47,
  ftStream = 48,
  ftTimeStampOffset = 49,
  ftObject = 50,
  ftSingle = 51,
};

/// The last kind of the list.
constexpr TFieldType ftLastFieldType = ftSingle;

/// The kind's name as the host framework spells it ("ftString"); "ftUnknown" for a value
/// outside the list.
TABULON_API const char* FieldTypeName(TFieldType type);

/// True for the kinds whose field class is a blob class: binary and graphic blobs, memos
/// of every flavour and the OLE kinds.
TABULON_API bool IsBlobFieldType(TFieldType type);

/// True for the kinds that hold a date, a time or both.
TABULON_API bool IsDateTimeFieldType(TFieldType type);

} // namespace tabulon
