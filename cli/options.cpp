// The option table parser, the shared options of the report commands and values files.
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

#include "tabulon/util/datetime.h"
#include "tabulon/util/strings.h"

namespace tabulon::cli {

namespace {

// Looks for the prefix at index 0 only, so the cost does not grow with the length of `s`; an empty
// prefix matches everything.
bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

constexpr auto* LowerAscii = &AsciiLowerCase;

// Takes an unsigned byte because a negative char would be widened with its sign and print more
// than two digits; 0xFF gives "0xFF".
std::string Hex(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Why a NAME=VALUE line cannot be used, or empty when it can.
std::string LineFault(const std::string& line) {
  // The offset of the first byte that breaks UTF-8, npos when the line is valid. The split is at
  // the first "=", so a value may hold further ones: in A=B=C the name is A.
  const std::size_t bad = InvalidUtf8Offset(line);
  const std::size_t eq = line.find('=');
  const std::string name = eq == std::string::npos ? std::string() : line.substr(0, eq);
  if (bad != std::string::npos) {
    // The name is quoted only when the bad byte lies after the "=", as then the name before it is
    // valid text that can be printed. Otherwise the place is given, counted from 1: a bad first
    // byte is "at byte 1".
    return "invalid UTF-8 byte " + Hex(static_cast<unsigned char>(line[bad])) +
           (eq != std::string::npos && bad > eq ? " in the value of " + name
                                                : " at byte " + std::to_string(bad + 1));
  }
  // "A =1" is refused here, since the blank would become part of the name and no longer match the
  // name A. A line without "=" or with an empty name is no fault here; CustomTagLines passes such
  // lines on as they are.
  if (!name.empty() && (IsBlank(name.front()) || IsBlank(name.back())))
    return "blanks around the name '" + name + "' (write NAME=VALUE)";
  return {};
}

// The table is a local static, built at the first call, so that sources can register from static
// initializers of other source files whatever order those run in.
std::vector<DatasetSource>& SourceTable() {
  static std::vector<DatasetSource> table;
  return table;
}

// Joins the help of an option under its spellings, the second column at a fixed place.
std::string HelpEntry(const Option& o) {
  // The head lists the spellings and then the value's name, such as "-o, --output OUTPUT".
  std::string head;
  for (const std::string& n : o.Names) {
    if (!head.empty())
      head += ", ";
    head += n;
  }
  if (!o.ValueName.empty())
    head += " " + o.ValueName;
  constexpr std::size_t column = 24;
  std::string text = "  " + head;
  // At least two blanks stay between the columns: "  -o, --output OUTPUT" has 21 characters and is
  // padded to 24, while "  --max-picture-size SIZE" has 25, so its help starts on the next line.
  if (text.size() + 1 >= column) {
    text += "\n";
    text += std::string(column, ' ');
  } else {
    text.resize(column, ' ');
  }
  // A line break inside the help text starts the next line at the same column, so the tables write
  // plain "\n" without indenting.
  for (char c : o.Help) {
    text += c;
    if (c == '\n')
      text += std::string(column, ' ');
  }
  return text + "\n";
}

} // namespace

// Goes through the arguments once, left to right, and calls Apply as soon as an option and its
// value are known. The callbacks thus run in command-line order, and those before a faulty
// argument have already run when UsageError is thrown. Positional arguments are appended to what
// the caller passed in.
void ParseOptions(const std::vector<std::string>& args, const std::vector<Option>& table,
                  std::vector<std::string>& positional) {
  // Counted by table row, not by spelling, so -o and --output together count as giving the option
  // twice.
  std::vector<int> seen(table.size(), 0);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      // After "--" the rest is positional even when it starts with a dash, which is how a template
      // named "-x.xlsx" can be given.
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        args.end());
      return;
    }
    // A lone "-" and an empty argument are positional. In "-o -" the dash does not come here, as
    // the option has already taken it as its value.
    if (arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    const Option* found = nullptr;
    std::string spelling;
    std::optional<std::string> inlineValue;
    for (const Option& o : table) {
      for (const std::string& n : o.Names) {
        if (arg == n) {
          found = &o;
        } else if (StartsWith(n, "--") && StartsWith(arg, (n + "=").c_str())) {
          found = &o;
          // Cuts at the "=" right after the name: "--set=A=B" gives "A=B". "--output=" gives a
          // value that is present but empty, so the next argument is not taken in its place and
          // the callback decides about the empty text.
          inlineValue = arg.substr(n.size() + 1);
        }
        if (found != nullptr) {
          spelling = n;
          break;
        }
      }
      if (found != nullptr)
        break;
    }
    if (found == nullptr)
      throw UsageError("unknown option '" + arg + "'");
    // The pointer difference is the row number because `found` points into the vector's own
    // storage; the loops above must therefore go over `table` by reference.
    const std::size_t index = static_cast<std::size_t>(found - table.data());
    if (++seen[index] > 1 && !found->Repeatable)
      throw UsageError(spelling + " is given twice");
    std::string value;
    if (!found->ValueName.empty()) {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, so "-o --quiet" names an output
        // "--quiet". Moving `i` on keeps it from being read again as an option.
        value = args[++i];
      } else {
        throw UsageError(spelling + " needs a value");
      }
    } else if (inlineValue) {
      // An empty ValueName marks a switch, so "--quiet=1" is refused rather than its value being
      // dropped unseen.
      throw UsageError(spelling + " takes no value");
    }
    found->Apply(value);
  }
}

