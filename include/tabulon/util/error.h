// The root of Tabulon's exception hierarchy. Every failure the library reports is a
// tabulon::Error (or derives from it) whose what() is the exact message text.
#pragma once

#include "tabulon/util/export.h"

#include <stdexcept>
#include <string>

namespace tabulon {

/// Base of every exception the library throws.
class TABULON_API Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// Raised by datasets, fields and the other host data classes.
class TABULON_API DataError : public Error {
public:
  using Error::Error;
};

} // namespace tabulon
