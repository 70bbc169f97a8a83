// Pictures: placing a picture file, a host picture object or a picture held in a blob
// field at the selected cell; the picture test of a blob; the pending cell values written
// after a column paste.
#include "template/pictures.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "tabulon/automation/constants.h"
#include "tabulon/data/cell_value.h"
#include "tabulon/data/dataset.h"
#include "tabulon/util/error.h"
#include "template/rendering.h"
#include "template/run_state.h"
#include "template/sheet_context.h"
#include "template/tags.h"

namespace tabulon::tmpl {

namespace {

// The first bytes by which a blob is taken for a picture.
struct TPictureSignature {
  std::array<std::uint8_t, 8> Bytes;
  std::size_t Length;
};

constexpr TPictureSignature PictureSignatures[] = {
    {{0xFF, 0xD8}, 2},                                     // JPEG
    {{0x42, 0x4D}, 2},                                     // Windows bitmap
    {{0x47, 0x49, 0x46}, 3},                               // GIF
    {{0x49, 0x49, 0x2A}, 3},                               // TIFF, little-endian
    {{0x4D, 0x4D, 0x00, 0x2A}, 4},                         // TIFF, big-endian
    {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, 8}, // PNG
};

// Fewer bytes than this are never a picture.
constexpr std::int64_t PictureHeadLength = 20;

void RequireOpenWorkbook(const TSheetContext& cx, const char* operation) {
  if (cx.Excel == nullptr || cx.WorkBookTmpl == nullptr)
    throw Error(std::string(operation) +
                ": You must open Template first (by calling Parse or by calling "
                "OpenTemplate+xParse or OpenBlankSheet)");
}

// Deletes a temporary picture file in the background when it goes, whatever happened.
class TTemporaryPictureFile {
public:
  TTemporaryPictureFile(const TSheetContext& cx, std::string path)
      : FContext(cx), FPath(std::move(path)) {}
  ~TTemporaryPictureFile() {
    if (FContext.DeleteFileThreaded)
      FContext.DeleteFileThreaded(FPath);
  }
  TTemporaryPictureFile(const TTemporaryPictureFile&) = delete;
  TTemporaryPictureFile& operator=(const TTemporaryPictureFile&) = delete;
  const std::string& Path() const { return FPath; }

private:
  const TSheetContext& FContext;
  std::string FPath;
};

bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec);
}

double WholePoints(double points) {
  return static_cast<double>(std::lround(points));
}

// Writes a pending value that is not a picture. A blob without a picture (a memo, say)
// carries no value of its own: its cell gets what a field tag of it renders as, read at
// the record the flush has moved to.
void WritePendingValue(const TSheetContext& cx, const automation::RangePtr& cell,
                       const TKvCellValue& item) {
  Field& field = *item.Field;
  const TFieldType kind = field.DataType();
  const bool literal = IsLiteralTextFieldType(kind);
  if (!field.IsBlob()) {
    SetCellValue(cell, kind == ftWideString ? Variant(item.WideValue) : item.Value, literal);
    return;
  }
  if (field.IsNull() && field.AsString().empty()) {
    if (cx.ShowNullAs == nsEmptyString)
      cell->SetValue(Variant(std::string()));
    return;
  }
  const bool memo = kind == ftMemo || kind == ftWideMemo || kind == ftFmtMemo || kind == ftOraClob;
  if (memo)
    SetCellValue(cell, Variant(CleanText(field.AsWideString())), true);
  else
    cell->SetValue(Variant("(n/a)"));
}

} // namespace

bool IsGraphicFieldSupposed(Field* AField) {
  if (AField == nullptr)
    return false;
  const bool empty = AField->IsNull() && AField->AsString().empty();
  switch (AField->DataType()) {
  case ftGraphic: return !empty;
  case ftBlob:
  case ftTypedBinary:
  case ftOraBlob: {
    if (empty || AField->BlobSize() < PictureHeadLength)
      return false;
    std::ostringstream blob;
    AField->SaveToStream(blob);
    const std::string bytes = blob.str();
    if (bytes.size() < static_cast<std::size_t>(PictureHeadLength))
      return false;
    for (const TPictureSignature& s : PictureSignatures) {
      if (std::memcmp(bytes.data(), s.Bytes.data(), s.Length) == 0)
        return true;
    }
    return false;
  }
  default: return false;
  }
}

