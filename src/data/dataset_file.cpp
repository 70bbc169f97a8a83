// Reading datasets from CSV files and JSON files (through simdjson's on-demand parser,
// which tells where each value stands, so errors name line and column) into column-held
// datasets. A CSV file is cut at record boundaries and read on every core twice over: a
// first pass parses, checks and settles each column's kind over the whole file, a second
// converts each value straight into its column. A JSON document is read twice over in the
// same way, on one thread, since the parser walks it from its start.
#include "tabulon/data/dataset_file.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include <simdjson.h>

#include "data/dataset_file_pieces.h"
#include "data/field_value.h"
#include "tabulon/data/picture.h"
#include "tabulon/util/error.h"
#include "tabulon/util/strings.h"
#include "util/parallel.h"

namespace tabulon {

namespace {

namespace fs = std::filesystem;

// Turns a CSV or JSON file into an open MemoryDataset that stands on its first record.
// LoadDatasetFile picks the reader by extension. The CSV reader collects cells through libcsv
// callbacks that share a CsvState, while the JSON reader walks the document once, front to back,
// with a JsonReader. Either way all rows land in a RawTable before BuildDataset runs, because a
// column without a declared kind can be judged only from all its cells. Errors leave as
// exceptions, mostly through Fail with a place in the file, so a half-filled dataset is never
// returned.
enum class Kind { Integer, Float, Currency, Date, DateTime, Time, Boolean, Memo, String, Picture };

struct KindName {
  const char* Name;
  Kind Value;
};
// Read in both directions, by KindNamed for declarations and by NameOf for messages. OnCsvRow
// spells the same names out in its error text, so a new kind has to be added there as well.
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

std::optional<Kind> KindNamed(std::string_view name) {
  for (const KindName& k : kKinds) {
    if (SameText(name, k.Name))
      return k.Value;
  }
  return std::nullopt;
}

// Where a text came from in the file, for messages: a line and column, or (for JSON,
// where working them out for every value would cost a scan each) a byte offset that a
// message turns into them.
struct Place {
  std::size_t Line = 0;
  std::size_t Column = 0;
  // SIZE_MAX means that Line and Column already hold the place; with anything else Fail works them
  // out from tCurrentText.
  std::size_t Offset = SIZE_MAX;
};

// The text of the JSON file being read, for turning offsets into lines.
thread_local std::string_view tCurrentText;

// What a JSON value was; CSV values are all Text.
enum class Origin { Text, Number, Boolean };

Place PlaceOf(std::string_view text, std::size_t offset);

std::string Where(const std::string& file, Place at) {
  if (at.Offset != SIZE_MAX)
    at = PlaceOf(tCurrentText, at.Offset);
  return file + ", line " + std::to_string(at.Line) + ", column " + std::to_string(at.Column) +
         ": ";
}

[[noreturn]] void Fail(const std::string& file, Place at, const std::string& what) {
  throw DataError(Where(file, at) + what);
}

// The whole file in one read of its size, so that the text is held once; with room for
// `padding` more bytes after it.
std::string ReadWholeFile(const std::string& path, std::size_t padding = 0) {
  std::error_code ec;
  if (fs::is_directory(path, ec))
    throw DataError(path + " cannot be read: it is a folder");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw DataError(path + " cannot be read: " + std::strerror(errno));
  struct Closer {
    int Fd;
    ~Closer() { ::close(Fd); }
  } closer{fd};
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    text.reserve(static_cast<std::size_t>(st.st_size) + padding);
  char block[1 << 16];
  for (;;) {
    if (text.capacity() > text.size()) {
      // Read straight into the room reserved for the file's size.
      const std::size_t have = text.size();
      text.resize(text.capacity());
      const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
      if (n < 0) {
        if (errno == EINTR) {
          text.resize(have);
          continue;
        }
        throw DataError(path + " cannot be read: read error");
      }
      text.resize(have + static_cast<std::size_t>(n));
      if (n == 0)
        break;
      continue;
    }
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      throw DataError(path + " cannot be read: read error");
    }
    if (n == 0)
      break;
    text.append(block, static_cast<std::size_t>(n));
  }
  return text;
}

// Line and column (in code points, from 1) of a byte offset.
Place PlaceOf(std::string_view text, std::size_t offset) {
  Place p{1, 1};
  std::size_t lineStart = 0;
  // For "ab\ncd" and offset 4 the loop passes one line break, so the line is 2 and lineStart is 3;
  // one code point lies before the offset, which makes the column 2.
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++p.Line;
      lineStart = i + 1;
    }
  }
  p.Column = Utf8Length(text.substr(lineStart, offset - lineStart)) + 1;
  return p;
}

std::string InvalidUtf8Message(std::string_view text, std::size_t bad) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(text[bad]));
  return std::string("invalid UTF-8 byte ") + hex;
}

void CheckUtf8(const std::string& file, std::string_view text) {
  const std::size_t bad = InvalidUtf8Offset(text);
  if (bad != std::string_view::npos)
    Fail(file, PlaceOf(text, bad), InvalidUtf8Message(text, bad));
}

std::string Quote(std::string_view text) {
  return "'" + (Utf8Length(text) > 40 ? Utf8Copy(text, 1, 40) + "..." : std::string(text)) + "'";
}

// --- Reading texts as values -------------------------------------------------------

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::int64_t> ReadInteger(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+'))
    digits.remove_prefix(1);
  // Also covers an empty text and a lone sign, so s[0] below exists. A doubled sign such as "+-5"
  // fails here too, because only one was removed.
  if (!AllDigits(digits))
    return std::nullopt;
  // std::from_chars takes a minus but no plus.
  if (s[0] == '+')
    s.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // A number beyond 64 bits gives no value: "9223372036854775808" isn't an integer, and an
  // inferred column holding it falls back to Float.
  if (ec != std::errc() || end != s.data() + s.size())
    return std::nullopt;
  return value;
}

// A decimal number: sign, digits with an optional point, an optional exponent.
std::optional<double> ReadFloat(std::string_view s) {
  // The form is checked by hand first because std::from_chars also accepts words such as "inf" and
  // "nan". Digits are counted on both sides of the point, so "5." and ".5" pass while "." doesn't.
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
  // A well-formed number too large for a double, such as "1e400", is refused instead of becoming
  // infinity.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024 and 2000 are leap years, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month indexes the table directly, so it must be 1 to 12; ReadIsoDate tests that first.
  return month == 2 && leap ? 29 : days[month - 1];
}

