// A thin frame around expat for the large parts (worksheet cells, shared strings): one
// pass over a complete buffer, element names without their prefixes, DTDs refused, and
// errors that name the part and line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <expat.h>

namespace tabulon::spreadsheet::io {

class ExpatParser {
public:
  explicit ExpatParser(std::string partName);
  virtual ~ExpatParser();
  ExpatParser(const ExpatParser&) = delete;
  ExpatParser& operator=(const ExpatParser&) = delete;

  /// Parses the whole part; raises FileError "<part>: line N: <what>".
  void Parse(std::string_view bytes);

protected:
  /// `name` is the local name; `attrs` the expat pairs (qualified names).
  virtual void OnStart(std::string_view name, const char* qualified, const char** attrs) = 0;
  virtual void OnEnd(std::string_view name) = 0;
  virtual void OnText(std::string_view text) {}

  /// Stops parsing; Parse raises FileError with this message at the current line.
  void Fail(const std::string& message);
  /// Byte offset of the current event and its length in the input.
  std::size_t EventOffset() const;
  std::size_t EventLength() const;
  std::size_t Line() const;
  const std::string& PartName() const { return FPartName; }

  /// The value of an attribute by local name, or null.
  static const char* Attr(const char** attrs, std::string_view localName);

private:
  static void StartThunk(void* self, const char* name, const char** attrs);
  static void EndThunk(void* self, const char* name);
  static void TextThunk(void* self, const char* text, int length);
  static void DoctypeThunk(void* self, const char*, const char*, const char*, int);
  static void EntityThunk(void* self, const char*, int, const char*, int, const char*, const char*,
                          const char*, const char*);

  std::string FPartName;
  XML_Parser FParser;
  std::string FError;
};

} // namespace tabulon::spreadsheet::io
