// --db: the template's own queries (its DATAPOOL blocks) run on a database that the
// command line names: a SQLite file, a folder of dBASE tables or a PostgreSQL server,
// governed as OpenQuerySource governs it; --allow-writes lifts the read-only part.
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "options.h"
#include "report_run.h"
#include "tabulon/report/query_source.h"

namespace tabulon::cli {

namespace {

// What the --db options said, gathered in command-line order and used once the
// component exists (the connection needs every option, wherever it stands).
struct DbSettings {
  // Empty until SetSource fills it; Connect takes an empty value to mean that no database was
  // named.
  std::string Source;
  std::string SourceOption; // "--db" or "--db-env VAR", for messages
  std::chrono::milliseconds Timeout{60'000};
  // Both limits start from the query source's own defaults, so the two cannot drift apart.
  std::int64_t MaxRows = TKdQuerySourceOptions{}.MaxRows;
  std::int64_t MaxResultBytes = TKdQuerySourceOptions{}.MaxResultBytes;
  bool AllowWrites = false;
  bool KeepGoing = false;
  bool Verbose = false;
  bool HookAdded = false;
  // The options that only adjust a connection, in the order given; Connect names the first one
  // when there is no source.
  std::vector<std::string> FlagsGiven;
};

// The option handlers write to this one instance and Connect takes it over, so it holds the
// options of one report at a time.
DbSettings& Settings() {
  static DbSettings settings;
  return settings;
}

// A count, or with `bytes` a size that may end in K, M or G.
std::int64_t ParseLimit(const std::string& option, const std::string& v, bool bytes) {
  std::int64_t n = 0;
  const char* end = v.data() + v.size();
  const auto [ptr, ec] = std::from_chars(v.data(), end, n);
  std::int64_t scale = 1;
  // Exactly one character left after the digits is read as the suffix. An unknown one sets the
  // scale to 0, which the check below refuses; a lone "K" is refused too, because from_chars found
  // no digits.
  if (bytes && ptr + 1 == end) {
    scale = *ptr == 'K' || *ptr == 'k'   ? std::int64_t{1} << 10
            : *ptr == 'M' || *ptr == 'm' ? std::int64_t{1} << 20
            : *ptr == 'G' || *ptr == 'g' ? std::int64_t{1} << 30
                                         : 0;
  } else if (ptr != end) {
    scale = 0;
  }
  // The scale is tested for 0 before it divides, and the division finds an overflow before the
  // product is formed: with G the largest count accepted is 8589934591. "64M" passes and returns
  // 67108864.
  if (v.empty() || ec != std::errc() || n < 0 || scale == 0 ||
      n > std::numeric_limits<std::int64_t>::max() / scale)
    throw UsageError(option +
                     (bytes ? " needs a size in bytes (K, M or G may follow), got '"
                            : " needs a count of rows, got '") +
                     v + "'");
  return n * scale;
}

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ')
    s.pop_back();
  return s;
}

void Connect(TTabulon& report) {
  // Takes the settings and puts defaults back before anything can throw, so a later report in the
  // same process inherits no option. This also clears HookAdded, which lets that report add its
  // own hook.
  DbSettings s = std::move(Settings());
  Settings() = DbSettings{};
  // Connect is hooked only by SetSource, which refuses an empty source, or by Flag, which records
  // its option first. With no source, FlagsGiven therefore has a front element.
  if (s.Source.empty()) {
    throw UsageError(s.FlagsGiven.front() + " needs --db or --db-env");
  }
  // Shared because the handler below keeps a copy: the connection must outlive this function and
  // last as long as the handler does.
  std::shared_ptr<TKdQuerySource> connection =
      OpenQuerySource(s.Source, {.Timeout = s.Timeout,
                                 .AllowWrites = s.AllowWrites,
                                 .MaxRows = s.MaxRows,
                                 .MaxResultBytes = s.MaxResultBytes,
                                 .Origin = s.SourceOption});
  // Copied out because s ends with this function, while the handler runs later.
  const bool verbose = s.Verbose, keepGoing = s.KeepGoing;
  // Quoted values reach the database as parameters, so no stored value changes what a
  // statement does.
  report.OnNeedSQLParams = [connection, verbose, keepGoing](TTabulon& sender,
                                                            const SqlStatement& sql,
                                                            Dataset*& result, bool forExec) {
    const std::string block = forExec ? std::string("statement block")
                                      : "query block " + TrimRight(sender.PoolBlockName());
    // Written before the statement runs, so a statement that fails has been shown too.
    if (verbose)
      std::cerr << "tabulon: " << block << ": " << OneLine(sql.Shown(connection->Marker())) << "\n";
    try {
      if (forExec) {
        const int changed = connection->Exec(sql);
        if (verbose)
          std::cerr << "tabulon: " << block << ": " << changed << " rows changed\n";
      } else {
        Dataset& rows = connection->Query(sql);
        if (verbose)
          std::cerr << "tabulon: " << block << ": " << rows.RecordCount() << " rows\n";
        // Only the address is handed over; the rows are not copied.
        result = &rows;
      }
    } catch (const std::exception& e) {
      // Without --keep-going the error is raised again with the block's name in front, which ends
      // the report. With it, a failed statement block is also only warned about, and the report
      // goes on.
      if (!keepGoing)
        throw std::runtime_error("the " + block + " failed: " + e.what());
      std::cerr << "tabulon: warning: the " << block << " failed: " << OneLine(e.what())
                << "; its tags are left as they are\n";
      result = nullptr;
    }
  };
}

void AddHook(ReportDatasets& into) {
  // Several options may call this for one report, but Connect must be hooked once: a second run
  // would find the settings already reset.
  if (Settings().HookAdded)
    return;
  Settings().HookAdded = true;
  into.OnReport(Connect);
}

void SetSource(const std::string& option, const std::string& value, ReportDatasets& into) {
  DbSettings& s = Settings();
  // A second source is refused whichever option it came from, even when it names the same
  // database.
  if (!s.Source.empty())
    throw UsageError("only one of --db and --db-env may be given, once");
  if (value.empty())
    throw UsageError(option + " names no database");
  s.Source = value;
  // For --db-env this holds the option and the variable's name, not its value, so messages built
  // from it do not show a URL that may contain a password.
  s.SourceOption = option;
  AddHook(into);
}

// Adding the hook here as well means an option given without a source reaches the check in Connect
// and is reported, instead of being ignored silently.
void Flag(const std::string& option, ReportDatasets& into) {
  Settings().FlagsGiven.push_back(option);
  AddHook(into);
}

// The lambda runs while the program's statics are initialised, which registers the options before
// main starts; the bool exists only to give it an initialiser.
const bool registered = [] {
  RegisterDatasetSource(
      {"--db", "SOURCE",
       "run the template's DATAPOOL queries on SOURCE: a SQLite file,\n"
       "a folder of .DBF tables, or a postgresql:// URL; read-only\n"
       "(temporary tables work), no ATTACH or extensions",
       nullptr, [](const std::string& v, ReportDatasets& into) { SetSource("--db", v, into); }});
  RegisterDatasetSource({"--db-env", "VAR",
                         "--db with SOURCE read from the environment variable VAR, so\n"
                         "that no password stands on the command line",
                         nullptr, [](const std::string& v, ReportDatasets& into) {
                           // An empty VAR is treated like an unset one. A variable that is set but
                           // empty passes this test and is refused by SetSource as naming no
                           // database.
                           const char* value = v.empty() ? nullptr : std::getenv(v.c_str());
                           if (value == nullptr)
                             throw UsageError("--db-env: the environment variable " + v +
                                              " is not set");
                           SetSource("--db-env " + v, value, into);
                         }});
  RegisterDatasetSource(
      {"--query-timeout", "SECONDS",
       "stop a query of --db that runs longer (default 60; 0: no limit)",
       [](const std::string& v) {
         char* end = nullptr;
         const double seconds = std::strtod(v.c_str(), &end);
         // Written as !(seconds >= 0) so that "nan", which strtod accepts, is refused too; seconds
         // < 0 would let it through. Infinity fails the upper bound, and trailing text such as
         // "5s" fails the end test.
         if (v.empty() || end == nullptr || *end != '\0' || !(seconds >= 0) || seconds > 86400)
           throw UsageError("--query-timeout needs seconds from 0 to 86400, got '" + v + "'");
       },
       [](const std::string& v, ReportDatasets& into) {
         // Seconds may have a fraction: "2.5" becomes 2500 milliseconds.
         Settings().Timeout = std::chrono::milliseconds(
             static_cast<long long>(std::strtod(v.c_str(), nullptr) * 1000));
         Flag("--query-timeout", into);
       }});
  RegisterDatasetSource({"--max-rows", "N",
                         "refuse a query of --db whose result has more than N rows\n"
                         "(default 1048576, the rows of a sheet; 0: no limit)",
                         [](const std::string& v) { ParseLimit("--max-rows", v, false); },
                         [](const std::string& v, ReportDatasets& into) {
                           // Parsed again because the checking callback above discards its result;
                           // no suffix is taken here, so "10K" rows is refused.
                           Settings().MaxRows = ParseLimit("--max-rows", v, false);
                           Flag("--max-rows", into);
                         }});
  RegisterDatasetSource({"--max-result-size", "BYTES",
                         "refuse a query of --db whose result takes more than BYTES\n"
                         "(K, M, G allowed; default 1G; 0: no limit)",
                         [](const std::string& v) { ParseLimit("--max-result-size", v, true); },
                         [](const std::string& v, ReportDatasets& into) {
                           // The suffixes are binary, so "512K" stores 524288.
                           Settings().MaxResultBytes = ParseLimit("--max-result-size", v, true);
                           Flag("--max-result-size", into);
                         }});
  RegisterDatasetSource({"--allow-writes", "",
                         "let the queries of --db change the database (SQLite opened\n"
                         "for writing; PostgreSQL commits)",
                         nullptr, [](const std::string&, ReportDatasets& into) {
                           // Only recorded here; it takes effect when Connect opens the source, so
                           // it may stand before or after --db.
                           Settings().AllowWrites = true;
                           Flag("--allow-writes", into);
                         }});
  RegisterDatasetSource({"--keep-going", "",
                         "a failing query of --db warns and leaves its tags instead of\n"
                         "failing the report",
                         nullptr, [](const std::string&, ReportDatasets& into) {
                           // Read by the handler when a block fails; it does not cover a failure
                           // to open the database, which still raises from Connect.
                           Settings().KeepGoing = true;
                           Flag("--keep-going", into);
                         }});
  RegisterDatasetSource({"--verbose", "",
                         "print each query of --db and its row count on standard error", nullptr,
                         [](const std::string&, ReportDatasets& into) {
                           Settings().Verbose = true;
                           Flag("--verbose", into);
                         }});
  return true;
}();

} // namespace

} // namespace tabulon::cli
