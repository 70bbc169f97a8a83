// The dataset-file loader as it was before the loads ran on several threads into columns:
// libcsv and one table of texts, converted record by record into a MemoryDataset. Kept as
// the oracle that the column loader must agree with, value for value and message for
// message.
#include "data/dataset_file_reference.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <unordered_map>

#include <csv.h>
#include <simdjson.h>

#include "data/field_value.h"
#include "tabulon/data/picture.h"
#include "tabulon/util/error.h"
#include "tabulon/util/strings.h"

namespace tabulon::reference {

namespace {

namespace fs = std::filesystem;

enum class Kind { Integer, Float, Currency, Date, DateTime, Time, Boolean, Memo, String, Picture };

struct KindName {
  const char* Name;
  Kind Value;
};
constexpr KindName kKinds[] = {
    {"integer", Kind::Integer}, {"float", Kind::Float},       {"currency", Kind::Currency},
    {"date", Kind::Date},       {"datetime", Kind::DateTime}, {"time", Kind::Time},
    {"boolean", Kind::Boolean}, {"memo", Kind::Memo},         {"string", Kind::String},
    {"picture", Kind::Picture},
};

const char* NameOf(Kind kind) {
  for (const KindName& k : kKinds) {
    if (k.Value == kind)
      return k.Name;
  }
  return "string";
}

// Where a text came from in the file, for messages: a line and column, or (for JSON,
// where working them out for every value would cost a scan each) a byte offset that a
// message turns into them.
struct Place {
  std::size_t Line = 0;
  std::size_t Column = 0;
  std::size_t Offset = SIZE_MAX;
};

// The text of the file being read, for turning offsets into lines.
thread_local std::string_view tCurrentText;

// What a JSON value was; CSV cells are all Text.
enum class Origin { Text, Number, Boolean };

struct RawCell {
  bool Null = true;
  Origin From = Origin::Text;
  std::string Text;
  Place At;
};

// A column keeps the cells that hold a value, each with its record number: a record
// that does not give the field, or gives it empty, costs it nothing.
struct Column {
  std::string Name;
  std::optional<Kind> Declared;
  Place At;
  std::vector<RawCell> Cells;
  std::vector<std::size_t> Rows;
  std::size_t LastRow = SIZE_MAX; // the record that gave the last cell, for duplicates
};

struct RawTable {
  std::string File;
  DatasetFileLimits Limits;
  std::vector<Column> Columns;
  std::unordered_map<std::string, std::size_t> ByName; // upper-cased name -> column
  std::size_t RowCount = 0;
};

Place PlaceOf(std::string_view text, std::size_t offset);

[[noreturn]] void Fail(const std::string& file, Place at, const std::string& what) {
  if (at.Offset != SIZE_MAX)
    at = PlaceOf(tCurrentText, at.Offset);
  throw DataError(file + ", line " + std::to_string(at.Line) + ", column " +
                  std::to_string(at.Column) + ": " + what);
}

std::string ReadWholeFile(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec))
    throw DataError(path + " cannot be read: it is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw DataError(path + " cannot be read: " + std::strerror(errno));
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad())
    throw DataError(path + " cannot be read: read error");
  return s.str();
}

// Line and column (in code points, from 1) of a byte offset.
Place PlaceOf(std::string_view text, std::size_t offset) {
  Place p{1, 1};
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++p.Line;
      lineStart = i + 1;
    }
  }
  p.Column = Utf8Length(text.substr(lineStart, offset - lineStart)) + 1;
  return p;
}

void CheckUtf8(const std::string& file, std::string_view text) {
  const std::size_t bad = InvalidUtf8Offset(text);
  if (bad != std::string_view::npos) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(text[bad]));
    Fail(file, PlaceOf(text, bad), std::string("invalid UTF-8 byte ") + hex);
  }
}

std::string Quote(const std::string& text) {
  return "'" + (Utf8Length(text) > 40 ? Utf8Copy(text, 1, 40) + "..." : text) + "'";
}

