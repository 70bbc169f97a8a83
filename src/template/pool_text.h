// Reading the data-pool text boxes of the current sheet; each box is deleted once read,
// so the finished report does not show it. Includes nothing from report/ or spreadsheet/.
#pragma once

#include <string>

namespace tabulon::tmpl {

struct TSheetContext;

/// The joined text of the sheet's DATAPOOL, DATAPOOL0 ... DATAPOOL8 text boxes.
std::string GetPoolText(TSheetContext& cx);
/// The text of the first shape named `Name` (upper case), which is then deleted; empty
/// when there is none or reading fails.
std::string xGetPoolText(TSheetContext& cx, const std::string& Name) noexcept;

} // namespace tabulon::tmpl
