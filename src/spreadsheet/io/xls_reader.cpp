// The BIFF8 workbook stream. The globals (code page, date mode, fonts, formats, XF
// records, palette, styles, sheets, shared strings, external references, names, the
// drawing group) come first, then one substream per sheet at the offset its BOUNDSHEET
// gives. What the package reader keeps in its DOMs is written as package parts; the
// cells go into the model directly, which keeps a 65,536-row sheet from being printed
// and parsed as XML.
#include "spreadsheet/io/xls_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "spreadsheet/io/biff_reader.h"
#include "spreadsheet/io/biff_record.h"
#include "spreadsheet/io/compound_file.h"
#include "spreadsheet/io/io_error.h"
#include "spreadsheet/io/package.h"
#include "spreadsheet/io/workbook_io.h"
#include "spreadsheet/io/xls_drawing.h"
#include "spreadsheet/io/xls_formula.h"
#include "spreadsheet/io/xlsx_file_data.h"
#include "spreadsheet/io/xlsx_internal.h"
#include "spreadsheet/io/xml_writer.h"
#include "spreadsheet/numfmt/number_format.h"
#include "tabulon/util/biff_record_types.h"
#include "tabulon/util/codepage.h"

namespace tabulon::spreadsheet::io {

namespace {

using biff::Cursor;
using biff::Record;

constexpr std::array<std::uint32_t, 56> kDefaultPalette = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333};

constexpr const char* kBorderStyles[] = {"",
                                         "thin",
                                         "medium",
                                         "dashed",
                                         "dotted",
                                         "thick",
                                         "double",
                                         "hair",
                                         "mediumDashed",
                                         "dashDot",
                                         "mediumDashDot",
                                         "dashDotDot",
                                         "mediumDashDotDot",
                                         "slantDashDot"};

constexpr const char* kFillPatterns[] = {
    "none",           "solid",           "mediumGray",    "darkGray",  "lightGray",
    "darkHorizontal", "darkVertical",    "darkDown",      "darkUp",    "darkGrid",
    "darkTrellis",    "lightHorizontal", "lightVertical", "lightDown", "lightUp",
    "lightGrid",      "lightTrellis",    "gray125",       "gray0625"};

constexpr const char* kHorizontal[] = {"general", "left",    "center",           "right",
                                       "fill",    "justify", "centerContinuous", "distributed"};
constexpr const char* kVertical[] = {"top", "center", "bottom", "justify", "distributed"};

struct Font {
  double Height = 10;
  bool Bold = false, Italic = false, Strike = false;
  int Underline = 0;
  int Script = 0;
  int Color = 0x7FFF;
  int Family = 0;
  int CharSet = 0;
  std::string Name = "Arial";
};

struct Xf {
  int Font = 0;
  int Format = 0;
  bool Style = false;
  int Parent = 0;
  bool Locked = true, Hidden = false;
  int Horizontal = 0, Vertical = 2, Rotation = 0, Indent = 0;
  bool Wrap = false, Shrink = false;
  int BorderLeft = 0, BorderRight = 0, BorderTop = 0, BorderBottom = 0;
  int ColorLeft = 0, ColorRight = 0, ColorTop = 0, ColorBottom = 0;
  int Pattern = 0, PatternFore = 64, PatternBack = 65;
};

struct SheetInfo {
  std::string Name;
  std::uint32_t Pos = 0;
  int Visibility = 0;
  int Type = 0; ///< 0 worksheet, 1 macro sheet, 2 chart, 6 module
  int ModelIndex = -1;
};

struct SupBook {
  enum class Kind { Self, AddIn, External } What = Kind::Self;
  std::vector<std::string> ExternNames;
  // Of another workbook: where it is, its sheets, and the number of its external link
  // part ("[1]Sheet1!A1" in formulas).
  std::string Target;
  std::vector<std::string> Sheets;
  int Link = 0;
};

// The target of an external link from the encoded path of a SUPBOOK record: a leading
// 0x01 starts the encoded form, in which 0x01 X is drive X (0x01 '@' a UNC server), 0x02
// the root of the workbook's own drive, 0x03 a folder separator and 0x04 the folder above.
std::string LinkTarget(const std::string& path) {
  if (path.empty() || path[0] != '\x01') {
    return path;
  }
  std::string out;
  for (std::size_t i = 1; i < path.size(); ++i) {
    switch (path[i]) {
    case '\x01':
      if (i + 1 < path.size()) {
        ++i;
        out +=
            path[i] == '@' ? std::string("file://") : "file:///" + std::string(1, path[i]) + ":/";
      }
      break;
    case '\x02': out += '/'; break;
    case '\x03': out += '/'; break;
    case '\x04': out += "../"; break;
    case '\x05': // a URL follows its length character
      if (i + 1 < path.size()) {
        return path.substr(i + 2);
      }
      break;
    default:
      if (static_cast<unsigned char>(path[i]) >= 0x20) {
        out += path[i];
      }
    }
  }
  return out;
}

struct Xti {
  int SupBook = 0;
  int First = 0;
  int Last = 0;
};

struct NameInfo {
  std::string Name;
  int Sheet = 0; ///< 1-based BOUNDSHEET index; 0 for a workbook name
  bool Hidden = false;
  bool Function = false;
  std::string Rgce;
  std::string Extra;
};

// One cell as read, before the model exists.
struct CellRecord {
  enum class Kind : std::uint8_t { Blank, Number, Text, Boolean, Error, Formula };
  std::uint16_t Row = 0;
  std::uint16_t Col = 0;
  std::uint16_t Xf = 0;
  Kind What = Kind::Blank;
  std::uint32_t Index = 0; ///< shared string, text, or formula index
  double Number = 0;
};

// Token bytes point into the workbook stream (or into the reader's copies of records
// joined with CONTINUE records), which outlive the reading of the sheets.
struct FormulaRecord {
  Variant Cached;
  std::string_view Rgce;
  std::string_view Extra;
  std::string Text; ///< the decompiled text, when known
  bool Array = false;
  std::string ArrayRef;
  bool EmptyText = false; ///< the cached result is an empty text
};

struct ShrFmla {
  int Row1 = 0, Row2 = 0, Col1 = 0, Col2 = 0;
  std::string_view Rgce, Extra;
  bool Array = false;
};

struct RowInfo {
  int Row = 0;
  double Height = -1; ///< points, below 0 the default
  bool Hidden = false;
};

struct ColInfo {
  int First = 0, Last = 0;
  double Width = 0;
  int Xf = 15;
  bool Hidden = false;
};

struct SheetData {
  std::vector<CellRecord> Cells;
  std::vector<std::string> Texts;
  std::vector<FormulaRecord> Formulas;
  std::map<std::pair<int, int>, ShrFmla> Shared;
  std::vector<RowInfo> Rows;
  std::vector<ColInfo> Cols;
  std::vector<std::string> Merges;
  double DefaultRowHeight = -1;
  double DefaultColWidth = -1; ///< STANDARDWIDTH, characters
  int BaseColWidth = -1;       ///< DEFCOLWIDTH
  bool Frozen = false;
  int FrozenRows = 0, FrozenCols = 0, TopRow = 0, LeftCol = 0;
  bool ShowGrid = true;
  bool Selected = false;
  std::string Xml; ///< validations, conditional formats, hyperlinks
  std::vector<std::pair<std::string, std::string>> ExternalLinks; ///< (ref, target)
  std::string Hyperlinks;
  std::string Validations;
  int ValidationCount = 0;
  std::string CondFormats;
  std::vector<biff::DrawingShape> Shapes;
};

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

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// A sheet name the model accepts: older writers allowed names the application refuses
// today (longer than 31 characters, with brackets or slashes, or taken twice); such a
// name is mended as the application mends it on import, and formulas follow the new one.
std::string UsableSheetName(const std::string& name, std::set<std::string>& taken) {
  std::string out = name;
  if (!model::CheckSheetName(out).empty()) {
    for (char& c : out) {
      if (std::strchr(":\\/?*[]", c)) {
        c = '_';
      }
    }
    while (!out.empty() && out.front() == '\'')
      out.erase(0, 1);
    // Cut to 31 code points, never inside a UTF-8 sequence.
    std::size_t points = 0, cut = out.size();
    for (std::size_t i = 0; i < out.size(); ++i) {
      if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80 && ++points == 32) {
        cut = i;
        break;
      }
    }
    out.resize(cut);
    while (!out.empty() && out.back() == '\'')
      out.pop_back();
    if (out.empty() || !model::CheckSheetName(out).empty()) {
      out = "Sheet";
    }
  }
  std::string base = out;
  for (int n = 2; !taken.insert(Upper(out)).second; ++n) {
    std::string suffix = " (" + std::to_string(n) + ")";
    std::string head =
        base.substr(0, base.size() > 31 - suffix.size() ? 31 - suffix.size() : base.size());
    while (!head.empty() && (static_cast<unsigned char>(head.back()) & 0xC0) == 0x80)
      head.pop_back();
    if (!head.empty() && static_cast<unsigned char>(head.back()) >= 0xC0)
      head.pop_back();
    out = head + suffix;
  }
  return out;
}

double RkValue(std::uint32_t rk) {
  double value;
  if (rk & 0x02) {
    value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFC) << 32;
    std::memcpy(&value, &bits, 8);
  }
  return (rk & 0x01) ? value / 100 : value;
}

class XlsReader {
public:
  XlsReader(const std::string& path, const PackageLimits& limits) : FPath(path), FLimits(limits) {}

