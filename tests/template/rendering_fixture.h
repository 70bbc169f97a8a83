// What the rendering and picture tests share: a sheet context over a blank workbook of
// the embedded application, a dataset of one record whose fields the test defines, a
// scratch folder for temporary picture files, and the pictures of known sizes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tabulon/automation/automation.h"
#include "tabulon/data/memory_dataset.h"
#include "template/sheet_context.h"

namespace tabulon::tmpl::test {

namespace am = tabulon::automation;

inline std::string PictureFixture(const std::string& name) {
  return std::string(TABULON_SOURCE_DIR) + "/tests/fixtures/pictures/" + name;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline Variant::Bytes AsBytes(const std::string& bytes) {
  return Variant::Bytes(bytes.begin(), bytes.end());
}

inline std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

/// The message of the exception `call` raises, "no error" when it raises none.
template <class F> std::string MessageOf(F&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

class RenderingFixture : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tabulon-render-XXXXXX").string();
    Scratch = mkdtemp(pattern.data());
    App = am::CreateOleObject("Excel.Application");
    Book = App->Workbooks()->Add();
    Sheet = Book->Worksheets()->Item(1);
    Sheet->Activate();
    Cx.Excel = App;
    Cx.WorkBookTmpl = Book;
    Cx.SheetTmpl = Sheet;
    Cx.GetTmpFileName = [this] {
      return (Scratch / ("tmp" + std::to_string(++TempNames) + ".xls")).string();
    };
    // Deleted at once, so that a test can see that nothing is left behind.
    Cx.DeleteFileThreaded = [this](const std::string& path) {
      Deleted.push_back(path);
      std::error_code ec;
      std::filesystem::remove(path, ec);
    };
  }
  void TearDown() override {
    App->Quit();
    std::error_code ec;
    std::filesystem::remove_all(Scratch, ec);
  }

  /// A new dataset of the fields, open, with one record of `values`.
  void OneRecord(const std::vector<std::pair<std::string, TFieldType>>& fields,
                 std::vector<Variant> values) {
    Data = std::make_unique<MemoryDataset>();
    Data->SetFormatSettings(FormatSettings{});
    for (const auto& [name, kind] : fields)
      Data->AddField(name, kind);
    Data->Open();
    Data->AppendRecord(std::move(values));
    Data->First();
  }
  Field& FieldOf(const std::string& name) { return Data->FieldByName(name); }
  am::RangePtr At(const std::string& address) { return Sheet->Range(address); }
  /// Files left in the scratch folder (temporary pictures must all be gone).
  std::vector<std::string> LeftFiles() const {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(Scratch))
      files.push_back(entry.path().filename().string());
    return files;
  }

  std::filesystem::path Scratch;
  am::ApplicationPtr App;
  am::WorkbookPtr Book;
  am::WorksheetPtr Sheet;
  TSheetContext Cx;
  std::unique_ptr<MemoryDataset> Data;
  int TempNames = 0;
  std::vector<std::string> Deleted;
};

} // namespace tabulon::tmpl::test
