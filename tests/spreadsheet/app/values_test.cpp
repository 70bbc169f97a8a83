// Writing cells through Value and Formula as the report engine writes them: a variant
// keeps its type, a text is typed input, an apostrophe keeps a text a text, and a cell
// refuses what it cannot hold.
#include <gtest/gtest.h>

#include <string>

#include "spreadsheet/app/embedded.h"
#include "support/expect_throw.h"
#include "tabulon/automation/automation.h"

namespace tabulon::spreadsheet::app {
namespace {

namespace am = tabulon::automation;
using Type = Variant::Type;

// One write and the three ways of reading it back. The expectations differ because Formula gives
// the entry in US form, while Text gives it as displayed under the regional settings.
struct Written {
  const char* What;
  Variant Value;
  Type Reads;          // the type of Value afterwards
  const char* Entered; // Formula afterwards
  const char* Shown;   // Text afterwards
};

class CellWrites : public ::testing::Test {
protected:
  void SetUp() override {
    FormatSettings fs;
    // Day first with dots: this makes the typed text 01.03.2024 the first of March, and lets the
    // test tell the regional display from the US form 3/1/2024.
    fs.ShortDateFormat = "dd.mm.yyyy";
    fs.DateSeparator = ".";
    App = CreateEmbeddedApplication(fs);
    Sheet = App->Workbooks()->Add()->Worksheets()->Item(1);
    Sheet->Activate();
  }
  void TearDown() override { App->Quit(); }
  am::ApplicationPtr App;
  am::WorksheetPtr Sheet;
};

TEST_F(CellWrites, AVariantKeepsItsTypeAndATextIsTypedInput) {
  const Written cases[] = {
      {"integer", Variant(5), Type::Number, "5", "5"},
      {"number", Variant(10.25), Type::Number, "10.25", "10.25"},
      {"Boolean", Variant(true), Type::Boolean, "TRUE", "TRUE"},
      {"date-time", Variant(TDateTime{45352.0}), Type::DateTime, "3/1/2024", "01.03.2024"},
      {"null", Variant::MakeNull(), Type::Empty, "", ""},
      {"text", Variant("Smith"), Type::Text, "Smith", "Smith"},
      {"text of a number", Variant("12.5"), Type::Number, "12.5", "12.5"},
      {"text of a Boolean", Variant("true"), Type::Boolean, "TRUE", "TRUE"},
      {"text of a date", Variant("01.03.2024"), Type::DateTime, "3/1/2024", "01.03.2024"},
      {"text of a formula", Variant("=2*3"), Type::Number, "=2*3", "6"},
      {"apostrophe and a formula", Variant("'=2*3"), Type::Text, "=2*3", "=2*3"},
      {"apostrophe and a number", Variant("'00123"), Type::Text, "00123", "00123"},
  };
  // Both members must treat every input alike, so the same table is run through each of them.
  for (const char* member : {"Value", "Formula"}) {
    for (const Written& w : cases) {
      SCOPED_TRACE(std::string(member) + ": " + w.What);
      const am::RangePtr cell = Sheet->Range("B2");
      if (std::string(member) == "Value")
        cell->SetValue(w.Value);
      else
        cell->SetFormula(w.Value);
      EXPECT_EQ(cell->Value().GetType(), w.Reads);
      EXPECT_EQ(cell->Formula(), w.Entered);
      EXPECT_EQ(cell->Text(), w.Shown);
      // All cases share B2, so what one leaves behind, such as the display of a date, must not
      // reach the next.
      cell->Clear();
    }
  }
}

TEST_F(CellWrites, ACellRefusesMoreThanItHolds) {
  const am::RangePtr cell = Sheet->Range("C3");
  const std::string full(32767, 'x');
  cell->SetValue(Variant(full));
  EXPECT_EQ(cell->Text(), full);
  // The leading apostrophe only marks the entry as text and does not count: 32768 characters are
  // passed in, and the 32767 that are kept just fit.
  cell->SetValue(Variant("'" + full));
  EXPECT_EQ(cell->Text(), full);
  EXPECT_THROW_MSG(cell->SetValue(Variant(full + "x")), am::Error,
                   "Range.Value: Sheet1!C3: the text of 32768 characters "
                   "exceeds the limit of 32767 characters of a cell");
  // The equals sign, two quotes and 8190 letters make 8193 characters, one more than a formula may
  // have. The string inside is part of that count.
  EXPECT_THROW_MSG(cell->SetFormula(Variant("=\"" + std::string(8190, 'y') + "\"")), am::Error,
                   "Range.Formula: Sheet1!C3: the formula of 8193 characters "
                   "exceeds the limit of 8192 characters of a cell");
  EXPECT_EQ(cell->Text(), full); // what it held before
}

} // namespace
} // namespace tabulon::spreadsheet::app
