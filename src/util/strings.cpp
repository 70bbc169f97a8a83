// Code-point string functions over UTF-8 text, the case-insensitive replacement the
// engine uses for tags, delimited blocks, SQL date literals and the reading-query check.
#include "tabulon/util/strings.h"

#include <array>
#include <initializer_list>
#include <string>

#include <unicode/uchar.h>

#include "util/utf8.h"

namespace tabulon {
namespace {

// Code units of the per-code-point view: a byte outside any well-formed sequence stands
// for itself as U+DC80..U+DCFF, a value no well-formed sequence decodes to, so that it
// compares equal only to the same stray byte.
constexpr char32_t kStrayByteBase = 0xDC00;

// The byte offset of the 1-based code point `start` (below 1 counts as 1); text.size()
// when the text has fewer code points.
std::size_t ByteOffsetOf(std::string_view text, std::size_t start) {
  std::size_t pos = 0;
  for (std::size_t n = 1; n < start && pos < text.size(); ++n)
    pos += utf8::UnitLength(text, pos);
  return pos;
}

// Whether `pos` begins a code point, judged as the decoding from the start would.
bool IsBoundary(std::string_view text, std::size_t pos) {
  if (pos == 0 || pos >= text.size())
    return true;
  if (!utf8::IsContinuation(static_cast<unsigned char>(text[pos])))
    return true;
  // A continuation byte is inside a character only if a well-formed sequence that
  // starts at one of the three bytes before it reaches over it; a lead byte always
  // starts a code point of its own, well-formed or stray.
  for (std::size_t back = 1; back <= 3 && back <= pos; ++back) {
    const std::size_t q = pos - back;
    if (utf8::IsContinuation(static_cast<unsigned char>(text[q])))
      continue;
    const utf8::Decoded d = utf8::Decode(text, q);
    return !(d.Valid && q + d.Length > pos);
  }
  return true;
}

bool IsWellFormed(std::string_view text) {
  if (utf8::IsAscii(text))
    return true;
  for (std::size_t pos = 0; pos < text.size();) {
    const utf8::Decoded d = utf8::Decode(text, pos);
    if (!d.Valid)
      return false;
    pos += d.Length;
  }
  return true;
}

// Byte offset of the first exact code-point match of `needle` at or after the boundary
// `from`, or npos. For well-formed needles a byte match is a code-point match; a needle
// with stray bytes could otherwise match inside a character of the haystack.
std::size_t FindExact(std::string_view haystack, std::string_view needle, std::size_t from = 0) {
  if (needle.empty())
    return std::string_view::npos;
  if (IsWellFormed(needle))
    return haystack.find(needle, from);
  for (std::size_t pos = haystack.find(needle, from); pos != std::string_view::npos;
       pos = haystack.find(needle, pos + 1)) {
    if (IsBoundary(haystack, pos) && IsBoundary(haystack, pos + needle.size()))
      return pos;
  }
  return std::string_view::npos;
}

// The code points of a text, upper-cased, for searches whose positions count code points.
std::u32string UpperUnits(std::string_view text) {
  std::u32string units;
  units.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      units += static_cast<char32_t>(b >= 'a' && b <= 'z' ? b - ('a' - 'A') : b);
      ++pos;
      continue;
    }
    const utf8::Decoded d = utf8::Decode(text, pos);
    if (d.Valid) {
      units += static_cast<char32_t>(u_toupper(static_cast<UChar32>(d.CodePoint)));
      pos += d.Length;
    } else {
      units += kStrayByteBase + b;
      ++pos;
    }
  }
  return units;
}

} // namespace

std::string UpperCase(std::string_view text) {
  return utf8::MapCodePoints(text, [](char32_t c) -> char32_t {
    if (c < 0x80)
      return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
    return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
  });
}

std::string Trimmed(std::string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
    ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
    --e;
  return std::string(text.substr(b, e - b));
}

