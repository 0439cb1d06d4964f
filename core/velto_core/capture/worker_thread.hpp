#pragma once
// A capture worker's thread: the shared worker helper plus the parker the ring wakes it with.
#include <expected>
#include <memory>
#include <stop_token>
#include <string>

#include "velto_core/capture/capture_error.hpp"
#include "velto_core/capture/realtime.hpp"
#include "velto_base/thread/worker.hpp"

namespace velto_core::capture {

template <class Report>
struct WorkerThread {
  velto_base::thread::Worker<Report> worker;
  std::shared_ptr<Parker> parker;
  bool finished() const { return worker.finished(); }
};

// Starts `run(state, stop)` on a thread called `name`; `state` carries the parker.
template <class Report, class State>
[[nodiscard]] std::expected<WorkerThread<Report>, std::string> spawn_worker(const char* name, State state,
                                                              Report (*run)(State, std::stop_token)) {
  WorkerThread<Report> t;
  t.parker = state.parker;
  auto w = velto_base::thread::Worker<Report>::spawn(
      name, [s = std::make_shared<State>(std::move(state)), run](velto_base::thread::WorkerControl& c) mutable {
        Report report = run(std::move(*s), c.stop_token());
        s.reset();  // whatever the worker held goes with its end
        return report;
      });
  if (!w) return std::unexpected(w.error());
  t.worker = std::move(*w);
  return t;
}

// Asks the worker to stop, wakes it and waits for it without a time limit; a panic
// becomes the worker-panic error.
template <class Report>
[[nodiscard]] std::expected<Report, CaptureError> join_worker(WorkerThread<Report>& worker) {
  worker.worker.request_stop();
  worker.parker->unpark();
  auto joined = worker.worker.join();
  if (!joined) return std::unexpected(worker_panic_error(joined.error()));
  return std::move(*joined);
}

}  // namespace velto_core::capture
