// The root of Tabulon's exception hierarchy. Every failure the library reports is a
// tabulon::Error (or derives from it) whose what() is the exact message text; an error
// about a file also carries what it names (the file, the part in it, the limit hit), so
// that a caller who words it for its own user changes those, never the text.
#pragma once

#include "tabulon/util/export.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace tabulon {

/// What an error about a file names. Its message is Message(): "PATH: PART: DETAIL", each
/// of PATH and PART where set, and " (raise it with SETTING)" after a limit's detail; with
/// a Lead, LEAD "PATH": DETAIL.
struct TABULON_API ErrorFields {
  /// The file the error is about, as the message names it.
  std::string Path;
  /// Words before the path, which then stands in double quotes ("Cannot create file").
  std::string Lead;
  /// The part (an entry of a package, a stream of a compound file) inside the file.
  std::string Part;
  /// What went wrong, without the file, the part and the setting.
  std::string Detail;
  /// For a limit that was hit: the setting that raises it ("PackageLimits::MaxEntries");
  /// empty for a limit nothing raises and for the other errors.
  std::string Setting;
  /// For a limit that was hit: its name ("MaxEntries"), which the callers' own settings
  /// are known by.
  std::string Limit;

  /// The message these fields make.
  std::string Message() const;
};

/// Base of every exception the library throws.
class TABULON_API Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
  /// An error about a file: its message is fields.Message().
  explicit Error(ErrorFields fields);
  /// What the error names, when it is about a file; null for the others.
  const ErrorFields* Fields() const noexcept { return FFields.get(); }

private:
  // Shared, so that copying the exception cannot throw.
  std::shared_ptr<const ErrorFields> FFields;
};

/// Raised by datasets, fields and the other host data classes.
class TABULON_API DataError : public Error {
public:
  using Error::Error;
};

} // namespace tabulon
