// The one exception type of the spreadsheet object model: every refused call of a backend
// raises it, with a message that names what failed and where (sheet, cell or range).
#pragma once

#include "tabulon/util/export.h"

#include "tabulon/util/error.h"

namespace tabulon::automation {

/// Raised by any member of the object model that cannot do what it was asked.
class TABULON_API Error : public tabulon::Error {
public:
  using tabulon::Error::Error;
};

} // namespace tabulon::automation
