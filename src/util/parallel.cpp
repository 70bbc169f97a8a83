// Threads made per run: a load or a pass starts them, and they end with it.
#include "util/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace tabulon {

// Hands out task numbers from one shared atomic counter to the helper threads and the calling
// thread, so a quick thread takes more of them. Failures are looked at after the joins.
void RunParallel(std::size_t count, unsigned threads,
                 const std::function<void(std::size_t)>& task) {
  std::vector<std::exception_ptr> failures(count);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        task(i);
      } catch (...) {
        // Task i writes slot i alone, so no lock is needed.
        failures[i] = std::current_exception();
      }
    }
  };
  // With threads 8 and count 3 this gives 2 helpers beside the caller; with count 0 it gives 0.
  const std::size_t helpers = std::min<std::size_t>(std::max(1u, threads), count) - (count > 0);
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t)
    pool.emplace_back(work);
  work();
  for (std::thread& t : pool)
    t.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure)
      std::rethrow_exception(failure);
  }
}

} // namespace tabulon