// --- Reading texts as values -------------------------------------------------------

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::int64_t> ReadInteger(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+'))
    digits.remove_prefix(1);
  if (!AllDigits(digits))
    return std::nullopt;
  if (s[0] == '+')
    s.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size())
    return std::nullopt;
  return value;
}

// A decimal number: sign, digits with an optional point, an optional exponent.
std::optional<double> ReadFloat(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+'))
    ++i;
  const std::size_t intStart = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9')
    ++i;
  std::size_t digits = i - intStart;
  if (i < s.size() && s[i] == '.') {
    const std::size_t fracStart = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      ++i;
    digits += i - fracStart;
  }
  if (digits == 0)
    return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
      ++i;
    const std::size_t expStart = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      ++i;
    if (i == expStart)
      return std::nullopt;
  }
  if (i != s.size())
    return std::nullopt;
  if (s[0] == '+')
    s.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

bool ReadFixed(std::string_view s, std::size_t at, std::size_t width, int& value) {
  if (at + width > s.size() || !AllDigits(s.substr(at, width)))
    return false;
  value = 0;
  for (std::size_t i = 0; i < width; ++i)
    value = value * 10 + (s[at + i] - '0');
  return true;
}

// YYYY-MM-DD.
bool ReadIsoDate(std::string_view s, DateTimeParts& p) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-')
    return false;
  if (!ReadFixed(s, 0, 4, p.Year) || !ReadFixed(s, 5, 2, p.Month) || !ReadFixed(s, 8, 2, p.Day))
    return false;
  return p.Month >= 1 && p.Month <= 12 && p.Day >= 1 && p.Day <= DaysInMonth(p.Year, p.Month);
}

// HH:MM, HH:MM:SS or HH:MM:SS.fff.
bool ReadIsoTime(std::string_view s, DateTimeParts& p) {
  if (s.size() < 5 || s[2] != ':' || !ReadFixed(s, 0, 2, p.Hour) || !ReadFixed(s, 3, 2, p.Minute))
    return false;
  p.Second = 0;
  p.Millisecond = 0;
  if (s.size() > 5) {
    if (s[5] != ':' || !ReadFixed(s, 6, 2, p.Second))
      return false;
    if (s.size() > 8) {
      if (s[8] != '.' || s.size() == 9 || s.size() > 12 || !AllDigits(s.substr(9)))
        return false;
      std::string ms(s.substr(9));
      ms.resize(3, '0');
      p.Millisecond = std::stoi(ms);
    }
  }
  return p.Hour < 24 && p.Minute < 60 && p.Second < 60;
}

bool ReadIsoDateTime(std::string_view s, DateTimeParts& p) {
  if (s.size() < 16 || (s[10] != 'T' && s[10] != ' '))
    return false;
  return ReadIsoDate(s.substr(0, 10), p) && ReadIsoTime(s.substr(11), p);
}

std::optional<bool> ReadTrueFalse(std::string_view s) {
  if (SameText(s, "true"))
    return true;
  if (SameText(s, "false"))
    return false;
  return std::nullopt;
}

// The text of a number as ReadInteger and ReadFloat take it: with a decimal comma, the
// comma becomes the point and the points between groups of three digits go; a text with
// points elsewhere is left to fail.
std::string NumberText(const RawTable& table, const RawCell& cell) {
  if (!table.Limits.DecimalComma || cell.From != Origin::Text)
    return cell.Text;
  const std::string& t = cell.Text;
  const std::size_t comma = t.find(',');
  const std::size_t intEnd = std::min(comma, t.find_first_of("eE"));
  std::string out;
  std::size_t sinceGroup = SIZE_MAX; // digits since the last point, SIZE_MAX before one
  std::size_t digits = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (i < intEnd && c == '.') {
      if (digits == 0 || (sinceGroup != SIZE_MAX && sinceGroup != 3) ||
          (sinceGroup == SIZE_MAX && digits > 3))
        return t + "?";
      sinceGroup = 0;
      continue;
    }
    if (i < intEnd && c >= '0' && c <= '9') {
      ++digits;
      if (sinceGroup != SIZE_MAX)
        ++sinceGroup;
    }
    if (i >= intEnd && c == '.')
      return t + "?";
    out += i == comma ? '.' : c;
  }
  if (sinceGroup != SIZE_MAX && sinceGroup != 3)
    return t + "?";
  return out;
}

