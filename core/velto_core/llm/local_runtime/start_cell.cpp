/*
 * Hands one start's result to its waiters and keeps the count of starts given up on. Publishing
 * and abandoning both take the token lock before the result lock, so a start is either counted and
 * later uncounted, or not counted at all.
 */
#include "velto_core/llm/local_runtime/start_cell.hpp"
#include "velto_base/sync/mutex.hpp"

#include <fmt/format.h>

namespace velto_core::llm::local_runtime {

void StartCell::publish(StartResult result) {
  {
    velto_base::sync::LockGuard token(token_mutex_);
    velto_base::sync::LockGuard lock(result_mutex_);
    if (!result_) result_ = std::move(result);
    if (counted_) {
      // Never below zero.
      auto current = counter_->load();
      // A failed exchange reloads the current value, so the loop retries with it and stops at
      // zero.
      while (current > 0 && !counter_->compare_exchange_weak(current, current - 1)) {
      }
      counted_ = false;
    }
  }
  woken_.notify_all();
}

StartResult StartCell::wait(std::chrono::nanoseconds wait, const velto_base::clock::Clock& clock) {
  const auto deadline = clock.monotonic() + wait;
  velto_base::sync::UniqueLock lock(result_mutex_);
  while (!result_) {
    const auto now = clock.monotonic();
    if (now >= deadline) {
      // Released first because mark_abandoned takes the token lock and then this one; keeping it
      // would deadlock.
      lock.unlock();
      mark_abandoned();
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
      return LocalRuntimeError{fmt::format("the local model server was still starting after {} ms", ms), {},
                               LocalFailureKind::ReadyTimeout};
    }
    // Short real slices, so a clock that tests move by hand is read again soon.
    lock.wait_for(woken_, std::min<std::chrono::nanoseconds>(deadline - now, std::chrono::milliseconds(20)));
  }
  return *result_;
}

void StartCell::mark_abandoned() {
  velto_base::sync::LockGuard token(token_mutex_);
  bool empty;
  {
    velto_base::sync::LockGuard lock(result_mutex_);
    empty = !result_.has_value();
  }
  if (empty && !counted_) {
    counter_->fetch_add(1);
    counted_ = true;
  }
}

bool StartCell::has_result() const {
  velto_base::sync::LockGuard lock(result_mutex_);
  return result_.has_value();
}

void StartCell::set_thread(velto_base::thread::Thread t) {
  velto_base::sync::LockGuard lock(join_mutex_);
  thread_ = std::move(t);
}

std::optional<velto_base::thread::Thread> StartCell::take_thread() {
  velto_base::sync::LockGuard lock(join_mutex_);
  auto t = std::move(thread_);
  // A moved-from optional still holds a value, so without the reset a second caller would get an
  // empty handle.
  thread_.reset();
  return t;
}

void StopSignal::set() {
  {
    velto_base::sync::LockGuard lock(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

bool StopSignal::is_set() const {
  velto_base::sync::LockGuard lock(mutex_);
  return set_;
}

// The flag stays set, so a wait that begins after set() returns at once.
void StopSignal::wait() const {
  velto_base::sync::UniqueLock lock(mutex_);
  while (!set_) lock.wait(cv_);
}

}  // namespace velto_core::llm::local_runtime
