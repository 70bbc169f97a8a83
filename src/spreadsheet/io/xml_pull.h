// A pull parser over a complete UTF-8 XML buffer, for the one part that is big: the cells
// of a worksheet. It checks what makes a document well-formed (names, quoting, matching
// tags, references, characters, valid UTF-8) and refuses document type declarations,
// but keeps nothing: each event's names and values are views into the input, or into a
// scratch buffer when a reference had to be decoded, valid until the next event.
// Namespaces are not resolved; callers compare local names, as the expat frame does.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::spreadsheet::io {

class XmlPull {
public:
  enum class Event { Start, End, Text, Done };

  struct Attribute {
    std::string_view Name; ///< qualified
    std::string_view Value;
  };

  /// Appends the next piece of the input to its argument; false once there is no more.
  using Source = std::function<bool(std::string&)>;

  /// `partName` names the part in errors.
  XmlPull(std::string_view input, std::string partName);
  /// Over input that arrives in pieces: only the markup being read (and what a mark
  /// keeps) is held, so a big part never needs to be whole in memory.
  XmlPull(Source source, std::string partName);

  /// The next event; Done after the end of the document. Raises FileError
  /// "<part>: line N: <what>" for a document that is not well-formed.
  Event Next();

  /// Of a Start or End event: the qualified name and the local name (after any prefix).
  std::string_view Name() const { return FName; }
  std::string_view LocalName() const;
  /// Of a Start event.
  const std::vector<Attribute>& Attributes() const { return FAttributes; }
  /// The value of an attribute by local name; empty view with `found` false when absent.
  const Attribute* Find(std::string_view localName) const;
  /// Of a Text event: the decoded text (character data and CDATA sections).
  std::string_view Text() const { return FText; }

  /// Byte offset and length of the current event's markup in the input; the end of an
  /// empty element ("<a/>") has length 0 at the offset after it.
  std::size_t Offset() const { return FBase + FOffset; }
  std::size_t Length() const { return FLength; }
  /// The line of the current event (1-based), counted on demand.
  std::size_t Line() const;

  /// Raises FileError "<part>: line N: <message>" at the current event.
  [[noreturn]] void Fail(const std::string& message) const;
  /// Fail for a limit of PackageLimits (LimitError): "PART: line N: DETAIL (raise it with
  /// PackageLimits::LIMIT)".
  [[noreturn]] void FailLimit(const std::string& detail, const std::string& limit) const;

  /// Keeps the input from byte offset `offset` on in memory until ClearMark, so that
  /// Slice may give it; one mark at a time.
  void SetMark(std::size_t offset) { FMark = offset; }
  void ClearMark() { FMark = kNoMark; }
  /// The input between two byte offsets, which must still be held (after the mark, or
  /// within the current event).
  std::string_view Slice(std::size_t begin, std::size_t end) const {
    return FIn.substr(begin - FBase, end - begin);
  }
  /// The offset after the last byte read so far (the end of the input once Done).
  std::size_t End() const { return FBase + FIn.size(); }

private:
  [[noreturn]] void FailAt(std::size_t pos, const std::string& message) const;
  Event StartTag(std::size_t start);
  Event EndTag(std::size_t start);
  Event TextRun(std::size_t start);
  std::size_t ScanName(std::size_t pos) const;
  // Decodes [begin, end) into `out` when it holds references (or, for attribute values,
  // white space to normalise); returns the view to use.
  std::string_view Decode(std::size_t begin, std::size_t end, bool attribute, std::string& out);
  void CheckChars(std::size_t begin, std::size_t end, bool attribute) const;
  void Prolog();
  std::size_t LineAt(std::size_t pos) const;
  Event NextToken();
  // Streaming: true when `pos` is past the input; raises NeedMore (caught by Next,
  // which reads on and starts the token again) when more input is to come.
  bool AtEnd(std::size_t pos) const;
  // Drops what lies before the current token and the mark, and appends a piece.
  bool Refill();

  static constexpr std::size_t kNoMark = static_cast<std::size_t>(-1);

  std::string_view FIn; // the input, or the part of it held in FOwned
  std::string FOwned;
  Source FSource;
  bool FEof = true;
  std::size_t FBase = 0;        // offset of FIn[0] in the input
  std::size_t FLinesBefore = 0; // line ends in the bytes dropped before FBase
  std::size_t FMark = kNoMark;
  std::string FPartName;
  std::size_t FPos = 0;
  std::vector<std::string> FOpen;
  std::string FPendingName;
  bool FRootSeen = false;
  bool FPendingEnd = false; // an empty element's end is still to be reported

  std::string_view FName;
  std::vector<Attribute> FAttributes;
  // A deque: growing it leaves the strings that earlier attribute values point into.
  std::deque<std::string> FValueScratch;
  std::string_view FText;
  std::string FTextScratch;
  std::size_t FOffset = 0;
  std::size_t FLength = 0;
};

} // namespace tabulon::spreadsheet::io
