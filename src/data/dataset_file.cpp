// Reading datasets from CSV files (through libcsv) and JSON files (through simdjson's
// on-demand parser, which tells where each value stands, so errors name line and
// column). Both readers fill one raw table of texts; the kinds are settled and the
// values converted in one place for both.
#include "tabulon/data/dataset_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <csv.h>
#include <simdjson.h>

#include "data/field_value.h"
#include "tabulon/data/picture.h"
#include "tabulon/util/error.h"
#include "tabulon/util/strings.h"

namespace tabulon {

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

struct Column {
  std::string Name;
  std::optional<Kind> Declared;
  Place At;
};

struct RawTable {
  std::string File;
  std::vector<Column> Columns;
  std::vector<std::vector<RawCell>> Rows;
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

// Whether a cell reads as an inferred kind; JSON numbers and Booleans only as their own.
bool Reads(Kind kind, const RawCell& cell) {
  DateTimeParts p;
  switch (kind) {
  case Kind::Integer: return cell.From != Origin::Boolean && ReadInteger(cell.Text).has_value();
  case Kind::Float: return cell.From != Origin::Boolean && ReadFloat(cell.Text).has_value();
  case Kind::Date: return cell.From == Origin::Text && ReadIsoDate(cell.Text, p);
  case Kind::DateTime: return cell.From == Origin::Text && ReadIsoDateTime(cell.Text, p);
  case Kind::Boolean: return cell.From != Origin::Number && ReadTrueFalse(cell.Text).has_value();
  default: return true;
  }
}

// The kind of an undeclared column. A column that falls back to text although values
// before read as a kind adds a warning naming the value that decided it: "FILE, line 7:
// the field AMOUNT is read as text from '1.234,50' on (the values before read as float)".
Kind Infer(const RawTable& table, std::size_t column, std::vector<std::string>* warnings) {
  constexpr Kind order[] = {Kind::Integer, Kind::Float, Kind::Date, Kind::DateTime, Kind::Boolean};
  bool possible[std::size(order)];
  std::fill(std::begin(possible), std::end(possible), true);
  // Per kind, how many values read as it before the first that did not, and that value.
  std::size_t read[std::size(order)] = {};
  const RawCell* breaker[std::size(order)] = {};
  bool any = false;
  for (const auto& row : table.Rows) {
    const RawCell& cell = row[column];
    if (cell.Null)
      continue;
    // A JSON text never reads as a number or a Boolean.
    const bool jsonText = cell.From == Origin::Text && table.File.ends_with(".json");
    any = true;
    for (std::size_t k = 0; k < std::size(order); ++k) {
      if (possible[k]) {
        const bool numeric =
            order[k] == Kind::Integer || order[k] == Kind::Float || order[k] == Kind::Boolean;
        possible[k] = !(jsonText && numeric) && Reads(order[k], cell);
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
                        table.Columns[column].Name + " is read as text from " +
                        Quote(breaker[best]->Text) + " on (the values before read as " +
                        NameOf(order[best]) + ")");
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

Variant Convert(const RawTable& table, const Column& column, Kind kind, const RawCell& cell,
                const fs::path& folder) {
  if (cell.Null)
    return Variant::MakeNull();
  const auto bad = [&]() -> Variant {
    Fail(table.File, cell.At,
         Quote(cell.Text) + " does not read as " + NameOf(kind) + " (field " + column.Name + ")");
  };
  DateTimeParts p;
  switch (kind) {
  case Kind::Integer:
    if (auto v = ReadInteger(cell.Text); v && cell.From != Origin::Boolean)
      return Variant(*v);
    return bad();
  case Kind::Float:
  case Kind::Currency:
    if (auto v = ReadFloat(cell.Text); v && cell.From != Origin::Boolean)
      return Variant(*v);
    return bad();
  case Kind::Date:
    if (cell.From == Origin::Text && ReadIsoDate(cell.Text, p))
      return Variant(EncodeDateTime(p));
    return bad();
  case Kind::DateTime:
    if (cell.From == Origin::Text && (ReadIsoDateTime(cell.Text, p) || ReadIsoDate(cell.Text, p)))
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
    const fs::path file =
        fs::path(cell.Text).is_absolute() ? fs::path(cell.Text) : folder / cell.Text;
    Picture picture;
    try {
      picture.LoadFromFile(file);
    } catch (const Error& e) {
      Fail(table.File, cell.At, std::string(e.what()) + " (field " + column.Name + ")");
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

void AddColumn(RawTable& table, std::string name, std::optional<Kind> declared, Place at) {
  if (name.empty())
    Fail(table.File, at, "a field has no name");
  for (const Column& c : table.Columns) {
    if (SameText(c.Name, name))
      Fail(table.File, at, "the field name " + name + " is given twice");
  }
  table.Columns.push_back({std::move(name), declared, at});
}

std::unique_ptr<MemoryDataset> BuildDataset(const RawTable& table, const fs::path& folder,
                                            std::vector<std::string>* warnings) {
  auto dataset = std::make_unique<MemoryDataset>();
  std::vector<Kind> kinds;
  for (std::size_t c = 0; c < table.Columns.size(); ++c) {
    const Kind kind =
        table.Columns[c].Declared ? *table.Columns[c].Declared : Infer(table, c, warnings);
    bool wide = false;
    if (kind == Kind::Integer) {
      for (const auto& row : table.Rows) {
        if (row[c].Null)
          continue;
        const auto v = ReadInteger(row[c].Text);
        if (v && (*v > INT32_MAX || *v < INT32_MIN))
          wide = true;
      }
    }
    kinds.push_back(kind);
    dataset->AddField(table.Columns[c].Name, FieldTypeOf(kind, wide));
  }
  dataset->Open();
  std::vector<Variant> values;
  for (const auto& row : table.Rows) {
    values.clear();
    for (std::size_t c = 0; c < table.Columns.size(); ++c)
      values.push_back(Convert(table, table.Columns[c], kinds[c], row[c], folder));
    dataset->AppendRecord(std::move(values));
    values = {};
  }
  dataset->First();
  return dataset;
}

// --- CSV ------------------------------------------------------------------------------

struct CsvState {
  RawTable* Table = nullptr;
  std::size_t Line = 1;
  std::vector<RawCell> Row;
  bool Header = true;
};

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
               std::to_string(table.Columns.size()));
    }
    table.Rows.push_back(std::move(s.Row));
  }
  s.Row.clear();
}

} // namespace

std::unique_ptr<MemoryDataset> LoadCsvDataset(const std::string& path,
                                              std::vector<std::string>* warnings) {
  std::string text = ReadWholeFile(path);
  std::string_view body = text;
  if (body.starts_with("\xEF\xBB\xBF"))
    body.remove_prefix(3);
  RawTable table;
  table.File = path;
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

struct JsonReader {
  RawTable& Table;
  const simdjson::padded_string& Text;
  od::document& Doc;
  std::size_t Offset = 0; // of the last value looked at, for errors

  Place Here() {
    const auto location = Doc.current_location();
    if (!location.error())
      Offset = static_cast<std::size_t>(location.value_unsafe() - Text.data());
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
      std::vector<RawCell> row(Table.Columns.size());
      std::vector<bool> seen(Table.Columns.size(), false);
      for (od::field field : record.get_object()) {
        const std::string name(std::string_view(field.unescaped_key()));
        const Place keyAt = Here();
        std::size_t c = 0;
        while (c < Table.Columns.size() && !SameText(Table.Columns[c].Name, name))
          ++c;
        if (c == Table.Columns.size()) {
          AddColumn(Table, name, std::nullopt, keyAt);
          row.emplace_back();
          seen.push_back(false);
          for (auto& earlier : Table.Rows)
            earlier.emplace_back();
        }
        if (seen[c])
          Fail(Table.File, keyAt, "the field name " + name + " is given twice in the record");
        seen[c] = true;
        row[c] = ReadCell(field.value());
      }
      Table.Rows.push_back(std::move(row));
    }
  }

  void ReadFields(od::object fields) {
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
      AddColumn(Table, name, kind, at);
    }
  }
};

} // namespace

std::unique_ptr<MemoryDataset> LoadJsonDataset(const std::string& path,
                                               std::vector<std::string>* warnings) {
  const std::string bytes = ReadWholeFile(path);
  RawTable table;
  table.File = path;
  CheckUtf8(path, bytes);
  const simdjson::padded_string text(bytes);
  tCurrentText = std::string_view(text.data(), text.size());
  od::parser parser;
  od::document doc;
  JsonReader reader{table, text, doc};
  try {
    doc = parser.iterate(text);
    if (doc.type().value() == od::json_type::array) {
      reader.ReadRecords(doc.get_array());
    } else if (doc.type().value() == od::json_type::object) {
      bool haveRecords = false;
      std::vector<Column> declared;
      for (od::field field : doc.get_object()) {
        const std::string_view key = field.unescaped_key();
        const Place at = reader.Here();
        if (key == "fields") {
          if (!table.Columns.empty() || haveRecords) {
            // Declarations after the records: keep what the records found and apply
            // the kinds when they are read.
            std::vector<Column> found = std::move(table.Columns);
            table.Columns.clear();
            reader.ReadFields(field.value().get_object());
            declared = std::move(table.Columns);
            table.Columns = std::move(found);
          } else {
            reader.ReadFields(field.value().get_object());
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
        auto it = std::find_if(table.Columns.begin(), table.Columns.end(),
                               [&](const Column& c) { return SameText(c.Name, d.Name); });
        if (it != table.Columns.end()) {
          it->Declared = d.Declared;
        } else {
          table.Columns.push_back(d);
          for (auto& row : table.Rows)
            row.emplace_back();
        }
      }
    } else {
      Fail(path, reader.Here(),
           "the file must hold an array of records or an object with "
           "\"records\"");
    }
    if (!doc.current_location().error())
      Fail(path, reader.Here(), "there is more after the records");
  } catch (const simdjson::simdjson_error& e) {
    Fail(path, reader.Here(), std::string("the file does not parse as JSON: ") + e.what());
  }
  return BuildDataset(table, fs::path(path).parent_path(), warnings);
}

std::unique_ptr<MemoryDataset> LoadCsvDataset(const std::string& path) {
  return LoadCsvDataset(path, nullptr);
}

std::unique_ptr<MemoryDataset> LoadJsonDataset(const std::string& path) {
  return LoadJsonDataset(path, nullptr);
}

std::unique_ptr<MemoryDataset> LoadDatasetFile(const std::string& path) {
  return LoadDatasetFile(path, nullptr);
}

std::unique_ptr<MemoryDataset> LoadDatasetFile(const std::string& path,
                                               std::vector<std::string>* warnings) {
  std::string ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".csv")
    return LoadCsvDataset(path, warnings);
  if (ext == ".json")
    return LoadJsonDataset(path, warnings);
  throw DataError(path + ": a dataset file must be .csv or .json");
}

} // namespace tabulon
