// Fuzzes the DATAPOOL text: the input is the text of the sheet's DATAPOOL box, on a sheet
// whose cells hold field tags of the datasets a pool usually names, and every query is
// answered by a dataset of three records. A run ends or raises tabulon::Error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fill_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::FillHarness harness;
  harness.Run("<#A.NAME>\n<#ORD.ID>\n<#Q.AMOUNT>\n<#TABLE:Q>\n<#Q.NAME>\n\n\n\n<#A.DAY>\n<#TITLE>",
              std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
