// Case-insensitive matching of cell texts.
#include "spreadsheet/ops/text_match.h"

#include <cstring>

#include "tabulon/util/strings.h"
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tabulon::spreadsheet::ops {
namespace {

// Finds, tests and replaces one fixed needle in cell texts. The constructor decodes the needle
// once, folds it to upper case unless case counts, and derives a byte form and a character mask
// that the searches then only read. FindIn runs a byte loop where needle and text allow it and
// otherwise tries MatchAt at successive code points. Equals calls MatchAt directly, while
// ReplaceAll repeats FindIn from the end of the previous match.
bool IsAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) {
      return false;
    }
  }
  return true;
}

} // namespace

TextMatcher::TextMatcher(std::string_view needle, bool matchCase) : FMatchCase(matchCase) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(needle.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(needle.data(), i, n, c);
    // U8_NEXT yields a negative value for an ill-formed sequence. MatchAt makes the same
    // substitution, so broken bytes in needle and text still compare equal.
    if (c < 0) {
      c = 0xFFFD;
    }
    FNeedle.push_back(static_cast<char32_t>(matchCase ? c : u_toupper(c)));
  }
  FAscii = IsAscii(needle);
  // Under the simple upper-case mapping only dotless i and long s turn into ASCII
  // letters (I and S); without those in the needle, bytes of other characters can never
  // match it, so the byte comparison holds for any text.
  FAsciiExact = FAscii;
  for (char32_t c : FNeedle) {
    if (!matchCase && (c == U'I' || c == U'S')) {
      FAsciiExact = false;
    }
  }
  for (char32_t c : FNeedle) {
    const char32_t upper =
        matchCase ? static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))) : c;
    if (upper < 0x80 && upper != U'I' && upper != U'S') {
      FRequired |= std::uint64_t{1} << (upper & 63);
    }
  }
  if (FAscii) {
    FAsciiNeedle.assign(needle);
    if (!matchCase) {
      for (char& c : FAsciiNeedle) {
        c = AsciiUpper(c);
      }
    }
    // Equal to the first needle byte when case counts or the byte has no case; FindIn takes that
    // equality as its cue to use memchr.
    FFirstLower = FAsciiNeedle.empty() || matchCase ? (FAsciiNeedle.empty() ? 0 : FAsciiNeedle[0])
                                                    : AsciiLower(FAsciiNeedle[0]);
  }
}

// The length is counted in the text and can differ from the needle's: "s" matches the two bytes of
// a long s.
std::size_t TextMatcher::MatchAt(std::string_view text, std::size_t at) const {
  auto i = static_cast<std::int32_t>(at);
  const auto n = static_cast<std::int32_t>(text.size());
  for (char32_t want : FNeedle) {
    if (i >= n) {
      return 0;
    }
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (c < 0) {
      c = 0xFFFD;
    }
    if (static_cast<char32_t>(FMatchCase ? c : u_toupper(c)) != want) {
      return 0;
    }
  }
  return static_cast<std::size_t>(i) - at;
}

TextSpan TextMatcher::FindIn(std::string_view text, std::size_t from) const {
  if (FNeedle.empty() || from >= text.size()) {
    return {};
  }
  if (FAscii && (FAsciiExact || IsAscii(text.substr(from)))) {
    const std::size_t m = FAsciiNeedle.size();
    // This also keeps the subtraction for `last` from wrapping.
    if (text.size() - from < m) {
      return {};
    }
    const char first = FAsciiNeedle[0];
    const char firstLower = FFirstLower;
    const char* data = text.data();
    const std::size_t last = text.size() - m;
    for (std::size_t i = from; i <= last; ++i) {
      if (first == firstLower) {
        // A first character without case: let memchr find the candidates.
        const void* hit = std::memchr(data + i, first, last - i + 1);
        if (hit == nullptr) {
          return {};
        }
        i = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
      } else if (data[i] != first && data[i] != firstLower) {
        continue;
      }
      std::size_t k = 1;
      if (FMatchCase) {
        while (k < m && data[i + k] == FAsciiNeedle[k]) {
          ++k;
        }
      } else {
        while (k < m && AsciiUpper(data[i + k]) == FAsciiNeedle[k]) {
          ++k;
        }
      }
      if (k == m) {
        return {i, m};
      }
    }
    return {};
  }
  std::size_t i = from;
  while (i < text.size()) {
    if (const std::size_t length = MatchAt(text, i); length > 0) {
      return {i, length};
    }
    // Step to the next code point start.
    ++i;
    // Continuation bytes have the form 10xxxxxx; a match must not start inside a character.
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
      ++i;
    }
  }
  return {};
}

bool TextMatcher::Equals(std::string_view text) const {
  // Without the emptiness test an empty needle would equal an empty text, as both lengths are 0.
  return !FNeedle.empty() && MatchAt(text, 0) == text.size();
}

bool TextMatcher::ReplaceAll(std::string_view text, std::string_view replacement,
                             std::string& out) const {
  TextSpan span = FindIn(text);
  if (span.Length == 0) {
    return false;
  }
  // Cleared only after a first match, so `out` is untouched when the result is false.
  out.clear();
  std::size_t done = 0;
  while (span.Length > 0) {
    out.append(text.substr(done, span.Offset - done));
    out.append(replacement);
    // Resuming in the source text keeps replacements from being searched again.
    done = span.Offset + span.Length;
    span = FindIn(text, done);
  }
  out.append(text.substr(done));
  return true;
}

} // namespace tabulon::spreadsheet::ops
