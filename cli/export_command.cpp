// tabulon export: writes a dataset file (CSV or JSON, read as --dataset reads them) into
// a one-sheet BIFF worksheet file through the component's dataset export.
//
// The file is made in a private scratch folder and put over the output as every report
// is (WriteFileSafely: one hidden partial file beside it, renamed when whole), so that a
// failed run leaves no half-written file.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "command.h"
#include "options.h"
#include "partial_files.h"
#include "tabulon/biff/records.h"
#include "tabulon/data/dataset_file.h"
#include "tabulon/data/field_groups.h"
#include "tabulon/report/tabulon.h"
#include "tabulon/util/codepage.h"
#include "tabulon/util/process_folders.h"
#include "tabulon/util/safe_file.h"

namespace tabulon::cli {

namespace {

namespace fs = std::filesystem;

// Rows of the file are 16-bit numbers; the table step's chunks hold as many records.
constexpr int MaxExportRecords = 65535;

struct ExportOptions {
  std::string Input;
  std::string Output;
  /// The --code-page value; empty: DefaultCodePage().
  std::optional<std::uint16_t> CodePage;
  bool Lossy = false;
  std::string Font = "Arial";
  TKdNullSubst Nulls = nsEmptyString;
  DatasetFileLimits Limits;
};

std::string ExportHelp() {
  return "Usage:\n"
         "  tabulon export DATASET_FILE -o OUT.xls [OPTIONS]\n"
         "\n"
         "Writes the records of a dataset file (.csv or .json, as --dataset reads them) into\n"
         "a worksheet file of one sheet: one row per record, one column per field, no\n"
         "heading row; numbers as numbers, everything else as text (dates as their text).\n"
         "A text cell holds at most 246 bytes of text in the file's code page; a longer text,\n"
         "or one the code page cannot carry, is refused with its record and field (see\n"
         "--lossy). At most 65,535 records fit such a file: a bigger dataset is refused (fill\n"
         "a table of a template instead, which takes any number of records).\n"
         "\n"
         "Options:\n"
         "  -o, --output FILE       the worksheet file to write (replaced when it exists)\n"
         "  --code-page N           the code page of the file's texts: 1251, 1252, ...; by\n"
         "                          default the locale's single-byte page, else (a UTF-8\n"
         "                          locale among them) 1252, which other programs read as\n"
         "                          written; 0 writes no code-page record (readers take\n"
         "                          Western text), 65535 the locale's page as it is, 65001\n"
         "                          UTF-8, whose texts other programs read as Western text\n"
         "  --lossy                 write texts the code page cannot carry with '?' and cut\n"
         "                          texts longer than a cell holds, with one warning\n"
         "  --font NAME             the name in the file's font record (default Arial)\n"
         "  --null none|empty|typecast\n"
         "                          what a null value writes: nothing, an empty text (the\n"
         "                          default), or the value's kind (0 for a number)\n"
         "  --max-fields N          the most fields the dataset file may have (default 16384)\n"
         "  --picture-root DIR      the folder a picture field's paths must stay within\n"
         "                          (default: the dataset file's folder)\n"
         "  --max-picture-size SIZE the largest picture file a picture field may name\n"
         "                          (K, M, G suffixes; default 50M)\n"
         "  --csv-delimiter CHAR    the character between a CSV file's fields (tab or \\t for\n"
         "                          a tab; default: from the header line)\n"
         "  --decimal-comma         a CSV file's numbers have a decimal comma (1.234,5)\n"
         "  --date-format FORM      the form of a dataset file's dates that are not ISO\n"
         "                          (dd.mm.yyyy, mm/dd/yyyy)\n";
}

ExportOptions ParseExportOptions(const std::vector<std::string>& args) {
  ExportOptions options;
  bool haveOutput = false;
  std::vector<Option> table = {
      {{"-o", "--output"},
       "FILE",
       "",
       false,
       [&](const std::string& v) {
         if (v.empty())
           throw UsageError("the output file name is empty");
         options.Output = v;
         haveOutput = true;
       }},
      {{"--code-page"},
       "N",
       "",
       false,
       [&](const std::string& v) {
         char* end = nullptr;
         errno = 0;
         const unsigned long n = std::strtoul(v.c_str(), &end, 10);
         if (v.empty() || *end != '\0' || errno != 0 || n > 65535 || v[0] == '-')
           throw UsageError("--code-page needs a number from 0 to 65535, got '" + v + "'");
         options.CodePage = static_cast<std::uint16_t>(n);
       }},
      {{"--lossy"}, "", "", false, [&](const std::string&) { options.Lossy = true; }},
      {{"--font"},
       "NAME",
       "",
       false,
       [&](const std::string& v) {
         if (v.empty() || v.size() > 255)
           throw UsageError("--font needs a name of 1 to 255 bytes");
         options.Font = v;
       }},
      {{"--null"},
       "WHAT",
       "",
       false,
       [&](const std::string& v) {
         if (v == "none")
           options.Nulls = nsNone;
         else if (v == "empty")
           options.Nulls = nsEmptyString;
         else if (v == "typecast")
           options.Nulls = nsTypeCast;
         else
           throw UsageError("--null takes none, empty or typecast, got '" + v + "'");
       }},
  };
  AddDatasetFileOptions(table, options.Limits);
  std::vector<std::string> positional;
  ParseOptions(args, table, positional);
  if (positional.empty())
    throw UsageError("export needs a dataset file (tabulon export DATASET_FILE -o OUT.xls)");
  if (positional.size() > 1)
    throw UsageError("export takes one dataset file, got '" + positional[1] + "' too");
  if (!haveOutput)
    throw UsageError("export needs an output file (-o OUT.xls)");
  // fill reads "-" as standard output and these extensions as other formats; export
  // writes only the worksheet file, which under such a name would mislead.
  if (options.Output == "-")
    throw UsageError("export cannot write to standard output; give a file (-o OUT.xls)");
  std::string ext = fs::path(options.Output).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* other : {".xlsx", ".xlsm", ".pdf", ".ods"}) {
    if (ext == other) {
      throw UsageError("cannot write " + options.Output +
                       ": export writes a worksheet file (.xls)"
                       ", not " +
                       ext);
    }
  }
  options.Input = positional[0];
  return options;
}

// Removes the scratch folder of the export, also after a failure.
struct ScratchFolder {
  std::string Path;
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(Path, ec);
  }
};

