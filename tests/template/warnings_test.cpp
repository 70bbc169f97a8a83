// The readings behind the template steps' warnings: bare names, close names and the rows
// a formula refers to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "template/warnings.h"

namespace tabulon::tmpl {
namespace {

TEST(Warnings, BareNames) {
  const struct {
    const char* Text;
    bool Bare;
  } cases[] = {
      {"AMOUNT", true}, {"amount_2", true}, {"_X", true},    {"2X", false},     {"", false},
      {"A B", false},   {"=B5", false},     {"*=B5", false}, {"Müller", false}, {"A.B", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsBareName(c.Text), c.Bare) << c.Text;
}

TEST(Warnings, ClosestNames) {
  const std::vector<std::string> fields = {"NO", "AMOUNT", "AMOUNT_NET", "CUSTOMER", "MOUNT"};
  EXPECT_EQ(ClosestNames("AMOUNTT", fields),
            (std::vector<std::string>{"AMOUNT", "MOUNT", "AMOUNT_NET"}));
  EXPECT_EQ(ClosestNames("amount", fields), (std::vector<std::string>{"AMOUNT", "MOUNT"}));
  EXPECT_EQ(ClosestNames("CUSTOMR", fields), std::vector<std::string>{"CUSTOMER"});
  EXPECT_EQ(ClosestNames("ZZZZZZ", fields), std::vector<std::string>{});
}

TEST(Warnings, ReferencedRowsAndColumns) {
  const struct {
    const char* Formula;
    std::vector<int> Rows;
    std::vector<int> Columns;
  } cases[] = {
      {"=D5*1.19", {5}, {4}},
      {"=$D$5+E$6-$F7", {5, 6, 7}, {4, 5, 6}},
      {"=SUM(B5:C6)", {5, 6}, {2, 3}},
      {"=\"D5\"&E4", {4}, {5}},
      {"='Sheet 5'!A3", {3}, {1}},
      {"=Sheet2!A3", {3}, {1}},
      {"=sum(aa1,XFD2)", {1, 2}, {27, 16384}},
      {"=LOG10(2)", {}, {}},
      {"=ABCD5", {}, {}},
      {"=A5B", {}, {}},
      {"=x_A5", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReferencedRows(c.Formula), c.Rows) << c.Formula;
    EXPECT_EQ(ReferencedColumns(c.Formula), c.Columns) << c.Formula;
  }
}

} // namespace
} // namespace tabulon::tmpl
