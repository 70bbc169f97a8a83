// Helpers shared by the report component's tests: private scratch folders, environment
// overrides, text boxes and fixture paths.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "support/remove_folder.h"
#include "tabulon/automation/factory.h"
#include "tabulon/automation/object_model.h"
#include "tabulon/util/error.h"

namespace tabulon::testing {

/// A fresh folder of the test's own (mode 0700), removed when the object goes.
class ScratchFolder {
public:
  explicit ScratchFolder(const std::string& name)
      : FPath(std::filesystem::temp_directory_path() /
              ("tabulon-report-" + name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(FPath);
    std::filesystem::create_directories(FPath);
    std::filesystem::permissions(FPath, std::filesystem::perms::owner_all);
  }
  ~ScratchFolder() { RemoveFolderTree(FPath); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& Path() const { return FPath; }
  std::string Str() const { return FPath.string(); }
  std::string File(const std::string& name) const { return (FPath / name).string(); }

private:
  std::filesystem::path FPath;
};

/// Sets (or, with nullptr, removes) an environment variable for the life of the object.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value) : FName(name) {
    if (const char* old = std::getenv(name)) {
      FOld = old;
      FHadOld = true;
    }
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (FHadOld) {
      ::setenv(FName.c_str(), FOld.c_str(), 1);
    } else {
      ::unsetenv(FName.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string FName;
  std::string FOld;
  bool FHadOld = false;
};

/// The path of a fixture of the report tests.
inline std::string Fixture(const std::string& name) {
  return std::string(TABULON_SOURCE_DIR) + "/tests/fixtures/report/" + name;
}

/// Adds a text box with a name and a text to a sheet.
inline automation::ShapePtr AddTextBox(const automation::WorksheetPtr& sheet,
                                       const std::string& name, const std::string& text) {
  automation::ShapePtr box = sheet->Shapes()->AddTextbox(1, 10, 10, 100, 40);
  box->SetName(name);
  box->Characters()->SetText(text);
  return box;
}

/// The names of a sheet's shapes, in order, joined by commas.
inline std::string ShapeNames(const automation::WorksheetPtr& sheet) {
  std::string names;
  const automation::ShapesPtr shapes = sheet->Shapes();
  for (int i = 1; i <= shapes->Count(); ++i) {
    if (!names.empty())
      names += ",";
    names += shapes->Item(i)->Name();
  }
  return names;
}

} // namespace tabulon::testing
