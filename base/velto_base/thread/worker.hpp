#pragma once
// The one worker-thread helper: a named thread whose body gets a stop token (std::stop_source
// underneath) and a wake-up it can sleep on between rounds, hands its report to whoever joins
// it, and can be stopped under a deadline. Releasing the handle asks for a stop and joins, as
// std::jthread does. It is built on our Thread rather than std::jthread because that one can
// set neither the full "velto-…" name nor the stack size the engine and feed threads ask for.
//
// It is for threads with one owner and a long life (capture workers, the live feed, the engine
// thread, periodic watchers). Short async work and blocking calls go to the Asio runtime's
// io_context pool and thread_pool instead.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread/thread.hpp"

namespace velto_base::thread {

// What a worker's body sees: its stop token and a wake-up signal.
class WorkerControl {
 public:
  explicit WorkerControl(std::stop_token stop) : stop_(std::move(stop)) {}

  const std::stop_token& stop_token() const { return stop_; }
  bool stop_requested() const { return stop_.stop_requested(); }

  // Sleeps up to `timeout`, until woken, or until a stop is asked for; true when a stop
  // has been asked for on waking.
  bool wait_for(std::chrono::nanoseconds timeout);
  // Wakes the worker early without asking it to stop; a wake that comes while the worker is
  // busy is kept for its next wait.
  void wake();

 private:
  std::stop_token stop_;
  sync::Mutex mutex_;
  std::condition_variable_any wake_;
  bool woken_ VELTO_GUARDED_BY(mutex_) = false;
};

// Logs that `name` did not stop within its deadline and is being detached.
void log_worker_detached(const std::string& name);

// A worker's outcome: the body's report, or the text of a panic that escaped it.
template <class Report>
using WorkerOutcome = std::expected<Report, std::string>;

// `Report` is what the body returns (std::monostate for a body that returns nothing).
template <class Report = std::monostate>
class Worker {
 public:
  using Outcome = WorkerOutcome<Report>;

  Worker() = default;
  Worker(Worker&&) noexcept = default;
  Worker& operator=(Worker&& other) noexcept {
    if (this != &other) {
      stop();
      thread_ = std::move(other.thread_);
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() { stop(); }

  // Starts `body(WorkerControl&)` on a thread called `name`. Fails (with a sentence) only
  // when the OS refuses the thread.
  template <class Body>
  [[nodiscard]] static std::expected<Worker, std::string> spawn(std::string name, Body body, SpawnOptions options = {}) {
    Worker w;
    w.shared_ = std::make_shared<Shared>();
    // The body holds its own share, so a detached worker never outlives what it touches.
    auto t = thread::spawn(
        std::move(name),
        [shared = w.shared_, body = std::move(body)]() mutable {
          if constexpr (std::is_void_v<std::invoke_result_t<Body&, WorkerControl&>>) {
            body(shared->control);
            shared->report.emplace();
          } else {
            shared->report.emplace(body(shared->control));
          }
        },
        options);
    if (!t) return std::unexpected(t.error());
    w.thread_ = std::move(*t);
    return w;
  }

  const std::string& name() const { return thread_.name(); }
  bool joinable() const { return thread_.joinable(); }
  // Whether the body has returned or thrown.
  bool finished() const { return thread_.finished(); }

  void request_stop() {
    if (shared_) shared_->stop.request_stop();
  }
  // The token the body sees, for another thread that must follow this worker's stop.
  std::stop_token stop_token() const { return shared_ ? shared_->stop.get_token() : std::stop_token{}; }
  void wake() {
    if (shared_) shared_->control.wake();
  }

  // Waits for the end without a deadline (not asking for a stop). Not joinable afterwards.
  Outcome join() { return take(thread_.join()); }
  // Waits up to `timeout`; empty while the body still runs (the worker stays joinable).
  std::optional<Outcome> join_for(std::chrono::nanoseconds timeout) {
    auto joined = thread_.join_for(timeout);
    if (!joined) return std::nullopt;
    return take(std::move(*joined));
  }
  // Asks for a stop and waits for the end; a panic is dropped (it was logged when it happened).
  void stop() {
    request_stop();
    if (thread_.joinable()) (void)thread_.join();
  }
  // Asks for a stop and waits at most `deadline`. A worker still running then is logged and
  // detached so the caller's stop sequence can go on; its outcome is then empty.
  std::optional<Outcome> stop_within(std::chrono::nanoseconds deadline) {
    request_stop();
    if (!thread_.joinable()) return take(JoinResult{});
    if (auto outcome = join_for(deadline)) return outcome;
    log_worker_detached(thread_.name());
    thread_.detach();
    return std::nullopt;
  }
  // Lets the thread run on alone. Not joinable afterwards.
  void detach() { thread_.detach(); }

 private:
  struct Shared {
    std::stop_source stop;
    WorkerControl control{stop.get_token()};
    std::optional<Report> report;  // written by the body before the thread ends, read after the join
  };

  Outcome take(JoinResult joined) {
    if (!joined) return std::unexpected(joined.error());
    if (!shared_ || !shared_->report) return std::unexpected(std::string("the worker left no report"));
    // Built in place: a moved-from report destroyed here trips g++ 12's maybe-uninitialized.
    Outcome out(std::in_place, std::move(*shared_->report));
    shared_->report.reset();
    return out;
  }

  Thread thread_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace velto_base::thread
