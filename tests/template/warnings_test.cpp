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

TEST(Warnings, ReferencedRows) {
  const struct {
    const char* Formula;
    std::vector<int> Rows;
  } cases[] = {
      {"=D5*1.19", {5}},
      {"=$D$5+E$6-$F7", {5, 6, 7}},
      {"=SUM(B5:C6)", {5, 6}},
      {"=\"D5\"&E4", {4}},
      {"='Sheet 5'!A3", {3}},
      {"=Sheet2!A3", {3}},
      {"=LOG10(2)", {}},
      {"=ABCD5", {}},
      {"=A5B", {}},
      {"=x_A5", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReferencedRows(c.Formula), c.Rows) << c.Formula;
}

} // namespace
} // namespace tabulon::tmpl
