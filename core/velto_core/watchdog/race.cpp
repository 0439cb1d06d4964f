// The race of every watch, apart from the watch's bookkeeping: the awaitable operators are the
// costliest part to compile.
#include "velto_core/watchdog/watchdog.hpp"

#include <asio/experimental/awaitable_operators.hpp>

namespace velto_core::watchdog {

Task<bool> ended_within(WatchContext ctx, std::chrono::nanoseconds budget, Task<void> ended) {
  using namespace asio::experimental::awaitable_operators;
  auto sleeping = ctx.timer->sleep(budget);
  auto race = std::move(ended) || std::move(sleeping);
  auto raced = co_await std::move(race);
  co_return raced.index() == 0;
}

}  // namespace velto_core::watchdog
