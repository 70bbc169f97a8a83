// A statement with bound parameters: the form in which a template's quoted values reach a
// database, so that no stored value can change what the statement does. Shared by the
// template layer, which builds it, and the database backends, which run it.
#pragma once

#include "tabulon/util/export.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tabulon {

/// One value bound to a statement.
struct TABULON_API SqlParameter {
  enum class Kind { Null, Text, Number, Date };
  Kind Type = Kind::Text;
  /// Text: the value; Number: its decimal form ("42", "-2.5"); Date: ISO 8601
  /// ("2024-03-05" or "2024-03-05 14:30:00"); Null: empty.
  std::string Value;

  friend bool operator==(const SqlParameter&, const SqlParameter&) = default;
};

/// Statement text with parameters between its pieces: Pieces.size() is Params.size() + 1
/// and parameter i (from 0) stands between Pieces[i] and Pieces[i + 1].
struct TABULON_API SqlStatement {
  std::vector<std::string> Pieces{std::string()};
  std::vector<SqlParameter> Params;

  /// The text with parameter i (from 1) written as marker + i: '?' gives SQLite's "?1",
  /// '$' PostgreSQL's "$1".
  std::string Text(char marker) const;
  /// The text as Text(marker) followed by the values, for messages and --verbose:
  /// "select ... = ?1 [?1 = 'Smith', ?2 = 42, ?3 = null]".
  std::string Shown(char marker) const;
  /// Appends text to the statement.
  void Append(std::string_view text) { Pieces.back() += text; }
  /// Appends a parameter.
  void Append(SqlParameter parameter) {
    Params.push_back(std::move(parameter));
    Pieces.emplace_back();
  }
};

} // namespace tabulon
