// The settings types that the report component shares with the layers it drives (the
// template language, the worksheet writer): tag marks, the processing steps and how a
// null field reaches a cell. Nothing here depends on the component itself.
#pragma once

#include "tabulon/util/export.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace tabulon {

/// The delimiters that open and close every tag.
class TABULON_API TKdMarks {
public:
  std::string Prefix = "<#";
  std::string Postfix = ">";

  friend bool operator==(const TKdMarks&, const TKdMarks&) = default;
};

/// One processing step of a parse run; the value is the member's bit number.
enum TKdStepItem : int {
  rs10_CustTagValues = 0,
  rs20_DatasetList = 1,
  rs30_FillTables = 2,
  rs40_DataPool = 3,
  rs50_Conditions = 4,
  rs60_Numerators = 5,
  rs70_OnTag = 6,
};

/// A set of processing steps, stored as bits (bit n for the member of ordinal n).
class TABULON_API TKdSteps {
public:
  constexpr TKdSteps() = default;
  constexpr TKdSteps(std::initializer_list<TKdStepItem> items) {
    for (TKdStepItem item : items)
      Include(item);
  }
  /// The set whose bits are `bits`; bits of no member are dropped.
  static constexpr TKdSteps FromBits(std::uint32_t bits) {
    TKdSteps s;
    s.FBits = static_cast<std::uint8_t>(bits & AllBits);
    return s;
  }
  /// All seven steps (127).
  static constexpr TKdSteps All() { return FromBits(AllBits); }

  constexpr std::uint8_t Bits() const { return FBits; }
  constexpr bool Contains(TKdStepItem item) const { return (FBits >> item) & 1u; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr TKdSteps& Include(TKdStepItem item) {
    FBits = static_cast<std::uint8_t>(FBits | (1u << item));
    return *this;
  }
  constexpr TKdSteps& Exclude(TKdStepItem item) {
    FBits = static_cast<std::uint8_t>(FBits & ~(1u << item));
    return *this;
  }
  friend constexpr bool operator==(TKdSteps, TKdSteps) = default;

private:
  static constexpr std::uint32_t AllBits = 0x7F;
  std::uint8_t FBits = 0;
};

/// How a null field value reaches a cell.
enum TKdNullSubst : int {
  nsNone = 0,        ///< nothing is written; the cell keeps what it had
  nsEmptyString = 1, ///< an empty text is written
  nsTypeCast = 2,    ///< the value goes through the field's own typed conversion
};

} // namespace tabulon
