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
  // Ends at the first character that is neither blank, comment nor part of a word, so fewer words
  // than asked for may come back: "SELECT (1)" gives just SELECT.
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

// Statements that would end, leave or reconfigure the governed transaction.
std::string RefusedStatement(std::string_view statement) {
  // The answer is the name to show in the error message, or empty when the statement may run. The
  // words come back in upper case, so the comparisons ignore the case of the text.
  std::vector<std::string> w = LeadingWords(statement, 3);
  // LOCAL and SESSION push the setting's name to the third word, so these forms need their own
  // test. "SET LOCAL search_path" passes, while the later test refuses whatever starts with SET
  // SESSION.
  if (w.size() == 3 && w[0] == "SET" && (w[1] == "LOCAL" || w[1] == "SESSION") &&
      (w[2] == "STATEMENT_TIMEOUT" || w[2] == "ROLE")) {
    return "SET " + w[1] + " " + w[2];
  }
  if (w.empty()) {
    return "";
  }
  // SAVEPOINT and RELEASE are here because Pipeline wraps each text in a savepoint of its own, and
  // COPY because libpq does not support it in pipeline mode.
  static const char* const kRefused[] = {"BEGIN",   "START",     "COMMIT",    "END",  "ROLLBACK",
                                         "ABORT",   "SAVEPOINT", "RELEASE",   "COPY", "RESET",
                                         "DISCARD", "LISTEN",    "CHECKPOINT"};
  for (const char* word : kRefused) {
    if (w[0] == word) {
      return w[0];
    }
  }
  // A plain PREPARE stays allowed; only the second word turns it into a transaction command.
  if (w[0] == "PREPARE" && w.size() > 1 && w[1] == "TRANSACTION") {
    return "PREPARE TRANSACTION";
  }
  if (w[0] == "SET" && w.size() > 1 &&
      (w[1] == "ROLE" || w[1] == "SESSION" || w[1] == "STATEMENT_TIMEOUT" ||
       w[1] == "TRANSACTION")) {
    return "SET " + w[1];
  }
  return "";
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

FetchedRows ReadResult(const PGresult* r) {
  FetchedRows rows;
  const int columns = PQnfields(r);
  const int count = PQntuples(r);
  for (int c = 0; c < columns; ++c) {
    ColumnDef def;
    def.Name = PQfname(r, c);
    def.Kind = KindOfOid(PQftype(r, c));
    const int mod = PQfmod(r, c);
    // For these two types the length modifier is the declared length plus four, so 24 gives a Size
    // of 20. Without a declared length the modifier is -1 and Size keeps its default.
    if (def.Kind == ftString && mod > 4 && (PQftype(r, c) == 1042 || PQftype(r, c) == 1043)) {
      def.Size = mod - 4;
    }
    rows.Columns.push_back(std::move(def));
  }
  // Values lie row after row in one vector. Both counts are widened before multiplying, so the
  // product is not computed in int.
  rows.Values.reserve(static_cast<std::size_t>(columns) * static_cast<std::size_t>(count));
  for (int row = 0; row < count; ++row) {
    for (int c = 0; c < columns; ++c) {
      // Must be asked first: PQgetvalue gives an empty string for a null, which could not be told
      // from a real empty text.
      if (PQgetisnull(r, row, c)) {
        rows.Values.push_back(Variant::MakeNull());
      } else {
        rows.Values.push_back(ReadValue(rows.Columns[static_cast<std::size_t>(c)].Kind,
                                        PQgetvalue(r, row, c), PQgetlength(r, row, c)));
      }
    }
  }
  // A join can return two columns of the same name, but they must be distinct before fields are
  // defined from them.
  data_detail::MakeColumnNamesUnique(rows.Columns);
  return rows;
}

int ChangedRows(const PGresult* r) {
  const char* n = PQcmdTuples(const_cast<PGresult*>(r));
  // libpq gives an empty string for commands that have no row count, such as CREATE TABLE; these
  // count as 0.
  return n != nullptr && *n ? std::atoi(n) : 0;
}

} // namespace

// Owns the connection and the state of the call in progress. A Timeout of zero means no limit, and
// TimedOut records that the client's own deadline has passed, not the server's.
struct PgDatabase::Impl {
  PGconn* Conn = nullptr;
  bool ReadOnly = false;
  std::chrono::milliseconds Timeout{0};
  bool TimedOut = false;

