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

// A starred formula's text as a copy further down reads it (relative rows only), and as
// it reads once the cells it refers to moved (rows of the moved columns and below).
TEST(Warnings, ShiftedAndMovedRows) {
  const struct {
    const char* Formula;
    int Delta;
    const char* Shifted;
  } shifted[] = {
      {"=B4*C4", 6, "=B10*C10"},
      {"=B4*$C$4+C$4", 6, "=B10*$C$4+C$4"},
      {"=SUM(D5:D5)", -1, "=SUM(D4:D4)"},
      {"=\"B4\"&B4", 2, "=\"B4\"&B6"},
      {"='Sheet 4'!A4", 1, "='Sheet 4'!A5"},
      {"=LOG10(2)", 3, "=LOG10(2)"},
  };
  for (const auto& c : shifted)
    EXPECT_EQ(ShiftedRows(c.Formula, c.Delta), c.Shifted) << c.Formula;
  const struct {
    const char* Formula;
    int Col1, Col2, FromRow, Delta;
    const char* Moved;
  } moved[] = {
      {"=B9*C9", 1, 5, 6, 3, "=B12*C12"},          {"=B9*C5", 1, 5, 6, 3, "=B12*C5"},
      {"=B9*F9", 1, 5, 6, 3, "=B12*F9"},           {"=$B$9+AA9", 1, 5, 6, -1, "=$B$8+AA9"},
      {"=SUM(A2:A9)", 1, 1, 5, 2, "=SUM(A2:A11)"},
  };
  for (const auto& c : moved)
    EXPECT_EQ(MovedRows(c.Formula, c.Col1, c.Col2, c.FromRow, c.Delta), c.Moved) << c.Formula;
}

} // namespace
} // namespace tabulon::tmpl
