// The built-in text functions; lengths and positions count code points.
#include "spreadsheet/formula/evaluator_internal.h"

#include <cmath>

#include "spreadsheet/numfmt/number_format.h"
#include "util/utf8.h"

namespace tabulon::spreadsheet::formula::detail {

// Takes one text from each argument and stops at the first that fails, returning its error.
// FnConcat differs in walking through all the values of its arguments.
Value Evaluator::FnConcatenate(const Node& node) {
  CellError error = CellError::Value;
  std::string out;
  for (std::uint32_t i = 0; i < node.ChildCount; ++i) {
    const auto part = TextArg(node, i, error);
    if (!part)
      return Variant(error);
    out += *part;
  }
  // CodePointOffsets gives the byte offset of each code point and then the end, so its size less
  // one is the length in code points: "é" gives 0 and 2, hence length 1.
  if (CodePointOffsets(out).size() - 1 > kMaxTextLength)
    return Variant(CellError::Value);
  return Variant(out);
}

Value Evaluator::FnConcat(const Node& node) {
  std::string out;
  std::optional<CellError> error;
  ForEachValue(node, 0, [&](const Variant& v, bool) {
    if (v.IsError()) {
      error = v.GetError();
      return false;
    }
    out += ToText(v);
    // A code point takes at most four bytes in UTF-8, so a longer text is certain to fail the
    // check below, and the walk can stop early.
    return out.size() <= 4 * kMaxTextLength;
  });
  if (error)
    return Variant(*error);
  if (CodePointOffsets(out).size() - 1 > kMaxTextLength)
    return Variant(CellError::Value);
  return Variant(out);
}

// Works in stages: the delimiters, the flag, the texts, and then the joining. An error in an
// earlier stage is returned before the later arguments are evaluated.
Value Evaluator::FnTextJoin(const Node& node) {
  std::vector<std::string> delimiters;
  std::optional<CellError> error;
  // Makes a callback that appends to the given list and keeps an error it meets. The callback
  // holds a pointer to the list, which must therefore outlive it.
  auto collect = [this, &error](std::vector<std::string>& into) {
    return [this, &error, target = &into](const Variant& v, bool) {
      if (v.IsError()) {
        error = v.GetError();
        return false;
      }
      target->push_back(ToText(v));
      return target->size() <= kMaxTextLength;
    };
  };
  auto delimiter = collect(delimiters);
  ForEachOf(Arg(node, 0), delimiter);
  if (error)
    return Variant(*error);
  CellError boolError = CellError::Value;
  const auto ignoreEmpty = BoolOf(ScalarArg(node, 1), boolError);
  if (!ignoreEmpty)
    return Variant(boolError);
  // The texts in order; references give their empty cells too, unless they are ignored
  // or nothing would stand between them.
  const bool noDelimiter = std::all_of(delimiters.begin(), delimiters.end(),
                                       [](const std::string& d) { return d.empty(); });
  std::vector<std::string> parts;
  for (std::uint32_t i = 2; i < node.ChildCount && !error; ++i) {
    const Value v = Arg(node, i);
    auto part = collect(parts);
    // The ordinary walk is enough where empty cells can't change the result; the loop below reads
    // each cell so that an empty one still yields an empty text and its delimiter.
    if (*ignoreEmpty || noDelimiter || v.What != Value::Kind::Reference) {
      ForEachOf(v, part);
      continue;
    }
    for (const Area& area : v.Areas) {
      // The size is tested before a cell is read. With a one-character delimiter, kMaxTextLength +
      // 2 cells would need kMaxTextLength + 1 characters for the delimiters alone.
      if (static_cast<double>(area.Rect.Rows()) * area.Rect.Cols() > kMaxTextLength + 1.0)
        return Variant(CellError::Value);
      // The callback's return value isn't used here, so the loops test error themselves to stop at
      // the first one.
      for (std::int32_t r = area.Rect.Row1; r <= area.Rect.Row2 && !error; ++r)
        for (std::int32_t c = area.Rect.Col1; c <= area.Rect.Col2 && !error; ++c)
          part(Normalised(CellAt(area.Sheet, {r, c})), true);
    }
  }
  if (error)
    return Variant(*error);
  std::string out;
  // Counts the texts already written, not the entries of parts, so a skipped empty text uses up no
  // delimiter.
  std::size_t joined = 0;
  for (const std::string& text : parts) {
    if (*ignoreEmpty && text.empty())
      continue;
    if (joined > 0 && !delimiters.empty())
      out += delimiters[(joined - 1) % delimiters.size()];
    out += text;
    ++joined;
    if (out.size() > 4 * kMaxTextLength)
      return Variant(CellError::Value);
  }
  if (CodePointOffsets(out).size() - 1 > kMaxTextLength)
    return Variant(CellError::Value);
  return Variant(out);
}

Value Evaluator::FnHyperlink(const Node& node) {
  // The cell shows the friendly name, or the link itself without one.
  const Variant link = ScalarArg(node, 0);
  // An error in the link wins even when there is a friendly name to show.
  if (link.IsError())
    return link;
  const Variant shown = HasArg(node, 1) ? ScalarArg(node, 1) : link;
  // An empty result shows as 0, not as a blank.
  return shown.IsEmpty() ? Variant(0.0) : shown;
}

// Builds a number format code and leaves the digits to FormatValue; only rounding to the left of
// the decimal point is done here.
Value Evaluator::FnFixed(const Node& node) {
  CellError error = CellError::Value;
  const auto x = NumArg(node, 0, error);
  if (!x)
    return Variant(error);
  double decimals = 2;
  if (HasArg(node, 1)) {
    const auto d = NumArg(node, 1, error);
    if (!d)
      return Variant(error);
    decimals = std::trunc(*d);
  }
  bool noCommas = false;
  if (HasArg(node, 2)) {
    const auto flag = BoolOf(ScalarArg(node, 2), error);
    if (!flag)
      return Variant(error);
    noCommas = *flag;
  }
  if (decimals > 127)
    return Variant(CellError::Value);
  double value = *x;
  std::string code = noCommas ? "0" : "#,##0";
  if (decimals < 0) {
    // The limit of 308 keeps the power of ten finite, since the next one would overflow a double
    // to infinity.
    const double factor = std::pow(10.0, std::min(-decimals, 308.0));
    // Rounds the magnitude and puts the sign back, so halves go away from zero. For -1250 and -2
    // decimals the factor is 100, 12.5 + 0.5 is 13, and the value becomes -1300.
    value = std::copysign(std::floor(std::fabs(value) / factor + 0.5), value) * factor;
  } else if (decimals > 0) {
    // Two decimals turn "#,##0" into "#,##0.00".
    code += '.';
    code.append(static_cast<std::size_t>(decimals), '0');
  }
  return Variant(spreadsheet::FormatValue(value, code, FContext.Settings()));
}

// One parser serves both functions: the whole part of the serial is the day and the fraction is
// the time of day. A serial of 45000.75 gives 45000 as a date and 0.75 as a time. Values that
// aren't text are refused, numbers included.
Value Evaluator::FnDateTimeValue(const Node& node, bool date) {
  const Variant v = ScalarArg(node, 0);
  if (v.IsError())
    return v;
  if (!v.IsText())
    return Variant(CellError::Value);
  const auto serial = ParseDateTimeText(v.GetText(), FContext.Settings());
  // A time alone has no date for DATEVALUE.
  if (!serial || (date && *serial < 1))
    return Variant(CellError::Value);
  const double day = std::floor(*serial);
  return Variant(date ? day : *serial - day);
}

Value Evaluator::FnLen(const Node& node) {
  return Text1(node, [](const std::string& text) -> Value {
    return Variant(static_cast<double>(CodePointOffsets(text).size() - 1));
  });
}

Value Evaluator::FnUpper(const Node& node) {
  return Text1(node, [](const std::string& text) -> Value { return Variant(UpperCase(text)); });
}

Value Evaluator::FnLower(const Node& node) {
  return Text1(node, [](const std::string& text) -> Value { return Variant(LowerCase(text)); });
}

// Writes the first letter of each word in upper case and the others in lower case, going by code
// points so that a multi-byte letter is converted whole.
Value Evaluator::FnProper(const Node& node) {
  return Text1(node, [](const std::string& text) -> Value {
    const auto offsets = CodePointOffsets(text);
    std::string out;
    bool afterLetter = false;
    for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
      const std::string_view ch =
          std::string_view(text).substr(offsets[i], offsets[i + 1] - offsets[i]);
      const std::string upper = UpperCase(ch), lower = LowerCase(ch);
      // A letter is whatever has two different cases. Characters without case are copied as they
      // are and, digits aside, end the word: "o'neil" becomes "O'Neil".
      const bool letter = upper != lower;
      out += letter ? (afterLetter ? lower : upper) : std::string(ch);
      // A digit continues a word but doesn't begin one: "a1b" becomes "A1b", while "1b" becomes
      // "1B".
      afterLetter = letter || (ch.size() == 1 && ch[0] >= '0' && ch[0] <= '9' && afterLetter);
    }
    return Variant(out);
  });
}

