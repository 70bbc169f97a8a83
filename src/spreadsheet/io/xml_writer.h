// Escaping for the streaming XML writers: element text and attribute values, with the
// characters XML 1.0 cannot carry written as the _xHHHH_ escapes the workbook format
// uses, and shortest round-trip numbers.
#pragma once

#include <string>
#include <string_view>

namespace tabulon::spreadsheet::io {

/// Appends text escaped for element content.
void AppendEscapedText(std::string& out, std::string_view text);
/// Appends text escaped for an attribute value in double quotes.
void AppendEscapedAttribute(std::string& out, std::string_view text);
/// Appends the shortest text that reads back as the same double.
void AppendNumber(std::string& out, double value);

} // namespace tabulon::spreadsheet::io
