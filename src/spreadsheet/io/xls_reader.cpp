// Reading the BIFF8 workbook stream of an .xls file, record by record. The globals (code
// page, date mode, fonts, formats, XF records, palette, styles, sheets, shared strings,
// external references, names, the drawing group) come first, then one substream per
// sheet at the offset its BOUNDSHEET gives. Each record kind has a function of its own
// named after the record, called from one table for the globals and one for a sheet;
// what they read is kept in an XlsBook and a SheetData per sheet (xls_book.h). The
// package parts are written from those (xls_package_parts.cpp) for the package reader,
// and the cells go into the model directly (xls_fill.cpp), which keeps a 65,536-row sheet
// from being printed and parsed as XML.
#include "spreadsheet/io/xls_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>

#include "spreadsheet/io/biff_reader.h"
#include "spreadsheet/io/biff_record.h"
#include "spreadsheet/io/compound_file.h"
#include "spreadsheet/io/io_error.h"
#include "spreadsheet/io/package.h"
#include "spreadsheet/io/workbook_io.h"
#include "spreadsheet/io/xls_book.h"
#include "spreadsheet/io/xls_drawing.h"
#include "spreadsheet/io/xls_fill.h"
#include "spreadsheet/io/xls_formula.h"
#include "spreadsheet/io/xls_package_parts.h"
#include "spreadsheet/io/xlsx_internal.h"
#include "spreadsheet/numfmt/number_format.h"
#include "tabulon/util/biff_record_types.h"
#include "tabulon/util/codepage.h"

namespace tabulon::spreadsheet::io {

namespace {

using biff::Cursor;
using biff::Record;
using namespace xls;

// The target of an external link from the encoded path of a SUPBOOK record: a leading
// 0x01 starts the encoded form, in which 0x01 X is drive X (0x01 '@' a UNC server), 0x02
// the root of the workbook's own drive, 0x03 a folder separator and 0x04 the folder above.
std::string LinkTarget(const std::string& path) {
  // A path without the leading 0x01 is already plain text and comes back unchanged, control
  // characters included. ReadSupBook looks for those afterwards to tell a DDE or OLE link from a
  // workbook.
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
      // Whatever was gathered in out is dropped, since a URL is complete in itself. The test on i
      // + 1 also keeps substr(i + 2) within range: at most it starts at the end and gives an empty
      // string.
      if (i + 1 < path.size()) {
        return path.substr(i + 2);
      }
      break;
    default:
      // Control characters without a meaning above are left out of the target.
      if (static_cast<unsigned char>(path[i]) >= 0x20) {
        out += path[i];
      }
    }
  }
  return out;
}

// The key under which UsableSheetName records a name, so that Data and DATA count as the same
// sheet. The cast to unsigned char is needed because std::toupper is undefined for negative
// values, which UTF-8 bytes can be where char is signed.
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
  // A name that passes the check skips the mending, but still goes through the search for
  // duplicates below.
  if (!model::CheckSheetName(out).empty()) {
    for (char& c : out) {
      // std::strchr also finds the terminating zero of its list, so a NUL character inside the
      // name becomes an underscore too.
      if (std::strchr(":\\/?*[]", c)) {
        c = '_';
      }
    }
    while (!out.empty() && out.front() == '\'')
      out.erase(0, 1);
    // Cut to 31 code points, never inside a UTF-8 sequence.
    std::size_t points = 0, cut = out.size();
    for (std::size_t i = 0; i < out.size(); ++i) {
      // Bytes of the form 10xxxxxx continue a character, so only the others are counted. The cut
      // falls at the first byte of the 32nd character, which leaves 31 whole ones.
      if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80 && ++points == 32) {
        cut = i;
        break;
      }
    }
    out.resize(cut);
    // Done after the cut, because cutting can bring an apostrophe to the end that was in the
    // middle before.
    while (!out.empty() && out.back() == '\'')
      out.pop_back();
    // The last resort when nothing is left or the mended name is still refused; several such
    // sheets become Sheet, Sheet (2) and so on through the loop below.
    if (out.empty() || !model::CheckSheetName(out).empty()) {
      out = "Sheet";
    }
  }
  std::string base = out;
  // insert both tests and reserves the name, so the loop ends with the returned name already in
  // taken. With Data taken, a sheet named data fails the first insert and becomes data (2).
  for (int n = 2; !taken.insert(Upper(out)).second; ++n) {
    std::string suffix = " (" + std::to_string(n) + ")";
    // The suffix has to fit in the 31 as well: " (2)" takes 4, which leaves 27 bytes of the base.
    // The limit is counted in bytes here, which can only be stricter than counting characters.
    std::string head =
        base.substr(0, base.size() > 31 - suffix.size() ? 31 - suffix.size() : base.size());
    // The cut above is by bytes, so a multi-byte character at the end is taken off whole: first
    // its continuation bytes, then its lead byte. This keeps the name valid UTF-8.
    while (!head.empty() && (static_cast<unsigned char>(head.back()) & 0xC0) == 0x80)
      head.pop_back();
    if (!head.empty() && static_cast<unsigned char>(head.back()) >= 0xC0)
      head.pop_back();
    out = head + suffix;
  }
  return out;
}

// Unpacks a number stored in 32 bits. Bit 1 chooses between a 30-bit signed integer and the upper
// half of a double, and bit 0 asks for a division by 100. For 0xC0E7 both bits are set: shifted
// right by 2 it is 12345, and the result is 123.45.
double RkValue(std::uint32_t rk) {
  double value;
  if (rk & 0x02) {
    // The cast to a signed type comes before the shift so that negative integers keep their sign.
    value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    // The two flag bits are cleared and the lower 32 bits of the double are zero. 0x3FF00000
    // becomes 0x3FF0000000000000, which is 1.0.
    std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFC) << 32;
    std::memcpy(&value, &bits, 8);
  }
  return (rk & 0x01) ? value / 100 : value;
}

// The state of reading one sheet's substream.
struct SheetRead {
  // The references point at objects owned by LoadStream, and the struct lives no longer than one
  // ReadSheet call.
  biff::RecordWalker& Walker;
  SheetInfo& Info;
  SheetData& Data;
  biff::SheetDrawing Drawing;
  // Cells read so far, formulas included; CountCell holds it against the limit for a sheet.
  std::uint64_t Cells = 0;
  int Depth = 0; ///< substreams inside the sheet (embedded charts)
  /// The cell of the FORMULA record just read, which a SHRFMLA or ARRAY record right after
  /// it belongs to.
  std::optional<std::pair<int, int>> LastFormula;
  /// LastFormula as it was before the record being read.
  std::optional<std::pair<int, int>> FormulaBefore;
};

