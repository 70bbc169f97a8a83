// PostgreSQL connections and queries over libpq. Results come as text and are read into
// each column's kind here, with the session's output styles fixed at connect time so the
// texts have one shape whatever the server's configuration.
#include "tabulon/data/pg_database.h"

#include <libpq-fe.h>

#include <poll.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include "data/fetched_rows.h"
#include "data/field_value.h"
#include "data/sql_kinds.h"
#include "tabulon/data/text_format.h"
#include "tabulon/util/error.h"
#include "tabulon/util/strings.h"

namespace tabulon {
namespace {

using data_detail::ColumnDef;
using data_detail::FetchedRows;

// Sends SQL text over a libpq connection, gathers the answers as owned results and reads them into
// typed rows for a dataset. Impl does the sending and waiting, and server failures become
// DataError. A ReadOnly connection lives in one transaction from connect to close: its texts are
// split, checked for refused statements and run in a pipeline between a savepoint and its release.
// Other connections send the text whole. PgQuery works through its PgDatabase's Impl and copies
// the values out before the results are freed.
struct ResultHolder {
  PGresult* R = nullptr;
  explicit ResultHolder(PGresult* r) : R(r) {}
  ~ResultHolder() { PQclear(R); }
  ResultHolder(const ResultHolder&) = delete;
  ResultHolder& operator=(const ResultHolder&) = delete;
  // The source is emptied so that each result is cleared once; PQclear ignores null. Holders are
  // moved when a vector of them grows and when Pipeline sorts the answers.
  ResultHolder(ResultHolder&& other) noexcept : R(other.R) { other.R = nullptr; }
};

std::string TrimMessage(const char* message) {
  std::string s = message != nullptr ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
    s.pop_back();
  }
  // The prefix is eight characters with its two blanks: "ERROR:  syntax error" followed by a
  // newline becomes "syntax error". A null message gives an empty string.
  if (s.rfind("ERROR:  ", 0) == 0) {
    s.erase(0, 8);
  }
  return s;
}

// --- Statements of a text, for governed connections ---

bool IdentChar(char c) {
  // Bytes from 0x80 up count because PostgreSQL allows non-ASCII letters in names; the cast keeps
  // isalnum's argument in range.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Splits at semicolons outside literals, quoted names, comments and dollar quotes.
// Each piece then goes to the server as a statement of its own through the extended
// protocol, which refuses a piece that still holds two statements: a text this splitter
// misreads fails, it never runs more than was checked.
std::vector<std::string_view> SplitStatements(std::string_view sql) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0, i = 0;
  const std::size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      // Stops on the newline itself, which the next round passes as ordinary text.
      while (i < n && sql[i] != '\n') {
        ++i;
      }
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      int depth = 1;
      i += 2;
      while (i < n && depth > 0) {
        if (sql[i] == '/' && i + 1 < n && sql[i + 1] == '*') {
          ++depth;
          i += 2;
        } else if (sql[i] == '*' && i + 1 < n && sql[i + 1] == '/') {
          --depth;
          i += 2;
        } else {
          ++i;
        }
      }
    } else if (c == '\'' || c == '"') {
      // Backslash escapes apply only in E'...' literals, where \' does not end the text. The
      // character before the E is tested so that the last letter of a longer word is not taken for
      // the prefix.
      const bool escapes = c == '\'' && i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') &&
                           (i < 2 || !IdentChar(sql[i - 2]));
      ++i;
      while (i < n) {
        if (escapes && sql[i] == '\\') {
          i += 2;
        } else if (sql[i] == c) {
          // A doubled quote stands for one quote inside the literal, so both are passed and the
          // scan goes on.
          if (i + 1 < n && sql[i + 1] == c) {
            i += 2;
          } else {
            break;
          }
        } else {
          ++i;
        }
      }
      // Steps over the closing quote. After an unterminated literal i may lie beyond n, which
      // simply ends the loop.
      ++i;
    } else if (c == '$' && (i == 0 || !IdentChar(sql[i - 1]))) {
      std::size_t j = i + 1;
      // A tag cannot start with a digit, so the parameter $1 is not read as the start of a dollar
      // quote. A "$" inside a word is ruled out by the condition above.
      while (j < n && IdentChar(sql[j]) &&
             !(j == i + 1 && std::isdigit(static_cast<unsigned char>(sql[j])))) {
        ++j;
      }
      if (j < n && sql[j] == '$') {
        // The tag includes both dollar signs. For "$fn$ a; b $fn$" it is "$fn$", found again at
        // 10, so i becomes 14 and the semicolon inside is passed over. With no closing tag, the
        // rest of the text belongs to the quote.
        const std::string_view tag = sql.substr(i, j - i + 1);
        const std::size_t close = sql.find(tag, j + 1);
        i = close == std::string_view::npos ? n : close + tag.size();
      } else {
        ++i;
      }
    } else if (c == ';') {
      pieces.push_back(sql.substr(start, i - start));
      start = ++i;
    } else {
      ++i;
    }
  }
  // The last piece is added even when empty: "a;" gives "a" and "". Run filters blank pieces out
  // later.
  pieces.push_back(sql.substr(start));
  return pieces;
}

