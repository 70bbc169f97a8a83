// Component ownership and removal notification.
#include "tabulon/data/component.h"

#include <algorithm>

#include "tabulon/util/strings.h"

namespace tabulon {
namespace {

bool Contains(const std::vector<Component*>& list, const Component* item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

void Erase(std::vector<Component*>& list, const Component* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

} // namespace

Component::Component(Component* owner) {
  if (owner != nullptr) {
    owner->InsertComponent(this);
  }
}

Component::~Component() {
  NotifyDestruction();
  // Each owned component takes itself out of FComponents as it goes.
  while (!FComponents.empty()) {
    delete FComponents.back();
  }
}

Component* Component::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) {
    return nullptr;
  }
  return FComponents[static_cast<std::size_t>(index)];
}

Component* Component::FindComponent(std::string_view name) const {
  if (name.empty()) {
    return nullptr;
  }
  for (Component* c : FComponents) {
    if (SameText(c->Name(), name)) {
      return c;
    }
  }
  return nullptr;
}

void Component::InsertComponent(Component* component) {
  if (component == nullptr || component->FOwner == this) {
    return;
  }
  if (component->FOwner != nullptr) {
    component->FOwner->RemoveComponent(component);
  }
  FComponents.push_back(component);
  component->FOwner = this;
  Notification(component, opInsert);
}

void Component::RemoveComponent(Component* component) {
  if (component == nullptr || component->FOwner != this) {
    return;
  }
  Erase(FComponents, component);
  component->FOwner = nullptr;
  Notification(component, opRemove);
}

void Component::FreeNotification(Component* component) {
  if (component == nullptr || component == this) {
    return;
  }
  if (!Contains(FFreeNotifies, component)) {
    FFreeNotifies.push_back(component);
  }
  if (!Contains(component->FFreeNotifies, this)) {
    component->FFreeNotifies.push_back(this);
  }
}

void Component::RemoveFreeNotification(Component* component) {
  if (component == nullptr) {
    return;
  }
  Erase(FFreeNotifies, component);
  Erase(component->FFreeNotifies, this);
}

void Component::Notification(Component* component, TOperation operation) {
  if (operation == opRemove && component != nullptr) {
    Erase(FFreeNotifies, component);
  }
  // A receiver may destroy other components; walk a copy and skip those that left.
  const std::vector<Component*> owned = FComponents;
  for (Component* c : owned) {
    if (c != component && Contains(FComponents, c)) {
      c->Notification(component, operation);
    }
  }
}

void Component::NotifyDestruction() {
  if (FDestroying) {
    return;
  }
  FDestroying = true;
  Component* owner = FOwner;
  // The owner passes the removal on to everything it owns, so a registered component
  // inside the owner's tree hears it from there and is not told a second time.
  auto reachedThroughOwner = [owner](const Component* c) {
    for (const Component* o = c; o != nullptr; o = o->FOwner) {
      if (o == owner) {
        return true;
      }
    }
    return false;
  };
  if (owner != nullptr) {
    owner->RemoveComponent(this);
  }
  // One at a time: a receiver may destroy another registered component, which then
  // takes itself out of FFreeNotifies through its own destructor.
  while (!FFreeNotifies.empty()) {
    Component* c = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    Erase(c->FFreeNotifies, this);
    if (owner == nullptr || !reachedThroughOwner(c)) {
      c->Notification(this, opRemove);
    }
  }
}

} // namespace tabulon
