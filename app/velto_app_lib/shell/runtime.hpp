#pragma once
// The asynchronous runtime of the application: a small worker pool for short tasks and timers,
// and a separate pool for blocking jobs that starts a thread whenever all of its threads are
// busy, so that a download or a probe waiting on the network never holds back the jobs behind
// it. Jobs that throw are logged and dropped.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace velto_app_lib::shell {

class Runtime {
 public:
  Runtime(unsigned workers = 2, unsigned blocking = 64);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // A task on the worker pool.
  void spawn(std::string what, std::function<void()> task);
  // A job on the blocking pool: anything that waits on the disk, the network or a process.
  void spawn_blocking(std::string what, std::function<void()> job);
  // Calls `fn` once on the worker pool after `delay`, unless the runtime stops first.
  void after(std::string what, std::chrono::milliseconds delay, std::function<void()> fn);
  // Calls `tick` now and then after each delay it returns, until the runtime stops.
  void repeat(std::string what, std::function<std::chrono::milliseconds()> tick);
  // The same for a tick that blocks (a fetch over the network): it runs on the blocking pool,
  // and the next delay counts from its end.
  void repeat_blocking(std::string what, std::function<std::chrono::milliseconds()> tick);
  // Stops the pools; running jobs finish, queued ones are dropped.
  void stop();

  // Its pools and timers' context; opaque outside runtime.cpp.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velto_app_lib::shell
