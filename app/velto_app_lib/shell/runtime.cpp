/*
 * Runs short tasks and timers on an asio io_context shared by a few worker threads, and blocking
 * work on a separate pool. Repeating jobs are chains: the next wait is armed only after the tick
 * has returned, so ticks of one job do not overlap. Both pools live in a State that the worker
 * threads share; stopping ends the io_context, joins the workers and then stops the blocking pool.
 */
#include "velto_app_lib/shell/runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <thread>
#include <vector>

#include "velto_base/async/blocking_pool.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/thread/thread.hpp"

namespace velto_app_lib::shell {

struct Runtime::State {
  asio::io_context io;
  // Keeps run() from returning while nothing is queued; without it the workers could end right
  // after they start.
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<velto_base::thread::Thread> workers;
  velto_base::async::BlockingPool blocking;
  explicit State(unsigned b) : blocking(b) {}
};

namespace {

void guarded(const std::string& what, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    velto_base::logging::error("velto_app", "a background job failed", {{"job", what}, {"err", e.what()}});
  } catch (...) {
    velto_base::logging::error("velto_app", "a background job failed", {{"job", what}});
  }
}

void schedule(std::shared_ptr<asio::steady_timer> timer, std::string what,
              std::function<std::chrono::milliseconds()> tick) {
  timer->async_wait([timer, what = std::move(what), tick = std::move(tick)](const std::error_code& ec) mutable {
    if (ec) return;
    // Used when the tick throws and so returns no delay: the job is tried again after 20 s.
    std::chrono::milliseconds next{20000};
    try {
      next = tick();
    } catch (...) {
      velto_base::logging::error("velto_app", "a background job failed", {{"job", what}});
    }
    timer->expires_after(next);
    // This only registers the next wait and returns, so a long chain of ticks does not deepen the
    // stack.
    schedule(timer, std::move(what), std::move(tick));
  });
}

// The same with the tick on the blocking pool; the next wait starts when the tick has ended.
void schedule_blocking(std::weak_ptr<Runtime::State> weak, std::shared_ptr<asio::steady_timer> timer, std::string what,
                       std::function<std::chrono::milliseconds()> tick) {
  // The handler is stored in State's own io_context, so a strong reference in it would let State
  // keep itself alive; the weak one does not.
  timer->async_wait([weak, timer, what = std::move(what), tick = std::move(tick)](const std::error_code& ec) mutable {
    auto state = weak.lock();
    if (ec || !state) return;
    state->blocking.post([weak, timer, what = std::move(what), tick = std::move(tick)]() mutable {
      std::chrono::milliseconds next{20000};
      try {
        next = tick();
      } catch (...) {
        velto_base::logging::error("velto_app", "a background job failed", {{"job", what}});
      }
      if (weak.expired()) return;
      timer->expires_after(next);
      schedule_blocking(weak, timer, std::move(what), std::move(tick));
    });
  });
}

}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking) : state_(std::make_shared<State>(blocking)) {
  for (unsigned i = 0; i < workers; ++i) {
    auto t = velto_base::thread::spawn("velto-runtime-worker", [s = state_] { s->io.run(); });
    if (t) state_->workers.push_back(std::move(*t));
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::spawn(std::string what, std::function<void()> task) {
  asio::post(state_->io, [what = std::move(what), task = std::move(task)] { guarded(what, task); });
}

void Runtime::spawn_blocking(std::string what, std::function<void()> job) {
  state_->blocking.post([what = std::move(what), job = std::move(job)] { guarded(what, job); });
}

void Runtime::after(std::string what, std::chrono::milliseconds delay, std::function<void()> fn) {
  auto timer = std::make_shared<asio::steady_timer>(state_->io, delay);
  // The handler holds the timer because destroying the timer would cancel the wait.
  timer->async_wait([timer, what = std::move(what), fn = std::move(fn)](const std::error_code& ec) {
    if (!ec) guarded(what, fn);
  });
}

void Runtime::repeat(std::string what, std::function<std::chrono::milliseconds()> tick) {
  auto timer = std::make_shared<asio::steady_timer>(state_->io);
  // Already due, so the first tick runs as soon as a worker is free.
  timer->expires_after(std::chrono::milliseconds(0));
  schedule(std::move(timer), std::move(what), std::move(tick));
}

void Runtime::repeat_blocking(std::string what, std::function<std::chrono::milliseconds()> tick) {
  auto timer = std::make_shared<asio::steady_timer>(state_->io);
  timer->expires_after(std::chrono::milliseconds(0));
  schedule_blocking(state_, std::move(timer), std::move(what), std::move(tick));
}

void Runtime::stop() {
  if (!state_) return;
  state_->guard.reset();
  // Handlers already running finish, but pending waits are abandoned: a timer with an hour left
  // does not delay the stop.
  state_->io.stop();
  // Joined before the blocking pool stops, so no timer handler can still be posting a job to it.
  for (auto& w : state_->workers) {
    if (w.joinable()) (void)w.join();
  }
  state_->workers.clear();
  state_->blocking.stop();
}

}  // namespace velto_app_lib::shell