// The first words of a statement, upper-cased, comments and blanks skipped.
std::vector<std::string> LeadingWords(std::string_view s, std::size_t count) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < s.size() && words.size() < count) {
    if (std::isspace(static_cast<unsigned char>(s[i]))) {
      ++i;
    } else if (s.compare(i, 2, "--") == 0) {
      while (i < s.size() && s[i] != '\n') {
        ++i;
      }
    } else if (s.compare(i, 2, "/*") == 0) {
      const std::size_t close = s.find("*/", i + 2);
      i = close == std::string_view::npos ? s.size() : close + 2;
    } else if (IdentChar(s[i])) {
      const std::size_t begin = i;
      while (i < s.size() && IdentChar(s[i])) {
        ++i;
      }
      words.push_back(UpperCase(s.substr(begin, i - begin)));
    } else if (s[i] == '"') {
      // A quoted name counts as its word: SET "role" is SET ROLE.
      std::string word;
      for (++i; i < s.size(); ++i) {
        if (s[i] == '"') {
          if (i + 1 < s.size() && s[i + 1] == '"') {
            word += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        word += s[i];
      }
      words.push_back(UpperCase(word));
    } else {
      break;
    }
  }
  return words;
}

bool IsBlankStatement(std::string_view s) {
  // A piece holding only a comment does not count as blank. It is sent, and the server's
  // PGRES_EMPTY_QUERY answer is accepted by Pipeline.
  return LeadingWords(s, 1).empty() && s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Statements that would end, leave or reconfigure the governed transaction, or change
// whose rights the session has.
std::string RefusedStatement(std::string_view statement) {
  std::vector<std::string> w = LeadingWords(statement, 4);
  if (w.empty()) {
    return "";
  }
  static const char* const kRefused[] = {"BEGIN",   "START",     "COMMIT",     "END",  "ROLLBACK",
                                         "ABORT",   "SAVEPOINT", "RELEASE",    "COPY", "RESET",
                                         "DISCARD", "LISTEN",    "CHECKPOINT", "DO"};
  for (const char* word : kRefused) {
    if (w[0] == word) {
      return w[0];
    }
  }
  if (w[0] == "PREPARE" && w.size() > 1 && w[1] == "TRANSACTION") {
    return "PREPARE TRANSACTION";
  }
  if (w[0] == "SET" && w.size() > 1) {
    // SET LOCAL x and SET SESSION x name x; SET SESSION AUTHORIZATION and SET SESSION
    // CHARACTERISTICS name the session itself.
    std::size_t i = 1;
    if ((w[1] == "LOCAL" || w[1] == "SESSION") && w.size() > 2 && w[2] != "AUTHORIZATION" &&
        w[2] != "CHARACTERISTICS") {
      i = 2;
    }
    static const char* const kSettings[] = {"ROLE",
                                            "SESSION",
                                            "SESSION_AUTHORIZATION",
                                            "STATEMENT_TIMEOUT",
                                            "TRANSACTION",
                                            "TRANSACTION_READ_ONLY",
                                            "DEFAULT_TRANSACTION_READ_ONLY"};
    for (const char* setting : kSettings) {
      if (w[i] == setting) {
        return "SET " + (i == 2 ? w[1] + " " : std::string()) + w[i];
      }
    }
  }
  return "";
}

// Functions that reach past the transaction or the database (files on the server, large
// objects, other connections), change settings from inside a query, or move a sequence,
// which no rollback takes back: the first one
// the statement calls, as written, or empty. Literals are searched too, so a text that
// merely mentions one is refused as well; values bound as parameters are not searched.
std::string RefusedFunction(std::string_view statement) {
  const std::string lower = AsciiLowerCase(statement);
  static const char* const kPrefixes[] = {"set_config", "lo_",     "dblink", "pg_read_",
                                          "pg_write_",  "nextval", "setval"};
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (!IdentChar(lower[i]) || (i > 0 && IdentChar(lower[i - 1]))) {
      continue;
    }
    std::size_t end = i;
    while (end < lower.size() && IdentChar(lower[end])) {
      ++end;
    }
    const std::string_view word(lower.data() + i, end - i);
    bool listed = false;
    for (const char* prefix : kPrefixes) {
      listed = listed || word.rfind(prefix, 0) == 0;
    }
    // Called: a parenthesis follows, after a closing quote of a quoted name and blanks.
    std::size_t next = end;
    if (next < lower.size() && lower[next] == '"') {
      ++next;
    }
    while (next < lower.size() && std::isspace(static_cast<unsigned char>(lower[next]))) {
      ++next;
    }
    if (listed && next < lower.size() && lower[next] == '(') {
      return std::string(statement.substr(i, end - i));
    }
    i = end;
  }
  return "";
}

// One statement of a text as it goes to the server, with its own parameters.
struct PgStatement {
  std::string Text;
  std::vector<const SqlParameter*> Params;
};

// The statements of a text, each with the parameters it names renumbered from $1.
std::vector<PgStatement> Statements(const SqlStatement& sql) {
  std::string full = sql.Pieces.front();
  std::vector<std::size_t> at; // where each parameter's marker stands in `full`
  for (std::size_t p = 0; p < sql.Params.size(); ++p) {
    at.push_back(full.size());
    full += "$" + std::to_string(p + 1) + sql.Pieces[p + 1];
  }
  std::vector<PgStatement> statements;
  for (std::string_view piece : SplitStatements(full)) {
    if (IsBlankStatement(piece)) {
      continue;
    }
    const std::size_t begin = static_cast<std::size_t>(piece.data() - full.data());
    const std::size_t end = begin + piece.size();
    PgStatement statement;
    std::size_t done = begin;
    for (std::size_t p = 0; p < at.size(); ++p) {
      if (at[p] < begin || at[p] >= end) {
        continue;
      }
      statement.Text += full.substr(done, at[p] - done);
      statement.Params.push_back(&sql.Params[p]);
      statement.Text += "$" + std::to_string(statement.Params.size());
      done = at[p] + 1 + std::to_string(p + 1).size();
    }
    statement.Text += full.substr(done, end - done);
    statements.push_back(std::move(statement));
  }
  return statements;
}

// --- Values ---

TFieldType KindOfOid(Oid oid) {
  // The cases are the OIDs of built-in PostgreSQL types. A type without a case is delivered as the
  // text the server sent.
  switch (oid) {
  case 16: return ftBoolean;
  case 17: return ftBlob;
  case 20: return ftLargeint;
  case 21: return ftSmallint;
  case 23:
  case 26: return ftInteger;
  case 700:
  case 701: return ftFloat;
  case 790: return ftCurrency;
  case 1700: return ftBCD;
  case 1082: return ftDate;
  case 1083: return ftTime;
  case 1114:
  case 1184: return ftDateTime;
  default: return ftString;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Expects text in the styles the PgDatabase constructor sets for the session. Where a number or
// date does not parse, the original text is returned instead, so a column may hold strings beside
// typed values.
Variant ReadValue(TFieldType kind, const char* text, int length) {
  const std::string_view s(text, static_cast<std::size_t>(length));
  switch (kind) {
  case ftBoolean: return Variant(s == "t");
  case ftSmallint:
  case ftInteger:
  case ftLargeint: {
    std::int64_t v = 0;
    // The whole text must be consumed; a number followed by anything else is kept as text.
    if (std::from_chars(s.data(), s.data() + s.size(), v).ptr == s.data() + s.size()) {
      return Variant(v);
    }
    return Variant(std::string(s));
  }
  case ftFloat:
  case ftBCD: {
    double v = 0;
    if (std::from_chars(s.data(), s.data() + s.size(), v).ptr == s.data() + s.size()) {
      return Variant(v);
    }
    return Variant(std::string(s));
  }
  case ftCurrency: {
    // lc_monetary is C for the session: "$1,234.50", "-$3.00".
    std::string digits;
    // Currency signs and group commas fall away: "$1,234.50" leaves "1234.50" and "-$3.00" leaves
    // "-3.00". Parentheses are not copied either, so they are looked for in the original text
    // below and negate the value.
    for (char c : s) {
      if (std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-') {
        digits += c;
      }
    }
    double v = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), v);
    return Variant(s.find('(') != std::string_view::npos ? -v : v);
  }
  case ftDate:
  case ftTime:
  case ftDateTime: {
    std::string_view t = s;
    // Date and time to the second take 19 characters, so searching from there cannot hit the
    // hyphens of the date. In "2024-05-01 12:30:00.25+02" the sign is found at 22 and the fraction
    // is kept.
    if (kind == ftDateTime && t.size() > 19) {
      // timestamptz: the session's local time followed by its offset, which goes.
      const std::size_t zone = t.find_first_of("+-", 19);
      if (zone != std::string_view::npos) {
        t = t.substr(0, zone);
      }
    }
    TDateTime dt;
    if (TryParseIsoDateTime(t, dt)) {
      return Variant(dt);
    }
    return Variant(std::string(s)); // infinity, BC dates
  }
  case ftBlob: {
    Variant::Bytes bytes;
    // The hex form starts with \x and uses two digits a byte: "4a" gives 4 * 16 + 10 = 74. Text
    // without that prefix is taken byte for byte.
    if (s.size() >= 2 && s[0] == '\\' && s[1] == 'x') {
      bytes.reserve((s.size() - 2) / 2);
      for (std::size_t i = 2; i + 1 < s.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(HexDigit(s[i]) << 4 | HexDigit(s[i + 1])));
      }
    } else {
      bytes.assign(s.begin(), s.end());
    }
    return Variant(std::move(bytes));
  }
  default: return Variant(std::string(s));
  }
}

