// The Range object: a rectangle of one sheet, as cells, rows or columns.
#include <algorithm>
#include <cmath>

#include "spreadsheet/app/objects.h"
#include "spreadsheet/io/xlsx_file_data.h"
#include "spreadsheet/numfmt/number_format.h"
#include "spreadsheet/ops/calc.h"
#include "spreadsheet/ops/cell_content.h"
#include "spreadsheet/ops/copy_fill.h"
#include "spreadsheet/ops/search.h"
#include "spreadsheet/ops/structure.h"
#include "tabulon/util/strings.h"

namespace tabulon::spreadsheet::app {
namespace {

// Writing every cell of a range beyond this size would exhaust memory; the application
// would take minutes and gigabytes where we refuse at once.
constexpr long long kMaxWrittenCells = 16 * 1024 * 1024;
// Counted in characters with Utf8Length, not in bytes; Find and Replace share it. Their messages
// spell the number out.
constexpr std::size_t kMaxFindChars = 255;
// In points. The message of SetRowHeight spells the number out, so a change here needs one there.
constexpr double kMaxRowHeight = 409.0;
// What a cell holds at most: characters of a text, characters of a formula.
constexpr std::size_t kMaxCellTextChars = 32767;
// Write counts the leading equals sign as part of the formula.
constexpr std::size_t kMaxFormulaChars = 8192;

// Shapes placed with cells move with the cells under them: when a row's height or a
// column's width changes, those that start at or beyond its far edge move by the change.
// A free-floating shape keeps its place on the page.
void MoveShapesBeyond(model::Worksheet& sheet, double edge, double delta, bool down) {
  for (auto& shape : sheet.Shapes()) {
    if (shape->Placement == formula::Placement::FreeFloating) {
      continue;
    }
    double& start = down ? shape->Top : shape->Left;
    // The tolerance absorbs rounding in summed heights and widths, so a shape that starts exactly
    // on the edge still moves.
    if (start >= edge - 1e-9) {
      start += delta;
    }
  }
}

// The height is read back after setting instead of trusting the argument, because -1 stands for
// the standard height. A row going from 15 to 20 points moves the shapes beyond it by 5.
void SetRowHeightMovingShapes(model::Worksheet& sheet, std::int32_t row, double points) {
  const double before = sheet.RowHeight(row);
  sheet.SetRowHeight(row, points);
  const double delta = sheet.RowHeight(row) - before;
  if (delta != 0 && !sheet.Shapes().empty()) {
    // The row's own height has no part in its top, so the top plus the old height is the edge the
    // shapes were placed against.
    MoveShapesBeyond(sheet, sheet.RowTop(row) + before, delta, true);
  }
}

// Widths are set in characters but shapes are placed in points, so both widths are converted
// before they are subtracted.
void SetColumnWidthMovingShapes(model::Worksheet& sheet, std::int32_t col, double characters) {
  const double before = model::Worksheet::WidthToPoints(sheet.ColumnWidth(col));
  sheet.SetColumnWidth(col, characters);
  const double delta = model::Worksheet::WidthToPoints(sheet.ColumnWidth(col)) - before;
  if (delta != 0 && !sheet.Shapes().empty()) {
    MoveShapesBeyond(sheet, sheet.ColumnLeft(col) + before, delta, false);
  }
}

// Text is searched as it is and a blank as the empty string; other values are searched in the form
// the General format gives them under the regional settings.
std::string SearchText(const am::Variant& what, const FormatSettings& fs) {
  if (what.IsText()) {
    return what.GetText();
  }
  if (what.IsBlank()) {
    return {};
  }
  return FormatValue(what, "General", fs);
}

// The rectangle is fixed at construction: after an insert or delete the object still names the
// same addresses, not the cells that moved. Methods that use the sheet call Check first, and most
// leave the work to the ops functions. The view changes only how Count, Item and AutoFit read the
// rectangle.
class RangeImpl : public am::Range {
public:
  RangeImpl(StatePtr state, BookPtr book, model::Worksheet& sheet, const CellRect& rect,
            RangeView view)
      : FState(std::move(state)), FBook(std::move(book)), FSheet(&sheet), FRect(rect), FView(view) {
  }

  // Makes no check of the workbook; a method that takes another range as an argument has to see to
  // that itself.
  RangeTarget Target() const { return {FBook, FSheet, FRect}; }

  am::ApplicationPtr GetApplication() const override { return FState->App(); }
  am::WorksheetPtr Worksheet() override {
    Check("Range.Worksheet");
    return MakeWorksheet(FState, FBook, *FSheet);
  }
  // Absolute references: a single cell is "$B$2", a block "$B$2:$C$5". Whole rows are tested
  // first, so a range over the entire sheet is written as rows.
  std::string Address() const override {
    Check("Range.Address");
    if (ops::IsWholeRows(FRect)) {
      return "$" + std::to_string(FRect.Row1) + ":$" + std::to_string(FRect.Row2);
    }
    if (ops::IsWholeColumns(FRect)) {
      return "$" + ColumnLetters(FRect.Col1) + ":$" + ColumnLetters(FRect.Col2);
    }
    std::string a = FormatA1({FRect.Row1, FRect.Col1}, true, true);
    if (FRect.Rows() > 1 || FRect.Cols() > 1) {
      a += ":" + FormatA1({FRect.Row2, FRect.Col2}, true, true);
    }
    return a;
  }

