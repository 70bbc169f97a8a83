// The texts of a workbook: each stored once, found again by its characters, and where it
// was given out for as long as the pool lives.
#include "spreadsheet/model/string_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tabulon::spreadsheet::model {
namespace {

TEST(StringPool, EachTextOnceAtAStableIndexAndAddress) {
  StringPool pool;
  // Texts of every length the blocks deal in: empty, short, across a block's end, longer
  // than a block; enough of them for the index to be rebuilt many times.
  std::vector<std::string> texts{"", "a", std::string(20000, 'x'), std::string(70000, 'y')};
  for (int i = 0; i < 200000; ++i)
    texts.push_back("item number " + std::to_string(i));
  std::vector<std::uint32_t> index;
  std::vector<std::string_view> views;
  for (const std::string& t : texts) {
    index.push_back(pool.Intern(t));
    views.push_back(pool.Get(index.back()));
  }
  ASSERT_EQ(pool.Size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(index[i], i);
    ASSERT_EQ(pool.Get(index[i]), texts[i]);
    ASSERT_EQ(views[i].data(), pool.Get(index[i]).data()) << "a text does not move";
    ASSERT_EQ(pool.Mask(index[i]), TextCharMask(texts[i]));
  }
  // Found again, also from a view into the pool itself and from a copy.
  EXPECT_EQ(pool.Intern(pool.Get(7)), 7u);
  EXPECT_EQ(pool.Intern(std::string(texts[150000])), 150000u);
  // Part of a stored text is a text of its own, stored from the pool's own characters.
  const std::uint32_t part = pool.Intern(pool.Get(10).substr(0, 6));
  EXPECT_EQ(pool.Get(part), "item n");
  EXPECT_EQ(pool.Size(), texts.size() + 1);
  pool.Reserve(1000000);
  EXPECT_EQ(pool.Intern("item number 42"), 46u) << "room made keeps what is there";
}

} // namespace
} // namespace tabulon::spreadsheet::model