// Drops leading spaces and shortens each inner run to one space. Only the plain space is affected,
// so tabs and no-break spaces stay. Going by bytes is enough, because no multi-byte UTF-8 sequence
// contains the byte of a space.
Value Evaluator::FnTrim(const Node& node) {
  return Text1(node, [](const std::string& text) -> Value {
    std::string out;
    for (char c : text) {
      if (c == ' ' && (out.empty() || out.back() == ' '))
        continue;
      out += c;
    }
    // The loop lets one space through after a word, so at most one is left at the end.
    if (!out.empty() && out.back() == ' ')
      out.pop_back();
    return Variant(out);
  });
}

Value Evaluator::FnExact(const Node& node) {
  CellError error = CellError::Value;
  const auto a = TextArg(node, 0, error);
  if (!a)
    return Variant(error);
  const auto b = TextArg(node, 1, error);
  if (!b)
    return Variant(error);
  // A comparison of bytes: case matters, and so do different encodings of the same accented
  // letter.
  return Variant(*a == *b);
}

Value Evaluator::FnRept(const Node& node) {
  CellError error = CellError::Value;
  const auto text = TextArg(node, 0, error);
  if (!text)
    return Variant(error);
  const auto times = NumArg(node, 1, error);
  if (!times)
    return Variant(error);
  const double n = std::trunc(*times);
  const double length = static_cast<double>(CodePointOffsets(*text).size() - 1);
  // The final length is checked before anything is built, and in double, where the product can't
  // wrap around.
  if (n < 0 || length * n > static_cast<double>(kMaxTextLength))
    return Variant(CellError::Value);
  std::string out;
  for (int i = 0; i < static_cast<int>(n); ++i)
    out += *text;
  return Variant(out);
}

