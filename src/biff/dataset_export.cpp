// The dataset export: a number pass and a text pass over the same window of records,
// so that every NUMBER record comes before every LABEL record, and the pending values
// for what the file can't carry exactly.
#include "tabulon/biff/dataset_export.h"

#include "tabulon/biff/excel_file.h"
#include "tabulon/data/dataset_guards.h"
#include "tabulon/data/field_groups.h"
#include "tabulon/util/codepage.h"
#include "tabulon/util/strings.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace tabulon {
namespace {

constexpr std::int32_t kMaxFileRows = 65536;
constexpr std::size_t kMaxLabelChars = 246;
constexpr std::size_t kCutChars = 256;
constexpr const char* kNotShown = "(n/a)";
// What readers take for the texts of a stream without a CODEPAGE record.
constexpr int kUnnamedCodePage = 1252;

// What a field's column gives in the text pass, decided once per export.
enum class TTextRule {
  Number,   // a NUMBER record of the number pass; nothing here
  Pending,  // a pending value; nothing in the file
  NotShown, // the text "(n/a)"
  Text,     // the field's text
};

struct TColumn {
  Field* Fld;
  bool Numeric; // written by the number pass
  TTextRule Rule;
};

// The text with every CR LF and every remaining CR turned into LF.
std::string CleanLineBreaks(std::string text) {
  if (text.find('\r') == std::string::npos)
    return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Tells whether a text reaches a LABEL record whole and unchanged: its bytes in the
// file's code page fit the record's 246 bytes and decode back to it in the code page a
// reader takes, which is Western (1252) for a file that names none.
class TExactnessProbe {
public:
  TExactnessProbe(int codePage, int readerCodePage)
      : FCodePage(codePage), FReaderCodePage(readerCodePage) {}

  bool Exact(std::string_view text) {
    // Every code page a worksheet file names keeps ASCII as it is, one byte a character.
    if (IsAscii(text))
      return text.size() <= kMaxLabelChars;
    if (!FEncoder) {
      FEncoder.emplace(FCodePage);
      FDecoder.emplace(FReaderCodePage);
    }
    const std::string bytes = FEncoder->Encode(text);
    return bytes.size() <= kMaxLabelChars && FDecoder->Decode(bytes) == text;
  }

private:
  int FCodePage;
  int FReaderCodePage;
  std::optional<TCodePageEncoder> FEncoder;
  std::optional<TCodePageDecoder> FDecoder;
};

void AddPendingValue(TKvCellValues* list, Field& field, int row, int col) {
  if (list == nullptr)
    return;
  auto value = std::make_unique<TKvCellValue>();
  value->Row = row;
  value->Col = col;
  value->Field = &field;
  if (field.IsBlob())
    value->Bookmark = field.DataSet()->GetBookmark();
  else if (field.DataType() == ftWideString)
    value->WideValue = field.AsWideString();
  else
    value->Value = field.AsVariant();
  list->push_back(std::move(value));
}

std::vector<TColumn> ColumnsOf(Dataset& ds, bool windowed) {
  std::vector<TColumn> columns;
  columns.reserve(static_cast<std::size_t>(ds.FieldCount()));
  for (int i = 0; i < ds.FieldCount(); ++i) {
    Field& field = ds.Fields(i);
    const TFieldType type = field.DataType();
    const TKdFieldGroup group = FieldGroupOf(type);
    TColumn column{&field, false, TTextRule::Text};
    if (windowed) {
      column.Numeric = group == TKdFieldGroup::Numeric || group == TKdFieldGroup::Date;
      if (type == ftBlob || type == ftMemo || type == ftGraphic || type == ftWideString ||
          type == ftVariant)
        column.Rule = TTextRule::Pending;
      else if (group == TKdFieldGroup::NotShown)
        column.Rule = TTextRule::NotShown;
      else if (column.Numeric)
        column.Rule = TTextRule::Number;
    } else {
      column.Numeric = group == TKdFieldGroup::Numeric;
      if (column.Numeric)
        column.Rule = TTextRule::Number;
      else if (type == ftMemo || type == ftWideString)
        column.Rule = TTextRule::Text;
      else if (group == TKdFieldGroup::NotShown)
        column.Rule = TTextRule::NotShown;
    }
    columns.push_back(column);
  }
  return columns;
}

// One export: the window, the walk over it and the two passes.
class TExport {
public:
  TExport(const TDatasetExportSettings& settings, Dataset& ds, bool windowed, std::int32_t start,
          std::int32_t count)
      : FSettings(settings), FDs(ds), FWindowed(windowed), FStart(start), FCount(count) {}

  void Run(const std::string& fileName) {
    const std::uint16_t codePage =
        EffectiveTableCodePage(FSettings.TableCodePage, FSettings.SysCodePage);
    // Rows are 16 bits in the file: refuse a window it can't number before writing.
    const std::int64_t rows =
        std::min<std::int64_t>(FCount, std::max<std::int64_t>(0, FDs.RecordCount() - FStart));
    if (rows > kMaxFileRows) {
      throw BiffError("A worksheet file holds at most " + std::to_string(kMaxFileRows) +
                      " rows; the dataset has " + std::to_string(rows) + " records to export");
    }
    // The writer goes first so that, on the way out, the file is closed with its EOF
    // record before the dataset is put back where it was.
    ControlsDisabledGuard controls(FDs);
    TExcelFile writer(codePage);
    writer.OpenFile(fileName);
    RecordPositionGuard position(FDs);
    if (FSettings.TableCodePage != 0) {
      TxlCodePage record;
      record.cv1 = codePage;
      writer.WriteBytesDirect(record.Bytes());
    }
    writer.WriteFont(FSettings.TableDefaultFontName, 0);
    FColumns = ColumnsOf(FDs, FWindowed);
    NumberPass(writer);
    TExactnessProbe probe(writer.CodePage(),
                          FSettings.TableCodePage == 0 ? kUnnamedCodePage : writer.CodePage());
    TextPass(writer, probe);
    writer.CloseFile();
  }

private:
  template <class F> void ForEachRecord(F&& handle) {
    FDs.First();
    if (FStart > 0)
      FDs.MoveBy(FStart);
    int row = 1;
    for (std::int32_t done = 0; done < FCount && !FDs.Eof(); ++done, ++row) {
      handle(row);
      FDs.Next();
    }
  }

  bool Skipped(const Field& field) const {
    // The text of a null field is always empty: a null test stands for both.
    return field.IsNull() && FSettings.ShowNullAs != nsTypeCast;
  }

  void NumberPass(TExcelFile& writer) {
    ForEachRecord([&](int row) {
      for (std::size_t i = 0; i < FColumns.size(); ++i) {
        const TColumn& column = FColumns[i];
        if (column.Numeric && !Skipped(*column.Fld))
          writer.WriteFloat(row, static_cast<int>(i) + 1, column.Fld->AsFloat());
      }
    });
  }

  void TextPass(TExcelFile& writer, TExactnessProbe& probe) {
    TKvCellValues* pending = FWindowed ? FSettings.ExtCellValues : nullptr;
    ForEachRecord([&](int row) {
      for (std::size_t i = 0; i < FColumns.size(); ++i) {
        const TColumn& column = FColumns[i];
        Field& field = *column.Fld;
        const int col = static_cast<int>(i) + 1;
        if (field.IsNull()) {
          if (FSettings.ShowNullAs == nsNone)
            continue;
          if (FSettings.ShowNullAs == nsEmptyString) {
            writer.WriteString(row, col, "");
            continue;
          }
        }
        switch (column.Rule) {
        case TTextRule::Number: break;
        case TTextRule::Pending: AddPendingValue(pending, field, row, col); break;
        case TTextRule::NotShown: writer.WriteString(row, col, kNotShown); break;
        case TTextRule::Text: {
          std::string text = field.AsString();
          // A value the LABEL record would cut or alter reaches the report through a
          // pending value; the file keeps the cut text.
          if (pending != nullptr && !probe.Exact(text))
            AddPendingValue(pending, field, row, col);
          if (text.size() > kCutChars)
            text = Utf8Copy(text, 1, kCutChars);
          writer.WriteString(row, col, CleanLineBreaks(std::move(text)));
          break;
        }
        }
      }
    });
  }

  const TDatasetExportSettings& FSettings;
  Dataset& FDs;
  bool FWindowed;
  std::int32_t FStart;
  std::int32_t FCount;
  std::vector<TColumn> FColumns;
};

void Export(const TDatasetExportSettings& settings, Dataset& ds, const std::string& fileName,
            bool windowed, std::int32_t start, std::int32_t count) {
  if (!ds.Active())
    throw Error("Empty dataset!");
  if (settings.OnNeedSaveDatasetToXLS) {
    settings.OnNeedSaveDatasetToXLS(
        ds, fileName, 0, 0, EffectiveTableCodePage(settings.TableCodePage, settings.SysCodePage),
        start, count);
    return;
  }
  TExport(settings, ds, windowed, start, count).Run(fileName);
}

} // namespace

std::uint16_t EffectiveTableCodePage(std::uint16_t tableCodePage, std::uint16_t sysCodePage) {
  return tableCodePage == 65535 ? sysCodePage : tableCodePage;
}

void SaveDsToFile(const TDatasetExportSettings& settings, Dataset& ds,
                  const std::string& AFileName) {
  Export(settings, ds, AFileName, false, 0, ds.Active() ? ds.RecordCount() : 0);
}

void SaveDsToFile(const TDatasetExportSettings& settings, Dataset& ds, const std::string& AFileName,
                  std::int32_t AStartRecord, std::int32_t ARecordCount) {
  Export(settings, ds, AFileName, true, AStartRecord, ARecordCount);
}

void CreateEmptyExcelFile(const std::string& AFileName) {
  TExcelFile writer;
  writer.OpenFile(AFileName);
  writer.WriteString(1, 1, " ");
  writer.CloseFile();
}

} // namespace tabulon