  // Ends the open transaction of a ReadOnly connection before closing. PQfinish is also due for a
  // connection that failed to open, since libpq still allocated it.
  ~Impl() {
    if (Conn != nullptr) {
      if (ReadOnly) {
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

  // Runs the text and hands every result to `onResult`, in order.
  // Waits for the next result. The server's statement_timeout normally ends a long
  // statement; the client's own deadline, a second later, also holds when the text
  // changed that setting (set_config) or the server does not answer.
  std::vector<ResultHolder> Results(std::chrono::steady_clock::time_point deadline) {
    std::vector<ResultHolder> results;
    for (;;) {
      // With no timeout this loop is skipped and PQgetResult does the blocking.
      while (Timeout.count() > 0 && PQisBusy(Conn)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          TimedOut = true;
          // This only asks the server to stop; PQgetResult below still collects what the statement
          // answers, normally an error.
          if (PGcancel* cancel = PQgetCancel(Conn)) {
            char error[256];
            PQcancel(cancel, error, sizeof error);
            PQfreeCancel(cancel);
          }
          break;
        }
        // Waits at most a second at a time, then looks at the deadline again: with 2500 ms left
        // the waits are up to 1000, 1000 and 500.
        pollfd p{PQsocket(Conn), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        // A failed read means trouble with the connection, which PQgetResult then reports as an
        // error result.
        if (!PQconsumeInput(Conn)) {
          break;
        }
      }
      PGresult* r = PQgetResult(Conn);
      // Null marks the end of one command's results. In pipeline mode that is one command of
      // several, so Pipeline calls this method once for each.
      if (r == nullptr) {
        return results;
      }
      results.emplace_back(r);
    }
  }

  // Sends one text (one statement when `single`, through the extended protocol) and
  // answers its results; raises the first error among them.
  std::vector<ResultHolder> Send(const std::string& sql, bool single) {
    // Cleared for each text, or an earlier timeout would be reported for an unrelated error.
    TimedOut = false;
    const int sent =
        single ? PQsendQueryParams(Conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)
               : PQsendQuery(Conn, sql.c_str());
    if (!sent) {
      RaiseServer(nullptr);
    }
    std::vector<ResultHolder> results =
        Results(std::chrono::steady_clock::now() + Timeout + std::chrono::seconds(1));
    // Statuses are checked only after all results have been read, because libpq accepts no new
    // command while some are outstanding.
    for (auto& r : results) {
      const ExecStatusType st = PQresultStatus(r.R);
      if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY) {
        RaiseServer(r.R);
      }
    }
    if (results.empty()) {
      RaiseServer(nullptr);
    }
    return results;
  }

  // Runs the text and hands every result to `onResult`, in order.
  template <class OnResult> void Run(std::string_view sql, OnResult onResult) {
    if (!ReadOnly) {
      // Sent as one simple query, in which the server runs several statements as a single
      // transaction unless the text controls transactions itself.
      for (auto& r : Send(std::string(sql), false)) {
        onResult(r.R);
      }
      return;
    }
    const std::vector<std::string_view> pieces = SplitStatements(sql);
    // All pieces are checked before any is sent, so a refused statement at the end also keeps
    // those before it from running.
    for (std::string_view piece : pieces) {
      const std::string refused = RefusedStatement(piece);
      if (!refused.empty()) {
        throw DataError(refused + " is not allowed here: template queries run in one "
                                  "transaction that is rolled back at the end");
      }
    }
    std::vector<std::string> statements;
    for (std::string_view piece : pieces) {
      if (!IsBlankStatement(piece)) {
        statements.emplace_back(piece);
      }
    }
    // The callback sees results only when the whole block has succeeded, since Pipeline throws
    // otherwise.
    for (auto& r : Pipeline(statements)) {
      onResult(r.R);
    }
  }

  // Sends the savepoint, the statements and its release in one pipeline, so that a
  // block costs one round trip; answers the statements' results. After a failure the
  // server skips the rest of the pipeline, and the block is rolled back to its savepoint.
  std::vector<ResultHolder> Pipeline(const std::vector<std::string>& statements) {
    TimedOut = false;
    if (!PQenterPipelineMode(Conn)) {
      RaiseServer(nullptr);
    }
    // Leaves pipeline mode on exceptions too, such as a failed send.
    struct Leave {
      PGconn* C;
      ~Leave() { PQexitPipelineMode(C); }
    } leave{Conn};
    auto send = [&](const std::string& sql) {
      if (!PQsendQueryParams(Conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) {
        RaiseServer(nullptr);
      }
    };
    send("SAVEPOINT tabulon_block");
    for (const std::string& statement : statements) {
      send(statement);
    }
    send("RELEASE SAVEPOINT tabulon_block");
    // Marks the end of the pipeline and flushes it. After an error the server skips ahead to this
    // point and then accepts commands again.
    if (!PQpipelineSync(Conn)) {
      RaiseServer(nullptr);
    }
    const auto deadline = std::chrono::steady_clock::now() + Timeout + std::chrono::seconds(1);
    // One group of results per command sent, then the sync.
    std::vector<ResultHolder> answers;
    std::optional<ResultHolder> failure;
    // Counts the savepoint and its release. With two statements commands is 4, and the rounds are:
    // 0 savepoint, 1 and 2 statements, 3 release, 4 sync.
    const std::size_t commands = statements.size() + 2;
    for (std::size_t c = 0; c <= commands; ++c) {
      for (ResultHolder& r : Results(deadline)) {
        const ExecStatusType st = PQresultStatus(r.R);
        if (st == PGRES_PIPELINE_SYNC || st == PGRES_PIPELINE_ABORTED) {
          continue;
        }
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY) {
          // The first failure is kept, as it is the cause of the skipped commands that follow.
          if (!failure) {
            failure.emplace(std::move(r));
          }
        } else if (c >= 1 && c <= statements.size()) {
          answers.push_back(std::move(r));
        }
      }
      // Further rounds would bring nothing from a lost connection.
      if (PQstatus(Conn) != CONNECTION_OK) {
        break;
      }
    }
    if (failure || TimedOut) {
      // PQexec is not allowed in pipeline mode, so it is left here already; the guard's later call
      // then has no effect. After a failed statement the release was skipped, so the savepoint
      // still exists, and rolling back to it makes the aborted transaction usable for the next
      // text.
      PQexitPipelineMode(Conn);
      PQclear(PQexec(Conn, "ROLLBACK TO SAVEPOINT tabulon_block"));
      RaiseServer(failure ? failure->R : nullptr);
    }
    return answers;
  }
};

PgDatabase::PgDatabase(const std::string& connection, PgOptions options)
    : FImpl(std::make_unique<Impl>()) {
  FImpl->ReadOnly = options.ReadOnly;
  FImpl->Timeout = options.QueryTimeout;
  const std::string timeout = std::to_string(options.ConnectTimeout.count());
  // connect_timeout comes first, so one given in the connection string wins.
  const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {timeout.c_str(), "tabulon", connection.c_str(), nullptr};
  // The final 1 lets libpq expand dbname as a whole connection string or URI. The two arrays run
  // in parallel and end with null.
  FImpl->Conn = PQconnectdbParams(keys, values, 1);
  const std::string where = RedactedConnectionString(connection);
  if (FImpl->Conn == nullptr) {
    throw DataError("Cannot connect to PostgreSQL (" + where + "): out of memory");
  }
  // Throwing here still closes the connection, because the finished member FImpl is destroyed when
  // the constructor fails.
  if (PQstatus(FImpl->Conn) != CONNECTION_OK) {
    throw DataError("Cannot connect to PostgreSQL (" + where +
                    "): " + TrimMessage(PQerrorMessage(FImpl->Conn)));
  }
  try {
    // ReadValue depends on these: ISO dates for its date parser and C-style money for its digit
    // filter.
    FImpl->Command("SET DateStyle = 'ISO, YMD'; SET IntervalStyle = 'iso_8601'; "
                   "SET lc_monetary = 'C'; SET extra_float_digits = 1");
    if (options.QueryTimeout.count() > 0) {
      FImpl->Command(
          ("SET statement_timeout = " + std::to_string(options.QueryTimeout.count())).c_str());
    }
    // Comes last so that the settings above are made outside the transaction and no rollback can
    // undo them.
    if (options.ReadOnly) {
      FImpl->Command("BEGIN");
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
  int changed = 0;
  // The counts of all statements are added up. libpq also gives a count for SELECT, so the rows it
  // returned are included.
  FImpl->Run(sql, [&](const PGresult* r) { changed += ChangedRows(r); });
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

struct PgQuery::Rows : FetchedRows {};

// The database is held by reference and must outlive the query's use of it.
PgQuery::PgQuery(PgDatabase& database, Component* owner)
    : Dataset(owner), FDatabase(database), FRows(std::make_unique<Rows>()) {}

PgQuery::~PgQuery() {
  // Done while this class's overrides can still be reached by virtual calls.
  Close();
}

void PgQuery::SetSQL(std::string sql) {
  CheckInactive();
  FSQL = std::move(sql);
}

int PgQuery::ExecSQL() {
  try {
    return FDatabase.ExecSQL(FSQL);
  } catch (const DataError& e) {
    throw DataError(ErrorPrefix() + e.what());
  }
}

void PgQuery::DoOpen() {
  FetchedRows rows;
  bool haveResult = false;
  try {
    FDatabase.FImpl->Run(FSQL, [&](const PGresult* r) {
      // Commands without rows are passed over, and a later result set replaces an earlier one: a
      // text that creates a table, fills it and selects from it opens on the SELECT.
      if (PQresultStatus(r) == PGRES_TUPLES_OK) {
        rows = ReadResult(r);
        haveResult = true;
      }
    });
  } catch (const DataError& e) {
    throw DataError(ErrorPrefix() + e.what());
  }
  if (!haveResult) {
    throw DataError(ErrorPrefix() + "The query returned no result set");
  }
  // Reached only after the query has succeeded, so a failed opening leaves the previous fields as
  // they were.
  ClearFields();
  for (const auto& def : rows.Columns) {
    DefineField(def.Name, def.Kind, def.Size);
  }
  // Moved last, since the loop above still reads the columns. The cast selects the base class's
  // assignment, as Rows itself cannot be assigned from a FetchedRows.
  static_cast<FetchedRows&>(*FRows) = std::move(rows);
}

void PgQuery::DoClose() {
  // Frees the fetched values only; the next opening runs the SQL again and redefines the fields.
  FRows->Clear();
}

int PgQuery::DoGetRecordCount() const {
  return FRows->RowCount();
}

Variant PgQuery::DoGetValue(int record, int field) const {
  return FRows->At(record, field);
}

} // namespace tabulon
