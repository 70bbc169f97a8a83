// Sums and counts of a dataset, computed in one pass and written over the SUM( ) and
// COUNT( ) tags of the current sheet.
#include "template/aggregates.h"

#include <algorithm>

#include "tabulon/data/dataset_guards.h"
#include "tabulon/data/field_groups.h"
#include "tabulon/data/text_format.h"
#include "template/sheet_context.h"
#include "template/tags.h"

namespace tabulon::tmpl {

void TAggregates::ClearAgg() {
  FAggValuesSUM.fill(0.0);
  FAggValid.fill(false);
  FAggCOUNT = 0;
}

void TAggregates::CalcAgg(Dataset& ds) {
  ClearAgg();
  if (!ds.Active() || ds.RecordCount() == 0)
    return;
  // The position goes back before the controls follow the cursor again.
  const ControlsDisabledGuard controls(ds);
  const RecordPositionGuard position(ds);

  // The summable fields are known before the pass, so the inner loop touches only them.
  const int fieldCount = std::min(ds.FieldCount(), MaxFields);
  std::array<Field*, MaxFields> summed{};
  std::array<int, MaxFields> index{};
  int count = 0;
  for (int i = 0; i < fieldCount; ++i) {
    Field& field = ds.Fields(i);
    if (IsSummableFieldType(field.DataType())) {
      summed[static_cast<std::size_t>(count)] = &field;
      index[static_cast<std::size_t>(count)] = i;
      ++count;
    }
  }
  for (int k = 0; k < count; ++k)
    FAggValid[static_cast<std::size_t>(index[static_cast<std::size_t>(k)])] = true;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    // Stored numbers are read in place; anything else (a text, a backend that does not
    // keep its records in memory) goes through the field's own conversion.
    const Variant* stored = ds.CurrentStoredValues();
    for (int k = 0; k < count; ++k) {
      const auto i = static_cast<std::size_t>(index[static_cast<std::size_t>(k)]);
      if (stored != nullptr) {
        const Variant& v = stored[i];
        switch (v.GetType()) {
        case Variant::Type::Number: FAggValuesSUM[i] += v.GetNumber(); continue;
        case Variant::Type::Integer:
          FAggValuesSUM[i] += static_cast<double>(v.GetInteger());
          continue;
        case Variant::Type::Null: continue;
        default: break;
        }
      }
      FAggValuesSUM[i] += summed[static_cast<std::size_t>(k)]->AsFloat();
    }
    ++FAggCOUNT;
  }
}

void TAggregates::ParseAgg(TSheetContext& cx, Dataset& ds, std::string_view tagStart,
                           std::string_view tagEnd) const {
  if (!cx.Aggregation)
    return;
  const std::string start(tagStart);
  const std::string end(tagEnd);
  int col = 0;
  int row = 0;
  if (FindInWholeDoc(cx, "SUM(" + start, col, row)) {
    const int fieldCount = std::min(ds.FieldCount(), MaxFields);
    for (int i = 0; i < fieldCount; ++i) {
      if (FAggValid[static_cast<std::size_t>(i)]) {
        ReplaceInWholeDoc(cx, "SUM(" + start + ds.Fields(i).FieldName() + end + ")",
                          AggregateNumberText(FAggValuesSUM[static_cast<std::size_t>(i)]), false);
      }
    }
  }
  ReplaceInWholeDoc(cx, "COUNT(" + start + "*" + end + ")", std::to_string(FAggCOUNT), false);
}

std::string AggregateNumberText(double value) {
  return FloatToStr(value, FormatSettings::FromLocale());
}

} // namespace tabulon::tmpl
