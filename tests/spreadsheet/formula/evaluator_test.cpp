// Tests of formula evaluation over a small in-memory workbook whose context follows the
// recalculation contract of evaluator.h (cells computed on demand, cycles cut).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "spreadsheet/formula/evaluator.h"

namespace tabulon::spreadsheet::formula {
namespace {

// A workbook of sheets holding constants and formulas, keyed by cell.
class TestBook : public EvalContext {
public:
  // One stored cell, either a constant or a formula. CellValue tells them apart by whether Code is
  // null, so Constant is ignored as soon as Code is set.
  struct Cell {
    Variant Constant;
    // Stays null for a constant. A formula cell keeps no calculated result here, so its value is
    // worked out again at each read.
    Formula Code;
  };

  // FSheets is sized from FNames because names has already been moved from by then. This relies on
  // FNames being declared before FSheets, as members are initialised in the order of their
  // declaration. A sheet's index is the position of its name in the list.
  explicit TestBook(std::vector<std::string> names)
      : FNames(std::move(names)), FSheets(FNames.size()) {}

  // Stores what a user would type, but without recognising numbers: "=A1+1" becomes a formula and
  // "5" would become the text "5". Numbers, Booleans and errors go through the Variant overload.
  // Tests wrap formula literals in std::string_view to pick this overload.
  void Set(int sheet, std::string_view a1, std::string_view input) {
    // The address must be a valid A1 reference, since the parsed result is dereferenced directly.
    // The formula is then parsed as seen from this cell, which fixes what its relative references
    // mean.
    const CellAddress at = ParseA1(a1)->Cell;
    Cell cell;
    // The emptiness test has to come first, because input[0] may not be read from an empty view.
    // Empty input is stored as an empty text, which is a present cell and not a blank one.
    if (!input.empty() && input[0] == '=')
      cell.Code = Parse(input, at);
    else
      cell.Constant = Variant(std::string(input));
    // Replaces whatever the cell held, so a test can reuse one cell for many formulas. The sheet
    // index must be below the number of names given to the constructor.
    FSheets[static_cast<std::size_t>(sheet)][at] = cell;
  }
  // Stores a ready value with a null formula, so CellValue returns it unchanged. A text beginning
  // with "=" stays text when it comes this way.
  void Set(int sheet, std::string_view a1, Variant value) {
    FSheets[static_cast<std::size_t>(sheet)][ParseA1(a1)->Cell] = Cell{std::move(value), {}};
  }

  // Reads the cell through CellValue, as the evaluator does for a reference. The cell is therefore
  // on FStack while its formula runs, and ROW() or a relative INDIRECT can ask where they stand.
  Variant Calc(int sheet, std::string_view a1) { return CellValue(sheet, ParseA1(a1)->Cell); }

  // The innermost cell being calculated decides the sheet. With nothing on the stack, as when a
  // test calls Evaluate directly, the first sheet is taken.
  int CurrentSheet() const override { return FStack.empty() ? 0 : FStack.back().first; }
  // Follows the same stack as CurrentSheet, so the two describe one cell. During nested
  // calculation this is the cell being read, and it reverts to the reader once that value is
  // returned.
  CellAddress CurrentCell() const override {
    return FStack.empty() ? CellAddress{} : FStack.back().second;
  }
  // Names are compared byte for byte, so case matters here. An unknown name gives no index, which
  // the table expects to surface as #REF! for =Nowhere!A1.
  std::optional<int> FindSheet(std::string_view name) const override {
    for (std::size_t i = 0; i < FNames.size(); ++i)
      if (FNames[i] == name)
        return static_cast<int>(i);
    return std::nullopt;
  }
  // Calculates depth first: evaluating a formula calls back into this method for each cell it
  // reads. A cell that was not stored yields an empty Variant, and a constant is returned before
  // any bookkeeping. Results are not cached, so a cell read twice is evaluated twice.
  Variant CellValue(int sheet, CellAddress at) override {
    // The reference and the iterator below stay valid across the nested evaluation, because
    // reading cells does not add to or remove from these maps.
    const auto& cells = FSheets[static_cast<std::size_t>(sheet)];
    const auto it = cells.find(at);
    if (it == cells.end())
      return {};
    if (it->second.Code.IsNull())
      return it->second.Constant;
    // The sheet is part of the key, since A1 of one sheet may well read A1 of another without
    // forming a cycle.
    const auto key = std::make_pair(sheet, at);
    // Meeting a cell that is still being calculated means the formula depends on itself. Returning
    // an error here ends the recursion: with A1 "=B1+1" and B1 "=A1+1", the second visit to A1
    // gives #VALUE!, which passes through B1 back to A1.
    if (FInProgress.count(key))
      return CellError::Value;
    // The cell must be marked before Evaluate runs, or a self-reference would recurse without end.
    // Both records are undone afterwards, so a later read of the same cell is not mistaken for a
    // cycle.
    FInProgress.insert(key);
    FStack.push_back(key);
    Variant value = Evaluate(it->second.Code, *this);
    FStack.pop_back();
    FInProgress.erase(key);
    return value;
  }
  // Walks the stored cells, so blanks inside the rectangle are not reported and a whole column
  // such as A:A costs no more than the sheet's contents. A function that counts blanks has to
  // derive them from the rectangle's size. Formula cells are calculated on the way, and the walk
  // stops as soon as the visitor returns false.
  void VisitCells(int sheet, const CellRect& rect, CellVisitor& visitor) override {
    // Row by row: the map orders by row, then column.
    for (const auto& [at, cell] : FSheets[static_cast<std::size_t>(sheet)])
      if (rect.Contains(at) && !visitor.Visit(at.Row, at.Col, CellValue(sheet, at)))
        return;
  }
  // Gives the corner of the used area, with row and column maximised separately, so the corner
  // itself may be blank: cells at A5 and B1 give B5. An empty sheet gives A1. The cell holding the
  // formula under test counts as well.
  CellAddress LastCell(int sheet) const override {
    CellAddress last{1, 1};
    for (const auto& [at, cell] : FSheets[static_cast<std::size_t>(sheet)]) {
      last.Row = std::max(last.Row, at.Row);
      last.Col = std::max(last.Col, at.Col);
    }
    return last;
  }
  const FormatSettings& Settings() const override { return FSettings; }
  // A fixed clock keeps the results repeatable: TODAY() must give the whole part, 45292, and NOW()
  // the full 45292.75.
  TDateTime Now() const override { return TDateTime{45292.75}; } // 2024-01-01 18:00
  // Returns a pointer into FNamesDefined, valid while that entry stays in the map. A null pointer
  // means the name is not defined, which the table expects to become #NAME?. The lookup is
  // case-sensitive.
  const Formula* DefinedName(std::string_view name) override {
    const auto it = FNamesDefined.find(std::string(name));
    return it == FNamesDefined.end() ? nullptr : &it->second;
  }
  // Judged by the cell's formula and not by its value, so the cell need not be calculated to be
  // skipped. A blank cell is no subtotal.
  bool IsSubtotalCell(int sheet, CellAddress at) override {
    const auto& cells = FSheets[static_cast<std::size_t>(sheet)];
    const auto it = cells.find(at);
    return it != cells.end() && it->second.Code.HasSubtotal();
  }