bool ReadFixed(std::string_view s, std::size_t at, std::size_t width, int& value) {
  // Signs and blanks fail the digit test, so "+5" is not a two-digit number.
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
  // The order of the tests matters: the month has to be in range before DaysInMonth is called.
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
      // One to three fraction digits are allowed; a bare point or a fourth digit is refused.
      if (s[8] != '.' || s.size() == 9 || s.size() > 12 || !AllDigits(s.substr(9)))
        return false;
      std::string ms(s.substr(9));
      // Pads on the right, because these are decimals of a second: ".5" becomes "500", thus 500
      // ms, and ".05" becomes "050", thus 50 ms.
      ms.resize(3, '0');
      p.Millisecond = std::stoi(ms);
    }
  }
  return p.Hour < 24 && p.Minute < 60 && p.Second < 60;
}

bool ReadIsoDateTime(std::string_view s, DateTimeParts& p) {
  // 16 characters are a date, one separator and the shortest time, HH:MM.
  if (s.size() < 16 || (s[10] != 'T' && s[10] != ' '))
    return false;
  // Both halves can write to the same `p`, since one fills only the date parts and the other only
  // the time parts.
  return ReadIsoDate(s.substr(0, 10), p) && ReadIsoTime(s.substr(11), p);
}

std::optional<bool> ReadTrueFalse(std::string_view s) {
  if (SameText(s, "true"))
    return true;
  if (SameText(s, "false"))
    return false;
  return std::nullopt;
}

// What reading a file's values depends on besides the values.
struct Reading {
  std::string File;
  DatasetFileLimits Limits;
  fs::path Folder; // the data file's, for relative picture paths
};

// The text of a number as ReadInteger and ReadFloat take it: with a decimal comma, the
// comma becomes the point and the points between groups of three digits go; a text with
// points elsewhere is left to fail. The result is `text` itself or lives in `scratch`.
std::string_view NumberText(const Reading& r, std::string_view t, Origin from,
                            std::string& scratch) {
  if (!r.Limits.DecimalComma || from != Origin::Text)
    return t;
  const auto fail = [&] {
    scratch.assign(t);
    scratch += '?';
    return std::string_view(scratch);
  };
  const std::size_t comma = t.find(',');
  const std::size_t intEnd = std::min(comma, t.find_first_of("eE"));
  scratch.clear();
  std::size_t sinceGroup = SIZE_MAX; // digits since the last point, SIZE_MAX before one
  std::size_t digits = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (i < intEnd && c == '.') {
      if (digits == 0 || (sinceGroup != SIZE_MAX && sinceGroup != 3) ||
          (sinceGroup == SIZE_MAX && digits > 3))
        return fail();
      sinceGroup = 0;
      continue;
    }
    if (i < intEnd && c >= '0' && c <= '9') {
      ++digits;
      if (sinceGroup != SIZE_MAX)
        ++sinceGroup;
    }
    if (i >= intEnd && c == '.')
      return fail();
    scratch += i == comma ? '.' : c;
  }
  if (sinceGroup != SIZE_MAX && sinceGroup != 3)
    return fail();
  return scratch;
}

bool ReadDate(const Reading& r, std::string_view text, Origin from, DateTimeParts& p) {
  if (from != Origin::Text)
    return false;
  if (ReadIsoDate(text, p))
    return true;
  return !r.Limits.DateFormat.empty() && ReadDateInForm(text, r.Limits.DateFormat, p);
}

// The kinds an undeclared column may take, narrowest first.
constexpr Kind kInferred[] = {Kind::Integer, Kind::Float, Kind::Date, Kind::DateTime,
                              Kind::Boolean};
constexpr std::size_t kInferredCount = std::size(kInferred);

// Whether a value reads as an inferred kind. JSON numbers and Booleans read only as their
// own kinds, and a JSON text never as a number or a Boolean.
bool Reads(const Reading& r, Kind kind, std::string_view text, Origin from, bool json,
           std::string& scratch) {
  DateTimeParts p;
  const bool jsonText = json && from == Origin::Text;
  switch (kind) {
  case Kind::Integer:
    return !jsonText && from != Origin::Boolean &&
           ReadInteger(NumberText(r, text, from, scratch)).has_value();
  case Kind::Float:
    return !jsonText && from != Origin::Boolean &&
           ReadFloat(NumberText(r, text, from, scratch)).has_value();
  case Kind::Date: return ReadDate(r, text, from, p);
  case Kind::DateTime: return from == Origin::Text && ReadIsoDateTime(text, p);
  case Kind::Boolean: return !jsonText && from != Origin::Number && ReadTrueFalse(text).has_value();
  default: return true;
  }
}

// The kinds an undeclared column's values still allow, over a run of them in file order.
// Runs of one column read apart (the parts of a file) join in file order, so the kind
// and the value that decided it come out as one pass over the whole column would give.
struct KindVote {
  bool Possible[kInferredCount] = {true, true, true, true, true};
  // Per kind, how many values read as it before the first that did not, and that value.
  std::size_t Read[kInferredCount] = {};
  std::string Breaker[kInferredCount];
  Place BreakerAt[kInferredCount];
  std::size_t Values = 0;
  std::size_t Open = kInferredCount; // kinds still possible

  void Add(const Reading& r, std::string_view text, Origin from, bool json, Place at,
           std::string& scratch) {
    ++Values;
    if (Open == 0)
      return;
    for (std::size_t k = 0; k < kInferredCount; ++k) {
      if (!Possible[k])
        continue;
      if (Reads(r, kInferred[k], text, from, json, scratch)) {
        ++Read[k];
      } else {
        Possible[k] = false;
        Breaker[k].assign(text);
        BreakerAt[k] = at;
        --Open;
      }
    }
  }

  // Takes in the run that follows this one in the file.
  void Then(KindVote&& later) {
    for (std::size_t k = 0; k < kInferredCount; ++k) {
      if (!Possible[k])
        continue;
      Read[k] += later.Read[k];
      if (!later.Possible[k]) {
        Possible[k] = false;
        Breaker[k] = std::move(later.Breaker[k]);
        BreakerAt[k] = later.BreakerAt[k];
        --Open;
      }
    }
    Values += later.Values;
  }

