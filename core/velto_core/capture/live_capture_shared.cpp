/*
 * Keeps the state that a recording's threads touch at once without one shared lock. The
 * first-buffer instant sits in a single atomic integer that one caller can fill, and a failure is
 * an atomic flag plus a callback that is taken out under a mutex and run after it is released. The
 * time helpers serve the log lines and recording figures.
 */
#include "velto_core/capture/live_capture_shared.hpp"

#include "velto_base/sync/mutex.hpp"

namespace velto_core::capture {

bool LiveCaptureShared::set_first_buffer_at(MonoTime at) {
  // Stored as nanoseconds since the clock's epoch, offset by one so that 0 means empty.
  const std::int64_t v = at.time_since_epoch().count() + 1;
  // The exchange succeeds only while the slot still holds 0; a later call returns false and leaves
  // the first instant in place.
  std::int64_t expected = 0;
  return first_buffer_ns_.compare_exchange_strong(expected, v, std::memory_order_acq_rel, std::memory_order_acquire);
}

std::optional<MonoTime> LiveCaptureShared::first_buffer_at() const {
  const std::int64_t v = first_buffer_ns_.load(std::memory_order_acquire);
  if (v == 0) return std::nullopt;
  return MonoTime(MonoTime::duration(v - 1));
}

CaptureFailureNotifier::CaptureFailureNotifier() : state_(std::make_shared<State>()) {}

CaptureFailureNotifier::CaptureFailureNotifier(std::function<void(std::string)> callback, DropCounter required)
    : state_(std::make_shared<State>()) {
  state_->callback = std::move(callback);
  state_->required = std::move(required);
}

void CaptureFailureNotifier::notify_capture_failure(std::string text) const {
  state_->failed.store(true, std::memory_order_release);
  std::function<void(std::string)> cb;
  {
    velto_base::sync::LockGuard lock(state_->mu);
    cb = std::move(state_->callback);
    // A moved-from std::function has an unspecified value, so it is emptied by hand for the next
    // caller to find nothing.
    state_->callback = nullptr;
  }
  if (cb) cb(std::move(text));
}

bool CaptureFailureNotifier::failed() const { return state_->failed.load(std::memory_order_acquire); }

std::uint64_t ms_between(MonoTime from, MonoTime to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

double elapsed_ms_f(MonoTime t0) {
  const auto d = std::chrono::steady_clock::now() - t0;
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace velto_core::capture
