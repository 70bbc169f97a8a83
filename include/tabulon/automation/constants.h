// The object model's named constants, with the numeric values the spreadsheet application
// gives them, so that callers can pass them exactly as a late-bound client would.
#pragma once

namespace tabulon::automation {

// Range.Find LookIn.
inline constexpr int xlFormulas = -4123;
// The numbers are unique only within one argument's group: -4163 is also xlPasteValues, and -4123
// serves xlFormulas, xlCellTypeFormulas and xlPasteFormulas. A bare number therefore has no
// meaning until the argument it belongs to is known.
inline constexpr int xlValues = -4163;
inline constexpr int xlComments = -4144;

// Range.Find / Range.Replace LookAt.
inline constexpr int xlWhole = 1;
inline constexpr int xlPart = 2;

// SearchOrder.
inline constexpr int xlByRows = 1;
// LookAt, SearchOrder and SearchDirection all use 1 and 2 and are neighbouring int arguments of
// Range.Find, so a swapped pair still compiles and only the position tells them apart.
inline constexpr int xlByColumns = 2;

// SearchDirection.
inline constexpr int xlNext = 1;
inline constexpr int xlPrevious = 2;

// Range.Delete / Range.Insert Shift.
inline constexpr int xlShiftUp = -4162;
inline constexpr int xlShiftToLeft = -4159;
// Range.Delete closes the gap with the up and left values above; Range.Insert makes room with this
// one and xlShiftToRight.
inline constexpr int xlShiftDown = -4121;
inline constexpr int xlShiftToRight = -4161;

// Range.PageBreak.
inline constexpr int xlPageBreakManual = -4135;
inline constexpr int xlPageBreakNone = -4142;

// Range.Insert CopyOrigin.
inline constexpr int xlFormatFromLeftOrAbove = 0;
// Its counterpart is 0, a real choice, so an omitted CopyOrigin has to be an empty optional and
// not 0.
inline constexpr int xlFormatFromRightOrBelow = 1;

// Range.SpecialCells Type.
inline constexpr int xlCellTypeLastCell = 11;
inline constexpr int xlCellTypeConstants = 2;
inline constexpr int xlCellTypeFormulas = -4123;
inline constexpr int xlCellTypeBlanks = 4;

// Range.PasteSpecial Paste.
inline constexpr int xlPasteAll = -4104;
inline constexpr int xlPasteFormulas = -4123;
inline constexpr int xlPasteValues = -4163;
inline constexpr int xlPasteFormats = -4122;

// Range.PasteSpecial Operation.
inline constexpr int xlPasteSpecialOperationNone = -4142;
// The arithmetic operations run from 2 to 5, while "none" is -4142, the number xlPageBreakNone
// also has; testing for 0 would not detect it.
inline constexpr int xlPasteSpecialOperationAdd = 2;
inline constexpr int xlPasteSpecialOperationSubtract = 3;
inline constexpr int xlPasteSpecialOperationMultiply = 4;
inline constexpr int xlPasteSpecialOperationDivide = 5;

// Range.AutoFill Type.
inline constexpr int xlFillDefault = 0;
inline constexpr int xlFillCopy = 1;
inline constexpr int xlFillSeries = 2;
inline constexpr int xlFillFormats = 3;
inline constexpr int xlFillValues = 4;

// Window and Application WindowState.
inline constexpr int xlMaximized = -4137;
inline constexpr int xlMinimized = -4140;
inline constexpr int xlNormal = -4143;

// Workbook.FileFormat / SaveAs FileFormat.
inline constexpr int xlWorkbookNormal = -4143;
inline constexpr int xlExcel2 = 16;
inline constexpr int xlExcel8 = 56;
inline constexpr int xlOpenXMLWorkbook = 51;
// Equal to xlOpenXMLWorkbook, so a file format of 51 cannot show which name was used, and a switch
// with both as case labels does not compile.
inline constexpr int xlWorkbookDefault = 51;
inline constexpr int xlOpenXMLWorkbookMacroEnabled = 52;
inline constexpr int xlOpenXMLTemplateMacroEnabled = 53;
inline constexpr int xlOpenXMLTemplate = 54;
inline constexpr int xlOpenXMLAddIn = 55;
inline constexpr int xlPDF = 57;
inline constexpr int xlOpenDocumentSpreadsheet = 60;

// SaveAs AccessMode and ConflictResolution.
inline constexpr int xlNoChange = 1;
inline constexpr int xlShared = 2;
inline constexpr int xlExclusive = 3;
// These repeat the 1 to 3 of AccessMode, the argument just before ConflictResolution in SaveAs.
inline constexpr int xlUserResolution = 1;
inline constexpr int xlLocalSessionChanges = 2;
inline constexpr int xlOtherSessionChanges = 3;

// Application.International indexes.
inline constexpr int xlCountryCode = 1;
inline constexpr int xlDecimalSeparator = 3;
inline constexpr int xlThousandsSeparator = 4;
inline constexpr int xlListSeparator = 5;
// The indexes have gaps (5 to 17, 24 to 32), so they are keys to look up, not positions to loop
// over.
inline constexpr int xlDateSeparator = 17;
inline constexpr int xlTimeSeparator = 18;
inline constexpr int xlYearCode = 19;
inline constexpr int xlMonthCode = 20;
inline constexpr int xlDayCode = 21;
inline constexpr int xlHourCode = 22;
inline constexpr int xlMinuteCode = 23;
inline constexpr int xlSecondCode = 24;
inline constexpr int xlDateOrder = 32;

// Office tri-state and shape constants.
inline constexpr int msoTrue = -1;
// True is -1 here, whereas a C++ true passed as an int becomes 1 and does not equal msoTrue.
inline constexpr int msoFalse = 0;
inline constexpr int msoScaleFromTopLeft = 0;
inline constexpr int msoScaleFromMiddle = 1;
inline constexpr int msoScaleFromBottomRight = 2;
inline constexpr int msoTextOrientationHorizontal = 1;
inline constexpr int msoPicture = 13;
inline constexpr int msoTextBox = 17;

} // namespace tabulon::automation
