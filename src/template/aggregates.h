// Sums and counts of a dataset for the SUM( ) and COUNT( ) tags. Includes nothing from
// report/ or spreadsheet/.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "tabulon/data/dataset.h"

namespace tabulon::tmpl {

struct TSheetContext;

/// The aggregates of the latest dataset computed. Two fixed arrays, so that nothing is
/// allocated per field or per record; only the first 256 fields take part.
struct TAggregates {
  static constexpr int MaxFields = 256;

  std::array<double, MaxFields> FAggValuesSUM{};
  std::array<bool, MaxFields> FAggValid{};
  int FAggCOUNT = 0;

  /// All sums 0, all flags false, the count 0.
  void ClearAgg();
  /// Sums of the summable fields and the record count over all records of `ds`; the
  /// dataset's position and controls are restored, also on failure.
  void CalcAgg(Dataset& ds);
  /// Writes the sums and the count into the current sheet (nothing when Aggregation is off).
  void ParseAgg(TSheetContext& cx, Dataset& ds, std::string_view tagStart,
                std::string_view tagEnd) const;
};

/// The text of a sum: general form, up to 15 significant digits, trailing zeros dropped,
/// the locale's decimal separator.
std::string AggregateNumberText(double value);

} // namespace tabulon::tmpl
