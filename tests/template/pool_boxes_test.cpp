// The names of the data-pool boxes, one case per line.
#include <gtest/gtest.h>

#include "tabulon/template/pool_boxes.h"

namespace tabulon {
namespace {

TEST(PoolBoxesTest, NamesOfThePoolBoxes) {
  const struct {
    const char* Name;
    bool Pool;
  } cases[] = {
      {"DATAPOOL", true},   {"datapool", true},    {"DataPool0", true},  {"DATAPOOL8", true},
      {"DATAPOOL9", false}, {"DATAPOOL10", false}, {"DATAPOOLX", false}, {"DATAPOO", false},
      {"XDATAPOOL", false}, {"", false},           {"DATAPOOL ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPoolBoxName(c.Name), c.Pool) << c.Name;
  }
}

} // namespace
} // namespace tabulon
