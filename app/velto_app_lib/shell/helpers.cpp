/*
 * Keeps a counter that threads can wait on for a change, and ends the app after a short delay.
 */
#include "velto_app_lib/shell/helpers.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "velto_app_lib/shell/app.hpp"

namespace velto_app_lib::shell {

namespace {

struct Preemption {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t generation = 0;  // guarded by mutex
};

Preemption& preemption() {
  static Preemption p;
  return p;
}

}  // namespace

void signal_llm_preemption() {
  auto& p = preemption();
  {
    std::lock_guard lock(p.mutex);
    ++p.generation;
  }
  p.changed.notify_all();
}

std::uint64_t llm_preemption_generation() {
  auto& p = preemption();
  std::lock_guard lock(p.mutex);
  return p.generation;
}

// Read the generation before starting the work and pass it as `seen`: if that was 4 and a signal
// has since made it 5, the wait returns true at once instead of missing it.
bool wait_llm_preemption(std::uint64_t seen, std::chrono::milliseconds timeout) {
  auto& p = preemption();
  std::unique_lock lock(p.mutex);
  return p.changed.wait_for(lock, timeout, [&] { return p.generation != seen; });
}

void exit_after_wipe(App& app) {
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  app.shell().exit(0);
}

}  // namespace velto_app_lib::shell
