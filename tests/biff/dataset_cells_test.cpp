// The export built in memory against the export written to a file and read back by the
// spreadsheet: the same cells and the same pending values for every field kind, null
// mode and code page, from records held in memory and from records read through the
// cursor alone.
#include "tabulon/automation/automation.h"
#include "tabulon/biff/dataset_export.h"
#include "tabulon/data/field_groups.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/util/codepage.h"

#include "biff_test_util.h"
#include "support/expect_throw.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace tabulon {
namespace {

namespace am = automation;

// A dataset that gives its values through the cursor only, as a backend that does not
// hold its records in memory.
class CursorOnly : public MemoryDataset {
protected:
  const Variant* DoGetStoredValues(int) const override { return nullptr; }
};

// A value of each kind's own type for record `i`, every third record null.
Variant SampleValue(TFieldType kind, int i) {
  if (i % 3 == 2)
    return Variant::MakeNull();
  const std::vector<std::string> texts = {"plain",
                                          "line one\r\nline two\rthree",
                                          "Grüße €",
                                          "Привет",
                                          "中文",
                                          std::string(247, 'x'),
                                          std::string(300, 'y') + "é",
                                          ""};
  if (kind == ftBoolean)
    return Variant(i % 2 == 0);
  if (IsDateTimeFieldType(kind))
    return Variant(TDateTime{kind == ftTime ? 0.25 + i / 100.0 : 45000.5 + i});
  if (IsNumericFieldType(kind) || kind == ftFMTBcd || kind == ftExtended || kind == ftSingle ||
      kind == ftLongWord || kind == ftShortint || kind == ftByte)
    return i % 2 ? Variant(i * 7 - 20) : Variant(i * 2.0);
  if (IsBlobFieldType(kind) || kind == ftBytes || kind == ftVarBytes)
    return Variant(Variant::Bytes{1, 2, 3, static_cast<std::uint8_t>(i)});
  return Variant(texts[static_cast<std::size_t>(i) % texts.size()]);
}

// The kinds of the columns a table usually has, whose values the dataset holds as the
// export reads them.
const TFieldType kCommonKinds[] = {ftString,   ftFixedChar, ftGuid,     ftSmallint, ftInteger,
                                   ftLargeint, ftFloat,     ftCurrency, ftBCD,      ftBoolean,
                                   ftDate,     ftTime,      ftDateTime, ftBytes};

// One field of every kind (or of the common kinds), `records` records of their sample
// values.
void FillKinds(MemoryDataset& ds, int records, bool everyKind) {
  std::vector<TFieldType> kinds(std::begin(kCommonKinds), std::end(kCommonKinds));
  if (everyKind) {
    kinds.clear();
    for (int k = ftString; k <= ftLastFieldType; ++k)
      kinds.push_back(static_cast<TFieldType>(k));
  }
  for (const TFieldType kind : kinds)
    ds.AddField("F" + std::to_string(kind), kind, 400);
  ds.Open();
  for (int i = 0; i < records; ++i) {
    std::vector<Variant> values;
    for (const TFieldType kind : kinds)
      values.push_back(SampleValue(kind, i + kind));
    ds.AppendRecord(std::move(values));
  }
  ds.First();
  ds.MoveBy(1); // the export puts the cursor back here
}

// Every cell of rows 1..rows, columns 1..cols as the spreadsheet holds it, with its
// type, one line each.
std::vector<std::string> Cells(const am::WorksheetPtr& sheet, int rows, int cols) {
  std::vector<std::string> out;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= cols; ++c) {
      const Variant v = sheet->Cells()->Item(r, c)->Value();
      std::string text = std::to_string(r) + "," + std::to_string(c) + " ";
      switch (v.GetType()) {
      case Variant::Type::Empty: text += "empty"; break;
      case Variant::Type::Number: text += "number " + std::to_string(v.GetNumber()); break;
      case Variant::Type::Text: text += "text " + v.GetText(); break;
      default: text += "type " + std::to_string(static_cast<int>(v.GetType())); break;
      }
      out.push_back(text);
    }
  }
  return out;
}

// A pending value as a line: its cell, field, what it holds and the record it names.
std::vector<std::string> Pending(Dataset& ds, const TKvCellValues& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    std::string text = std::to_string(v->Row) + "," + std::to_string(v->Col) + " " +
                       v->Field->FieldName() + " wide=" + v->WideValue +
                       " value=" + std::to_string(static_cast<int>(v->Value.GetType()));
    if (v->Value.IsText())
      text += " " + v->Value.GetText();
    if (!v->Bookmark.IsNone()) {
      ds.GotoBookmark(v->Bookmark);
      text += " record " + std::to_string(ds.RecNo());
      ds.FreeBookmark(v->Bookmark);
    }
    out.push_back(text);
  }
  return out;
}

struct TCase {
  std::uint16_t TableCodePage;
  std::uint16_t SysCodePage;
  TKdNullSubst ShowNullAs;
};

