// Field rendering: a field's value put into every cell that holds its tag, numbers as
// numbers, texts cleaned of carriage returns, pictures placed at their cell.
//
// While the tag is still searched for, each value stands in its cell as a stand-in: a
// number framed by two private-use code points. No tag can be found inside or across a
// stand-in, so neither a value that holds the tag nor a value that joins with the text
// around it into a new tag is found again, and every round removes one tag for good.
// When no tag is left, each cell that holds stand-ins is written once more with the
// values in their places, also when the rendering fails on the way.
#include "template/rendering.h"

#include <cstddef>
#include <exception>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tabulon/data/dataset.h"
#include "tabulon/data/field_groups.h"
#include "tabulon/data/text_format.h"
#include "tabulon/util/strings.h"
#include "template/formats.h"
#include "template/pictures.h"
#include "template/sheet_context.h"
#include "template/tags.h"
#include "template/warnings.h"

namespace tabulon::tmpl {

namespace {

constexpr std::string_view StandInOpen = "\xEE\x80\x80";  // U+E000
constexpr std::string_view StandInClose = "\xEE\x80\x81"; // U+E001

// The characters with which a typed entry becomes a formula, here or in another
// spreadsheet application.
constexpr std::string_view FormulaLeaders = "=+-@";

struct TStandIn {
  int Col = 0;
  int Row = 0;
  Variant Value;
  /// The value as text, as it goes into a longer cell text.
  std::string Text;
  /// The field's own text of a literal text kind, which must stay text.
  bool Literal = false;
  /// A formatted tag's code: Text is the value shown under it, and a cell that holds the
  /// tag alone takes Value with the code as its number format.
  std::optional<std::string> NumberFormat;
};

// The value a field renders as, before the render event sees it.
struct TChosenValue {
  enum class Kind { Nothing, Value, Picture };
  Kind What = Kind::Nothing;
  Variant Value;
};

TChosenValue ChooseValue(const TSheetContext& cx, Field& AField) {
  using Kind = TChosenValue::Kind;
  if (AField.IsNull() && AField.AsString().empty()) {
    if (cx.ShowNullAs == nsNone)
      return {Kind::Nothing, Variant()};
    if (cx.ShowNullAs == nsEmptyString)
      return {Kind::Value, Variant(std::string())};
  }
  const TFieldType kind = AField.DataType();
  if (kind == ftMemo || kind == ftWideString)
    return {Kind::Value, Variant(CleanText(AField.AsWideString()))};
  if (AField.IsBlob()) {
    if (IsGraphicFieldSupposed(&AField))
      return {Kind::Picture, Variant(std::string())};
    return {Kind::Value, Variant("(n/a)")};
  }
  if (IsNotShownFieldType(kind))
    return {Kind::Value, Variant("(n/a)")};
  if (IsNumericFieldType(kind))
    return {Kind::Value, AField.AsVariant()};
  // Texts, dates (as the host's date text), Booleans and the rest.
  return {Kind::Value, Variant(CleanText(AField.AsWideString()))};
}

const FormatSettings& SettingsOf(const Field& AField) {
  static const FormatSettings fallback;
  return AField.DataSet() != nullptr ? AField.DataSet()->GetFormatSettings() : fallback;
}

// The stand-ins of one rendering, and their resolution into values.
class TStandIns {
public:
  explicit TStandIns(TSheetContext& cx) : FContext(cx) {}

  /// A new stand-in for the value at the cell; its text to write there.
  std::string Add(int col, int row, Variant value, std::string text, bool literal,
                  std::optional<std::string> numberFormat = std::nullopt) {
    const std::string mark =
        std::string(StandInOpen) + std::to_string(FItems.size()) + std::string(StandInClose);
    FItems.push_back(
        {col, row, std::move(value), std::move(text), literal, std::move(numberFormat)});
    const auto key = std::make_pair(row, col);
    if (FCells.emplace(key, FOrder.size()).second)
      FOrder.push_back(key);
    return mark;
  }

