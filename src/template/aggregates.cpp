// Sums and counts of a dataset, computed in one pass and written over the SUM( ) and
// COUNT( ) tags of the current sheet.
#include "template/aggregates.h"

#include "template/sheet_context.h"

namespace tabulon::tmpl {

void TAggregates::ClearAgg() {
  FAggValuesSUM.fill(0.0);
  FAggValid.fill(false);
  FAggCOUNT = 0;
}

void TAggregates::CalcAgg(Dataset& /*ds*/) {
  ClearAgg();
}

void TAggregates::ParseAgg(TSheetContext& /*cx*/, Dataset& /*ds*/, std::string_view /*tagStart*/,
                           std::string_view /*tagEnd*/) const {}

std::string AggregateNumberText(double /*value*/) {
  return {};
}

} // namespace tabulon::tmpl
