// The host framework's component base: a name, an owner that destroys what it owns, and
// removal notification, so that nothing keeps a pointer to a component that is gone.
#pragma once

#include "tabulon/util/export.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tabulon {

/// What happened to the component named in a notification.
enum TOperation : int { opInsert = 0, opRemove = 1 };

/// Base of every component.
///
/// Ownership: a component created with an owner is destroyed by that owner, so it must be
/// allocated with new; destroying it earlier is allowed and takes it out of the owner.
/// Notification: when a component is destroyed, its owner (which passes the news on to
/// all the components it owns) and every component registered through FreeNotification
/// receive Notification(component, opRemove), each once. Inserting a component into an owner sends
/// Notification(component, opInsert) the same way.
class TABULON_API Component {
public:
  explicit Component(Component* owner = nullptr);
  virtual ~Component();
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  const std::string& Name() const { return FName; }
  void SetName(std::string name) { FName = std::move(name); }
  Component* Owner() const { return FOwner; }

  /// Number of owned components.
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  /// Owned component by 0-based index, in insertion order; nullptr out of range.
  Component* Components(int index) const;
  /// The owned component of that name (compared without regard to case), or nullptr.
  Component* FindComponent(std::string_view name) const;

  /// Makes this component the owner of `component` (taking it from its old owner).
  void InsertComponent(Component* component);
  /// Gives up ownership of `component` without destroying it.
  void RemoveComponent(Component* component);

  /// Asks that `component` be told (Notification with opRemove) when this component is
  /// destroyed; the registration is mutual, so either side may go first.
  void FreeNotification(Component* component);
  /// Cancels a FreeNotification registration.
  void RemoveFreeNotification(Component* component);

  /// Called when `component` is inserted or removed; the base forwards the call to every
  /// owned component. Overrides must call the base.
  virtual void Notification(Component* component, TOperation operation);

protected:
  /// Sends the removal notifications now, while the caller's part of the object is still
  /// alive (so receivers can still see its type), and detaches the component from its
  /// owner and from all registrations. The destructor of a class whose removal others
  /// look for by type calls this first; the base destructor then has nothing left to do.
  void NotifyDestruction();

private:
  std::string FName;
  Component* FOwner = nullptr;
  std::vector<Component*> FComponents;
  std::vector<Component*> FFreeNotifies;
  bool FDestroying = false;
};

} // namespace tabulon