  std::unique_ptr<model::Workbook> Load(const std::string& bytes, const FormatSettings& settings);
  std::unique_ptr<model::Workbook> LoadStream(const std::string& stream,
                                              const std::string& streamName,
                                              const FormatSettings& settings);

private:
  // --- the globals ---------------------------------------------------------------
  void ReadGlobals(biff::RecordWalker& walker);
  void ReadFont(Cursor& in);
  void ReadXf(Cursor& in);
  void ReadName(Cursor& in);
  // --- one sheet -----------------------------------------------------------------
  void ReadSheet(biff::RecordWalker& walker, SheetInfo& info, SheetData& sheet);
  void ReadFormula(Cursor& in, SheetData& sheet, biff::RecordWalker& walker);
  void ReadHlink(Cursor& in, SheetData& sheet);
  void ReadDv(Cursor& in, SheetData& sheet);
  void ReadCondFmt(Cursor& in, SheetData& sheet, biff::RecordWalker& walker);
  std::string DrawingContinues(biff::RecordWalker& walker, biff::SheetDrawing& drawing,
                               std::size_t chars, std::size_t runs);
  std::string Dxf(Cursor& in);
  // --- formulas ------------------------------------------------------------------
  biff::FormulaContext Context(CellAddress cell);
  std::optional<std::string> Decompile(std::string_view rgce, std::string_view extra,
                                       CellAddress cell);
  // --- output --------------------------------------------------------------------
  std::string Color(int icv) const;
  std::string StylesXml();
  std::string WorkbookXml();
  std::string SheetXml(SheetData& sheet);
  void FillModel(model::Workbook& book, model::Worksheet& sheet, SheetData& data);
  void AddShapes(model::Worksheet& sheet, SheetData& data);
  std::int32_t RichText(WorkbookPackage& package, std::uint32_t sst);
  void Warn(const std::string& what) { FWarnings.insert(what); }
  // Bytes of the stream stay where they are; bytes of a record joined with its CONTINUE
  // records (kept in a buffer that the next record reuses) are copied.
  std::string_view Keep(std::string_view bytes) {
    if (bytes.empty() || (bytes.data() >= FStream.data() &&
                          bytes.data() + bytes.size() <= FStream.data() + FStream.size())) {
      return bytes;
    }
    return FKept.emplace_back(bytes);
  }

  std::string FPath;
  PackageLimits FLimits;
  std::string FWhere;
  int FCodePage = 1252;
  bool FDate1904 = false;
  std::vector<Font> FFonts;
  std::map<int, std::string> FFormats;
  std::vector<Xf> FXfs;
  std::vector<std::uint32_t> FPalette{kDefaultPalette.begin(), kDefaultPalette.end()};
  std::vector<std::pair<int, std::string>> FStyles; // (xf, name or builtin marker)
  std::vector<std::tuple<int, int, int, std::string>> FStyleRecords;
  std::vector<SheetInfo> FSheets;
  std::vector<std::string> FSst;
  /// The rich-text runs of the shared strings that have them.
  std::map<std::uint32_t, std::vector<std::pair<std::uint16_t, std::uint16_t>>> FSstRuns;
  /// Their runs as package text (the inner XML of an <si>), by shared-string index.
  std::map<std::uint32_t, std::int32_t> FRichOfSst;
  std::vector<SupBook> FSupBooks;
  std::vector<Xti> FXtis;
  std::vector<NameInfo> FNames;
  std::vector<biff::Blip> FBlips;
  std::vector<std::string> FDxfs;
  int FActiveTab = 0;
  int FPriority = 0;
  bool FHasRecalcId = false;
  std::size_t FFormulaCount = 0;
  std::size_t FEmptyTextCount = 0;
  /// Formula cells whose tokens could not be read (they keep their cached values).
  std::size_t FUnreadFormulas = 0;
  /// The external link parts, one per other workbook referred to.
  int FLinkCount = 0;
  std::set<std::string> FWarnings;
  // Cell XF index of each XF record; style XFs map to the first cell XF.
  std::vector<std::uint32_t> FCellXfOf;
  std::unique_ptr<TCodePageDecoder> FDecoder;
  std::string_view FStream;
  std::deque<std::string> FKept;
};

// --- globals ----------------------------------------------------------------------

void XlsReader::ReadFont(Cursor& in) {
  Font f;
  f.Height = in.U16() / 20.0;
  std::uint16_t flags = in.U16();
  f.Italic = flags & 0x02;
  f.Strike = flags & 0x08;
  f.Color = in.U16();
  f.Bold = in.U16() >= 700;
  f.Script = in.U16();
  f.Underline = in.U8();
  f.Family = in.U8();
  f.CharSet = in.U8();
  in.U8();
  f.Name = in.UnicodeString(false);
  FFonts.push_back(std::move(f));
}

void XlsReader::ReadXf(Cursor& in) {
  Xf x;
  x.Font = in.U16();
  x.Format = in.U16();
  std::uint16_t flags = in.U16();
  x.Locked = flags & 0x01;
  x.Hidden = flags & 0x02;
  x.Style = flags & 0x04;
  x.Parent = flags >> 4;
  std::uint8_t align = in.U8();
  x.Horizontal = align & 0x07;
  x.Wrap = align & 0x08;
  x.Vertical = (align >> 4) & 0x07;
  x.Rotation = in.U8();
  std::uint8_t indent = in.U8();
  x.Indent = indent & 0x0F;
  x.Shrink = indent & 0x10;
  in.U8();
  std::uint32_t border = in.U32();
  x.BorderLeft = border & 0x0F;
  x.BorderRight = (border >> 4) & 0x0F;
  x.BorderTop = (border >> 8) & 0x0F;
  x.BorderBottom = (border >> 12) & 0x0F;
  x.ColorLeft = (border >> 16) & 0x7F;
  x.ColorRight = (border >> 23) & 0x7F;
  std::uint32_t border2 = in.U32();
  x.ColorTop = border2 & 0x7F;
  x.ColorBottom = (border2 >> 7) & 0x7F;
  x.Pattern = (border2 >> 26) & 0x3F;
  std::uint16_t fill = in.U16();
  x.PatternFore = fill & 0x7F;
  x.PatternBack = (fill >> 7) & 0x7F;
  FXfs.push_back(x);
}

void XlsReader::ReadName(Cursor& in) {
  static const char* const kBuiltin[] = {
      "Consolidate_Area", "Auto_Open",       "Auto_Close",   "Extract",        "Database",
      "Criteria",         "Print_Area",      "Print_Titles", "Recorder",       "Data_Form",
      "Auto_Activate",    "Auto_Deactivate", "Sheet_Title",  "_FilterDatabase"};
  NameInfo name;
  std::uint16_t flags = in.U16();
  name.Hidden = flags & 0x01;
  name.Function = flags & 0x02;
  bool builtin = flags & 0x20;
  in.U8();
  std::size_t cch = in.U8();
  std::size_t cce = in.U16();
  in.U16();
  name.Sheet = in.U16();
  in.Skip(4);
  bool wide = in.U8() & 0x01;
  std::string text = in.UnicodeChars(cch, wide);
  if (builtin && !text.empty() && static_cast<std::uint8_t>(text[0]) < std::size(kBuiltin)) {
    name.Name = std::string("_xlnm.") + kBuiltin[static_cast<std::uint8_t>(text[0])];
  } else {
    name.Name = text;
  }
  name.Rgce.assign(in.Bytes(std::min(cce, in.Left())));
  name.Extra.assign(in.Bytes(in.Left()));
  FNames.push_back(std::move(name));
}

void XlsReader::ReadGlobals(biff::RecordWalker& walker) {
  Record record;
  bool first = true;
  std::string drawingGroup;
  while (true) {
    if (!walker.Next(record, !first)) {
      throw FileError(FWhere + ": the workbook globals end without an EOF record");
    }
    Cursor in(record, FWhere);
    if (first) {
      if (record.Id != rt::kBof) {
        throw FileError(FWhere + ": does not begin with a BOF record");
      }
      std::uint16_t version = in.U16();
      if (version != 0x0600) {
        throw FileError(FWhere + ": BIFF version " + biff::Hex4(version) +
                        " is not supported (only the 97-2003 format, BIFF8, is read)");
      }
      first = false;
      continue;
    }
    switch (record.Id) {
    case rt::kEof: {
      if (!drawingGroup.empty()) {
        FBlips = biff::ReadBlipStore(drawingGroup, FWhere + ": record 0x00EB");
      }
      return;
    }
    case rt::kFilePass:
      throw FileError(FPath +
                      ": the workbook is protected with a password to open (FILEPASS record); "
                      "remove the password in the spreadsheet application and save it again");
    case rt::kCodePage: {
      int page = in.U16();
      FCodePage = page == 1200 ? 1252 : page == 32768 ? 10000 : page == 32769 ? 1252 : page;
      try {
        FDecoder = std::make_unique<TCodePageDecoder>(FCodePage);
      } catch (const Error&) {
        FDecoder.reset(); // 8-bit texts of BIFF8 are Latin-1; only old paths use the page
      }
      break;
    }
    case rt::kDateMode: FDate1904 = in.U16() != 0; break;
    case rt::kRecalcId: FHasRecalcId = true; break;
    case rt::kWindow1:
      in.Skip(10);
      FActiveTab = in.U16();
      break;
    case rt::kFont: ReadFont(in); break;
    case rt::kFormat: {
      int id = in.U16();
      std::size_t at = in.Pos();
      try {
        FFormats[id] = in.UnicodeString(true);
      } catch (const FileError&) {
        // Some writers store the code with a one-byte length, as BIFF5 did.
        in.SetPos(at);
        std::string_view code = in.Bytes(std::min<std::size_t>(in.U8(), in.Left()));
        FFormats[id] = FDecoder ? FDecoder->Decode(code) : biff::Latin1ToUtf8(code);
      }
      break;
    }
    case rt::kXf: ReadXf(in); break;
    case rt::kPalette: {
      std::size_t count = std::min<std::size_t>(in.U16(), 56);
      for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t rgb = in.U32();
        FPalette[i] = (rgb & 0xFF) << 16 | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
      }
      break;
    }
    case rt::kStyle: {
      std::uint16_t ixfe = in.U16();
      if (ixfe & 0x8000) {
        int builtin = in.U8();
        int level = in.U8();
        FStyleRecords.emplace_back(ixfe & 0x0FFF, builtin, level, std::string());
      } else {
        try {
          FStyleRecords.emplace_back(ixfe & 0x0FFF, -1, 0, in.UnicodeString(true));
        } catch (const FileError&) {
          // a style name that does not fit its record: the style is not listed
        }
      }
      break;
    }
    case rt::kBoundSheet: {
      SheetInfo sheet;
      sheet.Pos = in.U32();
      sheet.Visibility = in.U8() & 0x03;
      sheet.Type = in.U8();
      sheet.Name = in.UnicodeString(false);
      FSheets.push_back(std::move(sheet));
      break;
    }
    case rt::kSst: {
      in.U32();
      std::uint32_t unique = in.U32();
      // The count is a claim: each entry takes at least three bytes, so it cannot
      // reserve more than the record could hold.
      FSst.reserve(std::min<std::size_t>(unique, in.Left() / 3));
      std::vector<std::pair<std::uint16_t, std::uint16_t>> runs;
      while (!in.AtEnd() && FSst.size() < unique) {
        FSst.push_back(in.UnicodeString(true, runs));
        if (!runs.empty()) {
          FSstRuns.emplace(static_cast<std::uint32_t>(FSst.size() - 1), runs);
        }
      }
      break;
    }
    case rt::kSupBook: {
      SupBook book;
      const std::size_t sheets = in.U16();
      std::uint16_t cch = in.U16();
      book.What = cch == 0x0401   ? SupBook::Kind::Self
                  : cch == 0x3A01 ? SupBook::Kind::AddIn
                                  : SupBook::Kind::External;
      if (book.What == SupBook::Kind::External) {
        try {
          const bool wide = in.U8() & 0x01;
          book.Target = LinkTarget(in.UnicodeChars(cch, wide));
          for (std::size_t i = 0; i < sheets && !in.AtEnd(); ++i) {
            book.Sheets.push_back(in.UnicodeString(true));
          }
        } catch (const Error&) {
          // a record cut short names no workbook: its references keep their values
          book.Target.clear();
        }
        // A DDE or OLE link names its server and topic with a control character between;
        // a blank path is the place of a link since removed.
        const bool linked =
            std::none_of(book.Target.begin(), book.Target.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 0x20; }) &&
            book.Target.find_first_not_of(' ') != std::string::npos;
        if (!linked) {
          Warn("external references");
        } else {
          book.Link = ++FLinkCount;
        }
      }
      FSupBooks.push_back(std::move(book));
      break;
    }
    case rt::kExternName: {
      in.U16();
      in.U32();
      std::string name = in.UnicodeString(false);
      if (!FSupBooks.empty()) {
        FSupBooks.back().ExternNames.push_back(std::move(name));
      }
      break;
    }
    case rt::kExternSheet: {
      std::size_t count = in.U16();
      for (std::size_t i = 0; i < count && in.Left() >= 6; ++i) {
        Xti x;
        x.SupBook = in.U16();
        x.First = in.I16();
        x.Last = in.I16();
        FXtis.push_back(x);
      }
      break;
    }
    case rt::kName: ReadName(in); break;
    case rt::kDrawingGroup: // a large group goes on in further MSODRAWINGGROUP records
      drawingGroup.append(record.Body);
      break;
    case rt::kContinue:
      throw FileError(FWhere + ": record 0x003C at offset " + std::to_string(record.Offset) +
                      " continues no record");
    default: break;
    }
  }
}

