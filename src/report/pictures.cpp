// The component's picture operations and pending values: forwards into the template
// layer's picture module.
#include "template/pictures.h"
#include "tabulon/report/tabulon.h"
#include "template/run_state.h"
#include "template/sheet_context.h"

namespace tabulon {

// Hands picture insertion and pending cell values to the template layer's picture module. The
// methods make no open-sheet check of their own; those that need the workbook get it through
// SheetContext.
void TTabulon::InsertPicture(const Picture* APicture) {
  tmpl::InsertPicture(SheetContext(), APicture);
}

automation::ShapePtr TTabulon::InsertPictureFromFile(const std::string& AFileName) {
  return tmpl::InsertPictureFromFile(SheetContext(), AFileName);
}

automation::ShapePtr TTabulon::InsertPictureFromField(Field& AField) {
  return tmpl::InsertPictureFromField(SheetContext(), AField);
}

bool TTabulon::IsGraphicFieldSupposed(Field* AField) {
  // Needs the field alone, so it can be asked with no workbook open.
  return tmpl::IsGraphicFieldSupposed(AField);
}

void TTabulon::FlushExtCellValuesToSheet(const automation::WorksheetPtr& ASheet, Field* AField,
                                         int ARowOffset, int AColOffset, int ATopShift,
                                         int ALeftShift) {
  // The pending values are held in FRun, so they outlast a single call until they are dealt with
  // there.
  tmpl::FlushExtCellValuesToSheet(SheetContext(), *FRun, ASheet, AField, ARowOffset, AColOffset,
                                  ATopShift, ALeftShift);
}

void TTabulon::ClearExtCellValues() {
  // Touches only the run state, so no context is refreshed.
  tmpl::ClearExtCellValues(*FRun);
}

} // namespace tabulon
