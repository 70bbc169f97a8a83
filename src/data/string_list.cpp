// String list lines and name=value access.
#include "tabulon/data/string_list.h"

#include "tabulon/util/error.h"
#include "tabulon/util/strings.h"

namespace tabulon {

namespace {

// The upper-cased name of a line, false for a line without "=".
bool NameKey(std::string_view line, std::string& key) {
  // Splits at the first "=", the same rule Names and ValueFromIndex use, so "a=b=c" has the key
  // "A". key is left untouched when the result is false.
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos)
    return false;
  key = UpperCase(line.substr(0, eq));
  return true;
}

} // namespace

void StringList::IndexNames() {
  // Rebuilds the whole name index. Lines go in from the top and emplace does not overwrite an
  // entry, so of "A=1" and "a=2" the first one stays the line found.
  FNames.clear();
  std::string key;
  for (std::size_t i = 0; i < FLines.size(); ++i) {
    if (NameKey(FLines[i], key))
      FNames.emplace(std::move(key), static_cast<int>(i));
  }
}

void StringList::CheckIndex(int index, int limit) const {
  // limit is inclusive. Readers pass Count() - 1, which is -1 for an empty list and so refuses
  // index 0 as well.
  if (index < 0 || index > limit) {
    throw DataError("List index " + std::to_string(index) + " out of bounds (" +
                    std::to_string(Count()) + " lines)");
  }
}

const std::string& StringList::Strings(int index) const {
  CheckIndex(index, Count() - 1);
  return FLines[static_cast<std::size_t>(index)];
}

void StringList::SetStrings(int index, std::string line) {
  CheckIndex(index, Count() - 1);
  std::string before;
  std::string after;
  // Both keys are taken before the old line is overwritten and the new one moved away.
  const bool hadName = NameKey(FLines[static_cast<std::size_t>(index)], before);
  const bool hasName = NameKey(line, after);
  FLines[static_cast<std::size_t>(index)] = std::move(line);
  // An unchanged name keeps its position, so the index still holds. The flags are compared too
  // because "=x" and a line without "=" both leave an empty key.
  if (hadName != hasName || before != after)
    IndexNames();
}

int StringList::Add(std::string line) {
  std::string key;
  // The entry is made before the line is stored, while Count() is still the position the line will
  // get.
  if (NameKey(line, key))
    FNames.emplace(std::move(key), Count());
  FLines.push_back(std::move(line));
  return Count() - 1;
}

void StringList::Insert(int index, std::string line) {
  // Count() itself is allowed here: it inserts after the last line.
  CheckIndex(index, Count());
  FLines.insert(FLines.begin() + index, std::move(line));
  IndexNames();
}

void StringList::Delete(int index) {
  CheckIndex(index, Count() - 1);
  FLines.erase(FLines.begin() + index);
  // Later lines have moved up by one, and a duplicate name further down may now be the first of
  // its kind.
  IndexNames();
}

std::string StringList::Names(int index) const {
  const std::string& line = Strings(index);
  const std::size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

std::string StringList::ValueFromIndex(int index) const {
  const std::string& line = Strings(index);
  const std::size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

int StringList::IndexOfName(std::string_view name) const {
  const auto it = FNames.find(UpperCase(name));
  return it == FNames.end() ? -1 : it->second;
}

int StringList::IndexOf(std::string_view text) const {
  for (int i = 0; i < Count(); ++i) {
    if (SameText(FLines[static_cast<std::size_t>(i)], text)) {
      return i;
    }
  }
  return -1;
}

std::string StringList::Values(std::string_view name) const {
  const int i = IndexOfName(name);
  // An unknown name and a name with nothing after "=" both give an empty string; IndexOfName tells
  // them apart.
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void StringList::SetValues(std::string_view name, std::string_view value) {
  const int i = IndexOfName(name);
  // An empty value removes the line found for the name, and does nothing when there is none.
  if (value.empty()) {
    if (i >= 0) {
      Delete(i);
    }
    return;
  }
  std::string line = std::string(name) + "=" + std::string(value);
  if (i >= 0) {
    FLines[static_cast<std::size_t>(i)] = std::move(line); // the same name: the index holds
  } else {
    Add(std::move(line));
  }
}

std::string StringList::Text() const {
  std::string text;
  for (const std::string& line : FLines) {
    // The last line gets its "\n" too; SetText adds no extra empty line for it.
    text += line;
    text += '\n';
  }
  return text;
}

void StringList::SetText(std::string_view text) {
  // The lines are built apart from FLines, so text may even be a view into a line of this list.
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      // "\r\n" counts as one break, a lone "\r" or "\n" also as one. "a\n\nb" therefore gives
      // three lines, the middle one empty.
      i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) {
    lines.emplace_back(text.substr(start));
  }
  FLines = std::move(lines);
  IndexNames();
}

} // namespace tabulon
