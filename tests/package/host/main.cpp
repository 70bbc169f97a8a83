// A host program outside the Tabulon tree, built against the installed package: it uses
// the string helpers and the worksheet writer through their public headers.
#include <tabulon/biff/excel_file.h>
#include <tabulon/data/memory_dataset.h>
#include <tabulon/util/strings.h>
#include <tabulon/version.h>

#include <filesystem>
#include <iostream>
#include <string>

static_assert(TABULON_VERSION_MAJOR >= 0 && TABULON_VERSION_MINOR >= 0 &&
              TABULON_VERSION_PATCH >= 0);

int main() {
  const std::string version = std::to_string(TABULON_VERSION_MAJOR) + "." +
                              std::to_string(TABULON_VERSION_MINOR) + "." +
                              std::to_string(TABULON_VERSION_PATCH);
  if (version != TABULON_VERSION_STRING) {
    std::cerr << "version.h disagrees with itself: " << TABULON_VERSION_STRING << "\n";
    return 1;
  }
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
