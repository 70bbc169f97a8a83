// Escaping and number text for the streaming writers.
#include "spreadsheet/io/xml_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tabulon::spreadsheet::io {

namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void AppendControl(std::string& out, unsigned char c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "_x%04X_", c);
  out += buffer;
}

template <bool Attribute> void AppendEscaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"':
      if (Attribute) {
        out += "&quot;";
      } else {
        out += '"';
      }
      break;
    case '\n':
      if (Attribute) {
        out += "&#10;";
      } else {
        out += '\n';
      }
      break;
    case '\t':
      if (Attribute) {
        out += "&#9;";
      } else {
        out += '\t';
      }
      break;
    case '\r': out += Attribute ? "&#13;" : "_x000D_"; break;
    case '_':
      // A literal "_xHHHH_" would read back as an escape: escape its underscore.
      if (!Attribute && i + 6 < text.size() && text[i + 1] == 'x' && IsHex(text[i + 2]) &&
          IsHex(text[i + 3]) && IsHex(text[i + 4]) && IsHex(text[i + 5]) && text[i + 6] == '_') {
        out += "_x005F_";
      } else {
        out += '_';
      }
      break;
    default:
      if (c < 0x20) {
        AppendControl(out, c);
      } else {
        out += static_cast<char>(c);
      }
    }
  }
}

} // namespace

void AppendEscapedText(std::string& out, std::string_view text) {
  AppendEscaped<false>(out, text);
}
void AppendEscapedAttribute(std::string& out, std::string_view text) {
  AppendEscaped<true>(out, text);
}

void AppendNumber(std::string& out, double value) {
  // Whole numbers as the applications write them ("100000", not "1e+05"), which readers
  // that tell integers from fractions by their text rely on.
  if (value == std::trunc(value) && std::fabs(value) < 1e15) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
    out.append(buffer, end);
    return;
  }
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

} // namespace tabulon::spreadsheet::io