// Reads one workbook and is then done with: FBook, the kept bytes and the warnings gather over the
// whole load and are not reset. The globals must be read before the sheets, because cell records
// refer to shared strings and formulas to names and external sheets by index.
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
  // Pieces of the drawing group are appended to drawingGroup across calls; ReadGlobals decodes
  // them once the last one is in.
  void ReadGlobalsRecord(const Record& record, Cursor& in, std::string& drawingGroup);
  void ReadBof(const Record& record);
  void ReadCodePage(Cursor& in);
  void ReadFormat(Cursor& in);
  // --- one sheet -----------------------------------------------------------------
  void ReadSheet(biff::RecordWalker& walker, SheetInfo& info, SheetData& sheet);
  void ReadSheetRecord(SheetRead& st, const Record& record, Cursor& in);
  void CountCell(SheetRead& st) const;
  void AddCell(SheetRead& st, const CellRecord& cell) const;
  void ReadNumber(SheetRead& st, Cursor& in) const;
  void ReadRk(SheetRead& st, Cursor& in) const;
  void ReadMulCells(SheetRead& st, Cursor& in, bool rk) const;
  void ReadBlank(SheetRead& st, Cursor& in) const;
  void ReadLabelSst(SheetRead& st, Cursor& in) const;
  void ReadLabel(SheetRead& st, Cursor& in) const;
  void ReadBoolErr(SheetRead& st, Cursor& in) const;
  void ReadFormula(SheetRead& st, Cursor& in);
  void ReadShrFmla(SheetRead& st, const Record& record, Cursor& in);
  void ReadHlink(Cursor& in, SheetData& sheet);
  std::string HlinkMoniker(Cursor& in);
  void ReadDv(Cursor& in, SheetData& sheet);
  void ReadCondFmt(Cursor& in, SheetData& sheet, biff::RecordWalker& walker);
  void ReadObj(SheetRead& st, const Record& record);
  void ReadTxo(SheetRead& st, Cursor& in);
  std::string DrawingContinues(biff::RecordWalker& walker, biff::SheetDrawing& drawing,
                               std::size_t chars, std::size_t runs);
  std::string Dxf(Cursor& in);
  std::string DxfFont(Cursor& in) const;
  [[noreturn]] void ContinuesNothing(const Record& record) const;
  // Bytes of the stream stay where they are; bytes of a record joined with its CONTINUE
  // records (kept in a buffer that the next record reuses) are copied.
  std::string_view Keep(std::string_view bytes) {
    // An empty view needs no storage. Otherwise the view is compared with the bounds of FStream,
    // which LoadStream must therefore have set before the first record is read.
    if (bytes.empty() || (bytes.data() >= FStream.data() &&
                          bytes.data() + bytes.size() <= FStream.data() + FStream.size())) {
      return bytes;
    }
    return FKept.emplace_back(bytes);
  }

  std::string FPath;
  PackageLimits FLimits;
  // The file and stream name that begin the error messages about records.
  std::string FWhere;
  XlsBook FBook;
  // Decodes 8-bit texts by the workbook's code page. It is null until a CODEPAGE record is read
  // and when the page is not supported; its users then fall back to Latin-1.
  std::unique_ptr<TCodePageDecoder> FDecoder;
  // A view of the string given to LoadStream. Formula tokens in the sheets' data point into it, so
  // that string must stay alive until LoadStream returns.
  std::string_view FStream;
  // A deque, because adding at its end leaves the existing strings where they are. Views into them
  // would dangle if the strings were moved, as a growing vector would do.
  std::deque<std::string> FKept;
};

// --- globals ----------------------------------------------------------------------

void ReadFont(XlsBook& book, Cursor& in) {
  Font f;
  // The height is stored in twentieths of a point: 200 gives 10 points.
  f.Height = in.U16() / 20.0;
  std::uint16_t flags = in.U16();
  f.Italic = flags & 0x02;
  f.Strike = flags & 0x08;
  f.Color = in.U16();
  // The record holds a weight and no bold flag; 400 is normal and 700 bold.
  f.Bold = in.U16() >= 700;
  f.Script = in.U16();
  f.Underline = in.U8();
  f.Family = in.U8();
  f.CharSet = in.U8();
  in.U8();
  f.Name = in.UnicodeString(false);
  // The order of the FONT records is kept, since XF records refer to fonts by number. The same
  // holds for the XF records themselves, which cells name by index.
  book.Fonts.push_back(std::move(f));
}

void ReadXf(XlsBook& book, Cursor& in) {
  Xf x;
  x.Font = in.U16();
  x.Format = in.U16();
  std::uint16_t flags = in.U16();
  x.Locked = flags & 0x01;
  x.Hidden = flags & 0x02;
  x.Style = flags & 0x04;
  // The upper 12 bits. With flags of 0xFFF5 the record is locked, not hidden, a style, and its
  // parent is 0xFFF.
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
  // Four line styles of 4 bits each come first, then two colors of 7 bits. 0x20401111 gives style
  // 1 on every side and color 64 for both left and right; the colors of top and bottom are in the
  // next field.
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
  // Two colors of 7 bits share the field: 0x20C0 gives 64 for the foreground and 65 for the
  // background.
  std::uint16_t fill = in.U16();
  x.PatternFore = fill & 0x7F;
  x.PatternBack = (fill >> 7) & 0x7F;
  book.Xfs.push_back(x);
}

void ReadName(XlsBook& book, Cursor& in) {
  static const char* const kBuiltin[] = {
      "Consolidate_Area", "Auto_Open",       "Auto_Close",   "Extract",        "Database",
      "Criteria",         "Print_Area",      "Print_Titles", "Recorder",       "Data_Form",
      "Auto_Activate",    "Auto_Deactivate", "Sheet_Title",  "_FilterDatabase"};
  NameInfo name;
  std::uint16_t flags = in.U16();
  name.Hidden = flags & 0x01;
  name.Function = flags & 0x02;
  // A built-in name is stored as one character whose code is an index into kBuiltin. Code 6 gives
  // _xlnm.Print_Area, the spelling that workbook packages use.
  bool builtin = flags & 0x20;
  in.U8();
  std::size_t cch = in.U8();
  std::size_t cce = in.U16();
  in.U16();
  name.Sheet = in.U16();
  in.Skip(4);
  bool wide = in.U8() & 0x01;
  std::string text = in.UnicodeChars(cch, wide);
  // A code beyond the table is not looked up, and the text is then kept as an ordinary name. The
  // cast to unsigned prevents a negative index.
  if (builtin && !text.empty() && static_cast<std::uint8_t>(text[0]) < std::size(kBuiltin)) {
    name.Name = std::string("_xlnm.") + kBuiltin[static_cast<std::uint8_t>(text[0])];
  } else {
    name.Name = text;
  }
  // The claimed length is limited to what the record holds. The tokens and the data after them are
  // copied, because the record's bytes may lie in a buffer that the next record reuses.
  name.Rgce.assign(in.Bytes(std::min(cce, in.Left())));
  name.Extra.assign(in.Bytes(in.Left()));
  book.Names.push_back(std::move(name));
}

void ReadWindow1(XlsBook& book, Cursor& in) {
  in.Skip(10);
  book.ActiveTab = in.U16();
}

void ReadPalette(XlsBook& book, Cursor& in) {
  // A larger count in the record is cut to 56 entries, so the writes below stay within those.
  std::size_t count = std::min<std::size_t>(in.U16(), 56);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t rgb = in.U32();
    // The file has red in the lowest byte and the palette here has it in the highest, so the outer
    // bytes change places: 0x00336699 becomes 0x996633.
    book.Palette[i] = (rgb & 0xFF) << 16 | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
  }
}

