// Field values and field tags: the query-text form of a field value, the field-tag step of
// a dataset, the unresolved-tag step and the empty enumerator step. Includes nothing from
// report/ or spreadsheet/.
#pragma once

#include <string>
#include <string_view>

#include "tabulon/data/dataset.h"
#include "tabulon/data/field.h"
#include "tabulon/data/string_list.h"

namespace tabulon::tmpl {

struct TSheetContext;
struct TRunState;

/// The text that stands for the field's current value inside query text.
std::string GetFieldValue(TSheetContext& cx, Field& AField);
/// Fills the aggregate tags and the field tags of the dataset on the current sheet; none
/// or an inactive dataset does nothing.
void ParseDataset(TSheetContext& cx, TRunState& run, Dataset* ADataset, std::string_view ATagStart,
                  std::string_view ATagEnd);
/// Offers every tag left on the current sheet to OnTag and puts the answer in its place.
void ParseFoundTags(TSheetContext& cx);
/// The dataset's field names, longest first (an exchange sort: equal lengths keep the
/// order it gives).
void GetFieldsList(Dataset& ADataset, StringList& Ls);

} // namespace tabulon::tmpl
