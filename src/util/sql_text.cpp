// Statements with parameters, and the scanner that tells where a piece of SQL text
// stands (code, literal, quoted name or comment).
#include <algorithm>
#include <charconv>

#include "tabulon/util/sql_statement.h"
#include "util/sql_scan.h"

namespace tabulon {

namespace {

// Puts SQL text together from pieces and numbered parameter markers, and tracks whether text fed
// in parts ends in code, a literal, a quoted name or a comment. Feed appends to the stored text
// and calls Step until the text is used up or Step needs more; the position and state then carry
// over to the next Feed. Bytes from 0x80 up count as name characters, so UTF-8 letters do not
// split a word.
bool IdentChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '_' ||
         u >= 0x80;
}

std::string Marker(char marker, std::size_t index) {
  return marker + std::to_string(index);
}

// A value as a message shows it: numbers bare, texts and dates quoted as SQL quotes them.
std::string ShownValue(const SqlParameter& p) {
  switch (p.Type) {
  case SqlParameter::Kind::Null: return "null";
  case SqlParameter::Kind::Number: return p.Value;
  case SqlParameter::Kind::Date: return "date '" + p.Value + "'";
  case SqlParameter::Kind::Text: break;
  }
  std::string quoted = "'";
  for (char c : p.Value) {
    quoted += c;
    // A quote inside the text is doubled: O'Brien is shown as 'O''Brien'.
    if (c == '\'')
      quoted += '\'';
  }
  return quoted + "'";
}

} // namespace

std::string SqlStatement::Text(char marker) const {
  // Pieces must hold one entry more than Params: the pieces "a = " and " or b" with one parameter
  // and the marker ':' give "a = :1 or b".
  std::string text = Pieces.front();
  for (std::size_t i = 0; i < Params.size(); ++i)
    text += Marker(marker, i + 1) + Pieces[i + 1];
  return text;
}

std::string SqlStatement::Shown(char marker) const {
  std::string shown = Text(marker);
  if (Params.empty())
    return shown;
  shown += " [";
  for (std::size_t i = 0; i < Params.size(); ++i)
    shown += (i == 0 ? "" : ", ") + Marker(marker, i + 1) + " = " + ShownValue(Params[i]);
  return shown + "]";
}

void SqlScanner::Feed(std::string_view text) {
  FText += text;
  while (FPos < FText.size()) {
    // The unread tail stays in FText from FPos on, and the next call judges it together with the
    // new text.
    if (!Step())
      return; // the rest needs more text to be judged
  }
}

bool SqlScanner::InCode() const {
  if (FState != State::Code)
    return false;
  // A "-" or "/" waiting for its next character is code: a literal or a parameter marker
  // does not open a comment.
  return FPos == FText.size() ||
         (FPos + 1 == FText.size() && (FText[FPos] == '-' || FText[FPos] == '/'));
}

// Reads one token from FPos; false when it needs text that has not come yet.
bool SqlScanner::Step() {
  const std::size_t n = FText.size();
  const std::size_t i = FPos;
  const char c = FText[i];
  const auto next = [&](std::size_t at) { return at < n ? FText[at] : '\0'; };
  switch (FState) {
  case State::Code:
    if (IdentChar(c)) {
      std::size_t j = i;
      while (j < n && IdentChar(FText[j]))
        ++j;
      if (!FWordDone) {
        for (std::size_t k = i; k < j; ++k) {
          const char w = FText[k];
          FFirstWord += w >= 'a' && w <= 'z' ? static_cast<char>(w - 'a' + 'A') : w;
        }
        // A word that touches the end of the text may go on in the next piece: "SEL" and then
        // "ECT" give SELECT.
        FWordDone = j < n;
      }
      FAfterE = j - i == 1 && (c == 'E' || c == 'e');
      FAfterIdent = true;
      FPos = j;
      return true;
    }
    // This ends a word that had reached the end of the previous piece; blanks before the first
    // word leave it open.
    if (!FFirstWord.empty())
      FWordDone = true;
    if ((c == '-' || c == '/') && i + 1 >= n)
      return false;
    if (c == '-' && next(i + 1) == '-') {
      FState = State::Line;
      FPos = i + 2;
    } else if (c == '/' && next(i + 1) == '*') {
      FState = State::Block;
      FDepth = 1;
      FPos = i + 2;
    } else if (c == '\'') {
      FState = FAfterE ? State::Escaped : State::Single;
      FPos = i + 1;
    } else if (c == '"') {
      FState = State::Double;
      FPos = i + 1;
    } else if (c == '[') {
      FState = State::Bracket;
      FPos = i + 1;
    } else if (c == '`') {
      FState = State::Backtick;
      FPos = i + 1;
    } else if (c == '$' && !FAfterIdent) {
      std::size_t j = i + 1;
      // A tag cannot begin with a digit, so $1 is passed over as plain code.
      while (j < n && IdentChar(FText[j]) && !(j == i + 1 && FText[j] >= '0' && FText[j] <= '9'))
        ++j;
      if (j >= n)
        return false;
      if (FText[j] == '$') {
        FState = State::Dollar;
        // The tag is kept with both dollar signs, as $a$ or $$, so the same string is searched for
        // as the end.
        FDollarTag = FText.substr(i, j - i + 1);
        FPos = j + 1;
      } else {
        FPos = i + 1;
      }
    } else {
      if (c == ';') {
        // Reached in code only, so a semicolon within a literal or comment does not begin a new
        // statement.
        FFirstWord.clear();
        FWordDone = false;
      }
      FPos = i + 1;
    }
    FAfterIdent = false;
    FAfterE = false;
    return true;
  case State::Single:
  case State::Escaped:
  case State::Double:
  case State::Backtick: {
    const char quote = FState == State::Double ? '"' : FState == State::Backtick ? '`' : '\'';
    if (FState == State::Escaped && c == '\\') {
      if (i + 1 >= n)
        return false;
      // The escaped character is skipped along with the backslash, so \' does not end the literal.
      FPos = i + 2;
    } else if (c == quote) {
      if (i + 1 >= n)
        return false;
      // A doubled quote stands for one quote within the text, so 'it''s' is a single literal. A
      // quote at the very end has to wait, as its twin may follow.
      if (FText[i + 1] == quote) {
        FPos = i + 2;
      } else {
        FState = State::Code;
        FPos = i + 1;
      }
    } else {
      FPos = i + 1;
    }
    return true;
  }
  case State::Bracket:
    if (c == ']')
      FState = State::Code;
    FPos = i + 1;
    return true;
  case State::Line:
    if (c == '\n')
      FState = State::Code;
    FPos = i + 1;
    return true;
  case State::Block:
    if ((c == '*' || c == '/') && i + 1 >= n)
      return false;
    if (c == '*' && FText[i + 1] == '/') {
      if (--FDepth == 0)
        FState = State::Code;
      FPos = i + 2;
    } else if (c == '/' && FText[i + 1] == '*') {
      ++FDepth;
      FPos = i + 2;
    } else {
      FPos = i + 1;
    }
    return true;
  case State::Dollar: {
    const std::size_t close = FText.find(FDollarTag, i);
    if (close == std::string::npos) {
      // The closing tag may still come; keep the last bytes that could start it.
      FPos = n > FDollarTag.size() ? std::max(i, n - FDollarTag.size() + 1) : i;
      return false;
    }
    FState = State::Code;
    FPos = close + FDollarTag.size();
    return true;
  }
  }
  return true;
}

} // namespace tabulon
