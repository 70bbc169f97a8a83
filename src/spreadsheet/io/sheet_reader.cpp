// Streaming read of worksheet cells and shared strings.
#include "spreadsheet/io/sheet_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <unordered_map>

#include "tabulon/util/datetime.h"

#include "spreadsheet/formula/cell_address.h"
#include "spreadsheet/io/expat_parser.h"
#include "spreadsheet/io/io_error.h"
#include "spreadsheet/io/xml_part.h"
#include "spreadsheet/io/xml_pull.h"

namespace tabulon::spreadsheet::io {

namespace {

// Reads the cells of a worksheet in one pass into the sheet model and the shared strings part into
// the string pool. ReadSharedStrings comes first, because its result turns the string indices
// found in cells into pool indices. WorksheetReader then gathers the attributes and text of one
// cell at a time and stores the cell at its end tag, so its flags and buffers describe just the
// open cell. What has no place in a cell goes to the SheetPackage or to the rich text list that
// both readers append to. The XML around the cells is loaded as a small document with a marker
// element where sheetData stood.
bool ParseUint(std::string_view text, std::uint64_t& out) {
  if (text.empty()) {
    return false;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Outer spaces and leading plus signs are stripped because from_chars refuses them. The rest must
// be a number to its last character, so "12 px" is refused and " +1.5 " gives 1.5.
bool ParseDouble(std::string_view text, double& out) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '+')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && text.back() == ' ') {
    text.remove_suffix(1);
  }
  if (text.empty()) {
    return false;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// A missing attribute (null) counts as false, and so does any spelling but "1" and "true".
bool IsTrue(const XmlPull::Attribute* a) {
  return a && (a->Value == "1" || a->Value == "true");
}

// "2021-01-01", "2021-01-01T10:10:10.5", "10:10:10": the ISO 8601 cells of t="d", as a
// serial number.
std::optional<double> IsoDateSerial(std::string_view text) {
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0;
  double second = 0;
  // Reads exactly `digits` characters and moves pos only on success. Fewer characters or a
  // non-digit among them fail, so "1:05" is no time: its hour has to be "01".
  auto number = [&](std::size_t& pos, std::size_t digits, int& out) {
    if (pos + digits > text.size()) {
      return false;
    }
    auto [end, ec] = std::from_chars(text.data() + pos, text.data() + pos + digits, out);
    if (ec != std::errc() || end != text.data() + pos + digits) {
      return false;
    }
    pos += digits;
    return true;
  };
  std::size_t pos = 0;
  // The length test comes first so that text[4] and text[7] exist. It also keeps the unchecked
  // reads of the two dashes below inside the text.
  bool hasDate = text.size() >= 10 && text[4] == '-' && text[7] == '-';
  if (hasDate) {
    if (!number(pos, 4, year) || text[pos++] != '-' || !number(pos, 2, month) ||
        text[pos++] != '-' || !number(pos, 2, day)) {
      return std::nullopt;
    }
    if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
      ++pos;
    }
  }
  // The time is optional after a date but needs at least hours and minutes. Seconds, their
  // fraction and a closing "Z" may each be absent, and the "Z" shifts nothing.
  if (pos < text.size()) {
    int whole = 0;
    if (!number(pos, 2, hour) || pos >= text.size() || text[pos++] != ':' ||
        !number(pos, 2, minute)) {
      return std::nullopt;
    }
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!number(pos, 2, whole)) {
        return std::nullopt;
      }
      second = whole;
      if (pos < text.size() && text[pos] == '.') {
        std::size_t start = pos;
        ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
          ++pos;
        }
        // The slice starts at the point, so ".5" is added to the whole seconds: "10.5" gives 10 +
        // 0.5.
        second += std::strtod(std::string(text.substr(start, pos - start)).c_str(), nullptr);
      }
    }
    if (pos < text.size() && text[pos] == 'Z') {
      ++pos;
    }
  }
  // Characters left over refuse the whole text. Seconds may run up to just below 61, which lets a
  // leap second through.
  if (pos != text.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second >= 61) {
    return std::nullopt;
  }
  DateTimeParts parts;
  parts.Year = year;
  parts.Month = month;
  parts.Day = day;
  // Without a date the day part is 0 and only the fraction of a day remains: "10:10:10" is 36610
  // seconds, and 36610 / 86400 is about 0.4237.
  double serial = hasDate ? EncodeDateTime(parts).Serial : 0.0;
  return serial + (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
}

