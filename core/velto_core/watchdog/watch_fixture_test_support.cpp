/*
 * Runs blocking watches to their verdict for test bodies, on the fixture's context and orphan
 * counter, either blocking the caller or on a thread of their own.
 */
#include "velto_core/watchdog/watch_fixture_test_support.hpp"

#include <utility>


namespace velto_core::watchdog {

WatchFixture::WatchFixture() = default;
WatchFixture::~WatchFixture() = default;

Watched<Joined<int>> WatchFixture::run_blocking_watch(WatchedStage stage, std::chrono::nanoseconds budget,
                                                      std::string trace_id, BlockingTask<int> task) {
  return rt.block_on(watch_blocking<int>(ctx, stage, budget, std::move(trace_id), orphans, std::move(task)));
}

Watched<Joined<void>> WatchFixture::run_blocking_watch(WatchedStage stage, std::chrono::nanoseconds budget,
                                                       std::string trace_id, BlockingTask<void> task) {
  return rt.block_on(watch_blocking<void>(ctx, stage, budget, std::move(trace_id), orphans, std::move(task)));
}

std::future<Watched<Joined<void>>> WatchFixture::start_blocking_watch(WatchedStage stage,
                                                                      std::chrono::nanoseconds budget,
                                                                      std::string trace_id, BlockingTask<void> task) {
  // The test thread must stay free to advance the clock while the watch waits. A deferred launch
  // would not begin until get(), so a test polling for the sleeper would never see one. The lambda
  // holds the fixture by pointer, so the future must finish before the fixture goes.
  return std::async(std::launch::async, [this, stage, budget, trace_id = std::move(trace_id),
                                         task = std::move(task)]() mutable {
    return run_blocking_watch(stage, budget, std::move(trace_id), std::move(task));
  });
}

}  // namespace velto_core::watchdog
