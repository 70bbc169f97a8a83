// Reading a zip package under limits (libzip, with libdeflate inflating whole entries),
// and writing it with our own zip writer: untouched entries keep their compressed bytes,
// changed parts are deflated anew.
#include "spreadsheet/io/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include "spreadsheet/io/deflate.h"
#include "spreadsheet/io/io_error.h"
#include "spreadsheet/io/xml_part.h"
#include "spreadsheet/io/zip_writer.h"
#include "tabulon/util/safe_file.h"
#include "tabulon/util/strings.h"

namespace tabulon::spreadsheet::io {

namespace {

constexpr std::string_view kContentTypesPart = "[Content_Types].xml";

// The uncompressed size from which a deflated part is inflated only when it is used.
constexpr std::uint64_t kDeferredSize = 8u << 20;

// What a streamed part hands out per call.
constexpr std::size_t kStreamChunk = 1u << 20;

// What a limit message says of the limit: "exceeds the limit of N bytes".
std::string Exceeds(std::uint64_t value, std::string_view unit) {
  return "exceeds the limit of " + std::to_string(value) + std::string(unit);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AsciiLowerCase(a) == AsciiLowerCase(b);
}

std::string ExtensionOf(std::string_view name) {
  std::size_t slash = name.rfind('/');
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return {};
  }
  return AsciiLowerCase(name.substr(dot + 1));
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
  /// The uncompressed bytes, when Loaded; a part that has Stored bytes may drop them and
  /// inflate them again when it is read.
  mutable std::string Data;
  mutable bool Loaded = true;
  /// The entry's bytes as they go into the zip (the original's for an untouched part, or
  /// deflated by the writer), with what the zip directory says of them.
  std::string Stored;
  bool HasStored = false;
  std::uint16_t Method = 8;
  std::uint32_t Crc = 0;
  std::uint64_t Size = 0;
  std::uint32_t DosTime = 0;
  bool Removed = false;
  bool InOriginal = false;

  const std::string& Bytes() const {
    if (!Loaded) {
      bool ok = Method == 0 ? (Data = Stored, true)
                            : InflateExact(Stored, static_cast<std::size_t>(Size), Data);
      if (!ok) {
        Data = std::string();
        throw FileError(Name + ": cannot be read: Zip archive inconsistent");
      }
      if (libdeflate_crc32(0, Data.data(), Data.size()) != Crc) {
        Data = std::string();
        throw FileError(Name + ": cannot be read: CRC error");
      }
      Loaded = true;
    }
    return Data;
  }
};

struct Package::Impl {
  std::string FileName;
  bool FromZip = false; // read from a zip file, not built from parts
  std::vector<PartEntry> Parts;
  std::unordered_map<std::string, std::size_t> Index; // lower-case name -> Parts index
  pugi::xml_document ContentTypes;
  bool ContentTypesDirty = false;
  std::map<std::string, std::unique_ptr<pugi::xml_document>> Rels; // lower-case rels name
  std::set<std::string> DirtyRels;                                 // lower-case rels names
  /// Relationships by id, per lower-case rels name; built on first lookup, dropped when
  /// the relationships change.
  std::unordered_map<std::string, std::unordered_map<std::string, Relationship>> RelIndex;
  std::unordered_map<std::string, int> NextRelId; // where the search for a free id goes on
  /// Override elements of [Content_Types].xml by lower-case part name ("/xl/a.xml"),
  /// built on first use and dropped when overrides are removed.
  std::unordered_map<std::string, pugi::xml_node> Overrides;
  bool OverridesIndexed = false;

  pugi::xml_node OverrideOf(std::string_view name) {
    if (!OverridesIndexed) {
      Overrides.clear();
      for (pugi::xml_node node : ContentTypes.document_element().children()) {
        if (LocalName(node.name()) == "Override") {
          Overrides.emplace(AsciiLowerCase(node.attribute("PartName").value()), node); // first wins
        }
      }
      OverridesIndexed = true;
    }
    auto it = Overrides.find(AsciiLowerCase("/" + std::string(name)));
    return it == Overrides.end() ? pugi::xml_node() : it->second;
  }

