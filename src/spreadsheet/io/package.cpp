// Reading a zip package under limits, and writing it back by replacing changed parts in
// a copy of the original.
#include "spreadsheet/io/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unordered_map>

#include <zip.h>

#include "spreadsheet/io/io_error.h"
#include "spreadsheet/io/xml_part.h"
#include "tabulon/util/strings.h"

namespace tabulon::spreadsheet::io {

namespace {

constexpr std::string_view kContentTypesPart = "[Content_Types].xml";

// The tail of every limit message: there is no setting outside the program, so the
// message names the field a host program raises.
std::string LimitOf(std::uint64_t value, std::string_view unit, std::string_view field) {
  return "exceeds the limit of " + std::to_string(value) + std::string(unit) +
         " (raise it with PackageLimits::" + std::string(field) + ")";
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && Lower(a) == Lower(b);
}

std::string ExtensionOf(std::string_view name) {
  std::size_t slash = name.rfind('/');
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return {};
  }
  return Lower(name.substr(dot + 1));
}

// Splits a part name into its folder segments, resolving "." and ".." and never rising
// above the package root.
std::vector<std::string> NormalSegments(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) {
        segments.pop_back();
      }
    } else if (!segment.empty() && segment != ".") {
      segments.emplace_back(segment);
    }
    start = end + 1;
  }
  return segments;
}

std::string JoinSegments(const std::vector<std::string>& segments) {
  std::string out;
  for (const std::string& s : segments) {
    if (!out.empty()) {
      out += '/';
    }
    out += s;
  }
  return out;
}

std::string FolderOf(std::string_view part) {
  std::size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash));
}

struct ZipCloser {
  void operator()(zip_t* zip) const {
    if (zip) {
      zip_discard(zip);
    }
  }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t* file) const {
    if (file) {
      zip_fclose(file);
    }
  }
};

} // namespace

struct PartEntry {
  std::string Name;
  /// The entry's name in the original zip, where it differs from the part name.
  std::string ZipName;
  std::string Data;
  bool Changed = false;
  bool Removed = false;
  bool InOriginal = false;
};

struct Package::Impl {
  std::string FileName;
  std::string Original; // the zip as read; empty for a package built from nothing
  std::vector<PartEntry> Parts;
  std::unordered_map<std::string, std::size_t> Index; // lower-case name -> Parts index
  pugi::xml_document ContentTypes;
  bool ContentTypesDirty = false;
  std::map<std::string, std::unique_ptr<pugi::xml_document>> Rels; // lower-case rels name
  std::set<std::string> DirtyRels;                                 // lower-case rels names

  PartEntry* Find(std::string_view name) {
    auto it = Index.find(Lower(name));
    if (it == Index.end() || Parts[it->second].Removed) {
      return nullptr;
    }
    return &Parts[it->second];
  }
  const PartEntry* Find(std::string_view name) const { return const_cast<Impl*>(this)->Find(name); }

  void LoadContentTypes() {
    const PartEntry* part = Find(kContentTypesPart);
    if (!part) {
      throw FileError(FileName + ": " + std::string(kContentTypesPart) +
                      " is missing: the file is not a workbook package");
    }
    LoadXmlPart(ContentTypes, kContentTypesPart, part->Data);
  }

  pugi::xml_document* RelsDoc(std::string_view relsName, bool create) {
    std::string key = Lower(relsName);
    auto it = Rels.find(key);
    if (it != Rels.end()) {
      return it->second.get();
    }
    const PartEntry* part = Find(relsName);
    if (!part && !create) {
      return nullptr;
    }
    auto doc = std::make_unique<pugi::xml_document>();
    if (part) {
      LoadXmlPart(*doc, part->Name, part->Data);
    } else {
      pugi::xml_node decl = doc->append_child(pugi::node_declaration);
      decl.append_attribute("version") = "1.0";
      decl.append_attribute("encoding") = "UTF-8";
      decl.append_attribute("standalone") = "yes";
      doc->append_child("Relationships").append_attribute("xmlns") =
          "http://schemas.openxmlformats.org/package/2006/relationships";
      WriteEntry(relsName, {});
    }
    pugi::xml_document* raw = doc.get();
    Rels.emplace(key, std::move(doc));
    return raw;
  }