// The columns of a result.
std::vector<ColumnDef> ReadColumns(const PGresult* r) {
  std::vector<ColumnDef> columns;
  for (int c = 0; c < PQnfields(r); ++c) {
    ColumnDef def;
    def.Name = PQfname(r, c);
    def.Kind = KindOfOid(PQftype(r, c));
    const int mod = PQfmod(r, c);
    if (def.Kind == ftString && mod > 4 && (PQftype(r, c) == 1042 || PQftype(r, c) == 1043)) {
      def.Size = mod - 4;
    }
    columns.push_back(std::move(def));
  }
  return columns;
}

// The rows of the last statement that returns columns, read as they arrive and held to
// the limits.
class ResultReader {
public:
  ResultReader(std::int64_t maxRows, std::int64_t maxBytes)
      : FMaxRows(maxRows), FMaxBytes(maxBytes) {}

  void Row(int statement, const PGresult* r) {
    Start(statement, r);
    const int columns = PQnfields(r);
    for (int row = 0; row < PQntuples(r); ++row) {
      if (FMaxRows > 0 && FRows.RowCount() >= FMaxRows) {
        throw DataError("The result has more than " + std::to_string(FMaxRows) +
                        " rows, the limit of MaxRows (--max-rows)");
      }
      for (int c = 0; c < columns; ++c) {
        FBytes += static_cast<std::int64_t>(sizeof(Variant)) + PQgetlength(r, row, c);
        if (PQgetisnull(r, row, c)) {
          FRows.Values.push_back(Variant::MakeNull());
        } else {
          FRows.Values.push_back(ReadValue(FRows.Columns[static_cast<std::size_t>(c)].Kind,
                                           PQgetvalue(r, row, c), PQgetlength(r, row, c)));
        }
      }
      if (FMaxBytes > 0 && FBytes > FMaxBytes) {
        throw DataError("The result is larger than " + std::to_string(FMaxBytes) +
                        " bytes, the limit of MaxResultBytes (--max-result-size)");
      }
    }
  }
  void End(int statement, const PGresult* r) {
    if (PQresultStatus(r) == PGRES_TUPLES_OK) {
      Start(statement, r);
      Row(statement, r); // a whole result, when single-row mode did not apply
    }
  }
  bool HaveResult() const { return FStatement >= 0; }
  FetchedRows Take() {
    data_detail::MakeColumnNamesUnique(FRows.Columns);
    return std::move(FRows);
  }

private:
  void Start(int statement, const PGresult* r) {
    if (statement != FStatement) {
      FStatement = statement;
      FRows = FetchedRows();
      FRows.Columns = ReadColumns(r);
      FBytes = 0;
    }
  }
  std::int64_t FMaxRows, FMaxBytes;
  std::int64_t FBytes = 0;
  int FStatement = -1;
  FetchedRows FRows;
};

