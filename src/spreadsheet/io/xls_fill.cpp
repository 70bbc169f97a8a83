// Putting an .xls workbook's cells and shapes into the model, once the package reader has
// built the workbook from the package parts: values, texts with their rich runs,
// formulas (shared and array formulas too) and pictures and text boxes at their anchors.
#include "spreadsheet/io/xls_fill.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "spreadsheet/formula/formula.h"
#include "spreadsheet/io/biff_reader.h"
#include "spreadsheet/io/xlsx_file_data.h"
#include "spreadsheet/io/xlsx_internal.h"
#include "tabulon/data/picture.h"

namespace tabulon::spreadsheet::io::xls {

namespace {

// The formula cells of one sheet, with the formulas parsed so far by their shape.
struct FormulaFill {
  XlsBook& Xls;
  model::Worksheet& Sheet;
  SheetData& Data;
  SheetPackage* File;
  bool CalculatedNothing; ///< empty-text results are none: the formulas are calculated again
  std::unordered_map<std::string, std::pair<formula::Formula, CellAddress>> Shapes;

  void Fill(const CellRecord& c, CellAddress at, std::uint32_t style);
};

// A formula cell: its tokens, or those of the shared or array formula it refers to,
// parsed once per shape (filled down or across, they differ by their positions only);
// a formula the engine cannot read keeps its cached value.
void FormulaFill::Fill(const CellRecord& c, CellAddress at, std::uint32_t style) {
  FormulaRecord& f = Data.Formulas[c.Index];
  if (f.EmptyText && CalculatedNothing) {
    f.Cached = Variant();
  }
  std::optional<std::string> text;
  const std::string_view* rgce = &f.Rgce;
  const std::string_view* extra = &f.Extra;
  bool array = false;
  if (auto exp = biff::ExpReference(f.Rgce, 8)) {
    auto it = Data.Shared.find(*exp);
    rgce = extra = nullptr;
    if (it != Data.Shared.end()) {
      const ShrFmla& s = it->second;
      rgce = &s.Rgce;
      extra = &s.Extra;
      array = s.Array;
      if (s.Array) {
        if (exp->first == c.Row && exp->second == c.Col) {
          text = Xls.Decompile(s.Rgce, s.Extra, at);
          if (text && File) {
            File->Extras[{at.Row, at.Col}].ArrayRef = RefText(s.Row1, s.Col1, s.Row2, s.Col2);
          }
        } else {
          StoreValue(Sheet, at, f.Cached); // a cell of an array: its value only
          Sheet.SetStyle(at, style);
          return;
        }
      }
    }
  }
  // Formulas filled down or across have the same tokens but for their positions:
  // one is parsed, the others are shifted copies sharing its representation.
  std::optional<formula::Formula> parsed;
  std::string key;
  if (rgce && !array) {
    biff::FormulaContext cx = Xls.Context(at);
    cx.ShiftKey = true;
    if (std::optional<std::string> k = biff::DecompileFormula(*rgce, *extra, cx)) {
      key = std::move(*k);
      auto hit = Shapes.find(key);
      if (hit != Shapes.end()) {
        parsed = formula::Shift(hit->second.first, hit->second.second, at);
      } else {
        text = Xls.Decompile(*rgce, *extra, at);
      }
    }
  }
  if (text && !parsed) {
    try {
      parsed = formula::Parse(*text, at);
    } catch (const formula::FormulaError&) {
      // a formula the engine cannot read back: the cell keeps its cached value
    }
    if (parsed && !key.empty()) {
      Shapes.emplace(std::move(key), std::make_pair(*parsed, at));
    }
  }
  if (parsed) {
    Sheet.SetFormulaWithValue(at, *parsed, f.Cached);
  } else {
    StoreValue(Sheet, at, f.Cached);
    ++Xls.UnreadFormulas;
  }
  Sheet.SetStyle(at, style);
}

// The runs of a shared string as the package writes a rich text: one <r> per run, the
// run's font as its properties; characters before the first run take the cell's font.
std::int32_t RichText(XlsBook& xls, WorkbookPackage& package, std::uint32_t sst) {
  auto known = xls.RichOfSst.find(sst);
  if (known != xls.RichOfSst.end()) {
    return known->second;
  }
  const std::string& text = xls.Sst[sst];
  const auto& runs = xls.SstRuns[sst];
  // Byte offsets of the UTF-16 positions the runs give.
  std::vector<std::size_t> offsets;
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    offsets.resize(units + 1, i);
    unsigned char b = static_cast<unsigned char>(text[i]);
    std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    units += length == 4 ? 2 : 1;
    i += length;
  }
  offsets.resize(units + 1, text.size());
  auto at = [&](std::size_t unit) { return offsets[std::min(unit, units)]; };
  auto run = [&](std::size_t from, std::size_t to, int font) {
    if (to <= from) {
      return std::string();
    }
    std::string xml = "<r>";
    int id = font >= 4 ? font - 1 : font;
    if (font >= 0 && id >= 0 && static_cast<std::size_t>(id) < xls.Fonts.size()) {
      const Font& f = xls.Fonts[static_cast<std::size_t>(id)];
      xml += "<rPr><rFont val=\"" + Attr(f.Name) + "\"/>";
      if (f.Bold)
        xml += "<b/>";
      if (f.Italic)
        xml += "<i/>";
      if (f.Strike)
        xml += "<strike/>";
      if (f.Color != 0x7FFF && f.Color != 64)
        xml += "<color " + xls.Color(f.Color) + "/>";
      xml += "<sz val=\"" + Num(f.Height) + "\"/>";
      if (f.Underline == 1 || f.Underline == 0x21)
        xml += "<u/>";
      if (f.Underline == 2 || f.Underline == 0x22)
        xml += "<u val=\"double\"/>";
      if (f.Script == 1)
        xml += "<vertAlign val=\"superscript\"/>";
      if (f.Script == 2)
        xml += "<vertAlign val=\"subscript\"/>";
      xml += "</rPr>";
    }
    return xml + "<t xml:space=\"preserve\">" +
           Text(std::string_view(text).substr(from, to - from)) + "</t></r>";
  };
  std::string xml = run(0, at(runs.front().first), -1);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::size_t from = at(runs[i].first);
    std::size_t to = i + 1 < runs.size() ? at(runs[i + 1].first) : text.size();
    xml += run(from, std::max(from, to), runs[i].second);
  }
  auto index = static_cast<std::int32_t>(package.RichTexts.size());
  package.RichTexts.push_back(std::move(xml));
  xls.RichOfSst.emplace(sst, index);
  return index;
}

} // namespace

