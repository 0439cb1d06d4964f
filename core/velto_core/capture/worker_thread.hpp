#pragma once
// A capture worker's thread: its stop flag and parker, and the report its body leaves.
#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "velto_core/capture/capture_error.hpp"
#include "velto_core/capture/realtime.hpp"
#include "velto_base/thread/thread.hpp"

namespace velto_core::capture {

template <class Report>
struct WorkerThread {
  velto_base::thread::Thread thread;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<Parker> parker;
  std::shared_ptr<std::optional<Report>> result;
  bool finished() const { return thread.finished(); }
};

// Starts `run(state)` on a thread called `name`; `state` carries the stop flag and parker.
template <class Report, class State>
std::expected<WorkerThread<Report>, std::string> spawn_worker(const char* name, State state, Report (*run)(State)) {
  WorkerThread<Report> t;
  t.stop = state.stop;
  t.parker = state.parker;
  t.result = std::make_shared<std::optional<Report>>();
  auto body = [s = std::make_shared<State>(std::move(state)), result = t.result, run]() mutable {
    *result = run(std::move(*s));
    s.reset();  // whatever the worker held goes with its end
  };
  auto th = velto_base::thread::spawn(name, std::move(body));
  if (!th) return std::unexpected(th.error());
  t.thread = std::move(*th);
  return t;
}

// Sets the stop flag, wakes the worker and waits for it without a time limit; a panic
// becomes the worker-panic error.
template <class Report>
std::expected<Report, CaptureError> join_worker(WorkerThread<Report>& worker) {
  worker.stop->store(true, std::memory_order_release);
  worker.parker->unpark();
  auto joined = worker.thread.join();
  if (!joined) return std::unexpected(worker_panic_error(joined.error()));
  if (!*worker.result) return std::unexpected(worker_panic_error("non-string panic payload"));
  return std::move(**worker.result);
}

}  // namespace velto_core::capture
