// An ordered list of text lines with name=value access, as the host framework's string
// lists give it: custom tag values, field-name lists.
#pragma once

#include "tabulon/util/export.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tabulon {

/// Lines of UTF-8 text. A line's name is the part before its first "=" (empty when it
/// has none) and its value the part after; lookups by name or text ignore letter case
/// and take the first match. Indexes count from 0; a bad index raises
/// "List index I out of bounds (N lines)".
class TABULON_API StringList {
public:
  StringList() = default;
  StringList(std::initializer_list<std::string> lines) : FLines(lines) { IndexNames(); }

  int Count() const { return static_cast<int>(FLines.size()); }
  const std::string& Strings(int index) const;
  void SetStrings(int index, std::string line);
  const std::string& operator[](int index) const { return Strings(index); }
  /// The host framework's names for Strings and SetStrings, which generic line
  /// helpers (ReplaceUpStrings) call.
  const std::string& Get(int index) const { return Strings(index); }
  void Put(int index, std::string line) { SetStrings(index, std::move(line)); }

  /// Appends a line and answers its index.
  int Add(std::string line);
  /// Inserts a line before `index` (Count() appends).
  void Insert(int index, std::string line);
  void Delete(int index);
  void Clear() {
    FLines.clear();
    FNames.clear();
  }

  /// The name of the line at `index`: the text before its first "=", empty without one.
  std::string Names(int index) const;
  /// The value of the line at `index`: the text after its first "=", empty without one.
  std::string ValueFromIndex(int index) const;
  /// The value of the first line whose name is `name`; empty when there is none.
  std::string Values(std::string_view name) const;
  /// Sets the value of the first line named `name`, appending "name=value" when there is
  /// none; an empty value deletes that line instead.
  void SetValues(std::string_view name, std::string_view value);
  /// Index of the first line whose name is `name`, or -1.
  int IndexOfName(std::string_view name) const;
  /// Index of the first line equal to `text`, or -1.
  int IndexOf(std::string_view text) const;

  /// Every line followed by a line feed ("a\nb\n"); empty for no lines.
  std::string Text() const;
  /// Replaces the lines by those of `text`, split at CR LF, LF and CR; a break at the
  /// very end does not start another line.
  void SetText(std::string_view text);

  std::vector<std::string>::const_iterator begin() const { return FLines.begin(); }
  std::vector<std::string>::const_iterator end() const { return FLines.end(); }

  friend bool operator==(const StringList& a, const StringList& b) { return a.FLines == b.FLines; }

private:
  void CheckIndex(int index, int limit) const;
  void IndexNames();
  std::vector<std::string> FLines;
  // The first line of each name, by upper-cased name, kept up to date by every change so
  // that a lookup by name costs the same for ten lines or for a hundred thousand.
  std::unordered_map<std::string, int> FNames;
};

} // namespace tabulon