Value Evaluator::FnChar(const Node& node) {
  CellError error = CellError::Value;
  const auto code = NumArg(node, 0, error);
  if (!code)
    return Variant(error);
  const double c = std::trunc(*code);
  if (c < 1 || c > 255)
    return Variant(CellError::Value);
  std::string out;
  // The code is taken as a code point, so from 128 on the result has two bytes: 233 gives "é".
  utf8::Append(out, static_cast<char32_t>(c));
  return Variant(out);
}

// The reverse of FnChar for the first character: codes below 256 come back as they were, and a
// character beyond them gives 63.
Value Evaluator::FnCode(const Node& node) {
  CellError error = CellError::Value;
  const auto text = TextArg(node, 0, error);
  if (!text)
    return Variant(error);
  if (text->empty())
    return Variant(CellError::Value);
  const auto c = static_cast<unsigned char>((*text)[0]);
  if (c < 0x80)
    return Variant(static_cast<double>(c));
  if ((c & 0xE0) == 0xC0 && text->size() > 1) {
    // Joins the low five bits of the first byte with the low six of the second. "é" is C3 A9, so
    // (3 << 6) | 0x29 = 192 + 41 = 233.
    const unsigned u = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>((*text)[1]) & 0x3Fu);
    if (u < 256)
      return Variant(static_cast<double>(u));
  }
  return Variant(63.0);
}

