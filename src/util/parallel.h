// Work split over the cores a process may use: a run of numbered tasks on threads made for
// that run alone, so that independent callers share nothing.
#pragma once

#include <cstddef>
#include <functional>

#include "util/cores.h"

namespace tabulon {

/// Runs task(0) .. task(count - 1) on up to `threads` threads (the caller's among them) and
/// returns when all have ended. A task that throws does not stop the others; the exception
/// of the lowest-numbered failed task is rethrown, so the outcome does not depend on timing.
void RunParallel(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& task);

} // namespace tabulon