bool ReadDate(const RawTable& table, const RawCell& cell, DateTimeParts& p) {
  if (cell.From != Origin::Text)
    return false;
  if (ReadIsoDate(cell.Text, p))
    return true;
  return !table.Limits.DateFormat.empty() && ReadDateInForm(cell.Text, table.Limits.DateFormat, p);
}

// Whether a cell reads as an inferred kind; JSON numbers and Booleans only as their own.
bool Reads(const RawTable& table, Kind kind, const RawCell& cell) {
  DateTimeParts p;
  switch (kind) {
  case Kind::Integer:
    return cell.From != Origin::Boolean && ReadInteger(NumberText(table, cell)).has_value();
  case Kind::Float:
    return cell.From != Origin::Boolean && ReadFloat(NumberText(table, cell)).has_value();
  case Kind::Date: return ReadDate(table, cell, p);
  case Kind::DateTime: return cell.From == Origin::Text && ReadIsoDateTime(cell.Text, p);
  case Kind::Boolean: return cell.From != Origin::Number && ReadTrueFalse(cell.Text).has_value();
  default: return true;
  }
}

// The kind of an undeclared column. A column that falls back to text although values
// before read as a kind adds a warning naming the value that decided it: "FILE, line 7:
// the field AMOUNT is read as text from '1.234,50' on (the values before read as float)".
Kind Infer(const RawTable& table, const Column& column, std::vector<std::string>* warnings) {
  constexpr Kind order[] = {Kind::Integer, Kind::Float, Kind::Date, Kind::DateTime, Kind::Boolean};
  bool possible[std::size(order)];
  std::fill(std::begin(possible), std::end(possible), true);
  // Per kind, how many values read as it before the first that did not, and that value.
  std::size_t read[std::size(order)] = {};
  const RawCell* breaker[std::size(order)] = {};
  bool any = false;
  for (const RawCell& cell : column.Cells) {
    // A JSON text never reads as a number or a Boolean.
    const bool jsonText = cell.From == Origin::Text && table.File.ends_with(".json");
    any = true;
    for (std::size_t k = 0; k < std::size(order); ++k) {
      if (possible[k]) {
        const bool numeric =
            order[k] == Kind::Integer || order[k] == Kind::Float || order[k] == Kind::Boolean;
        possible[k] = !(jsonText && numeric) && Reads(table, order[k], cell);
        if (possible[k])
          ++read[k];
        else
          breaker[k] = &cell;
      }
    }
  }
  if (!any)
    return Kind::String;
  for (std::size_t k = 0; k < std::size(order); ++k) {
    if (possible[k])
      return order[k];
  }
  // The kind that held longest (the first of equals) is what the author meant.
  std::size_t best = 0;
  for (std::size_t k = 1; k < std::size(order); ++k) {
    if (read[k] > read[best])
      best = k;
  }
  if (warnings != nullptr && read[best] > 0 && breaker[best] != nullptr) {
    Place at = breaker[best]->At;
    if (at.Offset != SIZE_MAX)
      at = PlaceOf(tCurrentText, at.Offset);
    warnings->push_back(table.File + ", line " + std::to_string(at.Line) + ": the field " +
                        column.Name + " is read as text from " + Quote(breaker[best]->Text) +
                        " on (the values before read as " + NameOf(order[best]) + ")");
  }
  return Kind::String;
}

TFieldType FieldTypeOf(Kind kind, bool wide) {
  switch (kind) {
  case Kind::Integer: return wide ? ftLargeint : ftInteger;
  case Kind::Float: return ftFloat;
  case Kind::Currency: return ftCurrency;
  case Kind::Date: return ftDate;
  case Kind::DateTime: return ftDateTime;
  case Kind::Time: return ftTime;
  case Kind::Boolean: return ftBoolean;
  case Kind::Memo: return ftMemo;
  case Kind::Picture: return ftGraphic;
  case Kind::String: break;
  }
  return ftString;
}