// The reference of a cell as writers put it ("B12": capitals, digits, nothing else),
// read without the general parser, which every cell would otherwise go through. False
// for anything else, which the general parser then reads or refuses.
bool ParsePlainRef(std::string_view text, std::int32_t& row, std::int32_t& col) {
  std::size_t i = 0;
  std::int32_t letters = 0;
  // Column letters are digits in base 26 that run from 1 to 26, not from 0: "B" is 2 and "AA" is 1
  // * 26 + 1 = 27.
  while (i < text.size() && i < 3 && text[i] >= 'A' && text[i] <= 'Z') {
    letters = letters * 26 + (text[i] - 'A' + 1);
    ++i;
  }
  // At least one letter and one digit are needed, and the row has no leading zero. Seven digits
  // are enough for row 1048576 and keep the number far from overflowing 32 bits.
  if (i == 0 || i == text.size() || text[i] < '1' || text[i] > '9' || text.size() - i > 7) {
    return false;
  }
  std::int32_t number = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
    number = number * 10 + (text[i] - '0');
  }
  if (!IsValidCell(number, letters)) {
    return false;
  }
  // The results are written only on success. StartCell relies on this: its counted position stays
  // intact until a reference has been read.
  row = number;
  col = letters;
  return true;
}

// The text of a string item (<si> or <is>): the <t> of the item or of its runs; phonetic
// runs (<rPh>) are guidance for readers, not text, but are kept with the item's markup
// like the runs, as are its phonetic properties.
class StringItemCollector {
public:
  void Start(std::string_view name) {
    if (name == "rPh") {
      ++FPhonetic;
      FHasRuns = true;
    } else if (name == "phoneticPr") {
      // Phonetic properties add no text, but they mark the item as more than plain so that its
      // markup is kept.
      FHasRuns = true;
    } else if (name == "t" && FPhonetic == 0) {
      // A <t> inside a phonetic run is skipped by this count, so the reading aid is not appended
      // to the text it explains.
      FInText = true;
    } else if (name == "r") {
      FHasRuns = true;
    }
  }
  void End(std::string_view name) {
    if (name == "rPh") {
      --FPhonetic;
    } else if (name == "t") {
      FInText = false;
    }
  }
  void Text(std::string_view text) {
    if (FInText) {
      FText.append(text);
    }
  }
  void Reset() {
    FText.clear();
    FHasRuns = false;
    FInText = false;
    FPhonetic = 0;
  }
  const std::string& Value() const { return FText; }
  /// Whether the item holds more than its text: runs, phonetic runs or properties.
  bool HasRuns() const { return FHasRuns; }

private:
  std::string FText;
  bool FHasRuns = false;
  bool FInText = false;
  int FPhonetic = 0;
};