  // The kind of the column. One that falls back to text although values before read as a
  // kind adds a warning naming the value that decided it: "FILE, line 7: the field AMOUNT
  // is read as text from '1.234,50' on (the values before read as float)".
  Kind Decide(const std::string& file, const std::string& name,
              std::vector<std::string>* warnings) const {
    if (Values == 0)
      return Kind::String;
    for (std::size_t k = 0; k < kInferredCount; ++k) {
      if (Possible[k])
        return kInferred[k];
    }
    // The kind that held longest (the first of equals) is what the author meant.
    std::size_t best = 0;
    for (std::size_t k = 1; k < kInferredCount; ++k) {
      if (Read[k] > Read[best])
        best = k;
    }
    if (warnings != nullptr && Read[best] > 0) {
      Place at = BreakerAt[best];
      if (at.Offset != SIZE_MAX)
        at = PlaceOf(tCurrentText, at.Offset);
      warnings->push_back(file + ", line " + std::to_string(at.Line) + ": the field " + name +
                          " is read as text from " + Quote(Breaker[best]) +
                          " on (the values before read as " + NameOf(kInferred[best]) + ")");
    }
    return Kind::String;
  }
};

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

using Storage = ColumnDataset::Storage;

Storage StorageOf(Kind kind) {
  switch (kind) {
  case Kind::Integer: return Storage::Integer;
  case Kind::Float:
  case Kind::Currency: return Storage::Number;
  case Kind::Date:
  case Kind::DateTime:
  case Kind::Time: return Storage::DateTime;
  case Kind::Boolean: return Storage::Boolean;
  case Kind::Picture: return Storage::Bytes;
  case Kind::Memo:
  case Kind::String: break;
  }
  return Storage::Text;
}

// The picture file a picture field names: relative paths from the data file's folder,
// and whatever the path, within the picture root once links are followed.
fs::path PictureFile(const Reading& r, const std::string& text) {
  const fs::path given(text);
  const fs::path root = r.Limits.PictureRoot.empty() ? r.Folder : r.Limits.PictureRoot;
  const fs::path file = given.is_absolute() ? given : r.Folder / given;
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

std::vector<std::uint8_t> LoadPicture(const Reading& r, std::string_view value, std::size_t row,
                                      const std::string& field, Place at) {
  const std::string text(value);
  const std::string where = "record " + std::to_string(row + 1) + ", field " + field + ": ";
  Picture picture;
  try {
    const fs::path file = PictureFile(r, text);
    // Checked here as well as by the loader, so that the message names the setting.
    std::error_code ec;
    const std::uintmax_t size = fs::is_regular_file(file, ec) ? fs::file_size(file, ec) : 0;
    if (!ec && size > r.Limits.MaxPictureSize) {
      throw DataError("the picture '" + text + "' is " + std::to_string(size) +
                      " bytes, more than the limit of " + std::to_string(r.Limits.MaxPictureSize) +
                      " bytes (MaxPictureSize; --max-picture-size raises it)");
    }
    picture.LoadFromFile(file, r.Limits.MaxPictureSize);
  } catch (const Error& e) {
    Fail(r.File, at, where + e.what());
  }
  return picture.Data();
}

// Reads a value as its column's kind into a slot (a blob for pictures, the text for
// texts, which the caller keeps); raises DataError naming the place when it does not read.
// `wide` is set by an integer beyond 32 bits.
std::uint64_t ConvertValue(const Reading& r, Kind kind, const std::string& field,
                           std::string_view text, Origin from, Place at, std::size_t row,
                           std::string& scratch, bool& wide, std::vector<std::uint8_t>* blob) {
  const auto bad = [&]() -> std::uint64_t {
    Fail(r.File, at, Quote(text) + " does not read as " + NameOf(kind) + " (field " + field + ")");
  };
  DateTimeParts p;
  switch (kind) {
  case Kind::Integer:
    if (auto v = ReadInteger(NumberText(r, text, from, scratch)); v && from != Origin::Boolean) {
      if (*v > INT32_MAX || *v < INT32_MIN)
        wide = true;
      return static_cast<std::uint64_t>(*v);
    }
    return bad();
  case Kind::Float:
  case Kind::Currency:
    if (auto v = ReadFloat(NumberText(r, text, from, scratch)); v && from != Origin::Boolean)
      return std::bit_cast<std::uint64_t>(*v);
    return bad();
  case Kind::Date:
    if (ReadDate(r, text, from, p))
      return std::bit_cast<std::uint64_t>(EncodeDateTime(p).Serial);
    return bad();
  case Kind::DateTime:
    if (from == Origin::Text && (ReadIsoDateTime(text, p) || ReadDate(r, text, from, p)))
      return std::bit_cast<std::uint64_t>(EncodeDateTime(p).Serial);
    return bad();
  case Kind::Time: {
    DateTimeParts t;
    if (from == Origin::Text && ReadIsoTime(text, t)) {
      t.Year = 1899;
      t.Month = 12;
      t.Day = 30;
      return std::bit_cast<std::uint64_t>(EncodeDateTime(t).Serial);
    }
    return bad();
  }
  case Kind::Boolean:
    if (from != Origin::Number) {
      if (auto b = data_detail::ReadBooleanText(text))
        return *b ? 1 : 0;
    }
    return bad();
  case Kind::Picture:
    if (from != Origin::Text)
      return bad();
    *blob = LoadPicture(r, text, row, field, at);
    return 0;
  case Kind::Memo:
  case Kind::String: break;
  }
  return 0;
}

// The first value of a column that did not convert: its record, and the message.
struct ConvertFault {
  std::size_t Row = SIZE_MAX;
  std::string Message;
};

// The fault that the record-by-record conversion of old meets first: in record order
// for mostly full records, else column by column (the order the records were built in).
[[noreturn]] void RaiseFirst(const std::vector<ConvertFault>& byColumn, std::size_t cells,
                             std::size_t rows) {
  const std::size_t fields = byColumn.size();
  const bool recordOrder = fields == 0 || cells / fields * 4 >= rows;
  std::size_t pick = SIZE_MAX;
  for (std::size_t c = 0; c < fields; ++c) {
    if (byColumn[c].Row == SIZE_MAX)
      continue;
    if (pick == SIZE_MAX || (recordOrder && byColumn[c].Row < byColumn[pick].Row))
      pick = c;
    if (!recordOrder)
      break;
  }
  throw DataError(byColumn[pick].Message);
}

// A column is kept sparse (records listed beside their values) when under three in four
// records give it a value: a slot and a record number then cost less than a slot each.
bool KeepSparse(std::size_t values, std::size_t rows) {
  return values * 4 < rows * 3;
}

// --- CSV ------------------------------------------------------------------------------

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

// How a scan of CSV records ended.
enum class CsvEnd {
  Done,       // the range is read
  Stopped,    // the row handler asked to stop
  StrayQuote, // a quote inside an unquoted field, or text after a closing quote (at Fault)
  OpenQuote,  // the text ends inside a quoted field
};

// A scan over the records of body[Pos, End), RFC 4180 with the leniencies of the files we
// are given: blanks around a field that is not quoted, and around the quotes of one that
// is, are not part of it (unless blanks separate the fields); a line break is CR, LF or
// both; empty lines give no record; an empty unquoted field is null, "" an empty text.
// The place of a field is the line where it ends.
struct CsvScan {
  std::string_view Body;
  char Delimiter = ',';
  std::size_t Pos = 0;
  std::size_t End = 0;
  std::size_t Line = 1; // of Pos
  std::size_t Fault = 0;
  std::string Unquoted; // a quoted field's text with its doubled quotes made single

  // A blank that separates fields ends one: empty fields between tabs are nulls.
  bool Blank(char c) const { return (c == ' ' || c == '\t') && c != Delimiter; }

  // onField(index, data or nullptr for null, size, line); onRow(fields, line) -> false
  // to stop after that record.
  template <class OnField, class OnRow> CsvEnd Run(OnField&& onField, OnRow&& onRow) {
    const char* const t = Body.data();
    std::size_t i = Pos;
    std::size_t field = 0;
    bool rowBegun = false;
    const auto endRow = [&](std::size_t at) {
      // `at` is the line break that ends the record; the record is on the line it is on.
      const bool more = onRow(field + 1, Line);
      field = 0;
      rowBegun = false;
      if (t[at] == '\n')
        ++Line;
      i = at + 1;
      return more;
    };
    for (;;) {
      while (i < End && Blank(t[i]))
        ++i;
      if (i >= End) {
        if (rowBegun) {
          onField(field, nullptr, 0, Line);
          onRow(field + 1, Line);
        }
        Pos = i;
        return CsvEnd::Done;
      }
      char c = t[i];
      if (c == '\n' || c == '\r') {
        if (rowBegun) {
          onField(field, nullptr, 0, Line);
          if (!endRow(i)) {
            Pos = i;
            return CsvEnd::Stopped;
          }
          continue;
        }
        if (c == '\n')
          ++Line;
        ++i;
        continue;
      }
      rowBegun = true;
      if (c == Delimiter) {
        onField(field++, nullptr, 0, Line);
        ++i;
        continue;
      }
      if (c == '"') {
        // A quoted field: up to a quote that the delimiter, a line break or the end
        // follows, blanks between allowed; two quotes are one.
        std::size_t start = ++i;
        bool copied = false;
        Unquoted.clear();
        for (;;) {
          const void* q = std::memchr(t + i, '"', End - i);
          if (q == nullptr) {
            Line += static_cast<std::size_t>(std::count(t + i, t + End, '\n'));
            Pos = End;
            return CsvEnd::OpenQuote;
          }
          const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(q) - t);
          Line += static_cast<std::size_t>(std::count(t + i, t + at, '\n'));
          std::size_t j = at + 1;
          while (j < End && Blank(t[j]))
            ++j;
          if (j < End && t[j] == '"' && j == at + 1) {
            Unquoted.append(t + start, at + 1 - start);
            copied = true;
            start = i = j + 1;
            continue;
          }
          if (j < End && t[j] != Delimiter && t[j] != '\n' && t[j] != '\r') {
            Fault = j;
            Pos = j;
            return CsvEnd::StrayQuote;
          }
          if (copied) {
            Unquoted.append(t + start, at - start);
            onField(field, Unquoted.data(), Unquoted.size(), Line);
          } else {
            onField(field, t + start, at - start, Line);
          }
          i = j;
          break;
        }
      } else {
        const std::size_t start = i;
        std::size_t kept = i; // after the last character that is not a blank
        for (; i < End; ++i) {
          c = t[i];
          if (c == Delimiter || c == '\n' || c == '\r')
            break;
          if (c == '"') {
            Fault = i;
            Pos = i;
            return CsvEnd::StrayQuote;
          }
          if (c != ' ' && c != '\t')
            kept = i + 1;
        }
        onField(field, t + start, kept - start, Line);
      }
      if (i >= End) {
        onRow(field + 1, Line);
        Pos = i;
        return CsvEnd::Done;
      }
      if (t[i] == Delimiter) {
        ++field;
        ++i;
        continue;
      }
      if (!endRow(i)) {
        Pos = i;
        return CsvEnd::Stopped;
      }
    }
  }
};