// The picture file a picture field names: relative paths from the data file's folder,
// and whatever the path, within the picture root once links are followed.
fs::path PictureFile(const RawTable& table, const fs::path& folder, const std::string& text) {
  const fs::path given(text);
  const fs::path root = table.Limits.PictureRoot.empty() ? folder : table.Limits.PictureRoot;
  const fs::path file = given.is_absolute() ? given : folder / given;
  std::error_code ec;
  const fs::path rootPath = fs::weakly_canonical(root.empty() ? fs::path(".") : root, ec);
  const fs::path filePath = ec ? fs::path() : fs::weakly_canonical(file, ec);
  const auto mismatch =
      std::mismatch(rootPath.begin(), rootPath.end(), filePath.begin(), filePath.end());
  if (ec || filePath.empty() || mismatch.first != rootPath.end()) {
    throw DataError("the picture path '" + text + "' leads outside the folder " +
                    (rootPath.empty() ? root.string() : rootPath.string()) +
                    " (--picture-root names the folder pictures may come from)");
  }
  return filePath;
}

Variant Convert(const RawTable& table, const Column& column, Kind kind, const RawCell& cell,
                std::size_t row, const fs::path& folder) {
  const auto bad = [&]() -> Variant {
    Fail(table.File, cell.At,
         Quote(cell.Text) + " does not read as " + NameOf(kind) + " (field " + column.Name + ")");
  };
  DateTimeParts p;
  switch (kind) {
  case Kind::Integer:
    if (auto v = ReadInteger(NumberText(table, cell)); v && cell.From != Origin::Boolean)
      return Variant(*v);
    return bad();
  case Kind::Float:
  case Kind::Currency:
    if (auto v = ReadFloat(NumberText(table, cell)); v && cell.From != Origin::Boolean)
      return Variant(*v);
    return bad();
  case Kind::Date:
    if (ReadDate(table, cell, p))
      return Variant(EncodeDateTime(p));
    return bad();
  case Kind::DateTime:
    if (cell.From == Origin::Text && (ReadIsoDateTime(cell.Text, p) || ReadDate(table, cell, p)))
      return Variant(EncodeDateTime(p));
    return bad();
  case Kind::Time: {
    DateTimeParts t;
    if (cell.From == Origin::Text && ReadIsoTime(cell.Text, t)) {
      t.Year = 1899;
      t.Month = 12;
      t.Day = 30;
      return Variant(EncodeDateTime(t));
    }
    return bad();
  }
  case Kind::Boolean:
    if (cell.From != Origin::Number) {
      if (auto b = data_detail::ReadBooleanText(cell.Text))
        return Variant(*b);
    }
    return bad();
  case Kind::Picture: {
    if (cell.From != Origin::Text)
      return bad();
    const std::string where = "record " + std::to_string(row + 1) + ", field " + column.Name + ": ";
    Picture picture;
    try {
      const fs::path file = PictureFile(table, folder, cell.Text);
      // Checked here as well as by the loader, so that the message names the setting.
      std::error_code ec;
      const std::uintmax_t size = fs::is_regular_file(file, ec) ? fs::file_size(file, ec) : 0;
      if (!ec && size > table.Limits.MaxPictureSize) {
        throw DataError("the picture '" + cell.Text + "' is " + std::to_string(size) +
                        " bytes, more than the limit of " +
                        std::to_string(table.Limits.MaxPictureSize) +
                        " bytes (MaxPictureSize; --max-picture-size raises it)");
      }
      picture.LoadFromFile(file, table.Limits.MaxPictureSize);
    } catch (const Error& e) {
      Fail(table.File, cell.At, where + e.what());
    }
    return Variant(Variant::Bytes(picture.Data()));
  }
  case Kind::Memo:
  case Kind::String: break;
  }
  return Variant(cell.Text);
}

