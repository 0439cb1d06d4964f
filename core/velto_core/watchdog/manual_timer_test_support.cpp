/*
 * Lets sleeping coroutines wait for a clock that is moved by hand. Each sleep puts a waiter into a
 * list guarded by the mutex, and check, run after every sleep registration and every advance,
 * wakes and removes those that are due.
 */
#include "velto_core/watchdog/manual_timer.hpp"
#include "velto_base/sync/mutex.hpp"

#include <algorithm>

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace velto_core::watchdog {

struct ManualStageTimer::Waiter {
  // Room for one message lets a wake-up sent before the sleeper starts to receive stay in the
  // channel.
  explicit Waiter(const asio::any_io_executor& ex) : due(ex, 1) {}
  asio::experimental::concurrent_channel<void(asio::error_code, int)> due;
  velto_base::clock::MonoTime deadline;
};

Task<void> ManualStageTimer::sleep(std::chrono::nanoseconds budget) {
  if (budget <= std::chrono::nanoseconds::zero()) co_return;
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  waiter->deadline = clock_.monotonic() + budget;
  {
    velto_base::sync::LockGuard lock(mu_);
    waiters_.push_back(waiter);
  }
  // The clock may have passed the deadline before the waiter was listed, when advance could not
  // see it.
  check();
  co_await waiter->due.async_receive(asio::use_awaitable);
}

void ManualStageTimer::advance(std::chrono::nanoseconds by) {
  clock_.advance(by);
  check();
}

std::size_t ManualStageTimer::sleepers() {
  velto_base::sync::LockGuard lock(mu_);
  // A count of 1 means that only the list still holds the waiter: its coroutine is gone.
  std::erase_if(waiters_, [](const auto& w) { return w.use_count() == 1; });
  return waiters_.size();
}

void ManualStageTimer::check() {
  velto_base::sync::LockGuard lock(mu_);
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

}  // namespace velto_core::watchdog
