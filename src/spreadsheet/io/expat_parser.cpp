// The expat frame shared by the streaming readers.
#include "spreadsheet/io/expat_parser.h"

#include <cstring>

#include "spreadsheet/io/io_error.h"
#include "spreadsheet/io/xml_part.h"

namespace tabulon::spreadsheet::io {

namespace {

// Cuts at the first colon: "x:row" gives "row", and "row" stays whole. The view points into the
// string passed in, so it must not be kept after the callback that supplied the name.
std::string_view Local(const char* name) {
  const char* colon = std::strchr(name, ':');
  return colon ? std::string_view(colon + 1) : std::string_view(name);
}

} // namespace

ExpatParser::ExpatParser(std::string partName)
    : FPartName(std::move(partName)), FParser(XML_ParserCreate(nullptr)) {
  XML_SetUserData(FParser, this);
  XML_SetElementHandler(FParser, &StartThunk, &EndThunk);
  XML_SetCharacterDataHandler(FParser, &TextThunk);
  XML_SetStartDoctypeDeclHandler(FParser, &DoctypeThunk);
  XML_SetEntityDeclHandler(FParser, &EntityThunk);
}

ExpatParser::~ExpatParser() {
  XML_ParserFree(FParser);
}

// Works once per object: the input is marked final, the expat parser is not reset and FError is
// not cleared.
void ExpatParser::Parse(std::string_view bytes) {
  RejectDoctype(FPartName, bytes);
  // Parts beyond 2 GB cannot be handed over in one call; the package limits keep them
  // far below that.
  if (XML_Parse(FParser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) ==
      XML_STATUS_ERROR) {
    // A stop through Fail also ends XML_Parse with an error, so the recorded message takes
    // precedence over expat's generic text for an aborted parse.
    std::string what =
        FError.empty() ? std::string(XML_ErrorString(XML_GetErrorCode(FParser))) : FError;
    throw FileError(FPartName + ": line " + std::to_string(XML_GetCurrentLineNumber(FParser)) +
                    ": " + what);
  }
}

// Does not throw, so no exception passes through expat's C frames; the calling handler goes on
// until it returns. The first message is kept.
void ExpatParser::Fail(const std::string& message) {
  if (FError.empty()) {
    FError = message;
  }
  XML_StopParser(FParser, XML_FALSE);
}

std::size_t ExpatParser::EventOffset() const {
  return static_cast<std::size_t>(XML_GetCurrentByteIndex(FParser));
}
// Zero for the end event of an empty element such as <c/>, whose start event covered the whole
// tag.
std::size_t ExpatParser::EventLength() const {
  return static_cast<std::size_t>(XML_GetCurrentByteCount(FParser));
}
std::size_t ExpatParser::Line() const {
  return static_cast<std::size_t>(XML_GetCurrentLineNumber(FParser));
}

const char* ExpatParser::Attr(const char** attrs, std::string_view localName) {
  // Names and values alternate up to a null name. Prefixes are ignored, so "id" also matches
  // "r:id", and the first match wins.
  for (; *attrs; attrs += 2) {
    if (Local(attrs[0]) == localName) {
      return attrs[1];
    }
  }
  return nullptr;
}

void ExpatParser::StartThunk(void* self, const char* name, const char** attrs) {
  auto* parser = static_cast<ExpatParser*>(self);
  // Expat may still deliver an event after XML_StopParser, so a recorded error silences the
  // handlers.
  if (parser->FError.empty()) {
    parser->OnStart(Local(name), name, attrs);
  }
}
void ExpatParser::EndThunk(void* self, const char* name) {
  auto* parser = static_cast<ExpatParser*>(self);
  if (parser->FError.empty()) {
    parser->OnEnd(Local(name));
  }
}
void ExpatParser::TextThunk(void* self, const char* text, int length) {
  auto* parser = static_cast<ExpatParser*>(self);
  if (parser->FError.empty()) {
    // One run of text may arrive in several calls, and the characters are not null-terminated.
    parser->OnText(std::string_view(text, static_cast<std::size_t>(length)));
  }
}
void ExpatParser::DoctypeThunk(void* self, const char*, const char*, const char*, int) {
  static_cast<ExpatParser*>(self)->Fail("document type declarations are not allowed");
}
void ExpatParser::EntityThunk(void* self, const char*, int, const char*, int, const char*,
                              const char*, const char*, const char*) {
  static_cast<ExpatParser*>(self)->Fail("document type declarations are not allowed");
}

} // namespace tabulon::spreadsheet::io
