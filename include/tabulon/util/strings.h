// Text functions shared by the template engine and host programs: code-point helpers for
// UTF-8 text, case-insensitive replacement, delimited blocks, SQL date literals and the
// reading-query check. None keeps state or raises errors.
//
// Text is UTF-8. Positions and lengths count code points, positions from 1, 0 meaning
// "not found"; searching for an empty text never finds anything. A byte that is not
// part of a well-formed UTF-8 sequence counts as one code point of its own and is kept
// as it is. Upper-casing is ICU's simple per-code-point mapping, so an upper-cased copy
// has as many code points as its source and a position found in it is valid in the
// source (Straße gives STRAßE, not STRASSE).
#pragma once

#include "tabulon/util/export.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "tabulon/util/datetime.h"

namespace tabulon {

/// The letter A-Z as a-z (and the reverse for AsciiUpper); every other byte as it is. For
/// names written in ASCII (file extensions, part names, keywords, format codes), never for
/// the user's text, which UpperCase maps.
constexpr char AsciiLower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char AsciiUpper(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
/// The text through AsciiLower (AsciiUpperCase: AsciiUpper), byte by byte.
inline std::string AsciiLowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = AsciiLower(c);
  return out;
}
inline std::string AsciiUpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = AsciiUpper(c);
  return out;
}
/// True when the two texts are equal but for the case of A-Z.
constexpr bool AsciiSameText(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i]))
      return false;
  return true;
}

/// The text with every code point in upper case; the number of code points is kept.
TABULON_API std::string UpperCase(std::string_view text);
/// True when the two texts are equal after upper-casing (names, dataset names, fields).
TABULON_API bool SameText(std::string_view a, std::string_view b);
/// The text without leading and trailing blanks and control characters (every byte up
/// to the space).
TABULON_API std::string Trimmed(std::string_view text);
/// The number of code points in the text.
TABULON_API std::size_t Utf8Length(std::string_view text);
/// The byte offset of the first byte that is not part of a well-formed UTF-8 sequence
/// (surrogates and overlong forms included), or std::string_view::npos.
TABULON_API std::size_t InvalidUtf8Offset(std::string_view text);
/// Up to `count` code points from the 1-based code point `start` (below 1 counts as 1);
/// empty when `start` lies past the end or `count` is not positive.
TABULON_API std::string Utf8Copy(std::string_view text, std::ptrdiff_t start,
                                 std::ptrdiff_t count = PTRDIFF_MAX);
/// The text without the `count` code points from the 1-based code point `start`; the
/// text unchanged when `start` is below 1 or past the end or `count` is not positive.
TABULON_API std::string Utf8Delete(std::string_view text, std::ptrdiff_t start,
                                   std::ptrdiff_t count);
/// The 1-based code-point position of the first `needle` in `haystack` that starts at or
/// after code point `from` (below 1 counts as 1); 0 when there is none. Exact comparison.
TABULON_API std::size_t Utf8Pos(std::string_view needle, std::string_view haystack,
                                std::size_t from = 1);
/// Utf8Pos comparing upper-cased code points.
TABULON_API std::size_t Utf8PosUpper(std::string_view needle, std::string_view haystack,
                                     std::size_t from = 1);

/// The text with every occurrence of `oldPattern`, compared in upper case, replaced by
/// `newPattern` as given. Other text keeps its case, the replacement is not searched
/// again, and an empty `oldPattern` leaves the text unchanged.
TABULON_API std::string ReplaceUpStr(std::string_view text, std::string_view oldPattern,
                                     std::string_view newPattern);

/// Passes every line of a list through ReplaceUpStr, in place. The list is the data
/// layer's StringList or any list of texts with Count() or size(), Get(i) or
/// operator[], and Put(i, text) or an assignable operator[]; Put is preferred, so that
/// a list that watches its changes sees each line set.
template <class List>
void ReplaceUpStrings(List& lines, std::string_view oldPattern, std::string_view newPattern) {
  const auto count = [&lines] {
    if constexpr (requires { lines.Count(); }) {
      return lines.Count();
    } else {
      return lines.size();
    }
  }();
  for (decltype(+count) i = 0; i < count; ++i) {
    std::string line = [&lines, i] {
      if constexpr (requires { lines.Get(i); }) {
        return std::string(std::string_view(lines.Get(i)));
      } else {
        return std::string(std::string_view(lines[i]));
      }
    }();
    std::string replaced = ReplaceUpStr(line, oldPattern, newPattern);
    if constexpr (requires { lines.Put(i, std::move(replaced)); }) {
      lines.Put(i, std::move(replaced));
    } else {
      lines[i] = std::move(replaced);
    }
  }
}

/// The text with every occurrence of `oldPattern` replaced by `newPattern`, comparing
/// code points exactly (case-sensitive). An empty `oldPattern` leaves the text unchanged.
TABULON_API std::string WideStringReplace(std::string_view text, std::string_view oldPattern,
                                          std::string_view newPattern);

/// The text between the first `openDelimiter` and the next `closeDelimiter` (exact
/// comparison). `tagPos` receives the position of the opening delimiter (0 when there is
/// none) and `tagLength` the length of the whole tag from the first code point of the
/// opening delimiter to the last of the closing one (0 when that is not found). The
/// search for the closing delimiter starts at the opening one, so a closing delimiter
/// contained in the opening one gives an empty result. An opening delimiter that is
/// immediately repeated is no tag: the result is empty, `tagPos` the position of the
/// first of the two and `tagLength` 0. Callers take an empty result as no tag.
TABULON_API std::string FindTag(std::string_view text, std::string_view openDelimiter,
                                std::string_view closeDelimiter, std::size_t& tagPos,
                                std::size_t& tagLength);

/// The text between the first `startMarker` and the next `stopMarker` after it (exact
/// comparison); empty when either is missing.
TABULON_API std::string GetTextBetween(std::string_view text, std::string_view startMarker,
                                       std::string_view stopMarker);

/// The date as an SQL literal "Mar 5 2024" (English month abbreviation, day, year; the
/// time of day is ignored), between double quotation marks when `quoted` is set.
TABULON_API std::string DateToSQLA(TDateTime value, bool quoted);

/// True when the query text is accepted as a reading query: it contains SELECT; each
/// INTO, UPDATE and DELETE is followed by #t, each DROP by TABLE #t and each INSERT by
/// #t or INTO #t, with at most two characters between (so only temporary tables named
/// #t... are written); and it contains none of TRUNCATE, ALTER, CREATE, EXEC. Plain
/// substring tests without regard to case, word boundaries, comments or quotes: a
/// screen for host programs, not a parser.
TABULON_API bool CheckQuery(std::string_view query);

} // namespace tabulon