std::string OptionsHelp(const std::vector<Option>& table) {
  std::string text;
  for (const Option& o : table)
    text += HelpEntry(o);
  return text;
}

// Returns true so that a namespace-scope constant can be initialized by the call, which makes the
// registration run at start-up. Names are not checked for duplicates; of two sources with one
// spelling the parser finds the first.
bool RegisterDatasetSource(DatasetSource source) {
  SourceTable().push_back(std::move(source));
  return true;
}

// In registration order, which is also their order in the option table and the help.
const std::vector<DatasetSource>& DatasetSources() {
  return SourceTable();
}

// Reads digits and an optional binary suffix in either case: "64M" leaves the suffix "m", shift
// 20, and gives 67108864 bytes. Without a suffix the number is bytes. Zero, signs, fractions and
// blanks before the suffix are refused with UsageError, which names `option`.
std::uint64_t ParseSize(const std::string& text, const std::string& option) {
  std::size_t used = 0;
  unsigned long long number = 0;
  try {
    // std::stoull skips leading blanks and accepts a minus sign, wrapping "-1" to a huge number,
    // so the first character must be a digit. The exception thrown here is caught just below and
    // shares the message for numbers too large to read.
    if (text.empty() || text[0] < '0' || text[0] > '9')
      throw std::invalid_argument(text);
    number = std::stoull(text, &used);
  } catch (const std::exception&) {
    throw UsageError(option + " needs a size such as 64M, got '" + text + "'");
  }
  // What follows the digits must be a known suffix as a whole: "1.5G" stops at the point and
  // leaves ".5g", which is refused.
  const std::string suffix = LowerAscii(text.substr(used));
  unsigned shift = 0;
  if (suffix == "k" || suffix == "kb" || suffix == "kib") {
    shift = 10;
  } else if (suffix == "m" || suffix == "mb" || suffix == "mib") {
    shift = 20;
  } else if (suffix == "g" || suffix == "gb" || suffix == "gib") {
    shift = 30;
  } else if (!suffix.empty()) {
    throw UsageError(option + " needs a size such as 64M, got '" + text + "'");
  }
  // Compared before shifting, because the shift would drop high bits without notice. With G the
  // largest number that passes is 17179869183.
  if (number == 0 || number > (UINT64_MAX >> shift))
    throw UsageError(option + " needs a size above 0, got '" + text + "'");
  return static_cast<std::uint64_t>(number) << shift;
}