  PartEntry* Find(std::string_view name) {
    auto it = Index.find(AsciiLowerCase(name));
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
    LoadXmlPart(ContentTypes, kContentTypesPart, part->Bytes());
  }

  pugi::xml_document* RelsDoc(std::string_view relsName, bool create) {
    std::string key = AsciiLowerCase(relsName);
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
      LoadXmlPart(*doc, part->Name, part->Bytes());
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

  // A part whose bytes are serialised from its DOM at save: its stored bytes dropped (or
  // the part added, empty) without copying what it holds now.
  void MarkChanged(std::string_view name) {
    if (PartEntry* entry = Find(name)) {
      entry->Stored = std::string();
      entry->HasStored = false;
      entry->Loaded = true;
    } else {
      WriteEntry(name, {});
    }
  }

  void WriteEntry(std::string_view name, std::string bytes) {
    std::string key = AsciiLowerCase(name);
    auto it = Index.find(key);
    if (it == Index.end()) {
      Index.emplace(key, Parts.size());
      PartEntry entry;
      entry.Name = std::string(name);
      entry.Data = std::move(bytes);
      Parts.push_back(std::move(entry));
      return;
    }
    PartEntry& entry = Parts[it->second];
    entry.Data = std::move(bytes);
    entry.Loaded = true;
    entry.Stored = std::string();
    entry.HasStored = false;
    entry.Removed = false;
  }
};

Package::Package() : FImpl(std::make_unique<Impl>()) {}
Package::Package(Package&&) noexcept = default;
Package& Package::operator=(Package&&) noexcept = default;
Package::~Package() = default;

std::string NewContentTypesXml(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                    "<Default Extension=\"rels\" "
                    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  const auto add = [&xml](std::string_view part, std::string_view type) {
    xml += "<Override PartName=\"" + std::string(part) + "\" ContentType=\"" + std::string(type) +
           "\"/>";
  };
  add("/xl/workbook.xml", ooxml::kMainXlsx);
  add("/xl/styles.xml", ooxml::kStyles);
  for (const auto& [part, type] : overrides)
    add(part, type);
  return xml + "</Types>";
}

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
    throw LimitError(path, "", "file size " + Exceeds(limits.MaxTotalSize, " bytes"),
                     "MaxTotalSize");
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

namespace {

// The compressed bytes of an entry as stored in the zip, or false when libzip cannot give
// them (the inflating path then reports why). `available` bounds what the directory may
// claim: an entry's stored bytes lie inside the file, so a larger size is a lie that must
// not become an allocation.
bool ReadStored(zip_t* zip, zip_uint64_t index, std::uint64_t size, std::uint64_t available,
                std::string& out) {
  if (size > available) {
    return false;
  }
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(zip, index, ZIP_FL_COMPRESSED));
  if (!file) {
    return false;
  }
  out.assign(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    zip_int64_t n = zip_fread(file.get(), out.data() + done, out.size() - done);
    if (n <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

} // namespace

Package Package::FromBytes(std::string zipBytes, const std::string& fileName,
                           const PackageLimits& limits) {
  Package package;
  Impl& impl = *package.FImpl;
  impl.FileName = fileName;
  impl.FromZip = true;
  const std::string data = std::move(zipBytes);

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
    throw LimitError(fileName, "", "entry count " + Exceeds(limits.MaxEntries, ""), "MaxEntries");
  }
  impl.Parts.reserve(static_cast<std::size_t>(count));
  std::uint64_t total = 0;
  std::unordered_set<std::string> seen; // upper-cased part names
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
    std::string key = AsciiLowerCase(name);
    if (impl.Index.count(key) || !seen.insert(UpperCase(name)).second) {
      throw FileError(fileName + ": duplicate part name " + name);
    }
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limits.MaxEntrySize) {
      throw LimitError("", name, "uncompressed size " + Exceeds(limits.MaxEntrySize, " bytes"),
                       "MaxEntrySize");
    }
    std::uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    PartEntry entry;
    entry.Name = name;
    entry.ZipName = zipName == name ? std::string() : zipName;
    entry.InOriginal = true;
    const bool known =
        (st.valid & ZIP_STAT_SIZE) && (st.valid & ZIP_STAT_COMP_SIZE) &&
        (st.valid & ZIP_STAT_CRC) && (st.valid & ZIP_STAT_COMP_METHOD) &&
        (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method == ZIP_EM_NONE);
    if (known && (st.comp_method == ZIP_CM_DEFLATE || st.comp_method == ZIP_CM_STORE) &&
        ReadStored(zip.get(), static_cast<zip_uint64_t>(i), compressed, data.size(),
                   entry.Stored)) {
      entry.HasStored = true;
      entry.Method = static_cast<std::uint16_t>(st.comp_method);
      entry.Crc = st.crc;
      entry.Size = st.size;
      entry.DosTime = DosDateTime((st.valid & ZIP_STAT_MTIME) ? st.mtime : 0);
    }
    // The fast way: the whole entry inflated at once into the size the directory gives,
    // when that size is within every limit. Whatever it finds wrong (a size that lies, a
    // bad checksum) is left to the streaming way below, which names the fault.
    const bool withinLimits =
        known && st.size <= limits.MaxEntrySize && total + st.size <= limits.MaxTotalSize &&
        (st.size <= limits.RatioThreshold ||
         st.size / std::max<std::uint64_t>(compressed, 1) < limits.MaxInflateRatio);
    if (entry.HasStored && withinLimits && entry.Method == ZIP_CM_DEFLATE &&
        st.size > kDeferredSize) {
      // Big parts are inflated when they are read, or streamed (a worksheet into its
      // parser), rather than held whole from the start; the limits hold for what they
      // inflate to then.
      entry.Loaded = false;
      total += st.size;
      impl.Index.emplace(key, impl.Parts.size());
      impl.Parts.push_back(std::move(entry));
      continue;
    }
    if (entry.HasStored && withinLimits) {
      bool ok = entry.Method == 0
                    ? (entry.Data = entry.Stored, true)
                    : InflateExact(entry.Stored, static_cast<std::size_t>(st.size), entry.Data);
      if (ok && libdeflate_crc32(0, entry.Data.data(), entry.Data.size()) == st.crc) {
        total += entry.Data.size();
        impl.Index.emplace(key, impl.Parts.size());
        impl.Parts.push_back(std::move(entry));
        continue;
      }
      entry.Data.clear();
    }
    std::unique_ptr<zip_file_t, ZipFileCloser> file(
        zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), 0));
    if (!file) {
      throw FileError(name + ": cannot be read: " + zip_strerror(zip.get()));
    }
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
        throw LimitError("", name, "uncompressed size " + Exceeds(limits.MaxEntrySize, " bytes"),
                         "MaxEntrySize");
      }
      if (total > limits.MaxTotalSize) {
        throw LimitError(fileName, "",
                         "total uncompressed size " + Exceeds(limits.MaxTotalSize, " bytes"),
                         "MaxTotalSize");
      }
      if (size > limits.RatioThreshold &&
          size / std::max<std::uint64_t>(compressed, 1) >= limits.MaxInflateRatio) {
        throw LimitError("", name, "inflate ratio " + Exceeds(limits.MaxInflateRatio, ""),
                         "MaxInflateRatio");
      }
    }
    if (entry.HasStored &&
        (entry.Data.size() != entry.Size ||
         libdeflate_crc32(0, entry.Data.data(), entry.Data.size()) != entry.Crc)) {
      // What libzip inflated differs from what the directory says: write it anew.
      entry.HasStored = false;
      entry.Stored.clear();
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
  return part->Bytes();
}

