// The dataset export: a number pass and a text pass over the same window of records,
// so that every NUMBER record comes before every LABEL record, and the pending values
// for what the file can't carry exactly.
#include "tabulon/biff/dataset_export.h"

#include "tabulon/biff/excel_file.h"
#include "tabulon/data/dataset_guards.h"
#include "tabulon/data/field_groups.h"
#include "tabulon/data/text_format.h"
#include "tabulon/util/codepage.h"
#include "tabulon/util/strings.h"
#include "util/cores.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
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

// Where the passes put a cell: the records of a file, or the cells of a sheet built in
// memory.
class TCellSink {
public:
  virtual ~TCellSink() = default;
  virtual void Number(int row, int col, double value) = 0;
  virtual void Label(int row, int col, const std::string& text) = 0;
};

class TFileSink : public TCellSink {
public:
  explicit TFileSink(TExcelFile& writer) : FWriter(writer) {}
  void Number(int row, int col, double value) override { FWriter.WriteFloat(row, col, value); }
  void Label(int row, int col, const std::string& text) override {
    FWriter.WriteString(row, col, text);
  }

private:
  TExcelFile& FWriter;
};

// The text a LABEL record of the export gives back to a reader of the file: the text's
// bytes in the file's code page, cut to the record's 246, decoded as the reader decodes
// the texts of a stream with that CODEPAGE record, or without one.
class TLabelRoundTrip {
public:
  TLabelRoundTrip(const TDatasetExportSettings& settings, std::uint16_t codePage)
      : FEncoder(TExcelFile(codePage).CodePage()), FDecoder(ReaderDecoder(settings, codePage)) {
    std::string ascii;
    for (int c = 1; c < 0x80; ++c)
      ascii += static_cast<char>(c);
    FAsciiKept = FEncoder.Encode(ascii) == ascii;
  }
  bool AsciiKept() const { return FAsciiKept; }
  std::string Text(const std::string& text) {
    if (FAsciiKept && IsAscii(text))
      return text.size() <= kBiffMaxLabelBytes ? text : text.substr(0, kBiffMaxLabelBytes);
    return std::string(FDecoder.Text(FEncoder.Encode(text, kBiffMaxLabelBytes)));
  }

private:
  // A CODEPAGE record of a page the reader lacks (0, for an unreadable system page) makes
  // the file unreadable; the sheet built in memory takes its texts as they were written.
  static TBiffTextDecoder ReaderDecoder(const TDatasetExportSettings& settings,
                                        std::uint16_t codePage) {
    if (settings.TableCodePage == 0)
      return TBiffTextDecoder(kUnnamedCodePage, false);
    try {
      return TBiffTextDecoder(BiffStreamCodePage(codePage), true);
    } catch (const Error&) {
      return TBiffTextDecoder(TExcelFile(codePage).CodePage(), true);
    }
  }

  TCodePageEncoder FEncoder;
  TBiffTextDecoder FDecoder;
  bool FAsciiKept = false;
};

