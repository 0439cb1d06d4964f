#pragma once
// A stage timer driven by a manual clock, so tests decide when a budget runs out.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "velto_base/clock/clock.hpp"
#include "velto_core/watchdog/watchdog.hpp"

namespace velto_core::watchdog {

class ManualStageTimer final : public StageTimer {
 public:
  explicit ManualStageTimer(velto_base::clock::ManualClock& clock) : clock_(clock) {}

  Task<void> sleep(std::chrono::nanoseconds budget) override {
    if (budget <= std::chrono::nanoseconds::zero()) co_return;
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    waiter->deadline = clock_.monotonic() + budget;
    {
      std::lock_guard lock(mu_);
      waiters_.push_back(waiter);
    }
    check();
    co_await waiter->due.async_receive(asio::use_awaitable);
  }

  // Moves the clock on and wakes every sleeper whose budget has now passed.
  void advance(std::chrono::nanoseconds by) {
    clock_.advance(by);
    check();
  }
  std::size_t sleepers() {
    std::lock_guard lock(mu_);
    std::erase_if(waiters_, [](const auto& w) { return w.use_count() == 1; });
    return waiters_.size();
  }

 private:
  struct Waiter {
    explicit Waiter(const asio::any_io_executor& ex) : due(ex, 1) {}
    asio::experimental::concurrent_channel<void(asio::error_code, int)> due;
    velto_base::clock::MonoTime deadline;
  };
  void check() {
    std::lock_guard lock(mu_);
    const auto now = clock_.monotonic();
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      if ((*it)->deadline <= now) {
        (*it)->due.try_send(asio::error_code{}, 0);
        it = waiters_.erase(it);
      } else {
        ++it;
      }
    }
  }

  velto_base::clock::ManualClock& clock_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Waiter>> waiters_;  // guarded by mu_
};

}  // namespace velto_core::watchdog
