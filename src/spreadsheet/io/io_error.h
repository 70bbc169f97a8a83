// The exception the file layer raises: a workbook file that cannot be read or written,
// with a message naming the file or part and what is wrong with it.
#pragma once

#include "tabulon/automation/error.h"

namespace tabulon::spreadsheet::io {

/// A workbook file that cannot be read, written, shown or printed.
class FileError : public automation::Error {
public:
  using automation::Error::Error;
};

} // namespace tabulon::spreadsheet::io