// --- formulas ---------------------------------------------------------------------

biff::FormulaContext XlsReader::Context(CellAddress cell) {
  biff::FormulaContext cx;
  cx.Biff = 8;
  cx.Cell = cell;
  cx.SheetPrefix = [this](int ixti) -> std::optional<std::string> {
    if (ixti < 0 || static_cast<std::size_t>(ixti) >= FXtis.size()) {
      return std::nullopt;
    }
    const Xti& x = FXtis[static_cast<std::size_t>(ixti)];
    if (x.SupBook < 0 || static_cast<std::size_t>(x.SupBook) >= FSupBooks.size()) {
      return std::nullopt;
    }
    const SupBook& book = FSupBooks[static_cast<std::size_t>(x.SupBook)];
    if (book.Link > 0) {
      // A sheet of another workbook: "[1]Sheet1!", quoted as a whole where the name needs it.
      if (x.First != x.Last || x.First < 0 ||
          static_cast<std::size_t>(x.First) >= book.Sheets.size()) {
        return std::nullopt;
      }
      const std::string& name = book.Sheets[static_cast<std::size_t>(x.First)];
      const std::string link = "[" + std::to_string(book.Link) + "]";
      return (biff::QuoteSheetName(name) == name ? link + name
                                                 : biff::QuoteSheetName(link + name)) +
             "!";
    }
    if (book.What != SupBook::Kind::Self) {
      return std::nullopt;
    }
    auto sheetName = [&](int i) -> std::optional<std::string> {
      if (i < 0 || static_cast<std::size_t>(i) >= FSheets.size()) {
        return std::nullopt;
      }
      return FSheets[static_cast<std::size_t>(i)].Name;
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
  };
  cx.Name = [this](int index) -> std::optional<std::string> {
    if (index < 1 || static_cast<std::size_t>(index) > FNames.size()) {
      return std::nullopt;
    }
    const std::string& name = FNames[static_cast<std::size_t>(index - 1)].Name;
    if (name.rfind("_xlnm.", 0) == 0) {
      return std::nullopt;
    }
    return name;
  };
  cx.ExternName = [this](int ixti, int index) -> std::optional<std::string> {
    if (ixti < 0 || static_cast<std::size_t>(ixti) >= FXtis.size()) {
      return std::nullopt;
    }
    const Xti& x = FXtis[static_cast<std::size_t>(ixti)];
    if (x.SupBook < 0 || static_cast<std::size_t>(x.SupBook) >= FSupBooks.size()) {
      return std::nullopt;
    }
    const SupBook& book = FSupBooks[static_cast<std::size_t>(x.SupBook)];
    if (book.What == SupBook::Kind::Self) {
      if (index < 1 || static_cast<std::size_t>(index) > FNames.size()) {
        return std::nullopt;
      }
      return FNames[static_cast<std::size_t>(index - 1)].Name;
    }
    if ((book.What != SupBook::Kind::AddIn && book.Link == 0) || index < 1 ||
        static_cast<std::size_t>(index) > book.ExternNames.size()) {
      return std::nullopt;
    }
    const std::string& name = book.ExternNames[static_cast<std::size_t>(index - 1)];
    // A name of another workbook, its scope the workbook: "[1]!Name".
    return book.Link > 0 ? "[" + std::to_string(book.Link) + "]!" + name : name;
  };
  return cx;
}

std::optional<std::string> XlsReader::Decompile(std::string_view rgce, std::string_view extra,
                                                CellAddress cell) {
  return biff::DecompileFormula(rgce, extra, Context(cell));
}

// --- one sheet --------------------------------------------------------------------

void XlsReader::ReadFormula(Cursor& in, SheetData& sheet, biff::RecordWalker& walker) {
  CellRecord cell;
  cell.Row = in.U16();
  cell.Col = in.U16();
  cell.Xf = in.U16();
  cell.What = CellRecord::Kind::Formula;
  std::string_view bits = in.Bytes(8);
  FormulaRecord f;
  bool textFollows = false;
  bool emptyText = false;
  if (static_cast<std::uint8_t>(bits[6]) == 0xFF && static_cast<std::uint8_t>(bits[7]) == 0xFF) {
    switch (bits[0]) {
    case 0: textFollows = true; break;
    case 1: f.Cached = Variant(bits[2] != 0); break;
    case 2: f.Cached = BiffErrorValue(static_cast<std::uint8_t>(bits[2])); break;
    case 3:
      f.Cached = Variant(std::string());
      emptyText = true;
      break;
    default: f.Cached = Variant(0.0); break;
    }
  } else {
    double value;
    std::memcpy(&value, bits.data(), 8);
    f.Cached = Variant(std::isfinite(value) ? value : 0.0);
  }
  std::uint16_t flags = in.U16();
  in.U32();
  std::size_t cce = in.U16();
  f.Rgce = Keep(in.Bytes(std::min(cce, in.Left())));
  f.Extra = Keep(in.Bytes(in.Left()));
  (void)flags; // "always calculate": the result is still the one last calculated
  ++FFormulaCount;
  f.EmptyText = emptyText;
  FEmptyTextCount += emptyText ? 1 : 0;
  if (textFollows) {
    f.Cached = Variant(std::string());
    // The text result is in the STRING record after the formula (and after a SHRFMLA
    // or ARRAY record that may come between).
    std::size_t back = walker.Position();
    Record next;
    for (int i = 0; i < 3 && walker.Next(next, walker.PeekId() == rt::kString); ++i) {
      if (next.Id == rt::kString) {
        Cursor s(next, FWhere);
        f.Cached = Variant(s.UnicodeString(true));
        break;
      }
      if (next.Id != rt::kShrFmla && next.Id != rt::kArray && next.Id != rt::kTable) {
        break;
      }
    }
    walker.Seek(back);
  }
  cell.Index = static_cast<std::uint32_t>(sheet.Formulas.size());
  sheet.Formulas.push_back(std::move(f));
  sheet.Cells.push_back(cell);
}

void XlsReader::ReadHlink(Cursor& in, SheetData& sheet) {
  int r1 = in.U16(), r2 = in.U16(), c1 = in.U16(), c2 = in.U16();
  in.Skip(16);
  in.U32();
  std::uint32_t flags = in.U32();
  auto hyperlinkString = [&] {
    std::size_t count = in.U32();
    if (count > in.Left() / 2) {
      in.Fail("a hyperlink text claims " + std::to_string(count) + " characters");
    }
    std::string s = biff::Utf16LeToUtf8(in.Bytes(count * 2));
    while (!s.empty() && s.back() == '\0') {
      s.pop_back();
    }
    return s;
  };
  std::string display, target, location;
  if (flags & 0x14) {
    display = hyperlinkString();
  }
  if (flags & 0x80) {
    hyperlinkString(); // target frame
  }
  if (flags & 0x01) {
    if (flags & 0x100) {
      target = hyperlinkString();
    } else {
      static const char kUrl[] = "\xE0\xC9\xEA\x79\xF9\xBA\xCE\x11\x8C\x82\x00\xAA\x00\x4B\xA9\x0B";
      static const char kFile[] =
          "\x03\x03\x00\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46";
      std::string_view clsid = in.Bytes(16);
      if (clsid == std::string_view(kUrl, 16)) {
        std::size_t length = in.U32();
        std::string s =
            biff::Utf16LeToUtf8(in.Bytes(std::min(length, in.Left()) & ~std::size_t{1}));
        target = s.substr(0, s.find('\0'));
      } else if (clsid == std::string_view(kFile, 16)) {
        int up = in.U16();
        std::size_t ansiLength = in.U32();
        std::string ansi(in.Bytes(std::min(ansiLength, in.Left())));
        ansi = ansi.substr(0, ansi.find('\0'));
        in.Skip(24);
        std::size_t unicodeSize = in.U32();
        if (unicodeSize > 0) {
          std::size_t bytes = in.U32();
          in.U16();
          target = biff::Utf16LeToUtf8(in.Bytes(std::min(bytes, in.Left())));
        } else {
          target = FDecoder ? FDecoder->Decode(ansi) : biff::Latin1ToUtf8(ansi);
        }
        std::replace(target.begin(), target.end(), '\\', '/');
        std::string prefix;
        for (int i = 0; i < up; ++i) {
          prefix += "../";
        }
        target = prefix + target;
      } else {
        Warn("hyperlinks of other kinds");
      }
    }
  }
  if (flags & 0x08) {
    location = hyperlinkString();
  }
  std::string ref = RefText(r1, c1, r2, c2);
  std::string xml = "<hyperlink ref=\"" + ref + "\"";
  if (!target.empty()) {
    sheet.ExternalLinks.emplace_back(ref, target);
    xml += " r:id=\"rIdH" + std::to_string(sheet.ExternalLinks.size()) + "\"";
  }
  if (!location.empty()) {
    xml += " location=\"" + Attr(location) + "\"";
  }
  if (!display.empty()) {
    xml += " display=\"" + Attr(display) + "\"";
  }
  if (target.empty() && location.empty()) {
    return;
  }
  sheet.Hyperlinks += xml + "/>";
}

void XlsReader::ReadDv(Cursor& in, SheetData& sheet) {
  static const char* const kTypes[] = {"none", "whole", "decimal",    "list",
                                       "date", "time",  "textLength", "custom"};
  static const char* const kOperators[] = {
      "between",  "notBetween",         "equal",          "notEqual", "greaterThan",
      "lessThan", "greaterThanOrEqual", "lessThanOrEqual"};
  static const char* const kErrorStyles[] = {"stop", "warning", "information", "stop"};
  std::uint32_t flags = in.U32();
  auto str = [&] {
    std::string s = in.UnicodeString(true);
    return s == std::string(1, '\0') ? std::string() : s;
  };
  std::string promptTitle = str(), errorTitle = str(), prompt = str(), error = str();
  std::size_t cce1 = in.U16();
  in.U16();
  std::string rgce1(in.Bytes(cce1));
  std::size_t cce2 = in.U16();
  in.U16();
  std::string rgce2(in.Bytes(cce2));
  std::size_t count = in.U16();
  std::string sqref;
  CellAddress topLeft{1, 1};
  for (std::size_t i = 0; i < count; ++i) {
    int r1 = in.U16(), r2 = in.U16(), c1 = in.U16(), c2 = in.U16();
    if (i == 0) {
      topLeft = CellAddress{r1 + 1, c1 + 1};
    }
    sqref += (i ? " " : "") + RefText(r1, c1, r2, c2);
  }
  if (sqref.empty()) {
    return;
  }
  int type = flags & 0x0F;
  std::string xml = std::string("<dataValidation type=\"") + kTypes[type & 7] + "\"";
  int op = (flags >> 20) & 0x0F;
  if (type != 0 && type != 3 && type != 7 && op < 8) {
    xml += std::string(" operator=\"") + kOperators[op] + "\"";
  }
  xml += std::string(" errorStyle=\"") + kErrorStyles[(flags >> 4) & 3] + "\"";
  if (flags & 0x100)
    xml += " allowBlank=\"1\"";
  if (flags & 0x200)
    xml += " showDropDown=\"1\"";
  if (flags & 0x40000)
    xml += " showInputMessage=\"1\"";
  if (flags & 0x80000)
    xml += " showErrorMessage=\"1\"";
  if (!promptTitle.empty())
    xml += " promptTitle=\"" + Attr(promptTitle) + "\"";
  if (!prompt.empty())
    xml += " prompt=\"" + Attr(prompt) + "\"";
  if (!errorTitle.empty())
    xml += " errorTitle=\"" + Attr(errorTitle) + "\"";
  if (!error.empty())
    xml += " error=\"" + Attr(error) + "\"";
  xml += " sqref=\"" + sqref + "\">";
  auto formula = [&](const std::string& rgce, const char* tag) {
    if (rgce.empty()) {
      return;
    }
    std::optional<std::string> text = Decompile(rgce, {}, topLeft);
    if (!text) {
      Warn("validation formulas");
      return;
    }
    if ((flags & 0x80) && tag[7] == '1') {
      std::replace(text->begin(), text->end(), '\0', ',');
    }
    xml += std::string("<") + tag + ">" + Text(*text) + "</" + tag + ">";
  };
  formula(rgce1, "formula1");
  if (type != 3 && type != 7) {
    formula(rgce2, "formula2"); // a list or a custom rule has one formula only
  }
  sheet.Validations += xml + "</dataValidation>";
  ++sheet.ValidationCount;
}

// A DXFN structure: what a conditional format changes (font, borders, fill).
std::string XlsReader::Dxf(Cursor& in) {
  std::uint32_t flags = in.U32();
  std::uint16_t flags2 = in.U16();
  std::string font, border, fill, numFmt;
  if (flags & 0x02000000) {
    if (flags2 & 0x01) {
      std::size_t size = in.U16();
      in.Skip(size >= 2 ? size - 2 : 0);
    } else {
      in.U8();
      int id = in.U8();
      numFmt = "<numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" +
               Attr(BuiltinFormatCode(id)) + "\"/>";
    }
  }
  if (flags & 0x04000000) {
    std::string_view block = in.Bytes(118);
    auto get32 = [&](std::size_t pos) {
      std::uint32_t v = 0;
      std::memcpy(&v, block.data() + pos, 4);
      return v;
    };
    std::uint32_t style = get32(68);
    std::uint32_t weight = get32(72);
    std::uint32_t color = get32(80);
    std::uint32_t styleUnchanged = get32(88);
    if (weight != 0xFFFFFFFF && weight >= 700)
      font += "<b/>";
    if ((style & 0x02) && !(styleUnchanged & 0x02))
      font += "<i/>";
    if ((style & 0x80) && !(styleUnchanged & 0x80))
      font += "<strike/>";
    if (block[78] == 1)
      font += "<u/>";
    if (color != 0xFFFFFFFF && color < 64)
      font += "<color " + Color(static_cast<int>(color)) + "/>";
  }
  if (flags & 0x08000000) {
    in.Skip(8);
  }
  if (flags & 0x10000000) {
    std::uint32_t b1 = in.U32();
    std::uint32_t b2 = in.U32();
    auto side = [&](const char* name, int style, int color, bool keep) {
      if (!keep || style <= 0 || style > 13) {
        return;
      }
      border += std::string("<") + name + " style=\"" + kBorderStyles[style] + "\"><color " +
                Color(color) + "/></" + name + ">";
    };
    side("left", b1 & 0x0F, (b1 >> 16) & 0x7F, !(flags & 0x0400));
    side("right", (b1 >> 4) & 0x0F, (b1 >> 23) & 0x7F, !(flags & 0x0800));
    side("top", (b1 >> 8) & 0x0F, b2 & 0x7F, !(flags & 0x1000));
    side("bottom", (b1 >> 12) & 0x0F, (b2 >> 7) & 0x7F, !(flags & 0x2000));
  }
  if (flags & 0x20000000) {
    std::uint16_t p1 = in.U16();
    std::uint16_t p2 = in.U16();
    int pattern = (p1 >> 10) & 0x3F;
    int fore = p2 & 0x7F, back = (p2 >> 7) & 0x7F;
    if (pattern == 0 || pattern == 1 || (flags & 0x10000)) {
      fill = "<fill><patternFill><bgColor " + Color(back) + "/></patternFill></fill>";
    } else if (pattern < 19) {
      fill = std::string("<fill><patternFill patternType=\"") + kFillPatterns[pattern] +
             "\"><fgColor " + Color(fore) + "/><bgColor " + Color(back) + "/></patternFill></fill>";
    }
  }
  if (flags & 0x40000000) {
    in.Skip(2);
  }
  std::string dxf = "<dxf>";
  if (!font.empty())
    dxf += "<font>" + font + "</font>";
  dxf += numFmt + fill;
  if (!border.empty())
    dxf += "<border>" + border + "</border>";
  return dxf + "</dxf>";
}

void XlsReader::ReadCondFmt(Cursor& in, SheetData& sheet, biff::RecordWalker& walker) {
  static const char* const kOperators[] = {"",
                                           "between",
                                           "notBetween",
                                           "equal",
                                           "notEqual",
                                           "greaterThan",
                                           "lessThan",
                                           "greaterThanOrEqual",
                                           "lessThanOrEqual"};
  std::size_t rules = in.U16();
  in.U16();
  int br1 = in.U16();
  in.U16();
  int bc1 = in.U16();
  in.U16();
  std::size_t count = in.U16();
  std::string sqref;
  for (std::size_t i = 0; i < count; ++i) {
    int r1 = in.U16(), r2 = in.U16(), c1 = in.U16(), c2 = in.U16();
    sqref += (i ? " " : "") + RefText(r1, c1, r2, c2);
  }
  std::string xml = "<conditionalFormatting sqref=\"" + sqref + "\">";
  int written = 0;
  for (std::size_t i = 0; i < rules && walker.PeekId() == rt::kCf; ++i) {
    Record record;
    walker.Next(record, false);
    Cursor cf(record, FWhere);
    int type = cf.U8();
    int op = cf.U8();
    std::size_t cce1 = cf.U16();
    std::size_t cce2 = cf.U16();
    std::string dxf = Dxf(cf);
    std::string rgce1(cf.Bytes(cce1));
    std::string rgce2(cf.Bytes(cce2));
    CellAddress base{br1 + 1, bc1 + 1};
    std::optional<std::string> f1, f2;
    if (!rgce1.empty() && !(f1 = Decompile(rgce1, {}, base))) {
      Warn("conditional formats");
      continue;
    }
    if (!rgce2.empty() && !(f2 = Decompile(rgce2, {}, base))) {
      Warn("conditional formats");
      continue;
    }
    std::string rule = "<cfRule type=\"" + std::string(type == 1 ? "cellIs" : "expression") +
                       "\" dxfId=\"" + std::to_string(FDxfs.size()) + "\" priority=\"" +
                       std::to_string(++FPriority) + "\"";
    if (type == 1 && op >= 1 && op <= 8) {
      rule += std::string(" operator=\"") + kOperators[op] + "\"";
    } else if (type == 1) {
      continue;
    }
    rule += ">";
    if (f1)
      rule += "<formula>" + Text(*f1) + "</formula>";
    if (f2)
      rule += "<formula>" + Text(*f2) + "</formula>";
    FDxfs.push_back(dxf);
    xml += rule + "</cfRule>";
    ++written;
  }
  if (written > 0 && !sqref.empty()) {
    sheet.CondFormats += xml + "</conditionalFormatting>";
  }
}

// The CONTINUE records after an OBJ or TXO record: a TXO's text (with an option byte
// in each record) and its formatting runs come first; every byte after them, and all
// after an OBJ, belongs to the drawing, which the 97-2003 application goes on writing
// there when its records are full.
std::string XlsReader::DrawingContinues(biff::RecordWalker& walker, biff::SheetDrawing& drawing,
                                        std::size_t chars, std::size_t runs) {
  std::string text;
  Record record;
  while (walker.PeekId() == rt::kContinue && walker.Next(record, false)) {
    Cursor in(record, FWhere);
    if (chars > 0) {
      bool wide = in.U8() & 0x01;
      std::size_t take = std::min(chars, in.Left() / (wide ? 2 : 1));
      text += in.UnicodeChars(take, wide);
      chars -= take;
    } else if (runs > 0) {
      runs -= std::min(runs, record.Body.size());
    } else {
      drawing.AddDrawing(record.Body, record.Offset);
    }
  }
  return text;
}

void XlsReader::ReadSheet(biff::RecordWalker& walker, SheetInfo& info, SheetData& sheet) {
  walker.Seek(info.Pos);
  Record record;
  if (!walker.Next(record, false) || record.Id != rt::kBof) {
    throw FileError(FWhere + ": sheet \"" + info.Name +
                    "\" does not begin with a BOF record at offset " + std::to_string(info.Pos));
  }
  biff::SheetDrawing drawing(FWhere);
  std::uint64_t cells = 0;
  auto addCell = [&](CellRecord cell) {
    if (++cells > FLimits.MaxCellsPerSheet) {
      throw FileError(FWhere + ": sheet \"" + info.Name + "\" holds more than " +
                      std::to_string(FLimits.MaxCellsPerSheet) + " cells");
    }
    sheet.Cells.push_back(cell);
  };
  int depth = 0; // substreams inside the sheet (embedded charts)
  // The cell of the FORMULA record just read, which a SHRFMLA or ARRAY record right after
  // it belongs to.
  std::optional<std::pair<int, int>> lastFormula;
  while (true) {
    // Every record takes the CONTINUE records after it, but OBJ and TXO, whose CONTINUE
    // records may hold the drawing's bytes; one that follows the BOF record continues
    // nothing.
    std::uint16_t next = walker.PeekId();
    if (!walker.Next(record, next != rt::kObj && next != rt::kTxo)) {
      throw FileError(FWhere + ": sheet \"" + info.Name + "\" ends without an EOF record");
    }
    Cursor in(record, FWhere);
    if (depth > 0) {
      if (record.Id == rt::kBof) {
        ++depth;
      } else if (record.Id == rt::kEof) {
        --depth;
      }
      continue;
    }
    const std::optional<std::pair<int, int>> formulaBefore = std::exchange(lastFormula, {});
    switch (record.Id) {
    case rt::kEof: goto done;
    case rt::kBof:
      Warn("charts");
      depth = 1;
      break;
    case rt::kFilePass:
      throw FileError(FPath +
                      ": the workbook is protected with a password to open (FILEPASS record)");
    case rt::kNumber: {
      CellRecord c;
      c.Row = in.U16();
      c.Col = in.U16();
      c.Xf = in.U16();
      c.What = CellRecord::Kind::Number;
      c.Number = in.F64();
      if (!std::isfinite(c.Number)) {
        c.What = CellRecord::Kind::Error;
        c.Number = 0x24; // #NUM!, as the application shows a value it cannot hold
      }
      addCell(c);
      break;
    }
    case rt::kRk: {
      CellRecord c;
      c.Row = in.U16();
      c.Col = in.U16();
      c.Xf = in.U16();
      c.What = CellRecord::Kind::Number;
      c.Number = RkValue(in.U32());
      addCell(c);
      break;
    }
    case rt::kMulRk: {
      std::uint16_t row = in.U16();
      std::uint16_t col = in.U16();
      std::size_t n = in.Left() >= 2 ? (in.Left() - 2) / 6 : 0;
      for (std::size_t i = 0; i < n; ++i) {
        CellRecord c;
        c.Row = row;
        c.Col = static_cast<std::uint16_t>(col + i);
        c.Xf = in.U16();
        c.What = CellRecord::Kind::Number;
        c.Number = RkValue(in.U32());
        addCell(c);
      }
      break;
    }
    case rt::kBlank: {
      CellRecord c;
      c.Row = in.U16();
      c.Col = in.U16();
      c.Xf = in.U16();
      addCell(c);
      break;
    }
    case rt::kMulBlank: {
      std::uint16_t row = in.U16();
      std::uint16_t col = in.U16();
      std::size_t n = in.Left() >= 2 ? (in.Left() - 2) / 2 : 0;
      for (std::size_t i = 0; i < n; ++i) {
        CellRecord c;
        c.Row = row;
        c.Col = static_cast<std::uint16_t>(col + i);
        c.Xf = in.U16();
        addCell(c);
      }
      break;
    }
    case rt::kLabelSst: {
      CellRecord c;
      c.Row = in.U16();
      c.Col = in.U16();
      c.Xf = in.U16();
      std::uint32_t index = in.U32();
      if (index >= FSst.size()) {
        in.Fail("refers to shared string " + std::to_string(index) + " of " +
                std::to_string(FSst.size()));
      }
      c.What = CellRecord::Kind::Text;
      c.Index = index;
      addCell(c);
      break;
    }
    case rt::kLabel:
    case rt::kRString: {
      CellRecord c;
      c.Row = in.U16();
      c.Col = in.U16();
      c.Xf = in.U16();
      c.What = CellRecord::Kind::Text;
      c.Index = static_cast<std::uint32_t>(FSst.size() + sheet.Texts.size());
      sheet.Texts.push_back(in.UnicodeString(true));
      addCell(c);
      break;
    }
    case rt::kBoolErr: {
      CellRecord c;
      c.Row = in.U16();
      c.Col = in.U16();
      c.Xf = in.U16();
      std::uint8_t value = in.U8();
      bool error = in.U8() != 0;
      c.What = error ? CellRecord::Kind::Error : CellRecord::Kind::Boolean;
      c.Number = value;
      addCell(c);
      break;
    }
    case rt::kFormula:
    case rt::kFormula3:
    case rt::kFormula4: {
      if (++cells > FLimits.MaxCellsPerSheet) {
        throw FileError(FWhere + ": sheet \"" + info.Name + "\" holds more than " +
                        std::to_string(FLimits.MaxCellsPerSheet) + " cells");
      }
      ReadFormula(in, sheet, walker);
      lastFormula = {sheet.Cells.back().Row, sheet.Cells.back().Col};
      break;
    }
    case rt::kShrFmla:
    case rt::kArray: {
      ShrFmla s;
      s.Row1 = in.U16();
      s.Row2 = in.U16();
      s.Col1 = in.U8();
      s.Col2 = in.U8();
      if (record.Id == rt::kShrFmla) {
        in.U16();
      } else {
        in.U16();
        in.U32();
        s.Array = true;
      }
      std::size_t cce = in.U16();
      s.Rgce = Keep(in.Bytes(std::min(cce, in.Left())));
      s.Extra = Keep(in.Bytes(in.Left()));
      // The cells of the range name it by the cell of the FORMULA record it follows, which
      // need not be the range's first cell: ranges of one sheet may overlap, and the range
      // a writer gives is not always the one its cells use. Lacking that FORMULA record,
      // the first cell is the best guess.
      const std::pair<int, int> first{s.Row1, s.Col1};
      const std::pair<int, int> anchor = formulaBefore.value_or(first);
      if (anchor != first) {
        sheet.Shared.emplace(first, s);
      }
      sheet.Shared[anchor] = std::move(s);
      break;
    }
    case rt::kRow: {
      RowInfo r;
      r.Row = in.U16();
      in.Skip(4);
      std::uint16_t height = in.U16();
      in.Skip(4);
      std::uint32_t flags = in.Left() >= 4 ? in.U32() : 0;
      r.Hidden = flags & 0x20;
      if ((flags & 0x40) && !(height & 0x8000)) {
        r.Height = (height & 0x7FFF) / 20.0;
      }
      if (r.Hidden || r.Height >= 0) {
        sheet.Rows.push_back(r);
      }
      break;
    }
    case rt::kColInfo: {
      ColInfo c;
      c.First = in.U16();
      c.Last = in.U16();
      c.Width = in.U16() / 256.0;
      c.Xf = in.U16();
      c.Hidden = in.U16() & 0x01;
      if (c.First <= c.Last && c.First <= 255) {
        c.Last = std::min(c.Last, 255);
        sheet.Cols.push_back(c);
      }
      break;
    }
    case rt::kDefColWidth: sheet.BaseColWidth = in.U16(); break;
    case rt::kStandardWidth: sheet.DefaultColWidth = in.U16() / 256.0; break;
    case rt::kDefaultRowHeight: {
      in.U16();
      sheet.DefaultRowHeight = in.U16() / 20.0;
      break;
    }
    case rt::kMergedCells: {
      std::size_t count = in.U16();
      for (std::size_t i = 0; i < count; ++i) {
        int r1 = in.U16(), r2 = in.U16(), c1 = in.U16(), c2 = in.U16();
        if (r1 <= r2 && c1 <= c2 && (r1 != r2 || c1 != c2)) {
          sheet.Merges.push_back(RefText(r1, c1, r2, c2));
        }
      }
      break;
    }
    case rt::kWindow2: {
      std::uint16_t flags = in.U16();
      sheet.ShowGrid = flags & 0x02;
      sheet.Frozen = flags & 0x08;
      sheet.Selected = flags & 0x200;
      break;
    }
    case rt::kPane: {
      sheet.FrozenCols = in.U16();
      sheet.FrozenRows = in.U16();
      sheet.TopRow = in.U16();
      sheet.LeftCol = in.U16();
      break;
    }
    case rt::kHlink: ReadHlink(in, sheet); break;
    case rt::kDv: ReadDv(in, sheet); break;
    case rt::kCondFmt: ReadCondFmt(in, sheet, walker); break;
    case rt::kDrawing: drawing.AddDrawing(record.Body, record.Offset); break;
    case rt::kObj:
      drawing.AddObj(record.Body);
      DrawingContinues(walker, drawing, 0, 0);
      break;
    case rt::kTxo: {
      in.Skip(10);
      std::size_t cch = in.U16();
      std::size_t runs = in.U16();
      std::string text = DrawingContinues(walker, drawing, cch, runs);
      // Line ends as the application keeps them in a text box: LF alone.
      std::string lf;
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
          lf += '\n';
          if (i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
          }
        } else {
          lf += text[i];
        }
      }
      drawing.AddText(std::move(lf));
      break;
    }
    case rt::kNote: Warn("comments"); break;
    case rt::kSxView: Warn("pivot tables"); break;
    case rt::kContinue:
      throw FileError(FWhere + ": record 0x003C at offset " + std::to_string(record.Offset) +
                      " continues no record");
    default: break;
    }
  }