std::optional<Kind> KindNamed(std::string_view name) {
  for (const KindName& k : kKinds) {
    if (SameText(name, k.Name))
      return k.Value;
  }
  return std::nullopt;
}

// The column of a name (letter case ignored), or SIZE_MAX.
std::size_t FindColumn(const RawTable& table, std::string_view name) {
  const auto it = table.ByName.find(UpperCase(name));
  return it == table.ByName.end() ? SIZE_MAX : it->second;
}

std::size_t AddColumn(RawTable& table, std::string name, std::optional<Kind> declared, Place at) {
  if (name.empty())
    Fail(table.File, at, "a field has no name");
  if (table.Columns.size() >= table.Limits.MaxFields) {
    Fail(table.File, at,
         "the dataset has more than " + std::to_string(table.Limits.MaxFields) +
             " fields, the limit (MaxFields; --max-fields raises it)");
  }
  if (!table.ByName.emplace(UpperCase(name), table.Columns.size()).second)
    Fail(table.File, at, "the field name " + name + " is given twice");
  table.Columns.push_back({std::move(name), declared, at, {}, {}});
  return table.Columns.size() - 1;
}

void AddCell(Column& column, std::size_t row, RawCell cell) {
  column.LastRow = row;
  if (cell.Null)
    return;
  column.Cells.push_back(std::move(cell));
  column.Rows.push_back(row);
}

std::unique_ptr<MemoryDataset> BuildDataset(const RawTable& table, const fs::path& folder,
                                            std::vector<std::string>* warnings) {
  auto dataset = std::make_unique<MemoryDataset>();
  std::vector<Kind> kinds;
  for (const Column& column : table.Columns) {
    const Kind kind = column.Declared ? *column.Declared : Infer(table, column, warnings);
    bool wide = false;
    if (kind == Kind::Integer) {
      for (const RawCell& cell : column.Cells) {
        const auto v = ReadInteger(NumberText(table, cell));
        if (v && (*v > INT32_MAX || *v < INT32_MIN))
          wide = true;
      }
    }
    kinds.push_back(kind);
    dataset->AddField(column.Name, FieldTypeOf(kind, wide));
  }
  dataset->Open();
  const std::size_t fields = table.Columns.size();
  std::size_t cells = 0;
  for (const Column& column : table.Columns)
    cells += column.Cells.size();
  std::vector<Variant> values;
  if (fields == 0 || cells / fields * 4 >= table.RowCount) {
    // Mostly full records: each converted as it is appended, a cursor per column.
    std::vector<std::size_t> next(fields, 0);
    for (std::size_t row = 0; row < table.RowCount; ++row) {
      values.assign(fields, Variant::MakeNull());
      for (std::size_t c = 0; c < fields; ++c) {
        const Column& column = table.Columns[c];
        if (next[c] < column.Rows.size() && column.Rows[next[c]] == row) {
          values[c] = Convert(table, column, kinds[c], column.Cells[next[c]], row, folder);
          ++next[c];
        }
      }
      dataset->AppendRecord(std::move(values));
      values = {};
    }
  } else {
    // Mostly empty records: converted column by column into each record's list of the
    // values it gives, which come out in field order, so that the work follows the
    // values and not records times fields.
    std::vector<std::vector<std::pair<int, Variant>>> records(table.RowCount);
    for (std::size_t c = 0; c < fields; ++c) {
      const Column& column = table.Columns[c];
      for (std::size_t i = 0; i < column.Cells.size(); ++i) {
        records[column.Rows[i]].emplace_back(
            static_cast<int>(c),
            Convert(table, column, kinds[c], column.Cells[i], column.Rows[i], folder));
      }
    }
    for (auto& given : records) {
      dataset->AppendSparseRecord(std::move(given));
      given = {};
    }
  }
  dataset->First();
  return dataset;
}

// --- CSV ------------------------------------------------------------------------------

struct CsvState {
  RawTable* Table = nullptr;
  char Delimiter = ',';
  std::size_t Line = 1;
  std::vector<RawCell> Row;
  bool Header = true;
};