int ChangedRows(const PGresult* r) {
  const char* n = PQcmdTuples(const_cast<PGresult*>(r));
  // libpq gives an empty string for commands that have no row count, such as CREATE TABLE; these
  // count as 0.
  return n != nullptr && *n ? std::atoi(n) : 0;
}

} // namespace

struct PgDatabase::Impl {
  PGconn* Conn = nullptr;
  bool ReadOnly = false;
  bool InTransaction = false;
  std::chrono::milliseconds Timeout{0};
  std::int64_t MaxRows = 0;
  std::int64_t MaxResultBytes = 0;
  bool TimedOut = false;

  ~Impl() {
    if (Conn != nullptr) {
      if (InTransaction) {
        PQclear(PQexec(Conn, "ROLLBACK"));
      }
      PQfinish(Conn);
    }
  }

  [[noreturn]] void RaiseServer(const PGresult* r) const {
    // Tested first because a cancelled statement also brings a server error, which would say less
    // than the limit itself.
    if (TimedOut) {
      throw DataError("Query stopped: it ran longer than the timeout of " +
                      std::to_string(Timeout.count()) + " ms");
    }
    const char* message = r != nullptr ? PQresultErrorMessage(r) : PQerrorMessage(Conn);
    throw DataError(TrimMessage(message != nullptr && *message ? message : PQerrorMessage(Conn)));
  }