done:
  if (!drawing.Empty()) {
    sheet.Shapes = drawing.Shapes();
  }
}

// --- output -----------------------------------------------------------------------

std::string XlsReader::Color(int icv) const {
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
    std::snprintf(b, sizeof b, "%06X", FPalette[static_cast<std::size_t>(icv - 8)]);
    return std::string("rgb=\"FF") + b + "\"";
  }
  return "indexed=\"" + std::to_string(icv == 0x7FFF ? 64 : std::min(icv, 65)) + "\"";
}

std::string XlsReader::StylesXml() {
  std::string numFmts;
  int numFmtCount = 0;
  for (const auto& [id, code] : FFormats) {
    numFmts +=
        "<numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" + Attr(code) + "\"/>";
    ++numFmtCount;
  }
  if (FFonts.empty()) {
    FFonts.emplace_back();
  }
  std::string fonts;
  for (const Font& f : FFonts) {
    fonts += "<font>";
    if (f.Bold)
      fonts += "<b/>";
    if (f.Italic)
      fonts += "<i/>";
    if (f.Strike)
      fonts += "<strike/>";
    if (f.Underline == 1 || f.Underline == 0x21)
      fonts += "<u/>";
    if (f.Underline == 2 || f.Underline == 0x22)
      fonts += "<u val=\"double\"/>";
    if (f.Script == 1)
      fonts += "<vertAlign val=\"superscript\"/>";
    if (f.Script == 2)
      fonts += "<vertAlign val=\"subscript\"/>";
    fonts += "<sz val=\"" + Num(f.Height) + "\"/>";
    if (f.Color != 0x7FFF && f.Color != 64)
      fonts += "<color " + Color(f.Color) + "/>";
    fonts += "<name val=\"" + Attr(f.Name) + "\"/>";
    if (f.Family > 0 && f.Family < 6)
      fonts += "<family val=\"" + std::to_string(f.Family) + "\"/>";
    if (f.CharSet != 0)
      fonts += "<charset val=\"" + std::to_string(f.CharSet) + "\"/>";
    fonts += "</font>";
  }
  std::map<std::string, int> fillIds{{"<fill><patternFill patternType=\"none\"/></fill>", 0},
                                     {"<fill><patternFill patternType=\"gray125\"/></fill>", 1}};
  std::vector<std::string> fills{"<fill><patternFill patternType=\"none\"/></fill>",
                                 "<fill><patternFill patternType=\"gray125\"/></fill>"};
  std::map<std::string, int> borderIds;
  std::vector<std::string> borders;
  auto intern = [](std::map<std::string, int>& ids, std::vector<std::string>& list,
                   const std::string& xml) {
    auto [it, added] = ids.emplace(xml, static_cast<int>(list.size()));
    if (added) {
      list.push_back(xml);
    }
    return it->second;
  };
  intern(borderIds, borders, "<border><left/><right/><top/><bottom/><diagonal/></border>");
  auto fontId = [&](int ifnt) {
    int id = ifnt >= 4 ? ifnt - 1 : ifnt;
    return std::clamp(id, 0, static_cast<int>(FFonts.size()) - 1);
  };
  auto xfXml = [&](const Xf& x, int xfId) {
    std::string fill;
    if (x.Pattern > 0 && x.Pattern < 19) {
      fill = std::string("<fill><patternFill patternType=\"") + kFillPatterns[x.Pattern] +
             "\"><fgColor " + Color(x.PatternFore) + "/><bgColor " + Color(x.PatternBack) +
             "/></patternFill></fill>";
    }
    auto side = [&](const char* name, int style, int color) {
      if (style <= 0 || style > 13) {
        return std::string("<") + name + "/>";
      }
      return std::string("<") + name + " style=\"" + kBorderStyles[style] + "\"><color " +
             Color(color) + "/></" + name + ">";
    };
    std::string border = "<border>" + side("left", x.BorderLeft, x.ColorLeft) +
                         side("right", x.BorderRight, x.ColorRight) +
                         side("top", x.BorderTop, x.ColorTop) +
                         side("bottom", x.BorderBottom, x.ColorBottom) + "<diagonal/></border>";
    int fillId = fill.empty() ? 0 : intern(fillIds, fills, fill);
    int borderId = intern(borderIds, borders, border);
    std::string xml = "<xf numFmtId=\"" + std::to_string(x.Format) + "\" fontId=\"" +
                      std::to_string(fontId(x.Font)) + "\" fillId=\"" + std::to_string(fillId) +
                      "\" borderId=\"" + std::to_string(borderId) + "\"";
    if (xfId >= 0) {
      xml += " xfId=\"" + std::to_string(xfId) +
             "\" applyNumberFormat=\"1\" applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\" "
             "applyAlignment=\"1\" applyProtection=\"1\"";
    }
    xml += ">";
    std::string align;
    if (x.Horizontal > 0)
      align += std::string(" horizontal=\"") + kHorizontal[x.Horizontal] + "\"";
    if (x.Vertical != 2 && x.Vertical < 5)
      align += std::string(" vertical=\"") + kVertical[x.Vertical] + "\"";
    if (x.Wrap)
      align += " wrapText=\"1\"";
    if (x.Shrink)
      align += " shrinkToFit=\"1\"";
    if (x.Indent > 0)
      align += " indent=\"" + std::to_string(x.Indent) + "\"";
    if (x.Rotation > 0 && x.Rotation <= 180)
      align += " textRotation=\"" + std::to_string(x.Rotation) + "\"";
    if (x.Rotation == 255)
      align += " textRotation=\"255\"";
    if (!align.empty())
      xml += "<alignment" + align + "/>";
    if (!x.Locked || x.Hidden) {
      xml += std::string("<protection locked=\"") + (x.Locked ? "1" : "0") + "\" hidden=\"" +
             (x.Hidden ? "1" : "0") + "\"/>";
    }
    return xml + "</xf>";
  };
  // Style XFs become cellStyleXfs, cell XFs cellXfs, each numbered in its own list.
  std::vector<int> styleIndex(FXfs.size(), -1);
  std::string styleXfs, cellXfs;
  int styleCount = 0, cellCount = 0;
  for (std::size_t i = 0; i < FXfs.size(); ++i) {
    if (FXfs[i].Style) {
      styleIndex[i] = styleCount++;
      styleXfs += xfXml(FXfs[i], -1);
    }
  }
  if (styleCount == 0) {
    styleXfs = xfXml(Xf{}, -1);
    styleCount = 1;
  }
  FCellXfOf.assign(FXfs.size(), 0);
  for (std::size_t i = 0; i < FXfs.size(); ++i) {
    if (!FXfs[i].Style) {
      int parent = FXfs[i].Parent;
      int xfId = parent >= 0 && static_cast<std::size_t>(parent) < FXfs.size() &&
                         styleIndex[static_cast<std::size_t>(parent)] >= 0
                     ? styleIndex[static_cast<std::size_t>(parent)]
                     : 0;
      FCellXfOf[i] = static_cast<std::uint32_t>(cellCount++);
      cellXfs += xfXml(FXfs[i], xfId);
    }
  }
  if (cellCount == 0) {
    cellXfs = xfXml(Xf{}, 0);
    cellCount = 1;
  }
  static const char* const kBuiltinStyles[] = {
      "Normal",  "RowLevel_", "ColLevel_",    "Comma",     "Currency",
      "Percent", "Comma [0]", "Currency [0]", "Hyperlink", "Followed Hyperlink"};
  std::string cellStyles;
  int cellStyleCount = 0;
  std::set<std::string> styleNames;
  for (const auto& [xf, builtin, level, name] : FStyleRecords) {
    if (xf < 0 || static_cast<std::size_t>(xf) >= FXfs.size() ||
        styleIndex[static_cast<std::size_t>(xf)] < 0) {
      continue;
    }
    std::string n = builtin >= 0 && builtin < 10 ? kBuiltinStyles[builtin] : name;
    if (builtin == 1 || builtin == 2) {
      n += std::to_string(level + 1);
    }
    if (n.empty() || !styleNames.insert(n).second) {
      continue;
    }
    cellStyles += "<cellStyle name=\"" + Attr(n) + "\" xfId=\"" +
                  std::to_string(styleIndex[static_cast<std::size_t>(xf)]) + "\"";
    if (builtin >= 0) {
      cellStyles += " builtinId=\"" + std::to_string(builtin) + "\"";
      if (builtin == 1 || builtin == 2) {
        cellStyles += " iLevel=\"" + std::to_string(level) + "\"";
      }
    }
    cellStyles += "/>";
    ++cellStyleCount;
  }
  if (cellStyleCount == 0) {
    cellStyles = "<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>";
    cellStyleCount = 1;
  }
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  if (numFmtCount > 0) {
    xml += "<numFmts count=\"" + std::to_string(numFmtCount) + "\">" + numFmts + "</numFmts>";
  }
  xml += "<fonts count=\"" + std::to_string(FFonts.size()) + "\">" + fonts + "</fonts>";
  xml += "<fills count=\"" + std::to_string(fills.size()) + "\">";
  for (const std::string& f : fills)
    xml += f;
  xml += "</fills><borders count=\"" + std::to_string(borders.size()) + "\">";
  for (const std::string& b : borders)
    xml += b;
  xml += "</borders><cellStyleXfs count=\"" + std::to_string(styleCount) + "\">" + styleXfs +
         "</cellStyleXfs><cellXfs count=\"" + std::to_string(cellCount) + "\">" + cellXfs +
         "</cellXfs><cellStyles count=\"" + std::to_string(cellStyleCount) + "\">" + cellStyles +
         "</cellStyles>";
  xml += "<dxfs count=\"" + std::to_string(FDxfs.size()) + "\">";
  for (const std::string& d : FDxfs)
    xml += d;
  xml += "</dxfs>";
  std::string colors;
  if (!std::equal(FPalette.begin(), FPalette.end(), kDefaultPalette.begin())) {
    xml += "<colors><indexedColors>";
    for (int i = 0; i < 64; ++i) {
      std::uint32_t rgb = i < 8    ? kDefaultPalette[static_cast<std::size_t>(i)]
                          : i < 64 ? FPalette[static_cast<std::size_t>(i - 8)]
                                   : 0;
      char b[16];
      std::snprintf(b, sizeof b, "%06X", rgb);
      xml += std::string("<rgbColor rgb=\"FF") + b + "\"/>";
    }
    xml += "</indexedColors></colors>";
  }
  return xml + "</styleSheet>";
}

