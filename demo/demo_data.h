// The demo's two data-access components: the table "test.DBF" of the program's folder,
// and a query that runs SQL on the dBASE tables of that folder.
#pragma once

#include <memory>
#include <string>

#include "tabulon/data/dataset.h"

/// The dBASE table shown in the grid and handed to the report as "T1".
class DemoTable {
public:
  DemoTable();
  ~DemoTable();
  void SetDatabaseFolder(const std::string& folder);
  void SetTableName(const std::string& name);
  /// Opens the table; raises the data layer's error for a missing or damaged file.
  void Open();
  tabulon::Dataset* Dataset() const;

private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

/// SQL over the .DBF tables of a folder (each table under its file name without the
/// extension), read-only to the queries.
class DemoQuery {
public:
  DemoQuery();
  ~DemoQuery();
  void SetDatabaseFolder(const std::string& folder);
  void SetSQL(const std::string& sql);
  void Open();
  void Close();
  /// Runs the text as a statement without a result.
  void ExecSQL();
  tabulon::Dataset* Dataset() const;

private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};
