// A host program outside the Tabulon tree, built against the installed package: it uses
// the string helpers and the worksheet writer through their public headers.
#include <tabulon/biff/excel_file.h>
#include <tabulon/data/memory_dataset.h>
#include <tabulon/util/strings.h>

#include <filesystem>
#include <iostream>

int main() {
  if (tabulon::ReplaceUpStr("Total: <#sum>", "<#SUM>", "12") != "Total: 12") {
    std::cerr << "ReplaceUpStr gave a wrong result\n";
    return 1;
  }
  const auto path = std::filesystem::temp_directory_path() / "tabulon-host-check.xls";
  tabulon::TExcelFile file(1252);
  file.OpenFile(path);
  file.WriteFloat(1, 1, 1.5);
  file.WriteString(1, 2, "Smith");
  file.CloseFile();
  const auto size = std::filesystem::file_size(path);
  std::filesystem::remove(path);
  if (size == 0) {
    std::cerr << "the worksheet file is empty\n";
    return 1;
  }
  std::cout << "host ok\n";
  return 0;
}