namespace {

// Inflates a part on a thread of its own, a few pieces ahead of the reader, so that
// inflating and parsing a big sheet overlap. The reader's end (the Source) owns it; its
// destruction stops and joins the thread.
class BackgroundInflater {
public:
  explicit BackgroundInflater(const PartEntry& part) : FPart(part) {
    if (inflateInit2(&FZ, -15) != Z_OK) {
      throw std::bad_alloc();
    }
    FZ.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.Stored.data()));
    FZ.avail_in = static_cast<uInt>(part.Stored.size());
    FThread = std::thread([this] { Run(); });
  }
  ~BackgroundInflater() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FStop = true;
    }
    FChanged.notify_all();
    FThread.join();
    inflateEnd(&FZ);
  }

  // Appends the next piece; false once the part is complete. Raises what inflating found.
  bool Next(std::string& out) {
    std::unique_lock<std::mutex> lock(FMutex);
    FChanged.wait(lock, [&] { return !FReady.empty() || FFinished; });
    if (!FReady.empty()) {
      out += FReady.front();
      FReady.pop_front();
      FChanged.notify_all();
      return true;
    }
    if (FError) {
      std::rethrow_exception(FError);
    }
    return false;
  }

private:
  static constexpr std::size_t kAhead = 4;

  void Run() {
    std::uint32_t crc = 0;
    std::uint64_t total = 0;
    try {
      for (;;) {
        std::string piece(kStreamChunk, '\0');
        FZ.next_out = reinterpret_cast<Bytef*>(piece.data());
        FZ.avail_out = static_cast<uInt>(kStreamChunk);
        int ret = inflate(&FZ, Z_NO_FLUSH);
        piece.resize(kStreamChunk - FZ.avail_out);
        crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, piece.data(), piece.size()));
        total += piece.size();
        if (total > FPart.Size) {
          throw FileError(FPart.Name + ": cannot be read: Zip archive inconsistent");
        }
        bool end = ret == Z_STREAM_END;
        if (!end && ret != Z_OK && !(ret == Z_BUF_ERROR && FZ.avail_in > 0)) {
          throw FileError(FPart.Name + ": cannot be read: Compression error");
        }
        if (end && total != FPart.Size) {
          throw FileError(FPart.Name + ": cannot be read: Zip archive inconsistent");
        }
        if (end && crc != FPart.Crc) {
          throw FileError(FPart.Name + ": cannot be read: CRC error");
        }
        std::unique_lock<std::mutex> lock(FMutex);
        FChanged.wait(lock, [&] { return FReady.size() < kAhead || FStop; });
        if (FStop) {
          return;
        }
        FReady.push_back(std::move(piece));
        FChanged.notify_all();
        if (end) {
          break;
        }
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(FMutex);
      FError = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(FMutex);
    FFinished = true;
    FChanged.notify_all();
  }

  const PartEntry& FPart;
  z_stream FZ{};
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<std::string> FReady;
  bool FFinished = false;
  bool FStop = false;
  std::exception_ptr FError;
  std::thread FThread;
};

} // namespace

