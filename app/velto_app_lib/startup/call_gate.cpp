/*
 * Queues calls under the lock but runs them outside it, so a running call may use the gate again.
 */
#include "velto_app_lib/startup/call_gate.hpp"

#include <utility>

namespace velto_app_lib::startup {

void CallGate::pass(std::function<void()> call) {
  {
    velto_base::sync::LockGuard lock(mutex_);
    if (!open_) {
      held_.push_back(std::move(call));
      return;
    }
  }
  call();
}

void CallGate::open() {
  while (true) {
    std::vector<std::function<void()>> now;
    {
      velto_base::sync::LockGuard lock(mutex_);
      // Opens only once a locked look finds nothing held, so a new call cannot overtake a waiting
      // one.
      if (held_.empty()) {
        open_ = true;
        return;
      }
      now.swap(held_);
    }
    for (auto& call : now) call();
  }
}

bool CallGate::is_open() const {
  velto_base::sync::LockGuard lock(mutex_);
  return open_;
}

}  // namespace velto_app_lib::startup
