// The options of the report commands (fill, preview and those built on them), kept
// apart from running a report so that they can be tested alone. An option is a row of
// a table; a source of datasets (--dataset, and others a build adds) registers its
// option with RegisterDatasetSource and receives its values at run time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "tabulon/data/dataset_file.h"

namespace tabulon::cli {

class ReportDatasets;

/// One option of a command's table.
struct Option {
  /// Its spellings ("-o", "--output"); "--name=VALUE" is accepted for the long ones.
  std::vector<std::string> Names;
  /// The value's name in the help ("FILE"); empty for a switch without a value.
  std::string ValueName;
  /// The help text, lines after the first indented by the help layout.
  std::string Help;
  /// False: a second occurrence is a usage error ("NAME is given twice").
  bool Repeatable = false;
  /// Takes the value (empty for a switch); raises UsageError for a wrong one.
  std::function<void(const std::string& value)> Apply;
};

/// Parses `args` against `table`: options in any order, "--" ends them; the remaining
/// arguments are appended to `positional`. Raises UsageError.
void ParseOptions(const std::vector<std::string>& args, const std::vector<Option>& table,
                  std::vector<std::string>& positional);

/// The options part of a help text, one entry per row of `table`.
std::string OptionsHelp(const std::vector<Option>& table);

/// A source of named datasets given on the command line, such as --dataset NAME=FILE.
struct DatasetSource {
  std::string Option;
  std::string ValueName;
  std::string Help;
  /// Checks a value when the command line is read (raises UsageError); may be empty.
  std::function<void(const std::string& value)> Check;
  /// Loads the datasets a value names into `into` before the report runs.
  std::function<void(const std::string& value, ReportDatasets& into)> Load;
  /// Load keeps what it read for the process, and may run before a batch forks its
  /// workers, which then share it (files may; connections may not).
  bool SharedAcrossFork = false;
};

/// Adds a source; used from a namespace-scope initialiser of the source's file.
bool RegisterDatasetSource(DatasetSource source);
const std::vector<DatasetSource>& DatasetSources();

enum class Unresolved { Keep, Remove, Error };

/// The options shared by fill and preview.
struct FillOptions {
  std::string Template;
  /// The report file; "-" for standard output; empty for preview.
  std::string Output;
  /// The --set arguments, each "NAME=VALUE", in the order given.
  std::vector<std::string> Sets;
  /// The --values file, empty when none was given.
  std::string ValuesFile;
  /// The --temp folder, empty for the default.
  std::string TempDir;
  /// The --format name (lower case), empty to take it from the output's extension.
  std::string Format;
  /// The --max-size limit in bytes.
  std::optional<std::uint64_t> MaxSize;
  /// The --max-entries limit, parts of the template's package.
  std::optional<std::uint64_t> MaxEntries;
  /// The --max-sheets count: the template's sheets that are filled.
  std::optional<int> MaxSheets;
  Unresolved UnresolvedTags = Unresolved::Keep;
  bool Quiet = false;
  /// --strict: a warning fails the report.
  bool Strict = false;
  /// --json (check): one JSON document on standard output.
  bool Json = false;
  /// Every dataset source option, in command-line order.
  struct SourceArgument {
    std::string Option;
    std::string Value;
  };
  std::vector<SourceArgument> Sources;
  /// --max-fields, --picture-root and --max-picture-size, for the dataset files.
  DatasetFileLimits DataFiles;
};

enum class ReportCommand { Fill, Preview, Check };

/// Parses the arguments after the command's name. Raises UsageError.
FillOptions ParseFillOptions(const std::vector<std::string>& args, ReportCommand command);

/// The help of the shared options (and the dataset sources), for the commands' help texts.
std::string FillOptionsHelp(ReportCommand command);

/// The report formats the command can write, by --format name, and their extensions.
struct OutputFormat {
  std::string Name;
  std::string Extension;
};
const std::vector<OutputFormat>& OutputFormats();

/// The --format name for an output: `format` when given, else from the file's extension
/// (upper or lower case). Raises std::runtime_error listing what can be written.
std::string OutputFormatFor(const std::string& output, const std::string& format);

/// The name=value lines of a values file (UTF-8): a byte-order mark and the CR of CR LF
/// line ends are dropped, blank lines and lines whose first non-blank is "#" are skipped,
/// and a line that ends in a backslash continues on the next line after a line feed.
/// Raises std::runtime_error for a file that cannot be read, is a folder, holds invalid
/// UTF-8 or a line whose name has blanks around "=" ("Values file F, line N: ...").
std::vector<std::string> ReadValuesFile(const std::string& path);

/// The custom tag lines of a run, one per name: the values file's lines, then the --set
/// arguments; of lines naming the same tag (ignoring case) the later one wins. Raises as
/// ReadValuesFile, and for a --set value with invalid UTF-8.
std::vector<std::string> CustomTagLines(const FillOptions& options);

/// Parses a size with an optional K, M or G suffix (powers of 1024). Raises UsageError.
std::uint64_t ParseSize(const std::string& text, const std::string& option);

/// Appends the rows of --max-fields, --picture-root and --max-picture-size, bound to
/// `limits`, for the commands that read dataset files.
void AddDatasetFileOptions(std::vector<Option>& table, DatasetFileLimits& limits);

} // namespace tabulon::cli
