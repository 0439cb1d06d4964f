#pragma once
// The pages' calls during start-up. The main window's page loads while start-up still builds
// the application; its calls wait until start-up has finished, in the order they came, so that
// no command sees the application half built.
#include <functional>
#include <vector>

#include "velto_base/sync/mutex.hpp"
#include "velto_base/sync/thread_safety.hpp"

namespace velto_app_lib::startup {

class CallGate {
 public:
  // Runs `call` now once the gate is open, else holds it.
  void pass(std::function<void()> call);
  // Runs the held calls in order; later calls run at once. Calls that come while the held ones
  // run take their turn after them.
  void open();
  bool is_open() const;

 private:
  mutable velto_base::sync::Mutex mutex_;
  bool open_ VELTO_GUARDED_BY(mutex_) = false;
  std::vector<std::function<void()>> held_ VELTO_GUARDED_BY(mutex_);
};

}  // namespace velto_app_lib::startup
