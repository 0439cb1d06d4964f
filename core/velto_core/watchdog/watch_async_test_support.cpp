// The watchdog fixture's asynchronous watches, kept apart from its blocking ones: the
// coroutines of both cost one file too much.
#include "velto_core/watchdog/watch_fixture_test_support.hpp"

#include <utility>

namespace velto_core::watchdog {

namespace {

// The timer is held by reference, so it has to outlive the task.
Task<int> sleep_forever(std::shared_ptr<std::atomic<bool>> destroyed, ManualStageTimer& still) {
  struct Mark {
    std::shared_ptr<std::atomic<bool>> f;
    // The mark lives in the coroutine's frame, so destroying the suspended task sets the flag.
    // That is how a test can see that an abandoned task was really released.
    ~Mark() { *f = true; }
  } mark{std::move(destroyed)};
  co_await still.sleep(std::chrono::hours(24));  // nothing moves its clock
  co_return 1;
}

}  // namespace

Watched<std::string> WatchFixture::run_async_watch(WatchedStage stage, std::chrono::nanoseconds budget,
                                                   std::string trace_id, Task<std::string> task) {
  return rt.block_on(watch_async<std::string>(ctx, stage, budget, std::move(trace_id), std::move(task)));
}

std::future<Watched<int>> WatchFixture::start_async_watch(WatchedStage stage, std::chrono::nanoseconds budget,
                                                          std::string trace_id, Task<int> task) {
  // The lambda keeps a plain pointer to the fixture, which must outlive the watch. It is mutable
  // because the captured task is moved out, and the future's destructor waits until the watch has
  // ended.
  return std::async(std::launch::async, [this, stage, budget, trace_id = std::move(trace_id),
                                         task = std::move(task)]() mutable {
    return rt.block_on(watch_async<int>(ctx, stage, budget, std::move(trace_id), std::move(task)));
  });
}

Task<int> WatchFixture::never_ending_task(std::shared_ptr<std::atomic<bool>> destroyed) {
  return sleep_forever(std::move(destroyed), never_timer_);
}

}  // namespace velto_core::watchdog