Value Evaluator::FnValue(const Node& node) {
  const Variant v = ScalarArg(node, 0);
  if (v.IsError())
    return v;
  // A value that is already numeric skips the parser, which is needed for text alone; an empty one
  // gives 0, and what remains is #VALUE!.
  if (IsNumeric(v))
    return Variant(Num(v));
  if (v.IsEmpty())
    return Variant(0.0);
  if (v.IsText())
    if (auto n = ParseNumberText(v.GetText(), FContext.Settings()))
      return Variant(*n);
  return Variant(CellError::Value);
}

Value Evaluator::FnText(const Node& node) {
  Variant value = ScalarArg(node, 0);
  CellError error = CellError::Value;
  const auto format = TextArg(node, 1, error);
  // The format has been evaluated by now, but an error in the value takes precedence over one in
  // the format.
  if (value.IsError())
    return value;
  if (!format)
    return Variant(error);
  // Text that reads as a number is formatted as that number, so a format of "0.0" turns the text
  // "12" into 12.0; other text goes to FormatValue as it is.
  if (value.IsText())
    if (auto n = ParseNumberText(value.GetText(), FContext.Settings()))
      value = *n;
  if (value.IsEmpty())
    value = 0.0;
  try {
    return Variant(spreadsheet::FormatValue(value, *format, FContext.Settings()));
  } catch (const spreadsheet::NumberFormatError&) {
    // The spreadsheet answers a malformed format code in TEXT with #VALUE!.
    return Variant(CellError::Value);
  }
}

// The search form ignores case and allows wildcards; the other compares exactly. Both take and
// return positions that start at 1 and count code points, while the searching is done on bytes.
Value Evaluator::FnFind(const Node& node, bool search) {
  CellError error = CellError::Value;
  const auto needle = TextArg(node, 0, error);
  if (!needle)
    return Variant(error);
  const auto haystack = TextArg(node, 1, error);
  if (!haystack)
    return Variant(error);
  double start = 1;
  if (HasArg(node, 2)) {
    const auto s = NumArg(node, 2, error);
    if (!s)
      return Variant(error);
    start = std::trunc(*s);
  }
  const auto offsets = CodePointOffsets(*haystack);
  const auto length = static_cast<double>(offsets.size() - 1);
  // An empty needle may also stand just after the last character: in "abc" it can start at 4, any
  // other needle at 3 at the latest.
  if (start < 1 || start > length + (needle->empty() ? 1 : 0))
    return Variant(CellError::Value);
  if (needle->empty())
    return Variant(start);
  const std::string hay = search ? UpperCase(*haystack) : *haystack;
  const std::string pin = search ? UpperCase(*needle) : *needle;
  const auto first = static_cast<std::size_t>(start) - 1;
  if (search && HasWildcards(pin)) {
    // The first position from which some prefix of the rest matches the pattern.
    const auto hayOffsets = CodePointOffsets(hay);
    // The outer loop moves the start and the inner one tries each end, as WildMatch is given a
    // whole piece of text. The leftmost start wins: "b?d" in "abcd" gives 2.
    for (std::size_t i = first; i + 1 < hayOffsets.size(); ++i)
      for (std::size_t j = hayOffsets.size() - 1; j > i; --j)
        if (WildMatch(pin,
                      std::string_view(hay).substr(hayOffsets[i], hayOffsets[j] - hayOffsets[i])))
          return Variant(static_cast<double>(i + 1));
    return Variant(CellError::Value);
  }
  // The offsets are taken from hay, not from haystack, because a change of case can change the
  // number of bytes in a character.
  const auto hayOffsets = CodePointOffsets(hay);
  const std::size_t at = hay.find(pin, hayOffsets[first]);
  if (at == std::string::npos)
    return Variant(CellError::Value);
  // Turns the byte offset back into a code point index. In "éab" the letter b is at byte 3, the
  // offsets are 0, 2, 3, 4, so the index is 2 and the result 3.
  const auto index =
      std::lower_bound(hayOffsets.begin(), hayOffsets.end(), at) - hayOffsets.begin();
  return Variant(static_cast<double>(index + 1));
}

