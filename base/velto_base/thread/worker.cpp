/*
 * Lets a worker sleep between rounds until a timeout, a wake or a stop, and logs the detaching of
 * a late one.
 */
#include "velto_base/thread/worker.hpp"

#include "velto_base/logging/log.hpp"

namespace velto_base::thread {

bool WorkerControl::wait_for(std::chrono::nanoseconds timeout) {
  sync::UniqueLock lock(mutex_);
  wake_.wait_for(lock, stop_, timeout, [&]() VELTO_REQUIRES(mutex_) { return woken_; });
  // Wakes do not add up: three before one wait end that wait at once, and the next one sleeps
  // again.
  woken_ = false;
  return stop_.stop_requested();
}

void WorkerControl::wake() {
  {
    sync::LockGuard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

void log_worker_detached(const std::string& name) {
  logging::warn("velto_base::thread",
                "a worker thread did not stop in time; detaching it so the stop sequence continues",
                {{"thread", name}});
}

}  // namespace velto_base::thread
