#pragma once
// A pool of threads for calls that block (disk, network, model loads, joins). A thread is
// started when a job arrives and none is idle, up to the bound, and an idle thread ends after a
// while without work: a job that waits for a long time holds one thread, never the jobs behind
// it. The threads are detached and share the pool's state, so that stopping waits for the
// running jobs through a count rather than joins.
#include <cstddef>
#include <functional>
#include <memory>

namespace velto_base::async {

// What the pool holds at one instant: its threads, those running a job, and the jobs waiting
// for a thread.
struct BlockingLoad {
  std::size_t threads = 0;
  std::size_t busy = 0;
  std::size_t queued = 0;
  bool operator==(const BlockingLoad&) const = default;
};

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `job` on a thread of the pool ("velto-blocking"); dropped once the pool stops.
  void post(std::move_only_function<void()> job);
  // Drops the jobs that have not started and waits for the running ones to end.
  void stop();
  [[nodiscard]] BlockingLoad load() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velto_base::async