std::string XlsReader::WorkbookXml() {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
  xml += FDate1904 ? "<workbookPr date1904=\"1\"/>" : "<workbookPr/>";
  int active = 0;
  for (const SheetInfo& s : FSheets) {
    if (s.ModelIndex >= 0 && &s - FSheets.data() == FActiveTab) {
      active = s.ModelIndex;
    }
  }
  xml +=
      "<bookViews><workbookView activeTab=\"" + std::to_string(active) + "\"/></bookViews><sheets>";
  for (const SheetInfo& s : FSheets) {
    if (s.ModelIndex < 0) {
      continue;
    }
    xml +=
        "<sheet name=\"" + Attr(s.Name) + "\" sheetId=\"" + std::to_string(s.ModelIndex + 1) + "\"";
    if (s.Visibility == 1)
      xml += " state=\"hidden\"";
    if (s.Visibility == 2)
      xml += " state=\"veryHidden\"";
    xml += " r:id=\"rId" + std::to_string(s.ModelIndex + 1) + "\"/>";
  }
  xml += "</sheets>";
  if (FLinkCount > 0) {
    xml += "<externalReferences>";
    for (int n = 1; n <= FLinkCount; ++n) {
      xml += "<externalReference r:id=\"rIdL" + std::to_string(n) + "\"/>";
    }
    xml += "</externalReferences>";
  }
  std::string names;
  std::set<std::pair<int, std::string>> seen;
  for (const NameInfo& n : FNames) {
    if (n.Name.empty() || n.Function) {
      continue;
    }
    int local = -1;
    if (n.Sheet > 0) {
      if (static_cast<std::size_t>(n.Sheet) > FSheets.size() ||
          FSheets[static_cast<std::size_t>(n.Sheet - 1)].ModelIndex < 0) {
        continue;
      }
      local = FSheets[static_cast<std::size_t>(n.Sheet - 1)].ModelIndex;
    }
    std::optional<std::string> text = Decompile(n.Rgce, n.Extra, CellAddress{1, 1});
    if (!text || !seen.emplace(local, n.Name).second) {
      if (!text) {
        Warn("defined names with references outside the workbook");
      }
      continue;
    }
    names += "<definedName name=\"" + Attr(n.Name) + "\"";
    if (local >= 0)
      names += " localSheetId=\"" + std::to_string(local) + "\"";
    if (n.Hidden)
      names += " hidden=\"1\"";
    names += ">" + Text(*text) + "</definedName>";
  }
  if (!names.empty()) {
    xml += "<definedNames>" + names + "</definedNames>";
  }
  return xml + "<calcPr calcId=\"0\" fullCalcOnLoad=\"1\"/></workbook>";
}