  // Runs one command the program itself issues.
  void Command(const char* sql) {
    // The text may hold several commands. PQexec returns the last result, and the server stops at
    // the first error, so one status check covers them all.
    ResultHolder r(PQexec(Conn, sql));
    if (PQresultStatus(r.R) != PGRES_COMMAND_OK) {
      RaiseServer(r.R);
    }
  }

  void Cancel() {
    if (PGcancel* cancel = PQgetCancel(Conn)) {
      char error[256];
      PQcancel(cancel, error, sizeof error);
      PQfreeCancel(cancel);
    }
  }

  // The next result, waiting no longer than the deadline. The server's
  // statement_timeout normally ends a long statement; the client's own deadline, a
  // second later, also holds when the server does not answer. Null at the end of a
  // command's results, or when the connection failed.
  PGresult* Next(std::chrono::steady_clock::time_point deadline) {
    while (Timeout.count() > 0 && PQisBusy(Conn)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        if (!TimedOut) {
          TimedOut = true;
          Cancel();
        }
        break;
      }
      pollfd p{PQsocket(Conn), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
      if (!PQconsumeInput(Conn)) {
        break;
      }
    }
    return PQgetResult(Conn);
  }

  // Reads what is left of a pipeline after a failure, up to its sync, so that the
  // connection can go on; a copy the server started is ended without its data.
  void Drain(std::chrono::steady_clock::time_point deadline) {
    for (int nulls = 0; nulls < 1000 && PQstatus(Conn) == CONNECTION_OK;) {
      PGresult* r = Next(deadline);
      if (r == nullptr) {
        ++nulls;
        if (std::chrono::steady_clock::now() > deadline + std::chrono::seconds(5)) {
          return;
        }
        continue;
      }
      ResultHolder holder(r);
      const ExecStatusType st = PQresultStatus(r);
      if (st == PGRES_PIPELINE_SYNC) {
        return;
      }
      if (st == PGRES_COPY_IN) {
        PQputCopyEnd(Conn, "COPY is not allowed here");
      } else if (st == PGRES_COPY_OUT) {
        char* buffer = nullptr;
        while (PQgetCopyData(Conn, &buffer, 0) >= 0) {
          PQfreemem(buffer);
        }
      }
    }
  }

