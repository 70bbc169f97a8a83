// The compound-file container of .xls workbooks (OLE2 structured storage), read through
// libgsf: the names of the top-level entries and the bytes of one stream, under the
// file layer's size limits. Nothing of libgsf shows outside this module.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "spreadsheet/io/package_limits.h"

namespace tabulon::spreadsheet::io {

/// True when the bytes begin with the compound-file signature.
bool IsCompoundFile(const std::string& bytes);

class CompoundFile {
public:
  /// Opens the container held in `bytes` (which must outlive the object). Raises
  /// FileError "<fileName>: not a valid compound file (...)" for a broken container.
  CompoundFile(const std::string& bytes, const std::string& fileName,
               const PackageLimits& limits = {});
  ~CompoundFile();
  CompoundFile(const CompoundFile&) = delete;
  CompoundFile& operator=(const CompoundFile&) = delete;

  /// Names of the entries of the root storage (streams and storages), in the file's order.
  const std::vector<std::string>& EntryNames() const { return FNames; }
  /// True when the root holds an entry of that name (case-insensitive, as the format has it).
  bool Has(const std::string& name) const;
  /// The bytes of a top-level stream. Raises FileError "<fileName>: stream NAME is
  /// missing", "... exceeds the limit of N bytes" or "... cannot be read".
  std::string ReadStream(const std::string& name) const;

private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
  std::vector<std::string> FNames;
};

} // namespace tabulon::spreadsheet::io
