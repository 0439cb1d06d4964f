#pragma once
// One ordered lane on the runtime's blocking pool: jobs run one at a time in the order they were
// posted, never on the GTK main thread nor on the workers that serve the timers, and no thread
// is kept for it while it is idle.
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::shell {

class Runtime;

class OrderedLane {
 public:
  // `what` names the lane's jobs in the runtime's logs.
  explicit OrderedLane(std::string what);
  // Queues `job` behind every job posted before it.
  void post(Runtime& runtime, std::function<void()> job);

 private:
  struct State {
    std::string what;
    velto_base::sync::Mutex mutex;
    std::deque<std::function<void()>> queue VELTO_GUARDED_BY(mutex);
    bool draining VELTO_GUARDED_BY(mutex) = false;
  };
  static void drain(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace velto_app_lib::shell
