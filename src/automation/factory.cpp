// The registry of spreadsheet backends behind CreateOleObject. It is the one piece of
// process-wide state of the object model; a mutex guards it so that backends may register
// from static initialisers while another thread creates objects.
#include "tabulon/automation/factory.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "tabulon/util/strings.h"

namespace tabulon::automation {
namespace {

struct Registry {
  std::mutex Mutex;
  std::map<std::string, BackendFactory> Backends;
  std::string Chosen;
};

// A function-local static so that registrars in other translation units may run before
// this file's own static initialisers.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

} // namespace

void RegisterBackend(const std::string& name, BackendFactory factory) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.Mutex);
  r.Backends[name] = std::move(factory);
}

void UnregisterBackend(const std::string& name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.Mutex);
  r.Backends.erase(name);
}

std::vector<std::string> RegisteredBackends() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.Mutex);
  std::vector<std::string> names;
  for (const auto& [name, factory] : r.Backends) {
    names.push_back(name);
  }
  return names;
}

void SetBackend(const std::string& name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.Mutex);
  r.Chosen = name;
}

std::string CurrentBackend() {
  Registry& r = TheRegistry();
  {
    std::lock_guard lock(r.Mutex);
    if (!r.Chosen.empty()) {
      return r.Chosen;
    }
  }
  const char* env = std::getenv("TABULON_SPREADSHEET");
  if (env != nullptr && *env != '\0') {
    return env;
  }
  return DefaultBackendName;
}

ApplicationPtr CreateOleObject(const std::string& progId) {
  if (!AsciiSameText(progId, "Excel.Application")) {
    throw Error("CreateOleObject: invalid class string \"" + progId + "\"");
  }
  const std::string backend = CurrentBackend();
  BackendFactory factory;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.Mutex);
    auto it = r.Backends.find(backend);
    if (it == r.Backends.end()) {
      std::string known;
      for (const auto& [name, f] : r.Backends) {
        known += known.empty() ? name : ", " + name;
      }
      throw Error("CreateOleObject: spreadsheet backend \"" + backend +
                  "\" is not registered (registered: " + (known.empty() ? "none" : known) + ")");
    }
    factory = it->second;
  }
  ApplicationPtr app = factory();
  if (!app) {
    throw Error("CreateOleObject: spreadsheet backend \"" + backend + "\" gave no application");
  }
  return app;
}

} // namespace tabulon::automation