std::string CsvFaultMessage(const std::string& file, std::string_view body, CsvEnd end,
                            std::size_t fault) {
  if (end == CsvEnd::StrayQuote)
    return Where(file, PlaceOf(body, fault)) +
           "the file does not parse as CSV: a quote inside an unquoted field, or text after a "
           "closing quote";
  const std::size_t last = body.ends_with('\n') ? body.size() - 1 : body.size();
  return Where(file, PlaceOf(body, last)) +
         "the file does not parse as CSV: it ends inside a quoted field (a quote is not closed)";
}

struct CsvField {
  std::string Name;
  // Empty when the file names no kind; BuildDataset then infers one.
  std::optional<Kind> Declared;
  Place At;
};

// One part of the records, read by one task. The first pass fills the counts and votes,
// the second the values.
struct CsvPart {
  std::size_t Begin = 0, End = 0, Line = 1;
  std::size_t Rows = 0;
  std::string Fault;                // the first fault of the part, a whole message
  std::vector<std::size_t> Values;  // per field, the values given
  std::vector<KindVote> Votes;      // per undeclared field
  std::vector<std::string> Texts;   // per text field, the bytes of its values
  std::vector<ConvertFault> Faults; // per field, the first value that did not convert
  std::vector<std::uint8_t> Wide;   // per integer field
};