bool SameText(std::string_view a, std::string_view b) {
  if (utf8::IsAscii(a) && utf8::IsAscii(b)) {
    if (a.size() != b.size())
      return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const auto x = static_cast<unsigned char>(a[i]);
      const auto y = static_cast<unsigned char>(b[i]);
      if (x != y && ((x | 0x20) != (y | 0x20) || (x | 0x20) < 'a' || (x | 0x20) > 'z'))
        return false;
    }
    return true;
  }
  return UpperCase(a) == UpperCase(b);
}

std::size_t Utf8Length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += utf8::UnitLength(text, pos))
    ++count;
  return count;
}

std::size_t InvalidUtf8Offset(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const utf8::Decoded d = utf8::Decode(text, pos);
    if (!d.Valid)
      return pos;
    pos += d.Length;
  }
  return std::string_view::npos;
}

std::string Utf8Copy(std::string_view text, std::ptrdiff_t start, std::ptrdiff_t count) {
  if (count <= 0)
    return {};
  const std::size_t begin = ByteOffsetOf(text, start < 1 ? 1 : static_cast<std::size_t>(start));
  std::size_t end = begin;
  for (std::ptrdiff_t n = 0; n < count && end < text.size(); ++n)
    end += utf8::UnitLength(text, end);
  return std::string(text.substr(begin, end - begin));
}

std::string Utf8Delete(std::string_view text, std::ptrdiff_t start, std::ptrdiff_t count) {
  if (start < 1 || count <= 0)
    return std::string(text);
  const std::size_t begin = ByteOffsetOf(text, static_cast<std::size_t>(start));
  std::size_t end = begin;
  for (std::ptrdiff_t n = 0; n < count && end < text.size(); ++n)
    end += utf8::UnitLength(text, end);
  std::string out(text.substr(0, begin));
  out += text.substr(end);
  return out;
}

std::size_t Utf8Pos(std::string_view needle, std::string_view haystack, std::size_t from) {
  if (from < 1)
    from = 1;
  const std::size_t begin = ByteOffsetOf(haystack, from);
  const std::size_t found = FindExact(haystack, needle, begin);
  if (found == std::string_view::npos)
    return 0;
  return from + Utf8Length(haystack.substr(begin, found - begin));
}

std::size_t Utf8PosUpper(std::string_view needle, std::string_view haystack, std::size_t from) {
  // Upper-casing keeps every code point in its place, so the position in the copies is
  // the position in the originals.
  return Utf8Pos(UpperCase(needle), UpperCase(haystack), from);
}

std::string ReplaceUpStr(std::string_view text, std::string_view oldPattern,
                         std::string_view newPattern) {
  if (text.empty())
    return {};
  if (oldPattern.empty())
    return std::string(text);
  const std::string upperText = UpperCase(text);
  const std::string upperOld = UpperCase(oldPattern);
  // The copy and the source agree code point by code point but not always byte by byte
  // (ı is two bytes, its upper case I one), so the two offsets advance in step.
  const bool sameOffsets = utf8::IsAscii(text);
  std::size_t source = 0;
  std::size_t upper = 0;
  const auto advanceTo = [&](std::size_t upperTarget) {
    if (sameOffsets) {
      source = upper = upperTarget;
      return;
    }
    while (upper < upperTarget) {
      upper += utf8::UnitLength(upperText, upper);
      source += utf8::UnitLength(text, source);
    }
  };

  std::string result;
  result.reserve(text.size());
  for (;;) {
    const std::size_t found = FindExact(upperText, upperOld, upper);
    if (found == std::string_view::npos)
      break;
    const std::size_t before = source;
    advanceTo(found);
    result += text.substr(before, source - before);
    result += newPattern;
    advanceTo(found + upperOld.size());
  }
  result += text.substr(source);
  return result;
}

