// Find and Replace over a rectangle of a sheet, in the spreadsheet's order and with its
// matching rules. Only stored cells are visited, so a search over the whole sheet costs
// what the used cells cost.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "spreadsheet/model/workbook.h"

namespace tabulon::spreadsheet::ops {

struct FindOptions {
  /// Formula text and entered constants (xlFormulas); false: displayed text (xlValues).
  bool LookInFormulas = true;
  /// The whole text must match (xlWhole); false: a part may (xlPart).
  bool WholeCell = false;
  /// Row by row (xlByRows); false: column by column.
  bool ByRows = true;
  /// Forwards (xlNext); false: backwards.
  bool Forward = true;
  bool MatchCase = false;
};

/// The first matching cell of the rectangle after `after` (its top-left cell when none)
/// in the chosen order, wrapping round, so that `after` itself is looked at last; none
/// when no cell matches or `what` is empty.
std::optional<CellAddress> FindInRect(model::Worksheet& sheet, const CellRect& range,
                                      std::string_view what, std::optional<CellAddress> after,
                                      const FindOptions& options);

/// Replaces every occurrence of `what` in the formula text or entered text of every cell
/// of the rectangle (the whole text only when `wholeCell`), and enters each changed
/// cell again as typed input. All or nothing: a result that cannot be entered (a formula
/// that does not parse, a text over 32767 characters) raises automation::Error naming
/// the cell and changes no cell. Returns the number of cells changed.
std::size_t ReplaceInRect(model::Worksheet& sheet, const CellRect& range, std::string_view what,
                          std::string_view replacement, bool wholeCell, bool matchCase);

} // namespace tabulon::spreadsheet::ops