void ReadStyle(XlsBook& book, Cursor& in) {
  std::uint16_t ixfe = in.U16();
  // The top bit marks a built-in style, which has a number and an outline level in place of a
  // name. 0x8010 is a built-in style on XF 16. Styles with a name of their own are stored with -1
  // as their number.
  if (ixfe & 0x8000) {
    int builtin = in.U8();
    int level = in.U8();
    book.StyleRecords.emplace_back(ixfe & 0x0FFF, builtin, level, std::string());
    return;
  }
  try {
    // The name is read before anything is added, so a failure leaves no half-filled entry in the
    // list.
    book.StyleRecords.emplace_back(ixfe & 0x0FFF, -1, 0, in.UnicodeString(true));
  } catch (const FileError&) {
    // a style name that does not fit its record: the style is not listed
  }
}

void ReadBoundSheet(XlsBook& book, Cursor& in) {
  SheetInfo sheet;
  // The offset of the sheet's BOF record in the stream, to which ReadSheet moves. Sheets need not
  // lie in the stream in the order of their tabs.
  sheet.Pos = in.U32();
  sheet.Visibility = in.U8() & 0x03;
  sheet.Type = in.U8();
  sheet.Name = in.UnicodeString(false);
  book.Sheets.push_back(std::move(sheet));
}

void ReadSst(XlsBook& book, Cursor& in) {
  // The first count is how often strings are used in the whole workbook, which is not needed; the
  // second is the number of different strings.
  in.U32();
  std::uint32_t unique = in.U32();
  // The count is a claim: each entry takes at least three bytes, so it cannot reserve
  // more than the record could hold.
  book.Sst.reserve(std::min<std::size_t>(unique, in.Left() / 3));
  std::vector<std::pair<std::uint16_t, std::uint16_t>> runs;
  // A table that ends early is accepted with the strings it has. ReadLabelSst compares with the
  // real size of the table, so a cell that points beyond it is noticed there.
  while (!in.AtEnd() && book.Sst.size() < unique) {
    book.Sst.push_back(in.UnicodeString(true, runs));
    if (!runs.empty()) {
      // Only strings with formatting runs get an entry, under their index in Sst, which is the
      // number a LABELSST record gives.
      book.SstRuns.emplace(static_cast<std::uint32_t>(book.Sst.size() - 1), runs);
    }
  }
}

void ReadSupBook(XlsBook& book, Cursor& in) {
  SupBook sb;
  const std::size_t sheets = in.U16();
  std::uint16_t cch = in.U16();
  // Two values of this field are markers, one for the workbook itself and one for add-in
  // functions. Any other value is the length of the encoded path that follows.
  sb.What = cch == 0x0401   ? SupBook::Kind::Self
            : cch == 0x3A01 ? SupBook::Kind::AddIn
                            : SupBook::Kind::External;
  if (sb.What == SupBook::Kind::External) {
    try {
      const bool wide = in.U8() & 0x01;
      sb.Target = LinkTarget(in.UnicodeChars(cch, wide));
      for (std::size_t i = 0; i < sheets && !in.AtEnd(); ++i) {
        sb.Sheets.push_back(in.UnicodeString(true));
      }
    } catch (const Error&) {
      // a record cut short names no workbook: its references keep their values
      sb.Target.clear();
    }
    // A DDE or OLE link names its server and topic with a control character between; a
    // blank path is the place of a link since removed.
    const bool linked = std::none_of(sb.Target.begin(), sb.Target.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x20; }) &&
                        sb.Target.find_first_not_of(' ') != std::string::npos;
    // A target cleared by the handler above fails this test as well, so a broken record ends in
    // the same warning as a DDE link and gets no link number.
    if (!linked) {
      book.Warn("external references");
    } else {
      sb.Link = ++book.LinkCount;
    }
  }
  // The entry is added even when it has no usable target, because EXTERNSHEET records refer to
  // SUPBOOK records by position; leaving one out would shift all that follow.
  book.SupBooks.push_back(std::move(sb));
}

void ReadExternName(XlsBook& book, Cursor& in) {
  in.U16();
  in.U32();
  std::string name = in.UnicodeString(false);
  // An EXTERNNAME record belongs to the SUPBOOK record before it, so the last entry is the right
  // one. Without one the name has no owner and is dropped.
  if (!book.SupBooks.empty()) {
    book.SupBooks.back().ExternNames.push_back(std::move(name));
  }
}

void ReadExternSheet(XlsBook& book, Cursor& in) {
  std::size_t count = in.U16();
  // Each entry is three 16-bit fields, hence the 6 bytes; a count larger than the record stops at
  // the last whole entry.
  for (std::size_t i = 0; i < count && in.Left() >= 6; ++i) {
    Xti x;
    x.SupBook = in.U16();
    // The sheet numbers are signed, since negative values have meanings of their own: 0xFFFF reads
    // as -1.
    x.First = in.I16();
    x.Last = in.I16();
    book.Xtis.push_back(x);
  }
}

// Checks the first record of the globals, so that another BIFF version is refused before any of
// its records is read by the wrong layout. The BOF of a sheet is checked for its record number
// only, in ReadSheet.
void XlsReader::ReadBof(const Record& record) {
  if (record.Id != rt::kBof) {
    throw FileError(FWhere + ": does not begin with a BOF record");
  }
  Cursor in(record, FWhere);
  std::uint16_t version = in.U16();
  if (version != 0x0600) {
    throw FileError(FWhere + ": BIFF version " + biff::Hex4(version) +
                    " is not supported (only the 97-2003 format, BIFF8, is read)");
  }
}

void XlsReader::ReadCodePage(Cursor& in) {
  int page = in.U16();
  // Translates values that are not plain 8-bit code pages: 1200 denotes UTF-16 and is read as
  // 1252, 32768 is Macintosh Roman (10000), and 32769 is again 1252.
  page = page == 1200 ? 1252 : page == 32768 ? 10000 : page == 32769 ? 1252 : page;
  try {
    FDecoder = std::make_unique<TCodePageDecoder>(page);
  } catch (const Error&) {
    FDecoder.reset(); // 8-bit texts of BIFF8 are Latin-1; only old paths use the page
  }
}

void XlsReader::ReadFormat(Cursor& in) {
  int id = in.U16();
  // The failed attempt below may have moved the cursor, so the place of the text is remembered for
  // the second one.
  std::size_t at = in.Pos();
  try {
    FBook.Formats[id] = in.UnicodeString(true);
  } catch (const FileError&) {
    // Some writers store the code with a one-byte length, as BIFF5 did.
    in.SetPos(at);
    std::string_view code = in.Bytes(std::min<std::size_t>(in.U8(), in.Left()));
    FBook.Formats[id] = FDecoder ? FDecoder->Decode(code) : biff::Latin1ToUtf8(code);
  }
}

// A CONTINUE record arrives on its own only if the record before it was read without joining, as a
// BOF is. Being noreturn, the function needs no break after it in the switches.
void XlsReader::ContinuesNothing(const Record& record) const {
  throw FileError(FWhere + ": record 0x003C at offset " + std::to_string(record.Offset) +
                  " continues no record");
}

