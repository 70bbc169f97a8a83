// The component's tag search and replace: each operation checks that a sheet is open and
// hands over to the template layer's tags module.
#include "tabulon/report/tabulon.h"
#include "template/sheet_context.h"
#include "template/tags.h"

namespace tabulon {

// Finds and replaces tags by passing each request to the template layer's tags module. The sheet
// operations refresh the context first and, apart from FindInRange and ReplaceInRange, raise when
// no sheet is open. Positions come back through reference parameters, column before row, while the
// text helpers at the end need neither a sheet nor a context.
void TTabulon::GetBottomRightCell(int& LastCol, int& LastRow) {
  RequireOpenSheet("GetBottomRightCell");
  tmpl::GetBottomRightCell(SheetContext(), LastCol, LastRow);
}

bool TTabulon::FindInRange(const std::string& Tag, const automation::RangePtr& Range, int& Col,
                           int& Row) {
  return tmpl::FindInRange(SheetContext(), Tag, Range, Col, Row);
}

bool TTabulon::FindInWholeDoc(const std::string& Tag, int& Col, int& Row) {
  RequireOpenSheet("FindInWholeDoc");
  return tmpl::FindInWholeDoc(SheetContext(), Tag, Col, Row);
}

// Searches a single cell for text between two delimiters, so Col and Row are inputs here; in
// FindInRange2 and FindInWholeDoc2 they are references that carry the position back.
bool TTabulon::FindInCell2(const std::string& OpenText, const std::string& CloseText, int Col,
                           int Row, std::string& InnerText, int& TagPos, int& InnerLength) {
  RequireOpenSheet("FindInCell2");
  return tmpl::FindInCell2(SheetContext(), OpenText, CloseText, Col, Row, InnerText, TagPos,
                           InnerLength);
}

bool TTabulon::FindInRange2(const automation::RangePtr& Range, const std::string& OpenText,
                            const std::string& CloseText, int& Col, int& Row,
                            std::string& InnerText, int& TagPos, int& InnerLength) {
  RequireOpenSheet("FindInRange2");
  return tmpl::FindInRange2(SheetContext(), Range, OpenText, CloseText, Col, Row, InnerText, TagPos,
                            InnerLength);
}

bool TTabulon::FindInWholeDoc2(const std::string& OpenText, const std::string& CloseText, int& Col,
                               int& Row, std::string& InnerText, int& TagPos, int& InnerLength) {
  // The check names this method, so the error tells the user which call came too early.
  RequireOpenSheet("FindInWholeDoc2");
  return tmpl::FindInWholeDoc2(SheetContext(), OpenText, CloseText, Col, Row, InnerText, TagPos,
                               InnerLength);
}

void TTabulon::ReplaceInRange(const std::string& Tag, const std::string& Value, bool SinglePiece,
                              const automation::RangePtr& Range) noexcept {
  // The method is noexcept, so an exception leaving it would end the process. SheetContext is
  // therefore called inside the try block as well, and the caller gets no sign that a replacement
  // failed.
  try {
    tmpl::ReplaceInRange(SheetContext(), Tag, Value, SinglePiece, Range);
  } catch (...) {
    // Refreshing the context allocates; the replacement never raises.
  }
}

void TTabulon::ReplaceInWholeDoc(const std::string& Tag, const std::string& Value,
                                 bool SinglePiece) {
  RequireOpenSheet("ReplaceInWholeDoc");
  tmpl::ReplaceInWholeDoc(SheetContext(), Tag, Value, SinglePiece);
}

// Works on the string S alone and returns the pieces through its last three parameters, so it can
// be used before a template is open.
bool TTabulon::ExtractTag(const std::string& S, const std::string& OpenText,
                          const std::string& CloseText, std::string& TextBefore,
                          std::string& TextAfter, std::string& InnerText) {
  return tmpl::ExtractTag(S, OpenText, CloseText, TextBefore, TextAfter, InnerText);
}

std::string TTabulon::CleanText(std::string_view S) {
  return tmpl::CleanText(S);
}

std::string TTabulon::CleanTextW(std::string_view S) {
  // Shares its implementation with CleanText, so a change to tmpl::CleanText alters both methods.
  return tmpl::CleanText(S);
}

} // namespace tabulon
