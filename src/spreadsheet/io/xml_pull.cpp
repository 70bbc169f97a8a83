// The pull parser: one pass over the bytes, views into them wherever nothing needs
// decoding. Error texts are expat's for the same faults, so a broken part reads the same
// whichever parser found it.
#include "spreadsheet/io/xml_pull.h"

#include <algorithm>
#include <cstring>

#include "spreadsheet/io/io_error.h"
#include "tabulon/util/strings.h"
#include "util/utf8.h"

namespace tabulon::spreadsheet::io {

namespace {

constexpr const char* kInvalidToken = "not well-formed (invalid token)";

// Raised where a token runs past the input read so far while more is to come: Next reads
// more and starts the token again. Rare (once per piece), so an exception is cheap
// beside checking every token for completeness in advance.
struct NeedMore {};

bool IsSpace(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

bool IsNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The length of the UTF-8 sequence at `p` (before `end`), or 0 when it is not valid or
// encodes a character XML cannot hold (U+FFFE, U+FFFF; surrogates are invalid UTF-8).
std::size_t Utf8Length(const unsigned char* p, const unsigned char* end) {
  const utf8::Decoded d = utf8::Decode(
      std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)), 0);
  return d.Valid && d.CodePoint != 0xFFFE && d.CodePoint != 0xFFFF ? d.Length : 0;
}

bool IsXmlChar(unsigned long cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

} // namespace

XmlPull::XmlPull(std::string_view input, std::string partName)
    : FIn(input), FPartName(std::move(partName)) {
  Prolog();
}

XmlPull::XmlPull(Source source, std::string partName)
    : FSource(std::move(source)), FEof(false), FPartName(std::move(partName)) {
  // The declaration is read whole before anything else.
  while (!FEof && (FIn.size() < 64 || (FIn.substr(0, 64).find("<?xml") != std::string_view::npos &&
                                       FIn.find("?>") == std::string_view::npos))) {
    Refill();
  }
  Prolog();
}

bool XmlPull::Refill() {
  if (FEof) {
    return false;
  }
  std::size_t keep = FPos;
  if (FMark != kNoMark) {
    keep = std::min(keep, FMark - FBase);
  }
  if (keep > 0) {
    FLinesBefore +=
        static_cast<std::size_t>(std::count(FOwned.begin(), FOwned.begin() + keep, '\n'));
    FOwned.erase(0, keep);
    FBase += keep;
    FPos -= keep;
  }
  const std::size_t before = FOwned.size();
  if (!FSource(FOwned)) {
    FEof = true;
  }
  FIn = FOwned;
  return FOwned.size() > before || !FEof;
}

bool XmlPull::AtEnd(std::size_t pos) const {
  if (pos < FIn.size()) {
    return false;
  }
  if (!FEof) {
    throw NeedMore{};
  }
  return true;
}

void XmlPull::Prolog() {
  if (FIn.substr(0, 3) == "\xEF\xBB\xBF") {
    FPos = 3;
  }
  if (FIn.substr(FPos, 5) != "<?xml" || FPos + 5 >= FIn.size() || !IsSpace(FIn[FPos + 5])) {
    return;
  }
  std::size_t end = FIn.find("?>", FPos);
  if (end == std::string_view::npos) {
    FailAt(FPos, "unclosed token");
  }
  std::string_view decl = FIn.substr(FPos, end - FPos);
  std::size_t at = decl.find("encoding");
  if (at != std::string_view::npos) {
    std::size_t quote = decl.find_first_of("\"'", at);
    std::size_t close = quote == std::string_view::npos ? quote : decl.find(decl[quote], quote + 1);
    if (close != std::string_view::npos) {
      const std::string name = AsciiLowerCase(decl.substr(quote + 1, close - quote - 1));
      if (name != "utf-8" && name != "utf8" && name != "us-ascii") {
        FailAt(FPos, "the encoding \"" + std::string(decl.substr(quote + 1, close - quote - 1)) +
                         "\" is not supported (only UTF-8 is)");
      }
    }
  }
  FPos = end + 2;
}

std::string_view XmlPull::LocalName() const {
  std::size_t colon = FName.find(':');
  return colon == std::string_view::npos ? FName : FName.substr(colon + 1);
}

const XmlPull::Attribute* XmlPull::Find(std::string_view localName) const {
  for (const Attribute& a : FAttributes) {
    std::size_t colon = a.Name.find(':');
    std::string_view local = colon == std::string_view::npos ? a.Name : a.Name.substr(colon + 1);
    if (local == localName) {
      return &a;
    }
  }
  return nullptr;
}

std::size_t XmlPull::LineAt(std::size_t pos) const {
  std::size_t upTo = std::min(pos, FIn.size());
  return 1 + FLinesBefore +
         static_cast<std::size_t>(std::count(FIn.begin(), FIn.begin() + upTo, '\n'));
}

std::size_t XmlPull::Line() const {
  return LineAt(FOffset);
}

void XmlPull::Fail(const std::string& message) const {
  throw FileError(FPartName + ": line " + std::to_string(Line()) + ": " + message);
}

void XmlPull::FailLimit(const std::string& detail, const std::string& limit) const {
  throw LimitError("", FPartName, "line " + std::to_string(Line()) + ": " + detail, limit);
}

void XmlPull::FailAt(std::size_t pos, const std::string& message) const {
  throw FileError(FPartName + ": line " + std::to_string(LineAt(pos)) + ": " + message);
}

XmlPull::Event XmlPull::Next() {
  if (!FSource) {
    return NextToken();
  }
  for (;;) {
    const std::size_t resume = FPos;
    try {
      return NextToken();
    } catch (const NeedMore&) {
      FPos = resume;
      Refill();
    }
  }
}

XmlPull::Event XmlPull::NextToken() {
  if (FPendingEnd) {
    FPendingEnd = false;
    FPendingName = std::move(FOpen.back());
    FName = FPendingName;
    FOpen.pop_back();
    FOffset = FPos;
    FLength = 0;
    return Event::End;
  }
  for (;;) {
    if (AtEnd(FPos)) {
      if (!FOpen.empty()) {
        FailAt(FPos, FRootSeen ? "no element found" : "unclosed token");
      }
      if (!FRootSeen) {
        FailAt(FPos, "no element found");
      }
      FOffset = FPos;
      FLength = 0;
      return Event::Done;
    }
    const char c = FIn[FPos];
    if (c != '<') {
      if (FOpen.empty()) {
        // Outside the root only white space may stand between the markup.
        while (FPos < FIn.size() && IsSpace(FIn[FPos])) {
          ++FPos;
        }
        if (FPos < FIn.size() && FIn[FPos] != '<') {
          FailAt(FPos, FRootSeen ? "junk after document element" : "syntax error");
        }
        continue;
      }
      return TextRun(FPos);
    }
    const std::size_t start = FPos;
    if (AtEnd(start + 1)) {
      FailAt(start, "unclosed token");
    }
    const char next = FIn[start + 1];
    if (next == '/') {
      return EndTag(start);
    }
    if (next == '?') {
      std::size_t end = FIn.find("?>", start + 2);
      if (end == std::string_view::npos) {
        AtEnd(FIn.size());
        FailAt(start, "unclosed token");
      }
      FPos = end + 2;
      continue;
    }
    if (next == '!') {
      if (FIn.size() - start < 9) {
        AtEnd(FIn.size()); // too short yet to tell a comment from a section
      }
      if (FIn.substr(start, 4) == "<!--") {
        std::size_t end = FIn.find("-->", start + 4);
        if (end == std::string_view::npos) {
          AtEnd(FIn.size());
          FailAt(start, "unclosed token");
        }
        FPos = end + 3;
        continue;
      }
      if (FIn.substr(start, 9) == "<![CDATA[") {
        if (FOpen.empty()) {
          FailAt(start, kInvalidToken);
        }
        std::size_t end = FIn.find("]]>", start + 9);
        if (end == std::string_view::npos) {
          AtEnd(FIn.size());
          FailAt(start, "unclosed CDATA section");
        }
        // No references in a CDATA section; line ends are still normalised.
        FTextScratch.clear();
        CheckChars(start + 9, end, false);
        std::string_view raw = FIn.substr(start + 9, end - start - 9);
        if (raw.find('\r') != std::string_view::npos) {
          for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\r') {
              FTextScratch += '\n';
              if (i + 1 < raw.size() && raw[i + 1] == '\n') {
                ++i;
              }
            } else {
              FTextScratch += raw[i];
            }
          }
          FText = FTextScratch;
        } else {
          FText = raw;
        }
        FOffset = start;
        FPos = end + 3;
        FLength = FPos - start;
        return Event::Text;
      }
      if (FIn.substr(start, 9) == "<!DOCTYPE") {
        FailAt(start, "document type declarations are not allowed");
      }
      FailAt(start, kInvalidToken);
    }
    return StartTag(start);
  }
}