void FillModel(XlsBook& xls, model::Workbook& book, model::Worksheet& sheet, SheetData& data) {
  const std::uint32_t styleCount = book.Styles().Size();
  auto styleOf = [&](std::uint16_t xf) -> std::uint32_t {
    std::uint32_t s = xf < xls.CellXfOf.size() ? xls.CellXfOf[xf] : 0;
    return s < styleCount ? s : 0;
  };
  SheetPackage* file = SheetFile(sheet);
  auto* package = dynamic_cast<WorkbookPackage*>(book.FileData().get());
  // Writers that calculate nothing (xlwt) give every result as an empty text and leave
  // out the RECALCID record with which the spreadsheet application says which version
  // calculated the file: their formulas are calculated again.
  FormulaFill formulas{xls,
                       sheet,
                       data,
                       file,
                       !xls.HasRecalcId && xls.FormulaCount > 0 &&
                           xls.EmptyTextCount == xls.FormulaCount,
                       {}};
  // Storage sized once: each row's cells, the rows and the formula pool.
  sheet.ReserveRowsFor(data.Cells, [](const CellRecord& c) { return std::size_t{c.Row}; });
  sheet.FormulaPool().reserve(data.Formulas.size());
  // The text of each shared string is interned once, when a cell first uses it.
  std::vector<std::uint32_t> pooled(xls.Sst.size() + data.Texts.size(), UINT32_MAX);
  for (const CellRecord& c : data.Cells) {
    if (c.Col >= kMaxColumns) {
      continue;
    }
    CellAddress at{c.Row + 1, c.Col + 1};
    model::Cell cell;
    cell.Col = static_cast<std::uint16_t>(at.Col);
    cell.Style = styleOf(c.Xf);
    switch (c.What) {
    case CellRecord::Kind::Blank:
      if (cell.Style == model::kDefaultStyle) {
        continue; // a blank of the default format holds nothing
      }
      break;
    case CellRecord::Kind::Number:
      cell.Kind = model::CellKind::Number;
      cell.Number = c.Number;
      break;
    case CellRecord::Kind::Boolean:
      cell.Kind = model::CellKind::Boolean;
      cell.Boolean = c.Number != 0;
      break;
    case CellRecord::Kind::Error:
      cell.Kind = model::CellKind::Error;
      cell.Error =
          static_cast<std::int32_t>(BiffErrorValue(static_cast<std::uint8_t>(c.Number)).GetError());
      break;
    case CellRecord::Kind::Text: {
      if (c.Index >= pooled.size()) {
        continue;
      }
      if (pooled[c.Index] == UINT32_MAX) {
        const std::string& text =
            c.Index < xls.Sst.size() ? xls.Sst[c.Index] : data.Texts[c.Index - xls.Sst.size()];
        pooled[c.Index] = book.Strings().Intern(text);
      }
      cell.Kind = model::CellKind::Text;
      cell.Index = pooled[c.Index];
      if (file && package && c.Index < xls.Sst.size() && xls.SstRuns.count(c.Index)) {
        CellExtra& extra = file->Extras[{at.Row, at.Col}];
        extra.RichIndex = RichText(xls, *package, c.Index);
        extra.RichPoolIndex = cell.Index;
      }
      break;
    }
    case CellRecord::Kind::Formula: formulas.Fill(c, at, cell.Style); continue;
    }
    sheet.PutCell(at.Row, cell);
  }
  for (const RowInfo& r : data.Rows) {
    if (r.Row + 1 > kMaxRows) {
      continue;
    }
    if (r.Height >= 0) {
      sheet.SetRowHeight(r.Row + 1, r.Height);
    }
    if (r.Hidden) {
      sheet.RowRef(r.Row + 1).Flags |= model::Row::kHidden;
    }
  }
}

