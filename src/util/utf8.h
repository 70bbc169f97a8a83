// UTF-8 decoding and encoding of single code points, and code-point mapping. Internal to
// the library, not installed: it lives in util so that every layer that handles UTF-8
// byte by byte (util, biff, the spreadsheet's formulas and files) includes this one copy
// as "util/utf8.h"; counting and cutting code points is the public strings.h's job.
//
// A byte that is not part of a well-formed sequence stands for itself: it counts as one
// code point and mapping keeps it, so mapped text has as many code points as its source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tabulon::utf8 {

/// One sequence read from UTF-8 text. For an ill-formed sequence, Length is that of its
/// maximal subpart (at least 1), so that a caller that skips it resynchronises the way
/// the Unicode standard recommends.
struct Decoded {
  char32_t CodePoint;
  std::uint8_t Length;
  bool Valid;
};

inline bool IsContinuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

/// Reads the sequence that starts at text[pos]; pos must be inside the text.
inline Decoded Decode(std::string_view text, std::size_t pos) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t avail = text.size() - pos;
  const unsigned char b0 = s[0];
  if (b0 < 0x80)
    return {b0, 1, true};
  // Bounds of the second byte follow the table of well-formed sequences: they exclude
  // overlong forms, surrogates and values beyond U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  std::size_t need;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0)
      lo = 0xA0;
    if (b0 == 0xED)
      hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0)
      lo = 0x90;
    if (b0 == 0xF4)
      hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= avail)
      return {0, static_cast<std::uint8_t>(i), false};
    const unsigned char b = s[i];
    if (i == 1 ? (b < lo || b > hi) : !IsContinuation(b)) {
      return {0, static_cast<std::uint8_t>(i), false};
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, static_cast<std::uint8_t>(need), true};
}

/// Bytes of the code point at text[pos] (pos inside the text): the sequence's length
/// when it is well-formed, else 1, as the byte stands for itself.
inline std::size_t UnitLength(std::string_view text, std::size_t pos) noexcept {
  if (static_cast<unsigned char>(text[pos]) < 0x80)
    return 1;
  const Decoded d = Decode(text, pos);
  return d.Valid ? d.Length : 1;
}

/// Appends the UTF-8 form of a Unicode scalar value.
inline void Append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

/// The text with every well-formed code point passed through `map` (char32_t to
/// char32_t); other bytes are kept as they are.
template <class Map> std::string MapCodePoints(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      Append(out, map(char32_t{b}));
      ++pos;
      continue;
    }
    const Decoded d = Decode(text, pos);
    if (d.Valid) {
      Append(out, map(d.CodePoint));
      pos += d.Length;
    } else {
      out += text[pos];
      ++pos;
    }
  }
  return out;
}

/// True when every byte of the text is below 0x80.
inline bool IsAscii(std::string_view text) noexcept {
  // Eight bytes at a time: the hot callers pass many short cell texts.
  std::size_t i = 0;
  std::uint64_t acc = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    acc |= word;
  }
  for (; i < text.size(); ++i)
    acc |= static_cast<unsigned char>(text[i]);
  return (acc & 0x8080808080808080ULL) == 0;
}

} // namespace tabulon::utf8