// The cells of a block of rows of the sheet built in memory, one row after the other.
class TBlockSink : public TCellSink {
public:
  TBlockSink(std::vector<Variant>& cells, int width, int firstRow, TLabelRoundTrip& labels)
      : FCells(cells), FWidth(width), FFirstRow(firstRow), FLabels(labels) {}
  void Number(int row, int col, double value) override { At(row, col) = Variant(value); }
  void Label(int row, int col, const std::string& text) override {
    At(row, col) = Variant(FLabels.Text(text));
  }

private:
  Variant& At(int row, int col) {
    return FCells[static_cast<std::size_t>(row - FFirstRow) * static_cast<std::size_t>(FWidth) +
                  static_cast<std::size_t>(col - 1)];
  }
  std::vector<Variant>& FCells;
  int FWidth;
  int FFirstRow;
  TLabelRoundTrip& FLabels;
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

// Text kinds whose stored text is the field's text as it stands.
bool IsPlainTextKind(TFieldType type) {
  switch (type) {
  case ftString:
  case ftFixedChar:
  case ftFixedWideChar:
  case ftWideMemo:
  case ftFmtMemo:
  case ftOraClob:
  case ftGuid: return true;
  default: return false;
  }
}

// Rows of the sheet built in memory that one worker turns into cells at a time.
constexpr int kBlockRows = 4096;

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
    const std::int64_t rows = WindowRows();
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
    TFileSink sink(writer);
    ForEachRecord([&](int row) { NumberRecord(sink, row); });
    TExactnessProbe probe = Probe(writer.CodePage());
    TKvCellValues* pending = FWindowed ? FSettings.ExtCellValues : nullptr;
    ForEachRecord([&](int row) { TextRecord(sink, probe, pending, row); });
    writer.CloseFile();
  }

  // The windowed export into blocks of cells. The values the dataset holds in memory are
  // read on all cores, a block of rows a worker; a record with a value that needs its
  // field (a kind the stored value doesn't have, a pending value) is read through the
  // cursor on this thread, so that its pending values come in the file's order.
  void RunInMemory(const TDatasetCellsSink& put) {
    const std::uint16_t codePage =
        EffectiveTableCodePage(FSettings.TableCodePage, FSettings.SysCodePage);
    TLabelRoundTrip labels(FSettings, codePage);
    const int writerPage = TExcelFile(codePage).CodePage();
    // A text the exactness probe passes reads back as it is only where the probe decodes
    // as the reader does, in a page that keeps ASCII.
    FFastText = labels.AsciiKept() &&
                (FSettings.TableCodePage == 0 || BiffStreamCodePage(codePage) == writerPage);
    ControlsDisabledGuard controls(FDs);
    RecordPositionGuard position(FDs);
    FColumns = ColumnsOf(FDs, true);
    const int rows = static_cast<int>(WindowRows());
    const int width = static_cast<int>(FColumns.size());
    if (rows <= 0 || width == 0)
      return;
    const int blocks = (rows + kBlockRows - 1) / kBlockRows;
    const int threads = std::clamp(static_cast<int>(UsableCores()), 1, std::min(blocks, 16));
    // Workers run at most this many blocks ahead of the one taken: the cells in flight
    // stay a few megabytes.
    const int ahead = threads + 1;
    struct TBlock {
      std::vector<Variant> Cells;
      std::vector<int> SlowRows; // 1-based rows of the window
      std::exception_ptr Failure;
      bool Done = false;
    };
    std::vector<TBlock> done(static_cast<std::size_t>(blocks));
    std::mutex mutex;
    std::condition_variable changed;
    int next = 0, taken = 0;
    bool stop = false;
    const auto work = [&] {
      TExactnessProbe probe = Probe(writerPage);
      for (;;) {
        int b = 0;
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return stop || next >= blocks || next < taken + ahead; });
          if (stop || next >= blocks)
            return;
          b = next++;
        }
        TBlock block;
        try {
          FastBlock(b, rows, probe, block.Cells, block.SlowRows);
        } catch (...) {
          block.Failure = std::current_exception();
        }
        std::lock_guard lock(mutex);
        block.Done = true;
        done[static_cast<std::size_t>(b)] = std::move(block);
        changed.notify_all();
      }
    };
    std::vector<std::thread> pool;
    struct TJoin {
      std::vector<std::thread>& Pool;
      std::mutex& Mutex;
      bool& Stop;
      std::condition_variable& Changed;
      ~TJoin() {
        {
          std::lock_guard lock(Mutex);
          Stop = true;
        }
        Changed.notify_all();
        for (std::thread& t : Pool)
          t.join();
      }
    } join{pool, mutex, stop, changed};
    for (int t = 0; t < threads; ++t)
      pool.emplace_back(work);

    TExactnessProbe probe = Probe(writerPage);
    TKvCellValues* pending = FSettings.ExtCellValues;
    int cursor = -1; // the window row the cursor is on; -1 before the first move
    for (int b = 0; b < blocks; ++b) {
      TBlock block;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done[static_cast<std::size_t>(b)].Done; });
        block = std::move(done[static_cast<std::size_t>(b)]);
        taken = b + 1;
      }
      changed.notify_all();
      if (block.Failure)
        std::rethrow_exception(block.Failure);
      const int firstRow = b * kBlockRows + 1;
      TBlockSink sink(block.Cells, width, firstRow, labels);
      for (const int row : block.SlowRows) {
        if (cursor < 0) {
          FDs.First();
          FDs.MoveBy(FStart + row - 1);
        } else {
          FDs.MoveBy(row - cursor);
        }
        cursor = row;
        NumberRecord(sink, row);
        TextRecord(sink, probe, pending, row);
      }
      put(firstRow, static_cast<int>(block.Cells.size()) / width, block.Cells);
    }
  }

