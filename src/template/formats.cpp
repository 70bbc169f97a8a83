// Formatted tags: reading :format(CODE) out of texts, rendering values under the code
// through the spreadsheet, checking a sheet's codes before it is filled, and the custom
// values' formatted tags.
#include "template/formats.h"

#include "tabulon/automation/object_model.h"
#include "tabulon/data/field_groups.h"
#include "tabulon/template/pool_boxes.h"
#include "tabulon/util/error.h"
#include "tabulon/util/strings.h"
#include "template/rendering.h"
#include "template/sheet_context.h"
#include "template/tags.h"
#include "template/warnings.h"

namespace tabulon::tmpl {

namespace {

std::size_t Len(std::string_view s) {
  return Utf8Length(s);
}

std::string Copy(std::string_view s, std::size_t start, std::size_t count) {
  return Utf8Copy(s, static_cast<std::ptrdiff_t>(start), static_cast<std::ptrdiff_t>(count));
}

} // namespace

std::vector<TFormatTag> FindFormatTags(std::string_view text, const TKdMarks& marks,
                                       bool withQuote) {
  std::vector<TFormatTag> tags;
  const std::string& prefix = marks.Prefix;
  const std::string& postfix = marks.Postfix;
  if (prefix.empty())
    return tags;
  const std::string close = ")" + postfix;
  const std::size_t closeLength = Len(close);
  std::size_t from = 1;
  for (;;) {
    const std::size_t open = Utf8PosUpper(prefix, text, from);
    if (open == 0)
      break;
    from = open + 1;
    const std::size_t nameStart = open + Len(prefix);
    const std::size_t option = Utf8PosUpper(FormatOption, text, nameStart);
    if (option == 0)
      break;
    // The option belongs to this tag only when the tag has not ended before it.
    const std::string name = Copy(text, nameStart, option - nameStart);
    if (name.empty() || Utf8PosUpper(prefix, name) != 0 ||
        (!postfix.empty() && Utf8PosUpper(postfix, name) != 0))
      continue;
    const std::size_t codeStart = option + Len(FormatOption);
    const std::size_t codeEnd = Utf8PosUpper(close, text, codeStart);
    TFormatTag tag;
    std::size_t end = 0; // the code point after the tag
    if (withQuote) {
      const std::size_t quoted = Utf8PosUpper(FormatQuotedOption, text, codeStart);
      if (quoted != 0 && (codeEnd == 0 || quoted < codeEnd)) {
        const std::size_t quoteStart = quoted + Len(FormatQuotedOption);
        const std::size_t quoteEnd = Utf8PosUpper(close, text, quoteStart);
        if (quoteEnd != 0) {
          tag.Code = Copy(text, codeStart, quoted - codeStart);
          tag.Quote = Copy(text, quoteStart, quoteEnd - quoteStart);
          end = quoteEnd + closeLength;
        }
      }
    }
    if (end == 0) {
      if (codeEnd == 0)
        continue;
      tag.Code = Copy(text, codeStart, codeEnd - codeStart);
      end = codeEnd + closeLength;
    }
    tag.Pos = open;
    tag.Length = end - open;
    tag.Text = Copy(text, open, tag.Length);
    tag.Name = name;
    tags.push_back(std::move(tag));
    from = end;
  }
  return tags;
}

std::string FormattedText(TSheetContext& cx, const Variant& value, const TFormatTag& tag,
                          const std::string& where) {
  const automation::WorksheetFunctionPtr functions = cx.Excel->WorksheetFunction();
  try {
    return functions->Text(value, tag.Code);
  } catch (const automation::Error& e) {
    throw Error(where + ": " + tag.Text +
                " has a format code the spreadsheet refuses: " + e.what());
  }
}

std::optional<Variant> FormatSourceValue(Field& AField) {
  if (AField.IsNull())
    return std::nullopt;
  const TFieldType kind = AField.DataType();
  if (AField.IsBlob() || IsNotShownFieldType(kind))
    return Variant("(n/a)");
  if (IsDateFieldType(kind))
    return Variant(AField.AsDateTime());
  if (!IsLiteralTextFieldType(kind))
    return AField.AsVariant();
  return Variant(CleanText(AField.AsWideString()));
}

namespace {

// The tags a fill formats: field tags, whose dataset may yet come from a query, and the
// custom values given. Any other tag is the host's, through OnTag, with its own meaning.
bool IsFilled(const TSheetContext& cx, const TFormatTag& tag) {
  return tag.Name.find('.') != std::string::npos ||
         (cx.CustTagValues != nullptr && cx.CustTagValues->IndexOfName(tag.Name) >= 0);
}

} // namespace

void CheckFormatCodes(TSheetContext& cx) {
  const automation::RangePtr cells = cx.SheetTmpl->Cells();
  // A sheet with nothing in it is not filled, nor are its boxes read.
  int lastCol = 0;
  int lastRow = 0;
  GetBottomRightCell(cx, lastCol, lastRow);
  if (lastCol == 1 && lastRow == 1 && cells->Item(1, 1)->Text().empty())
    return;
  for (const auto& [row, col] : CellsHolding(cells, std::string(FormatOption))) {
    const std::string text = cells->Item(row, col)->Text();
    for (const TFormatTag& tag : FindFormatTags(text, cx.Marks))
      if (IsFilled(cx, tag))
        FormattedText(cx, Variant(0.0), tag, SheetCellName(cx, row, col));
  }
  const automation::ShapesPtr shapes = cx.SheetTmpl->Shapes();
  for (int k = 1; k <= shapes->Count(); ++k) {
    const automation::ShapePtr shape = shapes->Item(k);
    if (!IsPoolBoxName(shape->Name()))
      continue;
    const std::string where = cx.SheetTmpl->Name() + "!" + shape->Name();
    for (const TFormatTag& tag : FindFormatTags(shape->Characters()->Text(), cx.Marks, true))
      if (IsFilled(cx, tag))
        FormattedText(cx, Variant(0.0), tag, where);
  }
}

void RenderFormattedValue(TSheetContext& cx, const std::string& Name, const std::string& Value) {
  const automation::RangePtr cells = cx.SheetTmpl->Cells();
  const Variant value(Value);
  for (const auto& [row, col] :
       CellsHolding(cells, cx.Marks.Prefix + Name + std::string(FormatOption))) {
    const automation::RangePtr cell = cells->Item(row, col);
    const std::string text = cell->Text();
    std::vector<TFormatTag> tags = FindFormatTags(text, cx.Marks);
    std::erase_if(tags, [&](const TFormatTag& tag) { return !SameText(tag.Name, Name); });
    if (tags.empty())
      continue;
    const std::string where = SheetCellName(cx, row, col);
    std::string composed;
    std::size_t at = 1;
    for (const TFormatTag& tag : tags) {
      composed += Copy(text, at, tag.Pos - at) + FormattedText(cx, value, tag, where);
      at = tag.Pos + tag.Length;
    }
    composed += Copy(text, at, Len(text));
    try {
      if (tags.size() == 1 && tags.front().Length == Len(text)) {
        // Alone in its cell: the value as typed, shown through the code.
        cell->SetValue(value);
        cell->SetNumberFormat(tags.front().Code.empty() ? "General" : tags.front().Code);
      } else if (tags.front().Pos > 1 && text.front() == '=') {
        // The author's own formula around the value.
        cell->SetFormula(Variant(composed));
      } else {
        SetCellValue(cell, Variant(composed), true);
      }
    } catch (const automation::Error& e) {
      // As a plain custom tag: a cell the spreadsheet refuses keeps its text, and the
      // user hears why.
      cx.Alert(e.what());
    }
  }
}

} // namespace tabulon::tmpl