  /// Writes every cell that holds stand-ins with their values in place. A cell that the
  /// spreadsheet refuses (a formula the template text begins, which does not parse) does
  /// not keep the others from being written; its error is raised after them.
  void Resolve() {
    const std::vector<std::pair<int, int>> cells = std::move(FOrder);
    FOrder.clear();
    FCells.clear();
    std::exception_ptr failure;
    for (const auto& [row, col] : cells) {
      try {
        ResolveCell(FContext.SheetTmpl->Cells()->Item(row, col));
      } catch (...) {
        if (!failure)
          failure = std::current_exception();
      }
    }
    FItems.clear();
    if (failure)
      std::rethrow_exception(failure);
  }

private:
  // The stand-in at byte `at` of the text; its index, or none, and its end.
  const TStandIn* StandInAt(const std::string& text, std::size_t at, std::size_t& end) const {
    if (text.compare(at, StandInOpen.size(), StandInOpen) != 0)
      return nullptr;
    const std::size_t digits = at + StandInOpen.size();
    const std::size_t close = text.find(StandInClose, digits);
    if (close == std::string::npos || close == digits || close - digits > 9)
      return nullptr;
    std::size_t index = 0;
    for (std::size_t k = digits; k < close; ++k) {
      if (text[k] < '0' || text[k] > '9')
        return nullptr;
      index = index * 10 + static_cast<std::size_t>(text[k] - '0');
    }
    if (index >= FItems.size())
      return nullptr;
    end = close + StandInClose.size();
    return &FItems[index];
  }

  void ResolveCell(const automation::RangePtr& cell) {
    // The text as stored: the cell's number format must not add to it again.
    const std::string text = cell->Formula();
    std::size_t end = 0;
    const TStandIn* first = StandInAt(text, 0, end);
    const bool alone = first != nullptr && end == text.size();
    std::string composed;
    std::string withoutValues;
    bool formatted = false;
    for (std::size_t at = 0; at < text.size();) {
      const TStandIn* item = StandInAt(text, at, end);
      if (item != nullptr) {
        composed += item->Text;
        formatted = formatted || item->NumberFormat.has_value();
        at = end;
      } else {
        composed += text[at];
        withoutValues += text[at++];
      }
    }
    // A cell text that would be a formula only because a field's text begins it is
    // entered as text: data must not run as formulas when the report is opened.
    const bool guard = first != nullptr && first->Literal && !first->Text.empty() &&
                       FormulaLeaders.find(first->Text.front()) != std::string_view::npos;
    try {
      if (alone) {
        SetCellValue(cell, first->Value, first->Literal);
        if (first->NumberFormat)
          cell->SetNumberFormat(first->NumberFormat->empty() ? "General" : *first->NumberFormat);
        return;
      }
      // A formatted value stands as the text it shows, unless the author's own formula
      // takes it.
      if (guard || (formatted && (first != nullptr || text.front() != '='))) {
        SetCellValue(cell, Variant(composed), true);
        return;
      }
      cell->SetFormula(Variant(composed));
    } catch (...) {
      // A refused entry (a text beyond the cell limit, a formula that does not parse)
      // leaves the cell's own text, as the refused write would have.
      try {
        SetCellValue(cell, Variant(withoutValues), true);
      } catch (...) {
        // Then the refusal that matters is the first.
      }
      throw;
    }
  }