void XlsReader::ReadGlobalsRecord(const Record& record, Cursor& in, std::string& drawingGroup) {
  switch (record.Id) {
  // Stops at once, because the contents of the records after FILEPASS are encrypted and would be
  // read as nonsense.
  case rt::kFilePass:
    throw FileError(FPath +
                    ": the workbook is protected with a password to open (FILEPASS record); "
                    "remove the password in the spreadsheet application and save it again");
  case rt::kCodePage: ReadCodePage(in); break;
  case rt::kDateMode: FBook.Date1904 = in.U16() != 0; break;
  case rt::kRecalcId: FBook.HasRecalcId = true; break;
  case rt::kWindow1: ReadWindow1(FBook, in); break;
  case rt::kFont: ReadFont(FBook, in); break;
  case rt::kFormat: ReadFormat(in); break;
  case rt::kXf: ReadXf(FBook, in); break;
  case rt::kPalette: ReadPalette(FBook, in); break;
  case rt::kStyle: ReadStyle(FBook, in); break;
  case rt::kBoundSheet: ReadBoundSheet(FBook, in); break;
  case rt::kSst: ReadSst(FBook, in); break;
  case rt::kSupBook: ReadSupBook(FBook, in); break;
  case rt::kExternName: ReadExternName(FBook, in); break;
  case rt::kExternSheet: ReadExternSheet(FBook, in); break;
  case rt::kName: ReadName(FBook, in); break;
  case rt::kDrawingGroup: drawingGroup.append(record.Body); break; // goes on in further ones
  case rt::kContinue: ContinuesNothing(record);
  // Records of other kinds are skipped without a warning.
  default: break;
  }
}

void XlsReader::ReadGlobals(biff::RecordWalker& walker) {
  Record record;
  // The BOF record is read without joining CONTINUE records; the records after it are read with
  // them, so their functions see one unbroken body.
  if (!walker.Next(record, false)) {
    throw FileError(FWhere + ": the workbook globals end without an EOF record");
  }
  ReadBof(record);
  std::string drawingGroup;
  while (true) {
    if (!walker.Next(record, true)) {
      throw FileError(FWhere + ": the workbook globals end without an EOF record");
    }
    if (record.Id == rt::kEof) {
      break;
    }
    Cursor in(record, FWhere);
    ReadGlobalsRecord(record, in, drawingGroup);
  }
  // Decoded only after the EOF record, as a picture may begin in one DRAWINGGROUP record and end
  // in another.
  if (!drawingGroup.empty()) {
    FBook.Blips = biff::ReadBlipStore(drawingGroup, FWhere + ": record 0x00EB");
  }
}

// --- one sheet --------------------------------------------------------------------

void XlsReader::CountCell(SheetRead& st) const {
  // Exactly the limit is still allowed. The count goes up before the cell is stored, so an
  // oversized sheet is stopped before its data grows past the limit.
  if (++st.Cells > FLimits.MaxCellsPerSheet) {
    throw FileError(FWhere + ": sheet \"" + st.Info.Name + "\" holds more than " +
                    std::to_string(FLimits.MaxCellsPerSheet) + " cells");
  }
}

void XlsReader::AddCell(SheetRead& st, const CellRecord& cell) const {
  CountCell(st);
  st.Data.Cells.push_back(cell);
}

// The row, column and XF record that every cell record begins with.
CellRecord CellHead(Cursor& in, CellRecord::Kind what = CellRecord::Kind::Blank) {
  CellRecord c;
  c.Row = in.U16();
  c.Col = in.U16();
  c.Xf = in.U16();
  c.What = what;
  return c;
}

void XlsReader::ReadNumber(SheetRead& st, Cursor& in) const {
  CellRecord c = CellHead(in, CellRecord::Kind::Number);
  c.Number = in.F64();
  if (!std::isfinite(c.Number)) {
    c.What = CellRecord::Kind::Error;
    c.Number = 0x24; // #NUM!, as the application shows a value it cannot hold
  }
  AddCell(st, c);
}

void XlsReader::ReadRk(SheetRead& st, Cursor& in) const {
  CellRecord c = CellHead(in, CellRecord::Kind::Number);
  c.Number = RkValue(in.U32());
  AddCell(st, c);
}

// MULRK and MULBLANK: cells of one row from a first column on, each with its XF record and,
// in a MULRK, its RK value.
void XlsReader::ReadMulCells(SheetRead& st, Cursor& in, bool rk) const {
  std::uint16_t row = in.U16();
  std::uint16_t col = in.U16();
  const std::size_t size = rk ? 6 : 2;
  // The record ends with its last column, 2 bytes that are not a cell. With three RK cells 20
  // bytes are left after the row and first column, and (20 - 2) / 6 gives 3. The count comes from
  // the size alone, and that last column is not read.
  std::size_t n = in.Left() >= 2 ? (in.Left() - 2) / size : 0;
  for (std::size_t i = 0; i < n; ++i) {
    CellRecord c;
    c.Row = row;
    c.Col = static_cast<std::uint16_t>(col + i);
    c.Xf = in.U16();
    if (rk) {
      c.What = CellRecord::Kind::Number;
      c.Number = RkValue(in.U32());
    }
    AddCell(st, c);
  }
}

void XlsReader::ReadBlank(SheetRead& st, Cursor& in) const {
  AddCell(st, CellHead(in));
}

void XlsReader::ReadLabelSst(SheetRead& st, Cursor& in) const {
  CellRecord c = CellHead(in, CellRecord::Kind::Text);
  std::uint32_t index = in.U32();
  // The shared strings are complete by now, since the globals are read first.
  if (index >= FBook.Sst.size()) {
    in.Fail("refers to shared string " + std::to_string(index) + " of " +
            std::to_string(FBook.Sst.size()));
  }
  c.Index = index;
  AddCell(st, c);
}

// LABEL and RSTRING: a text of the cell's own (the runs of an RSTRING are not kept).
void XlsReader::ReadLabel(SheetRead& st, Cursor& in) const {
  CellRecord c = CellHead(in, CellRecord::Kind::Text);
  // Texts of the sheet's own are numbered on from the shared strings, so one index serves both.
  // With 100 shared strings and 2 own texts so far, this one gets 102. The index has to be taken
  // before the text is added.
  c.Index = static_cast<std::uint32_t>(FBook.Sst.size() + st.Data.Texts.size());
  st.Data.Texts.push_back(in.UnicodeString(true));
  AddCell(st, c);
}

void XlsReader::ReadBoolErr(SheetRead& st, Cursor& in) const {
  CellRecord c = CellHead(in);
  std::uint8_t value = in.U8();
  // The value comes first and the flag that tells what it is second: with the flag set the value
  // is an error code, otherwise a Boolean.
  bool error = in.U8() != 0;
  c.What = error ? CellRecord::Kind::Error : CellRecord::Kind::Boolean;
  c.Number = value;
  AddCell(st, c);
}

