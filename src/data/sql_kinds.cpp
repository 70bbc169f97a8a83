// Field kinds of SQL columns and unique column names.
#include "data/sql_kinds.h"

#include <cctype>
#include <string>
#include <unordered_set>

#include "data/fetched_rows.h"
#include "tabulon/util/strings.h"

namespace tabulon::data_detail {
namespace {

// Finds the word anywhere in the text and is case-sensitive, so the caller must pass upper-case
// text.
bool Has(const std::string& upper, const char* word) {
  return upper.find(word) != std::string::npos;
}

// Reads the digits directly behind the first parenthesis and stops at anything else: DECIMAL(10,2)
// gives 10, while a missing parenthesis or a space behind it gives 0.
int FirstNumberInParentheses(std::string_view text) {
  const std::size_t open = text.find('(');
  if (open == std::string_view::npos) {
    return 0;
  }
  int n = 0;
  for (std::size_t i = open + 1;
       i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // Tested before the multiplication, so n reaches at most 1,000,000,009 and cannot overflow an
    // int. A further digit after such a number gives 0.
    if (n > 100'000'000) {
      return 0;
    }
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

} // namespace

DeclaredKind KindOfDeclaredType(std::string_view declared) {
  const std::string upper = UpperCase(declared);
  // Cutting at the parenthesis keeps the arguments from matching a type word.
  const std::string base = upper.substr(0, upper.find('('));
  DeclaredKind result;
  result.Size = FirstNumberInParentheses(declared);
  // Order matters: DATETIME before DATE and TIME, BIGINT and SMALLINT before INT,
  // INTERVAL is not an integer.
  if (Has(base, "DATETIME") || Has(base, "TIMESTAMP")) {
    result.Kind = ftDateTime;
  } else if (Has(base, "DATE")) {
    result.Kind = ftDate;
  } else if (Has(base, "TIME")) {
    result.Kind = ftTime;
  } else if (Has(base, "BOOL") || base == "BIT") {
    result.Kind = ftBoolean;
  } else if (Has(base, "CURRENCY") || Has(base, "MONEY")) {
    result.Kind = ftCurrency;
  } else if (Has(base, "NUMERIC") || Has(base, "DECIMAL")) {
    result.Kind = ftBCD;
  } else if (Has(base, "BIGINT") || Has(base, "INT8") || Has(base, "LARGEINT")) {
    result.Kind = ftLargeint;
  } else if (Has(base, "SMALLINT") || Has(base, "INT2") || Has(base, "TINYINT")) {
    result.Kind = ftSmallint;
  } else if (Has(base, "INT") && !Has(base, "INTERVAL")) {
    result.Kind = ftInteger;
  } else if (Has(base, "MEMO")) {
    result.Kind = ftMemo;
  } else if (Has(base, "CHAR") || Has(base, "CLOB") || Has(base, "TEXT")) {
    result.Kind = ftString;
  } else if (Has(base, "BLOB") || Has(base, "BINARY") || Has(base, "BYTEA")) {
    result.Kind = ftBlob;
  } else if (Has(base, "REAL") || Has(base, "FLOA") || Has(base, "DOUB")) {
    result.Kind = ftFloat;
  } else {
    result.Kind = ftString;
  }
  // Only string kinds keep the number: VARCHAR(50) has size 50, but INT(11) has size 0.
  if (result.Kind != ftString) {
    result.Size = 0;
  }
  return result;
}

TFieldType KindOfValue(const Variant& value) {
  switch (value.GetType()) {
  case Variant::Type::Integer: return ftLargeint;
  case Variant::Type::Number: return ftFloat;
  case Variant::Type::Boolean: return ftBoolean;
  case Variant::Type::DateTime: return ftDateTime;
  case Variant::Type::Bytes: return ftBlob;
  // Text lands here, and so does null, so a caller that wants a kind based on data must pass a
  // non-null value, as the query's open step does.
  default: return ftString;
  }
}

bool NeedsNormalizing(TFieldType kind, const Variant& value) {
  switch (value.GetType()) {
  case Variant::Type::Null: return false;
  // An integer is left alone only in the integer kinds; in a Boolean, decimal, float or date
  // column it still has to be converted.
  case Variant::Type::Integer: return kind != ftSmallint && kind != ftInteger && kind != ftLargeint;
  case Variant::Type::Number: return kind != ftFloat && kind != ftCurrency && kind != ftBCD;
  case Variant::Type::Text: return kind != ftString && kind != ftMemo;
  case Variant::Type::Bytes: return kind != ftBlob;
  default: return true;
  }
}

// Handles the columns from left to right, so the first holder of a name keeps it. Names are
// compared in upper case: id, ID become id, ID_1. An empty third name becomes COLUMN3 and is then
// checked like the others.
void MakeColumnNamesUnique(std::vector<ColumnDef>& columns) {
  std::unordered_set<std::string> taken;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    ColumnDef& c = columns[i];
    if (c.Name.empty()) {
      c.Name = "COLUMN" + std::to_string(i + 1);
    }
    std::string candidate = c.Name;
    // The suffix is added to the column's own name each time, and generated names count as taken
    // too: a, a, a_1 become a, a_1, a_1_1.
    for (int n = 1; taken.count(UpperCase(candidate)) != 0; ++n) {
      candidate = c.Name + "_" + std::to_string(n);
    }
    c.Name = candidate;
    taken.insert(UpperCase(candidate));
  }
}

} // namespace tabulon::data_detail
