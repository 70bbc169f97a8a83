// Where a position in SQL text stands: in code, in a literal or quoted name, or in a
// comment; and the first word of the statement it belongs to. Fed piece by piece, so
// the text can be judged as it is built.
#pragma once

#include <string>
#include <string_view>

namespace tabulon {

class SqlScanner {
public:
  /// Reads more text.
  void Feed(std::string_view text);
  /// True when the text read so far ends in code: a literal may begin here.
  bool InCode() const;
  /// The first word of the current statement, upper-cased ASCII; empty before it.
  const std::string& FirstWord() const { return FFirstWord; }

private:
  enum class State { Code, Single, Escaped, Double, Bracket, Backtick, Line, Block, Dollar };
  bool Step();
  // The text read, and how far it is judged: a character that may open a comment or end
  // a quote waits for the next one.
  std::string FText;
  std::size_t FPos = 0;
  State FState = State::Code;
  bool FAfterIdent = false;
  bool FAfterE = false; // an E before a quote makes a literal with backslash escapes
  int FDepth = 0;
  std::string FDollarTag;
  bool FWordDone = false;
  std::string FFirstWord;
};

} // namespace tabulon
