// Reading the data-pool text boxes of the current sheet; each box is deleted once read,
// so the finished report does not show it.
#include "template/pool_text.h"

#include <algorithm>

#include "tabulon/template/pool_boxes.h"
#include "tabulon/util/strings.h"
#include "template/sheet_context.h"

namespace tabulon::tmpl {

namespace {

// Text boxes hand out their text in runs of at most this many characters.
constexpr int CharactersRunLength = 200;

} // namespace

TPoolText::TPoolText(std::string templateText) {
  if (!templateText.empty())
    Pieces.push_back({TPoolPiece::Kind::Template, std::move(templateText), false, {}});
}

std::string TPoolText::Text() const {
  std::string text;
  for (const TPoolPiece& piece : Pieces)
    text += piece.Text;
  return text;
}

std::string GetPoolText(TSheetContext& cx) {
  std::string pool;
  for (std::string_view name : kPoolBoxNames)
    pool += xGetPoolText(cx, std::string(name));
  return pool;
}

std::string xGetPoolText(TSheetContext& cx, const std::string& Name) noexcept {
  try {
    if (!cx.SheetTmpl || !cx.Excel)
      return {};
    const automation::ShapesPtr shapes = cx.SheetTmpl->Shapes();
    const int count = shapes->Count();
    automation::ShapePtr shape;
    for (int i = 1; i <= count && !shape; ++i) {
      automation::ShapePtr candidate = shapes->Item(i);
      if (UpperCase(candidate->Name()) == Name)
        shape = std::move(candidate);
    }
    if (!shape)
      return {};

    shape->Select();
    const auto selected = std::dynamic_pointer_cast<automation::Shape>(cx.Excel->Selection());
    if (!selected)
      return {};
    const int length = selected->Characters()->Count();
    std::string text;
    for (int start = 1; start <= length;) {
      const int run = std::min(CharactersRunLength, length - start + 1);
      text += selected->Characters(start, run)->Text();
      start += run;
    }
    shape->Delete();
    return text;
  } catch (...) {
    // A pool that cannot be read is an empty pool; the box stays.
    return {};
  }
}

} // namespace tabulon::tmpl
