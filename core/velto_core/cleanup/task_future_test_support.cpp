/*
 * Starts a task detached on the runtime and hands back a future for its result. The overloads
 * share one template, and the watch instantiation that the header declares extern is defined here.
 */
#include "velto_core/cleanup/task_future_test_support.hpp"

#include <exception>
#include <utility>

namespace velto_core::cleanup::testing {
namespace {

// Takes the task and promise by value so that both live in the coroutine's frame until the result
// is set, long after `started` has returned.
template <class T>
Task<void> fulfil(Task<T> task, std::promise<T> done) {
  try {
    done.set_value(co_await std::move(task));
  } catch (...) {
    // Without this the exception would be lost in the detached task. Now it is rethrown by the
    // future's `get()`.
    done.set_exception(std::current_exception());
  }
}

// Through the runtime's compiled detach.
template <class T>
std::future<T> started(Runtime& rt, Task<T> task) {
  std::promise<T> done;
  // The future has to be taken before the promise is moved into the coroutine.
  auto result = done.get_future();
  rt.detach(fulfil(std::move(task), std::move(done)));
  return result;
}

}  // namespace

std::future<std::expected<CleanupResponse, LlmError>> start_on(Runtime& rt,
                                                               Task<std::expected<CleanupResponse, LlmError>> task) {
  return started(rt, std::move(task));
}
std::future<CleanupOutcome> start_on(Runtime& rt, Task<CleanupOutcome> task) { return started(rt, std::move(task)); }
std::future<watchdog::Watched<CleanupOutcome>> start_on(Runtime& rt, Task<watchdog::Watched<CleanupOutcome>> task) {
  return started(rt, std::move(task));
}

}  // namespace velto_core::cleanup::testing

// Must match the extern declaration's arguments exactly, or tests that use it fail to link.
template velto_base::async::Task<velto_core::watchdog::Watched<velto_core::cleanup::CleanupOutcome>>
velto_core::watchdog::watch_async<velto_core::cleanup::CleanupOutcome>(
    velto_core::watchdog::WatchContext, velto_core::watchdog::WatchedStage, std::chrono::nanoseconds, std::string,
    velto_base::async::Task<velto_core::cleanup::CleanupOutcome>);
