// Escaping for the streaming XML writers: element text and attribute values, with the
// characters XML 1.0 cannot carry written as the _xHHHH_ escapes the workbook format
// uses, and shortest round-trip numbers.
#pragma once

#include <string>
#include <string_view>

namespace tabulon::spreadsheet::io {

/// Appends text escaped for element content: markup characters as entities, characters
/// XML 1.0 cannot hold as _xHHHH_, bytes that are no UTF-8 as U+FFFD.
void AppendEscapedText(std::string& out, std::string_view text);
/// Appends text escaped for an attribute value in double quotes.
void AppendEscapedAttribute(std::string& out, std::string_view text);
/// Rewrites a serialized part so that XML 1.0 can hold every character: character
/// references and characters it cannot hold (controls, U+FFFE, U+FFFF, surrogates)
/// become _xHHHH_ escapes and bytes that are no UTF-8 become U+FFFD. For parts written
/// through a DOM, whose serializer escapes only markup.
void MakeXmlSafe(std::string& xml);
/// Whether a text starts or ends with a blank that XML readers may drop: such a text's
/// element needs xml:space="preserve". (A carriage return is escaped, never raw.)
bool HasOuterBlanks(std::string_view text);
/// Appends the shortest text that reads back as the same double.
void AppendNumber(std::string& out, double value);

} // namespace tabulon::spreadsheet::io
