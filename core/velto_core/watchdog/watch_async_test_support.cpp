// The watchdog fixture's asynchronous watches, kept apart from its blocking ones: the
// coroutines of both, with Asio's channel, cost one file too much.
#include "velto_core/watchdog/watch_fixture_test_support.hpp"

#include <utility>

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

namespace velto_core::watchdog {

namespace {

using NeverChannel = asio::experimental::concurrent_channel<void(asio::error_code, int)>;

Task<int> wait_forever(std::shared_ptr<std::atomic<bool>> destroyed, std::shared_ptr<NeverChannel> never) {
  struct Mark {
    std::shared_ptr<std::atomic<bool>> f;
    ~Mark() { *f = true; }
  } mark{std::move(destroyed)};
  co_await never->async_receive(asio::use_awaitable);  // nothing is ever sent
  co_return 1;
}

}  // namespace

Watched<std::string> WatchFixture::run_async_watch(WatchedStage stage, std::chrono::nanoseconds budget,
                                                   std::string trace_id, Task<std::string> task) {
  return rt.block_on(watch_async<std::string>(ctx, stage, budget, std::move(trace_id), std::move(task)));
}

std::future<Watched<int>> WatchFixture::start_async_watch(WatchedStage stage, std::chrono::nanoseconds budget,
                                                          std::string trace_id, Task<int> task) {
  return std::async(std::launch::async, [this, stage, budget, trace_id = std::move(trace_id),
                                         task = std::move(task)]() mutable {
    return rt.block_on(watch_async<int>(ctx, stage, budget, std::move(trace_id), std::move(task)));
  });
}

Task<int> WatchFixture::never_ending_task(std::shared_ptr<std::atomic<bool>> destroyed) {
  auto never = std::make_shared<NeverChannel>(rt.executor(), 1);
  channels_.push_back(never);
  return wait_forever(std::move(destroyed), std::move(never));
}

}  // namespace velto_core::watchdog
