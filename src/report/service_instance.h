// The process-wide hidden service instance of the spreadsheet application that the
// components keep alive beside their own instances. Components in different threads share
// it; the record is locked, so each call below is safe from any thread.
//
// States: absent -> present with a holder (first acquisition) -> absent again when it is
// found gone or shown at the next acquisition, when its holder releases it, or at unload.
#pragma once

#include "tabulon/automation/object_model.h"

namespace tabulon {
class TTabulon;
}

namespace tabulon::report {

/// True when the instance cannot be used any more: an empty reference, or an object
/// that refuses to answer.
bool ServiceInstanceGone(const automation::ApplicationPtr& instance) noexcept;

/// Starts the service instance if there is none usable (forgetting one that is gone or
/// that the user has made visible) and returns it.
automation::ApplicationPtr AcquireServiceInstance(const TTabulon* component);

/// With no component, or with the holder: quits the instance if it is hidden and has no
/// workbook, then forgets it. Never raises.
void ReleaseServiceInstance(const TTabulon* component) noexcept;

/// The recorded instance (empty when absent), for inspection.
automation::ApplicationPtr ServiceInstance();
/// The component that started the recorded instance, or none.
const TTabulon* ServiceInstanceHolder();
/// Whether the record is present.
bool ServiceInstancePresent();

} // namespace tabulon::report
