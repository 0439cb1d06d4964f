#pragma once
// A worker thread that runs until told to stop: a lock guarding a stop flag, a wake-up
// signal it waits on between rounds of work, and its thread. Releasing the handle stops it.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "velto_base/thread/thread.hpp"

namespace velto_base::thread {

// The shared state the worker's body sees.
class WorkerControl {
 public:
  // Waits on the wake-up signal for up to `timeout`, or until a stop is asked for; true
  // when the stop flag is set on waking (checked under the lock).
  bool wait_for(std::chrono::nanoseconds timeout);
  bool stop_requested() const;

  // Wakes the worker early without asking it to stop.
  void wake();
  // Sets the stop flag under the lock and wakes every waiter.
  void request_stop();

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool woken_ = false;  // a wake that came while the worker was busy is not lost
};

class WorkerHandle {
 public:
  WorkerHandle() = default;
  WorkerHandle(WorkerHandle&&) noexcept = default;
  WorkerHandle& operator=(WorkerHandle&& other) noexcept;
  // Runs stop_worker_thread.
  ~WorkerHandle();

  static std::expected<WorkerHandle, std::string> spawn(std::string name, std::function<void(WorkerControl&)> body,
                                                        SpawnOptions options = {});

  WorkerControl& control() { return *control_; }
  const std::string& name() const { return thread_.name(); }
  bool running() const { return thread_.joinable(); }

 private:
  friend void stop_worker_thread(WorkerHandle& handle);
  friend bool stop_worker_thread_within(WorkerHandle& handle, std::chrono::nanoseconds deadline);
  std::shared_ptr<WorkerControl> control_;
  Thread thread_;
};

// Sets the stop flag, wakes the worker and waits for it without a deadline; a panic of the
// worker is discarded (it was logged when it happened).
void stop_worker_thread(WorkerHandle& handle);

// As stop_worker_thread, but waits at most `deadline`. A worker still running then is
// logged and detached so the caller's stop sequence can go on; returns whether it ended.
bool stop_worker_thread_within(WorkerHandle& handle, std::chrono::nanoseconds deadline);

}  // namespace velto_base::thread