void AddShapes(XlsBook& xls, model::Worksheet& sheet, const SheetData& data) {
  auto left = [&](int col, int dx) {
    int c = std::clamp(col, 0, kMaxColumns - 1) + 1;
    return sheet.ColumnLeft(c) +
           std::clamp(dx, 0, 1024) / 1024.0 * model::Worksheet::WidthToPoints(sheet.ColumnWidth(c));
  };
  auto top = [&](int row, int dy) {
    int r = std::clamp(row, 0, kMaxRows - 1) + 1;
    return sheet.RowTop(r) + std::clamp(dy, 0, 256) / 256.0 * sheet.RowHeight(r);
  };
  for (const biff::DrawingShape& s : data.Shapes) {
    if (!s.HasAnchor) {
      if (s.ObjType >= 0) {
        xls.Warn("grouped shapes");
      }
      continue;
    }
    auto shape = std::make_shared<model::Shape>();
    shape->Id = sheet.NextShapeId();
    shape->Left = left(s.Anchor.Col1, s.Anchor.Dx1);
    shape->Top = top(s.Anchor.Row1, s.Anchor.Dy1);
    shape->Width = std::max(0.0, left(s.Anchor.Col2, s.Anchor.Dx2) - shape->Left);
    shape->Height = std::max(0.0, top(s.Anchor.Row2, s.Anchor.Dy2) - shape->Top);
    if (s.ObjType == 8 || (s.BlipIndex > 0 && !s.HasText)) {
      if (s.BlipIndex < 1 || static_cast<std::size_t>(s.BlipIndex) > xls.Blips.size() ||
          xls.Blips[static_cast<std::size_t>(s.BlipIndex - 1)].Format == PictureFormat::Unknown) {
        xls.Warn("pictures in metafile formats");
        continue;
      }
      const biff::Blip& blip = xls.Blips[static_cast<std::size_t>(s.BlipIndex - 1)];
      shape->What = model::Shape::Kind::Picture;
      shape->Image.assign(blip.Bytes.begin(), blip.Bytes.end());
      ImageInfo info = ReadImageInfo(shape->Image.data(), shape->Image.size());
      shape->Format = blip.Format;
      shape->OriginalWidth =
          info.Width > 0 && info.DpiX > 0 ? info.Width * 72.0 / info.DpiX : shape->Width;
      shape->OriginalHeight =
          info.Height > 0 && info.DpiY > 0 ? info.Height * 72.0 / info.DpiY : shape->Height;
      shape->Name = s.Name.empty() ? "Picture " + std::to_string(s.ObjId) : s.Name;
    } else if (s.ObjType == 6 || s.HasText) {
      shape->What = model::Shape::Kind::TextBox;
      shape->Text = s.Text;
      shape->Name = s.Name.empty() ? "Text Box " + std::to_string(s.ObjId) : s.Name;
    } else {
      switch (s.ObjType) {
      case 5: xls.Warn("charts"); break;
      case 0x19: xls.Warn("comments' drawing"); break;
      case 7:
      case 0x0B:
      case 0x0C:
      case 0x0D:
      case 0x0E:
      case 0x0F:
      case 0x10:
      case 0x11:
      case 0x12:
      case 0x13:
      case 0x14: xls.Warn("form controls"); break;
      default: xls.Warn("drawn shapes"); break;
      }
      continue;
    }
    sheet.Shapes().push_back(std::move(shape));
  }
}

} // namespace tabulon::spreadsheet::io::xls
