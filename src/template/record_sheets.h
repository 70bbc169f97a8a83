// A sheet per record: a worksheet whose tab name holds a field tag is written once per
// record of that dataset, each copy named by its filled tab name made valid. Includes
// nothing from report/ or spreadsheet/.
//
// The copies are made before any step runs, from the template as the author left it;
// the template sheet becomes the first copy, so that what other sheets refer to on it
// refers to the first copy. The driver then fills each copy with the dataset standing
// on the copy's record.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tabulon/automation/object_model.h"
#include "tabulon/data/dataset.h"
#include "tabulon/data/report_settings.h"

namespace tabulon::tmpl {

struct TSheetContext;
struct TRunState;

/// One sheet of the run; for a copy of a sheet-per-record template, the dataset and the
/// 0-based record the copy stands for.
struct TRecordSheet {
  automation::WorksheetPtr Sheet;
  Dataset* DataSet = nullptr;
  int Record = -1;
  /// The dataset's name when a block of the sheet's data pool made it, else empty.
  std::string PoolDSName;
};

/// The first field tag of a tab name: the dataset name (upper case) and where the tag
/// stands (1-based code points, its length); none when the name holds no field tag.
struct TSheetNameTag {
  std::string DSName;
  std::size_t Pos = 0;
  std::size_t Length = 0;
};
std::optional<TSheetNameTag> FindSheetNameTag(std::string_view name, const TKdMarks& marks);

/// A filled tab name made valid: the characters : \ / ? * [ ] and a leading or trailing
/// apostrophe become "_", the name is cut to 31 characters, and a name `taken` answers
/// true for (compared as the caller compares) gets " (2)", " (3)" ... within the 31.
std::string MendSheetName(std::string_view filled,
                          const std::function<bool(const std::string&)>& taken);

/// Checks every sheet-name tag of the first `templateSheets` sheets before anything
/// moves, then makes the copies; answers the sheets of the run in tab order (the copies
/// do not count against templateSheets). A dataset without records leaves its template
/// sheet out (the sheet goes; the workbook's only sheet stays, in the list, emptied of
/// its tags by the run and named without them). A tag's dataset is a named one, else
/// the result of the block of that name in the template sheet's own data pool, which
/// then runs here, once, and leaves the pool.
std::vector<TRecordSheet> ExpandRecordSheets(TSheetContext& cx, TRunState& run, int templateSheets);

} // namespace tabulon::tmpl