  void WriteEntry(std::string_view name, std::string bytes) {
    std::string key = Lower(name);
    auto it = Index.find(key);
    if (it == Index.end()) {
      Index.emplace(key, Parts.size());
      PartEntry entry;
      entry.Name = std::string(name);
      entry.Data = std::move(bytes);
      entry.Changed = true;
      Parts.push_back(std::move(entry));
      return;
    }
    PartEntry& entry = Parts[it->second];
    entry.Data = std::move(bytes);
    entry.Changed = true;
    entry.Removed = false;
  }
};

Package::Package() : FImpl(std::make_unique<Impl>()) {}
Package::Package(Package&&) noexcept = default;
Package& Package::operator=(Package&&) noexcept = default;
Package::~Package() = default;

std::string ReadFileUnderLimits(const std::string& path, const PackageLimits& limits) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw FileError("File " + path + " not found");
  }
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) {
    throw FileError(path + ": " + ec.message());
  }
  // A zip cannot hold more than the limits allow after inflating, and it cannot be larger
  // than what it inflates to plus its directory; a worksheet stream is held whole. Refuse
  // absurd files before reading them.
  if (size > limits.MaxTotalSize) {
    throw FileError(path + ": file size " + LimitOf(limits.MaxTotalSize, " bytes", "MaxTotalSize"));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw FileError(path + ": cannot be opened for reading");
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) {
    throw FileError(path + ": read error");
  }
  return bytes;
}

Package Package::FromFile(const std::string& path, const PackageLimits& limits) {
  return FromBytes(ReadFileUnderLimits(path, limits), path, limits);
}

