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

// A character XML 1.0 cannot hold, as the format's escape.
void AppendControl(std::string& out, unsigned code) {
  char buffer[12];
  std::snprintf(buffer, sizeof buffer, "_x%04X_", code);
  out += buffer;
}

bool IsContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Appends the UTF-8 sequence at text[i] and answers its length. U+FFFE, U+FFFF and
// surrogates (which XML cannot hold) become escapes; bytes that are no UTF-8 at all
// become U+FFFD, since a part must stay well-formed whatever reached the model.
std::size_t AppendSequence(std::string& out, std::string_view text, std::size_t i) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + i;
  const std::size_t avail = text.size() - i;
  const unsigned char b0 = s[0];
  std::size_t need = b0 >= 0xC2 && b0 <= 0xDF   ? 2
                     : b0 >= 0xE0 && b0 <= 0xEF ? 3
                     : b0 >= 0xF0 && b0 <= 0xF4 ? 4
                                                : 0;
  bool valid = need != 0 && avail >= need;
  for (std::size_t k = 1; valid && k < need; ++k)
    valid = IsContinuation(s[k]);
  if (valid) {
    unsigned cp = need == 2 ? (b0 & 0x1Fu) : need == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
    for (std::size_t k = 1; k < need; ++k)
      cp = (cp << 6) | (s[k] & 0x3Fu);
    const bool overlong =
        (need == 3 && cp < 0x800) || (need == 4 && (cp < 0x10000 || cp > 0x10FFFF));
    if (!overlong) {
      if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) {
        AppendControl(out, cp);
      } else {
        out.append(text.substr(i, need));
      }
      return need;
    }
  }
  out += "\xEF\xBF\xBD";
  return 1;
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
      } else if (c < 0x80) {
        out += static_cast<char>(c);
      } else {
        i += AppendSequence(out, text, i) - 1;
      }
    }
  }
}

// The code of a character reference "&#N;" or "&#xH;" at xml[i], or -1.
long CharacterReference(std::string_view xml, std::size_t i, std::size_t& length) {
  if (i + 3 >= xml.size() || xml[i + 1] != '#')
    return -1;
  std::size_t k = i + 2;
  const bool hex = xml[k] == 'x';
  if (hex)
    ++k;
  long code = 0;
  const std::size_t digits = k;
  while (k < xml.size() && k - digits < 8 &&
         (hex ? IsHex(xml[k]) : (xml[k] >= '0' && xml[k] <= '9'))) {
    const char c = xml[k++];
    code = code * (hex ? 16 : 10) + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  if (k == digits || k >= xml.size() || xml[k] != ';')
    return -1;
  length = k + 1 - i;
  return code;
}

bool XmlCanHold(long code) {
  return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

} // namespace

void AppendEscapedText(std::string& out, std::string_view text) {
  AppendEscaped<false>(out, text);
}
void AppendEscapedAttribute(std::string& out, std::string_view text) {
  AppendEscaped<true>(out, text);
}

bool HasOuterBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  return !text.empty() && (blank(text.front()) || blank(text.back()));
}

void MakeXmlSafe(std::string& xml) {
  std::size_t i = 0;
  // Most parts need nothing: find the first place that does before copying anything.
  for (; i < xml.size(); ++i) {
    const auto c = static_cast<unsigned char>(xml[i]);
    if (c >= 0x80 || c == '&')
      break;
  }
  if (i == xml.size())
    return;
  std::string out(xml, 0, i);
  out.reserve(xml.size() + 16);
  while (i < xml.size()) {
    const auto c = static_cast<unsigned char>(xml[i]);
    std::size_t length = 0;
    long code = -1;
    if (c == '&' && (code = CharacterReference(xml, i, length)) >= 0 && !XmlCanHold(code)) {
      AppendControl(out, static_cast<unsigned>(code));
      i += length;
    } else if (c >= 0x80) {
      i += AppendSequence(out, xml, i);
    } else {
      out += static_cast<char>(c);
      ++i;
    }
  }
  xml.swap(out);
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