private:
  std::int64_t WindowRows() const {
    return std::min<std::int64_t>(FCount, std::max<std::int64_t>(0, FDs.RecordCount() - FStart));
  }

  TExactnessProbe Probe(int writerCodePage) const {
    return TExactnessProbe(writerCodePage,
                           FSettings.TableCodePage == 0 ? kUnnamedCodePage : writerCodePage);
  }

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

  // The number pass's cells of the current record.
  void NumberRecord(TCellSink& sink, int row) {
    for (std::size_t i = 0; i < FColumns.size(); ++i) {
      const TColumn& column = FColumns[i];
      if (column.Numeric && !Skipped(*column.Fld))
        sink.Number(row, static_cast<int>(i) + 1, column.Fld->AsFloat());
    }
  }

  // The text pass's cells and pending values of the current record.
  void TextRecord(TCellSink& sink, TExactnessProbe& probe, TKvCellValues* pending, int row) {
    for (std::size_t i = 0; i < FColumns.size(); ++i) {
      const TColumn& column = FColumns[i];
      Field& field = *column.Fld;
      const int col = static_cast<int>(i) + 1;
      if (field.IsNull()) {
        if (FSettings.ShowNullAs == nsNone)
          continue;
        if (FSettings.ShowNullAs == nsEmptyString) {
          sink.Label(row, col, "");
          continue;
        }
      }
      switch (column.Rule) {
      case TTextRule::Number: break;
      case TTextRule::Pending: AddPendingValue(pending, field, row, col); break;
      case TTextRule::NotShown: sink.Label(row, col, kNotShown); break;
      case TTextRule::Text: {
        std::string text = field.AsString();
        // A value the LABEL record would cut or alter reaches the report through a
        // pending value; the file keeps the cut text.
        if (pending != nullptr && !probe.Exact(text))
          AddPendingValue(pending, field, row, col);
        if (text.size() > kCutChars)
          text = Utf8Copy(text, 1, kCutChars);
        sink.Label(row, col, CleanLineBreaks(std::move(text)));
        break;
      }
      }
    }
  }

  // The cell of a stored value as the two passes make it, or false when only its field
  // can say (the value is not in its kind's type, or makes a pending value).
  bool FastCell(const TColumn& column, const Variant& v, TExactnessProbe& probe,
                Variant& cell) const {
    const bool isNull = v.IsBlank();
    if (column.Numeric && !(isNull && FSettings.ShowNullAs != nsTypeCast)) {
      if (isNull)
        cell = Variant(0.0);
      else if (v.IsNumeric() || v.IsBoolean())
        cell = Variant(v.ToDouble());
      else
        return false;
    }
    if (isNull) {
      if (FSettings.ShowNullAs == nsNone)
        return true;
      if (FSettings.ShowNullAs == nsEmptyString) {
        cell = Variant(std::string());
        return true;
      }
    }
    switch (column.Rule) {
    case TTextRule::Number: return true;
    case TTextRule::Pending: return false;
    case TTextRule::NotShown: cell = Variant(kNotShown); return true;
    case TTextRule::Text: break;
    }
    if (!FFastText)
      return false;
    const TFieldType type = column.Fld->DataType();
    std::string text;
    if (isNull) {
      // the empty text of a null
    } else if (v.IsText() && IsPlainTextKind(type)) {
      text = v.GetText();
    } else if (v.IsBoolean() && type == ftBoolean) {
      text = VarToStr(v, FDs.GetFormatSettings());
    } else {
      return false;
    }
    // A text the record carries exactly is at most 246 bytes, and its line breaks alone
    // change on the way.
    if (FSettings.ExtCellValues != nullptr && !probe.Exact(text))
      return false;
    if (FSettings.ExtCellValues == nullptr && (!IsAscii(text) || text.size() > kMaxLabelChars))
      return false;
    cell = Variant(CleanLineBreaks(std::move(text)));
    return true;
  }

  // The cells of block `b` from the values the dataset holds, and the rows only their
  // fields can give.
  void FastBlock(int b, int rows, TExactnessProbe& probe, std::vector<Variant>& cells,
                 std::vector<int>& slowRows) const {
    const int first = b * kBlockRows;
    const int last = std::min(rows, first + kBlockRows);
    const std::size_t width = FColumns.size();
    cells.assign(static_cast<std::size_t>(last - first) * width, Variant());
    for (int r = first; r < last; ++r) {
      Variant* row = cells.data() + static_cast<std::size_t>(r - first) * width;
      const Variant* stored = FDs.StoredValuesAt(FStart + r);
      bool fast = stored != nullptr;
      for (std::size_t i = 0; fast && i < width; ++i)
        fast = FastCell(FColumns[i], stored[i], probe, row[i]);
      if (!fast) {
        std::fill(row, row + width, Variant());
        slowRows.push_back(r + 1);
      }
    }
  }

  const TDatasetExportSettings& FSettings;
  Dataset& FDs;
  bool FWindowed;
  std::int32_t FStart;
  std::int32_t FCount;
  std::vector<TColumn> FColumns;
  bool FFastText = false;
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

void SaveDsToCells(const TDatasetExportSettings& settings, Dataset& ds, std::int32_t AStartRecord,
                   std::int32_t ARecordCount, const TDatasetCellsSink& put) {
  if (!ds.Active())
    throw Error("Empty dataset!");
  TExport(settings, ds, true, AStartRecord, ARecordCount).RunInMemory(put);
}

void CreateEmptyExcelFile(const std::string& AFileName) {
  TExcelFile writer;
  writer.OpenFile(AFileName);
  writer.WriteString(1, 1, " ");
  writer.CloseFile();
}

} // namespace tabulon
