// The smallest host of the Tabulon library: a template, a dataset and custom values in,
// a report out as .xlsx and as PDF, with the errors a host meets and reports made on
// several threads at once. docs/library.md walks through it.
//
//   tabulon_example TEMPLATE OUTPUT_FOLDER
#include <tabulon/automation/constants.h>
#include <tabulon/automation/error.h>
#include <tabulon/data/memory_dataset.h>
#include <tabulon/report/tabulon.h>
#include <tabulon/util/error.h>

#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// One report: its own component and its own dataset, so that reports on other threads
// share nothing with it.
std::string MakeReport(const std::string& templ, const std::string& customer,
                       const std::string& out, bool pdf) {
  tabulon::MemoryDataset orders;
  orders.AddField("ITEM", tabulon::ftString);
  orders.AddField("QTY", tabulon::ftInteger);
  orders.AddField("PRICE", tabulon::ftFloat);
  orders.Open();
  orders.AppendRecord({"Bolts", std::int64_t{2}, 1.5});
  orders.AppendRecord({"Nuts", std::int64_t{4}, 0.25});
  orders.AppendRecord({"Pins", std::int64_t{6}, 0.1});
  orders.First();

  tabulon::TTabulon report;
  report.SetFilename(templ);
  report.CustTagValues().Add("CUSTOMER=" + customer);
  tabulon::TKdDSItem& item = report.DataSetList().Add();
  item.SetDSName("ORDERS");
  item.SetDataset(&orders);

  report.Parse(); // opens a copy of the template and fills it
  const auto sheet = report.WorkBookTmpl->Worksheets()->Item(1);
  const std::string seen = sheet->Range("A1")->Text() + " | " + sheet->Range("A3")->Text() +
                           " | total " + sheet->Range("B6")->Text();
  report.WorkBookTmpl->SaveAs(out + ".xlsx", tabulon::automation::xlOpenXMLWorkbook);
  if (pdf) {
    // PDF is written by LibreOffice; without it SaveAs raises automation::Error.
    try {
      report.WorkBookTmpl->SaveAs(out + ".pdf", tabulon::automation::xlPDF);
    } catch (const tabulon::automation::Error& e) {
      std::cout << "no PDF: " << e.what() << "\n";
    }
  }
  report.Reset(); // closes the workbook and removes the temporary copy
  return seen;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tabulon_example TEMPLATE OUTPUT_FOLDER\n";
    return 2;
  }
  const std::string templ = argv[1];
  const std::string folder = std::string(argv[2]) + "/";
  try {
    std::cout << MakeReport(templ, "Smith", folder + "smith", true) << "\n";

    // Reports on several threads: each thread its own component and datasets.
    std::vector<std::string> seen(3);
    std::vector<std::thread> threads;
    const char* customers[] = {"Jones", "Brown", "Lee"};
    for (int i = 0; i < 3; ++i)
      threads.emplace_back(
          [&, i] { seen[i] = MakeReport(templ, customers[i], folder + customers[i], false); });
    for (std::thread& t : threads)
      t.join();
    for (const std::string& s : seen)
      std::cout << s << "\n";

    // The errors: tabulon::Error and its kinds (DataError for datasets and files of
    // data), automation::Error for what the spreadsheet refuses.
    try {
      MakeReport(folder + "missing.xlsx", "x", folder + "missing", false);
    } catch (const tabulon::Error& e) {
      std::cout << "error: " << e.what() << "\n";
    }
  } catch (const tabulon::automation::Error& e) {
    std::cerr << "spreadsheet error: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
  std::cout << "example ok\n";
  return 0;
}
