// Copying cells between ranges (also of other sheets and workbooks), pasting parts of
// them, filling a range from its first cells, and clearing.
#pragma once

#include <optional>
#include <vector>

#include "spreadsheet/model/workbook.h"

namespace tabulon::spreadsheet::ops {

/// What a paste takes of the copied cells.
enum class PasteWhat { All, Formulas, Values, Formats };

/// The area a copy of `from` lands in when pasted on `dest`: the size of `from` at a
/// single cell, `dest` itself when it holds `from` a whole number of times in both
/// directions; none otherwise (the spreadsheet refuses such a paste).
std::optional<CellRect> PasteArea(const CellRect& from, const CellRect& dest);

/// Copies the cells of `from` over `to` (a PasteArea result), repeating them. All takes
/// values, formulas with relative references shifted, and styles; Formulas the contents;
/// Values the values (formulas computed); Formats the styles. `skipBlanks` leaves the
/// targets of empty cells as they are. Overlapping ranges copy as if from a snapshot.
/// `transpose` turns the copied rows into columns (`to` then takes the turned shape, a
/// PasteArea of Transposed(from)); formulas shift by each cell's own move.
void CopyCells(model::Worksheet& source, const CellRect& from, model::Worksheet& target,
               const CellRect& to, PasteWhat what, bool skipBlanks = false, bool transpose = false);

/// The rectangle of the same top-left cell with its rows and columns exchanged.
CellRect Transposed(const CellRect& rect);

/// Writes `values` (one per cell of `rect`, row by row) as stored constants: numbers,
/// texts as they are (no typed input), Booleans, errors, date-times as their serial
/// numbers; an empty value leaves its cell alone. Styles stay.
void PutConstants(model::Worksheet& sheet, const CellRect& rect,
                  const std::vector<Variant>& values);

/// How AutoFill fills (the object model's xlFill values).
enum class FillKind { Default, Copy, Series, Formats, Values };

/// Fills `dest`, which must contain `source` and extend it in one direction, from it.
/// Copy repeats contents and formats (formulas shifted per cell); Series continues
/// numbers by their step; Default does Series for runs of two or more numbers and Copy
/// otherwise; Formats and Values take only that part.
void AutoFill(model::Worksheet& sheet, const CellRect& source, const CellRect& dest, FillKind kind);

/// Removes contents and formats of the rectangle (and merged ranges inside it).
void ClearRect(model::Worksheet& sheet, const CellRect& rect);
/// Removes the contents and keeps the formats; refuses to change part of a merged range.
void ClearContentsRect(model::Worksheet& sheet, const CellRect& rect);

} // namespace tabulon::spreadsheet::ops
