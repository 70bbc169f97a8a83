// The messages of errors about files, made from the fields a caller may change.
#include <gtest/gtest.h>

#include <string>

#include "tabulon/util/error.h"

namespace tabulon {
namespace {

// Each case runs one set of fields through Message() and through an Error built from them, and
// both must give the same text. Empty fields drop out along with their separators. A filled second
// field changes the layout: it leads, and the path follows in quotes. A limit name without an
// option gives "(a fixed limit)".
TEST(ErrorFieldsTest, MessageFromTheFieldsSet) {
  struct Case {
    ErrorFields Fields;
    const char* Message;
  } cases[] = {
      {{"t.xlsx", "", "", "entry count exceeds the limit of 3", "--max-entries", "MaxEntries"},
       "t.xlsx: entry count exceeds the limit of 3 (raise it with --max-entries)"},
      {{"t.xlsx", "", "xl/worksheets/sheet1.xml", "inflate ratio exceeds the limit of 100", "",
        "MaxInflateRatio"},
       "t.xlsx: xl/worksheets/sheet1.xml: inflate ratio exceeds the limit of 100 (a fixed "
       "limit)"},
      {{"", "", "xl/styles.xml", "line 2: unclosed token", "", ""},
       "xl/styles.xml: line 2: unclosed token"},
      {{"r.xlsx", "", "", "cannot be written: No space left on device", "", ""},
       "r.xlsx: cannot be written: No space left on device"},
      {{"/dev/full", "Cannot write file", "", "No space left on device", "", ""},
       "Cannot write file \"/dev/full\": No space left on device"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Fields.Message(), c.Message);
    const Error e(c.Fields);
    EXPECT_STREQ(e.what(), c.Message);
    // Stops the test here on null, since the next line dereferences the pointer.
    ASSERT_NE(e.Fields(), nullptr);
    EXPECT_EQ(e.Fields()->Path, c.Fields.Path);
    // A copy shares the fields.
    const Error copy = e;
    // Compares addresses, so a copy holding equal but separate fields would fail.
    EXPECT_EQ(copy.Fields(), e.Fields());
  }
  // An error made from plain text has no fields, so callers must check for null.
  EXPECT_EQ(Error("plain").Fields(), nullptr);
}

} // namespace
} // namespace tabulon