  // Runs the statements in one pipeline, one round trip, and hands each row to
  // onRow(statement, result) as it arrives (single-row mode, so no result is held whole
  // by libpq), and each statement's end to onEnd(statement, result). Governed
  // connections put the statements under a savepoint; a query block (readOnlyBlock) also
  // runs read-only and is rolled back to its savepoint afterwards, so that nothing it
  // did, sequences included, is left. A failure rolls the block back.
  template <class OnRow, class OnEnd>
  void Pipeline(const std::vector<PgStatement>& statements, bool readOnlyBlock, OnRow onRow,
                OnEnd onEnd) {
    TimedOut = false;
    if (!PQenterPipelineMode(Conn)) {
      RaiseServer(nullptr);
    }
    struct Leave {
      PGconn* C;
      ~Leave() { PQexitPipelineMode(C); }
    } leave{Conn};
    std::vector<std::string> commands;
    std::vector<int> statementOf; // -1 for the program's own commands
    auto own = [&](const char* sql) {
      commands.emplace_back(sql);
      statementOf.push_back(-1);
    };
    if (ReadOnly) {
      own("SAVEPOINT tabulon_block");
      if (readOnlyBlock) {
        own("SET LOCAL transaction_read_only = on");
      }
    }
    for (std::size_t i = 0; i < statements.size(); ++i) {
      commands.push_back(statements[i].Text);
      statementOf.push_back(static_cast<int>(i));
    }
    if (ReadOnly) {
      if (readOnlyBlock) {
        own("ROLLBACK TO SAVEPOINT tabulon_block");
      }
      own("RELEASE SAVEPOINT tabulon_block");
    }
    for (std::size_t c = 0; c < commands.size(); ++c) {
      std::vector<const char*> values;
      if (statementOf[c] >= 0) {
        for (const SqlParameter* p : statements[static_cast<std::size_t>(statementOf[c])].Params) {
          values.push_back(p->Type == SqlParameter::Kind::Null ? nullptr : p->Value.c_str());
        }
      }
      // Parameters go untyped, as a quoted literal goes: the server types each from
      // where it stands (id = $1 compares numbers, name = $1 texts).
      if (!PQsendQueryParams(Conn, commands[c].c_str(), static_cast<int>(values.size()), nullptr,
                             values.data(), nullptr, nullptr, 0)) {
        RaiseServer(nullptr);
      }
    }
    if (!PQpipelineSync(Conn)) {
      RaiseServer(nullptr);
    }
    const auto deadline = std::chrono::steady_clock::now() + Timeout + std::chrono::seconds(1);
    std::optional<ResultHolder> failure;
    std::string refusal;
    try {
      // One group of results per command sent, then the sync.
      for (std::size_t c = 0; c <= commands.size() && !failure; ++c) {
        const bool mine = c < commands.size() && statementOf[c] >= 0;
        if (mine) {
          PQsetSingleRowMode(Conn);
        }
        for (PGresult* r = Next(deadline); r != nullptr; r = Next(deadline)) {
          ResultHolder holder(r);
          const ExecStatusType st = PQresultStatus(r);
          if (st == PGRES_PIPELINE_SYNC || st == PGRES_PIPELINE_ABORTED) {
            continue;
          }
          if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) {
            throw DataError("COPY is not allowed here");
          }
          if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY &&
              st != PGRES_SINGLE_TUPLE) {
            failure.emplace(std::move(holder));
            break;
          }
          if (!mine) {
            continue;
          }
          if (st == PGRES_SINGLE_TUPLE) {
            onRow(statementOf[c], r);
          } else {
            onEnd(statementOf[c], r);
          }
        }
        if (PQstatus(Conn) != CONNECTION_OK) {
          break;
        }
      }
    } catch (const DataError& e) {
      refusal = e.what();
    }
    if (failure || TimedOut || !refusal.empty()) {
      if (!refusal.empty() || failure) {
        Cancel();
      }
      Drain(deadline);
      PQexitPipelineMode(Conn);
      if (ReadOnly) {
        PQclear(PQexec(Conn, "ROLLBACK TO SAVEPOINT tabulon_block"));
      }
      if (!refusal.empty() && !TimedOut) {
        throw DataError(refusal);
      }
      RaiseServer(failure ? failure->R : nullptr);
    }
  }

  // Runs a text: checks each statement, then runs them in one pipeline.
  template <class OnRow, class OnEnd>
  void Run(const SqlStatement& sql, bool queryBlock, OnRow onRow, OnEnd onEnd) {
    const std::vector<PgStatement> statements = Statements(sql);
    for (const PgStatement& statement : statements) {
      std::string refused = RefusedStatement(statement.Text);
      if (refused == "COPY") {
        // COPY streams without end through the client; no mode lets it run.
        throw DataError("COPY is not allowed here: a result comes from a query");
      }
      if (!ReadOnly) {
        continue;
      }
      if (refused.empty()) {
        const std::string function = RefusedFunction(statement.Text);
        if (!function.empty()) {
          throw DataError(function +
                          "() is not allowed here: template queries reach nothing beyond "
                          "their transaction");
        }
      }
      if (!refused.empty()) {
        throw DataError(refused + " is not allowed here: template queries run in one "
                                  "transaction that is rolled back at the end");
      }
    }
    Pipeline(statements, ReadOnly && queryBlock, onRow, onEnd);
  }
};