std::string XlsReader::SheetXml(SheetData& sheet) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
  xml += "<sheetViews><sheetView workbookViewId=\"0\"";
  if (!sheet.ShowGrid)
    xml += " showGridLines=\"0\"";
  if (sheet.Selected)
    xml += " tabSelected=\"1\"";
  xml += ">";
  if (sheet.Frozen && (sheet.FrozenRows > 0 || sheet.FrozenCols > 0)) {
    int rows = std::min(sheet.FrozenRows, kMaxRows - 1);
    int cols = std::min(sheet.FrozenCols, kMaxColumns - 1);
    std::string pane = rows > 0 && cols > 0 ? "bottomRight" : rows > 0 ? "bottomLeft" : "topRight";
    xml += "<pane";
    if (cols > 0)
      xml += " xSplit=\"" + std::to_string(cols) + "\"";
    if (rows > 0)
      xml += " ySplit=\"" + std::to_string(rows) + "\"";
    int top = std::max(sheet.TopRow, rows);
    int left = std::max(sheet.LeftCol, cols);
    xml += " topLeftCell=\"" +
           FormatA1(
               CellAddress{std::min(top, kMaxRows - 1) + 1, std::min(left, kMaxColumns - 1) + 1}) +
           "\" activePane=\"" + pane + "\" state=\"frozen\"/>";
  }
  xml += "</sheetView></sheetViews>";
  xml += "<sheetFormatPr";
  if (sheet.BaseColWidth >= 0)
    xml += " baseColWidth=\"" + std::to_string(std::min(sheet.BaseColWidth, 255)) + "\"";
  if (sheet.DefaultColWidth > 0)
    xml += " defaultColWidth=\"" + Num(sheet.DefaultColWidth) + "\"";
  xml += " defaultRowHeight=\"" + Num(sheet.DefaultRowHeight > 0 ? sheet.DefaultRowHeight : 12.75) +
         "\"/>";
  if (!sheet.Cols.empty()) {
    xml += "<cols>";
    for (const ColInfo& c : sheet.Cols) {
      xml += "<col min=\"" + std::to_string(c.First + 1) + "\" max=\"" +
             std::to_string(c.Last + 1) + "\" width=\"" + Num(c.Width) + "\" customWidth=\"1\"";
      if (c.Xf >= 0 && static_cast<std::size_t>(c.Xf) < FCellXfOf.size() &&
          FCellXfOf[static_cast<std::size_t>(c.Xf)] != 0) {
        xml += " style=\"" + std::to_string(FCellXfOf[static_cast<std::size_t>(c.Xf)]) + "\"";
      }
      if (c.Hidden)
        xml += " hidden=\"1\"";
      xml += "/>";
    }
    xml += "</cols>";
  }
  xml += "<sheetData/>";
  if (!sheet.Merges.empty()) {
    xml += "<mergeCells count=\"" + std::to_string(sheet.Merges.size()) + "\">";
    for (const std::string& m : sheet.Merges)
      xml += "<mergeCell ref=\"" + m + "\"/>";
    xml += "</mergeCells>";
  }
  xml += sheet.CondFormats;
  if (sheet.ValidationCount > 0) {
    xml += "<dataValidations count=\"" + std::to_string(sheet.ValidationCount) + "\">" +
           sheet.Validations + "</dataValidations>";
  }
  if (!sheet.Hyperlinks.empty()) {
    xml += "<hyperlinks>" + sheet.Hyperlinks + "</hyperlinks>";
  }
  return xml + "</worksheet>";
}

