/*
 * Queues each job under one mutex, then wakes a waiting thread or starts another. A thread takes
 * jobs from the front of the queue until it has waited ten seconds without work or the pool stops,
 * and runs them with the mutex free. Stopping empties the queue and waits for the thread count to
 * reach zero, so a job must not stop its own pool: its thread is part of that count.
 */
#include "velto_base/async/blocking_pool.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>

#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread/thread.hpp"

namespace velto_base::async {

struct BlockingPool::State : std::enable_shared_from_this<State> {
  static constexpr std::chrono::seconds kIdleLimit{10};

  explicit State(std::size_t max) : max_threads(max == 0 ? 1 : max) {}

  void post(std::move_only_function<void()> job) {
    {
      velto_base::sync::LockGuard lock(mu);
      if (stopping) return;
      queue.push_back(std::move(job));
      // A woken thread counts as idle until it holds the lock again, so idle is weighed against
      // the whole queue: with one idle thread, two quick posts give 1 >= 1 (wake it), then 1 < 2
      // (start another).
      if (idle >= queue.size() || threads >= max_threads) {
        ready.notify_one();
        return;
      }
      // Counted before the lock is released, so that simultaneous posts cannot pass the bound
      // together.
      ++threads;
    }
    start_thread();
  }

  void stop() {
    velto_base::sync::UniqueLock lock(mu);
    stopping = true;
    queue.clear();
    ready.notify_all();
    gone.wait(lock.native(), [this]() VELTO_REQUIRES(mu) { return threads == 0; });
  }

  void start_thread() {
    auto t = velto_base::thread::spawn("velto-blocking", [self = shared_from_this()] { self->serve(); });
    if (t) {
      t->detach();
      return;
    }
    velto_base::sync::LockGuard lock(mu);
    --threads;
    // A stop may be waiting for this very count to fall.
    gone.notify_all();
    // A queued job still runs once a thread of the pool is free.
    velto_base::logging::error("velto_base::async", "could not start a blocking thread",
                               {{"err", t.error()}, {"threads", threads}});
  }

  void serve() {
    velto_base::sync::UniqueLock lock(mu);
    for (;;) {
      ++idle;
      const bool woken =
          ready.wait_for(lock.native(), kIdleLimit, [this]() VELTO_REQUIRES(mu) { return stopping || !queue.empty(); });
      --idle;
      if (stopping || !woken) break;
      auto job = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      job();
      // Destroys the job's captures while the lock is free and before this thread counts as idle.
      job = nullptr;
      lock.lock();
    }
    --threads;
    gone.notify_all();
  }

  BlockingLoad load() {
    velto_base::sync::LockGuard lock(mu);
    // A thread that has not yet reached its first wait counts as busy.
    return {threads, threads - idle, queue.size()};
  }

  const std::size_t max_threads;
  velto_base::sync::Mutex mu;
  std::condition_variable ready;
  std::condition_variable gone;
  std::deque<std::move_only_function<void()>> queue VELTO_GUARDED_BY(mu);
  std::size_t threads VELTO_GUARDED_BY(mu) = 0;
  std::size_t idle VELTO_GUARDED_BY(mu) = 0;
  bool stopping VELTO_GUARDED_BY(mu) = false;
};

BlockingPool::BlockingPool(std::size_t max_threads) : state_(std::make_shared<State>(max_threads)) {}
BlockingPool::~BlockingPool() { stop(); }

void BlockingPool::post(std::move_only_function<void()> job) { state_->post(std::move(job)); }
void BlockingPool::stop() { state_->stop(); }
BlockingLoad BlockingPool::load() const { return state_->load(); }

}  // namespace velto_base::async
