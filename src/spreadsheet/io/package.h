// The parts of an Open XML package (a zip file): read once under limits, kept byte for
// byte, and written back with the original compressed bytes of every part that did not
// change, so that everything Tabulon does not model leaves the file as it came. Parts
// above a few megabytes are kept compressed until they are used (a worksheet is streamed
// into its parser).
//
// Part names are the zip entry names without a leading "/" ("xl/workbook.xml"); they
// are keys, never file-system paths, and are compared case-insensitively as the package
// format demands. Relationship targets resolve against their source part's folder and
// never leave the package.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "spreadsheet/io/deflate.h"
#include "spreadsheet/io/package_limits.h"
#include "spreadsheet/io/xml_pull.h"

namespace tabulon::spreadsheet::io {

/// One relationship of a part.
struct Relationship {
  std::string Id;
  std::string Type;   ///< full type URI
  std::string Target; ///< as written
  bool External = false;
};

/// Content types of relationship types, main parts and formats the file layer uses.
namespace ooxml {
inline constexpr std::string_view kRelOfficeDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view kRelPrefix =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
inline constexpr std::string_view kMainXlsx =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
inline constexpr std::string_view kMainXltx =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml";
inline constexpr std::string_view kMainXlsm =
    "application/vnd.ms-excel.sheet.macroEnabled.main+xml";
inline constexpr std::string_view kMainXltm =
    "application/vnd.ms-excel.template.macroEnabled.main+xml";
inline constexpr std::string_view kVbaProject = "application/vnd.ms-office.vbaProject";
inline constexpr std::string_view kStyles =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
} // namespace ooxml

/// The [Content_Types].xml of a workbook package written from nothing: the defaults of
/// .rels and .xml parts, the overrides of the workbook (kMainXlsx) and styles parts, then
/// `overrides` (part name with its leading "/", content type) in their order.
std::string NewContentTypesXml(const std::vector<std::pair<std::string, std::string>>& overrides);

/// The bytes of the workbook file at `path`, checked before reading: raises FileError
/// "File PATH not found" (also for what is no regular file), "PATH: file size exceeds
/// the limit of N bytes (raise it with PackageLimits::MaxTotalSize)", "PATH: cannot be
/// opened for reading" and "PATH: read error".
std::string ReadFileUnderLimits(const std::string& path, const PackageLimits& limits);

/// Writes a file through `write` (given the descriptor of a hidden partial file in the
/// destination's folder) and renames it over `path`: the file appears complete or not
/// at all. The partial file is removed when `write` throws.
void WriteFileSafely(const std::string& path, const std::function<void(int fd)>& write);

class Package {
public:
  /// Reads a package from the bytes of a zip file. `fileName` names it in messages.
  /// Raises FileError for a file that is no zip, a broken or hostile one (each limit
  /// of `limits` named in its message), a bad checksum, or a part that is not XML where
  /// XML is required ([Content_Types].xml, relationship parts).
  static Package FromBytes(std::string zipBytes, const std::string& fileName,
                           const PackageLimits& limits = {});
  /// A new package from parts (name, bytes), written as a fresh zip; the parts must
  /// include [Content_Types].xml.
  static Package FromParts(const std::vector<std::pair<std::string, std::string>>& parts,
                           const std::string& fileName);
  /// Reads the file at `path` (FromBytes on its contents).
  static Package FromFile(const std::string& path, const PackageLimits& limits = {});

  Package();
  Package(Package&&) noexcept;
  Package& operator=(Package&&) noexcept;
  ~Package();

  /// The part names in the order of the original zip, then added parts.
  std::vector<std::string> PartNames() const;
  bool HasPart(std::string_view name) const;
  /// The part's bytes; raises FileError "<file>: part <name> is missing" when absent.
  const std::string& ReadPart(std::string_view name) const;
  /// Replaces or adds a part; `contentType` non-empty sets its override.
  void WritePart(std::string_view name, std::string bytes, std::string_view contentType = {});
  /// Replaces or adds a part given as the deflate stream it is saved as (big parts are
  /// compressed while they are produced, never held whole).
  void WritePartDeflated(std::string_view name, DeflatedPart deflated,
                         std::string_view contentType = {});
  /// The bytes of a big part that is not held inflated, as they are inflated piece by
  /// piece (checked against its size and checksum at the end); empty when the part is
  /// held (ReadPart then gives it without a copy).
  XmlPull::Source StreamPart(std::string_view name) const;
  /// Frees the uncompressed bytes of a part whose compressed bytes are kept; ReadPart
  /// inflates them again when asked.
  void ReleasePart(std::string_view name) const;
  /// Removes a part, its content-type override and its own relationships part.
  void RemovePart(std::string_view name);

  /// The content type of a part from [Content_Types].xml (override, else default by
  /// extension); empty when neither says.
  std::string ContentType(std::string_view name) const;
  void SetContentTypeOverride(std::string_view name, std::string_view contentType);
  /// Adds a Default for an extension when none exists ("png" -> "image/png").
  void EnsureDefaultContentType(std::string_view extension, std::string_view contentType);

  /// The relationships part of a part ("xl/workbook.xml" -> "xl/_rels/workbook.xml.rels";
  /// "" -> "_rels/.rels").
  static std::string RelsPartName(std::string_view source);
  /// The relationships of a part (none when it has no relationships part).
  std::vector<Relationship> Relationships(std::string_view source) const;
  /// The relationship of `source` with the id, or null; constant time (an index kept
  /// per relationships part), for the lookups made once per sheet.
  const Relationship* FindRelationship(std::string_view source, std::string_view id) const;
  /// The part a relative target of `source` names ("../media/a.png" from
  /// "xl/drawings/drawing1.xml" -> "xl/media/a.png"); "/x" is package-absolute. Leading
  /// ".." beyond the root are dropped: a name never leaves the package.
  static std::string ResolveTarget(std::string_view source, std::string_view target);
  /// The relative target that names `part` from `source` (inverse of ResolveTarget).
  static std::string RelativeTarget(std::string_view source, std::string_view part);
  /// Adds a relationship and returns its new id ("rId7").
  std::string AddRelationship(std::string_view source, std::string_view type,
                              std::string_view target);
  /// Removes relationships of `source` by id.
  void RemoveRelationship(std::string_view source, std::string_view id);
  /// The main part: the target of the officeDocument relationship of the package.
  std::string MainPart() const;
  /// The main part, or "" when the package has none.
  std::string MainPartOrEmpty() const;

  /// Writes the package to `path` as a new zip in the original's entry order (a new
  /// package: [Content_Types].xml first): untouched entries keep their compressed bytes,
  /// changed ones are deflated. The file appears complete or not at all.
  void SaveAs(const std::string& path) const;

private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

} // namespace tabulon::spreadsheet::io