// Cuts body[from, size) into parts that begin at records: after a line break outside
// quotes (an even count of quotes before it), near the nominal cuts given.
std::vector<CsvPart> CutAtRecords(std::string_view body, std::size_t from, std::size_t line,
                                  const std::vector<std::size_t>& cuts,
                                  const std::vector<std::size_t>& quotesBefore,
                                  const std::vector<std::size_t>& linesBefore) {
  std::vector<CsvPart> parts(1);
  parts[0].Begin = from;
  parts[0].Line = line;
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    std::size_t at = cuts[k];
    if (at <= parts.back().Begin)
      continue;
    bool quoted = (quotesBefore[k] & 1) != 0;
    std::size_t lines = linesBefore[k];
    for (; at < body.size(); ++at) {
      const char c = body[at];
      if (c == '"') {
        quoted = !quoted;
      } else if ((c == '\n' || c == '\r') && !quoted) {
        lines += c == '\n';
        ++at;
        break;
      } else if (c == '\n') {
        ++lines;
      }
    }
    if (at >= body.size())
      break;
    parts.back().End = at;
    CsvPart next;
    next.Begin = at;
    next.Line = lines + 1;
    parts.push_back(std::move(next));
  }
  parts.back().End = body.size();
  return parts;
}

} // namespace