std::string DelimiterName(char c) {
  switch (c) {
  case '\t': return "tabs";
  case ',': return "commas";
  case ';': return "semicolons";
  case '|': return "bars";
  default: return std::string("'") + c + "'";
  }
}

// The separator of a header line that does not say: a comma when it has one outside
// quotes, else the one of semicolon, tab and bar it has most of, else a comma.
char DetectDelimiter(std::string_view body) {
  std::size_t counts[4] = {};
  constexpr char kinds[4] = {',', ';', '\t', '|'};
  bool quoted = false;
  for (const char c : body) {
    if (c == '"')
      quoted = !quoted;
    if (!quoted && (c == '\n' || c == '\r'))
      break;
    for (std::size_t k = 0; k < 4; ++k)
      counts[k] += !quoted && c == kinds[k];
  }
  if (counts[0] > 0)
    return ',';
  std::size_t best = 0;
  for (std::size_t k = 1; k < 4; ++k) {
    if (counts[k] > counts[best])
      best = k;
  }
  return kinds[best];
}

void OnCsvField(void* data, std::size_t size, void* state) {
  auto& s = *static_cast<CsvState*>(state);
  RawCell cell;
  cell.Null = data == nullptr;
  if (data != nullptr)
    cell.Text.assign(static_cast<const char*>(data), size);
  cell.At = {s.Line, s.Row.size() + 1};
  s.Row.push_back(std::move(cell));
}

void OnCsvRow(int, void* state) {
  auto& s = *static_cast<CsvState*>(state);
  RawTable& table = *s.Table;
  if (s.Header) {
    s.Header = false;
    for (RawCell& cell : s.Row) {
      std::string name = cell.Text;
      std::optional<Kind> declared;
      const std::size_t colon = name.rfind(':');
      if (colon != std::string::npos) {
        const std::string kindName = name.substr(colon + 1);
        declared = KindNamed(kindName);
        if (!declared)
          Fail(table.File, cell.At,
               "unknown kind '" + kindName +
                   "' (integer, float, currency, "
                   "date, datetime, time, boolean, memo, string, picture)");
        name.erase(colon);
      }
      AddColumn(table, name, declared, cell.At);
    }
  } else {
    if (s.Row.size() != table.Columns.size()) {
      Fail(table.File, {s.Line, 1},
           "the record has " + std::to_string(s.Row.size()) + " fields, the header " +
               std::to_string(table.Columns.size()) + " (fields separated by " +
               DelimiterName(s.Delimiter) + ")");
    }
    for (std::size_t c = 0; c < s.Row.size(); ++c)
      AddCell(table.Columns[c], table.RowCount, std::move(s.Row[c]));
    ++table.RowCount;
  }
  s.Row.clear();
}

} // namespace

std::unique_ptr<MemoryDataset> ReferenceLoadCsv(const std::string& path,
                                                const DatasetFileLimits& limits,
                                                std::vector<std::string>* warnings) {
  std::string text = ReadWholeFile(path);
  std::string_view body = text;
  if (body.starts_with("\xEF\xBB\xBF"))
    body.remove_prefix(3);
  RawTable table;
  table.File = path;
  table.Limits = limits;
  CheckUtf8(path, body);

  csv_parser parser;
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL) != 0)
    throw DataError(path + " cannot be read: out of memory");
  struct Free {
    csv_parser* P;
    ~Free() { csv_free(P); }
  } free{&parser};
  CsvState state;
  state.Table = &table;
  state.Delimiter = limits.CsvDelimiter != 0 ? limits.CsvDelimiter : DetectDelimiter(body);
  csv_set_delim(&parser, static_cast<unsigned char>(state.Delimiter));
  if (!limits.DateFormat.empty())
    CheckDateForm(limits.DateFormat);
  // Fed a line at a time, so that every field and error knows its line.
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t end = body.find('\n', pos);
    end = end == std::string_view::npos ? body.size() : end + 1;
    const std::size_t used =
        csv_parse(&parser, body.data() + pos, end - pos, OnCsvField, OnCsvRow, &state);
    if (used != end - pos) {
      Fail(path, PlaceOf(body, pos + used),
           csv_error(&parser) == CSV_EPARSE
               ? std::string("the file does not parse as CSV: a quote inside an unquoted field, "
                             "or text after a closing quote")
               : std::string("the file does not parse as CSV: ") +
                     csv_strerror(csv_error(&parser)));
    }
    pos = end;
    if (body[end - 1] == '\n')
      ++state.Line;
  }
  if (csv_fini(&parser, OnCsvField, OnCsvRow, &state) != 0) {
    const std::size_t last = body.ends_with('\n') ? body.size() - 1 : body.size();
    Fail(path, PlaceOf(body, last),
         "the file does not parse as CSV: it ends inside a quoted field (a quote is not closed)");
  }
  if (table.Columns.empty())
    Fail(path, {1, 1}, "the file has no header row");
  return BuildDataset(table, fs::path(path).parent_path(), warnings);
}

