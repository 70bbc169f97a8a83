// The exception the file layer raises: a workbook file that cannot be read or written,
// with a message naming the file or part and what is wrong with it.
#pragma once

#include <string>
#include <utility>

#include "tabulon/automation/error.h"

namespace tabulon::spreadsheet::io {

/// A workbook file that cannot be read, written, shown or printed.
class FileError : public automation::Error {
public:
  using automation::Error::Error;
};

/// The error for a limit of PackageLimits that a file hit: "PATH: PART: DETAIL (raise it
/// with PackageLimits::LIMIT)", PATH and PART where given, with each as a field so that
/// the component and the command name their own settings for the limit.
inline FileError LimitError(std::string path, std::string part, std::string detail,
                            const std::string& limit) {
  ErrorFields fields;
  fields.Path = std::move(path);
  fields.Part = std::move(part);
  fields.Detail = std::move(detail);
  fields.Setting = "PackageLimits::" + limit;
  fields.Limit = limit;
  return FileError(std::move(fields));
}

} // namespace tabulon::spreadsheet::io