Package Package::FromBytes(std::string zipBytes, const std::string& fileName,
                           const PackageLimits& limits) {
  Package package;
  Impl& impl = *package.FImpl;
  impl.FileName = fileName;
  impl.Original = std::move(zipBytes);
  const std::string& data = impl.Original;

  if (data.size() >= 8 && std::memcmp(data.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0) {
    throw FileError(fileName +
                    ": a compound document (an encrypted or a legacy workbook), not a zip package");
  }
  if (data.size() < 4 || data.compare(0, 2, "PK") != 0) {
    throw FileError(fileName + ": not a zip file");
  }

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
  if (!source) {
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw FileError(fileName + ": " + message);
  }
  ZipPtr zip(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!zip) {
    zip_source_free(source);
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw FileError(fileName + ": broken zip file: " + message);
  }
  zip_error_fini(&error);

  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.MaxEntries) {
    throw FileError(fileName + ": entry count " + LimitOf(limits.MaxEntries, "", "MaxEntries"));
  }
  std::uint64_t total = 0;
  std::set<std::string> seen; // upper-cased part names
  std::vector<char> buffer(64 * 1024);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_NAME)) {
      throw FileError(fileName + ": broken zip file: entry " + std::to_string(i) + ": " +
                      zip_strerror(zip.get()));
    }
    std::string name = st.name;
    const std::string zipName = name;
    // Some writers separate folders with backslashes; the part names are the same.
    std::replace(name.begin(), name.end(), '\\', '/');
    while (!name.empty() && name.front() == '/') {
      name.erase(0, 1);
    }
    if (name.empty() || name.back() == '/') {
      continue; // folder entries carry nothing
    }
    // Part names are equal without regard to case, not only ASCII case, so two entries
    // that a reader could take for one another are refused rather than one hiding the other.
    std::string key = Lower(name);
    if (impl.Index.count(key) || !seen.insert(UpperCase(name)).second) {
      throw FileError(fileName + ": duplicate part name " + name);
    }
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limits.MaxEntrySize) {
      throw FileError(name + ": uncompressed size " +
                      LimitOf(limits.MaxEntrySize, " bytes", "MaxEntrySize"));
    }
    std::uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    std::unique_ptr<zip_file_t, ZipFileCloser> file(
        zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), 0));
    if (!file) {
      throw FileError(name + ": cannot be read: " + zip_strerror(zip.get()));
    }
    PartEntry entry;
    entry.Name = name;
    entry.ZipName = zipName;
    entry.InOriginal = true;
    if ((st.valid & ZIP_STAT_SIZE) && st.size <= limits.MaxEntrySize) {
      entry.Data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(st.size, 16 << 20)));
    }
    for (;;) {
      zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
      if (n < 0) {
        throw FileError(name + ": cannot be read: " + zip_file_strerror(file.get()));
      }
      if (n == 0) {
        break;
      }
      entry.Data.append(buffer.data(), static_cast<std::size_t>(n));
      total += static_cast<std::uint64_t>(n);
      std::uint64_t size = entry.Data.size();
      if (size > limits.MaxEntrySize) {
        throw FileError(name + ": uncompressed size " +
                        LimitOf(limits.MaxEntrySize, " bytes", "MaxEntrySize"));
      }
      if (total > limits.MaxTotalSize) {
        throw FileError(fileName + ": total uncompressed size " +
                        LimitOf(limits.MaxTotalSize, " bytes", "MaxTotalSize"));
      }
      if (size > limits.RatioThreshold &&
          size / std::max<std::uint64_t>(compressed, 1) >= limits.MaxInflateRatio) {
        throw FileError(name + ": inflate ratio " +
                        LimitOf(limits.MaxInflateRatio, "", "MaxInflateRatio"));
      }
    }
    impl.Index.emplace(key, impl.Parts.size());
    impl.Parts.push_back(std::move(entry));
  }
  impl.LoadContentTypes();
  for (const PartEntry& part : impl.Parts) {
    if (ExtensionOf(part.Name) == "rels") {
      impl.RelsDoc(part.Name, false);
    }
  }
  return package;
}

Package Package::FromParts(const std::vector<std::pair<std::string, std::string>>& parts,
                           const std::string& fileName) {
  Package package;
  Impl& impl = *package.FImpl;
  impl.FileName = fileName;
  for (const auto& [name, bytes] : parts) {
    impl.WriteEntry(name, bytes);
  }
  impl.LoadContentTypes();
  for (const PartEntry& part : impl.Parts) {
    if (ExtensionOf(part.Name) == "rels") {
      impl.RelsDoc(part.Name, false);
    }
  }
  return package;
}

std::vector<std::string> Package::PartNames() const {
  std::vector<std::string> names;
  for (const PartEntry& part : FImpl->Parts) {
    if (!part.Removed) {
      names.push_back(part.Name);
    }
  }
  return names;
}

bool Package::HasPart(std::string_view name) const {
  return FImpl->Find(name) != nullptr;
}

const std::string& Package::ReadPart(std::string_view name) const {
  const PartEntry* part = FImpl->Find(name);
  if (!part) {
    throw FileError(FImpl->FileName + ": part " + std::string(name) + " is missing");
  }
  return part->Data;
}

void Package::WritePart(std::string_view name, std::string bytes, std::string_view contentType) {
  FImpl->WriteEntry(name, std::move(bytes));
  if (!contentType.empty() && ContentType(name) != contentType) {
    SetContentTypeOverride(name, contentType);
  }
}

bool Package::IsChanged(std::string_view name) const {
  auto it = FImpl->Index.find(Lower(name));
  return it != FImpl->Index.end() && FImpl->Parts[it->second].Changed;
}