  // Positions count from the top-left cell and may leave the rectangle: on a range starting at C5,
  // (1, 1) is C5 and (0, 1) is C4. Only the sheet's edges limit them. The sum is made in 64 bits
  // so that a huge argument can't overflow before the test.
  am::RangePtr Item(int row, int column) override {
    Check("Range.Item");
    const long long r = static_cast<long long>(FRect.Row1) + row - 1;
    const long long c = static_cast<long long>(FRect.Col1) + column - 1;
    if (r < 1 || r > kMaxRows || c < 1 || c > kMaxColumns) {
      throw am::Error("Range.Item: the cell (" + std::to_string(row) + ", " +
                      std::to_string(column) + ") from " + Name() + " lies off the sheet");
    }
    const auto rr = static_cast<std::int32_t>(r);
    const auto cc = static_cast<std::int32_t>(c);
    return MakeRange(FState, FBook, *FSheet, {rr, cc, rr, cc});
  }
  // The index counts rows, columns or cells according to the view. It may run past the end of the
  // range, but not off the sheet.
  am::RangePtr Item(int index) override {
    Check("Range.Item");
    if (index < 1) {
      throw am::Error("Range.Item: index " + std::to_string(index) + " of " + Name() +
                      " must be at least 1");
    }
    if (FView == RangeView::Rows) {
      const long long r = static_cast<long long>(FRect.Row1) + index - 1;
      if (r > kMaxRows) {
        throw am::Error("Range.Item: row " + std::to_string(index) + " of " + Name() +
                        " lies off the sheet");
      }
      const auto rr = static_cast<std::int32_t>(r);
      // The result keeps the column span and the rows view, so its own Count is 1 and not the
      // number of its cells.
      return MakeRange(FState, FBook, *FSheet, {rr, FRect.Col1, rr, FRect.Col2}, RangeView::Rows);
    }
    if (FView == RangeView::Columns) {
      const long long c = static_cast<long long>(FRect.Col1) + index - 1;
      if (c > kMaxColumns) {
        throw am::Error("Range.Item: column " + std::to_string(index) + " of " + Name() +
                        " lies off the sheet");
      }
      const auto cc = static_cast<std::int32_t>(c);
      return MakeRange(FState, FBook, *FSheet, {FRect.Row1, cc, FRect.Row2, cc},
                       RangeView::Columns);
    }
    // Cells are numbered along each row, then downwards: in a range three columns wide, index 5
    // gives row 4 / 3 + 1 = 2 and column 4 % 3 + 1 = 2. An index past the last cell continues in
    // the rows below.
    const long long w = FRect.Cols();
    return Item(static_cast<int>((index - 1) / w + 1), static_cast<int>((index - 1) % w + 1));
  }
  am::RangePtr Cells() override {
    Check("Range.Cells");
    return MakeRange(FState, FBook, *FSheet, FRect, RangeView::Cells);
  }
  am::RangePtr Rows() override {
    Check("Range.Rows");
    return MakeRange(FState, FBook, *FSheet, FRect, RangeView::Rows);
  }
  am::RangePtr Columns() override {
    Check("Range.Columns");
    return MakeRange(FState, FBook, *FSheet, FRect, RangeView::Columns);
  }
  am::RangePtr EntireRow() override {
    Check("Range.EntireRow");
    return MakeRange(FState, FBook, *FSheet, {FRect.Row1, 1, FRect.Row2, kMaxColumns},
                     RangeView::Rows);
  }
  am::RangePtr EntireColumn() override {
    Check("Range.EntireColumn");
    return MakeRange(FState, FBook, *FSheet, {1, FRect.Col1, kMaxRows, FRect.Col2},
                     RangeView::Columns);
  }
  // Row and Column read only the stored rectangle, so they answer even when the workbook is
  // closed.
  int Row() const override { return FRect.Row1; }
  int Column() const override { return FRect.Col1; }
  // B2:D5 counts 4 as rows, 3 as columns and 12 as cells. The product is widened first, since
  // large ranges exceed 32 bits.
  long long Count() const override {
    switch (FView) {
    case RangeView::Rows: return FRect.Rows();
    case RangeView::Columns: return FRect.Cols();
    case RangeView::Cells: break;
    }
    return static_cast<long long>(FRect.Rows()) * FRect.Cols();
  }