automation::ShapePtr InsertPictureFromFile(TSheetContext& cx, const std::string& AFileName) {
  RequireOpenWorkbook(cx, "InsertPictureFromFile");
  if (!FileExists(AFileName))
    return nullptr;
  const automation::ObjectPtr selection = cx.Excel->Selection();
  const auto cells = std::dynamic_pointer_cast<automation::Range>(selection);
  if (cells == nullptr)
    throw Error("InsertPictureFromFile: the selection is not a range of cells");
  const double left = WholePoints(cells->Left());
  const double top = WholePoints(cells->Top());
  const automation::ShapePtr shape = cx.SheetTmpl->Shapes()->AddPicture(
      AFileName, automation::msoFalse, automation::msoTrue, left, top, 100, 100);
  shape->Select();
  shape->ScaleHeight(1, automation::msoTrue, automation::msoScaleFromTopLeft);
  shape->ScaleWidth(1, automation::msoTrue, automation::msoScaleFromTopLeft);
  const double height = WholePoints(shape->Height());
  cells->Select();
  const automation::RangePtr first = cells->Cells()->Item(1, 1);
  if (first->RowHeight() < height)
    first->SetRowHeight(height);
  return shape;
}

void InsertPicture(TSheetContext& cx, const Picture* APicture) {
  RequireOpenWorkbook(cx, "InsertPicture");
  if (APicture == nullptr)
    return;
  const TTemporaryPictureFile file(
      cx, std::filesystem::path(cx.GetTmpFileName()).replace_extension(".tmp").string());
  APicture->SaveToFile(file.Path());
  InsertPictureFromFile(cx, file.Path());
}

automation::ShapePtr InsertPictureFromField(TSheetContext& cx, Field& AField) {
  if (!AField.IsBlob() || (AField.IsNull() && AField.AsString().empty()))
    return nullptr;
  const TTemporaryPictureFile file(cx, cx.GetTmpFileName());
  AField.SaveToFile(file.Path());
  try {
    return InsertPictureFromFile(cx, file.Path());
  } catch (...) {
    // A picture the spreadsheet refuses leaves its cell as it is; rendering and the
    // pending values go on with the next cell.
    return nullptr;
  }
}

namespace {

// Writes one pending value into its cell; a picture blob is placed there as a picture,
// moved by the shifts.
void FlushExtCellValue(TSheetContext& cx, const automation::RangePtr& cell, TKvCellValue& item,
                       int ATopShift, int ALeftShift) {
  cell->Select();
  Field& field = *item.Field;
  if (field.IsBlob()) {
    field.DataSet()->GotoBookmark(item.Bookmark);
    if (IsGraphicFieldSupposed(&field)) {
      if (const automation::ShapePtr shape = InsertPictureFromField(cx, field)) {
        if (ATopShift != 0)
          shape->SetTop(shape->Top() + ATopShift);
        if (ALeftShift != 0)
          shape->SetLeft(shape->Left() + ALeftShift);
      }
      return;
    }
  }
  WritePendingValue(cx, cell, item);
}

} // namespace

void FlushExtCellValuesToSheet(TSheetContext& cx, TRunState& run,
                               const automation::WorksheetPtr& ASheet, Field* AField,
                               int ARowOffset, int AColOffset, int ATopShift, int ALeftShift) {
  if (!run.FExtCellValues)
    return;
  for (const std::unique_ptr<TKvCellValue>& item : *run.FExtCellValues) {
    if (AField != nullptr && item->Field != AField)
      continue;
    FlushExtCellValue(cx, ASheet->Cells()->Item(item->Row + ARowOffset, item->Col + AColOffset),
                      *item, ATopShift, ALeftShift);
  }
}

void FlushExtCellValuesAcross(TSheetContext& cx, TRunState& run,
                              const automation::WorksheetPtr& ASheet, Field& AField, int ARow,
                              int AFirstCol) {
  if (!run.FExtCellValues)
    return;
  for (const std::unique_ptr<TKvCellValue>& item : *run.FExtCellValues) {
    if (item->Field == &AField)
      FlushExtCellValue(cx, ASheet->Cells()->Item(ARow, AFirstCol + item->Row - 1), *item, 0, 0);
  }
}

void ClearExtCellValues(TRunState& run) {
  if (!run.FExtCellValues)
    return;
  for (const std::unique_ptr<TKvCellValue>& item : *run.FExtCellValues) {
    if (item->Bookmark == Bookmark() || item->Field == nullptr || item->Field->DataSet() == nullptr)
      continue;
    try {
      item->Field->DataSet()->FreeBookmark(item->Bookmark);
    } catch (...) {
      // Freeing goes on with the rest: the list must end empty whatever one dataset says.
    }
  }
  run.FExtCellValues->clear();
}

} // namespace tabulon::tmpl