Value Evaluator::FnSubstitute(const Node& node) {
  CellError error = CellError::Value;
  const auto text = TextArg(node, 0, error);
  if (!text)
    return Variant(error);
  const auto from = TextArg(node, 1, error);
  if (!from)
    return Variant(error);
  const auto to = TextArg(node, 2, error);
  if (!to)
    return Variant(error);
  // Zero stands for replacing every occurrence; a number given by the formula must be at least 1.
  double instance = 0;
  if (HasArg(node, 3)) {
    const auto n = NumArg(node, 3, error);
    if (!n)
      return Variant(error);
    instance = std::trunc(*n);
    if (instance < 1)
      return Variant(CellError::Value);
  }
  // Empty text would be found at pos again and again without moving it forward, and the loop below
  // would not end.
  if (from->empty())
    return Variant(*text);
  std::string out;
  std::size_t pos = 0;
  int seen = 0;
  for (;;) {
    const std::size_t at = text->find(*from, pos);
    if (at == std::string::npos)
      break;
    ++seen;
    out.append(*text, pos, at - pos);
    out += (instance == 0 || seen == static_cast<int>(instance)) ? *to : *from;
    // The search goes on after the occurrence in the original text, so matches don't overlap and
    // replacements aren't searched: "aa" to "b" turns "aaa" into "ba".
    pos = at + from->size();
  }
  out.append(*text, pos, std::string::npos);
  return Variant(out);
}

Value Evaluator::FnLeftRight(const Node& node, bool left) {
  CellError error = CellError::Value;
  const auto text = TextArg(node, 0, error);
  if (!text)
    return Variant(error);
  double count = 1;
  if (HasArg(node, 1)) {
    const auto n = NumArg(node, 1, error);
    if (!n)
      return Variant(error);
    count = std::trunc(*n);
  } else if (node.ChildCount > 1) {
    // An argument that is present but empty, as in LEFT("abc",), means 0 characters, whereas
    // leaving it out means 1.
    count = 0;
  }
  if (count < 0)
    return Variant(CellError::Value);
  const auto offsets = CodePointOffsets(*text);
  const std::size_t length = offsets.size() - 1;
  // The count is limited to 1e9 while still a double, so the conversion is in range, and then to
  // the length, so asking for too much gives the whole text.
  const std::size_t n = std::min(length, static_cast<std::size_t>(std::min(count, 1e9)));
  if (left)
    return Variant(text->substr(0, offsets[n]));
  // For "héllo" the offsets are 0, 1, 3, 4, 5, 6. The right two characters start at offsets[5 -
  // 2], byte 4, and give "lo"; the left two end at offsets[2], byte 3, and give "hé".
  return Variant(text->substr(offsets[length - n]));
}

Value Evaluator::FnMid(const Node& node) {
  CellError error = CellError::Value;
  const auto text = TextArg(node, 0, error);
  if (!text)
    return Variant(error);
  const auto start = NumArg(node, 1, error);
  if (!start)
    return Variant(error);
  const auto count = NumArg(node, 2, error);
  if (!count)
    return Variant(error);
  if (std::trunc(*start) < 1 || std::trunc(*count) < 0)
    return Variant(CellError::Value);
  const auto offsets = CodePointOffsets(*text);
  const std::size_t length = offsets.size() - 1;
  const auto from = static_cast<std::size_t>(std::min(std::trunc(*start), 1e9)) - 1;
  // A start beyond the end gives empty text, not an error.
  if (from >= length)
    return Variant(std::string());
  const std::size_t to =
      std::min(length, from + static_cast<std::size_t>(std::min(std::trunc(*count), 1e9)));
  // For "héllo", start 2 and count 3, from is 1 and to is 4. These are bytes 1 to 5, so four bytes
  // are copied for the three characters "éll".
  return Variant(text->substr(offsets[from], offsets[to] - offsets[from]));
}

} // namespace tabulon::spreadsheet::formula::detail
