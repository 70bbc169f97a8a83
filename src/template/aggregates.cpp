// Sums and counts of a dataset, computed in one pass and written over the SUM( ) and
// COUNT( ) tags of the current sheet.
#include "template/aggregates.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <thread>
#include <vector>

#include "tabulon/data/column_dataset.h"
#include "tabulon/data/dataset_guards.h"
#include "tabulon/data/field_groups.h"
#include "tabulon/data/text_format.h"
#include "template/sheet_context.h"
#include "template/tag_forms.h"
#include "template/tags.h"
#include "util/cores.h"

namespace tabulon::tmpl {

void TAggregates::ClearAgg() {
  FAggValuesSUM.fill(0.0);
  FAggValid.fill(false);
  FAggCOUNT = 0;
}

namespace {

// The records are summed in blocks of this many, the block sums added in record order:
// the result is the same however many threads share the blocks.
constexpr int kBlockRecords = 4096;
// Below this many values a pass is quicker than starting threads.
constexpr long long kValuesPerThread = 1'000'000;

struct TSummed {
  std::array<Field*, TAggregates::MaxFields> Fields{};
  std::array<int, TAggregates::MaxFields> Index{};
  int Count = 0;
};

// Adds the stored numbers of records [first, last) into `sums` (by summed field); false
// when a value is neither a number nor null, which only the field can read.
bool SumStored(const Dataset& ds, const TSummed& summed, int first, int last, double* sums) {
  for (int r = first; r < last; ++r) {
    const Variant* stored = ds.StoredValuesAt(r);
    if (stored == nullptr)
      return false;
    for (int k = 0; k < summed.Count; ++k) {
      const Variant& v = stored[summed.Index[static_cast<std::size_t>(k)]];
      switch (v.GetType()) {
      case Variant::Type::Number: sums[k] += v.GetNumber(); break;
      case Variant::Type::Integer: sums[k] += static_cast<double>(v.GetInteger()); break;
      case Variant::Type::Null: break;
      default: return false;
      }
    }
  }
  return true;
}

// The sums of every block, read in place from the records the dataset holds, on as many
// threads as the size is worth; false when a value needs its field or the dataset does
// not hold its records.
bool SumBlocks(const Dataset& ds, const TSummed& summed, int records,
               std::vector<double>& blockSums) {
  const int blocks = (records + kBlockRecords - 1) / kBlockRecords;
  const auto width = static_cast<std::size_t>(summed.Count);
  blockSums.assign(static_cast<std::size_t>(blocks) * width, 0.0);
  const long long values = static_cast<long long>(records) * summed.Count;
  const int threads = static_cast<int>(std::clamp<long long>(
      std::min<long long>(values / kValuesPerThread, UsableCores()), 1, std::min(blocks, 8)));
  std::atomic<bool> ok{true};
  const auto work = [&](int t) {
    for (int b = t; b < blocks && ok.load(std::memory_order_relaxed); b += threads) {
      const int first = b * kBlockRecords;
      if (!SumStored(ds, summed, first, std::min(first + kBlockRecords, records),
                     blockSums.data() + static_cast<std::size_t>(b) * width))
        ok = false;
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t)
    pool.emplace_back(work, t);
  work(0);
  for (std::thread& thread : pool)
    thread.join();
  return ok;
}

// The sums of every block, read from the columns of a column-held dataset that shows all
// its records, in the same order as the other paths add them; false for another dataset, a
// filtered one, or a summed column that does not hold numbers.
bool SumColumns(const Dataset& ds, const TSummed& summed, int records,
                std::vector<double>& blockSums) {
  const auto* columns = dynamic_cast<const ColumnDataset*>(&ds);
  if (columns == nullptr || (ds.Filtered() && !ds.Filter().empty()))
    return false;
  const auto width = static_cast<std::size_t>(summed.Count);
  std::vector<const ColumnDataset::Column*> held(width);
  for (std::size_t k = 0; k < width; ++k) {
    held[k] = &columns->ColumnOf(summed.Index[k]);
    if (held[k]->Kind != ColumnDataset::Storage::Integer &&
        held[k]->Kind != ColumnDataset::Storage::Number)
      return false;
  }
  const int blocks = (records + kBlockRecords - 1) / kBlockRecords;
  blockSums.assign(static_cast<std::size_t>(blocks) * width, 0.0);
  for (std::size_t k = 0; k < width; ++k) {
    const ColumnDataset::Column& c = *held[k];
    const bool integers = c.Kind == ColumnDataset::Storage::Integer;
    const auto value = [&](std::size_t slot) {
      return integers ? static_cast<double>(static_cast<std::int64_t>(c.Slots[slot]))
                      : std::bit_cast<double>(c.Slots[slot]);
    };
    if (c.Sparse) {
      for (std::size_t slot = 0; slot < c.Rows.size(); ++slot)
        blockSums[c.Rows[slot] / kBlockRecords * width + k] += value(slot);
      continue;
    }
    for (std::size_t r = 0; r < static_cast<std::size_t>(records); ++r) {
      if (c.Null.empty() || c.Null[r] == 0)
        blockSums[r / kBlockRecords * width + k] += value(r);
    }
  }
  return true;
}

} // namespace

void TAggregates::CalcAgg(Dataset& ds) {
  ClearAgg();
  if (!ds.Active() || ds.RecordCount() == 0)
    return;
  // The position goes back before the controls follow the cursor again.
  const ControlsDisabledGuard controls(ds);
  const RecordPositionGuard position(ds);

  // The summable fields are known before the pass, so the inner loop touches only them.
  const int fieldCount = std::min(ds.FieldCount(), MaxFields);
  TSummed summed;
  for (int i = 0; i < fieldCount; ++i) {
    Field& field = ds.Fields(i);
    if (IsSummableFieldType(field.DataType())) {
      summed.Fields[static_cast<std::size_t>(summed.Count)] = &field;
      summed.Index[static_cast<std::size_t>(summed.Count)] = i;
      ++summed.Count;
    }
  }
  for (int k = 0; k < summed.Count; ++k)
    FAggValid[static_cast<std::size_t>(summed.Index[static_cast<std::size_t>(k)])] = true;

  const int records = ds.RecordCount();
  const auto width = static_cast<std::size_t>(summed.Count);
  std::vector<double> blockSums;
  if (!SumColumns(ds, summed, records, blockSums) && !SumBlocks(ds, summed, records, blockSums)) {
    // Through the cursor and the fields, block by block as above.
    blockSums.assign(blockSums.size(), 0.0);
    int r = 0;
    for (ds.First(); !ds.Eof(); ds.Next(), ++r) {
      double* sums = blockSums.data() + static_cast<std::size_t>(r / kBlockRecords) * width;
      const Variant* stored = ds.CurrentStoredValues();
      for (int k = 0; k < summed.Count; ++k) {
        if (stored != nullptr) {
          const Variant& v = stored[summed.Index[static_cast<std::size_t>(k)]];
          switch (v.GetType()) {
          case Variant::Type::Number: sums[k] += v.GetNumber(); continue;
          case Variant::Type::Integer: sums[k] += static_cast<double>(v.GetInteger()); continue;
          case Variant::Type::Null: continue;
          default: break;
          }
        }
        sums[k] += summed.Fields[static_cast<std::size_t>(k)]->AsFloat();
      }
    }
  }
  for (std::size_t b = 0; b * width < blockSums.size(); ++b) {
    for (int k = 0; k < summed.Count; ++k) {
      FAggValuesSUM[static_cast<std::size_t>(summed.Index[static_cast<std::size_t>(k)])] +=
          blockSums[b * width + static_cast<std::size_t>(k)];
    }
  }
  FAggCOUNT = records;
}

void TAggregates::ParseAgg(TSheetContext& cx, Dataset& ds, std::string_view tagStart,
                           std::string_view tagEnd) const {
  if (!cx.Aggregation)
    return;
  const std::string start(tagStart);
  const std::string end(tagEnd);
  int col = 0;
  int row = 0;
  if (FindInWholeDoc(cx, SumTagStart(start), col, row)) {
    const int fieldCount = std::min(ds.FieldCount(), MaxFields);
    for (int i = 0; i < fieldCount; ++i) {
      if (FAggValid[static_cast<std::size_t>(i)]) {
        ReplaceInWholeDoc(cx, SumTag(start, ds.Fields(i).FieldName(), end),
                          AggregateNumberText(FAggValuesSUM[static_cast<std::size_t>(i)]), false);
      }
    }
  }
  ReplaceInWholeDoc(cx, CountTag(start, end), std::to_string(FAggCOUNT), false);
}

std::string AggregateNumberText(double value) {
  return FloatToStr(value, FormatSettings::FromLocale());
}

} // namespace tabulon::tmpl
