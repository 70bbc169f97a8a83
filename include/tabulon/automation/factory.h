// How a client gets an application object: CreateOleObject resolves a class name through
// the registry of spreadsheet backends. The embedded spreadsheet registers itself as
// "embedded"; the environment variable TABULON_SPREADSHEET or SetBackend selects another.
#pragma once

#include "tabulon/util/export.h"

#include <functional>
#include <string>
#include <vector>

#include "tabulon/automation/object_model.h"

namespace tabulon::automation {

/// Makes a new, independent application object of one backend.
using BackendFactory = std::function<ApplicationPtr()>;

/// The name of the backend every application is created from unless another is chosen.
inline constexpr const char* DefaultBackendName = "embedded";

/// Registers (or replaces) a backend under a name. Thread-safe.
TABULON_API void RegisterBackend(const std::string& name, BackendFactory factory);
/// Removes a backend; unknown names are ignored.
TABULON_API void UnregisterBackend(const std::string& name);
/// The names of the registered backends, sorted.
TABULON_API std::vector<std::string> RegisteredBackends();
/// Selects the backend for later CreateOleObject calls; an empty name goes back to the
/// environment's choice. The name is checked when an object is created, not here.
TABULON_API void SetBackend(const std::string& name);
/// The backend in force: the one SetBackend chose, else $TABULON_SPREADSHEET, else
/// "embedded".
TABULON_API std::string CurrentBackend();

/// A new application object for "Excel.Application" (compared without regard to case)
/// from the backend in force. Raises Error for any other class name and for a backend
/// that is not registered.
TABULON_API ApplicationPtr CreateOleObject(const std::string& progId);

} // namespace tabulon::automation