void Package::RemovePart(std::string_view name) {
  auto it = FImpl->Index.find(Lower(name));
  if (it != FImpl->Index.end()) {
    PartEntry& entry = FImpl->Parts[it->second];
    entry.Removed = true;
    entry.Changed = true;
    entry.Data.clear();
  }
  pugi::xml_node types = FImpl->ContentTypes.document_element();
  std::string wanted = "/" + std::string(name);
  for (pugi::xml_node node = types.first_child(); node;) {
    pugi::xml_node next = node.next_sibling();
    if (LocalName(node.name()) == "Override" &&
        EqualsNoCase(node.attribute("PartName").value(), wanted)) {
      types.remove_child(node);
      FImpl->ContentTypesDirty = true;
    }
    node = next;
  }
  std::string rels = RelsPartName(name);
  if (HasPart(rels)) {
    FImpl->Rels.erase(Lower(rels));
    FImpl->DirtyRels.erase(Lower(rels));
    RemovePart(rels);
  }
}

std::string Package::ContentType(std::string_view name) const {
  pugi::xml_node types = FImpl->ContentTypes.document_element();
  std::string wanted = "/" + std::string(name);
  for (pugi::xml_node node : types.children()) {
    if (LocalName(node.name()) == "Override" &&
        EqualsNoCase(node.attribute("PartName").value(), wanted)) {
      return node.attribute("ContentType").value();
    }
  }
  std::string ext = ExtensionOf(name);
  for (pugi::xml_node node : types.children()) {
    if (LocalName(node.name()) == "Default" &&
        EqualsNoCase(node.attribute("Extension").value(), ext)) {
      return node.attribute("ContentType").value();
    }
  }
  return {};
}

void Package::SetContentTypeOverride(std::string_view name, std::string_view contentType) {
  pugi::xml_node types = FImpl->ContentTypes.document_element();
  std::string wanted = "/" + std::string(name);
  FImpl->ContentTypesDirty = true;
  for (pugi::xml_node node : types.children()) {
    if (LocalName(node.name()) == "Override" &&
        EqualsNoCase(node.attribute("PartName").value(), wanted)) {
      node.attribute("ContentType").set_value(std::string(contentType).c_str());
      return;
    }
  }
  pugi::xml_node node = types.append_child((PrefixOf(types.name()) + "Override").c_str());
  node.append_attribute("PartName") = wanted.c_str();
  node.append_attribute("ContentType") = std::string(contentType).c_str();
}

void Package::EnsureDefaultContentType(std::string_view extension, std::string_view contentType) {
  pugi::xml_node types = FImpl->ContentTypes.document_element();
  for (pugi::xml_node node : types.children()) {
    if (LocalName(node.name()) == "Default" &&
        EqualsNoCase(node.attribute("Extension").value(), extension)) {
      return;
    }
  }
  // Defaults come before overrides in every file the applications write.
  pugi::xml_node first = types.first_child();
  pugi::xml_node node =
      first ? types.insert_child_before((PrefixOf(types.name()) + "Default").c_str(), first)
            : types.append_child((PrefixOf(types.name()) + "Default").c_str());
  node.append_attribute("Extension") = std::string(extension).c_str();
  node.append_attribute("ContentType") = std::string(contentType).c_str();
  FImpl->ContentTypesDirty = true;
}

std::string Package::RelsPartName(std::string_view source) {
  std::string folder = FolderOf(source);
  std::string file(
      source.substr(source.rfind('/') == std::string_view::npos ? 0 : source.rfind('/') + 1));
  return (folder.empty() ? std::string() : folder + "/") + "_rels/" + file + ".rels";
}

std::vector<Relationship> Package::Relationships(std::string_view source) const {
  std::vector<Relationship> out;
  pugi::xml_document* doc = FImpl->RelsDoc(RelsPartName(source), false);
  if (!doc) {
    return out;
  }
  for (pugi::xml_node node : doc->document_element().children()) {
    if (LocalName(node.name()) != "Relationship") {
      continue;
    }
    Relationship rel;
    rel.Id = node.attribute("Id").value();
    rel.Type = node.attribute("Type").value();
    rel.Target = node.attribute("Target").value();
    rel.External = std::string_view(node.attribute("TargetMode").value()) == "External";
    out.push_back(std::move(rel));
  }
  return out;
}

