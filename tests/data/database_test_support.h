// Helpers of the database backend tests: a scratch folder and a fingerprint of a file,
// used to check that a database is unchanged after a run.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace tabulon::test {

/// A fresh folder under the temporary folder, removed with everything in it at the end.
class ScratchDir {
public:
  explicit ScratchDir(const std::string& tag) {
    const char* base = std::getenv("TMPDIR");
    std::string name =
        std::string(base != nullptr && *base ? base : "/tmp") + "/tabulon-" + tag + "-XXXXXX";
    if (mkdtemp(name.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed for " + name);
    }
    FPath = name;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& Path() const { return FPath; }

private:
  std::filesystem::path FPath;
};

/// The whole content of a file.
inline std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// A fingerprint of a file's bytes and size; equal fingerprints mean the file is unchanged.
inline std::string FileHash(const std::filesystem::path& path) {
  const std::string bytes = FileBytes(path);
  return std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
}

} // namespace tabulon::test