[[noreturn]] void CannotWrite(const std::string& output, const std::string& why) {
  throw std::runtime_error("Cannot write " + output + ": " + why);
}

// Refuses an output that is a folder, not a regular file, the input itself, or a name of
// the partial form.
void CheckOutput(const ExportOptions& o) {
  RefusePartialName(o.Output);
  struct stat out {};
  if (::stat(o.Output.c_str(), &out) != 0) {
    if (errno != ENOENT)
      CannotWrite(o.Output, std::strerror(errno));
    return;
  }
  if (S_ISDIR(out.st_mode))
    CannotWrite(o.Output, "it is a folder");
  if (!S_ISREG(out.st_mode))
    CannotWrite(o.Output, "it is not a regular file");
  struct stat in {};
  if (::stat(o.Input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
    CannotWrite(o.Output, "it is the dataset file " + o.Input + " itself");
}

// The code page written when none is given: the locale's when it is a single-byte page
// that names real characters, else Western (1252). Other programs read a worksheet file's
// texts in the page it names, but take a UTF-8 page, and the double-byte ones, for
// Western text.
std::uint16_t DefaultCodePage() {
  constexpr int kWestern = 1252;
  const int locale = GetSystemCodePage();
  const bool singleByte = locale > 0 && locale != 65001 && locale != 20127 && locale != 932 &&
                          locale != 936 && locale != 949 && locale != 950 && locale <= 0xFFFF &&
                          !CodePageName(locale).empty();
  return static_cast<std::uint16_t>(singleByte ? locale : kWestern);
}

// The code page the file's texts are encoded in, and the one a reader decodes them with,
// for a --code-page value (the writer's rules: 0 encodes in the locale's page and names
// none, so readers take Western; 65535 the locale's page).
std::pair<int, int> TextPages(std::uint16_t codePage) {
  constexpr int kUnnamed = 1252;
  int locale = GetSystemCodePage();
  if (locale == 0)
    locale = kUnnamed;
  if (codePage == 0)
    return {locale, kUnnamed};
  if (codePage == 65535)
    return {locale, locale};
  return {codePage, codePage};
}

// Finds the texts the file would not carry as they are: characters the code page lacks,
// or more bytes than a text cell holds. Raises for the first unless `lossy`, which counts
// them and warns once.
void CheckTexts(Dataset& ds, std::uint16_t codePage, const ExportOptions& o) {
  const auto [encodeIn, readIn] = TextPages(codePage);
  TCodePageEncoder encoder(encodeIn);
  TCodePageDecoder decoder(readIn);
  std::size_t lost = 0;
  std::string first;
  ds.First();
  for (std::size_t record = 1; !ds.Eof(); ++record, ds.Next()) {
    for (int i = 0; i < ds.FieldCount(); ++i) {
      Field& field = ds.Fields(i);
      const TKdFieldGroup group = FieldGroupOf(field.DataType());
      if (field.IsNull() || group == TKdFieldGroup::Numeric || group == TKdFieldGroup::NotShown)
        continue;
      const std::string text = field.AsString();
      const bool ascii = std::all_of(text.begin(), text.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      std::string why;
      if (!ascii) {
        const std::string bytes = encoder.Encode(text);
        if (decoder.Decode(bytes) != text)
          why = "holds characters that code page " + std::to_string(codePage) + " cannot carry";
        else if (bytes.size() > kBiffMaxLabelBytes)
          why = "is " + std::to_string(bytes.size()) + " bytes in code page " +
                std::to_string(codePage) + ", more than the " + std::to_string(kBiffMaxLabelBytes) +
                " a text cell holds";
      } else if (text.size() > kBiffMaxLabelBytes) {
        why = "is " + std::to_string(text.size()) + " bytes, more than the " +
              std::to_string(kBiffMaxLabelBytes) + " a text cell holds";
      }
      if (why.empty())
        continue;
      const std::string place = "record " + std::to_string(record) + ", field " + field.FieldName();
      if (!o.Lossy) {
        throw std::runtime_error(o.Input + ", " + place + ": the text " + why +
                                 "; nothing was written (--code-page names another page, "
                                 "--lossy writes it as it fits)");
      }
      if (lost++ == 0)
        first = place + ": the text " + why;
    }
  }
  ds.First();
  if (lost > 0) {
    std::cerr << "tabulon: warning: " << lost << (lost == 1 ? " text was" : " texts were")
              << " written altered (--lossy); the first: " << o.Input << ", " << first << "\n";
  }
}

int RunExport(const std::vector<std::string>& args) {
  const ExportOptions o = ParseExportOptions(args);
  CheckOutput(o);
  const std::uint16_t codePage = o.CodePage ? *o.CodePage : DefaultCodePage();
  if (codePage != 0 && codePage != 65535 && CodePageName(codePage).empty())
    throw UsageError("--code-page " + std::to_string(codePage) + " is not a code page tabulon " +
                     "can write");
  const std::unique_ptr<ColumnDataset> ds = LoadDatasetFile(o.Input, o.Limits);
  if (ds->RecordCount() > MaxExportRecords) {
    throw std::runtime_error(o.Input + " has " + std::to_string(ds->RecordCount()) +
                             " records; a worksheet file of this kind holds at most " +
                             std::to_string(MaxExportRecords) +
                             " (its row numbers are 16 bits); nothing was written");
  }
  CheckTexts(*ds, codePage, o);
  TTabulon report;
  report.SetTableCodePage(codePage);
  report.SetTableDefaultFontName(o.Font);
  report.SetShowNullAs(o.Nulls);

  const std::string scratch = MakeScratchFolder("tabulon-export");
  if (scratch.empty())
    CannotWrite(o.Output, std::strerror(errno));
  const ScratchFolder remove{scratch};
  const std::string made = scratch + "/" + fs::path(o.Output).filename().string();
  try {
    report.SaveDsToFile(*ds, made);
  } catch (const tabulon::Error& e) {
    // The user knows the output, not the file it is made in.
    const ErrorFields* fields = e.Fields();
    if (fields == nullptr || fields->Path != made)
      throw;
    ErrorFields named = *fields;
    named.Path = o.Output;
    throw tabulon::Error(std::move(named));
  }
  CopyFileSafely(made, o.Output);
  return 0;
}

// As with the other subcommands, registration happens during static initialization, before main
// calls Dispatch.
const bool registered = RegisterSubcommand({"export",
                                            {"export DATASET_FILE -o OUT.xls [OPTIONS]"},
                                            "writes a dataset file into a worksheet file",
                                            ExportHelp,
                                            RunExport,
                                            30});

} // namespace

} // namespace tabulon::cli
