// Substring matching as the spreadsheet's Find and Replace do it: without regard to case
// by comparing upper-cased code points, with a fast path for ASCII text, so that a scan
// over a million cells allocates nothing per cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::spreadsheet::ops {

/// Where a match lies in the searched text, in bytes.
struct TextSpan {
  std::size_t Offset = 0;
  std::size_t Length = 0;
};

class TextMatcher {
public:
  /// An empty needle matches nothing.
  TextMatcher(std::string_view needle, bool matchCase);

  bool Empty() const { return FNeedle.empty(); }
  /// The bits (model::TextCharMask) a text must have to contain the needle.
  std::uint64_t RequiredMask() const { return FRequired; }
  /// The first match at or after byte `from`; Length 0 when there is none.
  TextSpan FindIn(std::string_view text, std::size_t from = 0) const;
  bool Contains(std::string_view text) const { return FindIn(text).Length > 0; }
  /// The whole text matches.
  bool Equals(std::string_view text) const;
  /// Every occurrence replaced, left to right without overlap; false when none occurs.
  bool ReplaceAll(std::string_view text, std::string_view replacement, std::string& out) const;

private:
  /// Length in bytes of a match starting at `at`, or 0.
  std::size_t MatchAt(std::string_view text, std::size_t at) const;

  std::u32string FNeedle; // upper-cased unless FMatchCase
  std::string FAsciiNeedle;
  bool FAscii = true;
  bool FAsciiExact = true;
  char FFirstLower = 0;
  std::uint64_t FRequired = 0;
  bool FMatchCase;
};

} // namespace tabulon::spreadsheet::ops