void XlsReader::FillModel(model::Workbook& book, model::Worksheet& sheet, SheetData& data) {
  const std::uint32_t styleCount = book.Styles().Size();
  auto styleOf = [&](std::uint16_t xf) -> std::uint32_t {
    std::uint32_t s = xf < FCellXfOf.size() ? FCellXfOf[xf] : 0;
    return s < styleCount ? s : 0;
  };
  SheetPackage* file = SheetFile(sheet);
  auto* package = dynamic_cast<WorkbookPackage*>(book.FileData().get());
  // Writers that calculate nothing (xlwt) give every result as an empty text and leave
  // out the RECALCID record with which the spreadsheet application says which version
  // calculated the file: their formulas are calculated again.
  const bool calculatedNothing =
      !FHasRecalcId && FFormulaCount > 0 && FEmptyTextCount == FFormulaCount;
  std::unordered_map<std::string, std::pair<formula::Formula, CellAddress>> shapes;
  // Storage sized once: each row's cells, the rows and the formula pool.
  sheet.ReserveRowsFor(data.Cells, [](const CellRecord& c) { return std::size_t{c.Row}; });
  sheet.FormulaPool().reserve(data.Formulas.size());
  // The text of each shared string is interned once, when a cell first uses it.
  std::vector<std::uint32_t> pooled(FSst.size() + data.Texts.size(), UINT32_MAX);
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
            c.Index < FSst.size() ? FSst[c.Index] : data.Texts[c.Index - FSst.size()];
        pooled[c.Index] = book.Strings().Intern(text);
      }
      cell.Kind = model::CellKind::Text;
      cell.Index = pooled[c.Index];
      if (file && package && c.Index < FSst.size() && FSstRuns.count(c.Index)) {
        CellExtra& extra = file->Extras[{at.Row, at.Col}];
        extra.RichIndex = RichText(*package, c.Index);
        extra.RichPoolIndex = cell.Index;
      }
      break;
    }
    case CellRecord::Kind::Formula: {
      FormulaRecord& f = data.Formulas[c.Index];
      if (f.EmptyText && calculatedNothing) {
        f.Cached = Variant();
      }
      std::optional<std::string> text;
      const std::string_view* rgce = &f.Rgce;
      const std::string_view* extra = &f.Extra;
      bool array = false;
      if (auto exp = biff::ExpReference(f.Rgce, 8)) {
        auto it = data.Shared.find(*exp);
        rgce = extra = nullptr;
        if (it != data.Shared.end()) {
          const ShrFmla& s = it->second;
          rgce = &s.Rgce;
          extra = &s.Extra;
          array = s.Array;
          if (s.Array) {
            if (exp->first == c.Row && exp->second == c.Col) {
              text = Decompile(s.Rgce, s.Extra, at);
              if (text && file) {
                file->Extras[{at.Row, at.Col}].ArrayRef = RefText(s.Row1, s.Col1, s.Row2, s.Col2);
              }
            } else {
              StoreValue(sheet, at, f.Cached); // a cell of an array: its value only
              sheet.SetStyle(at, cell.Style);
              continue;
            }
          }
        }
      }
      // Formulas filled down or across have the same tokens but for their positions:
      // one is parsed, the others are shifted copies sharing its representation.
      std::optional<formula::Formula> parsed;
      std::string key;
      if (rgce && !array) {
        biff::FormulaContext cx = Context(at);
        cx.ShiftKey = true;
        if (std::optional<std::string> k = biff::DecompileFormula(*rgce, *extra, cx)) {
          key = std::move(*k);
          auto hit = shapes.find(key);
          if (hit != shapes.end()) {
            parsed = formula::Shift(hit->second.first, hit->second.second, at);
          } else {
            text = Decompile(*rgce, *extra, at);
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
          shapes.emplace(std::move(key), std::make_pair(*parsed, at));
        }
      }
      if (parsed) {
        sheet.SetFormulaWithValue(at, *parsed, f.Cached);
      } else {
        StoreValue(sheet, at, f.Cached);
        ++FUnreadFormulas;
      }
      sheet.SetStyle(at, cell.Style);
      continue;
    }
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

// The runs of a shared string as the package writes a rich text: one <r> per run, the
// run's font as its properties; characters before the first run take the cell's font.
std::int32_t XlsReader::RichText(WorkbookPackage& package, std::uint32_t sst) {
  auto known = FRichOfSst.find(sst);
  if (known != FRichOfSst.end()) {
    return known->second;
  }
  const std::string& text = FSst[sst];
  const auto& runs = FSstRuns[sst];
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
    if (font >= 0 && id >= 0 && static_cast<std::size_t>(id) < FFonts.size()) {
      const Font& f = FFonts[static_cast<std::size_t>(id)];
      xml += "<rPr><rFont val=\"" + Attr(f.Name) + "\"/>";
      if (f.Bold)
        xml += "<b/>";
      if (f.Italic)
        xml += "<i/>";
      if (f.Strike)
        xml += "<strike/>";
      if (f.Color != 0x7FFF && f.Color != 64)
        xml += "<color " + Color(f.Color) + "/>";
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
  FRichOfSst.emplace(sst, index);
  return index;
}

void XlsReader::AddShapes(model::Worksheet& sheet, SheetData& data) {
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
        Warn("grouped shapes");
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
      if (s.BlipIndex < 1 || static_cast<std::size_t>(s.BlipIndex) > FBlips.size() ||
          FBlips[static_cast<std::size_t>(s.BlipIndex - 1)].Format == PictureFormat::Unknown) {
        Warn("pictures in metafile formats");
        continue;
      }
      const biff::Blip& blip = FBlips[static_cast<std::size_t>(s.BlipIndex - 1)];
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
      case 5: Warn("charts"); break;
      case 0x19: Warn("comments' drawing"); break;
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
      case 0x14: Warn("form controls"); break;
      default: Warn("drawn shapes"); break;
      }
      continue;
    }
    sheet.Shapes().push_back(std::move(shape));
  }
}