// --- JSON -----------------------------------------------------------------------------

namespace {

namespace od = simdjson::ondemand;

// Where a text that the parser refused before reading a value goes wrong, for the
// message: the unescaped control character, the quote that opens a string never closed,
// else where the text ends (it ended early, or holds nothing).
std::size_t StructuralFaultOffset(std::string_view text, simdjson::error_code code) {
  bool inString = false;
  std::size_t opened = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!inString) {
      if (c == '"') {
        inString = true;
        opened = i;
      }
    } else if (c == '\\') {
      ++i;
    } else if (c == '"') {
      inString = false;
    } else if (c < 0x20 && code == simdjson::UNESCAPED_CHARS) {
      return i;
    }
  }
  if (inString && code == simdjson::UNCLOSED_STRING)
    return opened;
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' ||
                     text[end - 1] == '\r'))
    --end;
  return end;
}

struct JsonReader {
  RawTable& Table;
  const simdjson::padded_string& Text;
  od::document& Doc;
  std::size_t Offset = 0; // of the last value looked at, for errors
  // False until the parser took the text: a document it refused has no place to ask.
  bool Iterated = false;

  Place Here() {
    if (Iterated) {
      const auto location = Doc.current_location();
      if (!location.error())
        Offset = static_cast<std::size_t>(location.value_unsafe() - Text.data());
    }
    Place p;
    p.Offset = Offset;
    return p;
  }

  RawCell ReadCell(od::value value) {
    RawCell cell;
    cell.At = Here();
    switch (value.type().value()) {
    case od::json_type::null: return cell;
    case od::json_type::boolean:
      cell.Null = false;
      cell.From = Origin::Boolean;
      cell.Text = bool(value.get_bool()) ? "true" : "false";
      return cell;
    case od::json_type::number: {
      cell.Null = false;
      cell.From = Origin::Number;
      cell.Text = std::string(value.raw_json_token());
      while (!cell.Text.empty() && (cell.Text.back() == ' ' || cell.Text.back() == '\t' ||
                                    cell.Text.back() == '\n' || cell.Text.back() == '\r'))
        cell.Text.pop_back();
      (void)double(value.get_double()); // checks the number
      return cell;
    }
    case od::json_type::string:
      cell.Null = false;
      cell.Text = std::string(std::string_view(value.get_string()));
      // As in CSV, an empty value is null.
      cell.Null = cell.Text.empty();
      return cell;
    default:
      Fail(Table.File, cell.At, "a record value must be a number, text, true, false or null");
    }
  }

  void ReadRecords(od::array records) {
    for (od::value record : records) {
      const Place at = Here();
      if (record.type().value() != od::json_type::object)
        Fail(Table.File, at, "a record must be an object");
      const std::size_t row = Table.RowCount++;
      for (od::field field : record.get_object()) {
        const std::string name(std::string_view(field.unescaped_key()));
        const Place keyAt = Here();
        std::size_t c = FindColumn(Table, name);
        if (c == SIZE_MAX)
          c = AddColumn(Table, name, std::nullopt, keyAt);
        if (Table.Columns[c].LastRow == row)
          Fail(Table.File, keyAt, "the field name " + name + " is given twice in the record");
        AddCell(Table.Columns[c], row, ReadCell(field.value()));
      }
    }
  }