std::string WideStringReplace(std::string_view text, std::string_view oldPattern,
                              std::string_view newPattern) {
  if (text.empty())
    return {};
  if (oldPattern.empty())
    return std::string(text);
  std::string result;
  result.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t found = FindExact(text, oldPattern); found != std::string_view::npos;
       found = FindExact(text, oldPattern, pos)) {
    result += text.substr(pos, found - pos);
    result += newPattern;
    pos = found + oldPattern.size();
  }
  result += text.substr(pos);
  return result;
}

std::string FindTag(std::string_view text, std::string_view openDelimiter,
                    std::string_view closeDelimiter, std::size_t& tagPos, std::size_t& tagLength) {
  tagPos = 0;
  tagLength = 0;
  const std::size_t open = FindExact(text, openDelimiter);
  if (open == std::string_view::npos)
    return {};
  tagPos = Utf8Length(text.substr(0, open)) + 1;

  const std::string_view part = text.substr(open);
  const std::size_t lo = openDelimiter.size();
  if (part.size() >= 2 * lo && part.substr(lo, lo) == openDelimiter)
    return {};

  // The closing delimiter is searched from the opening one on, not after it, so one
  // that is part of the opening delimiter is found there and encloses nothing.
  const std::size_t close = FindExact(part, closeDelimiter);
  if (close == std::string_view::npos)
    return {};
  tagLength = Utf8Length(part.substr(0, close)) + Utf8Length(closeDelimiter);
  return close > lo ? std::string(part.substr(lo, close - lo)) : std::string();
}

std::string GetTextBetween(std::string_view text, std::string_view startMarker,
                           std::string_view stopMarker) {
  const std::size_t start = FindExact(text, startMarker);
  if (start == std::string_view::npos)
    return {};
  const std::string_view rest = text.substr(start + startMarker.size());
  const std::size_t stop = FindExact(rest, stopMarker);
  if (stop == std::string_view::npos)
    return {};
  return std::string(rest.substr(0, stop));
}

std::string DateToSQLA(TDateTime value, bool quoted) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const DateTimeParts parts = DecodeDateTime(value);
  std::string result;
  if (quoted)
    result += '"';
  result += kMonths[static_cast<std::size_t>(parts.Month - 1)];
  result += ' ';
  result += std::to_string(parts.Day);
  result += ' ';
  result += std::to_string(parts.Year);
  if (quoted)
    result += '"';
  return result;
}

bool CheckQuery(std::string_view query) {
  const std::u32string upper = UpperUnits(query);
  if (upper.find(U"SELECT") == std::u32string::npos)
    return false;

  struct KeywordRule {
    std::u32string_view Keyword;
    std::initializer_list<std::u32string_view> Continuations;
  };
  static const KeywordRule kRules[] = {
      {U"INTO", {U"#T"}},
      {U"UPDATE", {U"#T"}},
      {U"DELETE", {U"#T"}},
      {U"DROP", {U"TABLE #T"}},
      {U"INSERT", {U"#T", U"INTO #T"}},
  };
  for (const KeywordRule& rule : kRules) {
    // Each occurrence is cut out of the working copy and must be followed, within two
    // code points, by an allowed continuation; cutting it out lets the next search find
    // the next occurrence from the start again.
    std::u32string work = upper;
    for (std::size_t at = work.find(rule.Keyword); at != std::u32string::npos;
         at = work.find(rule.Keyword)) {
      work.erase(at, rule.Keyword.size());
      bool allowed = false;
      for (const std::u32string_view continuation : rule.Continuations) {
        const std::u32string_view window =
            std::u32string_view(work).substr(at, continuation.size() + 2);
        if (window.find(continuation) != std::u32string_view::npos) {
          allowed = true;
          break;
        }
      }
      if (!allowed)
        return false;
    }
  }

  for (const std::u32string_view word : {U"TRUNCATE", U"ALTER", U"CREATE", U"EXEC"}) {
    if (upper.find(word) != std::u32string::npos)
      return false;
  }
  return true;
}

} // namespace tabulon
