// What the template fuzz targets share: a component on a blank sheet of the embedded
// spreadsheet, two datasets (ORD of three records and the empty E) and a query handler
// that answers every pool query with a third (Q). The targets put their input into the
// sheet's cells and its DATAPOOL box, then run every step; a run either ends or raises
// tabulon::Error, and leaves the component reusable.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tabulon/automation/object_model.h"
#include "tabulon/data/memory_dataset.h"
#include "tabulon/report/tabulon.h"
#include "tabulon/util/error.h"

namespace fuzz {

inline std::unique_ptr<tabulon::MemoryDataset> OrdersDataset() {
  auto ds = std::make_unique<tabulon::MemoryDataset>();
  ds->AddField("ID", tabulon::ftInteger);
  ds->AddField("NAME", tabulon::ftString, 20);
  ds->AddField("AMOUNT", tabulon::ftFloat);
  ds->AddField("DAY", tabulon::ftDate);
  ds->AddField("NOTE", tabulon::ftMemo);
  ds->Open();
  ds->AppendRecord({1, "Smith", 10.5, "2024-03-01", "two\nlines"});
  ds->AppendRecord({2, "O'Brien <#x>", -3, tabulon::Variant(), tabulon::Variant()});
  ds->AppendRecord({3, "\xC3\x9F\xE2\x82\xAC", 1e9, "2023-12-31", "="});
  return ds;
}

class FillHarness {
public:
  FillHarness() : FOrders(OrdersDataset()), FAnswer(OrdersDataset()) {
    FEmpty.AddField("N", tabulon::ftInteger);
    FEmpty.Open();
    FReport.SetKeepServiceExcelInstanceInMemory(false);
    FReport.OnNeedSQL = [this](tabulon::TTabulon&, const std::string&, tabulon::Dataset*& result,
                               bool forExec) {
      if (!forExec)
        result = FAnswer.get();
    };
  }

  /// Fills a blank sheet whose cells take `cells` (one line per cell, four to a row) and
  /// whose DATAPOOL box takes `pool` (none when empty).
  void Run(std::string_view cells, std::string_view pool) {
    FReport.DataSetList().Clear();
    AddDataset("ORD", FOrders.get());
    AddDataset("E", &FEmpty);
    FReport.CustTagValues().Clear();
    FReport.CustTagValues().Add("TITLE=Orders <#ORD.NAME>");
    try {
      FReport.OpenBlankSheet();
      const tabulon::automation::WorksheetPtr sheet = FReport.SheetTmpl;
      int cell = 0;
      std::size_t start = 0;
      while (start < cells.size() && cell < 64) {
        std::size_t end = cells.find('\n', start);
        if (end == std::string_view::npos)
          end = cells.size();
        if (end > start) {
          sheet->Cells()
              ->Item(cell / 4 + 1, cell % 4 + 1)
              ->SetValue(tabulon::Variant(std::string(cells.substr(start, end - start))));
        }
        ++cell;
        start = end + 1;
      }
      if (!pool.empty()) {
        tabulon::automation::ShapePtr box = sheet->Shapes()->AddTextbox(1, 10, 10, 100, 40);
        box->SetName("DATAPOOL");
        box->Characters()->SetText(std::string(pool));
      }
      FReport.xParse();
    } catch (const tabulon::Error&) {
    }
    FReport.Reset();
  }

private:
  void AddDataset(const std::string& name, tabulon::Dataset* ds) {
    tabulon::TKdDSItem& item = FReport.DataSetList().Add();
    item.SetDSName(name);
    item.SetDataset(ds);
  }

  std::unique_ptr<tabulon::MemoryDataset> FOrders;
  std::unique_ptr<tabulon::MemoryDataset> FAnswer;
  tabulon::MemoryDataset FEmpty;
  tabulon::TTabulon FReport;
};

} // namespace fuzz
