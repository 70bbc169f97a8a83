// Where the tests find the corpus of real workbooks: $TABULON_CORPUS when set, else the
// folder the build was configured with (-DTABULON_CORPUS_DIR, by default
// ../shared/corpus beside the source tree). Tests skip with HowToGiveCorpus() when the
// folder is missing.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tabulon::testing {

inline std::filesystem::path CorpusDir() {
  if (const char* env = std::getenv("TABULON_CORPUS"); env && *env)
    return env;
  return TABULON_CORPUS_DIR;
}

inline std::string HowToGiveCorpus() {
  return "no corpus at " + CorpusDir().string() +
         "; name the folder of workbooks with TABULON_CORPUS=<folder> in the environment or "
         "-DTABULON_CORPUS_DIR=<folder> when configuring";
}

} // namespace tabulon::testing
