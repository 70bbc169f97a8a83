// Pictures: placing a picture file, a host picture object or a picture held in a blob
// field at the selected cell; the picture test of a blob; the pending cell values written
// after a column paste. Includes nothing from report/ or spreadsheet/.
#pragma once

#include <string>

#include "tabulon/automation/object_model.h"
#include "tabulon/data/field.h"
#include "tabulon/data/picture.h"

namespace tabulon::tmpl {

struct TSheetContext;
struct TRunState;

/// True when the field is taken to hold a picture: a graphic field that is not null, or a
/// binary blob of at least 20 bytes that begins with a known picture signature.
bool IsGraphicFieldSupposed(Field* AField);

/// Places the picture file at the selected cell at its own size and grows the cell's row
/// to it; the shape, or none when the file does not exist. Raises "InsertPictureFromFile:
/// You must open Template first ..." without an open workbook; errors of the spreadsheet
/// (a file that holds no whole picture, a row height it refuses) pass to the caller.
automation::ShapePtr InsertPictureFromFile(TSheetContext& cx, const std::string& AFileName);
/// Places a picture object of the host at the selected cell through a temporary file that
/// is deleted in the background; none does nothing. Raises as InsertPictureFromFile, with
/// "InsertPicture" for the name.
void InsertPicture(TSheetContext& cx, const Picture* APicture);
/// Places the picture held in a blob field at the selected cell; none for a field that is
/// no blob, a null one, or a picture the spreadsheet refuses (that error is swallowed, so
/// that rendering goes on with the next cell).
automation::ShapePtr InsertPictureFromField(TSheetContext& cx, Field& AField);

/// Writes the pending values of the field (of every field when none) into the sheet, each
/// at its exported row and column plus the offsets; picture blobs are placed as pictures,
/// moved by the shifts. Moves the fields' datasets to the values' records.
void FlushExtCellValuesToSheet(TSheetContext& cx, TRunState& run,
                               const automation::WorksheetPtr& ASheet, Field* AField,
                               int ARowOffset, int AColOffset, int ATopShift, int ALeftShift);
/// Writes the field's pending values into row ARow of the sheet, the value of exported row
/// k in column AFirstCol + k - 1: a column of the export laid across a row.
void FlushExtCellValuesAcross(TSheetContext& cx, TRunState& run,
                              const automation::WorksheetPtr& ASheet, Field& AField, int ARow,
                              int AFirstCol);
/// Frees every pending value, giving its bookmark back to its dataset; the list stays.
void ClearExtCellValues(TRunState& run);

} // namespace tabulon::tmpl
