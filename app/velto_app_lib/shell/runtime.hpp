#pragma once
// The asynchronous runtime of the application: a worker pool for tasks and timers, and a
// separate pool for blocking jobs. Jobs that throw are logged and dropped.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace velto_app_lib::shell {

class Runtime {
 public:
  Runtime(unsigned workers = 2, unsigned blocking = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // A task on the worker pool.
  void spawn(std::string what, std::function<void()> task);
  // A job on the blocking pool.
  void spawn_blocking(std::string what, std::function<void()> job);
  // Calls `fn` once on the worker pool after `delay`, unless the runtime stops first.
  void after(std::string what, std::chrono::milliseconds delay, std::function<void()> fn);
  // Calls `tick` now and then after each delay it returns, until the runtime stops.
  void repeat(std::string what, std::function<std::chrono::milliseconds()> tick);
  // Stops the pools; running jobs finish, queued ones are dropped.
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velto_app_lib::shell