std::unique_ptr<model::Workbook> XlsReader::Load(const std::string& bytes,
                                                 const FormatSettings& settings) {
  CompoundFile cf(bytes, FPath, FLimits);
  if (cf.Has("EncryptionInfo") && cf.Has("EncryptedPackage")) {
    throw FileError(FPath + ": the workbook is protected with a password to open (an encrypted "
                            "workbook package); remove the password in the spreadsheet application "
                            "and save it again");
  }
  std::string streamName = cf.Has("Workbook") ? "Workbook" : "Book";
  if (!cf.Has(streamName)) {
    throw FileError(FPath + ": the compound file holds no workbook stream (Workbook or Book)");
  }
  if (cf.Has("_VBA_PROJECT_CUR"))
    Warn("VBA project");
  if (cf.Has("_SX_DB_CUR"))
    Warn("pivot tables");
  return LoadStream(cf.ReadStream(streamName), streamName, settings);
}

std::unique_ptr<model::Workbook> XlsReader::LoadStream(const std::string& stream,
                                                       const std::string& streamName,
                                                       const FormatSettings& settings) {
  FWhere = FPath + ": stream " + streamName;
  FStream = stream;
  biff::RecordWalker walker(stream, FWhere);
  ReadGlobals(walker);

  std::vector<SheetData> sheets;
  int modelIndex = 0;
  std::set<std::string> names;
  for (SheetInfo& info : FSheets) {
    if (info.Type != 0) {
      Warn(info.Type == 2 ? "charts" : info.Type == 6 ? "VBA project" : "macro sheets");
      continue;
    }
    if (info.Pos >= stream.size()) {
      throw FileError(FWhere + ": sheet \"" + info.Name + "\" begins past the end of the stream");
    }
    info.Name = UsableSheetName(info.Name, names);
    info.ModelIndex = modelIndex++;
    sheets.emplace_back();
    ReadSheet(walker, info, sheets.back());
  }
  if (sheets.empty()) {
    throw FileError(FPath + ": the workbook has no worksheet");
  }

  std::vector<std::pair<std::string, std::string>> parts;
  std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" +
      std::string(ooxml::kMainXlsx) +
      "\"/><Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
  std::string bookRels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::string part = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
    types += "<Override PartName=\"/" + part +
             "\" "
             "ContentType=\"application/"
             "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    bookRels +=
        "<Relationship Id=\"rId" + std::to_string(i + 1) +
        "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet" +
        std::to_string(i + 1) + ".xml\"/>";
  }
  for (const SupBook& book : FSupBooks) {
    if (book.Link == 0) {
      continue;
    }
    const std::string n = std::to_string(book.Link);
    const std::string part = "xl/externalLinks/externalLink" + n + ".xml";
    types += "<Override PartName=\"/" + part +
             "\" ContentType=\"application/"
             "vnd.openxmlformats-officedocument.spreadsheetml.externalLink+xml\"/>";
    bookRels += "<Relationship Id=\"rIdL" + n +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                "externalLink\" Target=\"externalLinks/externalLink" +
                n + ".xml\"/>";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                      "<externalLink xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                      "main\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                      "relationships\"><externalBook r:id=\"rId1\">";
    if (!book.Sheets.empty()) {
      xml += "<sheetNames>";
      for (const std::string& sheet : book.Sheets) {
        xml += "<sheetName val=\"" + Attr(sheet) + "\"/>";
      }
      xml += "</sheetNames>";
    }
    if (!book.ExternNames.empty()) {
      xml += "<definedNames>";
      for (const std::string& name : book.ExternNames) {
        xml += "<definedName name=\"" + Attr(name) + "\"/>";
      }
      xml += "</definedNames>";
    }
    parts.emplace_back(part, xml + "</externalBook></externalLink>");
    parts.emplace_back(
        "xl/externalLinks/_rels/externalLink" + n + ".xml.rels",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "relationships/externalLinkPath\" Target=\"" +
            Attr(book.Target) + "\" TargetMode=\"External\"/></Relationships>");
  }
  bookRels += "<Relationship Id=\"rIdS\" "
              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
              "Target=\"styles.xml\"/></Relationships>";
  // Styles first: the sheets refer to cell XFs by their new numbers (the conditional
  // formats' dxfs were collected while the sheets were read).
  std::string styles = StylesXml();
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::string part = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
    parts.emplace_back(part, SheetXml(sheets[i]));
    if (!sheets[i].ExternalLinks.empty()) {
      std::string rels =
          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
      for (std::size_t k = 0; k < sheets[i].ExternalLinks.size(); ++k) {
        rels += "<Relationship Id=\"rIdH" + std::to_string(k + 1) +
                "\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                "hyperlink\" "
                "Target=\"" +
                Attr(sheets[i].ExternalLinks[k].second) + "\" TargetMode=\"External\"/>";
      }
      parts.emplace_back("xl/worksheets/_rels/sheet" + std::to_string(i + 1) + ".xml.rels",
                         rels + "</Relationships>");
    }
  }
  parts.emplace_back("xl/styles.xml", styles);
  parts.emplace_back("xl/workbook.xml", WorkbookXml());
  parts.emplace_back("xl/_rels/workbook.xml.rels", bookRels);
  parts.emplace_back(
      "_rels/.rels",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"xl/workbook.xml\"/></Relationships>");
  parts.emplace_back("[Content_Types].xml", types + "</Types>");

  std::unique_ptr<model::Workbook> book =
      LoadXlsx(Package::FromParts(parts, FPath), FPath, settings, FLimits);
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    model::Worksheet& sheet = book->Sheet(static_cast<int>(i));
    FillModel(*book, sheet, sheets[i]);
    AddShapes(sheet, sheets[i]);
    sheets[i] = SheetData(); // what is in the model need not be held twice
  }
  for (int s = 0; s < book->SheetCount(); ++s) {
    for (model::FormulaSlot& slot : book->Sheet(s).FormulaPool()) {
      if (!slot.Value.IsEmpty()) {
        slot.Generation = book->CalcGeneration();
      }
    }
  }
  if (FUnreadFormulas > 0) {
    Warn("the formulas of " + std::to_string(FUnreadFormulas) + " cell" +
         (FUnreadFormulas == 1 ? "" : "s") + " (their values are kept)");
  }
  if (!FWarnings.empty()) {
    std::string list;
    for (const std::string& w : FWarnings) {
      list += (list.empty() ? "" : ", ") + w;
    }
    book->SetLoadWarning(std::filesystem::path(FPath).filename().string() +
                         ": not read from the .xls file: " + list);
  }
  book->SetFileFormat(file_format::kXls);
  book->SetPath(FPath);
  book->SetSaved(true);
  return book;
}

} // namespace

std::unique_ptr<model::Workbook> LoadXls(const std::string& bytes, const std::string& path,
                                         const FormatSettings& settings,
                                         const PackageLimits& limits) {
  return XlsReader(path, limits).Load(bytes, settings);
}

std::unique_ptr<model::Workbook> LoadXlsWorkbookStream(const std::string& stream,
                                                       const std::string& path,
                                                       const FormatSettings& settings,
                                                       const PackageLimits& limits) {
  return XlsReader(path, limits).LoadStream(stream, "Workbook", settings);
}

} // namespace tabulon::spreadsheet::io