// Appends the rows that set how dataset files are read. The callbacks keep a reference to
// `limits`, so it must outlive the table and stay in place while options are parsed.
void AddDatasetFileOptions(std::vector<Option>& table, DatasetFileLimits& limits) {
  table.push_back({{"--max-fields"},
                   "N",
                   "the most fields a dataset file may have (default " +
                       std::to_string(DatasetFileLimits{}.MaxFields) + ")",
                   false,
                   [&limits](const std::string& v) {
                     char* end = nullptr;
                     // strtoull sets errno on overflow but does not clear it on success, so an
                     // earlier value would look like a failure.
                     errno = 0;
                     const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
                     // The digit test excludes the leading blanks and signs that strtoull takes,
                     // and `*end` excludes text after the number, as in "12x".
                     if (v.empty() || v[0] < '0' || v[0] > '9' || *end != '\0' || errno != 0 ||
                         n == 0 || n > 100'000'000)
                       throw UsageError("--max-fields needs a number from 1 to 100000000, got '" +
                                        v + "'");
                     limits.MaxFields = static_cast<std::size_t>(n);
                   }});
  table.push_back({{"--picture-root"},
                   "DIR",
                   "the folder that a picture field's paths must stay within\n"
                   "(default: the dataset file's folder)",
                   false,
                   [&limits](const std::string& v) {
                     // stat follows symbolic links, so a link to a folder is accepted. The path is
                     // stored as written, not made absolute.
                     struct stat st {};
                     if (v.empty() || ::stat(v.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                       throw UsageError("--picture-root needs a folder, got '" + v + "'");
                     limits.PictureRoot = v;
                   }});
  table.push_back({{"--max-picture-size"},
                   "SIZE",
                   "the largest picture file a picture field may name (K, M, G\n"
                   "suffixes; default 50M)",
                   false,
                   [&limits](const std::string& v) {
                     limits.MaxPictureSize = ParseSize(v, "--max-picture-size");
                   }});
  table.push_back({{"--csv-delimiter"},
                   "CHAR",
                   "the character between the fields of a CSV dataset file (tab or\n"
                   "\\t for a tab; default: from the header line, a comma unless it\n"
                   "has none and has semicolons, tabs or bars)",
                   false,
                   [&limits](const std::string& v) {
                     // Accepts the word tab and the two characters backslash and t, as a real tab
                     // is awkward to type in a shell.
                     const std::string c = v == "tab" || v == "\\t" ? "\t" : v;
                     // A character outside ASCII takes several bytes in UTF-8 and fails the size
                     // test; a single byte from 0x80 up is refused as well. The quote and line
                     // ends have their own meaning in CSV.
                     if (c.size() != 1 || c[0] == '"' || c[0] == '\n' || c[0] == '\r' ||
                         static_cast<unsigned char>(c[0]) >= 0x80)
                       throw UsageError("--csv-delimiter needs one character other than a "
                                        "quote or a line end, got '" +
                                        v + "'");
                     limits.CsvDelimiter = c[0];
                   }});
  table.push_back({{"--decimal-comma"},
                   "",
                   "a CSV dataset file's numbers have a decimal comma and may group\n"
                   "thousands with points (1.234,5)",
                   false,
                   [&limits](const std::string&) { limits.DecimalComma = true; }});
  table.push_back({{"--date-format"},
                   "FORM",
                   "the form of a dataset file's dates that are not ISO, of dd,\n"
                   "mm, yyyy and the characters between them (dd.mm.yyyy,\n"
                   "mm/dd/yyyy); ISO dates still read",
                   false,
                   [&limits](const std::string& v) {
                     try {
                       // Rethrown as UsageError so that main ends with status 2, as for other
                       // wrong options, and not with 1.
                       CheckDateForm(v);
                     } catch (const std::exception& e) {
                       throw UsageError(std::string("--date-format: ") + e.what());
                     }
                     limits.DateFormat = v;
                   }});
}

namespace {

// The rows of the shared options, bound to `o`.
std::vector<Option> FillTable(FillOptions& o, ReportCommand command) {
  // The callbacks write into `o` by reference, so it must outlive the table. The -o row comes
  // first for each command, and FillOptionsHelp depends on that place. Row order is also the order
  // in the help.
  std::vector<Option> table;
  if (command == ReportCommand::Fill) {
    table.push_back({{"-o", "--output"},
                     "OUTPUT",
                     "the report file; \"-\" writes it to standard output",
                     false,
                     [&o](const std::string& v) {
                       // Refused here so that an empty Output after parsing can only mean that -o
                       // was not given, which ParseFillOptions tests.
                       if (v.empty())
                         throw UsageError("the output file name is empty");
                       o.Output = v;
                     }});
    table.push_back({{"--format"},
                     "FORMAT",
                     "the report's format whatever OUTPUT's extension: xlsx, xlsm,\n"
                     "or pdf, ods, xls (written by LibreOffice from the .xlsx)",
                     false,
                     [&o](const std::string& v) {
                       // The lower-case name is stored, so "--format PDF" behaves as "pdf" in the
                       // later comparisons.
                       const std::string name = LowerAscii(v);
                       for (const OutputFormat& f : OutputFormats()) {
                         if (f.Name == name) {
                           o.Format = name;
                           return;
                         }
                       }
                       std::string names;
                       for (const OutputFormat& f : OutputFormats())
                         names += (names.empty() ? "" : ", ") + f.Name;
                       throw UsageError("--format " + v + " is not a format tabulon writes (" +
                                        names + ")");
                     }});
  } else {
    // Commands that write no file still know -o, so that its use gets an answer pointing to fill
    // instead of "unknown option".
    table.push_back({{"-o", "--output"}, "OUTPUT", "", false, [command](const std::string&) {
                       throw UsageError(
                           std::string(command == ReportCommand::Check ? "check" : "preview") +
                           " writes no file; use fill -o OUTPUT");
                     }});
  }
  table.push_back({{"--set"},
                   "NAME=VALUE",
                   "the custom tag <#NAME> reads VALUE (repeatable); wins over\n"
                   "--values, and of two --set of one NAME the later wins",
                   true,
                   [&o](const std::string& v) {
                     // Only the "=" is required at this point; the name's blanks and the UTF-8 are
                     // checked in CustomTagLines, where file lines get the same test.
                     if (v.find('=') == std::string::npos)
                       throw UsageError("--set needs NAME=VALUE, got '" + v + "'");
                     o.Sets.push_back(v);
                   }});
  table.push_back({{"--values"},
                   "FILE",
                   "NAME=VALUE lines (UTF-8). Blank lines and lines starting with\n"
                   "\"#\" are skipped; a line ending in a backslash goes on on the\n"
                   "next line after a line break; of two lines of one NAME the\n"
                   "later wins; blanks around \"=\" are an error",
                   false,
                   [&o](const std::string& v) {
                     if (v.empty())
                       throw UsageError("the values file name is empty");
                     o.ValuesFile = v;
                   }});
  for (const DatasetSource& s : DatasetSources()) {
    // `s` refers to the element in the registry, not to a loop copy, so the callback may hold its
    // address. Registering another source while this table is in use could move the elements and
    // leave the reference dangling.
    table.push_back({{s.Option}, s.ValueName, s.Help, true, [&o, &s](const std::string& v) {
                       if (s.Check)
                         s.Check(v);
                       // One list for the different source options, so their order on the command
                       // line is kept across them.
                       o.Sources.push_back({s.Option, v});
                     }});
  }
  AddDatasetFileOptions(table, o.DataFiles);
  table.push_back({{"--unresolved"},
                   "keep|remove|error",
                   "tags no step filled: keep them as written and list them on\n"
                   "standard error (the default), remove them, or fail",
                   false,
                   [&o](const std::string& v) {
                     if (v == "keep") {
                       o.UnresolvedTags = Unresolved::Keep;
                     } else if (v == "remove") {
                       o.UnresolvedTags = Unresolved::Remove;
                     } else if (v == "error") {
                       o.UnresolvedTags = Unresolved::Error;
                     } else {
                       throw UsageError("--unresolved needs keep, remove or error, got '" + v +
                                        "'");
                     }
                   }});
  table.push_back({{"--temp"},
                   "DIR",
                   "the folder for temporary copies (default: the local data\n"
                   "folder, else $TMPDIR, else /tmp)",
                   false,
                   [&o](const std::string& v) {
                     if (v.empty())
                       throw UsageError("the temporary folder name is empty");
                     o.TempDir = v;
                   }});
  table.push_back({{"--max-size"},
                   "SIZE",
                   "the most a template may unpack to, in all and in one part (K, M, G\n"
                   "suffixes; default 4G in all, 2G per part)",
                   false,
                   [&o](const std::string& v) { o.MaxSize = ParseSize(v, "--max-size"); }});
  table.push_back({{"--max-entries"},
                   "COUNT",
                   "the most parts a template's package may hold (default 10000)",
                   false,
                   [&o](const std::string& v) {
                     std::size_t used = 0;
                     unsigned long long count = 0;
                     try {
                       // Text that does not start with a digit becomes 0 without a call, as does a
                       // number too large for stoull; the test below then refuses both. `used`
                       // catches a tail: "12x" reads 2 of 3 characters.
                       count = v.empty() || v[0] < '0' || v[0] > '9' ? 0 : std::stoull(v, &used);
                     } catch (const std::exception&) {
                       count = 0;
                     }
                     if (count == 0 || used != v.size())
                       throw UsageError("--max-entries needs a count above 0, got '" + v + "'");
                     o.MaxEntries = count;
                   }});
  table.push_back({{"--max-sheets"},
                   "N",
                   "the template's sheets that are filled: the first N (default 8;\n"
                   "0: none); the copies of a sheet named by a field tag do not count",
                   false,
                   [&o](const std::string& v) {
                     std::size_t used = 0;
                     // Here -1 marks text that is no number, because 0 is a valid count meaning no
                     // sheets. The upper limit of 1000000 also keeps the cast to int exact.
                     long long count = -1;
                     try {
                       count = v.empty() || v[0] < '0' || v[0] > '9' ? -1 : std::stoll(v, &used);
                     } catch (const std::exception&) {
                       count = -1;
                     }
                     if (count < 0 || count > 1000000 || used != v.size())
                       throw UsageError("--max-sheets needs a count from 0 to 1000000, got '" + v +
                                        "'");
                     o.MaxSheets = static_cast<int>(count);
                   }});
  table.push_back({{"-q", "--quiet"},
                   "",
                   "no warnings on standard error (custom values that matched no\n"
                   "tag, tags left, template rows and blocks that fill but not as\n"
                   "meant)",
                   false,
                   [&o](const std::string&) { o.Quiet = true; }});
  table.push_back({{"--strict"},
                   "",
                   "a warning fails the report (exit status 1, no OUTPUT written)",
                   false,
                   [&o](const std::string&) { o.Strict = true; }});
  // For the other commands the row is absent, so --json is an unknown option there.
  if (command == ReportCommand::Check) {
    table.push_back({{"--json"},
                     "",
                     "the same as one JSON document (docs/check.md gives its form)",
                     false,
                     [&o](const std::string&) { o.Json = true; }});
  }
  return table;
}

} // namespace

// Parses first and checks the required arguments afterwards, so a faulty option is reported before
// a missing template or output. Files are not opened here, though callbacks may look at what an
// option names.
FillOptions ParseFillOptions(const std::vector<std::string>& args, ReportCommand command) {
  FillOptions o;
  std::vector<std::string> positional;
  // The table is a temporary that ends with this statement, so no callback still refers to `o`
  // when it is returned.
  ParseOptions(args, FillTable(o, command), positional);
  const char* name = command == ReportCommand::Fill      ? "fill"
                     : command == ReportCommand::Preview ? "preview"
                                                         : "check";
  if (positional.empty())
    throw UsageError(std::string(name) + " needs a TEMPLATE");
  if (positional.size() > 1)
    throw UsageError("unexpected argument '" + positional[1] + "'");
  o.Template = positional[0];
  if (o.Template.empty())
    throw UsageError("the template file name is empty");
  if (command == ReportCommand::Fill && o.Output.empty())
    throw UsageError("fill needs -o OUTPUT");
  return o;
}

// Builds the help from the same rows that parse, so the two cannot drift apart. The options object
// only gives the callbacks something to bind to; none of them is called.
std::string FillOptionsHelp(ReportCommand command) {
  FillOptions unused;
  std::vector<Option> table = FillTable(unused, command);
  // Drops the first row, the -o that check and preview know only in order to refuse it.
  if (command != ReportCommand::Fill)
    table.erase(table.begin());
  return OptionsHelp(table);
}

// One list serves --format, the lookup by extension and the lists in their messages, so a row
// added here shows in all three. Extensions must be lower case with their point, as they are
// compared with lowered text.
const std::vector<OutputFormat>& OutputFormats() {
  // pdf, ods and xls are written by LibreOffice from the .xlsx we write.
  static const std::vector<OutputFormat> formats = {
      {"xlsx", ".xlsx"}, {"xlsm", ".xlsm"}, {"pdf", ".pdf"}, {"ods", ".ods"}, {"xls", ".xls"}};
  return formats;
}

// An explicit format wins over the name and is returned as given; the --format callback has
// already checked and lowered it. Standard output has no name to go by and gets xlsx.
std::string OutputFormatFor(const std::string& output, const std::string& format) {
  if (!format.empty())
    return format;
  if (output == "-")
    return "xlsx";
  // Only the part after the last slash counts, so the point in "out.d/report" is not taken for an
  // extension.
  const std::size_t slash = output.find_last_of('/');
  const std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
  const std::size_t dot = base.find_last_of('.');
  // The last point decides: "a.b.PDF" gives ".pdf". A name whose only point is its first
  // character, such as ".xlsx", is a hidden file without an extension. An empty extension matches
  // no row and ends in the error below.
  const std::string ext = dot == std::string::npos || dot == 0 ? "" : LowerAscii(base.substr(dot));
  std::string list;
  for (const OutputFormat& f : OutputFormats()) {
    if (f.Extension == ext)
      return f.Name;
    list += (list.empty() ? "" : ", ") + f.Extension;
  }
  throw UsageError("cannot write " + output + ": " +
                   (ext.empty() ? std::string("it has no extension")
                                : "the extension " + ext + " is not a format tabulon writes") +
                   "; tabulon writes " + list + " (--format overrides the extension)");
}

// Returns the NAME=VALUE entries in file order, continued lines joined by a line break, without
// blank lines and comments. Repeated names are kept; CustomTagLines settles them. Failures are
// runtime errors, not usage errors, so main ends with status 1.
std::vector<std::string> ReadValuesFile(const std::string& path) {
  struct stat st {};
  // On Linux a folder can be opened for reading and only the read fails, so it is told apart first
  // for a clear message. When stat itself fails, the open below reports the reason.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw std::runtime_error("Values file " + path + " cannot be read: it is a folder");
  // A pipe is read (--values <(...)), a device not: /dev/zero never ends.
  if (::stat(path.c_str(), &st) == 0 &&
      (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode)))
    throw std::runtime_error("Values file " + path + " cannot be read: it is a device");
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("Values file " + path + " cannot be read: " + std::strerror(errno));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // Inserting from an empty file sets the fail bit of `buffer`, not of `in`, so an empty values
  // file passes and gives no entries.
  if (in.bad())
    throw std::runtime_error("Values file " + path + " cannot be read: read error");
  std::string text = buffer.str();
  // A UTF-8 byte order mark would otherwise become part of the first name, which then would match
  // no tag.
  if (StartsWith(text, "\xEF\xBB\xBF"))
    text.erase(0, 3);

  std::vector<std::string> lines;
  std::string pending;
  bool continuing = false;
  std::size_t start = 0;
  std::size_t lineNumber = 0;
  std::size_t firstLine = 0;
  // Takes the joined entry in `pending`: skips it when blank or a comment, throws when it is
  // faulty, else keeps it. As it sees the entry after joining, a comment ending in a backslash
  // takes the next line with it.
  auto finish = [&]() {
    const std::size_t lead = pending.find_first_not_of(" \t");
    if (lead == std::string::npos || pending[lead] == '#')
      return;
    const std::string fault = LineFault(pending);
    if (!fault.empty()) {
      throw std::runtime_error("Values file " + path + ", line " + std::to_string(firstLine) +
                               ": " + fault);
    }
    lines.push_back(pending);
  };
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    // For a last line without a line break this goes past the end and stops the loop; a final line
    // break adds no empty line of its own.
    start = end + 1;
    ++lineNumber;
    // Removed before the backslash test, since in a file with CR LF line ends the CR would hide a
    // backslash at the end of the line.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (continuing) {
      pending += '\n';
      pending += line;
    } else {
      pending = line;
      firstLine = lineNumber;
    }
    // Tested on the joined text. "A=x\" followed by "y" loses the backslash, then gets a line
    // break and "y", giving A=x, line break, y. An empty line after a backslash leaves a line
    // break at the end and so closes the entry.
    continuing = !pending.empty() && pending.back() == '\\';
    if (continuing) {
      pending.pop_back();
    } else {
      finish();
    }
  }
  // A file that ends in a continued line has not passed its last entry to finish() yet; without
  // this it would be lost.
  if (continuing)
    finish();
  return lines;
}

