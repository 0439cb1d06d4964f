#pragma once
// The asynchronous runtime: an io_context served by a few named worker threads for
// coroutines and timers, and a separate pool for blocking calls (thread joins, engine calls,
// database writes, simulated keys). A blocking task cannot be cancelled; its handle can be
// awaited, and awaiting it again after a cancelled wait still sees its end. The blocking pool
// starts a thread whenever every thread it has is busy, up to its bound, and lets a thread go
// after a while without work: a task that never ends holds one thread, not the pool.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

// First: it turns off a false warning before any of asio's coroutine code is read.
#include "velto_base/async/blocking_pool.hpp"
#include "velto_base/async/task.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "velto_base/thread/thread.hpp"

namespace velto_base::async {

// What a finished blocking task produced, or the text of what it threw (a join failure).
template <class T>
using Joined = std::expected<T, std::string>;

namespace detail {
struct BlockingWaiter;

// The end of a blocking task, apart from what it returns. Each wait is woken on its own
// executor by a channel of its own, which that executor's runtime owns: a wait whose runtime
// ends leaves the list first, and the task's end never reaches an ended runtime.
class BlockingSignal {
 public:
  BlockingSignal();
  ~BlockingSignal();
  BlockingSignal(const BlockingSignal&) = delete;
  BlockingSignal& operator=(const BlockingSignal&) = delete;

  bool finished() const { return ended_.load(std::memory_order_acquire); }
  // Called once, after the result was stored; wakes the waiters.
  void finish();
  [[nodiscard]] static Task<void> wait(std::shared_ptr<BlockingSignal> signal);

 private:
  friend struct BlockingWaiter;
  struct Waiters;
  std::atomic<bool> ended_{false};
  std::unique_ptr<Waiters> waiters_;
};

template <class T>
struct BlockingState : BlockingSignal {
  using BlockingSignal::BlockingSignal;
  std::optional<Joined<T>> result;  // written before finish(), read after finished()
};
}  // namespace detail

// The end of a blocking task, whatever it returns: waiting for it is compiled once for every
// task, so that a race against a timer does not depend on the task's type.
class BlockingEnd {
 public:
  explicit BlockingEnd(std::shared_ptr<detail::BlockingSignal> s) : s_(std::move(s)) {}
  bool finished() const { return s_->finished(); }
  // A cancelled wait leaves the task running; a later wait still ends.
  [[nodiscard]] Task<void> wait() const { return detail::BlockingSignal::wait(s_); }

 private:
  std::shared_ptr<detail::BlockingSignal> s_;
};

// The handle of a task started on the blocking pool.
template <class T>
class BlockingTask {
 public:
  explicit BlockingTask(std::shared_ptr<detail::BlockingState<T>> s) : s_(std::move(s)) {}

  // Waits for the end. A cancelled wait leaves the task running; a later wait still ends.
  [[nodiscard]] Task<Joined<T>> wait() {
    auto ending = end().wait();
    co_await std::move(ending);
    co_return take();
  }
  // The end alone; take() hands out the result once it has come.
  BlockingEnd end() const { return BlockingEnd(s_); }
  // The result of a task that has ended; once.
  [[nodiscard]] Joined<T> take() { return std::move(*s_->result); }
  bool finished() const { return s_->finished(); }

 private:
  std::shared_ptr<detail::BlockingState<T>> s_;
};

class Runtime {
 public:
  // Worker threads are named "velto-async"; at most `blocking_threads` blocking threads
  // ("velto-blocking") run at once.
  explicit Runtime(std::size_t async_threads = 2, std::size_t blocking_threads = 16);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Out of line: converting the pool's executor to the type-erased one instantiates all of
  // Asio's executor properties, which every file that includes this header would compile.
  asio::any_io_executor executor();

  // Starts `fn` on the blocking pool; whatever it throws becomes the join failure's text.
  template <class F, class T = std::invoke_result_t<F>>
  BlockingTask<T> spawn_blocking(F fn) {
    auto state = std::make_shared<detail::BlockingState<T>>();
    post_blocking([state, fn = std::move(fn)]() mutable {
      state->result.emplace(run_caught<T>(fn));
      state->finish();
    });
    return BlockingTask<T>(std::move(state));
  }

  [[nodiscard]] BlockingLoad blocking_load() const;

  // Starts a coroutine nobody waits for.
  void detach(Task<void> task);

  // Runs a coroutine to its end from a thread outside the runtime (tests, program entry).
  template <class T>
  T block_on(Task<T> task) {
    if constexpr (std::is_void_v<T>) {
      run_to_end(std::move(task));
    } else {
      std::optional<T> out;
      run_to_end(keep(std::move(task), out));
      return std::move(*out);
    }
  }

 private:
  // One compiled post for every task type: Asio's post instantiates its whole dispatch path.
  void post_blocking(std::move_only_function<void()> job);
  // The wait of block_on, compiled once for every result type: spawning with a future is the
  // costliest template to compile.
  void run_to_end(Task<void> task);
  template <class T>
  static Task<void> keep(Task<T> task, std::optional<T>& out) {
    out.emplace(co_await std::move(task));
  }

  template <class T, class F>
  [[nodiscard]] static Joined<T> run_caught(F& fn) {
    try {
      if constexpr (std::is_void_v<T>) {
        fn();
        return {};
      } else {
        return fn();
      }
    } catch (...) {
      return std::unexpected(velto_base::thread::panic_payload_text(std::current_exception()));
    }
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<velto_base::thread::Thread> workers_;
  std::unique_ptr<BlockingPool> blocking_;
};

}  // namespace velto_base::async
