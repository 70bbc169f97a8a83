// Removing a test's scratch folder while a report's copy in it may still be deleted in
// the background.
#pragma once

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace tabulon::testing {

/// Removes the folder and what it holds. remove_all stops at the first entry that
/// vanished under it (a background deletion got there first), so it is tried again.
inline void RemoveFolderTree(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  for (int attempt = 0; attempt < 50 && std::filesystem::exists(folder, ec); ++attempt) {
    if (attempt > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::filesystem::remove_all(folder, ec);
  }
}

} // namespace tabulon::testing
