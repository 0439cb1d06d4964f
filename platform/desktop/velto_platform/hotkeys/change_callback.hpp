#pragma once
// The one change callback of a shortcut backend (GlobalShortcuts::on_change), called outside the
// backend's own locks.
#include <functional>
#include <utility>

#include "velto_base/sync/mutex.hpp"

namespace velto_platform::hotkeys {

class ChangeCallback {
 public:
  void set(std::function<void()> changed) {
    velto_base::sync::LockGuard lock(mu_);
    changed_ = std::move(changed);
  }
  void operator()() const {
    std::function<void()> changed;
    {
      velto_base::sync::LockGuard lock(mu_);
      changed = changed_;
    }
    if (changed) changed();
  }

 private:
  mutable velto_base::sync::Mutex mu_;
  std::function<void()> changed_ VELTO_GUARDED_BY(mu_);
};

}  // namespace velto_platform::hotkeys
