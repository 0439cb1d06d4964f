/*
 * Guards a generation number with a mutex and wakes waiters when it changes; a waiter passes the
 * number it read earlier, so a signal sent before the wait began still ends it at once.
 */
#include "velto_app_lib/shell/process_state.hpp"

#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::shell {

void LlmPreemption::signal() {
  {
    velto_base::sync::LockGuard lock(mutex_);
    ++generation_;
  }
  changed_.notify_all();
}

std::uint64_t LlmPreemption::generation() const {
  velto_base::sync::LockGuard lock(mutex_);
  return generation_;
}

bool LlmPreemption::wait(std::uint64_t seen, std::chrono::milliseconds timeout) const {
  velto_base::sync::UniqueLock lock(mutex_);
  return changed_.wait_for(lock.native(), timeout, [&]() VELTO_REQUIRES(mutex_) { return generation_ != seen; });
}

}  // namespace velto_app_lib::shell