std::string Package::ResolveTarget(std::string_view source, std::string_view target) {
  if (!target.empty() && target.front() == '/') {
    return JoinSegments(NormalSegments(target));
  }
  std::string folder = FolderOf(source);
  return JoinSegments(NormalSegments(folder + "/" + std::string(target)));
}

std::string Package::RelativeTarget(std::string_view source, std::string_view part) {
  std::vector<std::string> from = NormalSegments(FolderOf(source));
  std::vector<std::string> to = NormalSegments(part);
  std::size_t common = 0;
  while (common < from.size() && common + 1 < to.size() && from[common] == to[common]) {
    ++common;
  }
  std::string out;
  for (std::size_t i = common; i < from.size(); ++i) {
    out += "../";
  }
  for (std::size_t i = common; i < to.size(); ++i) {
    out += to[i];
    if (i + 1 < to.size()) {
      out += '/';
    }
  }
  return out;
}

std::string Package::AddRelationship(std::string_view source, std::string_view type,
                                     std::string_view target) {
  std::string relsName = RelsPartName(source);
  if (!HasPart(relsName)) {
    EnsureDefaultContentType("rels", "application/vnd.openxmlformats-package.relationships+xml");
  }
  pugi::xml_document* doc = FImpl->RelsDoc(relsName, true);
  pugi::xml_node root = doc->document_element();
  std::set<std::string> ids;
  for (pugi::xml_node node : root.children()) {
    ids.insert(node.attribute("Id").value());
  }
  int n = 1;
  while (ids.count("rId" + std::to_string(n))) {
    ++n;
  }
  std::string id = "rId" + std::to_string(n);
  pugi::xml_node node = root.append_child((PrefixOf(root.name()) + "Relationship").c_str());
  node.append_attribute("Id") = id.c_str();
  node.append_attribute("Type") = std::string(type).c_str();
  node.append_attribute("Target") = std::string(target).c_str();
  FImpl->DirtyRels.insert(Lower(relsName));
  FImpl->WriteEntry(relsName, FImpl->Find(relsName) ? FImpl->Find(relsName)->Data : "");
  return id;
}

void Package::RemoveRelationship(std::string_view source, std::string_view id) {
  std::string relsName = RelsPartName(source);
  pugi::xml_document* doc = FImpl->RelsDoc(relsName, false);
  if (!doc) {
    return;
  }
  pugi::xml_node root = doc->document_element();
  for (pugi::xml_node node = root.first_child(); node;) {
    pugi::xml_node next = node.next_sibling();
    if (id == node.attribute("Id").value()) {
      root.remove_child(node);
      FImpl->DirtyRels.insert(Lower(relsName));
      FImpl->WriteEntry(relsName, FImpl->Find(relsName)->Data);
    }
    node = next;
  }
}

std::string Package::MainPart() const {
  for (const Relationship& rel : Relationships("")) {
    if (rel.Type == ooxml::kRelOfficeDocument ||
        rel.Type == "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument") {
      return ResolveTarget("", rel.Target);
    }
  }
  throw FileError(FImpl->FileName + ": the package has no workbook part");
}

namespace {

// A temporary file beside the destination, created exclusively so that nothing placed
// there by someone else is overwritten or followed.
std::string CreateTempBeside(const std::string& path, const std::string& contents) {
  std::string pattern = path + ".tabulon-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) {
    throw FileError(path + ": cannot be written: " + std::strerror(errno));
  }
  std::size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      int err = errno;
      ::close(fd);
      ::unlink(name.data());
      throw FileError(path + ": cannot be written: " + std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return name.data();
}

// The mode a new file gets from the process's umask; read from /proc because umask()
// can only be read by changing it, which races with other threads.
mode_t NewFileMode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      return static_cast<mode_t>(0666 & ~std::stoul(line.substr(6), nullptr, 8));
    }
  }
  return 0644;
}

} // namespace

