/*
 * Posting queues a job and starts a drain on the blocking pool unless one is already running; the
 * drain takes jobs until the queue is empty.
 */
#include "velto_app_lib/shell/lane.hpp"

#include "velto_app_lib/shell/runtime.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::shell {

OrderedLane::OrderedLane(std::string what) : state_(std::make_shared<State>()) { state_->what = std::move(what); }

void OrderedLane::post(Runtime& runtime, std::function<void()> job) {
  {
    velto_base::sync::LockGuard lock(state_->mutex);
    state_->queue.push_back(std::move(job));
    if (state_->draining) return;
    state_->draining = true;
  }
  // The drain shares ownership of the state, so queued jobs still run if the lane object is
  // destroyed.
  runtime.spawn_blocking(state_->what, [state = state_] { drain(state); });
}

void OrderedLane::drain(const std::shared_ptr<State>& state) {
  for (;;) {
    std::function<void()> job;
    {
      velto_base::sync::LockGuard lock(state->mutex);
      if (state->queue.empty()) {
        // Cleared under the same lock as the empty check; otherwise a job posted in between would
        // find no drain to run it.
        state->draining = false;
        return;
      }
      job = std::move(state->queue.front());
      state->queue.pop_front();
    }
    // A job that throws must not stall the lane behind it.
    try {
      job();
    } catch (...) {
      velto_base::logging::error("velto_app::shell", "a job of an ordered lane failed", {{"lane", state->what}});
    }
  }
}

}  // namespace velto_app_lib::shell