  // The declared kinds, as columns without cells, checked for names given twice.
  std::vector<Column> ReadFields(od::object fields) {
    std::vector<Column> declared;
    std::unordered_map<std::string, std::size_t> names;
    for (od::field field : fields) {
      const std::string name(std::string_view(field.unescaped_key()));
      const Place at = Here();
      od::value value = field.value();
      if (value.type().value() != od::json_type::string)
        Fail(Table.File, at, "the kind of field " + name + " must be a text");
      const std::string kindName(std::string_view(value.get_string()));
      const std::optional<Kind> kind = KindNamed(kindName);
      if (!kind)
        Fail(Table.File, at, "unknown kind '" + kindName + "' of field " + name);
      if (name.empty())
        Fail(Table.File, at, "a field has no name");
      if (!names.emplace(UpperCase(name), declared.size()).second)
        Fail(Table.File, at, "the field name " + name + " is given twice");
      declared.push_back({name, kind, at, {}, {}});
    }
    return declared;
  }
};

} // namespace

std::unique_ptr<MemoryDataset> ReferenceLoadJson(const std::string& path,
                                                 const DatasetFileLimits& limits,
                                                 std::vector<std::string>* warnings) {
  const std::string bytes = ReadWholeFile(path);
  RawTable table;
  table.File = path;
  table.Limits = limits;
  CheckUtf8(path, bytes);
  const simdjson::padded_string text(bytes);
  tCurrentText = std::string_view(text.data(), text.size());
  od::parser parser;
  od::document doc;
  JsonReader reader{table, text, doc};
  try {
    doc = parser.iterate(text);
    reader.Iterated = true;
    if (doc.type().value() == od::json_type::array) {
      reader.ReadRecords(doc.get_array());
    } else if (doc.type().value() == od::json_type::object) {
      bool haveRecords = false;
      std::vector<Column> declared;
      for (od::field field : doc.get_object()) {
        const std::string_view key = field.unescaped_key();
        const Place at = reader.Here();
        if (key == "fields") {
          // Declared before the records, the fields are the first columns; after them,
          // their kinds apply to the columns the records found.
          const bool first = table.Columns.empty() && !haveRecords;
          for (Column& d : reader.ReadFields(field.value().get_object())) {
            if (first)
              AddColumn(table, d.Name, d.Declared, d.At);
            else
              declared.push_back(std::move(d));
          }
        } else if (key == "records") {
          haveRecords = true;
          od::value records = field.value();
          if (records.type().value() != od::json_type::array)
            Fail(path, reader.Here(), "\"records\" must be an array of objects");
          reader.ReadRecords(records.get_array());
        } else {
          Fail(path, at, "unknown member \"" + std::string(key) + "\" (records, fields)");
        }
      }
      if (!haveRecords)
        Fail(path, {1, 1}, "the object has no \"records\"");
      for (Column& d : declared) {
        const std::size_t c = FindColumn(table, d.Name);
        if (c != SIZE_MAX)
          table.Columns[c].Declared = d.Declared;
        else
          AddColumn(table, d.Name, d.Declared, d.At);
      }
    } else {
      Fail(path, reader.Here(),
           "the file must hold an array of records or an object with "
           "\"records\"");
    }
    if (!doc.current_location().error())
      Fail(path, reader.Here(), "there is more after the records");
  } catch (const simdjson::simdjson_error& e) {
    // A text cut short is found out at its start, so its place is where it ends.
    if (!reader.Iterated || e.error() == simdjson::INCOMPLETE_ARRAY_OR_OBJECT) {
      reader.Iterated = false;
      reader.Offset = StructuralFaultOffset(tCurrentText, e.error());
    }
    Fail(path, reader.Here(), std::string("the file does not parse as JSON: ") + e.what());
  }
  return BuildDataset(table, fs::path(path).parent_path(), warnings);
}

} // namespace tabulon::reference