namespace data_detail {

std::unique_ptr<ColumnDataset> LoadCsvInPieces(const std::string& path,
                                               const DatasetFileLimits& limits,
                                               std::vector<std::string>* warnings,
                                               std::size_t pieceCount, unsigned threads) {
  std::string text = ReadWholeFile(path);
  std::string_view body = text;
  if (body.starts_with("\xEF\xBB\xBF"))
    body.remove_prefix(3);
  Reading reading{path, limits, fs::path(path).parent_path()};
  // Pieces of about a megabyte unless told, a few per core so that a slow one is not
  // waited for alone; of at least a byte each, and at least one.
  constexpr std::size_t kPieceBytes = 1 << 20;
  if (pieceCount == 0)
    pieceCount = std::min<std::size_t>(body.size() / kPieceBytes, std::size_t{threads} * 4);
  const std::size_t pieces =
      std::clamp<std::size_t>(pieceCount, 1, std::max<std::size_t>(body.size(), 1));

  // Nominal cuts at characters that begin a UTF-8 sequence; per piece, its faults of
  // encoding and its quotes and lines, so that the record cuts know where they stand.
  std::vector<std::size_t> starts(pieces + 1, body.size());
  starts[0] = 0;
  for (std::size_t k = 1; k < pieces; ++k) {
    std::size_t at = std::max(starts[k - 1], body.size() / pieces * k);
    while (at < body.size() && (static_cast<unsigned char>(body[at]) & 0xC0) == 0x80)
      ++at;
    starts[k] = at;
  }
  std::vector<std::size_t> quotes(pieces), lines(pieces), badAt(pieces);
  RunParallel(pieces, threads, [&](std::size_t k) {
    const std::string_view piece = body.substr(starts[k], starts[k + 1] - starts[k]);
    badAt[k] = InvalidUtf8Offset(piece);
    quotes[k] = static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '"'));
    lines[k] = static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
  });
  for (std::size_t k = 0; k < pieces; ++k) {
    if (badAt[k] != std::string_view::npos)
      CheckUtf8(path, body.substr(0, starts[k] + badAt[k] + 1));
  }

  // The header, read alone: the fields and their declared kinds.
  CsvScan header;
  header.Body = body;
  header.End = body.size();
  header.Delimiter = limits.CsvDelimiter != 0 ? limits.CsvDelimiter : DetectDelimiter(body);
  if (!limits.DateFormat.empty())
    CheckDateForm(limits.DateFormat);
  std::vector<CsvField> fields;
  std::unordered_map<std::string, std::size_t> names;
  const CsvEnd headerEnd = header.Run(
      [&](std::size_t index, const char* data, std::size_t size, std::size_t line) {
        CsvField f{data != nullptr ? std::string(data, size) : std::string(),
                   std::nullopt,
                   {line, index + 1}};
        fields.push_back(std::move(f));
      },
      [&](std::size_t, std::size_t) { return false; });
  if (headerEnd == CsvEnd::StrayQuote || headerEnd == CsvEnd::OpenQuote)
    throw DataError(CsvFaultMessage(path, body, headerEnd, header.Fault));
  for (CsvField& f : fields) {
    const std::size_t colon = f.Name.rfind(':');
    if (colon != std::string::npos) {
      const std::string kindName = f.Name.substr(colon + 1);
      f.Declared = KindNamed(kindName);
      if (!f.Declared)
        Fail(path, f.At,
             "unknown kind '" + kindName +
                 "' (integer, float, currency, date, datetime, time, boolean, memo, string, "
                 "picture)");
      f.Name.erase(colon);
    }
    if (f.Name.empty())
      Fail(path, f.At, "a field has no name");
    if (names.size() >= limits.MaxFields) {
      Fail(path, f.At,
           "the dataset has more than " + std::to_string(limits.MaxFields) +
               " fields, the limit (MaxFields; --max-fields raises it)");
    }
    if (!names.emplace(UpperCase(f.Name), names.size()).second)
      Fail(path, f.At, "the field name " + f.Name + " is given twice");
  }
  if (fields.empty())
    Fail(path, {1, 1}, "the file has no header row");
  const std::size_t width = fields.size();

  // The records, cut where a record begins; the first pass.
  std::vector<std::size_t> cuts, quotesBefore, linesBefore;
  for (std::size_t k = 1, q = quotes[0], l = lines[0]; k < pieces; ++k) {
    cuts.push_back(starts[k]);
    quotesBefore.push_back(q);
    linesBefore.push_back(l);
    q += quotes[k];
    l += lines[k];
  }
  std::vector<CsvPart> parts =
      CutAtRecords(body, header.Pos, header.Line, cuts, quotesBefore, linesBefore);
  const auto scanPart = [&](CsvPart& part, bool last) {
    CsvScan scan;
    scan.Body = body;
    scan.Delimiter = header.Delimiter;
    scan.Pos = part.Begin;
    scan.End = last ? body.size() : part.End;
    scan.Line = part.Line;
    return scan;
  };
  RunParallel(parts.size(), threads, [&](std::size_t k) {
    CsvPart& part = parts[k];
    part.Values.assign(width, 0);
    part.Votes.resize(width);
    CsvScan scan = scanPart(part, k + 1 == parts.size());
    std::string scratch;
    bool countFault = false;
    const CsvEnd end = scan.Run(
        [&](std::size_t index, const char* data, std::size_t size, std::size_t line) {
          if (data == nullptr || index >= width)
            return;
          ++part.Values[index];
          if (!fields[index].Declared)
            part.Votes[index].Add(reading, std::string_view(data, size), Origin::Text, false,
                                  {line, index + 1}, scratch);
        },
        [&](std::size_t given, std::size_t line) {
          if (given != width) {
            part.Fault = Where(path, {line, 1}) + "the record has " + std::to_string(given) +
                         " fields, the header " + std::to_string(width) + " (fields separated by " +
                         DelimiterName(header.Delimiter) + ")";
            countFault = true;
            return false;
          }
          ++part.Rows;
          return true;
        });
    if (!countFault && (end == CsvEnd::StrayQuote || end == CsvEnd::OpenQuote))
      part.Fault = CsvFaultMessage(path, body, end, scan.Fault);
  });
  for (const CsvPart& part : parts) {
    if (!part.Fault.empty())
      throw DataError(part.Fault);
  }

  // The kinds, over the whole file.
  std::size_t rows = 0;
  std::vector<std::size_t> firstRow(parts.size());
  for (std::size_t k = 0; k < parts.size(); ++k) {
    firstRow[k] = rows;
    rows += parts[k].Rows;
  }
  std::vector<Kind> kinds(width);
  std::vector<std::size_t> values(width, 0);
  std::size_t cells = 0;
  for (std::size_t c = 0; c < width; ++c) {
    KindVote vote;
    for (CsvPart& part : parts) {
      values[c] += part.Values[c];
      if (!fields[c].Declared)
        vote.Then(std::move(part.Votes[c]));
    }
    cells += values[c];
    kinds[c] =
        fields[c].Declared ? *fields[c].Declared : vote.Decide(path, fields[c].Name, warnings);
  }
  for (CsvPart& part : parts)
    part.Votes = {};

  // The columns, laid out before the second pass fills them: a sparse column's values of
  // one part follow those of the parts before.
  std::vector<ColumnDataset::Column> columns(width);
  std::vector<std::vector<std::size_t>> sparseBase(width);
  for (std::size_t c = 0; c < width; ++c) {
    ColumnDataset::Column& column = columns[c];
    column.Kind = StorageOf(kinds[c]);
    column.Sparse = KeepSparse(values[c], rows);
    const std::size_t slots = column.Sparse ? values[c] : rows;
    if (column.Sparse) {
      column.Rows.resize(slots);
      sparseBase[c].resize(parts.size());
      for (std::size_t k = 0, base = 0; k < parts.size(); ++k) {
        sparseBase[c][k] = base;
        base += parts[k].Values[c];
      }
    } else if (values[c] < rows) {
      column.Null.assign(rows, 0);
    }
    if (column.Kind == Storage::Bytes)
      column.Blobs.resize(slots);
    column.Slots.resize(slots);
  }

  RunParallel(parts.size(), threads, [&](std::size_t k) {
    CsvPart& part = parts[k];
    part.Texts.resize(width);
    part.Faults.resize(width);
    part.Wide.assign(width, 0);
    std::vector<std::size_t> given(width, 0);
    std::size_t row = 0;
    CsvScan scan = scanPart(part, k + 1 == parts.size());
    std::string scratch;
    scan.Run(
        [&](std::size_t c, const char* data, std::size_t size, std::size_t line) {
          ColumnDataset::Column& column = columns[c];
          const std::size_t globalRow = firstRow[k] + row;
          std::size_t slot = globalRow;
          if (column.Sparse) {
            if (data == nullptr)
              return;
            slot = sparseBase[c][k] + given[c];
            column.Rows[slot] = static_cast<std::uint32_t>(globalRow);
          }
          std::string& texts = part.Texts[c];
          if (data == nullptr) {
            column.Null[slot] = 1;
            if (column.Kind == Storage::Text)
              column.Slots[slot] = texts.size();
            return;
          }
          ++given[c];
          if (column.Kind == Storage::Text) {
            texts.append(data, size);
            column.Slots[slot] = texts.size();
            return;
          }
          if (part.Faults[c].Row != SIZE_MAX)
            return;
          bool wide = false;
          try {
            column.Slots[slot] =
                ConvertValue(reading, kinds[c], fields[c].Name, std::string_view(data, size),
                             Origin::Text, {line, c + 1}, globalRow, scratch, wide,
                             column.Kind == Storage::Bytes ? &column.Blobs[slot] : nullptr);
          } catch (const DataError& e) {
            part.Faults[c] = {globalRow, e.what()};
          }
          part.Wide[c] |= wide;
        },
        [&](std::size_t, std::size_t) {
          ++row;
          return true;
        });
  });

  std::vector<ConvertFault> faults(width);
  std::vector<bool> wide(width, false);
  for (std::size_t c = 0; c < width; ++c) {
    for (CsvPart& part : parts) {
      if (part.Faults[c].Row != SIZE_MAX && faults[c].Row == SIZE_MAX)
        faults[c] = std::move(part.Faults[c]);
      wide[c] = wide[c] || part.Wide[c] != 0;
    }
  }
  if (std::any_of(faults.begin(), faults.end(),
                  [](const ConvertFault& f) { return f.Row != SIZE_MAX; }))
    RaiseFirst(faults, cells, rows);

  // The file is read; what remains are the columns and each part's texts, which join
  // their column's block, their ends moved by what came before.
  body = {};
  std::string().swap(text);
  for (std::size_t c = 0; c < width; ++c) {
    ColumnDataset::Column& column = columns[c];
    if (column.Kind != Storage::Text)
      continue;
    std::vector<std::size_t> base(parts.size() + 1, 0);
    for (std::size_t k = 0; k < parts.size(); ++k)
      base[k + 1] = base[k] + parts[k].Texts[c].size();
    column.Text.resize(base.back());
    RunParallel(parts.size(), threads, [&](std::size_t k) {
      std::string& texts = parts[k].Texts[c];
      std::memcpy(column.Text.data() + base[k], texts.data(), texts.size());
      const std::size_t from = column.Sparse ? sparseBase[c][k] : firstRow[k];
      const std::size_t to =
          column.Sparse ? from + parts[k].Values[c] : firstRow[k] + parts[k].Rows;
      for (std::size_t s = from; s < to; ++s)
        column.Slots[s] += base[k];
      std::string().swap(texts);
    });
  }

  auto dataset = std::make_unique<ColumnDataset>();
  dataset->SetRecordCount(static_cast<int>(rows));
  for (std::size_t c = 0; c < width; ++c)
    dataset->AddColumn(fields[c].Name, FieldTypeOf(kinds[c], wide[c]), std::move(columns[c]));
  dataset->Open();
  return dataset;
}

} // namespace data_detail