PgDatabase::PgDatabase(const std::string& connection, PgOptions options)
    : FImpl(std::make_unique<Impl>()) {
  FImpl->ReadOnly = options.ReadOnly;
  FImpl->Timeout = options.QueryTimeout;
  FImpl->MaxRows = options.MaxRows;
  FImpl->MaxResultBytes = options.MaxResultBytes;
  const std::string timeout = std::to_string(options.ConnectTimeout.count());
  // connect_timeout comes first, so one given in the connection string wins.
  const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {timeout.c_str(), "tabulon", connection.c_str(), nullptr};
  FImpl->Conn = PQconnectdbParams(keys, values, 1);
  const std::string where = RedactedConnectionString(connection);
  if (FImpl->Conn == nullptr) {
    throw DataError("Cannot connect to PostgreSQL (" + where + "): out of memory");
  }
  if (PQstatus(FImpl->Conn) != CONNECTION_OK) {
    throw DataError("Cannot connect to PostgreSQL (" + where +
                    "): " + TrimMessage(PQerrorMessage(FImpl->Conn)));
  }
  // A superuser's rights reach past every transaction (files and programs on the server,
  // other connections), which no read-only setting holds back.
  const char* super = PQparameterStatus(FImpl->Conn, "is_superuser");
  if (options.ReadOnly && super != nullptr && std::strcmp(super, "on") == 0) {
    throw DataError("Cannot connect to PostgreSQL (" + where +
                    "): the role is a superuser, whose rights no read-only transaction holds "
                    "back; connect as a role with read rights only, or allow writes "
                    "(--allow-writes)");
  }
  try {
    FImpl->Command("SET DateStyle = 'ISO, YMD'; SET IntervalStyle = 'iso_8601'; "
                   "SET lc_monetary = 'C'; SET extra_float_digits = 1");
    if (options.QueryTimeout.count() > 0) {
      FImpl->Command(
          ("SET statement_timeout = " + std::to_string(options.QueryTimeout.count())).c_str());
    }
    if (options.ReadOnly) {
      FImpl->Command("BEGIN");
      FImpl->InTransaction = true;
      FImpl->Command("SET LOCAL default_transaction_read_only = on");
    }
  } catch (const DataError& e) {
    throw DataError("Cannot connect to PostgreSQL (" + where + "): " + e.what());
  }
}

