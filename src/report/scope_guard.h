// Small RAII guards for the undo actions that must run however a stage ends.
#pragma once

#include <exception>
#include <utility>

namespace tabulon::report {

/// Runs an action when the scope ends, normally or by an exception. The action must not
/// throw; errors it meets are its own to swallow.
template <class F> class ScopeExit {
public:
  explicit ScopeExit(F action) : FAction(std::move(action)) {}
  ~ScopeExit() { FAction(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

private:
  F FAction;
};

/// Runs an action only when the scope is left by an exception.
template <class F> class ScopeFail {
public:
  explicit ScopeFail(F action)
      : FAction(std::move(action)), FUncaught(std::uncaught_exceptions()) {}
  ~ScopeFail() {
    if (std::uncaught_exceptions() > FUncaught)
      FAction();
  }
  ScopeFail(const ScopeFail&) = delete;
  ScopeFail& operator=(const ScopeFail&) = delete;

private:
  F FAction;
  int FUncaught;
};

} // namespace tabulon::report
