// The functions the evaluator knows, with the argument counts the parser enforces.
// X-macro lists keep the ids, names and counts in step.
#pragma once

namespace tabulon::spreadsheet::formula::detail {

// X(id, name, min args, max args (-1: up to 255))
// clang-format off
#define TABULON_FORMULA_FUNCTIONS(X) \
  X(Sum, "SUM", 1, -1) \
  X(Count, "COUNT", 1, -1) \
  X(CountA, "COUNTA", 1, -1) \
  X(CountBlank, "COUNTBLANK", 1, 1) \
  X(Average, "AVERAGE", 1, -1) \
  X(Min, "MIN", 1, -1) \
  X(Max, "MAX", 1, -1) \
  X(Product, "PRODUCT", 1, -1) \
  X(Round, "ROUND", 2, 2) \
  X(RoundUp, "ROUNDUP", 2, 2) \
  X(RoundDown, "ROUNDDOWN", 2, 2) \
  X(Int, "INT", 1, 1) \
  X(Abs, "ABS", 1, 1) \
  X(Mod, "MOD", 2, 2) \
  X(Sqrt, "SQRT", 1, 1) \
  X(Power, "POWER", 2, 2) \
  X(If, "IF", 2, 3) \
  X(IfError, "IFERROR", 2, 2) \
  X(And, "AND", 1, -1) \
  X(Or, "OR", 1, -1) \
  X(Not, "NOT", 1, 1) \
  X(True, "TRUE", 0, 0) \
  X(False, "FALSE", 0, 0) \
  X(IsBlank, "ISBLANK", 1, 1) \
  X(IsNumber, "ISNUMBER", 1, 1) \
  X(IsText, "ISTEXT", 1, 1) \
  X(IsError, "ISERROR", 1, 1) \
  X(IsErr, "ISERR", 1, 1) \
  X(IsNA, "ISNA", 1, 1) \
  X(IsLogical, "ISLOGICAL", 1, 1) \
  X(NA, "NA", 0, 0) \
  X(Concatenate, "CONCATENATE", 1, -1) \
  X(Left, "LEFT", 1, 2) \
  X(Right, "RIGHT", 1, 2) \
  X(Mid, "MID", 3, 3) \
  X(Len, "LEN", 1, 1) \
  X(Upper, "UPPER", 1, 1) \
  X(Lower, "LOWER", 1, 1) \
  X(Proper, "PROPER", 1, 1) \
  X(Trim, "TRIM", 1, 1) \
  X(Text, "TEXT", 2, 2) \
  X(Value, "VALUE", 1, 1) \
  X(Find, "FIND", 2, 3) \
  X(Search, "SEARCH", 2, 3) \
  X(Substitute, "SUBSTITUTE", 3, 4) \
  X(Rept, "REPT", 2, 2) \
  X(Exact, "EXACT", 2, 2) \
  X(Char, "CHAR", 1, 1) \
  X(Code, "CODE", 1, 1) \
  X(N, "N", 1, 1) \
  X(T, "T", 1, 1) \
  X(Date, "DATE", 3, 3) \
  X(Time, "TIME", 3, 3) \
  X(Today, "TODAY", 0, 0) \
  X(Now, "NOW", 0, 0) \
  X(Year, "YEAR", 1, 1) \
  X(Month, "MONTH", 1, 1) \
  X(Day, "DAY", 1, 1) \
  X(Hour, "HOUR", 1, 1) \
  X(Minute, "MINUTE", 1, 1) \
  X(Second, "SECOND", 1, 1) \
  X(Weekday, "WEEKDAY", 1, 2) \
  X(SumIf, "SUMIF", 2, 3) \
  X(CountIf, "COUNTIF", 2, 2) \
  X(AverageIf, "AVERAGEIF", 2, 3) \
  X(SumIfs, "SUMIFS", 3, -1) \
  X(CountIfs, "COUNTIFS", 2, -1) \
  X(SumProduct, "SUMPRODUCT", 1, -1) \
  X(VLookup, "VLOOKUP", 3, 4) \
  X(HLookup, "HLOOKUP", 3, 4) \
  X(Index, "INDEX", 2, 3) \
  X(Match, "MATCH", 2, 3) \
  X(Choose, "CHOOSE", 2, -1) \
  X(Row, "ROW", 0, 1) \
  X(Column, "COLUMN", 0, 1) \
  X(Rows, "ROWS", 1, 1) \
  X(Columns, "COLUMNS", 1, 1) \
  X(Subtotal, "SUBTOTAL", 2, -1) \
  X(Pi, "PI", 0, 0) \
  X(Sign, "SIGN", 1, 1) \
  X(Trunc, "TRUNC", 1, 2) \
  X(Floor, "FLOOR", 2, 2) \
  X(Ceiling, "CEILING", 2, 2) \
  X(Exp, "EXP", 1, 1) \
  X(Ln, "LN", 1, 1) \
  X(Log10, "LOG10", 1, 1) \
  X(Log, "LOG", 1, 2) \
  X(Hyperlink, "HYPERLINK", 1, 2) \
  X(Fixed, "FIXED", 1, 3) \
  X(AverageIfs, "AVERAGEIFS", 3, -1) \
  X(Large, "LARGE", 2, 2) \
  X(Small, "SMALL", 2, 2) \
  X(Rank, "RANK", 2, 3) \
  X(Median, "MEDIAN", 1, -1) \
  X(StDev, "STDEV", 1, -1) \
  X(StDevP, "STDEVP", 1, -1) \
  X(Var, "VAR", 1, -1) \
  X(VarP, "VARP", 1, -1) \
  X(EDate, "EDATE", 2, 2) \
  X(EOMonth, "EOMONTH", 2, 2) \
  X(NetworkDays, "NETWORKDAYS", 2, 3) \
  X(WeekNum, "WEEKNUM", 1, 2) \
  X(DateDif, "DATEDIF", 3, 3) \
  X(DateValue, "DATEVALUE", 1, 1) \
  X(TimeValue, "TIMEVALUE", 1, 1) \
  X(Indirect, "INDIRECT", 1, 2) \
  X(Offset, "OFFSET", 3, 5)

// Functions newer than the file format's own list: a file spells them with the "_xlfn."
// prefix (_xlfn.CONCAT), which the formula text shown to users leaves out.
#define TABULON_FORMULA_FUTURE_FUNCTIONS(X) \
  X(Concat, "CONCAT", 1, -1) \
  X(TextJoin, "TEXTJOIN", 3, -1) \
  X(Ifs, "IFS", 2, -1) \
  X(Switch, "SWITCH", 3, -1) \
  X(IfNA, "IFNA", 2, 2) \
  X(MaxIfs, "MAXIFS", 3, -1) \
  X(MinIfs, "MINIFS", 3, -1) \
  X(RankEq, "RANK.EQ", 2, 3) \
  X(StDevS, "STDEV.S", 1, -1) \
  X(StDevPDot, "STDEV.P", 1, -1) \
  X(VarS, "VAR.S", 1, -1) \
  X(VarPDot, "VAR.P", 1, -1) \
  X(IsoWeekNum, "ISOWEEKNUM", 1, 1) \
  X(Days, "DAYS", 2, 2) \
  X(XLookup, "XLOOKUP", 3, 6)
// clang-format on

enum class Fn : int {
// Keeps the first field of each entry and drops the name and the counts, so X(Sum, "SUM", 1, -1)
// becomes the enumerator Sum. The id must therefore be a valid C++ identifier, unique across both
// lists, while the spelling users type lives only in the string: "RANK.EQ" has the id RankEq, and
// "VAR.P" is VarPDot because VarP already belongs to "VARP". The enum is scoped, so ids such as
// Int, True or Index are reached only through Fn:: and do not clash with other names in the
// namespace.
#define TABULON_FN_ID(id, name, lo, hi) id,
  // No entry has an explicit value, so ids count up from 0 in list order: Sum is 0, Count 1,
  // CountA 2. The newer functions continue where the first list stops, which makes Concat equal to
  // Offset + 1. An entry put in the middle renumbers all that follow, and one appended to the
  // first list still shifts every newer function, so an id should not be kept as a plain number
  // outside the program. A function id is also the index into the function table, so a table built
  // from these lists has to expand them in this same order. The -1 for an unknown function has no
  // enumerator here; test for it before treating an id as an Fn.
  TABULON_FORMULA_FUNCTIONS(TABULON_FN_ID) TABULON_FORMULA_FUTURE_FUNCTIONS(TABULON_FN_ID)
#undef TABULON_FN_ID
};

/// The prefix of the newer functions' names in files.
inline constexpr char kFutureFunctionPrefix[] = "_xlfn.";

} // namespace tabulon::spreadsheet::formula::detail
