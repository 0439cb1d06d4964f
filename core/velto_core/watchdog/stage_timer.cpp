// The program's stage timer: asio's steady timer, apart from the watch.
#include "velto_core/watchdog/watchdog.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace velto_core::watchdog {

namespace {
class RealStageTimer final : public StageTimer {
 public:
  Task<void> sleep(std::chrono::nanoseconds budget) override {
    if (budget <= std::chrono::nanoseconds::zero()) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(budget);
    co_await timer.async_wait(asio::use_awaitable);
  }
};
}  // namespace

StageTimer& real_stage_timer() {
  static RealStageTimer timer;
  return timer;
}

}  // namespace velto_core::watchdog