std::unique_ptr<ColumnDataset> LoadCsvDataset(const std::string& path,
                                              const DatasetFileLimits& limits,
                                              std::vector<std::string>* warnings) {
  return data_detail::LoadCsvInPieces(path, limits, warnings, 0, UsableCores());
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

// A field of a JSON file, as the first pass finds it.
struct JsonField {
  std::string Name;
  std::optional<Kind> Declared;
  Place At;
  std::size_t LastRow = SIZE_MAX; // the record that gave the last value, for duplicates
  std::size_t Values = 0;
  KindVote Vote;
};

struct JsonValue {
  bool Null = true;
  Origin From = Origin::Text;
  std::string_view Text;
  Place At;
};

// The two passes over the document: the first finds the fields, checks the structure and
// settles the kinds; the second converts the values into the columns laid out for them.
struct JsonReader {
  JsonReader(const Reading& r, simdjson::padded_string_view text, od::document& doc)
      : R(r), Text(text), Doc(doc) {}

  const Reading& R;
  const simdjson::padded_string_view Text;
  od::document& Doc;
  bool Converting = false; // the second pass
  std::vector<JsonField> Fields;
  std::unordered_map<std::string, std::size_t> ByName; // upper-cased name -> field
  std::size_t RowCount = 0;
  std::size_t Offset = 0; // of the last value looked at, for errors
  // False until the parser took the text: a document it refused has no place to ask.
  bool Iterated = false;
  std::string Scratch;
  // The second pass's columns, with the next slot of each sparse one.
  std::vector<ColumnDataset::Column>* Columns = nullptr;
  std::vector<Kind> Kinds;
  std::vector<std::size_t> NextSlot;
  std::vector<ConvertFault> Faults;
  std::vector<bool> Wide;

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

  // The field of a name (letter case ignored), or SIZE_MAX.
  std::size_t FindField(std::string_view name) const {
    const auto it = ByName.find(UpperCase(name));
    return it == ByName.end() ? SIZE_MAX : it->second;
  }

  std::size_t AddField(std::string name, std::optional<Kind> declared, Place at) {
    if (name.empty())
      Fail(R.File, at, "a field has no name");
    if (Fields.size() >= R.Limits.MaxFields) {
      Fail(R.File, at,
           "the dataset has more than " + std::to_string(R.Limits.MaxFields) +
               " fields, the limit (MaxFields; --max-fields raises it)");
    }
    if (!ByName.emplace(UpperCase(name), Fields.size()).second)
      Fail(R.File, at, "the field name " + name + " is given twice");
    JsonField f;
    f.Name = std::move(name);
    f.Declared = declared;
    f.At = at;
    Fields.push_back(std::move(f));
    return Fields.size() - 1;
  }

  JsonValue ReadValue(od::value value) {
    JsonValue v;
    v.At = Here();
    switch (value.type().value()) {
    case od::json_type::null: return v;
    case od::json_type::boolean:
      v.Null = false;
      v.From = Origin::Boolean;
      v.Text = bool(value.get_bool()) ? "true" : "false";
      return v;
    case od::json_type::number: {
      v.Null = false;
      v.From = Origin::Number;
      v.Text = value.raw_json_token();
      while (!v.Text.empty() && (v.Text.back() == ' ' || v.Text.back() == '\t' ||
                                 v.Text.back() == '\n' || v.Text.back() == '\r'))
        v.Text.remove_suffix(1);
      (void)double(value.get_double()); // checks the number
      return v;
    }
    case od::json_type::string:
      v.Text = std::string_view(value.get_string());
      // As in CSV, an empty value is null.
      v.Null = v.Text.empty();
      return v;
    default: Fail(R.File, v.At, "a record value must be a number, text, true, false or null");
    }
  }

  void Take(std::size_t c, std::size_t row, const JsonValue& v) {
    if (!Converting) {
      Fields[c].LastRow = row;
      if (!v.Null) {
        ++Fields[c].Values;
        Fields[c].Vote.Add(R, v.Text, v.From, true, v.At, Scratch);
      }
      return;
    }
    ColumnDataset::Column& column = (*Columns)[c];
    if (v.Null)
      return;
    const std::size_t slot = column.Sparse ? NextSlot[c]++ : row;
    if (column.Sparse)
      column.Rows[slot] = static_cast<std::uint32_t>(row);
    else if (!column.Null.empty())
      column.Null[slot] = 0;
    if (column.Kind == Storage::Text) {
      column.Text.append(v.Text);
      column.Slots[slot] = column.Text.size();
      return;
    }
    if (Faults[c].Row != SIZE_MAX)
      return;
    bool wide = false;
    try {
      column.Slots[slot] =
          ConvertValue(R, Kinds[c], Fields[c].Name, v.Text, v.From, v.At, row, Scratch, wide,
                       column.Kind == Storage::Bytes ? &column.Blobs[slot] : nullptr);
    } catch (const DataError& e) {
      Faults[c] = {row, e.what()};
    }
    if (wide)
      Wide[c] = true;
  }

  void ReadRecords(od::array records) {
    RowCount = 0;
    for (od::value record : records) {
      const Place at = Here();
      if (record.type().value() != od::json_type::object)
        Fail(R.File, at, "a record must be an object");
      const std::size_t row = RowCount++;
      for (od::field field : record.get_object()) {
        const std::string_view key = field.unescaped_key();
        const Place keyAt = Here();
        std::size_t c = FindField(key);
        if (!Converting) {
          if (c == SIZE_MAX)
            c = AddField(std::string(key), std::nullopt, keyAt);
          if (Fields[c].LastRow == row)
            Fail(R.File, keyAt,
                 "the field name " + std::string(key) + " is given twice in the record");
        }
        Take(c, row, ReadValue(field.value()));
      }
    }
  }

  // The declared kinds, checked for names given twice.
  std::vector<JsonField> ReadDeclared(od::object fields) {
    std::vector<JsonField> declared;
    std::unordered_map<std::string, std::size_t> names;
    for (od::field field : fields) {
      const std::string name(std::string_view(field.unescaped_key()));
      const Place at = Here();
      od::value value = field.value();
      if (value.type().value() != od::json_type::string)
        Fail(R.File, at, "the kind of field " + name + " must be a text");
      const std::string kindName(std::string_view(value.get_string()));
      const std::optional<Kind> kind = KindNamed(kindName);
      if (!kind)
        Fail(R.File, at, "unknown kind '" + kindName + "' of field " + name);
      if (name.empty())
        Fail(R.File, at, "a field has no name");
      if (!names.emplace(UpperCase(name), declared.size()).second)
        Fail(R.File, at, "the field name " + name + " is given twice");
      JsonField f;
      f.Name = name;
      f.Declared = kind;
      f.At = at;
      declared.push_back(std::move(f));
    }
    return declared;
  }

  // One pass over the document.
  void Read(od::parser& parser) {
    Iterated = false;
    Doc = parser.iterate(Text);
    Iterated = true;
    if (Doc.type().value() == od::json_type::array) {
      ReadRecords(Doc.get_array());
    } else if (Doc.type().value() == od::json_type::object) {
      bool haveRecords = false;
      std::vector<JsonField> declared;
      for (od::field field : Doc.get_object()) {
        const std::string_view key = field.unescaped_key();
        const Place at = Here();
        if (key == "fields") {
          if (Converting)
            continue;
          // Declared before the records, the fields are the first columns; after them,
          // their kinds apply to the columns the records found.
          const bool first = Fields.empty() && !haveRecords;
          for (JsonField& d : ReadDeclared(field.value().get_object())) {
            if (first)
              AddField(d.Name, d.Declared, d.At);
            else
              declared.push_back(std::move(d));
          }
        } else if (key == "records") {
          haveRecords = true;
          od::value records = field.value();
          if (records.type().value() != od::json_type::array)
            Fail(R.File, Here(), "\"records\" must be an array of objects");
          ReadRecords(records.get_array());
        } else {
          Fail(R.File, at, "unknown member \"" + std::string(key) + "\" (records, fields)");
        }
      }
      if (!haveRecords)
        Fail(R.File, {1, 1}, "the object has no \"records\"");
      for (JsonField& d : declared) {
        const std::size_t c = FindField(d.Name);
        if (c != SIZE_MAX)
          Fields[c].Declared = d.Declared;
        else
          AddField(d.Name, d.Declared, d.At);
      }
    } else {
      Fail(R.File, Here(),
           "the file must hold an array of records or an object with "
           "\"records\"");
    }
    if (!Doc.current_location().error())
      Fail(R.File, Here(), "there is more after the records");
  }
};

} // namespace

