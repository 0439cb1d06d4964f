#pragma once
// A flag that goes from unset to set once, with waiters woken when it does: the session's
// end signal and its sealed notifier.
#include <chrono>
#include <condition_variable>

#include "velto_base/sync/mutex.hpp"

namespace velto_core::meeting::session {

class SessionSignal {
 public:
  void set() {
    {
      velto_base::sync::LockGuard lock(mu_);
      set_ = true;
    }
    cv_.notify_all();
  }
  bool is_set() const {
    velto_base::sync::LockGuard lock(mu_);
    return set_;
  }
  // True when set before `limit` ran out; never returns false earlier than the limit.
  bool wait_for(std::chrono::nanoseconds limit) const {
    const auto start = std::chrono::steady_clock::now();
    velto_base::sync::UniqueLock lock(mu_);
    for (;;) {
      if (set_) return true;
      const auto now = std::chrono::steady_clock::now();
      const auto spent = now > start ? now - start : std::chrono::nanoseconds::zero();
      if (spent >= limit) return false;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - spent);
      (void)lock.wait_until(cv_, now + left);
    }
  }

 private:
  mutable velto_base::sync::Mutex mu_;
  mutable std::condition_variable cv_;
  bool set_ VELTO_GUARDED_BY(mu_) = false;
};

}  // namespace velto_core::meeting::session
