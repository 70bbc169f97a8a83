// NumberFormat: the choice of section for a value, the built-in format ids, and the
// per-thread cache behind FormatValue.
#include "spreadsheet/numfmt/number_format.h"

#include <array>
#include <cmath>

#include "spreadsheet/numfmt/format_code.h"

namespace tabulon::spreadsheet {
namespace {

using numfmt::CompareOp;
using numfmt::CompiledFormat;
using numfmt::Section;
using numfmt::SectionKind;

bool Holds(CompareOp op, double operand, double v) {
  switch (op) {
  case CompareOp::Equal: return v == operand;
  case CompareOp::NotEqual: return v != operand;
  case CompareOp::Less: return v < operand;
  case CompareOp::LessEqual: return v <= operand;
  case CompareOp::Greater: return v > operand;
  case CompareOp::GreaterEqual: return v >= operand;
  case CompareOp::None: break;
  }
  return true;
}

// A small most-recently-added cache per thread: cells of a sheet share few formats, and a
// per-thread table needs no lock. Entries are returned by value (a shared pointer) so that
// a format in use survives its eviction.
NumberFormat CachedFormat(std::string_view code) {
  struct Entry {
    std::string Code;
    NumberFormat Format;
  };
  constexpr std::size_t kEntries = 16;
  thread_local std::array<Entry, kEntries> entries;
  thread_local std::size_t used = 0;
  thread_local std::size_t next = 0;
  for (std::size_t i = 0; i < used; ++i) {
    if (entries[i].Code == code) {
      return entries[i].Format;
    }
  }
  NumberFormat parsed = NumberFormat::Parse(code);
  Entry& e = entries[next];
  e.Code = std::string(code);
  e.Format = parsed;
  next = (next + 1) % kEntries;
  if (used < kEntries) {
    ++used;
  }
  return parsed;
}

// A date-time value in a General cell shows as the spreadsheet shows a date it was given:
// the short date, the short date and time, or the time alone.
std::string GeneralDateTime(double serial, const FormatSettings& settings) {
  std::string code;
  if (serial >= 0 && serial < 1 && serial != 0) {
    code = settings.LongTimeFormat;
  } else if (serial == std::floor(serial)) {
    code = settings.ShortDateFormat;
  } else {
    code = settings.ShortDateFormat + " " + settings.ShortTimeFormat;
  }
  return CachedFormat(code).Format(Variant(TDateTime{serial}), settings);
}

std::string FormatNumber(const CompiledFormat& f, double v, bool isDateTime,
                         const FormatSettings& settings) {
  if (!std::isfinite(v)) {
    return "#NUM!";
  }
  if (f.IsGeneral) {
    return isDateTime ? GeneralDateTime(v, settings) : numfmt::GeneralNumberText(v, settings);
  }
  const int n = f.NumberSections;
  if (n == 0) {
    return numfmt::GeneralNumberText(v, settings);
  }
  // Each of the first two sections has a condition, written or implied: positive (or not
  // negative) for the first, negative for the second; the third takes the rest.
  const Section& first = f.Sections[0];
  bool holds0 = true;
  if (first.Op != CompareOp::None) {
    holds0 = Holds(first.Op, first.Operand, v);
  } else if (n >= 3) {
    holds0 = v > 0;
  } else if (n == 2) {
    holds0 = v >= 0;
  }
  int chosen = 0;
  if (!holds0) {
    if (n == 1) {
      // A lone section whose condition fails leaves the value to General.
      return numfmt::GeneralNumberText(v, settings);
    }
    const Section& second = f.Sections[1];
    const bool holds1 = second.Op != CompareOp::None ? Holds(second.Op, second.Operand, v) : v < 0;
    chosen = holds1 ? 1 : (n >= 3 ? 2 : 1);
  }
  // Only the first section puts a minus before a negative value, unless its condition
  // admits negative numbers only ([<0], [<=0]); other sections show the magnitude and write
  // their own sign.
  const bool negativeOnly =
      (first.Op == CompareOp::Less || first.Op == CompareOp::LessEqual) && first.Operand == 0;
  const bool minus = v < 0 && chosen == 0 && !negativeOnly;
  const double x = std::fabs(v);
  const Section& s = f.Sections[static_cast<std::size_t>(chosen)];
  if (s.Kind == SectionKind::DateTime) {
    return minus ? std::string(numfmt::kNoDateText) : numfmt::RenderDateTimeSection(s, x, settings);
  }
  // Percent signs scale the value before anything but a plain number section renders it,
  // and many of them overflow a double; what is left has no digits to show, like a value
  // that was not finite to begin with. (A number section scales its decimal digits.)
  if (s.Kind != SectionKind::Number && x != 0 && !std::isfinite(x * std::pow(10.0, s.Scale10))) {
    return "#NUM!";
  }
  std::string text = numfmt::RenderNumberSection(s, x, settings);
  if (minus) {
    text.insert(0, 1, '-');
  }
  return text;
}

struct Builtin {
  int Id;
  const char* Code;
};

constexpr Builtin kBuiltins[] = {
    {0, "General"},
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {5, "\"$\"#,##0_);\\(\"$\"#,##0\\)"},
    {6, "\"$\"#,##0_);[Red]\\(\"$\"#,##0\\)"},
    {7, "\"$\"#,##0.00_);\\(\"$\"#,##0.00\\)"},
    {8, "\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# ?\?/??"},
    {14, "m/d/yyyy"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "m/d/yyyy h:mm"},
    {37, "#,##0_);(#,##0)"},
    {38, "#,##0_);[Red](#,##0)"},
    {39, "#,##0.00_);(#,##0.00)"},
    {40, "#,##0.00_);[Red](#,##0.00)"},
    {41, "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)"},
    {42, "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)"},
    {43, "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)"},
    {44, "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mmss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
};

} // namespace

NumberFormat::NumberFormat() {
  // Shared and never changed: every default-constructed format points at it.
  static const std::shared_ptr<const CompiledFormat> general =
      std::make_shared<const CompiledFormat>(numfmt::ParseFormatCode("General"));
  FFormat = general;
}

NumberFormat::NumberFormat(std::shared_ptr<const numfmt::CompiledFormat> format)
    : FFormat(std::move(format)) {}

NumberFormat NumberFormat::Parse(std::string_view code) {
  return NumberFormat(std::make_shared<const CompiledFormat>(numfmt::ParseFormatCode(code)));
}

std::string NumberFormat::Format(const Variant& value, const FormatSettings& settings) const {
  switch (value.GetType()) {
  case Variant::Type::Empty:
  case Variant::Type::Null:
  case Variant::Type::Bytes: return {};
  case Variant::Type::Boolean: return value.GetBoolean() ? "TRUE" : "FALSE";
  case Variant::Type::Error: return CellErrorText(value.GetError());
  case Variant::Type::Text:
    if (FFormat->TextSection >= 0) {
      return numfmt::RenderTextSection(
          FFormat->Sections[static_cast<std::size_t>(FFormat->TextSection)], value.GetText());
    }
    return value.GetText();
  case Variant::Type::Integer:
  case Variant::Type::Number:
  case Variant::Type::DateTime: break;
  }
  return FormatNumber(*FFormat, value.ToDouble(), value.IsDateTime(), settings);
}

bool NumberFormat::IsDate() const {
  return FFormat->NumberSections > 0 && FFormat->Sections[0].Kind == SectionKind::DateTime;
}

bool NumberFormat::IsGeneral() const {
  return FFormat->IsGeneral;
}

const std::string& NumberFormat::Code() const {
  return FFormat->Code;
}

std::string NumberFormat::ToString() const {
  return FFormat->IsGeneral ? std::string("General") : numfmt::PrintFormatCode(*FFormat);
}

std::string FormatValue(const Variant& value, std::string_view formatCode,
                        const FormatSettings& settings) {
  // Values whose text no format changes need no parse.
  switch (value.GetType()) {
  case Variant::Type::Empty:
  case Variant::Type::Null:
  case Variant::Type::Bytes: return {};
  case Variant::Type::Boolean: return value.GetBoolean() ? "TRUE" : "FALSE";
  case Variant::Type::Error: return CellErrorText(value.GetError());
  default: break;
  }
  return CachedFormat(formatCode).Format(value, settings);
}

std::string BuiltinFormatCode(int id) {
  for (const Builtin& b : kBuiltins) {
    if (b.Id == id) {
      return b.Code;
    }
  }
  return {};
}

int BuiltinFormatId(std::string_view formatCode) {
  for (const Builtin& b : kBuiltins) {
    if (formatCode == b.Code) {
      return b.Id;
    }
  }
  return -1;
}

bool IsDateFormat(std::string_view formatCode) {
  try {
    return CachedFormat(formatCode).IsDate();
  } catch (const NumberFormatError&) {
    return false;
  }
}

} // namespace tabulon::spreadsheet
