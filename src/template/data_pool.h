// The data pool: the grammar of the DATAPOOL text, its repeat blocks over a dataset,
// field tags in query text and the queries run through OnNeedSQL. Includes nothing from
// report/ or spreadsheet/.
//
// The pool grammar (keywords in any letter case, line breaks without meaning):
//   <DS:NAME> query </DS>      the query's result becomes dataset NAME
//   <EXEC> statement </EXEC>   a statement; no result is used
//   <RUNMACRO:Name>            a macro of the workbook, when RunMacro is set
//   <REPFOR:NAME> body </REP>  the body once per record of NAME
//   Prefix NAME.FIELD Postfix, Prefix NAME.FIELD:quoted(q) Postfix   field values
//   Prefix NAME.FIELD:format(CODE) Postfix, ...:format(CODE):quoted(q) Postfix   formatted
//
// The steps fill a TPoolText: each searches the template's own text only, never a value
// an earlier step put in, so a value cannot bring a tag, a block or a keyword of its own.
#pragma once

#include <string>
#include <string_view>

#include "tabulon/data/dataset.h"
#include "tabulon/data/report_settings.h"
#include "tabulon/data/string_list.h"
#include "tabulon/util/sql_statement.h"
#include "template/pool_text.h"

namespace tabulon::tmpl {

struct TSheetContext;
struct TRunState;

/// A block's text in the two forms a host can take: with quoted values as literals, and
/// with the values that stand where an SQL literal may stand as parameters.
struct TPoolStatement {
  std::string Text;
  SqlStatement Bound;
};

/// Takes the first block or macro call off the front of APool: true with its dataset name
/// (upper case, untrimmed; empty for a statement) and its text (trimmed); false when no
/// complete block is left. A macro call runs here, when RunMacro is set.
bool ExtractOneDataSet(TSheetContext& cx, TPoolText& APool, std::string& ADSName, TPoolText& ASQL);
/// The same on plain text (all of it template text).
bool ExtractOneDataSet(TSheetContext& cx, std::string& APool, std::string& ADSName,
                       std::string& ASQL);
/// Builds a block's statement in one pass over its pieces. A quoted value becomes a
/// parameter where an SQL literal may stand (in code, quoted with ', in a statement
/// that reads or changes rows); anywhere else it stays its quoted literal.
TPoolStatement BuildStatement(const TPoolText& ASQL);
/// Runs the blocks of run.Pool in order through OnNeedSQLParams or OnNeedSQL; each
/// result fills its repeat blocks and field tags in the rest of the pool, its field
/// tags on the sheet and, with rs30_FillTables, its tables.
void ProcessPoolQueries(TSheetContext& cx, TRunState& run);
/// Replaces the custom tags of the list in the pool by their values.
void ParseCustomTagsInPool(TPoolText& APool, const TKdMarks& AMarks, const StringList& AValues);
/// Replaces the formatted custom tags of the list in the pool by their values shown under
/// their codes, quoted where the tag asks.
void FormatCustomTagsInPool(TSheetContext& cx, TPoolText& APool, const StringList& AValues);
/// Expands the first repeat block of the dataset in APool over its records. None or a
/// closed dataset leaves APool as it is.
void ParseDsRepsInPool(TSheetContext& cx, Dataset* ADataset, const std::string& ADSName,
                       TPoolText& APool);
void ParseDsRepsInPool(TSheetContext& cx, Dataset* ADataset, const std::string& ADSName,
                       std::string& APool);
/// Fills the dataset's field tags and quoted field tags in APool from its current record.
void ParseDSInPool(TSheetContext& cx, TPoolText& APool, Dataset* ADataset,
                   std::string_view ATagStart, std::string_view ATagEnd);
void ParseDSInPool(TSheetContext& cx, std::string& APool, Dataset* ADataset,
                   std::string_view ATagStart, std::string_view ATagEnd);
/// Replaces every quoted tag AQuoteStart q AQuoteEnd in APool by AValue quoted with q.
void ParseQuotesInPool(std::string& APool, const std::string& AQuoteStart,
                       const std::string& AQuoteEnd, const std::string& AValue);

} // namespace tabulon::tmpl
