// Helpers shared by the file-layer tests: fixture paths, fresh temporary folders and
// zips built in memory.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <zip.h>

#include "spreadsheet/io/io_error.h"
#include "spreadsheet/io/workbook_io.h"
#include "support/remove_folder.h"

namespace tabulon::spreadsheet::io::test {

// Gives the tests files to read and folders to write in. Fixture builds a path below
// TABULON_SOURCE_DIR, a string macro the build must define, while TempDir owns a folder for what a
// test creates. A typical test takes the entries of MinimalPackage, alters or extends them, packs
// them with WriteZip and passes the file to OpenError or to the code under test. The free
// functions are inline because several test files include this header.
inline std::string Fixture(const std::string& relative) {
  return std::string(TABULON_SOURCE_DIR) + "/tests/fixtures/io/" + relative;
}

/// `s` in single quotes, for a shell command line (the tests' paths hold no quote).
inline std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

/// Whether the external readers of the cross-check tests are installed.
inline bool HaveOpenpyxl() {
  return std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") == 0;
}
inline bool HaveSoffice() {
  return std::system("command -v soffice >/dev/null 2>&1") == 0;
}

/// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
  // mkdtemp replaces the six X characters in place and creates the folder, so parallel runs get
  // different ones.
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tabulon-io-test-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    // mkdtemp needs a writable C string, and the characters copied from the pattern carry no
    // terminator.
    name.push_back('\0');
    FPath = mkdtemp(name.data());
  }
  // Paths obtained from File or Path are dead after this, so the object must outlive every use of
  // its files.
  ~TempDir() { tabulon::testing::RemoveFolderTree(FPath); }
  // A copy would remove the same folder a second time, or while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Only joins the path and creates nothing, so it also serves to name a file that must be
  // missing.
  std::string File(const std::string& name) const { return (FPath / name).string(); }
  const std::filesystem::path& Path() const { return FPath; }

private:
  std::filesystem::path FPath;
};

// Binary mode keeps line ends and zero bytes as they are. A file that cannot be opened gives an
// empty string, so a caller for whom that matters must check that the file exists.
inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces an existing file. The stream closes on return, so a program started afterwards finds
// the complete contents.
inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// Writes a zip file with the given entries (name, contents), deflated.
inline void WriteZip(const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  // ZIP_TRUNCATE drops the entries of an existing file, so the zip holds the given ones only.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, data] : entries) {
    // The final 0 leaves the buffer with the caller: libzip keeps a pointer to it and reads it in
    // zip_close, so `entries` must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
    zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  }
  // Only here are the entries compressed and the file written.
  zip_close(zip);
}

/// A minimal one-sheet workbook package whose sheet XML is `sheetXml`.
inline std::vector<std::pair<std::string, std::string>>
MinimalPackage(const std::string& sheetXml) {
  // The parts form the chain a reader follows: _rels/.rels leads to xl/workbook.xml, whose sheet
  // names rId1, which the workbook's own .rels file resolves to sheet1.xml. Both .rels files use
  // rId1, as ids count within one source only. There are no styles or shared strings, so
  // `sheetXml` must not refer to them.
  return {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" "
       "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/xl/workbook.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/"
       ">"
       "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
       "</Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
       "officeDocument\" "
       "Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
       "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
       "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", sheetXml},
  };
}

/// The message of the FileError that opening a file raises, "(no error)" when it opens.
inline std::string OpenError(const std::string& path, const PackageLimits& limits = {}) {
  // Catches FileError alone; an exception of another type escapes and fails the calling test.
  try {
    OpenWorkbook(path, {}, limits);
  } catch (const FileError& e) {
    return e.what();
  }
  return "(no error)";
}

} // namespace tabulon::spreadsheet::io::test