std::size_t XmlPull::ScanName(std::size_t pos) const {
  const auto* p = reinterpret_cast<const unsigned char*>(FIn.data());
  const std::size_t size = FIn.size();
  if (pos >= size || !IsNameStart(p[pos])) {
    return pos;
  }
  while (pos < size && IsNameChar(p[pos])) {
    if (p[pos] >= 0x80) {
      std::size_t n = Utf8Length(p + pos, p + size);
      if (n == 0) {
        if (pos + 4 > size) {
          AtEnd(size); // the sequence may go on in the next piece
        }
        FailAt(pos, kInvalidToken);
      }
      pos += n;
    } else {
      ++pos;
    }
  }
  return pos;
}

XmlPull::Event XmlPull::StartTag(std::size_t start) {
  std::size_t pos = start + 1;
  std::size_t nameEnd = ScanName(pos);
  if (nameEnd == pos) {
    AtEnd(pos);
    FailAt(pos, kInvalidToken);
  }
  FName = FIn.substr(pos, nameEnd - pos);
  FAttributes.clear();
  pos = nameEnd;
  const std::size_t size = FIn.size();
  bool empty = false;
  for (;;) {
    std::size_t spaceStart = pos;
    while (pos < size && IsSpace(FIn[pos])) {
      ++pos;
    }
    if (AtEnd(pos)) {
      FailAt(start, "unclosed token");
    }
    if (FIn[pos] == '>') {
      ++pos;
      break;
    }
    if (FIn[pos] == '/') {
      if (AtEnd(pos + 1) || FIn[pos + 1] != '>') {
        FailAt(pos, kInvalidToken);
      }
      pos += 2;
      empty = true;
      break;
    }
    if (pos == spaceStart) {
      FailAt(pos, kInvalidToken); // attributes are separated by white space
    }
    std::size_t attrEnd = ScanName(pos);
    if (attrEnd == pos) {
      FailAt(pos, kInvalidToken);
    }
    std::string_view attrName = FIn.substr(pos, attrEnd - pos);
    pos = attrEnd;
    while (pos < size && IsSpace(FIn[pos])) {
      ++pos;
    }
    if (AtEnd(pos) || FIn[pos] != '=') {
      FailAt(pos, kInvalidToken);
    }
    ++pos;
    while (pos < size && IsSpace(FIn[pos])) {
      ++pos;
    }
    if (AtEnd(pos) || (FIn[pos] != '"' && FIn[pos] != '\'')) {
      FailAt(pos, kInvalidToken);
    }
    const char quote = FIn[pos];
    const std::size_t valueStart = pos + 1;
    const void* close = std::memchr(FIn.data() + valueStart, quote, size - valueStart);
    if (!close) {
      AtEnd(size);
      FailAt(start, "unclosed token");
    }
    const std::size_t valueEnd =
        static_cast<std::size_t>(static_cast<const char*>(close) - FIn.data());
    for (const Attribute& a : FAttributes) {
      if (a.Name == attrName) {
        FailAt(pos, "duplicate attribute");
      }
    }
    std::size_t slot = FAttributes.size();
    if (FValueScratch.size() <= slot) {
      FValueScratch.resize(slot + 1);
    }
    FAttributes.push_back({attrName, Decode(valueStart, valueEnd, true, FValueScratch[slot])});
    pos = valueEnd + 1;
  }
  if (FOpen.empty() && FRootSeen) {
    FailAt(start, "junk after document element");
  }
  FRootSeen = true;
  FOpen.emplace_back(FName);
  FPendingEnd = empty;
  FOffset = start;
  FPos = pos;
  FLength = pos - start;
  return Event::Start;
}

