// A host program outside the Tabulon tree, built against the installed package: it sees
// only the installed public headers and links only the symbols the library exports, so
// a public name that lacks its export mark fails here at link time.
#include <tabulon/automation/automation.h>
#include <tabulon/biff/excel_file.h>
#include <tabulon/data/memory_dataset.h>
#include <tabulon/report/tabulon.h>
#include <tabulon/util/strings.h>
#include <tabulon/version.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

bool Fail(const std::string& what) {
  std::cerr << what << "\n";
  return false;
}

static_assert(TABULON_VERSION_MAJOR >= 0 && TABULON_VERSION_MINOR >= 0 &&
              TABULON_VERSION_PATCH >= 0);

bool VersionWorks() {
  const std::string version = std::to_string(TABULON_VERSION_MAJOR) + "." +
                              std::to_string(TABULON_VERSION_MINOR) + "." +
                              std::to_string(TABULON_VERSION_PATCH);
  if (version != TABULON_VERSION_STRING)
    return Fail(std::string("version.h disagrees with itself: ") + TABULON_VERSION_STRING);
  return true;
}

bool StringsWork() {
  if (tabulon::ReplaceUpStr("Total: <#sum>", "<#SUM>", "12") != "Total: 12")
    return Fail("ReplaceUpStr gave a wrong result");
  return true;
}

bool WriterWorks() {
  const auto path = std::filesystem::temp_directory_path() /
                    ("tabulon-host-check-" + std::to_string(::getpid()) + ".xls");
  tabulon::TExcelFile file(1252);
  file.OpenFile(path);
  file.WriteFloat(1, 1, 1.5);
  file.WriteString(1, 2, "Smith");
  file.CloseFile();
  const auto size = std::filesystem::file_size(path);
  std::filesystem::remove(path);
  if (size == 0)
    return Fail("the worksheet file is empty");
  return true;
}

// The embedded backend registers itself when the library loads; its objects are reached
// through the interface alone, and its errors are caught by their public types.
bool ObjectModelWorks() {
  auto app = tabulon::automation::CreateOleObject("Excel.Application");
  auto sheet = app->Workbooks()->Add()->ActiveSheet();
  sheet->Range("A1")->SetValue(2.0);
  sheet->Range("A2")->SetFormula("=A1*21");
  sheet->Range("A2")->Calculate();
  const std::string text = sheet->Range("A2")->Text();
  app->Quit();
  if (text != "42")
    return Fail("the embedded application computed \"" + text + "\" instead of 42");
  try {
    tabulon::automation::CreateOleObject("Word.Application");
    return Fail("an unknown class name was accepted");
  } catch (const tabulon::automation::Error&) {
  }
  return true;
}

bool DatasetWorks() {
  tabulon::MemoryDataset ds;
  ds.AddField("Name", tabulon::ftString);
  ds.Open();
  ds.AppendRecord({"Smith"});
  ds.First();
  if (ds.FieldByName("name").AsString() != "Smith")
    return Fail("the dataset lost its record");
  try {
    ds.FieldByName("Missing");
    return Fail("an unknown field was found");
  } catch (const tabulon::Error&) {
  }
  tabulon::TTabulon report;
  tabulon::TKdDSItem& item = report.DataSetList().Add();
  item.SetDSName("ds");
  item.SetDataset(&ds);
  if (report.DataSetList().Count() != 1)
    return Fail("the report lost its dataset");
  return true;
}

} // namespace

int main() {
  if (!(VersionWorks() && StringsWork() && WriterWorks() && ObjectModelWorks() && DatasetWorks()))
    return 1;
  std::cout << "host ok\n";
  return 0;
}