void XlsReader::ReadFormula(SheetRead& st, Cursor& in) {
  // Counted here and not through AddCell, because the cell can be stored only after its index into
  // Formulas is known.
  CountCell(st);
  SheetData& sheet = st.Data;
  biff::RecordWalker& walker = st.Walker;
  CellRecord cell;
  cell.Row = in.U16();
  cell.Col = in.U16();
  cell.Xf = in.U16();
  cell.What = CellRecord::Kind::Formula;
  std::string_view bits = in.Bytes(8);
  FormulaRecord f;
  bool textFollows = false;
  bool emptyText = false;
  // The 8 bytes are the result as a double unless the last two are 0xFF. Such a double would be a
  // NaN, so no finite number is mistaken for the other form, in which byte 0 gives the kind of
  // result and byte 2 its value.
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
  // These bytes must be kept before the look-ahead for the text result below, which reads further
  // records and may reuse the buffer this record lies in.
  f.Rgce = Keep(in.Bytes(std::min(cce, in.Left())));
  f.Extra = Keep(in.Bytes(in.Left()));
  (void)flags; // "always calculate": the result is still the one last calculated
  ++FBook.FormulaCount;
  f.EmptyText = emptyText;
  // Counts formulas whose stored result is marked as an empty text, as distinct from those whose
  // text follows in a STRING record.
  FBook.EmptyTextCount += emptyText ? 1 : 0;
  if (textFollows) {
    // The result stays an empty text if no STRING record is found.
    f.Cached = Variant(std::string());
    // The text result is in the STRING record after the formula (and after a SHRFMLA
    // or ARRAY record that may come between).
    std::size_t back = walker.Position();
    Record next;
    // At most three records are looked at, and the search ends early at a record of a kind that
    // cannot stand between. CONTINUE records are joined only for a STRING, as a long text may run
    // on into them.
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
    // Goes back so that ReadSheet still meets a SHRFMLA or ARRAY record that was passed. The
    // STRING record is then seen a second time and ignored, having no case in ReadSheetRecord.
    walker.Seek(back);
  }
  cell.Index = static_cast<std::uint32_t>(sheet.Formulas.size());
  sheet.Formulas.push_back(std::move(f));
  sheet.Cells.push_back(cell);
  // Set last, for the record that comes next; ReadSheet clears it again if that record is not a
  // formula.
  st.LastFormula = {cell.Row, cell.Col};
}

// The target of a hyperlink given by a URL or a file moniker, by the class of the
// moniker; monikers of other classes are named in the load warning.
std::string XlsReader::HlinkMoniker(Cursor& in) {
  static const char kUrl[] = "\xE0\xC9\xEA\x79\xF9\xBA\xCE\x11\x8C\x82\x00\xAA\x00\x4B\xA9\x0B";
  static const char kFile[] = "\x03\x03\x00\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46";
  std::string_view clsid = in.Bytes(16);
  // The length of 16 is given because the class ids contain zero bytes, at which a comparison of C
  // strings would stop.
  if (clsid == std::string_view(kUrl, 16)) {
    std::size_t length = in.U32();
    // The length is in bytes and is rounded down to an even number, so that only whole UTF-16
    // units are converted: 7 becomes 6.
    std::string s = biff::Utf16LeToUtf8(in.Bytes(std::min(length, in.Left()) & ~std::size_t{1}));
    // The text ends at its first NUL, and the bytes after it are not part of the URL. Without a
    // NUL, find gives npos and the whole text is kept.
    return s.substr(0, s.find('\0'));
  }
  if (clsid == std::string_view(kFile, 16)) {
    std::string target;
    // The number of folders to go up from the workbook's own, written out below: 2 puts ../../
    // before the path.
    int up = in.U16();
    std::size_t ansiLength = in.U32();
    std::string ansi(in.Bytes(std::min(ansiLength, in.Left())));
    ansi = ansi.substr(0, ansi.find('\0'));
    in.Skip(24);
    std::size_t unicodeSize = in.U32();
    // The Unicode path is present only when its size is not zero. Otherwise the 8-bit path read
    // above is used, decoded by the workbook's code page.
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
    return prefix + target;
  }
  FBook.Warn("hyperlinks of other kinds");
  return {};
}

void XlsReader::ReadHlink(Cursor& in, SheetData& sheet) {
  // Rows come before columns in the record. The declarations are evaluated from left to right, so
  // the reads keep that order.
  int r1 = in.U16(), r2 = in.U16(), c1 = in.U16(), c2 = in.U16();
  in.Skip(16);
  in.U32();
  std::uint32_t flags = in.U32();
  auto hyperlinkString = [&] {
    std::size_t count = in.U32();
    // Compared by division, so a huge count cannot overflow in the multiplication by 2 below.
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
    // Not kept, but it has to be read to bring the cursor to the target after it.
    hyperlinkString(); // target frame
  }
  if (flags & 0x01) {
    if (flags & 0x100) {
      target = hyperlinkString();
    } else {
      target = HlinkMoniker(in);
    }
  }
  if (flags & 0x08) {
    location = hyperlinkString();
  }
  std::string ref = RefText(r1, c1, r2, c2);
  std::string xml = "<hyperlink ref=\"" + ref + "\"";
  if (!target.empty()) {
    // The relationship number is the position in ExternalLinks counted from 1, so the link must be
    // added before its id is written: the first one gets rIdH1.
    sheet.ExternalLinks.emplace_back(ref, target);
    xml += " r:id=\"rIdH" + std::to_string(sheet.ExternalLinks.size()) + "\"";
  }
  if (!location.empty()) {
    xml += " location=\"" + Attr(location) + "\"";
  }
  if (!display.empty()) {
    xml += " display=\"" + Attr(display) + "\"";
  }
  // A link that leads nowhere is left out. Its target is empty, so no entry was added to
  // ExternalLinks for it.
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
  // Two bits choose the entry, so there are four; the value 3 is treated as stop.
  static const char* const kErrorStyles[] = {"stop", "warning", "information", "stop"};
  std::uint32_t flags = in.U32();
  // An empty text may be stored as a single NUL character, which would otherwise end up in the
  // attribute.
  auto str = [&] {
    std::string s = in.UnicodeString(true);
    return s == std::string(1, '\0') ? std::string() : s;
  };
  // The order of the record: both titles first, then both messages.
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
      // The first cell of the first range, counted from 1, is the base for the relative references
      // in both formulas. Row 4 and column 1 of the file give row 5 and column 2, the cell B5.
      topLeft = CellAddress{r1 + 1, c1 + 1};
    }
    sqref += (i ? " " : "") + RefText(r1, c1, r2, c2);
  }
  if (sqref.empty()) {
    return;
  }
  int type = flags & 0x0F;
  std::string xml = std::string("<dataValidation type=\"") + kTypes[type & 7] + "\"";
  // With flags of 0x00600102 the type is 2, a decimal number, the operator is 6,
  // greaterThanOrEqual, and blanks are allowed.
  int op = (flags >> 20) & 0x0F;
  // No operator is written for the types none, list and custom, which compare nothing.
  if (type != 0 && type != 3 && type != 7 && op < 8) {
    xml += std::string(" operator=\"") + kOperators[op] + "\"";
  }
  xml += std::string(" errorStyle=\"") + kErrorStyles[(flags >> 4) & 3] + "\"";
  if (flags & 0x100)
    xml += " allowBlank=\"1\"";
  // In the package format showDropDown set to 1 hides the arrow of a list, despite its name.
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
    std::optional<std::string> text = FBook.Decompile(rgce, {}, topLeft);
    // The rule is still written when a formula cannot be turned into text; only that formula is
    // missing, and the warning tells of it.
    if (!text) {
      FBook.Warn("validation formulas");
      return;
    }
    // A list typed into the rule is stored as one text with NUL between its items, and the package
    // format separates them with commas. Character 7 of the tag is its digit, so this is done for
    // the first formula only.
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