XmlPull::Event XmlPull::EndTag(std::size_t start) {
  std::size_t pos = start + 2;
  std::size_t nameEnd = ScanName(pos);
  if (nameEnd == pos) {
    AtEnd(pos);
    FailAt(pos, kInvalidToken);
  }
  std::string_view name = FIn.substr(pos, nameEnd - pos);
  pos = nameEnd;
  while (pos < FIn.size() && IsSpace(FIn[pos])) {
    ++pos;
  }
  if (AtEnd(pos)) {
    FailAt(start, "unclosed token");
  }
  if (FIn[pos] != '>') {
    FailAt(pos, kInvalidToken);
  }
  if (FOpen.empty() || FOpen.back() != name) {
    FailAt(start, "mismatched tag");
  }
  FOpen.pop_back();
  FName = name;
  FOffset = start;
  FPos = pos + 1;
  FLength = FPos - start;
  return Event::End;
}

XmlPull::Event XmlPull::TextRun(std::size_t start) {
  const void* lt = std::memchr(FIn.data() + start, '<', FIn.size() - start);
  if (!lt) {
    AtEnd(FIn.size()); // the text may go on in the next piece
  }
  std::size_t end =
      lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - FIn.data()) : FIn.size();
  FText = Decode(start, end, false, FTextScratch);
  FOffset = start;
  FPos = end;
  FLength = end - start;
  return Event::Text;
}

