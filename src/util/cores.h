// The number of cores this process may run on. Internal to the library, not installed:
// the layers that spread work over threads (the dataset export, the spreadsheet's bulk
// operations) include it as "util/cores.h", so that a process confined to some cores
// (taskset, a container's CPU set) starts no more threads than it can run.
#pragma once

#include <algorithm>
#include <sched.h>
#include <thread>

namespace tabulon {

/// The cores of the process's CPU affinity; the machine's when that can't be read.
inline unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace tabulon