// The font block of a DXFN structure, as the inner XML of a <font>.
std::string XlsReader::DxfFont(Cursor& in) const {
  std::string font;
  // The block has a fixed size and is read at offsets within it. They need not be aligned, hence
  // the memcpy in get32.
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
  // 0xFFFFFFFF means that the weight is not changed. It has to be excluded, since it would also
  // pass as 700 or more.
  if (weight != 0xFFFFFFFF && weight >= 700)
    font += "<b/>";
  // A set bit in styleUnchanged says that the format leaves this property alone, whatever style
  // holds.
  if ((style & 0x02) && !(styleUnchanged & 0x02))
    font += "<i/>";
  if ((style & 0x80) && !(styleUnchanged & 0x80))
    font += "<strike/>";
  if (block[78] == 1)
    font += "<u/>";
  if (color != 0xFFFFFFFF && color < 64)
    font += "<color " + FBook.Color(static_cast<int>(color)) + "/>";
  return font;
}

// A DXFN structure: what a conditional format changes (font, borders, fill).
std::string XlsReader::Dxf(Cursor& in) {
  std::uint32_t flags = in.U32();
  std::uint16_t flags2 = in.U16();
  std::string font, border, fill, numFmt;
  // The blocks follow one another without offsets, so each one present must be read or skipped by
  // its exact size, even if nothing of it is kept. An error here would also misplace the formulas
  // that ReadCondFmt reads after this structure.
  if (flags & 0x02000000) {
    if (flags2 & 0x01) {
      std::size_t size = in.U16();
      // The size includes its own two bytes, which have been read already.
      in.Skip(size >= 2 ? size - 2 : 0);
    } else {
      in.U8();
      int id = in.U8();
      numFmt = "<numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" +
               Attr(BuiltinFormatCode(id)) + "\"/>";
    }
  }
  if (flags & 0x04000000) {
    font = DxfFont(in);
  }
  if (flags & 0x08000000) {
    in.Skip(8);
  }
  if (flags & 0x10000000) {
    std::uint32_t b1 = in.U32();
    std::uint32_t b2 = in.U32();
    auto side = [&](const char* name, int style, int color, bool keep) {
      // Leaves out a side that the format does not change, that has no line, or whose style number
      // is above 13.
      if (!keep || style <= 0 || style > 13) {
        return;
      }
      border += std::string("<") + name + " style=\"" + kBorderStyles[style] + "\"><color " +
                FBook.Color(color) + "/></" + name + ">";
    };
    // The bits lie as in the border fields of an XF record. The flag given last is set when the
    // side is to stay as it is, so it is negated.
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
    // In a differential format the color of a solid fill is its background color, so only that one
    // is written. The same is done when the pattern itself is left unchanged.
    if (pattern == 0 || pattern == 1 || (flags & 0x10000)) {
      fill = "<fill><patternFill><bgColor " + FBook.Color(back) + "/></patternFill></fill>";
    } else if (pattern < 19) {
      fill = std::string("<fill><patternFill patternType=\"") + kFillPatterns[pattern] +
             "\"><fgColor " + FBook.Color(fore) + "/><bgColor " + FBook.Color(back) +
             "/></patternFill></fill>";
    }
  }
  if (flags & 0x40000000) {
    in.Skip(2);
  }
  std::string dxf = "<dxf>";
  if (!font.empty())
    dxf += "<font>" + font + "</font>";
  // The parts follow the order that the schema of the package format sets for a dxf element: font,
  // number format, fill, border.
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
  // Of the rectangle around all ranges only the first row and column are kept. They are the cell
  // that relative references in the rules count from.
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
  // The rules are CF records of their own right after this one, taken from the walker here so that
  // the sheet's loop does not meet them. A count that is too high ends at the first record of
  // another kind.
  for (std::size_t i = 0; i < rules && walker.PeekId() == rt::kCf; ++i) {
    Record record;
    walker.Next(record, false);
    Cursor cf(record, FWhere);
    int type = cf.U8();
    int op = cf.U8();
    // The lengths come before the format and the tokens after it, so the format must be read in
    // between to reach them.
    std::size_t cce1 = cf.U16();
    std::size_t cce2 = cf.U16();
    std::string dxf = Dxf(cf);
    std::string rgce1(cf.Bytes(cce1));
    std::string rgce2(cf.Bytes(cce2));
    CellAddress base{br1 + 1, bc1 + 1};
    std::optional<std::string> f1, f2;
    if (!rgce1.empty() && !(f1 = FBook.Decompile(rgce1, {}, base))) {
      FBook.Warn("conditional formats");
      continue;
    }
    if (!rgce2.empty() && !(f2 = FBook.Decompile(rgce2, {}, base))) {
      FBook.Warn("conditional formats");
      continue;
    }
    // dxfId is the index that the format gets when it is added below, so nothing may be added to
    // Dxfs in between. The priority counts on through the workbook, which keeps the rules of each
    // sheet in their order.
    std::string rule = "<cfRule type=\"" + std::string(type == 1 ? "cellIs" : "expression") +
                       "\" dxfId=\"" + std::to_string(FBook.Dxfs.size()) + "\" priority=\"" +
                       std::to_string(++FBook.Priority) + "\"";
    if (type == 1 && op >= 1 && op <= 8) {
      rule += std::string(" operator=\"") + kOperators[op] + "\"";
    } else if (type == 1) {
      // Leaves out a comparison with an unknown operator. Its format is not added either, so the
      // indexes stay right; the priorities merely have a gap.
      continue;
    }
    rule += ">";
    if (f1)
      rule += "<formula>" + Text(*f1) + "</formula>";
    if (f2)
      rule += "<formula>" + Text(*f2) + "</formula>";
    FBook.Dxfs.push_back(dxf);
    xml += rule + "</cfRule>";
    ++written;
  }
  // Without a rule or a range no element is written.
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
  // The kind is looked at before the record is taken, so the first record of another kind is left
  // for the sheet's loop.
  while (walker.PeekId() == rt::kContinue && walker.Next(record, false)) {
    Cursor in(record, FWhere);
    if (chars > 0) {
      // Each record has its own option byte, so a text may change between 8-bit and 16-bit
      // characters from one record to the next.
      bool wide = in.U8() & 0x01;
      // With 10000 characters to come and 8223 bytes left in a record of 8-bit text, 8223 are
      // taken and 1777 remain for the next.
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

void XlsReader::ReadShrFmla(SheetRead& st, const Record& record, Cursor& in) {
  ShrFmla s;
  s.Row1 = in.U16();
  s.Row2 = in.U16();
  // One byte is enough for a column, as a sheet has 256 of them, while the rows take two.
  s.Col1 = in.U8();
  s.Col2 = in.U8();
  // The two kinds differ only in what lies between the range and the formula: 2 bytes in a SHRFMLA
  // record, 6 in an ARRAY record.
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
  // need not be the range's first cell: ranges of one sheet may overlap, and the range a
  // writer gives is not always the one its cells use. Lacking that FORMULA record, the
  // first cell is the best guess.
  const std::pair<int, int> first{s.Row1, s.Col1};
  const std::pair<int, int> anchor = st.FormulaBefore.value_or(first);
  if (anchor != first) {
    // Stored under its first cell as well, but emplace keeps a formula that is already there. The
    // copy must be made before s is moved from below.
    st.Data.Shared.emplace(first, s);
  }
  // Unlike the entry above, this one replaces an earlier formula with the same anchor.
  st.Data.Shared[anchor] = std::move(s);
}

void ReadRow(SheetData& sheet, Cursor& in) {
  RowInfo r;
  r.Row = in.U16();
  in.Skip(4);
  std::uint16_t height = in.U16();
  in.Skip(4);
  // A shorter record is accepted and counts as having no flags set.
  std::uint32_t flags = in.Left() >= 4 ? in.U32() : 0;
  r.Hidden = flags & 0x20;
  // A height is kept only when the flags say it was set for this row and its top bit does not mark
  // it as the default. A value of 300 gives 15 points.
  if ((flags & 0x40) && !(height & 0x8000)) {
    r.Height = (height & 0x7FFF) / 20.0;
  }
  // Rows that are visible and have no height of their own are not stored; a negative height stands
  // for none.
  if (r.Hidden || r.Height >= 0) {
    sheet.Rows.push_back(r);
  }
}

void ReadColInfo(SheetData& sheet, Cursor& in) {
  ColInfo c;
  c.First = in.U16();
  c.Last = in.U16();
  // Widths are in 1/256 of a character: 2340 gives 9.140625.
  c.Width = in.U16() / 256.0;
  c.Xf = in.U16();
  c.Hidden = in.U16() & 0x01;
  // A range that begins within the 256 columns but ends beyond them is cut, so 0 to 256 becomes 0
  // to 255. One that is reversed or begins beyond them is dropped.
  if (c.First <= c.Last && c.First <= 255) {
    c.Last = std::min(c.Last, 255);
    sheet.Cols.push_back(c);
  }
}

void ReadDefaultRowHeight(SheetData& sheet, Cursor& in) {
  in.U16();
  sheet.DefaultRowHeight = in.U16() / 20.0;
}

void ReadMergedCells(SheetData& sheet, Cursor& in) {
  std::size_t count = in.U16();
  for (std::size_t i = 0; i < count; ++i) {
    int r1 = in.U16(), r2 = in.U16(), c1 = in.U16(), c2 = in.U16();
    // Reversed ranges and single cells are left out, since a merge needs at least two cells.
    if (r1 <= r2 && c1 <= c2 && (r1 != r2 || c1 != c2)) {
      sheet.Merges.push_back(RefText(r1, c1, r2, c2));
    }
  }
}

void ReadWindow2(SheetData& sheet, Cursor& in) {
  std::uint16_t flags = in.U16();
  sheet.ShowGrid = flags & 0x02;
  sheet.Frozen = flags & 0x08;
  sheet.Selected = flags & 0x200;
}

void ReadPane(SheetData& sheet, Cursor& in) {
  // The split is given with columns first, but the scroll position after it with the row first.
  sheet.FrozenCols = in.U16();
  sheet.FrozenRows = in.U16();
  sheet.TopRow = in.U16();
  sheet.LeftCol = in.U16();
}

void XlsReader::ReadObj(SheetRead& st, const Record& record) {
  st.Drawing.AddObj(record.Body);
  // With no text and no runs to expect, all bytes of the CONTINUE records go to the drawing.
  DrawingContinues(st.Walker, st.Drawing, 0, 0);
}

void XlsReader::ReadTxo(SheetRead& st, Cursor& in) {
  in.Skip(10);
  std::size_t cch = in.U16();
  std::size_t runs = in.U16();
  // The text is not in the TXO record itself, which gives only the number of characters and the
  // size of the runs.
  std::string text = DrawingContinues(st.Walker, st.Drawing, cch, runs);
  // Line ends as the application keeps them in a text box: LF alone.
  std::string lf;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A CR becomes LF and takes an LF after it along, so CR LF gives one line end, not two.
    if (text[i] == '\r') {
      lf += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
    } else {
      lf += text[i];
    }
  }
  st.Drawing.AddText(std::move(lf));
}

// An embedded chart's substream: its records are passed over up to its EOF.
void BeginChart(XlsBook& book, SheetRead& st) {
  book.Warn("charts");
  // The chart's BOF record has just been read, so one EOF is due. ReadSheet counts from here and
  // passes sheet records on again when the depth is back at 0.
  st.Depth = 1;
}

void XlsReader::ReadSheetRecord(SheetRead& st, const Record& record, Cursor& in) {
  switch (record.Id) {
  case rt::kBof: BeginChart(FBook, st); break;
  case rt::kFilePass:
    throw FileError(FPath +
                    ": the workbook is protected with a password to open (FILEPASS record)");
  case rt::kNumber: ReadNumber(st, in); break;
  case rt::kRk: ReadRk(st, in); break;
  case rt::kMulRk: ReadMulCells(st, in, true); break;
  case rt::kBlank: ReadBlank(st, in); break;
  case rt::kMulBlank: ReadMulCells(st, in, false); break;
  case rt::kLabelSst: ReadLabelSst(st, in); break;
  case rt::kLabel:
  case rt::kRString: ReadLabel(st, in); break;
  case rt::kBoolErr: ReadBoolErr(st, in); break;
  case rt::kFormula:
  case rt::kFormula3: // BIFF3 and BIFF4 numbers that some writers put in BIFF8 sheets
  case rt::kFormula4: ReadFormula(st, in); break;
  case rt::kShrFmla:
  case rt::kArray: ReadShrFmla(st, record, in); break;
  case rt::kRow: ReadRow(st.Data, in); break;
  case rt::kColInfo: ReadColInfo(st.Data, in); break;
  case rt::kDefColWidth: st.Data.BaseColWidth = in.U16(); break;
  case rt::kStandardWidth: st.Data.DefaultColWidth = in.U16() / 256.0; break;
  case rt::kDefaultRowHeight: ReadDefaultRowHeight(st.Data, in); break;
  case rt::kMergedCells: ReadMergedCells(st.Data, in); break;
  case rt::kWindow2: ReadWindow2(st.Data, in); break;
  case rt::kPane: ReadPane(st.Data, in); break;
  case rt::kHlink: ReadHlink(in, st.Data); break;
  case rt::kDv: ReadDv(in, st.Data); break;
  case rt::kCondFmt: ReadCondFmt(in, st.Data, st.Walker); break;
  case rt::kDrawing: st.Drawing.AddDrawing(record.Body, record.Offset); break;
  case rt::kObj: ReadObj(st, record); break;
  case rt::kTxo: ReadTxo(st, in); break;
  case rt::kNote: FBook.Warn("comments"); break;
  case rt::kSxView: FBook.Warn("pivot tables"); break;
  case rt::kContinue: ContinuesNothing(record);
  default: break;
  }
}

void XlsReader::ReadSheet(biff::RecordWalker& walker, SheetInfo& info, SheetData& sheet) {
  // Moves to the sheet's own offset, so where the record before it ended does not matter.
  walker.Seek(info.Pos);
  Record record;
  if (!walker.Next(record, false) || record.Id != rt::kBof) {
    throw FileError(FWhere + ": sheet \"" + info.Name +
                    "\" does not begin with a BOF record at offset " + std::to_string(info.Pos));
  }
  SheetRead st{walker, info, sheet, biff::SheetDrawing(FWhere), 0, 0, {}, {}};
  while (true) {
    // Every record takes the CONTINUE records after it, but OBJ and TXO, whose CONTINUE
    // records may hold the drawing's bytes; one that follows the BOF record continues
    // nothing.
    std::uint16_t next = walker.PeekId();
    if (!walker.Next(record, next != rt::kObj && next != rt::kTxo)) {
      throw FileError(FWhere + ": sheet \"" + info.Name + "\" ends without an EOF record");
    }
    if (st.Depth > 0) {
      // BOF and EOF records inside a chart are counted in pairs, so that the EOF of a nested
      // substream is not taken for that of the sheet.
      st.Depth += record.Id == rt::kBof ? 1 : record.Id == rt::kEof ? -1 : 0;
      continue;
    }
    if (record.Id == rt::kEof) {
      break;
    }
    // Moves the last formula on by one record and clears it. ReadShrFmla thus sees it only when
    // the FORMULA record came directly before.
    st.FormulaBefore = std::exchange(st.LastFormula, {});
    Cursor in(record, FWhere);
    ReadSheetRecord(st, record, in);
  }
  if (!st.Drawing.Empty()) {
    sheet.Shapes = st.Drawing.Shapes();
  }
}

// --- the workbook ------------------------------------------------------------------

std::unique_ptr<model::Workbook> XlsReader::Load(const std::string& bytes,
                                                 const FormatSettings& settings) {
  CompoundFile cf(bytes, FPath, FLimits);
  // Tested before the search for the workbook stream, so that an encrypted file is reported as
  // such and not as one without a workbook.
  if (cf.Has("EncryptionInfo") && cf.Has("EncryptedPackage")) {
    throw FileError(FPath + ": the workbook is protected with a password to open (an encrypted "
                            "workbook package); remove the password in the spreadsheet application "
                            "and save it again");
  }
  // Workbook is preferred when both streams exist. Book is the name that older versions used, and
  // ReadBof refuses its contents unless they are BIFF8.
  std::string streamName = cf.Has("Workbook") ? "Workbook" : "Book";
  if (!cf.Has(streamName)) {
    throw FileError(FPath + ": the compound file holds no workbook stream (Workbook or Book)");
  }
  if (cf.Has("_VBA_PROJECT_CUR"))
    FBook.Warn("VBA project");
  if (cf.Has("_SX_DB_CUR"))
    FBook.Warn("pivot tables");
  return LoadStream(cf.ReadStream(streamName), streamName, settings);
}

std::unique_ptr<model::Workbook> XlsReader::LoadStream(const std::string& stream,
                                                       const std::string& streamName,
                                                       const FormatSettings& settings) {
  FWhere = FPath + ": stream " + streamName;
  // Set before the first record is read, as Keep compares addresses with it.
  FStream = stream;
  biff::RecordWalker walker(stream, FWhere);
  ReadGlobals(walker);

  std::vector<SheetData> sheets;
  int modelIndex = 0;
  std::set<std::string> names;
  for (SheetInfo& info : FBook.Sheets) {
    // Sheets of other types are named in the warning and get no ModelIndex and no SheetData. They
    // stay in FBook.Sheets, so the sheet numbers used by the records still fit.
    if (info.Type != 0) {
      FBook.Warn(info.Type == 2 ? "charts" : info.Type == 6 ? "VBA project" : "macro sheets");
      continue;
    }
    if (info.Pos >= stream.size()) {
      throw FileError(FWhere + ": sheet \"" + info.Name + "\" begins past the end of the stream");
    }
    // The name is settled before the package parts are written, so that everything made from FBook
    // uses the same one.
    info.Name = UsableSheetName(info.Name, names);
    info.ModelIndex = modelIndex++;
    // ModelIndex and the position in sheets advance together, which the loop over the model's
    // sheets below relies on.
    sheets.emplace_back();
    ReadSheet(walker, info, sheets.back());
  }
  if (sheets.empty()) {
    throw FileError(FPath + ": the workbook has no worksheet");
  }

  // Must come before FillModel: it numbers the cell formats in FBook, and the cells' styles follow
  // that numbering.
  const PackageParts parts = XlsPackageParts(FBook, sheets);

  std::unique_ptr<model::Workbook> book =
      LoadXlsx(Package::FromParts(parts, FPath), FPath, settings, FLimits);
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    model::Worksheet& sheet = book->Sheet(static_cast<int>(i));
    FillModel(FBook, *book, sheet, sheets[i]);
    AddShapes(FBook, sheet, sheets[i]);
    // Releases each sheet's records as soon as they are in the model, which lowers the peak memory
    // use of a large workbook.
    sheets[i] = SheetData(); // what is in the model need not be held twice
  }
  // Gives each formula that has a stored value the current calculation generation. It runs after
  // the loop above so that the formulas filled in there are included; formulas without a value are
  // left as they are.
  for (int s = 0; s < book->SheetCount(); ++s) {
    for (model::FormulaSlot& slot : book->Sheet(s).FormulaPool()) {
      if (!slot.Value.IsEmpty()) {
        slot.Generation = book->CalcGeneration();
      }
    }
  }
  // Added after the sheets are filled and before the warnings are joined, so that the count is
  // final and is part of the text.
  if (FBook.UnreadFormulas > 0) {
    FBook.Warn("the formulas of " + std::to_string(FBook.UnreadFormulas) + " cell" +
               (FBook.UnreadFormulas == 1 ? "" : "s") + " (their values are kept)");
  }
  if (!FBook.Warnings.empty()) {
    std::string list;
    for (const std::string& w : FBook.Warnings) {
      list += (list.empty() ? "" : ", ") + w;
    }
    book->SetLoadWarning(std::filesystem::path(FPath).filename().string() +
                         ": not read from the .xls file: " + list);
  }
  book->SetFileFormat(file_format::kXls);
  book->SetPath(FPath);
  // Set once the model is complete, so that a workbook just loaded counts as having no unsaved
  // changes.
  book->SetSaved(true);
  return book;
}

} // namespace

std::unique_ptr<model::Workbook> LoadXls(const std::string& bytes, const std::string& path,
                                         const FormatSettings& settings,
                                         const PackageLimits& limits) {
  // A new reader for each load, since it carries the state of one workbook.
  return XlsReader(path, limits).Load(bytes, settings);
}

std::unique_ptr<model::Workbook> LoadXlsWorkbookStream(const std::string& stream,
                                                       const std::string& path,
                                                       const FormatSettings& settings,
                                                       const PackageLimits& limits) {
  // For a workbook stream that is already out of its compound file. The checks Load makes on the
  // container, for encryption, VBA and pivot caches, do not take place here.
  return XlsReader(path, limits).LoadStream(stream, "Workbook", settings);
}

} // namespace tabulon::spreadsheet::io
