// A pending cell value: a field value that the dataset export cannot carry in its
// worksheet file, kept with its cell position until the table step writes it into the
// report after pasting the column.
#pragma once

#include "tabulon/util/export.h"

#include <memory>
#include <string>
#include <vector>

#include "tabulon/data/dataset.h"
#include "tabulon/data/field.h"
#include "tabulon/data/variant.h"

namespace tabulon {

/// One pending value. A bookmark it holds belongs to the field's dataset and is freed
/// through it (ClearExtCellValues).
class TABULON_API TKvCellValue {
public:
  /// 1-based column of the value's cell in the exported file (field index + 1).
  int Col = 0;
  /// 1-based row of the value's cell in the exported file.
  int Row = 0;
  /// The field whose value it is (owned by its dataset).
  tabulon::Field* Field = nullptr;
  /// The field's value; empty for blob fields and ftWideString fields.
  tabulon::Variant Value;
  /// The field's text, for ftWideString fields only.
  std::string WideValue;
  /// The record's bookmark, for fields of a blob class only.
  tabulon::Bookmark Bookmark;
};

/// The pending values of one export, in the order they were found; owns them.
using TKvCellValues = std::vector<std::unique_ptr<TKvCellValue>>;

} // namespace tabulon