  std::string Text() const override {
    Check("Range.Text");
    return ops::DisplayText(*FSheet, TopLeft());
  }
  // Like Text, Formula and the number formats, this reads the top-left cell only, however large
  // the range is.
  am::Variant Value() const override {
    Check("Range.Value");
    return ops::CellValue(*FSheet, TopLeft());
  }
  void SetValue(const am::Variant& value) override { Write(value, "Range.Value"); }
  std::string Formula() const override {
    Check("Range.Formula");
    return ops::FormulaText(*FSheet, TopLeft());
  }
  // Takes the same path as SetValue: the content decides whether a formula is entered, and the
  // member name serves only the error messages.
  void SetFormula(const am::Variant& value) override { Write(value, "Range.Formula"); }
  // There must be exactly one value per cell; the count is compared before anything is written, so
  // a mismatch leaves the sheet as it was.
  void PutConstants(const std::vector<am::Variant>& values) override {
    Check("Range.PutConstants");
    if (values.size() != static_cast<std::size_t>(FRect.Rows()) * FRect.Cols()) {
      throw am::Error("Range.PutConstants: " + std::to_string(values.size()) + " values for the " +
                      std::to_string(static_cast<long long>(FRect.Rows()) * FRect.Cols()) +
                      " cells of " + Name());
    }
    ops::PutConstants(*FSheet, FRect, values);
  }
  std::string NumberFormat() const override {
    Check("Range.NumberFormat");
    return ops::CellNumberFormat(*FSheet, TopLeft());
  }
  void SetNumberFormat(const std::string& value) override {
    SetFormat(value, "Range.NumberFormat");
  }
  std::string NumberFormatLocal() const override {
    Check("Range.NumberFormatLocal");
    return ops::CellNumberFormat(*FSheet, TopLeft());
  }
  // The code is handled just as in SetNumberFormat; no translation from a local notation takes
  // place.
  void SetNumberFormatLocal(const std::string& value) override {
    SetFormat(value, "Range.NumberFormatLocal");
  }

  // The selection is recorded twice: in the sheet's view, and in the application state as what was
  // selected last. The sheet must be the active one.
  void Select() override {
    Check("Range.Select");
    CheckActiveSheet(*FState, *FSheet, "Range.Select");
    model::SheetView& view = FSheet->View();
    view.Selection = FRect;
    view.ActiveCell = TopLeft();
    FState->Selection = AppState::Selected{FBook, FSheet, FRect, nullptr};
  }
  void Activate() override {
    Check("Range.Activate");
    CheckActiveSheet(*FState, *FSheet, "Range.Activate");
    model::SheetView& view = FSheet->View();
    // With A1:C3 selected, activating B2 only moves the active cell. A cell outside the selection,
    // or a range of several cells, becomes the selection itself.
    if (!view.Selection.Contains(TopLeft()) || FRect.Rows() > 1 || FRect.Cols() > 1) {
      Select();
      return;
    }
    view.ActiveCell = TopLeft();
  }
  void Copy(const am::RangePtr& destination) override {
    Check("Range.Copy");
    if (!destination) {
      // Only a reference to the source is kept, not its contents: a later PasteSpecial takes the
      // cells as they are at that time.
      FState->Clipboard = AppState::Clip{FBook, FSheet, FRect};
      return;
    }
    const RangeTarget d = TargetOf(destination, "Range.Copy");
    // The destination may lie in another workbook than this range, so its workbook is checked
    // separately.
    FState->CheckBook(*d.Book, "Range.Copy");
    // The result is the area to fill, worked out from both rectangles; it is empty when their
    // shapes don't fit each other.
    const auto area = ops::PasteArea(FRect, d.Rect);
    if (!area) {
      throw am::Error("Range.Copy: the copy area " + Name() + " and the paste area " +
                      ops::RangeName(*d.Sheet, d.Rect) + " are not the same size and shape");
    }
    ops::CopyCells(*FSheet, FRect, *d.Sheet, *area, ops::PasteWhat::All);
  }
  // A break is set or removed at the first row of the range only; further rows have no effect.
  void SetPageBreak(int value) override {
    Check("Range.PageBreak");
    if (value != am::xlPageBreakManual && value != am::xlPageBreakNone) {
      throw am::Error("Range.PageBreak: " + std::to_string(value) +
                      " is no page break kind (xlPageBreakManual or xlPageBreakNone)");
    }
    if (!io::SetRowBreak(*FSheet, FRect.Row1, value == am::xlPageBreakManual)) {
      throw am::Error("Range.PageBreak: the sheet " + FSheet->Name() +
                      " has no page setup of a file to hold a break");
    }
    FSheet->Touch();
  }
  void PasteSpecial(std::optional<int> paste, std::optional<int> operation,
                    std::optional<bool> skipBlanks, std::optional<bool> transpose) override {
    Check("Range.PasteSpecial");
    // The workbook copied from may have been closed since, so it is checked as well as the
    // clipboard itself.
    if (!FState->Clipboard || !FState->IsOpen(*FState->Clipboard->Book)) {
      throw am::Error("Range.PasteSpecial: nothing has been copied (" + Name() + ")");
    }
    if (operation && *operation != am::xlPasteSpecialOperationNone) {
      throw am::Error("Range.PasteSpecial: operation " + std::to_string(*operation) +
                      " is not supported (" + Name() + ")");
    }
    ops::PasteWhat what;
    switch (paste.value_or(am::xlPasteAll)) {
    case am::xlPasteAll: what = ops::PasteWhat::All; break;
    case am::xlPasteFormulas: what = ops::PasteWhat::Formulas; break;
    case am::xlPasteValues: what = ops::PasteWhat::Values; break;
    case am::xlPasteFormats: what = ops::PasteWhat::Formats; break;
    default:
      // Reading the paste type is valid here: when it is absent, the default has taken the
      // xlPasteAll case.
      throw am::Error("Range.PasteSpecial: paste type " + std::to_string(*paste) +
                      " is not supported (" + Name() + ")");
    }
    // A copy of the clipboard entry, which also holds the source workbook for the length of the
    // paste.
    const AppState::Clip clip = *FState->Clipboard;
    const bool turned = transpose.value_or(false);
    // A transposed paste is measured with the source turned: 2 rows by 5 columns needs room for 5
    // by 2.
    const auto area = ops::PasteArea(turned ? ops::Transposed(clip.Rect) : clip.Rect, FRect);
    if (!area) {
      throw am::Error("Range.PasteSpecial: the copy area " +
                      ops::RangeName(*clip.Sheet, clip.Rect) + " and the paste area " + Name() +
                      " are not the same size and shape");
    }
    // Two rectangles overlap when each starts no later than the other ends, in rows and in
    // columns. A1:C2 transposed onto B2 fills B2:C4, which shares B2:C2 with its source. Only the
    // transposed case is refused here.
    if (turned && clip.Sheet == FSheet && clip.Rect.Row1 <= area->Row2 &&
        area->Row1 <= clip.Rect.Row2 && clip.Rect.Col1 <= area->Col2 &&
        area->Col1 <= clip.Rect.Col2) {
      throw am::Error("Range.PasteSpecial: the copy area " +
                      ops::RangeName(*clip.Sheet, clip.Rect) + " and the paste area " + Name() +
                      " overlap, which a transposed paste can't take");
    }
    ops::CopyCells(*clip.Sheet, clip.Rect, *FSheet, *area, what, skipBlanks.value_or(false),
                   turned);
  }
  void Clear() override {
    Check("Range.Clear");
    ops::ClearRect(*FSheet, FRect);
  }
  void ClearContents() override {
    Check("Range.ClearContents");
    ops::ClearContentsRect(*FSheet, FRect);
  }
  void Delete(std::optional<int> shift) override {
    Check("Range.Delete");
    // Without a direction, a range taller than wide closes up from the right; a wide or square one
    // closes up from below.
    ops::Shift how = FRect.Rows() > FRect.Cols() ? ops::Shift::Left : ops::Shift::Up;
    if (shift) {
      if (*shift == am::xlShiftUp) {
        how = ops::Shift::Up;
      } else if (*shift == am::xlShiftToLeft) {
        how = ops::Shift::Left;
      } else {
        throw am::Error("Range.Delete: " + std::to_string(*shift) + " is no shift direction (" +
                        Name() + ")");
      }
    }
    ops::DeleteCells(*FSheet, FRect, how);
    // The clipboard holds a fixed rectangle, which may no longer name the copied cells after a
    // shift. Both inserts drop it for the same reason.
    FState->Clipboard.reset();
  }
  void Insert(std::optional<int> shift, std::optional<int>) override {
    Check("Range.Insert");
    ops::InsertCells(*FSheet, FRect, InsertShift(shift, "Range.Insert"));
    FState->Clipboard.reset();
  }
  void InsertGrowing(std::optional<int> shift) override {
    Check("Range.InsertGrowing");
    ops::InsertCellsGrowing(*FSheet, FRect, InsertShift(shift, "Range.InsertGrowing"));
    FState->Clipboard.reset();
  }
  // Mirrors the default of Delete: A1:A3 pushes cells to the right, A1:C1 or a single cell pushes
  // them down. The caller passes its name for the message.
  ops::Shift InsertShift(std::optional<int> shift, const char* member) const {
    if (!shift)
      return FRect.Rows() > FRect.Cols() ? ops::Shift::Right : ops::Shift::Down;
    if (*shift == am::xlShiftDown)
      return ops::Shift::Down;
    if (*shift == am::xlShiftToRight)
      return ops::Shift::Right;
    throw am::Error(std::string(member) + ": " + std::to_string(*shift) +
                    " is no shift direction (" + Name() + ")");
  }

