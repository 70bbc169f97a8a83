// The embedded spreadsheet application as an object-model backend: its factory and the
// registration under the backend name "embedded".
#pragma once

#include <memory>

#include "spreadsheet/io/package_limits.h"
#include "spreadsheet/model/workbook.h"
#include "tabulon/automation/object_model.h"
#include "tabulon/data/format_settings.h"

namespace tabulon::spreadsheet::app {

/// The backend name the embedded application registers under.
inline constexpr const char* kEmbeddedBackendName = "embedded";

/// A new, empty embedded application with the given regional settings.
automation::ApplicationPtr CreateEmbeddedApplication(const FormatSettings& settings);
/// A new, empty embedded application with the process locale's settings.
automation::ApplicationPtr CreateEmbeddedApplication();
/// Sets the limits under which the application opens workbook files (Workbooks.Open,
/// Workbooks.Add with a template); a host that reads bigger files raises them here
/// (PackageLimits::MaxEntrySize, MaxTotalSize, ...). False for an application of
/// another backend.
bool SetFileLimits(const automation::ApplicationPtr& app, const io::PackageLimits& limits);
/// Registers the embedded backend with the automation factory. A static registrar does
/// it at load time; calling it again is harmless (for hosts that fear static
/// initialisation order).
void RegisterEmbeddedBackend();
/// The model behind a workbook of the embedded application (for the file layer's tests
/// and for hosts that fill the model directly); empty for any other workbook object.
std::shared_ptr<model::Workbook> ModelOf(const automation::WorkbookPtr& workbook);

} // namespace tabulon::spreadsheet::app