XmlPull::Source Package::StreamPart(std::string_view name) const {
  const PartEntry* part = FImpl->Find(name);
  if (!part || part->Loaded || part->Method != ZIP_CM_DEFLATE) {
    return {};
  }
  auto inflater = std::make_shared<BackgroundInflater>(*part);
  return [inflater](std::string& out) { return inflater->Next(out); };
}

void Package::ReleasePart(std::string_view name) const {
  const PartEntry* part = FImpl->Find(name);
  if (part && part->HasStored && part->Loaded) {
    part->Data = std::string();
    part->Loaded = false;
  }
}

void Package::WritePartDeflated(std::string_view name, DeflatedPart deflated,
                                std::string_view contentType) {
  FImpl->WriteEntry(name, {});
  PartEntry& entry = *FImpl->Find(name);
  entry.Loaded = false;
  entry.Stored = std::move(deflated.Bytes);
  entry.HasStored = true;
  entry.Method = 8;
  entry.Crc = deflated.Crc;
  entry.Size = deflated.Size;
  entry.DosTime = DosDateTime(std::time(nullptr));
  if (!contentType.empty() && ContentType(name) != contentType) {
    SetContentTypeOverride(name, contentType);
  }
}

void Package::WritePart(std::string_view name, std::string bytes, std::string_view contentType) {
  FImpl->WriteEntry(name, std::move(bytes));
  if (!contentType.empty() && ContentType(name) != contentType) {
    SetContentTypeOverride(name, contentType);
  }
}

