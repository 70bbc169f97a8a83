// Formula token streams (ptg) of BIFF5 and BIFF8 records decompiled into the formula
// text of the model ("SUM(A1:B2)*Sheet2!$C$3"). What a token stream refers to outside
// itself (sheets through EXTERNSHEET, defined names, add-in names) the caller resolves.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "spreadsheet/formula/cell_address.h"

namespace tabulon {
class TCodePageDecoder;
}

namespace tabulon::spreadsheet::io::biff {

/// The sheet prefix of a reference into a deleted sheet; the reference reads as #REF!.
inline constexpr std::string_view kDeletedSheet = "#REF!";

struct FormulaContext {
  /// 5 for the BIFF5 layout TExcelFile writes, 8 for .xls workbooks.
  int Biff = 8;
  /// The cell the formula is in (shared formulas' relative tokens count from it).
  CellAddress Cell{1, 1};
  /// The sheet prefix of an EXTERNSHEET index ("Sheet2!", "'My sheet'!", "Sheet1:Sheet3!"),
  /// kDeletedSheet for a sheet deleted since, none when it cannot be resolved.
  std::function<std::optional<std::string>(int ixti)> SheetPrefix;
  /// A defined name by its 1-based index.
  std::function<std::optional<std::string>(int index)> Name;
  /// An external or add-in name by EXTERNSHEET index and 1-based name index.
  std::function<std::optional<std::string>(int ixti, int index)> ExternName;
  /// Decoder of BIFF5 8-bit strings; null reads them as Latin-1.
  TCodePageDecoder* Narrow = nullptr;
  /// Instead of A1 text, a key that is the same for two cells exactly when one's formula
  /// is the other's shifted: relative parts of references as offsets from Cell.
  bool ShiftKey = false;
};

/// The formula text (without "=") of a token stream `rgce`, with `extra` the data that
/// follows it in the record (array constants). None when the stream holds a token that
/// this decompiler does not know or that does not fit.
std::optional<std::string> DecompileFormula(std::string_view rgce, std::string_view extra,
                                            const FormulaContext& context);

/// The (row, column) of a ptgExp or ptgTbl stream's cell, 0-based: the stream refers to
/// a shared or array formula anchored there. None for any other stream.
std::optional<std::pair<int, int>> ExpReference(std::string_view rgce, int biff);

using spreadsheet::QuoteSheetName;

} // namespace tabulon::spreadsheet::io::biff