void XmlPull::CheckChars(std::size_t begin, std::size_t end, bool attribute) const {
  const auto* p = reinterpret_cast<const unsigned char*>(FIn.data());
  for (std::size_t i = begin; i < end;) {
    unsigned char c = p[i];
    if (c >= 0x80) {
      std::size_t n = Utf8Length(p + i, p + end);
      if (n == 0) {
        FailAt(i, kInvalidToken);
      }
      i += n;
      continue;
    }
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (attribute && c == '<')) {
      FailAt(i, kInvalidToken);
    }
    ++i;
  }
}

std::string_view XmlPull::Decode(std::size_t begin, std::size_t end, bool attribute,
                                 std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(FIn.data());
  // The common case: plain ASCII without references, line ends or tabs to normalise.
  std::size_t i = begin;
  while (i < end) {
    unsigned char c = p[i];
    if (c < 0x20 || c == '&' || c >= 0x80 || c == '<') {
      break;
    }
    ++i;
  }
  if (i == end) {
    return FIn.substr(begin, end - begin);
  }
  bool copy = false;
  for (std::size_t j = i; j < end && !copy; ++j) {
    copy = p[j] == '&' || p[j] == '\r' || (attribute && (p[j] == '\n' || p[j] == '\t'));
  }
  if (!copy) {
    CheckChars(i, end, attribute);
    return FIn.substr(begin, end - begin);
  }
  out.assign(FIn.data() + begin, i - begin);
  while (i < end) {
    unsigned char c = p[i];
    if (c == '&') {
      const void* semi = std::memchr(p + i, ';', end - i);
      if (!semi) {
        FailAt(i, kInvalidToken);
      }
      std::size_t stop = static_cast<std::size_t>(static_cast<const unsigned char*>(semi) - p);
      std::string_view ref = FIn.substr(i + 1, stop - i - 1);
      if (ref == "amp") {
        out += '&';
      } else if (ref == "lt") {
        out += '<';
      } else if (ref == "gt") {
        out += '>';
      } else if (ref == "quot") {
        out += '"';
      } else if (ref == "apos") {
        out += '\'';
      } else if (ref.size() >= 2 && ref[0] == '#') {
        bool hex = ref[1] == 'x';
        std::string_view digits = ref.substr(hex ? 2 : 1);
        unsigned long cp = 0;
        bool ok = !digits.empty() && digits.size() <= 8;
        for (char d : digits) {
          int v = (d >= '0' && d <= '9')          ? d - '0'
                  : hex && (d >= 'a' && d <= 'f') ? d - 'a' + 10
                  : hex && (d >= 'A' && d <= 'F') ? d - 'A' + 10
                                                  : -1;
          if (v < 0) {
            ok = false;
            break;
          }
          cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(v);
        }
        if (!ok) {
          FailAt(i, kInvalidToken);
        }
        if (!IsXmlChar(cp)) {
          FailAt(i, "reference to invalid character number");
        }
        utf8::Append(out, static_cast<char32_t>(cp));
      } else if (ref.empty() || !IsNameStart(static_cast<unsigned char>(ref[0]))) {
        FailAt(i, kInvalidToken);
      } else {
        FailAt(i, "undefined entity");
      }
      i = stop + 1;
      continue;
    }
    if (c >= 0x80) {
      std::size_t n = Utf8Length(p + i, p + end);
      if (n == 0) {
        FailAt(i, kInvalidToken);
      }
      out.append(FIn.data() + i, n);
      i += n;
      continue;
    }
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      FailAt(i, kInvalidToken);
    }
    if (attribute && c == '<') {
      FailAt(i, kInvalidToken);
    }
    if (c == '\r') {
      // A line end is one line feed; in an attribute value it is one space.
      out += attribute ? ' ' : '\n';
      if (i + 1 < end && p[i + 1] == '\n') {
        ++i;
      }
    } else if (attribute && (c == '\n' || c == '\t')) {
      out += ' ';
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out;
}

} // namespace tabulon::spreadsheet::io