void Package::RemovePart(std::string_view name) {
  auto it = FImpl->Index.find(AsciiLowerCase(name));
  if (it != FImpl->Index.end()) {
    PartEntry& entry = FImpl->Parts[it->second];
    entry.Removed = true;
    entry.Data = std::string();
    entry.Loaded = true;
    entry.Stored = std::string();
    entry.HasStored = false;
  }
  pugi::xml_node types = FImpl->ContentTypes.document_element();
  std::string wanted = "/" + std::string(name);
  for (pugi::xml_node node = types.first_child(); node;) {
    pugi::xml_node next = node.next_sibling();
    if (LocalName(node.name()) == "Override" &&
        EqualsNoCase(node.attribute("PartName").value(), wanted)) {
      types.remove_child(node);
      FImpl->ContentTypesDirty = true;
      FImpl->OverridesIndexed = false;
    }
    node = next;
  }
  std::string rels = RelsPartName(name);
  if (HasPart(rels)) {
    FImpl->Rels.erase(AsciiLowerCase(rels));
    FImpl->DirtyRels.erase(AsciiLowerCase(rels));
    FImpl->RelIndex.erase(AsciiLowerCase(rels));
    RemovePart(rels);
  }
}

std::string Package::ContentType(std::string_view name) const {
  pugi::xml_node types = FImpl->ContentTypes.document_element();
  if (pugi::xml_node node = FImpl->OverrideOf(name)) {
    return node.attribute("ContentType").value();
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
  if (pugi::xml_node node = FImpl->OverrideOf(name)) {
    node.attribute("ContentType").set_value(std::string(contentType).c_str());
    return;
  }
  pugi::xml_node node = types.append_child((PrefixOf(types.name()) + "Override").c_str());
  node.append_attribute("PartName") = wanted.c_str();
  node.append_attribute("ContentType") = std::string(contentType).c_str();
  FImpl->Overrides.emplace(AsciiLowerCase(wanted), node);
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

const Relationship* Package::FindRelationship(std::string_view source, std::string_view id) const {
  std::string relsName = RelsPartName(source);
  std::string key = AsciiLowerCase(relsName);
  auto it = FImpl->RelIndex.find(key);
  if (it == FImpl->RelIndex.end()) {
    std::unordered_map<std::string, Relationship> index;
    for (Relationship& rel : Relationships(source)) {
      std::string relId = rel.Id;
      index.emplace(std::move(relId), std::move(rel)); // the first of an id wins
    }
    it = FImpl->RelIndex.emplace(key, std::move(index)).first;
  }
  auto found = it->second.find(std::string(id));
  return found == it->second.end() ? nullptr : &found->second;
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
  // The index of the part's relationships gives the ids taken; the search for a free
  // one goes on from where the last one ended, so adding many stays linear.
  FindRelationship(source, {});
  const std::string key = AsciiLowerCase(relsName);
  auto& index = FImpl->RelIndex[key];
  int& n = FImpl->NextRelId[key];
  n = std::max(n, 1);
  while (index.count("rId" + std::to_string(n))) {
    ++n;
  }
  std::string id = "rId" + std::to_string(n++);
  pugi::xml_node node = root.append_child((PrefixOf(root.name()) + "Relationship").c_str());
  node.append_attribute("Id") = id.c_str();
  node.append_attribute("Type") = std::string(type).c_str();
  node.append_attribute("Target") = std::string(target).c_str();
  index.emplace(id, Relationship{id, std::string(type), std::string(target), false});
  FImpl->DirtyRels.insert(key);
  FImpl->MarkChanged(relsName);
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
      FImpl->DirtyRels.insert(AsciiLowerCase(relsName));
      FImpl->RelIndex.erase(AsciiLowerCase(relsName));
      FImpl->MarkChanged(relsName);
    }
    node = next;
  }
}