void Package::SaveAs(const std::string& path) const {
  const Impl& impl = *FImpl;
  // Serialized DOMs must outlive zip_close, which is when libzip reads its sources.
  std::deque<std::string> keep;
  std::vector<std::pair<std::string, const std::string*>> writes; // zip name -> bytes
  std::vector<std::string> removes;
  std::set<std::string> serialized;
  if (impl.ContentTypesDirty) {
    keep.push_back(SaveXmlPart(impl.ContentTypes));
    const PartEntry* types = impl.Find(kContentTypesPart);
    writes.emplace_back(types && !types->ZipName.empty() ? types->ZipName
                                                         : std::string(kContentTypesPart),
                        &keep.back());
    serialized.insert(Lower(kContentTypesPart));
  }
  for (const std::string& rels : impl.DirtyRels) {
    auto it = impl.Rels.find(rels);
    const PartEntry* entry = impl.Find(rels);
    if (it == impl.Rels.end() || !entry) {
      continue;
    }
    keep.push_back(SaveXmlPart(*it->second));
    writes.emplace_back(entry->ZipName.empty() ? entry->Name : entry->ZipName, &keep.back());
    serialized.insert(rels);
  }
  bool fresh = impl.Original.empty();
  for (const PartEntry& part : impl.Parts) {
    if (serialized.count(Lower(part.Name))) {
      continue;
    }
    const std::string& zipName = part.ZipName.empty() ? part.Name : part.ZipName;
    if (part.Removed) {
      if (part.InOriginal) {
        removes.push_back(zipName);
      }
    } else if (part.Changed || fresh) {
      writes.emplace_back(zipName, &part.Data);
    }
  }
  if (fresh) {
    // [Content_Types].xml first, as every application writes it.
    std::stable_partition(writes.begin(), writes.end(),
                          [](const auto& w) { return w.first == kContentTypesPart; });
  }

  std::string temp = CreateTempBeside(path, impl.Original);
  auto fail = [&](zip_t* zip, const std::string& what) {
    std::string message = path + ": cannot be written: " + what;
    if (zip) {
      zip_discard(zip);
    }
    ::unlink(temp.c_str());
    throw FileError(message);
  };
  int err = 0;
  zip_t* zip = zip_open(temp.c_str(), fresh ? ZIP_TRUNCATE : 0, &err);
  if (!zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, err);
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    fail(nullptr, message);
  }
  for (const std::string& name : removes) {
    zip_int64_t index = zip_name_locate(zip, name.c_str(), ZIP_FL_NOCASE);
    if (index >= 0 && zip_delete(zip, static_cast<zip_uint64_t>(index)) != 0) {
      fail(zip, zip_strerror(zip));
    }
  }
  for (const auto& [name, bytes] : writes) {
    zip_source_t* source = zip_source_buffer(zip, bytes->data(), bytes->size(), 0);
    if (!source) {
      fail(zip, zip_strerror(zip));
    }
    zip_int64_t index = fresh ? -1 : zip_name_locate(zip, name.c_str(), ZIP_FL_NOCASE);
    if (index >= 0) {
      if (zip_file_replace(zip, static_cast<zip_uint64_t>(index), source, 0) != 0) {
        zip_source_free(source);
        fail(zip, zip_strerror(zip));
      }
    } else {
      index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
      if (index < 0) {
        zip_source_free(source);
        fail(zip, zip_strerror(zip));
      }
    }
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
  }
  if (zip_close(zip) != 0) {
    fail(zip, zip_strerror(zip));
  }
  ::chmod(temp.c_str(), NewFileMode());
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    ::unlink(temp.c_str());
    throw FileError(path + ": cannot be written: " + ec.message());
  }
}

} // namespace tabulon::spreadsheet::io
