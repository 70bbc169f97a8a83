// The places of the processing steps that follow the custom tags. Each keeps its place in
// the driver's fixed order and does nothing until the template language supplies it.
#include "tabulon/report/tabulon.h"

namespace tabulon {

void TTabulon::ParseDsRepsInPool(Dataset* ADataset, const std::string& ADSName,
                                 std::string& APool) {}

void TTabulon::ParseDataset(Dataset* ADataset, const std::string& ATagStart,
                            const std::string& ATagEnd) {}

void TTabulon::ParseDSInPool(std::string& APool, Dataset* ADataset, const std::string& ATagStart,
                             const std::string& ATagEnd) {}

void TTabulon::ProcessPoolQueries() {}

void TTabulon::ParseConditions() {}

void TTabulon::FillTablesFromList() {}

void TTabulon::GetSplitPosition() {}

void TTabulon::ParseFoundTags() {}

void TTabulon::ParseSplit() {}

} // namespace tabulon