  TSheetContext& FContext;
  std::vector<TStandIn> FItems;
  std::map<std::pair<int, int>, std::size_t> FCells;
  std::vector<std::pair<int, int>> FOrder;
};

// The tag's formatted forms, the tag with :format(CODE) before its postfix: each becomes
// a stand-in whose text is the value shown under its code.
void AddFormattedTags(TSheetContext& cx, const automation::RangePtr& range, const std::string& tag,
                      Field& field, TStandIns& standIns) {
  const TKdMarks& marks = cx.Marks;
  if (tag.size() <= marks.Prefix.size() + marks.Postfix.size() || !tag.ends_with(marks.Postfix))
    return;
  const std::string head = tag.substr(0, tag.size() - marks.Postfix.size());
  const std::string name = head.substr(marks.Prefix.size());
  for (const auto& [row, col] : CellsHolding(range, head + std::string(FormatOption))) {
    const automation::RangePtr cell = cx.SheetTmpl->Cells()->Item(row, col);
    const std::string text = cell->Text();
    std::vector<TFormatTag> tags = FindFormatTags(text, marks);
    std::erase_if(tags, [&](const TFormatTag& t) { return !SameText(t.Name, name); });
    if (tags.empty())
      continue;
    const std::optional<Variant> source = FormatSourceValue(field);
    if (!source && cx.ShowNullAs == nsNone)
      continue;
    Variant value = source.value_or(Variant(std::string()));
    if (cx.OnGetFieldValueForRender)
      cx.OnGetFieldValueForRender(field, value);
    const bool literal = IsLiteralTextFieldType(field.DataType()) && source && value == *source;
    const bool nothing = value.IsBlank() || (value.IsText() && value.GetText().empty());
    const std::string where = SheetCellName(cx, row, col);
    std::string marked;
    std::size_t at = 1;
    for (const TFormatTag& t : tags) {
      std::string shown = FormattedText(cx, value, t, where);
      // Nothing shows as nothing, whatever the code would make of it.
      if (nothing)
        shown.clear();
      marked +=
          Utf8Copy(text, static_cast<std::ptrdiff_t>(at), static_cast<std::ptrdiff_t>(t.Pos - at)) +
          standIns.Add(col, row, value, std::move(shown), literal, t.Code);
      at = t.Pos + t.Length;
    }
    marked += Utf8Copy(text, static_cast<std::ptrdiff_t>(at));
    SetCellValue(cell, Variant(marked), true);
  }
}

} // namespace

bool IsLiteralTextFieldType(TFieldType type) {
  if (!IsTextFieldType(type))
    return false;
  switch (type) {
  case ftBoolean:
  case ftTimeStamp:
  case ftOraTimeStamp:
  case ftTimeStampOffset:
  case ftFMTBcd:
  case ftLongWord:
  case ftShortint:
  case ftByte:
  case ftExtended:
  case ftSingle: return false;
  default: return true;
  }
}

void SetCellValue(const automation::RangePtr& cell, const Variant& value, bool literalText) {
  if (literalText && value.IsText() && !value.GetText().empty() && cell->NumberFormat() != "@") {
    cell->SetValue(Variant("'" + value.GetText()));
    return;
  }
  cell->SetValue(value);
}

void RenderFieldInRange(TSheetContext& cx, const automation::RangePtr& ARange,
                        const std::string& ATag, Field& AField) {
  TStandIns standIns(cx);
  try {
    int col = 0;
    int row = 0;
    std::string inner;
    int pos = 0;
    int length = 0;
    while (FindInRange2(cx, ARange, ATag, std::string(), col, row, inner, pos, length)) {
      const automation::RangePtr cell = cx.SheetTmpl->Cells()->Item(row, col);
      const std::string rest = cell->Text();
      const TChosenValue chosen = ChooseValue(cx, AField);
      if (chosen.What == TChosenValue::Kind::Nothing)
        continue;
      Variant value = chosen.Value;
      if (cx.OnGetFieldValueForRender)
        cx.OnGetFieldValueForRender(AField, value);
      // What the event put in is the host's own; only the field's text is kept a text.
      const bool literal = IsLiteralTextFieldType(AField.DataType()) && value == chosen.Value;
      std::string text = VarToStr(value, SettingsOf(AField));
      const std::string mark = standIns.Add(col, row, value, std::move(text), literal);
      // Held as a text until resolved: a formula that the template text begins cannot be
      // read with a stand-in in it.
      if (rest.empty())
        cell->SetValue(Variant(mark));
      else
        SetCellValue(cell, Variant(Utf8Copy(rest, 1, pos - 1) + mark + Utf8Copy(rest, pos)), true);
      if (chosen.What == TChosenValue::Kind::Picture) {
        cell->Select();
        InsertPictureFromField(cx, AField);
      }
    }
    AddFormattedTags(cx, ARange, ATag, AField, standIns);
  } catch (...) {
    try {
      standIns.Resolve();
    } catch (...) {
      // The error on its way is the one to report.
    }
    throw;
  }
  standIns.Resolve();
}

void RenderFieldInWholeDoc(TSheetContext& cx, const std::string& ATag, Field& AField) {
  cx.SheetTmpl->Activate();
  RenderFieldInRange(cx, cx.SheetTmpl->Cells(), ATag, AField);
}

} // namespace tabulon::tmpl