// Texts escape line ends and other control characters as _xHHHH_ in the file.
std::string UnescapeOoxml(std::string text) {
  if (text.find("_x") == std::string::npos) {
    return text;
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape is seven characters, so the closing "_" stands at i + 6 and must exist. Anything
    // that does not fit the pattern, or has a non-hex digit, is copied as it is.
    if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
      unsigned value = 0;
      auto [end, ec] = std::from_chars(text.data() + i + 2, text.data() + i + 6, value, 16);
      if (ec == std::errc() && end == text.data() + i + 6) {
        // The value is written as UTF-8. Four hex digits end at FFFF, so three bytes are enough,
        // and the output never outgrows the space reserved from the input's length.
        if (value < 0x80) {
          out += static_cast<char>(value);
        } else if (value < 0x800) {
          out += static_cast<char>(0xC0 | (value >> 6));
          out += static_cast<char>(0x80 | (value & 0x3F));
        } else {
          out += static_cast<char>(0xE0 | (value >> 12));
          out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (value & 0x3F));
        }
        // Together with the loop's own step this passes the whole escape. The output is not
        // scanned again, so "_x005F_x000D_" becomes the literal text "_x000D_" and not a carriage
        // return.
        i += 6;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Builds two lists with one entry per <si>, in file order, because cells name a string by its
// position. Equal texts still get an entry each, since leaving one out would shift the indices
// after it.
class SharedStringsReader : public ExpatParser {
public:
  SharedStringsReader(const std::string& partName, model::StringPool& pool,
                      std::vector<std::string>& richTexts, std::string_view input)
      : ExpatParser(partName), FPool(pool), FRichTexts(richTexts), FInput(input) {}
  SharedStrings Result;

protected:
  void OnStart(std::string_view name, const char*, const char**) override {
    if (name == "si") {
      FInItem = true;
      FItem.Reset();
      // The first byte after the <si> tag. With the offset of the end tag it bounds the inner
      // markup, which is cut from FInput, so FInput has to be the same bytes the parser is given.
      FItemStart = EventOffset() + EventLength();
    } else if (FInItem) {
      FItem.Start(name);
    }
  }
  void OnEnd(std::string_view name) override {
    if (name == "si" && FInItem) {
      FInItem = false;
      Result.PoolIndex.push_back(FPool.Intern(UnescapeOoxml(FItem.Value())));
      if (FItem.HasRuns()) {
        std::size_t end = EventOffset();
        // The index is taken before the append and so names the entry added next. -1 in the same
        // place says that the string is plain text.
        Result.Rich.push_back(static_cast<std::int32_t>(FRichTexts.size()));
        FRichTexts.emplace_back(FInput.substr(FItemStart, end - FItemStart));
      } else {
        Result.Rich.push_back(-1);
      }
    } else if (FInItem) {
      FItem.End(name);
    }
  }
  void OnText(std::string_view text) override {
    if (FInItem) {
      FItem.Text(text);
    }
  }

private:
  model::StringPool& FPool;
  std::vector<std::string>& FRichTexts;
  std::string_view FInput;
  StringItemCollector FItem;
  bool FInItem = false;
  std::size_t FItemStart = 0;
};

// The cells of a worksheet through the pull parser: one pass, no callbacks, values taken
// as views of the input wherever they need no decoding.
class WorksheetReader {
public:
  WorksheetReader(XmlPull& pull, model::Worksheet& sheet, SheetPackage& file,
                  const SharedStrings& strings, std::vector<std::string>& richTexts,
                  std::uint32_t styleCount, const PackageLimits& limits)
      : FPull(pull), FSheet(sheet), FFile(file), FStrings(strings), FRichTexts(richTexts),
        FStyleCount(styleCount), FLimits(limits) {}

  // npos means that no sheetData was met. ReadWorksheetWith needs both offsets set before it puts
  // the marker in.
  std::size_t DataStart = std::string::npos;
  std::size_t DataEnd = std::string::npos;
  std::string DataName;
  /// The part without its cells: before and after sheetData, or all of it without one.
  std::string Before, After;

  void Parse() {
    // Everything outside sheetData is kept for the DOM; the cells are dropped as read.
    FPull.SetMark(0);
    for (;;) {
      switch (FPull.Next()) {
      case XmlPull::Event::Start: OnStart(FPull.LocalName(), FPull.Name()); break;
      case XmlPull::Event::End: OnEnd(FPull.LocalName()); break;
      case XmlPull::Event::Text: OnText(FPull.Text()); break;
      case XmlPull::Event::Done:
        // With a sheetData, Before was already taken at its start tag and only the tail is left to
        // copy. Without one, the mark set at 0 still holds, and the whole part becomes Before.
        if (DataEnd != std::string::npos) {
          After = FPull.Slice(DataEnd, FPull.End());
        } else {
          Before = FPull.Slice(0, FPull.End());
        }
        return;
      }
    }
  }

private:
  std::size_t EventOffset() const { return FPull.Offset(); }
  std::size_t EventLength() const { return FPull.Length(); }
  [[noreturn]] void Fail(const std::string& message) const { FPull.Fail(message); }
  const XmlPull::Attribute* Attr(std::string_view localName) const { return FPull.Find(localName); }

  void OnStart(std::string_view name, std::string_view qualified) {
    if (!FInData) {
      // Only the first sheetData is read as cells. DataStart stays set after it, so a later one is
      // passed over like other markup.
      if (name == "sheetData" && DataStart == std::string::npos) {
        FInData = true;
        DataStart = EventOffset();
        FStartLength = EventLength();
        DataName = qualified;
        // The slice has to be copied before the mark is cleared, because the mark is what keeps
        // those bytes available. From here on the cells can be dropped as they are read.
        Before = FPull.Slice(0, DataStart);
        FPull.ClearMark();
      }
      return;
    }
    if (FInCell) {
      StartInCell(name);
    } else if (name == "row") {
      StartRow();
    } else if (name == "c") {
      StartCell();
    }
  }

  void OnEnd(std::string_view name) {
    if (!FInData) {
      return;
    }
    if (name == "sheetData" && !FInCell) {
      FInData = false;
      std::size_t length = EventLength();
      // An empty <sheetData/> gives an end event of length 0, so the end is computed from the
      // start tag: a 12-byte tag at offset 200 ends at 212. The mark set here keeps the tail for
      // After.
      DataEnd = length == 0 ? DataStart + FStartLength : EventOffset() + length;
      FPull.SetMark(DataEnd);
      return;
    }
    if (!FInCell) {
      return;
    }
    if (name == "c") {
      FinishCell();
    } else if (name == "v") {
      FInValue = false;
    } else if (name == "f") {
      FInFormula = false;
    } else if (name == "is") {
      FInInline = false;
      // The inner markup is copied only when it says more than the text. This must happen before
      // the mark is cleared, as it reads back to FInlineStart.
      if (FInlineItem.HasRuns()) {
        FInlineXml = FPull.Slice(FInlineStart, EventOffset());
      }
      FPull.ClearMark();
    } else if (FInInline) {
      FInlineItem.End(name);
    }
  }

  void OnText(std::string_view text) {
    if (FInValue) {
      FValue.append(text);
    } else if (FInFormula) {
      FFormulaText.append(text);
    } else if (FInInline) {
      FInlineItem.Text(text);
    }
  }

  void StartRow() {
    // A row without an r attribute follows the one before it. The value stays 64 bits wide until
    // it is checked, so a huge number is refused and not cut down to a valid row.
    std::uint64_t row = static_cast<std::uint64_t>(FRow) + 1;
    if (const XmlPull::Attribute* r = Attr("r"); r && !ParseUint(r->Value, row)) {
      Fail("invalid row number \"" + std::string(r->Value) + "\"");
    }
    if (row < 1 || row > static_cast<std::uint64_t>(kMaxRows)) {
      Fail("row " + std::to_string(row) + " is outside the sheet");
    }
    FRow = static_cast<std::int32_t>(row);
    // Cells without a reference count from the start of their row, so the first of them lands in
    // column 1.
    FCol = 0;
    bool custom = IsTrue(Attr("customHeight"));
    std::vector<std::pair<std::string, std::string>> keep;
    for (const XmlPull::Attribute& a : FPull.Attributes()) {
      // For a name without a prefix find gives npos, and npos + 1 is 0, so the whole name is kept.
      std::string_view local = a.Name.substr(a.Name.find(':') + 1);
      // These attributes are read into the model or not kept at all, and the others are stored as
      // written. A height that is not custom stays among them: ht="15" alone is kept, while
      // ht="20" customHeight="1" sets Height to 20.
      if (local == "r" || local == "spans" || local == "hidden" || local == "customHeight" ||
          (local == "ht" && custom)) {
        continue;
      }
      keep.emplace_back(a.Name, a.Value);
    }
    if (custom) {
      double height = 0;
      if (const XmlPull::Attribute* ht = Attr("ht");
          ht && ParseDouble(ht->Value, height) && height >= 0) {
        FSheet.RowRef(FRow).Height = static_cast<float>(height);
      }
    }
    if (IsTrue(Attr("hidden"))) {
      FSheet.RowRef(FRow).Flags |= model::Row::kHidden;
    }
    if (!keep.empty()) {
      FFile.RowAttributes[FRow] = std::move(keep);
    }
  }

  void StartCell() {
    if (FRow == 0) {
      FRow = 1; // cells outside a row element: a broken writer; read them into row 1
    }
    std::int32_t row = FRow;
    // The position of a cell without a reference: the column after the last one read. After C5
    // such a cell is D5.
    std::int32_t col = FCol + 1;
    // One pass over the attributes (r, s and t are all a cell has, nearly always).
    const XmlPull::Attribute* r = nullptr;
    const XmlPull::Attribute* s = nullptr;
    const XmlPull::Attribute* t = nullptr;
    const XmlPull::Attribute* cm = nullptr;
    for (const XmlPull::Attribute& a : FPull.Attributes()) {
      // One-letter names skip the search for a prefix, which saves time on nearly all attributes.
      // Below, the first match wins when two names differ only in their prefix.
      std::string_view local = a.Name.size() == 1 ? a.Name : a.Name.substr(a.Name.find(':') + 1);
      if (local == "r") {
        r = r ? r : &a;
      } else if (local == "s") {
        s = s ? s : &a;
      } else if (local == "t") {
        t = t ? t : &a;
      } else if (local == "cm") {
        cm = cm ? cm : &a;
      }
    }
    if (r && !ParsePlainRef(r->Value, row, col)) {
      std::optional<A1Cell> cell = ParseA1(r->Value);
      if (!cell) {
        Fail("invalid cell reference \"" + std::string(r->Value) + "\"");
      }
      row = cell->Cell.Row;
      col = cell->Cell.Col;
    }
    // Also catches a counted position, which no parser has checked: a cell without a reference
    // after the last column ends the read here.
    if (!IsValidCell(row, col)) {
      Fail("cell column " + std::to_string(col) + " is outside the sheet");
    }
    // Counts the cells present in the XML, including those that end up storing nothing, so the
    // limit bounds the work and not just the result.
    if (++FCellCount > FLimits.MaxCellsPerSheet) {
      FPull.FailLimit("cell count exceeds the limit of " + std::to_string(FLimits.MaxCellsPerSheet),
                      "MaxCellsPerSheet");
    }
    // The cell's row is kept apart from FRow, since a reference may name another row. FRow still
    // drives the numbering of rows, and FCol that of cells without a reference.
    FCellRow = row;
    FCol = col;
    FInCell = true;
    FStyle = 0;
    if (s) {
      std::uint64_t style = 0;
      // An unreadable style index, or one beyond the styles of the workbook, falls back to style 0
      // and does not stop the read.
      if (ParseUint(s->Value, style) && style < FStyleCount) {
        FStyle = static_cast<std::uint32_t>(style);
      }
    }
    FType = t ? TypeOf(t->Value) : ValueType::Number;
    FCellMetadata = 0;
    if (std::uint64_t index = 0; cm && ParseUint(cm->Value, index) && index <= 0xFFFFFFFFu) {
      FCellMetadata = static_cast<std::uint32_t>(index);
    }
    // The fields are reused from cell to cell, so what an earlier cell left must go. A stale
    // formula flag or shared index would give this cell its neighbour's formula.
    FValue.clear();
    FFormulaText.clear();
    FHasFormula = false;
    FFormulaType.clear();
    FSharedIndex = -1;
    FArrayRef.clear();
    FInlineItem.Reset();
    FHasInline = false;
    FHasValue = false;
  }

  void StartInCell(std::string_view name) {
    if (name == "v") {
      FInValue = true;
      // Set even when <v> is empty, so FinishCell can tell an empty value from an absent one.
      FHasValue = true;
    } else if (name == "f") {
      FInFormula = true;
      FHasFormula = true;
      const XmlPull::Attribute* t = Attr("t");
      FFormulaType = t ? t->Value : std::string_view("normal");
      std::uint64_t si = 0;
      // The bound keeps the index within 32 signed bits. With a missing or refused index
      // FSharedIndex stays -1, and the formula is read from its own text like a normal one.
      if (const XmlPull::Attribute* s = Attr("si");
          s && ParseUint(s->Value, si) && si < (1u << 30)) {
        FSharedIndex = static_cast<std::int32_t>(si);
      }
      if (const XmlPull::Attribute* ref = Attr("ref")) {
        FArrayRef = ref->Value;
      }
    } else if (name == "is") {
      FInInline = true;
      FHasInline = true;
      FInlineStart = EventOffset() + EventLength();
      // The item's markup is needed only if runs turn up, which is known at its end. The bytes are
      // therefore held from here until the </is> is reached.
      FPull.SetMark(FInlineStart);
    } else if (FInInline) {
      FInlineItem.Start(name);
    }
  }

  // Serves both as the last result of a formula and as the value of a constant cell. A number or
  // date that cannot be read gives an empty value and no error, and FinishCell makes a blank of
  // that.
  Variant CachedValue() const {
    if (!FHasValue) {
      return {};
    }
    if (FType == ValueType::FormulaText || FType == ValueType::Inline) {
      return Variant(UnescapeOoxml(FValue));
    }
    if (FType == ValueType::Boolean) {
      return Variant(FValue == "1" || FValue == "true");
    }
    if (FType == ValueType::Error) {
      return Variant(CellErrorOfText(FValue));
    }
    if (FType == ValueType::Date) {
      if (std::optional<double> serial = IsoDateSerial(FValue)) {
        return Variant(*serial);
      }
      return {};
    }
    double number = 0;
    if (ParseDouble(FValue, number)) {
      return Variant(number);
    }
    return {};
  }

  // A column filled down holds one formula of the same relative shape in every row;
  // since a Formula keeps its relative references as offsets, one parsed Formula serves
  // them all. The last formula of each column is tried first: when it prints at this
  // cell as the text reads, it is this cell's formula.
  formula::Formula ParseFormula(const std::string& text, CellAddress at) {
    auto last = FLastInColumn.find(at.Col);
    if (last != FLastInColumn.end()) {
      const auto& [previous, previousAt] = last->second;
      // After "A2+B2" in C2, the text "A3+B3" in C3 equals the earlier formula printed there, so
      // it needs no parse. The second test refuses the reuse when moving the formula would alter
      // it in a way the text does not show.
      if (formula::PrintBody(previous, at) == text &&
          formula::Shift(previous, previousAt, at).SameAs(previous)) {
        last->second.second = at;
        return previous;
      }
    }
    formula::Formula parsed = ParseUncached(text, at);
    // A text that could not be parsed does not replace the column's last good formula, so the rows
    // after it can still match that one.
    if (!parsed.IsUnparsed()) {
      FLastInColumn[at.Col] = {parsed, at};
    }
    return parsed;
  }

  formula::Formula ParseUncached(const std::string& text, CellAddress at) {
    // A formula the parser refuses is kept as text with its "=" and does not fail the sheet. Only
    // FormulaError is handled; other exceptions pass through.
    try {
      return formula::Parse(text, at);
    } catch (const formula::FormulaError&) {
      return formula::Formula::Unparsed("=" + text);
    }
  }

  void Put(model::Cell cell) {
    model::Row& row = FSheet.RowRef(FCellRow);
    // Cells of a row stay sorted by column. Files mostly list them in order, so appending is the
    // fast path, and it must extend the last cell itself. A cell out of order or repeating a
    // column, such as C after D, goes through PutCell.
    if (row.Cells.empty() || row.Cells.back().Col < cell.Col) {
      row.Cells.push_back(cell);
      FSheet.ExtendLastCell({FCellRow, cell.Col});
    } else {
      FSheet.PutCell(FCellRow, cell);
    }
  }

  void FinishCell() {
    FInCell = false;
    FInValue = FInFormula = FInInline = false;
    CellAddress at{FCellRow, FCol};
    model::Cell cell;
    cell.Col = static_cast<std::uint16_t>(FCol);
    cell.Style = FStyle;

    // A dataTable formula is not parsed, and such a cell keeps only its value, read below as a
    // constant.
    if (FHasFormula && FFormulaType != "dataTable") {
      formula::Formula parsed;
      // The first cell of a shared formula carries the text, and the others only its index. With
      // "A2*2" in C2, a C5 of the same index gets it shifted by three rows: "A5*2". A cell with
      // its own text becomes the new base for those after it. If no usable base is known, the
      // formula stays null and the cell falls through to its value.
      if (FFormulaType == "shared" && FSharedIndex >= 0) {
        auto master = FShared.find(FSharedIndex);
        if (!FFormulaText.empty()) {
          parsed = ParseFormula(FFormulaText, at);
          FShared[FSharedIndex] = {parsed, at};
        } else if (master != FShared.end() && !master->second.first.IsUnparsed()) {
          parsed = formula::Shift(master->second.first, master->second.second, at);
        }
      } else if (!FFormulaText.empty()) {
        parsed = ParseFormula(FFormulaText, at);
        // The range of an array formula and the cell's metadata index are not part of the parsed
        // formula, so they are kept beside the sheet under the cell's position.
        if (FFormulaType == "array" && !FArrayRef.empty()) {
          CellExtra& extra = FFile.Extras[{at.Row, at.Col}];
          extra.ArrayRef = FArrayRef;
          extra.CellMetadata = FCellMetadata;
        }
      }
      if (!parsed.IsNull()) {
        cell.Kind = model::CellKind::Formula;
        cell.Index = FSheet.AllocFormula(std::move(parsed));
        FSheet.FormulaPool()[cell.Index].Value = CachedValue();
        Put(cell);
        return;
      }
    }

    if (FType == ValueType::Shared) {
      std::uint64_t index = 0;
      if (!FHasValue || FValue.empty()) {
        return PutBlank(cell); // some writers leave the index of an empty text out
      }
      // The index comes from the file and is checked before it is used on either list. PoolIndex
      // and Rich have the same length, so one check covers both.
      if (!ParseUint(FValue, index) || index >= FStrings.PoolIndex.size()) {
        Fail("shared string index \"" + FValue + "\" is out of range");
      }
      cell.Kind = model::CellKind::Text;
      cell.Index = FStrings.PoolIndex[index];
      if (FStrings.Rich[index] >= 0) {
        CellExtra& extra = FFile.Extras[{at.Row, at.Col}];
        // Ties the kept markup to the cell and notes the pool text it belongs to.
        extra.RichIndex = FStrings.Rich[index];
        extra.RichPoolIndex = cell.Index;
      }
      return Put(cell);
    }
    // An inlineStr cell without an <is> element goes on to the general path, where a <v> is taken
    // as its text.
    if (FType == ValueType::Inline && FHasInline) {
      cell.Kind = model::CellKind::Text;
      cell.Index = FSheet.Book().Strings().Intern(UnescapeOoxml(FInlineItem.Value()));
      if (FInlineItem.HasRuns()) {
        CellExtra& extra = FFile.Extras[{at.Row, at.Col}];
        // The size before the append is the index of the new entry. The list also holds the markup
        // of the shared strings, so the index counts on from those.
        extra.RichIndex = static_cast<std::int32_t>(FRichTexts.size());
        extra.RichPoolIndex = cell.Index;
        FRichTexts.push_back(std::move(FInlineXml));
      }
      return Put(cell);
    }
    if (!FHasValue) {
      return PutBlank(cell);
    }
    if (FType == ValueType::FormulaText && FValue.empty()) {
      return PutBlank(cell); // a formula result type on a cell without formula or text
    }
    Variant value = CachedValue();
    switch (value.GetType()) {
    case Variant::Type::Text:
      cell.Kind = model::CellKind::Text;
      cell.Index = FSheet.Book().Strings().Intern(value.GetText());
      break;
    case Variant::Type::Boolean:
      cell.Kind = model::CellKind::Boolean;
      cell.Boolean = value.GetBoolean();
      break;
    case Variant::Type::Error:
      cell.Kind = model::CellKind::Error;
      cell.Error = static_cast<std::int32_t>(value.GetError());
      break;
    case Variant::Type::Number:
      cell.Kind = model::CellKind::Number;
      cell.Number = value.GetNumber();
      break;
    default: return PutBlank(cell);
    }
    Put(cell);
  }

  // A blank cell is stored only for its formatting. One in the default style leaves no cell, which
  // keeps sheets with many empty <c> elements small.
  void PutBlank(model::Cell cell) {
    if (cell.Style != model::kDefaultStyle) {
      cell.Kind = model::CellKind::Blank;
      Put(cell);
    }
  }

  XmlPull& FPull;
  model::Worksheet& FSheet;
  SheetPackage& FFile;
  const SharedStrings& FStrings;
  std::vector<std::string>& FRichTexts;
  std::uint32_t FStyleCount;
  const PackageLimits& FLimits;

  bool FInData = false;
  std::size_t FStartLength = 0;
  // 0 means that no row has been met yet, as rows count from 1.
  std::int32_t FRow = 0;
  std::int32_t FCol = 0;
  std::int32_t FCellRow = 0;
  std::uint64_t FCellCount = 0;
  bool FInCell = false, FInValue = false, FInFormula = false, FInInline = false;
  std::uint32_t FStyle = 0;
  std::uint32_t FCellMetadata = 0;
  // The t attribute of a cell; anything unknown reads as a number, as "n" does.
  enum class ValueType { Number, Shared, Inline, FormulaText, Boolean, Error, Date };
  static ValueType TypeOf(std::string_view t) {
    if (t == "s") {
      return ValueType::Shared;
    }
    if (t == "str") {
      return ValueType::FormulaText;
    }
    if (t == "inlineStr") {
      return ValueType::Inline;
    }
    if (t == "b") {
      return ValueType::Boolean;
    }
    if (t == "e") {
      return ValueType::Error;
    }
    if (t == "d") {
      return ValueType::Date;
    }
    return ValueType::Number;
  }
  ValueType FType = ValueType::Number;
  std::string FValue;
  std::string FFormulaText;
  bool FHasFormula = false, FHasValue = false, FHasInline = false;
  std::string FFormulaType;
  std::int32_t FSharedIndex = -1;
  // By column, the last parsed formula and the cell it was last used at. ParseFormula moves that
  // cell along as the formula is reused.
  std::unordered_map<std::int32_t, std::pair<formula::Formula, CellAddress>> FLastInColumn;
  std::string FArrayRef;
  StringItemCollector FInlineItem;
  std::size_t FInlineStart = 0;
  std::string FInlineXml;
  // By shared index, the formula and the cell it was written for; Shift needs both to move it to
  // another cell.
  std::map<std::int32_t, std::pair<formula::Formula, CellAddress>> FShared;
};

} // namespace

SharedStrings ReadSharedStrings(const std::string& partName, const std::string& bytes,
                                model::StringPool& pool, std::vector<std::string>& richTexts) {
  // The same bytes go to the constructor and to Parse, because the reader cuts rich markup out of
  // them by the parser's offsets.
  SharedStringsReader reader(partName, pool, richTexts, bytes);
  reader.Parse(bytes);
  return std::move(reader.Result);
}

namespace {

// Declared ahead so that both overloads of ReadWorksheet can hand over to it; they differ only in
// where the pull parser gets its bytes.
void ReadWorksheetWith(XmlPull& pull, const std::string& partName, model::Worksheet& sheet,
                       SheetPackage& file, const SharedStrings& strings,
                       std::vector<std::string>& richTexts, std::uint32_t styleCount,
                       const PackageLimits& limits);

} // namespace

void ReadWorksheet(const std::string& partName, const std::string& bytes, model::Worksheet& sheet,
                   SheetPackage& file, const SharedStrings& strings,
                   std::vector<std::string>& richTexts, std::uint32_t styleCount,
                   const PackageLimits& limits) {
  XmlPull pull(bytes, partName);
  ReadWorksheetWith(pull, partName, sheet, file, strings, richTexts, styleCount, limits);
}

void ReadWorksheet(const std::string& partName, const XmlPull::Source& source,
                   model::Worksheet& sheet, SheetPackage& file, const SharedStrings& strings,
                   std::vector<std::string>& richTexts, std::uint32_t styleCount,
                   const PackageLimits& limits) {
  XmlPull pull(source, partName);
  ReadWorksheetWith(pull, partName, sheet, file, strings, richTexts, styleCount, limits);
}

namespace {

void ReadWorksheetWith(XmlPull& pull, const std::string& partName, model::Worksheet& sheet,
                       SheetPackage& file, const SharedStrings& strings,
                       std::vector<std::string>& richTexts, std::uint32_t styleCount,
                       const PackageLimits& limits) {
  std::string_view head = pull.Slice(0, std::min<std::size_t>(pull.End(), 2));
  // FF or FE as first byte starts a UTF-16 byte order mark and cannot start UTF-8 text. Parts
  // shorter than two bytes are left to the parser.
  if (head.size() >= 2 && (static_cast<unsigned char>(head[0]) == 0xFF ||
                           static_cast<unsigned char>(head[0]) == 0xFE)) {
    throw FileError(partName + ": line 1: UTF-16 worksheets are not supported");
  }
  WorksheetReader reader(pull, sheet, file, strings, richTexts, styleCount, limits);
  reader.Parse();
  file.PartName = partName;
  // The marker takes the place of the cells: a part of the form head, sheetData, pageMargins
  // becomes head, marker, pageMargins. The document stays small however many cells there were.
  std::string rest = std::move(reader.Before);
  if (reader.DataStart != std::string::npos && reader.DataEnd != std::string::npos) {
    file.SheetDataName = reader.DataName;
    rest += std::string("<") + kSheetDataMarker + "/>";
    rest += reader.After;
  }
  LoadXmlPart(file.Doc, partName, rest);
  pugi::xml_node root = file.Doc.document_element();
  file.Prefix = PrefixOf(root.name());
  if (file.SheetDataName.empty()) {
    // A sheet without cells still needs its sheetData in the right place: before the
    // first element that follows it in the schema.
    file.SheetDataName = file.Prefix + "sheetData";
    const auto orderOf = [](std::string_view local) {
      const auto* end = std::end(kWorksheetOrder);
      const auto* at = std::find(std::begin(kWorksheetOrder), end, local);
      // An element not in the schema order gets -1, so it never counts as following sheetData.
      return at == end ? -1 : static_cast<int>(at - std::begin(kWorksheetOrder));
    };
    const int sheetData = orderOf("sheetData");
    pugi::xml_node before;
    for (pugi::xml_node child : root.children()) {
      // The first child that belongs after sheetData fixes the place: with sheetViews, cols and
      // pageMargins the marker goes before pageMargins. If there is no such child, it is appended
      // as the last one.
      if (child.type() == pugi::node_element && orderOf(LocalName(child.name())) > sheetData) {
        before = child;
        break;
      }
    }
    if (before) {
      root.insert_child_before(kSheetDataMarker, before);
    } else {
      root.append_child(kSheetDataMarker);
    }
  }
}

} // namespace

} // namespace tabulon::spreadsheet::io
