// Field values in query text, the field-tag step of a dataset and the unresolved-tag step.
#include "template/fields.h"

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "tabulon/automation/constants.h"
#include "tabulon/util/codepage.h"
#include "tabulon/util/strings.h"
#include "template/rendering.h"
#include "template/run_state.h"
#include "template/sheet_context.h"
#include "template/tag_forms.h"
#include "template/tags.h"

namespace tabulon::tmpl {

namespace {

// "#0.00": at least one integer digit, two decimals, no thousands separator.
std::string CurrencyText(double value) {
  char buffer[64];
  const double rounded = std::round(value * 100.0) / 100.0;
  std::snprintf(buffer, sizeof buffer, "%.2f", rounded == 0.0 ? 0.0 : rounded);
  std::string text = buffer;
  const std::size_t point = text.find('.');
  if (point != std::string::npos)
    text.replace(point, 1, GetLocaleDecimalSeparator());
  return text;
}

} // namespace

std::string GetFieldValue(TSheetContext& cx, Field& AField) {
  const TFieldType type = AField.DataType();
  std::string text;
  if (AField.IsNull() && type != ftString && type != ftMemo) {
    text = "Null";
  } else {
    switch (type) {
    case ftBoolean: text = AField.AsBoolean() ? "1" : "0"; break;
    case ftCurrency: text = CurrencyText(AField.AsFloat()); break;
    case ftDate:
    case ftDateTime: text = DateToSQLA(AField.AsDateTime(), true); break;
    default: text = AField.AsString(); break;
    }
  }
  if (cx.OnGetSQLValue)
    cx.OnGetSQLValue(AField, text);
  return text;
}

void ParseDataset(TSheetContext& cx, TRunState& run, Dataset* ADataset, std::string_view ATagStart,
                  std::string_view ATagEnd) {
  if (ADataset == nullptr || !ADataset->Active())
    return;
  const std::string start(ATagStart);
  const std::string end(ATagEnd);
  int col = 0;
  int row = 0;
  if (!FindInWholeDoc(cx, start, col, row))
    return;
  // The sums and the count take a pass over every record: only a sheet that shows one
  // pays for it (a sheet per record would pay it once per sheet).
  if (cx.Aggregation && (FindInWholeDoc(cx, SumTagStart(start), col, row) ||
                         FindInWholeDoc(cx, CountTag(start, end), col, row)))
    run.Aggregates.CalcAgg(*ADataset);
  StringList names;
  GetFieldsList(*ADataset, names);
  // An aggregate tag holds a field tag, so it goes first.
  run.Aggregates.ParseAgg(cx, *ADataset, start, end);
  for (const std::string& name : names)
    RenderFieldInWholeDoc(cx, start + name + end, ADataset->FieldByName(name));
}

void ParseFoundTags(TSheetContext& cx) {
  if (!cx.OnTag)
    return;
  const std::string& prefix = cx.Marks.Prefix;
  const std::string& postfix = cx.Marks.Postfix;
  cx.SheetTmpl->Activate();
  const automation::RangePtr all = cx.SheetTmpl->Cells();
  all->Select();
  // The cells that hold a tag are taken before the first answer goes in, and each cell's
  // tags are cut from the text it had then: an answer that holds a complete tag is not
  // offered again, so the step ends whatever the handler returns.
  for (const auto& [row, col] : CellsHolding(all, prefix)) {
    const automation::RangePtr cell = cx.SheetTmpl->Cells()->Item(row, col);
    cell->Select();
    const std::string text = cell->Text();
    std::string result;
    std::size_t from = 1; // the part of `text` not yet copied into `result`
    bool any = false;
    bool unclosed = false;
    for (;;) {
      const std::size_t open = Utf8PosUpper(prefix, text, from);
      if (open == 0)
        break;
      const std::size_t bodyStart = open + Utf8Length(prefix);
      const std::size_t close =
          postfix.empty() ? bodyStart : Utf8PosUpper(postfix, text, bodyStart);
      if (close == 0) {
        // No closing mark: the cell loses the opening mark and the step ends here.
        result += Utf8Copy(text, static_cast<std::ptrdiff_t>(from),
                           static_cast<std::ptrdiff_t>(open - from));
        from = bodyStart;
        unclosed = true;
        break;
      }
      std::string tagValue = Utf8Copy(text, static_cast<std::ptrdiff_t>(bodyStart),
                                      static_cast<std::ptrdiff_t>(close - bodyStart));
      cx.OnTag(tagValue);
      result += Utf8Copy(text, static_cast<std::ptrdiff_t>(from),
                         static_cast<std::ptrdiff_t>(open - from));
      result += tagValue;
      from = close + Utf8Length(postfix);
      any = true;
    }
    result += Utf8Copy(text, static_cast<std::ptrdiff_t>(from));
    if (unclosed) {
      cell->SetValue(Variant(result));
      return;
    }
    if (!any) {
      // The cell shows no tag although its contents hold the opening mark (a formula
      // that builds other text): the search reports no tag, which ends the step.
      return;
    }
    cell->SetFormula(Variant(result));
  }
}

void GetFieldsList(Dataset& ADataset, StringList& Ls) {
  Ls.Clear();
  std::vector<std::string> names;
  std::vector<std::size_t> lengths;
  for (int i = 0; i < ADataset.FieldCount(); ++i) {
    names.push_back(ADataset.Fields(i).FieldName());
    lengths.push_back(Utf8Length(names.back()));
  }
  const std::size_t count = names.size();
  for (std::size_t i = 0; i + 1 < count; ++i) {
    for (std::size_t j = i + 1; j < count; ++j) {
      if (lengths[j] > lengths[i]) {
        std::swap(names[i], names[j]);
        std::swap(lengths[i], lengths[j]);
      }
    }
  }
  for (std::string& name : names)
    Ls.Add(std::move(name));
}

} // namespace tabulon::tmpl
