// The process-wide service-instance record and its acquisition and release rules. Reports
// run in threads of their own acquire and release it at once, so every use of the record
// holds its mutex; the instance it records is asked and quit only under that lock too.
#include "report/service_instance.h"

#include <mutex>

#include "tabulon/automation/factory.h"

namespace tabulon::report {

namespace {

struct ServiceRecord {
  std::mutex Mutex;
  automation::ApplicationPtr Instance;
  const TTabulon* Holder = nullptr;
  bool Present = false;

  // Unloading the library releases the instance as a release with no component does.
  ~ServiceRecord() {
    std::lock_guard lock(Mutex);
    Release(nullptr);
  }

  // Called with Mutex held.
  void Release(const TTabulon* component) noexcept {
    if (!Present || (component != nullptr && component != Holder))
      return;
    if (!ServiceInstanceGone(Instance)) {
      try {
        if (!Instance->Visible() && Instance->Workbooks()->Count() == 0)
          Instance->Quit();
      } catch (...) {
        // An instance that cannot be asked or quit is only forgotten.
      }
    }
    Instance.reset();
    Holder = nullptr;
    Present = false;
  }
};

ServiceRecord& Record() {
  static ServiceRecord record;
  return record;
}

} // namespace

bool ServiceInstanceGone(const automation::ApplicationPtr& instance) noexcept {
  if (!instance)
    return true;
  // An object that has been quit (or whose backend went away) refuses every question;
  // a refused question counts as gone.
  try {
    (void)instance->Visible();
    return false;
  } catch (...) {
    return true;
  }
}

automation::ApplicationPtr AcquireServiceInstance(const TTabulon* component) {
  ServiceRecord& r = Record();
  std::lock_guard lock(r.Mutex);
  if (r.Present && ServiceInstanceGone(r.Instance))
    r.Release(nullptr);
  if (r.Present) {
    bool visible = false;
    try {
      visible = r.Instance->Visible();
    } catch (...) {
      visible = false;
    }
    // The user has taken the instance over; the release forgets it without quitting it,
    // because a visible instance is never quit.
    if (visible)
      r.Release(nullptr);
  }
  if (!r.Present) {
    automation::ApplicationPtr instance = automation::CreateOleObject("Excel.Application");
    instance->SetVisible(false);
    r.Instance = std::move(instance);
    r.Holder = component;
    r.Present = true;
  }
  return r.Instance;
}

void ReleaseServiceInstance(const TTabulon* component) noexcept {
  ServiceRecord& r = Record();
  std::lock_guard lock(r.Mutex);
  r.Release(component);
}

automation::ApplicationPtr ServiceInstance() {
  ServiceRecord& r = Record();
  std::lock_guard lock(r.Mutex);
  return r.Instance;
}
const TTabulon* ServiceInstanceHolder() {
  ServiceRecord& r = Record();
  std::lock_guard lock(r.Mutex);
  return r.Holder;
}
bool ServiceInstancePresent() {
  ServiceRecord& r = Record();
  std::lock_guard lock(r.Mutex);
  return r.Present;
}

} // namespace tabulon::report
