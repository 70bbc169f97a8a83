// The workbook globals of an .xls file as the package writers and the model fill use
// them: colors from the palette, and the formula context that names sheets, defined
// names and other workbooks from the SUPBOOK, EXTERNSHEET and NAME records.
#include "spreadsheet/io/xls_book.h"

#include <algorithm>
#include <cstdio>

#include "spreadsheet/io/xlsx_internal.h"
#include "spreadsheet/io/xml_writer.h"

namespace tabulon::spreadsheet::io::xls {

std::string Attr(std::string_view text) {
  std::string out;
  AppendEscapedAttribute(out, text);
  return out;
}

std::string Text(std::string_view text) {
  std::string out;
  AppendEscapedText(out, text);
  return out;
}

std::string Num(double value) {
  std::string out;
  AppendNumber(out, value);
  return out;
}

std::string RefText(int row1, int col1, int row2, int col2) {
  row1 = std::clamp(row1, 0, kMaxRows - 1);
  row2 = std::clamp(row2, row1, kMaxRows - 1);
  col1 = std::clamp(col1, 0, kMaxColumns - 1);
  col2 = std::clamp(col2, col1, kMaxColumns - 1);
  return FormatA1(CellRect{row1 + 1, col1 + 1, row2 + 1, col2 + 1});
}

std::string XlsBook::Color(int icv) const {
  if (icv >= 0 && icv < 8) {
    return "rgb=\"FF" + std::string([&] {
             char b[8];
             std::snprintf(b, sizeof b, "%06X", kDefaultPalette[static_cast<std::size_t>(icv)]);
             return std::string(b);
           }()) +
           "\"";
  }
  if (icv >= 8 && icv < 64) {
    char b[16];
    std::snprintf(b, sizeof b, "%06X", Palette[static_cast<std::size_t>(icv - 8)]);
    return std::string("rgb=\"FF") + b + "\"";
  }
  return "indexed=\"" + std::to_string(icv == 0x7FFF ? 64 : std::min(icv, 65)) + "\"";
}

// EXTERNSHEET entry ixti where it refers to a SUPBOOK record that is there.
const Xti* XlsBook::XtiAt(int ixti) const {
  if (ixti < 0 || static_cast<std::size_t>(ixti) >= Xtis.size()) {
    return nullptr;
  }
  const Xti& x = Xtis[static_cast<std::size_t>(ixti)];
  if (x.SupBook < 0 || static_cast<std::size_t>(x.SupBook) >= SupBooks.size()) {
    return nullptr;
  }
  return &x;
}

// "Sheet1!", "'My sheet'!", "Sheet1:Sheet3!" or "[1]Sheet1!" for an EXTERNSHEET entry;
// none for an entry that names no sheet this reader knows.
std::optional<std::string> XlsBook::SheetPrefix(int ixti) const {
  const Xti* xti = XtiAt(ixti);
  if (!xti) {
    return std::nullopt;
  }
  const Xti& x = *xti;
  const SupBook& book = SupBooks[static_cast<std::size_t>(x.SupBook)];
  if (book.Link > 0) {
    // A sheet of another workbook: "[1]Sheet1!", quoted as a whole where the name needs it.
    if (x.First != x.Last || x.First < 0 ||
        static_cast<std::size_t>(x.First) >= book.Sheets.size()) {
      return std::nullopt;
    }
    const std::string& name = book.Sheets[static_cast<std::size_t>(x.First)];
    const std::string link = "[" + std::to_string(book.Link) + "]";
    return (biff::QuoteSheetName(name) == name ? link + name : biff::QuoteSheetName(link + name)) +
           "!";
  }
  if (book.What != SupBook::Kind::Self) {
    return std::nullopt;
  }
  auto sheetName = [&](int i) -> std::optional<std::string> {
    if (i < 0 || static_cast<std::size_t>(i) >= Sheets.size()) {
      return std::nullopt;
    }
    return Sheets[static_cast<std::size_t>(i)].Name;
  };
  auto first = sheetName(x.First);
  auto last = sheetName(x.Last);
  if (!first || !last) {
    return x.First == -1 ? std::optional<std::string>(biff::kDeletedSheet) : std::nullopt;
  }
  if (x.First == x.Last) {
    return biff::QuoteSheetName(*first) + "!";
  }
  std::string both = *first + ":" + *last;
  std::string quoted = biff::QuoteSheetName(*first);
  if (quoted != *first || biff::QuoteSheetName(*last) != *last) {
    return biff::QuoteSheetName(both) + "!";
  }
  return both + "!";
}

std::optional<std::string> XlsBook::ExternName(int ixti, int index) const {
  const Xti* xti = XtiAt(ixti);
  if (!xti) {
    return std::nullopt;
  }
  const Xti& x = *xti;
  const SupBook& book = SupBooks[static_cast<std::size_t>(x.SupBook)];
  if (book.What == SupBook::Kind::Self) {
    if (index < 1 || static_cast<std::size_t>(index) > Names.size()) {
      return std::nullopt;
    }
    return Names[static_cast<std::size_t>(index - 1)].Name;
  }
  if ((book.What != SupBook::Kind::AddIn && book.Link == 0) || index < 1 ||
      static_cast<std::size_t>(index) > book.ExternNames.size()) {
    return std::nullopt;
  }
  const std::string& name = book.ExternNames[static_cast<std::size_t>(index - 1)];
  // A name of another workbook, its scope the workbook: "[1]!Name".
  return book.Link > 0 ? "[" + std::to_string(book.Link) + "]!" + name : name;
}

biff::FormulaContext XlsBook::Context(CellAddress cell) const {
  biff::FormulaContext cx;
  cx.Biff = 8;
  cx.Cell = cell;
  cx.SheetPrefix = [this](int ixti) { return SheetPrefix(ixti); };
  cx.Name = [this](int index) -> std::optional<std::string> {
    if (index < 1 || static_cast<std::size_t>(index) > Names.size()) {
      return std::nullopt;
    }
    const std::string& name = Names[static_cast<std::size_t>(index - 1)].Name;
    if (name.rfind("_xlnm.", 0) == 0) {
      return std::nullopt;
    }
    return name;
  };
  cx.ExternName = [this](int ixti, int index) { return ExternName(ixti, index); };
  return cx;
}

std::optional<std::string> XlsBook::Decompile(std::string_view rgce, std::string_view extra,
                                              CellAddress cell) const {
  return biff::DecompileFormula(rgce, extra, Context(cell));
}

} // namespace tabulon::spreadsheet::io::xls
