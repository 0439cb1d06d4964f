// The race of every watch, apart from the watch's bookkeeping: the awaitable operators are the
// costliest part to compile.
#include "velto_core/watchdog/watchdog.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace velto_core::watchdog {
namespace {

Task<bool> race_on_this_strand(WatchContext ctx, std::chrono::nanoseconds budget, Task<void> ended) {
  using namespace asio::experimental::awaitable_operators;
  auto sleeping = ctx.timer->sleep(budget);
  auto race = std::move(ended) || std::move(sleeping);
  auto raced = co_await std::move(race);
  co_return raced.index() == 0;
}

}  // namespace

Task<bool> ended_within(WatchContext ctx, std::chrono::nanoseconds budget, Task<void> ended) {
  // Asio's parallel group puts its cancellation handler into the awaiting frame only after it
  // has started both sides. On the runtime's several threads the side that ends first could
  // finish the group and resume the awaiting frame on another thread before that, and the
  // handler would be written into a frame that has moved on. On a strand of their own, no side
  // runs until the group is set up.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto raced = asio::co_spawn(strand, race_on_this_strand(ctx, budget, std::move(ended)), asio::use_awaitable);
  co_return co_await std::move(raced);
}

}  // namespace velto_core::watchdog
