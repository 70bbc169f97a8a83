// dBASE tables: a dataset over one .DBF file (dBASE III and IV, FoxPro and Visual
// FoxPro), and SQL over a folder of such tables through an in-memory SQLite database.
#pragma once

#include "tabulon/util/export.h"

#include <filesystem>
#include <memory>
#include <string>

#include "tabulon/data/dataset.h"
#include "tabulon/data/sqlite_database.h"
#include "tabulon/util/export.h"

namespace tabulon {

/// Loads every .DBF table of a folder into a new in-memory SQLite database, each under
/// its file name without the extension, with column types that give back the table's
/// field kinds. The tables are then protected: queries may read them and make TEMP
/// tables, never change them. Raises for a damaged table, naming it.
TABULON_API std::unique_ptr<SqliteDatabase> OpenDbfFolder(const std::filesystem::path& folder,
                                                          SqliteOptions options = {});

/// A .DBF table read whole when it opens. Field kinds: C text (ftString), N (ftInteger,
/// ftLargeint without decimals, else ftFloat), F ftFloat, D ftDate, L ftBoolean, M ftMemo
/// from the .DBT or .FPT beside the table, I ftInteger, B ftFloat (Visual FoxPro) or a
/// binary memo (ftBlob), G and P binary memos, T ftDateTime, Y ftCurrency. Names are
/// kept as written. Deleted records are skipped; texts are decoded from the code page
/// that the header's language-driver byte names (or from CodePage when set).
///
/// A damaged file raises an error naming the file and the problem: a truncated record
/// area, an unknown language-driver byte, a missing or short memo file, a malformed
/// header.
class TABULON_API DbfTable : public Dataset {
public:
  explicit DbfTable(Component* owner = nullptr);
  ~DbfTable() override;

  const std::filesystem::path& TableName() const { return FTableName; }
  /// The .DBF file to read; raises when the table is open.
  void SetTableName(std::filesystem::path file);
  /// The Windows code page of the texts; 0 (the default) takes it from the file.
  int CodePage() const { return FCodePage; }
  void SetCodePage(int codePage);

protected:
  void DoOpen() override;
  void DoClose() override;
  int DoGetRecordCount() const override;
  Variant DoGetValue(int record, int field) const override;

private:
  friend std::unique_ptr<SqliteDatabase> OpenDbfFolder(const std::filesystem::path&, SqliteOptions);
  struct Rows;
  std::filesystem::path FTableName;
  int FCodePage = 0;
  std::unique_ptr<Rows> FRows;
};

/// The Windows code page that a dBASE language-driver byte stands for; 0 when the byte
/// names none (0 itself, or a value no driver uses).
TABULON_API int DbfCodePageOfLanguageDriver(unsigned char driver);

} // namespace tabulon