std::string Package::MainPartOrEmpty() const {
  for (const Relationship& rel : Relationships("")) {
    if (rel.Type == ooxml::kRelOfficeDocument ||
        rel.Type == "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument") {
      return ResolveTarget("", rel.Target);
    }
  }
  return {};
}

std::string Package::MainPart() const {
  std::string main = MainPartOrEmpty();
  if (main.empty()) {
    throw FileError(FImpl->FileName + ": the package has no workbook part");
  }
  return main;
}

void WriteFileSafely(const std::string& path, const std::function<void(int fd)>& write) {
  try {
    tabulon::WriteFileSafely(path, write);
  } catch (const FileWriteError& e) {
    // The file layer's callers know its failures as FileError.
    throw FileError(*e.Fields());
  }
}

namespace {

// The part a relationships part speaks for: "xl/worksheets/sheet1.xml" for
// "xl/worksheets/_rels/sheet1.xml.rels", "" for the package's own "_rels/.rels"; nothing
// for a name of another form.
std::optional<std::string> SourceOfRels(std::string_view relsName) {
  constexpr std::string_view kFolder = "_rels";
  constexpr std::string_view kSuffix = ".rels";
  std::size_t slash = relsName.rfind('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view folder = relsName.substr(0, slash);
  std::string_view file = relsName.substr(slash + 1);
  if (folder.size() < kFolder.size() ||
      !EqualsNoCase(folder.substr(folder.size() - kFolder.size()), kFolder) ||
      (folder.size() > kFolder.size() && folder[folder.size() - kFolder.size() - 1] != '/') ||
      file.size() < kSuffix.size() ||
      !EqualsNoCase(file.substr(file.size() - kSuffix.size()), kSuffix)) {
    return std::nullopt;
  }
  std::string_view parent =
      folder.substr(0, folder.size() > kFolder.size() ? folder.size() - kFolder.size() - 1 : 0);
  std::string_view sourceFile = file.substr(0, file.size() - kSuffix.size());
  return parent.empty() ? std::string(sourceFile)
                        : std::string(parent) + "/" + std::string(sourceFile);
}

// A relationships part with its absolute internal targets ("/xl/media/image1.png")
// written relative to its source part's folder ("../media/image1.png"), or nothing when
// none is absolute and the part goes out as it is. Both forms name the same part, but
// some readers take every target as relative and find nothing behind an absolute one;
// templates made by some libraries hold only absolute targets. `dom` is the part's
// loaded relationships, when they were changed; the original bytes are read otherwise.
std::optional<std::string> RelsWithRelativeTargets(const PartEntry& part,
                                                   const pugi::xml_document* dom) {
  std::optional<std::string> source = SourceOfRels(part.Name);
  if (!source) {
    return std::nullopt;
  }
  pugi::xml_document doc;
  if (dom) {
    doc.reset(*dom);
  } else {
    try {
      LoadXmlPart(doc, part.Name, part.Bytes());
    } catch (const FileError&) {
      return std::nullopt; // nobody read it: it goes out untouched, as before
    }
  }
  bool changed = false;
  for (pugi::xml_node node : doc.document_element().children()) {
    if (LocalName(node.name()) != "Relationship" ||
        std::string_view(node.attribute("TargetMode").value()) == "External") {
      continue;
    }
    pugi::xml_attribute target = node.attribute("Target");
    std::string_view value = target.value();
    if (!value.starts_with('/') || value.starts_with("//")) { // "//host/..." names no part
      continue;
    }
    std::string resolved = Package::ResolveTarget(*source, value);
    if (resolved.empty()) {
      continue;
    }
    target.set_value(Package::RelativeTarget(*source, resolved).c_str());
    changed = true;
  }
  if (!changed) {
    return std::nullopt;
  }
  return SaveXmlPart(doc);
}

} // namespace

void Package::SaveAs(const std::string& path) const {
  const Impl& impl = *FImpl;
  // What each entry becomes, in the order of the original zip but for the parts that go
  // first (below).
  struct Job {
    const PartEntry* Part;
    std::string Xml; // a serialized DOM (content types, relationships)
    bool FromDom = false;
    std::size_t Rank = 0; // place among the parts that go first; the rest keep their order
  };
  std::vector<Job> jobs;
  jobs.reserve(impl.Parts.size());
  for (const PartEntry& part : impl.Parts) {
    if (part.Removed) {
      continue;
    }
    Job job{&part, {}, false};
    std::string key = AsciiLowerCase(part.Name);
    if (impl.ContentTypesDirty && key == AsciiLowerCase(kContentTypesPart)) {
      job.Xml = SaveXmlPart(impl.ContentTypes);
      job.FromDom = true;
    } else if (ExtensionOf(part.Name) == "rels") {
      const pugi::xml_document* dom = nullptr;
      if (impl.DirtyRels.count(key)) {
        if (auto it = impl.Rels.find(key); it != impl.Rels.end()) {
          dom = it->second.get();
          job.Xml = SaveXmlPart(*dom);
          job.FromDom = true;
        }
      }
      if (std::optional<std::string> relative = RelsWithRelativeTargets(part, dom)) {
        job.Xml = std::move(*relative);
        job.FromDom = true;
      }
    }
    jobs.push_back(std::move(job));
  }
  // The parts a sheet is read with go before the sheets: readers that take the zip in
  // one pass (the streaming ones) cannot go back for the text or style a cell names.
  // The content types come first, as every application writes them.
  std::vector<std::string> early = {AsciiLowerCase(kContentTypesPart),
                                    AsciiLowerCase(RelsPartName(""))};
  if (std::string main = MainPartOrEmpty(); !main.empty()) {
    early.push_back(AsciiLowerCase(main));
    early.push_back(AsciiLowerCase(RelsPartName(main)));
    for (const Relationship& rel : Relationships(main)) {
      const std::string_view type = rel.Type;
      if (type.ends_with("/styles") || type.ends_with("/sharedStrings")) {
        early.push_back(AsciiLowerCase(ResolveTarget(main, rel.Target)));
      }
    }
  }
  for (Job& job : jobs) {
    job.Rank = static_cast<std::size_t>(
        std::find(early.begin(), early.end(), AsciiLowerCase(job.Part->Name)) - early.begin());
  }
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const Job& a, const Job& b) { return a.Rank < b.Rank; });
  const std::uint32_t now = DosDateTime(std::time(nullptr));
  WriteFileSafely(path, [&](int fd) {
    ZipWriter zip(fd, path);
    for (const Job& job : jobs) {
      const PartEntry& part = *job.Part;
      ZipEntry entry;
      entry.Name = part.ZipName.empty() ? part.Name : part.ZipName;
      if (!job.FromDom && part.HasStored) {
        // Untouched entries keep their compressed bytes; parts deflated while they were
        // produced go in as they are.
        entry.Method = part.Method;
        entry.Crc = part.Crc;
        entry.Size = part.Size;
        entry.DosTime = part.DosTime;
        zip.Add(entry, part.Stored);
        continue;
      }
      DeflatedPart deflated = PartCompressor::Compress(job.FromDom ? job.Xml : part.Data);
      entry.Crc = deflated.Crc;
      entry.Size = deflated.Size;
      entry.DosTime = now;
      zip.Add(entry, deflated.Bytes);
    }
    zip.Finish();
  });
}

} // namespace tabulon::spreadsheet::io