// Defined here because destroying FImpl needs the complete Impl type.
PgDatabase::~PgDatabase() = default;

bool PgDatabase::ReadOnly() const {
  return FImpl->ReadOnly;
}

int PgDatabase::ExecSQL(std::string_view sql) {
  return ExecSQL(SqlStatement{{std::string(sql)}, {}});
}

int PgDatabase::ExecSQL(const SqlStatement& statement) {
  int changed = 0;
  FImpl->Run(
      statement, false, [](int, const PGresult*) {},
      [&](int, const PGresult* r) { changed += ChangedRows(r); });
  return changed;
}

std::string PgDatabase::RedactedConnectionString(const std::string& connection) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(connection.c_str(), &error);
  if (options == nullptr) {
    PQfreemem(error);
    // Unparsable: show no part of it, it may hold a password.
    return "unreadable connection string";
  }
  // Only these are shown, in this order; everything else may be a secret or noise.
  static const char* const kShown[] = {"host", "hostaddr", "port", "dbname", "user"};
  std::string shown;
  for (const char* wanted : kShown) {
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      // libpq marks password options with "*" in dispchar, and those are skipped even if listed.
      // "host=db user=app password=x" gives "host=db user=app".
      if (std::strcmp(o->keyword, wanted) == 0 && o->val != nullptr && *o->val != '\0' &&
          std::strchr(o->dispchar, '*') == nullptr) {
        shown += (shown.empty() ? "" : " ") + std::string(wanted) + "=" + o->val;
      }
    }
  }
  PQconninfoFree(options);
  return shown.empty() ? "default connection" : shown;
}

// --- Query ---

PgQuery::PgQuery(PgDatabase& database, Component* owner)
    : SqlQuery('$', owner), FDatabase(database) {}

int PgQuery::Execute() {
  return FDatabase.ExecSQL(Statement());
}

bool PgQuery::Fetch(Rows& rows) {
  PgDatabase::Impl& impl = *FDatabase.FImpl;
  ResultReader reader(impl.MaxRows, impl.MaxResultBytes);
  impl.Run(
      Statement(), true, [&](int statement, const PGresult* r) { reader.Row(statement, r); },
      [&](int statement, const PGresult* r) { reader.End(statement, r); });
  if (!reader.HaveResult())
    return false;
  static_cast<FetchedRows&>(rows) = reader.Take();
  return true;
}

} // namespace tabulon
