// The compound file through libgsf's OLE2 reader. libgsf checks the sector chains itself
// (a chain that loops or leaves the file fails to open its stream); the sizes it reports
// are checked here against the limits before anything is allocated.
#include "spreadsheet/io/compound_file.h"

#include <gsf/gsf.h>
#include <strings.h>

#include <mutex>

#include "spreadsheet/io/io_error.h"

namespace tabulon::spreadsheet::io {

namespace {

void InitGsf() {
  static std::once_flag once;
  std::call_once(once, [] {
    gsf_init();
    // libgsf reports a damaged file on stderr as well as by its result; the result is
    // what the caller hears, as an error of its own.
    // libgsf logs some complaints without a domain; nothing else of this process logs
    // through GLib.
    for (const char* domain : {"libgsf:msole", "libgsf", static_cast<const char*>(nullptr)}) {
      g_log_set_handler(
          domain,
          static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING |
                                      G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
          [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    }
  });
}

struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object) {
      g_object_unref(object);
    }
  }
};

} // namespace

bool IsCompoundFile(const std::string& bytes) {
  return bytes.size() >= 8 && bytes.compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0;
}

struct CompoundFile::Impl {
  std::string FileName;
  PackageLimits Limits;
  std::unique_ptr<GsfInput, ObjectUnref> Input;
  std::unique_ptr<GsfInfile, ObjectUnref> Root;
};

CompoundFile::CompoundFile(const std::string& bytes, const std::string& fileName,
                           const PackageLimits& limits)
    : FImpl(std::make_unique<Impl>()) {
  InitGsf();
  FImpl->FileName = fileName;
  FImpl->Limits = limits;
  FImpl->Input.reset(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                          static_cast<gsf_off_t>(bytes.size()), FALSE));
  GError* error = nullptr;
  FImpl->Root.reset(gsf_infile_msole_new(FImpl->Input.get(), &error));
  if (!FImpl->Root) {
    std::string why = error && error->message ? error->message : "unreadable header";
    if (error) {
      g_error_free(error);
    }
    throw FileError(fileName + ": not a valid compound file (" + why + ")");
  }
  int count = gsf_infile_num_children(FImpl->Root.get());
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.MaxEntries) {
    throw LimitError(fileName, "",
                     "the compound file holds more than " + std::to_string(limits.MaxEntries) +
                         " entries",
                     "MaxEntries");
  }
  for (int i = 0; i < count; ++i) {
    const char* name = gsf_infile_name_by_index(FImpl->Root.get(), i);
    FNames.emplace_back(name ? name : "");
  }
}

CompoundFile::~CompoundFile() = default;

bool CompoundFile::Has(const std::string& name) const {
  for (const std::string& n : FNames) {
    if (strcasecmp(n.c_str(), name.c_str()) == 0) {
      return true;
    }
  }
  return false;
}

std::string CompoundFile::ReadStream(const std::string& name) const {
  const std::string where = FImpl->FileName + ": stream " + name;
  int index = -1;
  for (std::size_t i = 0; i < FNames.size(); ++i) {
    if (strcasecmp(FNames[i].c_str(), name.c_str()) == 0) {
      index = static_cast<int>(i);
    }
  }
  if (index < 0) {
    throw FileError(where + " is missing");
  }
  GError* error = nullptr;
  std::unique_ptr<GsfInput, ObjectUnref> stream(
      gsf_infile_child_by_index(FImpl->Root.get(), index));
  if (!stream) {
    throw FileError(where + " cannot be read (its sector chain is broken)");
  }
  (void)error;
  gsf_off_t size = gsf_input_size(stream.get());
  if (size < 0 || static_cast<std::uint64_t>(size) > FImpl->Limits.MaxEntrySize) {
    throw LimitError(FImpl->FileName, "",
                     "stream " + name + " exceeds the limit of " +
                         std::to_string(FImpl->Limits.MaxEntrySize) + " bytes",
                     "MaxEntrySize");
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  while (out.size() < static_cast<std::size_t>(size)) {
    std::size_t chunk = std::min<std::size_t>(static_cast<std::size_t>(size) - out.size(), 1 << 20);
    // Without a buffer libgsf hands out its own, valid until the next read.
    const guint8* bytes = gsf_input_read(stream.get(), chunk, nullptr);
    if (!bytes) {
      throw FileError(where + " cannot be read (its sector chain is broken)");
    }
    out.append(reinterpret_cast<const char*>(bytes), chunk);
  }
  return out;
}

} // namespace tabulon::spreadsheet::io