  double RowHeight() const override {
    Check("Range.RowHeight");
    return FSheet->RowHeight(FRect.Row1);
  }
  void SetRowHeight(double points) override {
    Check("Range.RowHeight");
    // Written as a negated test so that NaN, which fails both comparisons, is refused too.
    if (!(points >= 0 && points <= kMaxRowHeight)) {
      throw am::Error("Range.RowHeight: " + FormatValue(points, "General", FState->Settings) +
                      " is not between 0 and 409 points (" + Name() + ")");
    }
    const std::int32_t last = StoredRowEnd();
    // Shapes move row by row, and the moves add up: two rows going from 15 to 20 points shift a
    // shape below both by 10.
    for (std::int32_t r = FRect.Row1; r <= last; ++r) {
      SetRowHeightMovingShapes(*FSheet, r, points);
    }
  }
  double ColumnWidth() const override {
    Check("Range.ColumnWidth");
    return FSheet->ColumnWidth(FRect.Col1);
  }
  void SetColumnWidth(double characters) override {
    Check("Range.ColumnWidth");
    if (!(characters >= 0 && characters <= 255)) {
      throw am::Error("Range.ColumnWidth: " + FormatValue(characters, "General", FState->Settings) +
                      " is not between 0 and 255 characters (" + Name() + ")");
    }
    // A range of whole rows spans all columns of the sheet, so only those the sheet holds entries
    // for are set, and at least the first. Other ranges set each column they name.
    const std::int32_t last =
        ops::IsWholeRows(FRect)
            ? std::max(FRect.Col1, static_cast<std::int32_t>(FSheet->Columns().size()))
            : FRect.Col2;
    for (std::int32_t c = FRect.Col1; c <= last; ++c) {
      SetColumnWidthMovingShapes(*FSheet, c, characters);
    }
  }
  bool UseStandardHeight() const override {
    Check("Range.UseStandardHeight");
    return !FSheet->RowHasCustomHeight(FRect.Row1);
  }
  void SetUseStandardHeight(bool value) override {
    Check("Range.UseStandardHeight");
    const std::int32_t last = StoredRowEnd();
    for (std::int32_t r = FRect.Row1; r <= last; ++r) {
      // True passes -1, which puts the row back to the standard height. False sets the height the
      // row has now, which fixes it without a visible change.
      SetRowHeightMovingShapes(*FSheet, r, value ? -1.0 : FSheet->RowHeight(r));
    }
  }
  // Fits column widths under the columns view and row heights under the other two. A row gets the
  // tallest of its cells, each measured as its number of lines times the line height of its font.
  void AutoFit() override {
    Check("Range.AutoFit");
    if (FView == RangeView::Columns) {
      FitColumns();
      return;
    }
    const std::int32_t last = StoredRowEnd();
    // A shown text has the line breaks of its value's text and those a number format's
    // literals add: only under a format that holds one is the text rendered to count them.
    std::vector<std::int8_t> formatBreaks; // by style: -1 not known yet, else 0 or 1
    // The answer is kept per style, since many cells share one; the address only serves to read
    // the format from a cell of that style.
    const auto breaksIn = [&](std::uint32_t style, CellAddress at) {
      if (style >= formatBreaks.size())
        formatBreaks.resize(style + 1, -1);
      // Taken after the resize, which may move the vector's storage.
      std::int8_t& known = formatBreaks[style];
      if (known < 0)
        known = ops::CellNumberFormat(*FSheet, at).find('\n') != std::string::npos;
      return known == 1;
    };
    const auto breaksOf = [](std::string_view text) {
      return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
    };
    for (std::int32_t r = FRect.Row1; r <= last; ++r) {
      // Starting from the standard height keeps an empty row, or one in a small font, from
      // shrinking below it.
      double height = FSheet->StandardHeight();
      if (const model::Row* row = FSheet->RowAt(r)) {
        for (const model::Cell& cell : row->Cells) {
          // Only cells in the range's own columns count, so fitting part of a row ignores taller
          // text beside it.
          if (cell.Col < FRect.Col1 || cell.Col > FRect.Col2 ||
              cell.Kind == model::CellKind::Blank) {
            continue;
          }
          const model::CellStyle& style = FBook->Styles().Get(cell.Style);
          const CellAddress at{r, cell.Col};
          long lines = 1;
          // Rendering the shown text is needed only if the format itself adds breaks. Otherwise a
          // text cell's own breaks count, and a formula's if its value is a text; other values
          // take one line.
          if (breaksIn(cell.Style, at)) {
            lines += breaksOf(ops::DisplayText(*FSheet, at));
          } else if (cell.Kind == model::CellKind::Text) {
            lines += breaksOf(FSheet->TextOf(cell));
          } else if (cell.Kind == model::CellKind::Formula) {
            const am::Variant value = ops::ComputedValue(*FBook, FSheet->Index(), at);
            if (value.IsText())
              lines += breaksOf(value.GetText());
          }
          // 15 points per line for the 11-point default font, proportionally otherwise.
          height = std::max(height, static_cast<double>(lines) * style.FontSize * 15.0 / 11.0);
        }
      }
      // A row that needs no more than the standard height gets -1 and so is not given a height of
      // its own. Others are rounded to quarter points: two lines at 10 points are 2 * 10 * 15 / 11
      // = 27.27, set as 27.25.
      SetRowHeightMovingShapes(
          *FSheet, r, height == FSheet->StandardHeight() ? -1.0 : std::round(height * 4) / 4);
    }
  }
  void AutoFill(const am::RangePtr& destination, std::optional<int> type) override {
    Check("Range.AutoFill");
    if (!destination) {
      throw am::Error("Range.AutoFill: no destination for " + Name());
    }
    const RangeTarget d = TargetOf(destination, "Range.AutoFill");
    // A fill works within one sheet, since only the rectangle of the destination is passed on.
    if (d.Sheet != FSheet) {
      throw am::Error("Range.AutoFill: the destination " + ops::RangeName(*d.Sheet, d.Rect) +
                      " is not on the sheet of " + Name());
    }
    ops::FillKind kind;
    switch (type.value_or(am::xlFillDefault)) {
    case am::xlFillDefault: kind = ops::FillKind::Default; break;
    case am::xlFillCopy: kind = ops::FillKind::Copy; break;
    case am::xlFillSeries: kind = ops::FillKind::Series; break;
    case am::xlFillFormats: kind = ops::FillKind::Formats; break;
    case am::xlFillValues: kind = ops::FillKind::Values; break;
    default:
      throw am::Error("Range.AutoFill: fill type " + std::to_string(*type) + " is not supported (" +
                      Name() + ")");
    }
    ops::AutoFill(*FSheet, FRect, d.Rect, kind);
  }
  // Only the last-cell query is supported. The answer is the sheet's last cell, whatever rectangle
  // this range covers.
  am::RangePtr SpecialCells(int type, std::optional<int>) override {
    Check("Range.SpecialCells");
    if (type != am::xlCellTypeLastCell) {
      throw am::Error("Range.SpecialCells: cell type " + std::to_string(type) +
                      " is not supported (" + Name() + ")");
    }
    const CellAddress last = FSheet->LastCell();
    return MakeRange(FState, FBook, *FSheet, CellRect::Of(last));
  }
  // Options given here are stored in the application state and hold for later searches from any of
  // its ranges that leave them out. The direction is not remembered: without one the search goes
  // forward.
  am::RangePtr Find(const am::Variant& what, const am::RangePtr& after, std::optional<int> lookIn,
                    std::optional<int> lookAt, std::optional<int> searchOrder,
                    std::optional<int> searchDirection, std::optional<bool> matchCase) override {
    Check("Range.Find");
    const std::string text = SearchText(what, FState->Settings);
    if (Utf8Length(text) > kMaxFindChars) {
      throw am::Error("Range.Find: the search text is longer than 255 characters (" + Name() + ")");
    }
    if (lookIn) {
      if (*lookIn != am::xlFormulas && *lookIn != am::xlValues) {
        throw am::Error("Range.Find: LookIn " + std::to_string(*lookIn) + " is not supported");
      }
      FState->FindLookIn = *lookIn;
    }
    RememberOptions(lookAt, searchOrder, matchCase);
    std::optional<CellAddress> start;
    if (after) {
      const RangeTarget a = TargetOf(after, "Range.Find");
      if (a.Sheet != FSheet) {
        throw am::Error("Range.Find: the cell to search after is not on the sheet of " + Name());
      }
      // Only the top-left cell of the range to search after counts.
      start = CellAddress{a.Rect.Row1, a.Rect.Col1};
    }
    ops::FindOptions options;
    options.LookInFormulas = FState->FindLookIn == am::xlFormulas;
    options.WholeCell = FState->FindLookAt == am::xlWhole;
    options.ByRows = FState->FindOrder == am::xlByRows;
    options.Forward = searchDirection.value_or(am::xlNext) != am::xlPrevious;
    options.MatchCase = FState->FindMatchCase;
    const auto found = ops::FindInRect(*FSheet, FRect, text, start, options);
    // No match is an ordinary result: the caller gets an empty pointer, not an error.
    if (!found) {
      return nullptr;
    }
    return MakeRange(FState, FBook, *FSheet, CellRect::Of(*found));
  }
  bool Replace(const std::string& what, const std::string& replacement, std::optional<int> lookAt,
               std::optional<int> searchOrder, std::optional<bool> matchCase) override {
    Check("Range.Replace");
    // The search text has the limit of Find; a replacement may fill a cell, whose own
    // limit ReplaceInRect checks for every changed cell.
    if (Utf8Length(what) > kMaxFindChars) {
      throw am::Error("Range.Replace: the search text is longer than 255 characters (" + Name() +
                      ")");
    }
    // Shares the remembered options with Find, so a whole-cell search there makes a later Replace
    // without LookAt match whole cells too.
    RememberOptions(lookAt, searchOrder, matchCase);
    ops::ReplaceInRect(*FSheet, FRect, what, replacement, FState->FindLookAt == am::xlWhole,
                       FState->FindMatchCase);
    // True also when nothing matched; failures are raised as errors.
    return true;
  }
  void Calculate() override {
    Check("Range.Calculate");
    ops::CalculateRect(*FSheet, FRect);
  }
  double Left() const override {
    Check("Range.Left");
    return FSheet->ColumnLeft(FRect.Col1);
  }
  double Top() const override {
    Check("Range.Top");
    return FSheet->RowTop(FRect.Row1);
  }
  double Width() const override {
    Check("Range.Width");
    // The left edge of the column after the last one is the right edge of the range. Height works
    // the same way with the row below.
    return FSheet->ColumnLeft(FRect.Col2 + 1) - FSheet->ColumnLeft(FRect.Col1);
  }
  double Height() const override {
    Check("Range.Height");
    return FSheet->RowTop(FRect.Row2 + 1) - FSheet->RowTop(FRect.Row1);
  }
  // Tells whether the top-left cell lies in a merged area; the other cells of the range are not
  // looked at.
  bool MergeCells() const override {
    Check("Range.MergeCells");
    const CellAddress at = TopLeft();
    const auto& merged = FSheet->MergedCells();
    return std::any_of(merged.begin(), merged.end(),
                       [&](const CellRect& m) { return m.Contains(at); });
  }
  // For a cell outside every merged area, the result is the cell itself.
  am::RangePtr MergeArea() override {
    Check("Range.MergeArea");
    const CellAddress at = TopLeft();
    for (const CellRect& m : FSheet->MergedCells()) {
      if (m.Contains(at)) {
        return MakeRange(FState, FBook, *FSheet, m);
      }
    }
    return MakeRange(FState, FBook, *FSheet, CellRect{at.Row, at.Col, at.Row, at.Col});
  }
  void Merge() override {
    Check("Range.Merge");
    // Removing the areas this range touches first keeps the merged areas from overlapping. For a
    // single cell nothing else happens, so merging it equals unmerging it.
    UnMerge();
    if (FRect.Rows() == 1 && FRect.Cols() == 1) {
      return;
    }
    // Only the top-left cell keeps its content.
    const CellAddress keep = TopLeft();
    // Rows past the stored ones hold nothing to clear, which keeps merging whole columns quick.
    const std::int32_t last = std::min(FRect.Row2, FSheet->RowCount());
    for (std::int32_t r = FRect.Row1; r <= last; ++r) {
      for (std::int32_t c = FRect.Col1; c <= FRect.Col2; ++c) {
        if (CellAddress{r, c} != keep && FSheet->FindCell({r, c}) != nullptr) {
          FSheet->ClearContent({r, c});
        }
      }
    }
    FSheet->MergedCells().push_back(FRect);
    FSheet->Touch();
  }
  void UnMerge() override {
    Check("Range.UnMerge");
    auto& merged = FSheet->MergedCells();
    merged.erase(std::remove_if(merged.begin(), merged.end(),
                                [&](const CellRect& m) {
                                  // An area goes as a whole when it shares even one cell with the
                                  // range: unmerging B2 dissolves a merged A1:C3.
                                  return m.Row1 <= FRect.Row2 && FRect.Row1 <= m.Row2 &&
                                         m.Col1 <= FRect.Col2 && FRect.Col1 <= m.Col2;
                                }),
                 merged.end());
  }

private:
  // Raises when the application has quit or the workbook is closed, so it has to come before any
  // use of the sheet pointer.
  void Check(const char* member) const { FState->CheckBook(*FBook, member); }
  std::string Name() const { return ops::RangeName(*FSheet, FRect); }
  CellAddress TopLeft() const { return {FRect.Row1, FRect.Col1}; }
  // The last row a row-wise setting needs to touch: rows past the stored ones only when
  // the range names them explicitly.
  std::int32_t StoredRowEnd() const {
    // For whole columns on a sheet with 100 stored rows the end is row 100; on an empty sheet it
    // is the first row, so one row is still set. Any other range goes to its own last row.
    return ops::IsWholeColumns(FRect)
               ? std::max(FRect.Row1, std::min(FRect.Row2, FSheet->RowCount()))
               : FRect.Row2;
  }
  // An option that is left out keeps its remembered value; one that is given is checked before it
  // is stored.
  void RememberOptions(std::optional<int> lookAt, std::optional<int> order,
                       std::optional<bool> matchCase) {
    if (lookAt) {
      if (*lookAt != am::xlPart && *lookAt != am::xlWhole) {
        throw am::Error("Range: LookAt " + std::to_string(*lookAt) +
                        " is neither xlPart nor xlWhole");
      }
      FState->FindLookAt = *lookAt;
    }
    if (order) {
      if (*order != am::xlByRows && *order != am::xlByColumns) {
        throw am::Error("Range: SearchOrder " + std::to_string(*order) +
                        " is neither xlByRows nor xlByColumns");
      }
      FState->FindOrder = *order;
    }
    if (matchCase) {
      FState->FindMatchCase = *matchCase;
    }
  }
  // The common path of SetValue and SetFormula. The size of the range, binary data and text length
  // are checked before any cell changes. A single cell is then entered directly, while a larger
  // range reads a text once and applies that reading to each cell.
  void Write(const am::Variant& value, const char* member) {
    Check(member);
    if (static_cast<long long>(FRect.Rows()) * FRect.Cols() > kMaxWrittenCells) {
      throw am::Error(std::string(member) + ": " + Name() + " has too many cells to write");
    }
    const CellAddress origin = TopLeft();
    if (value.IsBytes()) {
      throw am::Error(std::string(member) + ": " + ops::CellName(*FSheet, origin) +
                      ": a cell cannot hold binary data");
    }
    if (value.IsText()) {
      // A leading apostrophe is no part of the text it keeps a text.
      const std::string& text = value.GetText();
      // A lone equals sign is no formula and falls under the limit for texts.
      const bool formula = text.size() > 1 && text.front() == '=';
      // The entry 'abc with its apostrophe counts as 3 characters.
      const std::size_t length = Utf8Length(text) - (!text.empty() && text.front() == '\'' ? 1 : 0);
      const std::size_t limit = formula ? kMaxFormulaChars : kMaxCellTextChars;
      if (length > limit) {
        throw am::Error(std::string(member) + ": " + ops::CellName(*FSheet, origin) + ": the " +
                        (formula ? "formula" : "text") + " of " + std::to_string(length) +
                        " characters exceeds the limit of " + std::to_string(limit) +
                        " characters of a cell");
      }
    }
    if (FRect.Rows() == 1 && FRect.Cols() == 1) {
      ops::EnterValue(*FSheet, origin, value);
      return;
    }
    // One reading for every cell; a formula is parsed once, before any cell changes, and
    // its relative references are shifted for each cell.
    if (value.IsText()) {
      const ops::TypedInput input = ops::ReadTypedInput(value.GetText(), FBook->Settings());
      if (input.What == ops::TypedInput::Kind::Formula) {
        // Parsed as if typed in the top-left cell; a formula that can't be parsed raises here,
        // with the sheet still unchanged.
        const formula::Formula f = ops::ParseCellFormula(*FSheet, origin, input.Text);
        ForEachCell([&](CellAddress at) {
          // Cells formatted as text keep the typed characters, so one range may end up with
          // formulas in some cells and their text in others.
          if (ops::CellNumberFormat(*FSheet, at) == "@") {
            FSheet->SetText(at, value.GetText());
          } else {
            // Shifting by the distance from the top-left cell makes =A1 written to B1:B3 become
            // =A1, =A2 and =A3.
            FSheet->SetFormula(at, formula::Shift(f, origin, at));
          }
        });
        return;
      }
      ForEachCell([&](CellAddress at) {
        if (ops::CellNumberFormat(*FSheet, at) == "@") {
          // The shared reading was made without regard to a cell's format, so a text-formatted
          // cell has the text read again for itself.
          ops::EnterTyped(*FSheet, at, ops::ReadCellInput(*FSheet, at, value.GetText()));
        } else {
          ops::EnterTyped(*FSheet, at, input);
        }
      });
      return;
    }
    ForEachCell([&](CellAddress at) { ops::EnterValue(*FSheet, at, value); });
  }
  template <class F> void ForEachCell(F&& f) {
    for (std::int32_t r = FRect.Row1; r <= FRect.Row2; ++r) {
      for (std::int32_t c = FRect.Col1; c <= FRect.Col2; ++c) {
        f(CellAddress{r, c});
      }
    }
  }
  void SetFormat(const std::string& code, const char* member) {
    Check(member);
    try {
      // The parsed result is dropped: the call only makes a bad code raise before any style
      // changes. The error is raised again with the member and range in front.
      NumberFormat::Parse(code);
    } catch (const Error& e) {
      throw am::Error(std::string(member) + ": " + Name() + ": " + e.what());
    }
    model::StyleTable& styles = FBook->Styles();
    auto apply = [&](CellAddress at) {
      // The new style is derived from the cell's present one, so cells with different styles each
      // keep their own as the base.
      FSheet->SetStyle(at, styles.WithNumberFormat(FSheet->StyleAt(at), code));
    };
    // Up to 1048576 cells, each cell gets the format, blank ones included; a larger range formats
    // stored cells only.
    if (static_cast<long long>(FRect.Rows()) * FRect.Cols() <= 1024 * 1024) {
      ForEachCell(apply);
      return;
    }
    // Whole rows or columns: the stored cells take the format (column and row formats
    // are not modelled).
    const std::int32_t last = std::min(FRect.Row2, FSheet->RowCount());
    std::vector<std::int32_t> cols;
    // The columns are gathered before any style is set, because setting one may change the row's
    // cell list while it is being walked.
    for (std::int32_t r = FRect.Row1; r <= last; ++r) {
      cols.clear();
      for (const model::Cell& c : FSheet->Rows()[static_cast<std::size_t>(r - 1)].Cells) {
        if (c.Col >= FRect.Col1 && c.Col <= FRect.Col2) {
          cols.push_back(c.Col);
        }
      }
      for (std::int32_t c : cols) {
        apply({r, c});
      }
    }
  }
  void FitColumns() {
    // Columns past the sheet's last used one have no text to measure, so a fit of whole rows stops
    // there.
    for (std::int32_t c = FRect.Col1; c <= std::min(FRect.Col2, FSheet->LastCell().Col); ++c) {
      std::size_t widest = 0;
      const std::int32_t last = std::min(FRect.Row2, FSheet->RowCount());
      for (std::int32_t r = FRect.Row1; r <= last; ++r) {
        if (FSheet->FindCell({r, c}) != nullptr) {
          // Measured in characters of the text as shown, so a number counts with its format
          // applied.
          widest = std::max(widest, Utf8Length(ops::DisplayText(*FSheet, {r, c})));
        }
      }
      // A column that shows nothing keeps its width.
      if (widest > 0) {
        // The addition leaves a margin beside the text: 10 characters give a width of 10.71. The
        // cap is the widest SetColumnWidth accepts.
        SetColumnWidthMovingShapes(*FSheet, c, std::min(255.0, static_cast<double>(widest) + 0.71));
      }
    }
  }

  StatePtr FState;
  BookPtr FBook;
  // Not owned: the sheet belongs to the workbook that FBook keeps alive.
  model::Worksheet* FSheet;
  CellRect FRect;
  RangeView FView;
};

} // namespace

am::RangePtr MakeRange(const StatePtr& state, const BookPtr& book, model::Worksheet& sheet,
                       const CellRect& rect, RangeView view) {
  return std::make_shared<RangeImpl>(state, book, sheet, rect, view);
}

// The way from an object-model range back to its model. An empty pointer fails the cast and raises
// like a foreign object. Whether the workbook is still open is left to the caller.
RangeTarget TargetOf(const am::RangePtr& range, const char* member) {
  const auto* impl = dynamic_cast<const RangeImpl*>(range.get());
  if (impl == nullptr) {
    throw am::Error(std::string(member) + ": the range does not belong to this application");
  }
  return impl->Target();
}

} // namespace tabulon::spreadsheet::app