  // Public so that a test can add names directly, before calculating the formula that uses them.
  std::map<std::string, Formula> FNamesDefined;

private:
  std::vector<std::string> FNames;
  // One map per sheet, in the order of FNames. VisitCells depends on the key order of the map to
  // deliver cells row by row, so an unordered container would not do.
  std::vector<std::map<CellAddress, Cell>> FSheets;
  // Holds the same cells as FStack: this set answers quickly whether a cell is being calculated,
  // while the stack keeps the order of nesting.
  std::set<std::pair<int, CellAddress>> FInProgress;
  std::vector<std::pair<int, CellAddress>> FStack;
  FormatSettings FSettings;
};

// Turns a value into text that also shows its type, so one string comparison checks both. The
// number 33 prints as 33, while the text made by =1+2&3 prints with quotes around it.
std::string Show(const Variant& v) {
  switch (v.GetType()) {
  case Variant::Type::Empty: return "(empty)";
  // Null is the mark of a value that cannot be known here, such as that of an unknown function. It
  // must stay distinct from Empty, the value of a blank cell.
  case Variant::Type::Null: return "(unknown)";
  case Variant::Type::Boolean: return v.GetBoolean() ? "TRUE" : "FALSE";
  case Variant::Type::Number: {
    char buffer[40];
    // Fifteen significant digits hide binary rounding noise, and %g drops trailing zeros. That is
    // why the square root of 2 is expected as 1.4142135623731: its fifteenth digit rounds to 0.
    // The longest output, with sign, point and a three-digit exponent, takes 22 characters and
    // fits the buffer.
    std::snprintf(buffer, sizeof buffer, "%.15g", v.GetNumber());
    return buffer;
  }
  case Variant::Type::Text: return "\"" + v.GetText() + "\"";
  case Variant::Type::Error: return CellErrorText(v.GetError());
  default: return "(other)";
  }
}

// The sheet every case below reads: A1:A5 numbers, B1:B5 texts, C1:C5 mixed.
TestBook MakeBook() {
  // The order of the names gives the indices used below: 0 is Sheet1 and 1 is Data. It also makes
  // the two sheets neighbours, so =SUM(Sheet1:Data!A1) adds 1 and 100 to give 101.
  TestBook book({"Sheet1", "Data"});
  const double numbers[] = {1, 2, 3, 4, 5};
  const char* names[] = {"apple", "Banana", "cherry", "apple pie", "date"};
  for (int i = 0; i < 5; ++i) {
    book.Set(0, "A" + std::to_string(i + 1), Variant(numbers[i]));
    book.Set(0, "B" + std::to_string(i + 1), Variant(names[i]));
  }
  // Each cell of column C has a different kind of value, to show how functions treat them in
  // ranges. COUNT(A1:C4) is 5: four numbers from column A and this 10, with the texts and the
  // Boolean left out.
  book.Set(0, "C1", Variant(std::int64_t{10}));
  book.Set(0, "C2", Variant("x"));
  book.Set(0, "C3", Variant(true));
  // An empty text is not a blank cell: ISBLANK(C4) is FALSE, yet COUNTBLANK(A1:D5) counts it
  // together with the five blanks of column D, giving 6.
  book.Set(0, "C4", Variant(""));
  // The error spreads through functions that add or join the range, so SUM(A1:C5) is #N/A, while
  // COUNTA counts it as a filled cell and reaches 15. Cases that need a usable range stop at C4.
  book.Set(0, "C5", Variant(CellError::NA));
  book.Set(1, "A1", Variant(100.0));
  book.Set(1, "A2", Variant(200.0));
  return book;
}

// The expected results depend on the formula standing in H10, row 10 and column 8: ROW() gives 10,
// COLUMN() gives 8, and R[-9]C[-7] leads to row 1, column 1, which is A1. Moving the formula would
// change these cases.
TEST(EvaluatorTest, Table) {
  // Some operator results differ from common programming languages. Powers group from the left, so
  // 2^3^2 is 8^2 = 64, and the sign binds before the power, so -2^2 is 4. A space between ranges
  // intersects them: A1:B5 and A3:C3 share A3:B3, whose sum is 3 because the text in B3 is
  // ignored.
  const struct {
    // Dates are serial numbers of the 1900 system, which counts a 29 February 1900 as day 60, so 1
    // March 1900 is 61. From 15 February 2020 to 10 January 2024, DATEDIF finds 3 full years and
    // 10 more months, 46 months in all, and 26 days after 15 December.
    const char* Formula;
    // Written in the form Show produces, so a text result carries its own quotes. A result of
    // (unknown) is not an error value: IFERROR does not replace it, whereas an argument that is
    // not evaluated, as in IF(TRUE,1,NOSUCHFUNC()), does no harm.
    const char* Expected;
  } cases[] = {
      // Precedence and operators.
      {"=2^3^2", "64"},
      {"=-2^2", "4"},
      {"=1+2*3", "7"},
      {"=(1+2)*3", "9"},
      {"=2^-1", "0.5"},
      {"=-50%", "-0.5"},
      {"=1+2&3", "\"33\""},
      {"=1/0", "#DIV/0!"},
      {"=\"3\"+1", "4"},
      {"=\"x\"+1", "#VALUE!"},
      {"=1=1", "TRUE"},
      {"=\"a\"=\"A\"", "TRUE"},
      {"=\"b\">\"A\"", "TRUE"},
      {"=1<\"a\"", "TRUE"},
      {"=TRUE>\"z\"", "TRUE"},
      {"=Z99=0", "TRUE"},
      {"=Z99=\"\"", "TRUE"},
      {"=Z99", "0"},
      {"=1/3&\"\"", "\"0.333333333333333\""},
      {"=#N/A+1", "#N/A"},
      {"=A1:A5", "#VALUE!"},
      {"=SUM(A1:B5 A3:C3)", "3"},
      {"=SUM(A1:A2 C4:C5)", "#NULL!"},
      {"=SUM((A1,A3))", "4"},
      {"=SUM(A1:INDEX(A1:A5,3))", "6"},
      {"=Data!A1+Data!A2", "300"},
      {"=Nowhere!A1", "#REF!"},
      {"=#REF!", "#REF!"},
      // Aggregates.
      {"=SUM(A1:A5)", "15"},
      {"=SUM(A1:C5)", "#N/A"},
      {"=SUM(A1:A5,TRUE,\"2\")", "18"},
      {"=SUM(\"x\")", "#VALUE!"},
      {"=SUM(A:A)", "15"},
      {"=COUNT(A1:C4)", "5"},
      {"=COUNT(1,\"2\",\"x\",TRUE)", "3"},
      {"=COUNTA(A1:C5)", "15"},
      {"=COUNTBLANK(A1:D5)", "6"},
      {"=AVERAGE(A1:A5)", "3"},
      {"=AVERAGE(B1:B5)", "#DIV/0!"},
      {"=MIN(A1:A5,-1)", "-1"},
      {"=MAX(A1:A5)", "5"},
      {"=MAX(B1:B5)", "0"},
      {"=PRODUCT(A1:A5)", "120"},
      {"=SUBTOTAL(9,A1:A5)", "15"},
      {"=SUBTOTAL(1,A1:A5)", "3"},
      {"=SUBTOTAL(3,B1:B5)", "5"},
      {"=SUMPRODUCT(A1:A3,A3:A5)", "26"},
      {"=SUMPRODUCT((A1:A5>2)*A1:A5)", "12"},
      {"=SUMPRODUCT(A1:A2,A1:A3)", "#VALUE!"},
      {"=SUMIF(A1:A5,\">2\")", "12"},
      {"=SUMIF(B1:B5,\"apple*\",A1:A5)", "5"},
      {"=SUMIF(B1:B5,\"<>apple\",A1:A5)", "14"},
      {"=COUNTIF(B1:B5,\"a*\")", "2"},
      {"=COUNTIF(A1:A5,3)", "1"},
      {"=COUNTIF(D1:D5,\"\")", "5"},
      {"=COUNTIF(A1:A5,\"<=2\")", "2"},
      {"=AVERAGEIF(A1:A5,\">3\")", "4.5"},
      {"=SUMIFS(A1:A5,A1:A5,\">1\",B1:B5,\"*e*\")", "12"},
      {"=SUMIFS(A1:A4,A1:A5,\">1\")", "#VALUE!"},
      {"=COUNTIFS(A1:A5,\">1\",B1:B5,\"*a*\")", "3"},
      // Rounding and arithmetic functions.
      {"=ROUND(2.675,2)", "2.68"},
      {"=ROUND(-2.5,0)", "-3"},
      {"=ROUND(1234.5,-2)", "1200"},
      {"=ROUNDUP(1.231,2)", "1.24"},
      {"=ROUNDUP(0.1+0.2,1)", "0.3"},
      {"=ROUNDDOWN(-1.239,2)", "-1.23"},
      {"=INT(-1.5)", "-2"},
      {"=ABS(-3)", "3"},
      {"=MOD(-3,2)", "1"},
      {"=MOD(3,-2)", "-1"},
      {"=MOD(1,0)", "#DIV/0!"},
      {"=SQRT(16)", "4"},
      {"=SQRT(-1)", "#NUM!"},
      {"=POWER(2,10)", "1024"},
      {"=POWER(0,0)", "#NUM!"},
      {"=PI()", "3.14159265358979"},
      // Logic.
      {"=IF(A1>0,\"pos\",\"neg\")", "\"pos\""},
      {"=IF(A1<0,\"pos\")", "FALSE"},
      {"=IF(A1<0,1,)", "0"},
      {"=IF(\"x\",1,2)", "#VALUE!"},
      {"=IF(TRUE,1,1/0)", "1"},
      {"=IFERROR(1/0,\"none\")", "\"none\""},
      {"=IFERROR(5,\"none\")", "5"},
      {"=AND(A1:A5)", "TRUE"},
      {"=AND(TRUE,0)", "FALSE"},
      {"=OR(B1:B5)", "#VALUE!"},
      {"=OR(FALSE,C3)", "TRUE"},
      {"=NOT(1)", "FALSE"},
      {"=TRUE()", "TRUE"},
      {"=ISBLANK(Z1)", "TRUE"},
      {"=ISBLANK(C4)", "FALSE"},
      {"=ISNUMBER(A1)", "TRUE"},
      {"=ISNUMBER(\"1\")", "FALSE"},
      {"=ISTEXT(B1)", "TRUE"},
      {"=ISERROR(C5)", "TRUE"},
      // Text.
      {"=CONCATENATE(\"a\",1,TRUE)", "\"a1TRUE\""},
      {"=LEFT(\"h\xC3\xA9llo\",2)", "\"h\xC3\xA9\""},
      {"=RIGHT(\"hello\")", "\"o\""},
      {"=MID(\"hello\",2,3)", "\"ell\""},
      {"=MID(\"hello\",9,3)", "\"\""},
      {"=MID(\"hello\",0,3)", "#VALUE!"},
      {"=LEN(\"h\xC3\xA9llo\")", "5"},
      {"=LEN(123.5)", "5"},
      // A byte that is not UTF-8 is a character of its own, as for tabulon::Utf8Length.
      {"=LEN(\"a\x80"
       "b\")",
       "3"},
      {"=MID(\"a\xFF"
       "b\",2,1)",
       "\"\xFF\""},
      {"=UPPER(\"stra\xC3\x9F"
       "e\")",
       "\"STRA\xC3\x9F"
       "E\""},
      {"=LOWER(\"\xC3\x84"
       "B\")",
       "\"\xC3\xA4"
       "b\""},
      // A byte that is not UTF-8 is kept, as tabulon::UpperCase keeps it everywhere.
      {"=UPPER(\"a\xFF"
       "b\")",
       "\"A\xFF"
       "B\""},
      {"=LOWER(\"A\xC3"
       "B\")",
       "\"a\xC3"
       "b\""},
      {"=TRIM(\"  a   b  \")", "\"a b\""},
      {"=FIND(\"l\",\"hello\")", "3"},
      {"=FIND(\"L\",\"hello\")", "#VALUE!"},
      {"=FIND(\"l\",\"hello\",4)", "4"},
      {"=SEARCH(\"L\",\"hello\")", "3"},
      {"=SEARCH(\"l?o\",\"hello\")", "3"},
      {"=SUBSTITUTE(\"a-b-c\",\"-\",\"+\")", "\"a+b+c\""},
      {"=SUBSTITUTE(\"a-b-c\",\"-\",\"+\",2)", "\"a-b+c\""},
      {"=REPT(\"ab\",3)", "\"ababab\""},
      {"=REPT(\"ab\",-1)", "#VALUE!"},
      {"=VALUE(\"1,234.5\")", "1234.5"},
      {"=VALUE(\"12%\")", "0.12"},
      {"=VALUE(\"abc\")", "#VALUE!"},
      {"=VALUE(\"1/15/2024\")", "45306"},
      {"=VALUE(\"10:30\")", "0.4375"}, // times read with the regional time separator
      {"=\"6:00 PM\"+0", "0.75"},
      {"=VALUE(\"1/15/2024 6:00\")", "45306.25"},
      {"=EXACT(\"a\",\"A\")", "FALSE"},
      {"=TEXT(1234.5,\"#,##0.00\")", "\"1,234.50\""},
      {"=TEXT(\"0.25\",\"0%\")", "\"25%\""},
      {"=TEXT(45292,\"yyyy-mm-dd\")", "\"2024-01-01\""},
      {"=\"Total: \"&TEXT(A5,\"0.0\")", "\"Total: 5.0\""},
      {"=TEXT(1,\"0.0.0\"\"\")", "#VALUE!"},
      // Dates.
      {"=DATE(2024,1,1)", "45292"},
      {"=DATE(2024,14,1)", "45689"},
      {"=DATE(1900,1,1)", "1"},
      {"=DATE(1900,3,1)", "61"},
      {"=YEAR(45292)", "2024"},
      {"=MONTH(60)", "2"},
      {"=DAY(60)", "29"},
      {"=DAY(59)", "28"},
      {"=HOUR(0.75)", "18"},
      {"=MINUTE(TIME(1,30,15))", "30"},
      {"=SECOND(TIME(1,30,15))", "15"},
      {"=WEEKDAY(45292)", "2"},
      {"=WEEKDAY(45292,2)", "1"},
      {"=TODAY()", "45292"},
      {"=NOW()", "45292.75"},
      {"=YEAR(-1)", "#NUM!"},
      // Lookups and references.
      {"=VLOOKUP(3,A1:B5,2,FALSE)", "\"cherry\""},
      {"=VLOOKUP(3.5,A1:B5,2)", "\"cherry\""},
      {"=VLOOKUP(0,A1:B5,2)", "#N/A"},
      {"=VLOOKUP(3,A1:B5,3,FALSE)", "#REF!"},
      {"=VLOOKUP(\"BANANA\",B1:B5,1,FALSE)", "\"Banana\""},
      {"=HLOOKUP(\"apple\",B1:C2,2,FALSE)", "\"Banana\""},
      {"=MATCH(4,A1:A5,0)", "4"},
      {"=MATCH(4.5,A1:A5)", "4"},
      {"=MATCH(\"d*\",B1:B5,0)", "5"},
      {"=MATCH(9,A1:A5,0)", "#N/A"},
      {"=INDEX(A1:B5,2,2)", "\"Banana\""},
      {"=INDEX(A1:A5,4)", "4"},
      {"=INDEX(A1:A5,6)", "#REF!"},
      {"=INDEX({1,2;3,4},2,1)", "3"},
      {"=CHOOSE(2,\"a\",\"b\",\"c\")", "\"b\""},
      {"=CHOOSE(4,\"a\",\"b\",\"c\")", "#VALUE!"},
      {"=ROW()", "10"},
      {"=COLUMN()", "8"},
      {"=ROW(B3:C9)", "3"},
      {"=COLUMN(C1)", "3"},
      {"=ROWS(A1:B5)", "5"},
      {"=COLUMNS(A1:B5)", "2"},
      {"=ROWS({1,2;3,4})", "2"},
      // Names and unknown functions.
      {"=Rate*2", "0.2"},
      {"=Missing+1", "#NAME?"},
      // A function this engine does not know may be one the reading application knows:
      // the value is unknown, and so is that of any formula that meets it on its way.
      {"=NOSUCHFUNC(1)", "(unknown)"},
      {"=IFERROR(NOSUCHFUNC(1),7)", "(unknown)"},
      {"=_xlfn.LET(x,1,x)", "(unknown)"},
      {"=IF(TRUE,1,NOSUCHFUNC())", "1"},
      {"=[1]Sheet1!A1", "(unknown)"},
      {"=Sheet1!A1+[1]Sheet1!A1", "(unknown)"},
      // Text joins and links.
      {"=CONCAT(B1:B2,\"-\",A1)", "\"appleBanana-1\""},
      {"=_xlfn.CONCAT(A1:A3)", "\"123\""},
      {"=CONCAT(C1:C4)", "\"10xTRUE\""},
      {"=CONCAT(C1:C5)", "#N/A"},
      {"=TEXTJOIN(\", \",TRUE,B1:B3)", "\"apple, Banana, cherry\""},
      {"=TEXTJOIN(\"-\",TRUE,A1,Z1,A2)", "\"1-2\""},
      {"=TEXTJOIN(\"-\",FALSE,A1,Z1,A2)", "\"1--2\""},
      {"=TEXTJOIN(\"-\",TRUE,C1:C4)", "\"10-x-TRUE\""},
      {"=TEXTJOIN(\"-\",FALSE,C1:C4)", "\"10-x-TRUE-\""},
      {"=TEXTJOIN({\"+\",\"-\"},TRUE,A1:A4)", "\"1+2-3+4\""},
      {"=TEXTJOIN(\"\",FALSE,A:A)", "\"12345\""},
      {"=TEXTJOIN(\"-\",FALSE,A:A)", "#VALUE!"},
      {"=TEXTJOIN(\"-\",TRUE,C1:C5)", "#N/A"},
      {"=TEXTJOIN(\"-\",\"x\",A1)", "#VALUE!"},
      {"=HYPERLINK(\"http://x.org\",\"site\")", "\"site\""},
      {"=HYPERLINK(\"http://x.org\")", "\"http://x.org\""},
      {"=HYPERLINK(\"http://x.org\",A2)", "2"},
      {"=HYPERLINK(C5,\"site\")", "#N/A"},
      {"=FIXED(1234.567)", "\"1,234.57\""},
      {"=FIXED(1234.567,1,TRUE)", "\"1234.6\""},
      {"=FIXED(1234.567,-2)", "\"1,200\""},
      {"=FIXED(-1234.5,0)", "\"-1,235\""},
      {"=FIXED(\"x\")", "#VALUE!"},
      {"=FIXED(1,128)", "#VALUE!"},
      {"=LEN(FIXED(1,20))", "22"},
      {"=FIXED(1E+300,-400)", "\"0\""},
      // Choices.
      {"=IFS(A1>1,\"a\",A2>1,\"b\")", "\"b\""},
      {"=_xlfn.IFS(A1=1,\"one\")", "\"one\""},
      {"=IFS(FALSE,1)", "#N/A"},
      {"=IFS(1/0,1,TRUE,2)", "#DIV/0!"},
      {"=IFS(\"x\",1)", "#VALUE!"},
      {"=SWITCH(A3,1,\"one\",3,\"three\",\"other\")", "\"three\""},
      {"=SWITCH(A4,1,\"one\",3,\"three\",\"other\")", "\"other\""},
      {"=SWITCH(A4,1,\"one\",3,\"three\")", "#N/A"},
      {"=SWITCH(\"B\",\"a\",1,\"b\",2)", "2"},
      {"=SWITCH(C5,1,2)", "#N/A"},
      {"=SWITCH(1/0,1,2,3)", "#DIV/0!"},
      {"=IFNA(C5,\"none\")", "\"none\""},
      {"=IFNA(1/0,\"none\")", "#DIV/0!"},
      // Conditional extremes and averages, with the criteria of SUMIF.
      {"=MAXIFS(A1:A5,B1:B5,\"a*\")", "4"},
      {"=_xlfn.MINIFS(A1:A5,B1:B5,\"<>apple\")", "2"},
      {"=MAXIFS(A1:A5,B1:B5,\"zzz\")", "0"},
      {"=MINIFS(A1:A5,A1:A5,\">1\",B1:B5,\"*e*\")", "3"},
      {"=MAXIFS(A1:A5,B1:B3,\"a*\")", "#VALUE!"},
      {"=MAXIFS(C1:C5,A1:A5,\">0\")", "#N/A"},
      {"=AVERAGEIFS(A1:A5,A1:A5,\">1\",A1:A5,\"<5\")", "3"},
      {"=AVERAGEIFS(A1:A5,A1:A5,\">9\")", "#DIV/0!"},
      // Order statistics.
      {"=LARGE(A1:A5,2)", "4"},
      {"=SMALL(A1:A5,2)", "2"},
      {"=LARGE(A1:A5,6)", "#NUM!"},
      {"=SMALL(A1:A5,0)", "#NUM!"},
      {"=LARGE(A1:A5,1.9)", "5"},
      {"=SMALL(A1:A5,0.5)", "#NUM!"},
      {"=LARGE(B1:B5,1)", "#NUM!"},
      {"=LARGE({3,1,2},1)", "3"},
      {"=SMALL(C1:C5,1)", "#N/A"},
      {"=LARGE(A1:A5,\"x\")", "#VALUE!"},
      {"=RANK(3,A1:A5)", "3"},
      {"=RANK(5,A1:A5)", "1"},
      {"=RANK(5,A1:A5,1)", "5"},
      {"=_xlfn.RANK.EQ(2,A1:A5)", "4"},
      {"=RANK(6,A1:A5)", "#N/A"},
      {"=RANK(1,{1,2})", "#VALUE!"},
      {"=MEDIAN(A1:A5)", "3"},
      {"=MEDIAN(A1:A4)", "2.5"},
      {"=MEDIAN(A1:A4,100)", "3"},
      {"=MEDIAN(B1:B5)", "#NUM!"},
      // Texts and Booleans typed as arguments count; in cells they do not.
      {"=MEDIAN(1,\"2\",TRUE)", "1"},
      {"=_xlfn.STDEV.S(A1,\"3\")", "1.4142135623731"},
      {"=MEDIAN(1,\"x\")", "#VALUE!"},
      {"=MEDIAN(C1:C5)", "#N/A"},
      {"=STDEV(A1:A5)", "1.58113883008419"},
      {"=_xlfn.STDEV.S(A1:A5)", "1.58113883008419"},
      {"=STDEVP(A1:A5)", "1.4142135623731"},
      {"=VAR(A1:A5)", "2.5"},
      {"=_xlfn.VAR.S(A1:A5,TRUE)", "2.66666666666667"},
      {"=VARP(A1:A5)", "2"},
      {"=_xlfn.VAR.P(A1:A5)", "2"},
      {"=VAR(1)", "#DIV/0!"},
      {"=LOG10(1000)", "3"},
      {"=LOG10(0)", "#NUM!"},
      {"=LOG(8,2)", "3"},
      {"=LOG(100)", "2"},
      {"=LOG(5,1)", "#DIV/0!"},
      // Dates on the 1900 system.
      {"=EDATE(DATE(2024,1,31),1)", "45351"},
      {"=EDATE(DATE(2024,3,31),-1)", "45351"},
      {"=EDATE(DATE(2024,1,15),-12)", "44941"},
      {"=EDATE(\"1/15/2024\",1.9)", "45337"},
      {"=EDATE(-1,1)", "#NUM!"},
      {"=EDATE(\"x\",1)", "#VALUE!"},
      {"=EOMONTH(DATE(2024,1,15),0)", "45322"},
      {"=EOMONTH(DATE(2024,1,15),1)", "45351"},
      {"=EOMONTH(DATE(2024,3,15),-1)", "45351"},
      {"=EOMONTH(DATE(2024,1,15),-13)", "44926"},
      {"=EOMONTH(DATE(2024,5,10),-2.9)", "45382"},
      {"=EOMONTH(DATE(1900,1,15),-1)", "#NUM!"},
      {"=EOMONTH(DATE(9999,12,1),1)", "#NUM!"},
      {"=EOMONTH(DATE(9999,12,1),0)", "2958465"},
      {"=NETWORKDAYS(DATE(2024,1,1),DATE(2024,1,31))", "23"},
      {"=NETWORKDAYS(DATE(2024,1,1),DATE(2024,1,31),DATE(2024,1,1))", "22"},
      {"=NETWORKDAYS(DATE(2024,1,1),DATE(2024,1,7),DATE(2024,1,6))", "5"},
      {"=NETWORKDAYS(DATE(2024,1,31),DATE(2024,1,1))", "-23"},
      {"=NETWORKDAYS(DATE(2024,1,6),DATE(2024,1,7))", "0"},
      {"=NETWORKDAYS(DATE(2024,1,1),DATE(2024,1,31),C5)", "#N/A"},
      {"=WEEKNUM(DATE(2024,1,1))", "1"},
      {"=WEEKNUM(DATE(2024,1,7))", "2"},
      {"=WEEKNUM(DATE(2024,1,7),2)", "1"},
      {"=WEEKNUM(DATE(2024,12,31))", "53"},
      {"=WEEKNUM(DATE(2021,1,3),21)", "53"},
      {"=WEEKNUM(DATE(2024,1,7),17)", "2"},
      {"=WEEKNUM(DATE(2024,1,3),13)", "2"},
      {"=WEEKNUM(DATE(2024,1,2),13)", "1"},
      {"=WEEKNUM(45292,3)", "#NUM!"},
      {"=ISOWEEKNUM(DATE(2024,1,1))", "1"},
      {"=_xlfn.ISOWEEKNUM(DATE(2021,1,3))", "53"},
      {"=ISOWEEKNUM(DATE(2024,12,30))", "1"},
      {"=DATEDIF(DATE(2020,2,15),DATE(2024,1,10),\"Y\")", "3"},
      {"=DATEDIF(DATE(2020,2,15),DATE(2024,1,10),\"M\")", "46"},
      {"=DATEDIF(DATE(2024,1,1),DATE(2024,3,1),\"D\")", "60"},
      {"=DATEDIF(DATE(2020,2,15),DATE(2024,1,10),\"YM\")", "10"},
      {"=DATEDIF(DATE(2020,2,15),DATE(2024,1,10),\"MD\")", "26"},
      {"=DATEDIF(DATE(2020,2,15),DATE(2024,1,10),\"YD\")", "329"},
      {"=DATEDIF(DATE(2024,1,31),DATE(2024,3,1),\"m\")", "1"},
      {"=DATEDIF(DATE(2024,1,2),DATE(2024,1,1),\"D\")", "#NUM!"},
      {"=DATEDIF(DATE(2024,1,1),DATE(2024,3,1),\"W\")", "#NUM!"},
      {"=_xlfn.DAYS(DATE(2024,3,1),DATE(2024,1,1))", "60"},
      {"=DATEVALUE(\"1/15/2024\")", "45306"},
      {"=DATEVALUE(\"2024-01-15\")", "45306"},
      {"=DATEVALUE(\"15-Jan-2024\")", "45306"},
      {"=DATEVALUE(\"January 15, 2024\")", "45306"},
      {"=DATEVALUE(\"1/15/2024 18:00\")", "45306"},
      {"=DATEVALUE(\"Jan 2024\")", "45292"},
      {"=DATEVALUE(\"15 January 2024 6:00 PM\")", "45306"},
      {"=\"2024-01-15\"+1", "45307"},
      {"=DATEVALUE(45306)", "#VALUE!"},
      {"=DATEVALUE(\"10:30\")", "#VALUE!"},
      {"=TIMEVALUE(\"1/15/2024\")", "0"},
      {"=DATEVALUE(\"2/30/2024\")", "#VALUE!"},
      {"=DATEVALUE(\"12\")", "#VALUE!"},
      {"=TIMEVALUE(\"18:00\")", "0.75"},
      {"=TIMEVALUE(\"6:00 PM\")", "0.75"},
      {"=TIMEVALUE(\"1/15/2024 6:00\")", "0.25"},
      {"=TIMEVALUE(\"0.5\")", "#VALUE!"},
      // XLOOKUP.
      {"=XLOOKUP(3,A1:A5,B1:B5)", "\"cherry\""},
      {"=_xlfn.XLOOKUP(\"BANANA\",B1:B5,A1:A5)", "2"},
      {"=XLOOKUP(9,A1:A5,B1:B5)", "#N/A"},
      {"=XLOOKUP(9,A1:A5,B1:B5,\"none\")", "\"none\""},
      {"=XLOOKUP(3.5,A1:A5,B1:B5,,-1)", "\"cherry\""},
      {"=XLOOKUP(3.5,A1:A5,B1:B5,,1)", "\"apple pie\""},
      {"=XLOOKUP(0,A1:A5,B1:B5,,-1)", "#N/A"},
      {"=XLOOKUP(\"apple*\",B1:B5,A1:A5)", "#N/A"},
      {"=XLOOKUP(\"apple*\",B1:B5,A1:A5,,2)", "1"},
      {"=XLOOKUP(\"apple*\",B1:B5,A1:A5,,2,-1)", "4"},
      {"=XLOOKUP(3,A:A,B:B)", "\"cherry\""},
      {"=XLOOKUP(4,A1:A5,B1:B5,,0,2)", "\"apple pie\""},
      {"=XLOOKUP(3.5,A1:A5,B1:B5,,1,2)", "\"apple pie\""},
      {"=XLOOKUP(3.5,A1:A5,B1:B5,,-1,2)", "\"cherry\""},
      {"=XLOOKUP(3.5,A1:A5,B1:B5,,0,2)", "#N/A"},
      {"=XLOOKUP(2,{5,4,3,2,1},{\"a\",\"b\",\"c\",\"d\",\"e\"},,0,-2)", "\"d\""},
      {"=XLOOKUP(2.5,{5,4,3,2,1},{\"a\",\"b\",\"c\",\"d\",\"e\"},,1,-2)", "\"c\""},
      // Halving follows the data as it is: a text amid numbers counts as above them all.
      {"=XLOOKUP(5,{1,\"x\",\"x\",7,9},{\"a\",\"b\",\"c\",\"d\",\"e\"},,1,2)", "\"b\""},
      {"=XLOOKUP(5,{1,\"x\",\"x\",7,9},{\"a\",\"b\",\"c\",\"d\",\"e\"},,1)", "\"d\""},
      {"=SUM(XLOOKUP(2,A1:A5,A1:C5))", "2"},
      {"=XLOOKUP(\"x\",C1:C5,A1:A5)", "2"},
      {"=XLOOKUP(5,{1,5,9},{\"a\",\"b\",\"c\"})", "\"b\""},
      {"=XLOOKUP(1,A1:A5,B1:B4)", "#VALUE!"},
      {"=XLOOKUP(1,A1:B5,A1:A5)", "#VALUE!"},
      {"=XLOOKUP(1,A1:A5,B1:B5,,3)", "#VALUE!"},
      {"=XLOOKUP(C5,A1:A5,B1:B5)", "#N/A"},
      {"=XLOOKUP(1/0,A1:A5,B1:B5,\"none\")", "#DIV/0!"},
      // References made at run time.
      {"=INDIRECT(\"A3\")", "3"},
      {"=SUM(INDIRECT(\"A1:A5\"))", "15"},
      {"=INDIRECT(\"B\"&A2)", "\"Banana\""},
      {"=INDIRECT(\"Data!A2\")", "200"},
      {"=INDIRECT(\"'Data'!A1\")", "100"},
      {"=INDIRECT(\"R2C1\",FALSE)", "2"},
      {"=INDIRECT(\"R[-9]C[-7]\",FALSE)", "1"},
      {"=SUM(INDIRECT(\"R1C1:R5C1\",FALSE))", "15"},
      {"=INDIRECT(\"A1\",FALSE)", "#REF!"},
      {"=INDIRECT(\"Nowhere!A1\")", "#REF!"},
      {"=INDIRECT(\"1+1\")", "#REF!"},
      {"=INDIRECT(\"=A1\")", "#REF!"},
      {"=INDIRECT(\"\")", "#REF!"},
      {"=INDIRECT(C5)", "#N/A"},
      {"=SUM(INDIRECT(\"Sheet1:Data!A1\"))", "101"},
      {"=OFFSET(A1,2,0)", "3"},
      {"=OFFSET(A1,0,1)", "\"apple\""},
      {"=SUM(OFFSET(A1,1,0,3,1))", "9"},
      {"=SUM(OFFSET(A5,0,0,-3,1))", "12"},
      {"=SUM(OFFSET(Data!A1,0,0,2))", "300"},
      {"=ROWS(OFFSET(A1:B2,1,1))", "2"},
      {"=OFFSET(A1,-1,0)", "#REF!"},
      {"=OFFSET(A1,0,0,0,1)", "#REF!"},
      {"=OFFSET(1,0,0)", "#VALUE!"},
      {"=OFFSET(A1,\"x\",0)", "#VALUE!"},
      // References through several sheets.
      {"=SUM(Sheet1:Data!A1)", "101"},
      {"=SUM(Sheet1:Data!A1:A2)", "303"},
      {"=SUM(Data:Sheet1!A1)", "101"},
      {"=SUM('Sheet1:Data'!A1)", "101"},
      {"=COUNT(Sheet1:Data!A1:A5)", "7"},
      {"=MAX(Sheet1:Data!A:A)", "200"},
      {"=SUM(Sheet1:Nowhere!A1)", "#REF!"},
  };
  // A new book for each case keeps one formula from affecting the next.
  for (const auto& c : cases) {
    TestBook book = MakeBook();
    // Parsed without a cell address, which suffices because the name stands for a plain constant.
    // =Rate*2 then gives 0.2.
    book.FNamesDefined["Rate"] = Parse("=0.1");
    // H10 lies outside the data and outside the ranges and whole columns that the cases read. A
    // formula placed in column A would meet itself in =SUM(A:A) and end as a cycle.
    book.Set(0, "H10", std::string_view(c.Formula));
    EXPECT_EQ(Show(book.Calc(0, "H10")), c.Expected) << c.Formula;
  }
}

// Checks two things about a function the engine does not know: its formula survives parsing and
// printing unchanged, and its unknown value reaches the formulas that depend on it.
TEST(EvaluatorTest, UnknownFunctionKeepsItsText) {
  TestBook book = MakeBook();
  book.Set(0, "D1", std::string_view("=myfunc(A1)+1"));
  EXPECT_EQ(Show(book.Calc(0, "D1")), "(unknown)");
  // Addresses are given as row, then column, so {1, 4} is D1. Parsing and printing must use the
  // same cell for the relative A1 to come back as A1. The function name keeps its lower case.
  EXPECT_EQ(Print(Parse("=myfunc(A1)+1", {1, 4}), {1, 4}), "=myfunc(A1)+1");
  // Only the cell with the unknown function fails; a neighbour that does not use it is fine.
  book.Set(0, "D2", std::string_view("=A1+1"));
  EXPECT_EQ(Show(book.Calc(0, "D2")), "2");
  // Formulas that read the unknown value, directly, in a range or through a lookup, are
  // unknown too; a true error stays an error.
  const struct {
    // The ranges include D1 even where another cell could answer. VLOOKUP finds its 2 in D2, but
    // D1 comes first and might match as well, so the result cannot be known. SUM(D2:D3) leaves D1
    // out and gives 2, as D3 is blank.
    const char* Formula;
    const char* Expected;
  } readers[] = {
      {"=D1*2", "(unknown)"},
      {"=SUM(D1:D2)", "(unknown)"},
      {"=COUNT(D1:D2)", "(unknown)"},
      {"=SUMPRODUCT(D1:D2)", "(unknown)"},
      {"=VLOOKUP(2,D1:D2,1,FALSE)", "(unknown)"},
      {"=COUNTIF(D1:D2,2)", "(unknown)"},
      {"=ISBLANK(D1)", "(unknown)"},
      {"=SUM(D2:D3)", "2"},
      {"=1/0", "#DIV/0!"},
  };
  for (const auto& c : readers) {
    // Each reader overwrites E1 in the same book, while D1 and D2 stay in place. E1 is outside
    // column D, so no reader falls within its own range.
    book.Set(0, "E1", std::string_view(c.Formula));
    EXPECT_EQ(Show(book.Calc(0, "E1")), c.Expected) << c.Formula;
  }
}

TEST(EvaluatorTest, TextThatDoesNotParseHasNoValue) {
  // A structured reference, kept verbatim from a file, is for the reading application.
  TestBook book = MakeBook();
  // Evaluated directly on the book and not through a cell, so FStack is empty and the current
  // sheet falls back to the first one.
  EXPECT_EQ(Show(Evaluate(Formula::Unparsed("=SUM(Table1[Amount])"), book)), "(unknown)");
}

// Covers a cycle through two cells, a formula lying inside its own range, a direct self-reference
// and a name defined by itself. Each must end with an error value and not with endless recursion.
TEST(EvaluatorTest, CircularReferencesEndInAnError) {
  TestBook book({"Sheet1"});
  book.Set(0, "A1", std::string_view("=B1+1"));
  book.Set(0, "B1", std::string_view("=A1+1"));
  // VisitCells finds C1 among the cells of the range and asks for its value while it is still
  // being calculated. The #VALUE! it receives becomes the result of the sum.
  book.Set(0, "C1", std::string_view("=SUM(C1:C3)"));
  book.Set(0, "D1", std::string_view("=D1"));
  EXPECT_EQ(Show(book.Calc(0, "A1")), "#VALUE!");
  EXPECT_EQ(Show(book.Calc(0, "C1")), "#VALUE!");
  EXPECT_EQ(Show(book.Calc(0, "D1")), "#VALUE!");
  // A defined name that refers to itself ends too.
  book.FNamesDefined["Loop"] = Parse("=Loop+1");
  book.Set(0, "E1", std::string_view("=Loop"));
  EXPECT_EQ(Show(book.Calc(0, "E1")), "#NAME?");
}

TEST(EvaluatorTest, SubtotalSkipsOtherSubtotals) {
  TestBook book({"Sheet1"});
  book.Set(0, "A1", Variant(1.0));
  book.Set(0, "A2", Variant(2.0));
  // Evaluates to 3. The formulas below include this cell in their ranges, so their results show
  // whether it was counted.
  book.Set(0, "A3", std::string_view("=SUBTOTAL(9,A1:A2)"));
  book.Set(0, "A4", Variant(10.0));
  book.Set(0, "A5", std::string_view("=SUBTOTAL(9,A1:A4)"));
  book.Set(0, "A6", std::string_view("=SUM(A1:A4)"));
  // SUBTOTAL leaves out A3, which IsSubtotalCell reports: 1 + 2 + 10 = 13. Counting it would add
  // the first two numbers twice.
  EXPECT_EQ(Show(book.Calc(0, "A5")), "13");
  // SUM makes no such exception, so the inner result is added too: 1 + 2 + 3 + 10 = 16.
  EXPECT_EQ(Show(book.Calc(0, "A6")), "16");
}

TEST(EvaluatorTest, FilledFormulasEvaluatePerRow) {
  TestBook book({"Sheet1"});
  // Parsed as standing in B1, row 1 and column 2, so A1 here means the cell one column to the left
  // in the same row.
  const Formula filled = Parse("=A1*2", {1, 2});
  for (int row = 1; row <= 3; ++row) {
    book.Set(0, "A" + std::to_string(row), Variant(static_cast<double>(row)));
    // Shift moves the formula from B1 to column B of the current row, and Print writes it as seen
    // from there, so row 3 becomes "=A3*2". Set parses that text again at the same cell, which
    // also tests that printing and parsing agree.
    book.Set(0, "B" + std::to_string(row),
             std::string_view(Print(Shift(filled, {1, 2}, {row, 2}), {row, 2})));
  }
  // A3 holds 3, so the result is 6. Had the reference stayed on A1, it would be 2.
  EXPECT_EQ(Show(book.Calc(0, "B3")), "6");
}

} // namespace
} // namespace tabulon::spreadsheet::formula