// Merges the values file and --set into one line per name. The file's lines go first and the --set
// lines after them, so the single rule that the later one wins also gives --set its precedence.
std::vector<std::string> CustomTagLines(const FillOptions& options) {
  std::vector<std::string> given;
  if (!options.ValuesFile.empty())
    given = ReadValuesFile(options.ValuesFile);
  for (const std::string& set : options.Sets) {
    const std::string fault = LineFault(set);
    if (!fault.empty())
      throw std::runtime_error("--set " + set.substr(0, set.find('=')) + ": " + fault);
    given.push_back(set);
  }
  std::vector<std::string> lines;
  std::map<std::string, std::size_t> byName;
  for (std::string& line : given) {
    const std::size_t eq = line.find('=');
    // Lines without a name cannot be compared, so they are kept as they are, repeats included.
    if (eq == std::string::npos || eq == 0) {
      lines.push_back(std::move(line));
      continue;
    }
    // Names are compared in upper case, so City and CITY are one. The number stored is the place
    // the line is about to take; for a name already present emplace changes nothing and returns
    // the earlier place.
    const auto [at, added] = byName.emplace(UpperCase(line.substr(0, eq)), lines.size());
    if (added) {
      lines.push_back(std::move(line));
    } else {
      // The later line takes over the earlier one's place: City=Rome, B=2 and then CITY=Oslo give
      // CITY=Oslo, B=2, with the spelling of the later line.
      lines[at->second] = std::move(line);
    }
  }
  return lines;
}

} // namespace tabulon::cli