std::unique_ptr<ColumnDataset> LoadJsonDataset(const std::string& path,
                                               const DatasetFileLimits& limits,
                                               std::vector<std::string>* warnings) {
  std::string bytes = ReadWholeFile(path, simdjson::SIMDJSON_PADDING);
  CheckUtf8(path, bytes);
  // The parser reads a little past the end: the room for it, without a copy of the file.
  const std::size_t size = bytes.size();
  bytes.resize(size + simdjson::SIMDJSON_PADDING, '\0');
  const simdjson::padded_string_view text(bytes.data(), size, bytes.size());
  tCurrentText = std::string_view(bytes.data(), size);
  const Reading reading{path, limits, fs::path(path).parent_path()};
  od::parser parser;
  od::document doc;
  JsonReader reader{reading, text, doc};
  try {
    reader.Read(parser);
  } catch (const simdjson::simdjson_error& e) {
    // A text cut short is found out at its start, so its place is where it ends.
    if (!reader.Iterated || e.error() == simdjson::INCOMPLETE_ARRAY_OR_OBJECT) {
      reader.Iterated = false;
      reader.Offset = StructuralFaultOffset(tCurrentText, e.error());
    }
    Fail(path, reader.Here(), std::string("the file does not parse as JSON: ") + e.what());
  }

  // The kinds, then the columns laid out for the second pass.
  const std::size_t width = reader.Fields.size();
  const std::size_t rows = reader.RowCount;
  std::size_t cells = 0;
  std::vector<ColumnDataset::Column> columns(width);
  reader.Kinds.resize(width);
  for (std::size_t c = 0; c < width; ++c) {
    const JsonField& f = reader.Fields[c];
    cells += f.Values;
    reader.Kinds[c] = f.Declared ? *f.Declared : f.Vote.Decide(path, f.Name, warnings);
  }
  for (std::size_t c = 0; c < width; ++c) {
    const JsonField& f = reader.Fields[c];
    ColumnDataset::Column& column = columns[c];
    column.Kind = StorageOf(reader.Kinds[c]);
    column.Sparse = KeepSparse(f.Values, rows);
    const std::size_t slots = column.Sparse ? f.Values : rows;
    column.Slots.assign(slots, 0);
    if (column.Sparse)
      column.Rows.resize(slots);
    else if (f.Values < rows)
      column.Null.assign(rows, 1);
    if (column.Kind == Storage::Bytes)
      column.Blobs.resize(slots);
    reader.Fields[c].Vote = {};
  }
  reader.Columns = &columns;
  reader.NextSlot.assign(width, 0);
  reader.Faults.resize(width);
  reader.Wide.assign(width, false);
  reader.Converting = true;
  try {
    reader.Read(parser);
  } catch (const simdjson::simdjson_error& e) {
    // The first pass read the whole document; nothing new can go wrong in the second.
    Fail(path, reader.Here(), std::string("the file does not parse as JSON: ") + e.what());
  }
  if (std::any_of(reader.Faults.begin(), reader.Faults.end(),
                  [](const ConvertFault& f) { return f.Row != SIZE_MAX; }))
    RaiseFirst(reader.Faults, cells, rows);
  // A dense text column's records without a value end where the value before them does.
  for (ColumnDataset::Column& column : columns) {
    if (column.Kind != Storage::Text || column.Sparse || column.Null.empty())
      continue;
    for (std::size_t r = 0; r < column.Slots.size(); ++r) {
      if (column.Null[r] != 0)
        column.Slots[r] = r == 0 ? 0 : column.Slots[r - 1];
    }
  }

  auto dataset = std::make_unique<ColumnDataset>();
  dataset->SetRecordCount(static_cast<int>(rows));
  for (std::size_t c = 0; c < width; ++c)
    dataset->AddColumn(reader.Fields[c].Name, FieldTypeOf(reader.Kinds[c], reader.Wide[c]),
                       std::move(columns[c]));
  dataset->Open();
  return dataset;
}

std::unique_ptr<ColumnDataset> LoadDatasetFile(const std::string& path,
                                               const DatasetFileLimits& limits,
                                               std::vector<std::string>* warnings) {
  std::string ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".csv")
    return LoadCsvDataset(path, limits, warnings);
  if (ext == ".json")
    return LoadJsonDataset(path, limits, warnings);
  throw DataError(path + ": a dataset file must be .csv or .json");
}

} // namespace tabulon