// Both paths over the window [start, start + count) of `ds`.
void ExpectSameCells(Dataset& ds, const TCase& c, int start, int count) {
  SCOPED_TRACE("code page " + std::to_string(c.TableCodePage) + " system " +
               std::to_string(c.SysCodePage) + " nulls " +
               std::to_string(static_cast<int>(c.ShowNullAs)));
  TDatasetExportSettings settings;
  settings.TableCodePage = c.TableCodePage;
  settings.SysCodePage = c.SysCodePage;
  settings.ShowNullAs = c.ShowNullAs;
  const int rows = std::min(count, ds.RecordCount() - start);
  const int cols = ds.FieldCount() + 1;
  const int recNo = ds.RecNo();

  test::TTempDir dir;
  const std::string file = (dir / "ds.xls").string();
  TKvCellValues filePending;
  settings.ExtCellValues = &filePending;
  SaveDsToFile(settings, ds, file, start, count);
  am::ApplicationPtr app = am::CreateOleObject("Excel.Application");
  am::WorkbookPtr fromFile = app->Workbooks()->Open(file);
  const std::vector<std::string> fileCells = Cells(fromFile->Worksheets()->Item(1), rows, cols);

  TKvCellValues memoryPending;
  settings.ExtCellValues = &memoryPending;
  am::WorkbookPtr inMemory = app->Workbooks()->Add();
  am::WorksheetPtr sheet = inMemory->Worksheets()->Item(1);
  int nextRow = 1;
  SaveDsToCells(settings, ds, start, count,
                [&](int firstRow, int blockRows, std::vector<Variant>& cells) {
                  EXPECT_EQ(firstRow, nextRow);
                  nextRow = firstRow + blockRows;
                  sheet
                      ->Range(sheet->Cells()->Item(firstRow, 1),
                              sheet->Cells()->Item(firstRow + blockRows - 1, ds.FieldCount()))
                      ->PutConstants(cells);
                });
  EXPECT_EQ(nextRow, rows + 1);
  EXPECT_EQ(ds.RecNo(), recNo);
  EXPECT_FALSE(ds.ControlsDisabled());
  EXPECT_EQ(Cells(sheet, rows, cols), fileCells);
  EXPECT_EQ(Pending(ds, memoryPending), Pending(ds, filePending));
  app->Quit();
}

const TCase kCases[] = {
    {1252, 0, nsNone},         {1252, 0, nsEmptyString}, {1252, 0, nsTypeCast},
    {1251, 0, nsEmptyString},  {0, 0, nsEmptyString},    {0, 0, nsTypeCast},
    {65001, 0, nsEmptyString}, {65535, 1251, nsNone},    {65535, 65001, nsTypeCast},
    {65535, 0, nsEmptyString}, {20866, 0, nsNone},       {932, 0, nsEmptyString},
};

TEST(DatasetCellsTest, SameCellsAsTheFileForEveryKindNullModeAndCodePage) {
  for (const bool stored : {true, false}) {
    for (const bool everyKind : {true, false}) {
      SCOPED_TRACE(std::string(stored ? "stored values" : "through the cursor") +
                   (everyKind ? ", every kind" : ", the common kinds"));
      std::unique_ptr<MemoryDataset> ds =
          stored ? std::make_unique<MemoryDataset>() : std::make_unique<CursorOnly>();
      ds->SetFormatSettings(FormatSettings{});
      FillKinds(*ds, 24, everyKind);
      for (const TCase& c : kCases) {
        // A page the file's reader lacks makes the file unreadable; the memory path has
        // its own test below.
        if (c.TableCodePage == 65535 && c.SysCodePage == 0)
          continue;
        ExpectSameCells(*ds, c, 0, 24);
      }
    }
  }
}

// Blocks of rows are read on several threads and records that need their fields through
// the cursor between them: a window that starts late and spans several blocks, with
// pending values here and there, gives the file's cells and pending values in order.
TEST(DatasetCellsTest, SameCellsAcrossBlocksOfAWindow) {
  MemoryDataset ds;
  ds.SetFormatSettings(FormatSettings{});
  ds.AddField("N", ftInteger);
  ds.AddField("S", ftString, 400);
  ds.AddField("M", ftMemo);
  ds.Open();
  for (int i = 0; i < 40000; ++i) {
    const Variant text = i % 997 == 0    ? Variant(std::string(260, 'L'))
                         : i % 5 == 0    ? Variant::MakeNull()
                         : i % 1009 == 0 ? Variant("Ünïcode " + std::to_string(i))
                                         : Variant("item " + std::to_string(i));
    ds.AppendRecord({i, text, i % 4099 == 0 ? Variant("memo") : Variant::MakeNull()});
  }
  ds.First();
  ExpectSameCells(ds, {1252, 0, nsEmptyString}, 3000, 30000);
}

// With TableCodePage 65535 and no readable system code page the file names page 0,
// which its reader refuses; the sheet built in memory takes its texts as written.
TEST(DatasetCellsTest, AnUnreadableSystemCodePageKeepsTheTexts) {
  MemoryDataset ds;
  ds.AddField("S", ftString, 40);
  ds.Open();
  ds.AppendRecord({"Grüße"});
  TDatasetExportSettings settings;
  settings.TableCodePage = 65535;
  settings.SysCodePage = 0;
  std::vector<Variant> got;
  SaveDsToCells(settings, ds, 0, 1, [&](int, int, std::vector<Variant>& cells) { got = cells; });
  const bool utf8 = GetSystemCodePage() == 65001;
  EXPECT_EQ(got, std::vector<Variant>{Variant(
                     utf8 ? "Grüße" : CodePageToUtf8(Utf8ToCodePage("Grüße", 1252), 1252))});
}

TEST(DatasetCellsTest, AClosedDatasetIsRefused) {
  MemoryDataset ds;
  ds.AddField("S", ftString, 40);
  EXPECT_THROW_MSG(SaveDsToCells({}, ds, 0, 1, [](int, int, std::vector<Variant>&) {}), Error,
                   "Empty dataset!");
}

} // namespace
} // namespace tabulon
