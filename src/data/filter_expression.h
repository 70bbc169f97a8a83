// The dataset filter language: parsing a filter text into an expression tree and
// evaluating it over the values of one record. This header must not depend on Dataset.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tabulon/data/format_settings.h"
#include "tabulon/data/variant.h"

namespace tabulon::data_detail {

/// A parsed filter. Field references are numbered in order of appearance (slots); the
/// caller resolves each slot's name to a field and supplies values by slot.
class FilterExpression {
public:
  struct Node;

  /// Parses `text`; raises tabulon::DataError "Invalid filter at position P: PROBLEM",
  /// P counting code points from 1.
  static FilterExpression Parse(std::string_view text);

  FilterExpression(FilterExpression&&) noexcept;
  FilterExpression& operator=(FilterExpression&&) noexcept;
  ~FilterExpression();

  /// The field names referenced, by slot, as written.
  const std::vector<std::string>& FieldNames() const { return FFieldNames; }

  /// The value of a slot's field in the record being tested, in its kind's type.
  using SlotValue = std::function<Variant(int slot)>;
  /// True when the record whose values `value` gives passes the filter; `settings` are
  /// the formats in which a number or date is compared with a text.
  bool Matches(const SlotValue& value, const FormatSettings& settings) const;

  /// A filter that is one test of a field for equality with a constant (`F = 'text'`,
  /// `5 = F`): which records pass depends only on each record's value of that field.
  struct FieldEquality {
    int Slot = -1;
    Variant Literal;
  };
  /// The filter as a field equality, or nothing when it is any other filter.
  std::optional<FieldEquality> AsFieldEquality() const;
  /// True when an equality test finds `value` equal to `literal`, as Matches would.
  static bool EqualValues(const Variant& value, const Variant& literal,
                          const FormatSettings& settings);

private:
  FilterExpression();
  std::unique_ptr<Node> FRoot;
  std::vector<std::string> FFieldNames;
};

} // namespace tabulon::data_detail
